#pragma once
// A simulated link for the benchmarks that both the program and a raw client use: a socket pair
// stands in for the hidraw node (poll() and read() on it behave as on the node), and a thread on
// its far end answers as a controller, each request two modelled report times after it arrived.
// The program reaches it through its own device class (HidapiDevice and its I/O thread) behind a
// HidController; the raw client is one thread writing a report and reading its answer, as a
// minimal hidapi program does.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/TimerSlack.h"
#include "protocol/HidapiController.h"
#include "sim/SimController.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double CpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// When the PC's end read each answer and wrote each request, for the turnaround between them.
struct PortStamps {
    std::vector<Clock::time_point> answerRead, requestWritten;
    void clear()
    {
        answerRead.clear();
        requestWritten.clear();
    }
};

// The PC's end of the pair: reads as hid_read_timeout does, writes as hid_write.
class PairPort : public HidIoThread::Port {
public:
    PairPort(int fd, PortStamps* stamps) : fd_(fd), stamps_(stamps) {}
    ~PairPort() override { ::close(fd_); }
    int read(unsigned char* buffer, std::size_t length, int timeoutMs) override
    {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r <= 0)
            return r;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
        const ssize_t n = ::recv(fd_, buffer, length, 0);
        if (n > 0 && stamps_)
            stamps_->answerRead.push_back(Clock::now());
        return n < 0 ? -1 : static_cast<int>(n);
    }
    int write(const unsigned char* data, std::size_t length) override
    {
        if (stamps_)
            stamps_->requestWritten.push_back(Clock::now());
        return static_cast<int>(::send(fd_, data, length, 0));
    }
    QString errorText() override { return {}; }

private:
    int fd_;
    PortStamps* stamps_;
};

// The controller's side: one thread per opened end, all answering from one simulated controller.
class PairController {
public:
    PairController(std::shared_ptr<SimController> controller, int latencyUs)
        : controller_(std::move(controller)),
          latencyUs_(latencyUs)
    {}
    PairController(const PairController&) = delete;
    PairController& operator=(const PairController&) = delete;
    ~PairController()
    {
        for (Server& s : servers_) {
            ::shutdown(s.fd, SHUT_RDWR);
            s.thread.join();
            ::close(s.fd);
        }
    }

    // A new pair: the PC's end as a port, the far end served until the PC's end is closed.
    std::unique_ptr<HidIoThread::Port> open(PortStamps* stamps = nullptr)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
            return nullptr;
        servers_.push_back({fds[1], std::thread([this, fd = fds[1]] { serve(fd); })});
        return std::make_unique<PairPort>(fds[0], stamps);
    }

    // What the controller has been asked, in order (read while no exchange runs).
    std::vector<TMessageBuf> requestLog()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return controller_->requestLog();
    }
    void clearRequestLog()
    {
        std::lock_guard<std::mutex> g(mutex_);
        controller_->clearRequestLog();
    }
    // CPU time the controller's threads have used, so that it can be left out of the program's.
    double cpuMs() const { return double(cpuNs_.load()) / 1e6; }
    int latencyUs() const { return latencyUs_; }
    void setLatencyUs(int us) { latencyUs_ = std::max(us, 0); }

private:
    struct Server {
        int fd;
        std::thread thread;
    };

    void serve(int fd)
    {
        RequestPreciseWakeups();
        timespec last{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &last);
        auto countCpu = [&] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            cpuNs_ += (now.tv_sec - last.tv_sec) * 1000000000LL + (now.tv_nsec - last.tv_nsec);
            last = now;
        };
        unsigned char report[65];
        for (;;) {
            const ssize_t n = ::recv(fd, report, sizeof report, 0);
            if (n <= 0)
                break;
            timespec due{};
            clock_gettime(CLOCK_MONOTONIC, &due);
            const int latencyUs = latencyUs_;
            const long ns = due.tv_nsec + 2L * latencyUs * 1000L;
            due.tv_sec += ns / 1000000000L;
            due.tv_nsec = ns % 1000000000L;
            TMessageBuf request{};
            std::memcpy(request.data(), report + 1, std::size_t(std::min<ssize_t>(n - 1, kMessageSize)));
            std::vector<TMessageBuf> answers;
            {
                std::lock_guard<std::mutex> g(mutex_);
                answers = controller_->handle(request);
            }
            countCpu();
            if (latencyUs > 0)
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {}
            for (const TMessageBuf& a : answers)
                ::send(fd, a.data(), a.size(), 0);
        }
        countCpu();
    }

    std::shared_ptr<SimController> controller_;
    std::atomic<int> latencyUs_;
    std::mutex mutex_;
    std::atomic<long long> cpuNs_{0};
    std::vector<Server> servers_;
};

// The program's HID controller over the pair: one listed controller, opened through the real
// device class.
class PairHid : public HidController {
public:
    PairHid(std::shared_ptr<SimController> controller, int latencyUs)
        : product_(controller->state().model),
          far(std::move(controller), latencyUs)
    {}
    QList<HidDeviceInfo> enumerate() override { return {{QStringLiteral("pair-hidraw0"), product_}}; }
    std::unique_ptr<HidDevice> open(const HidDeviceInfo& info) override
    {
        auto port = far.open(&stamps);
        if (!port)
            return nullptr;
        return std::make_unique<HidapiDevice>(info, std::move(port));
    }
    void startNotifications() override {}

    QString product_;
    PortStamps stamps;  // written on the device's I/O thread; read while it is idle
    PairController far;
};

struct RawRun {
    double ms = 0;
    double cpuMs = 0;
    int failed = 0;
    std::vector<double> turnaroundUs;
};

// The raw client: one thread, each request written as soon as the answer before it has been
// read, nothing else in between.
inline RawRun RawClient(PairController& link, const std::vector<TMessageBuf>& requests, int timeoutMs = 200)
{
    RawRun out;
    auto port = link.open();
    if (!port) {
        out.failed = int(requests.size());
        return out;
    }
    unsigned char report[65] = {};
    unsigned char answer[65];
    Clock::time_point lastAnswer{};
    const double cpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    const auto t0 = Clock::now();
    for (const TMessageBuf& rq : requests) {
        std::memcpy(report + 1, rq.data(), kMessageSize);
        const auto written = Clock::now();
        if (lastAnswer != Clock::time_point{})
            out.turnaroundUs.push_back(std::chrono::duration<double, std::micro>(written - lastAnswer).count());
        if (port->write(report, sizeof report) != int(sizeof report)) {
            ++out.failed;
            continue;
        }
        if (port->read(answer, sizeof answer, timeoutMs) <= 0)
            ++out.failed;
        lastAnswer = Clock::now();
    }
    out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    out.cpuMs = CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    return out;
}

// The raw client on both sides of a program's run, so that a change of the machine's load in
// between counts half on either side: the mean of the two (the run after alone when there was
// none before).
inline RawRun AroundRun(const RawRun& before, const RawRun& after)
{
    if (before.ms <= 0)
        return after;
    RawRun out = after;
    out.ms = (before.ms + after.ms) / 2;
    out.cpuMs = (before.cpuMs + after.cpuMs) / 2;
    out.failed = before.failed + after.failed;
    return out;
}

// Write-to-answer turnaround on the program's side of the pair: from the read that brought an
// answer to the write of the next request.
inline std::vector<double> Turnarounds(const PortStamps& s, std::size_t firstWrite)
{
    std::vector<double> out;
    for (std::size_t i = std::max<std::size_t>(firstWrite, 1); i < s.requestWritten.size() && i <= s.answerRead.size();
         ++i)
        out.push_back(std::chrono::duration<double, std::micro>(s.requestWritten[i] - s.answerRead[i - 1]).count());
    return out;
}

struct Spread {
    double median = 0, p99 = 0;
};
inline Spread SpreadOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    auto at = [&v](double p) { return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99)};
}

// One job against the raw client over the same link, summed over the runs.
struct JobFigures {
    double exchanges = 0;
    double programMs = 0, programCpuMs = 0;
    double rawMs = 0, rawCpuMs = 0;
    std::vector<double> turnaroundUs, rawTurnaroundUs;
    int runs = 0;

    void add(double exchangeCount, double ms, double cpuMs, const RawRun& raw, std::vector<double> turnaround)
    {
        ++runs;
        exchanges += exchangeCount;
        programMs += ms;
        programCpuMs += cpuMs;
        rawMs += raw.ms;
        rawCpuMs += raw.cpuMs;
        turnaroundUs.insert(turnaroundUs.end(), turnaround.begin(), turnaround.end());
        rawTurnaroundUs.insert(rawTurnaroundUs.end(), raw.turnaroundUs.begin(), raw.turnaroundUs.end());
    }
};

}  // namespace bench
