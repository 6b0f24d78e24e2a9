// The turnaround of the real hidapi device class: UsbLink's exchange loop on the UI thread, the
// device's own I/O thread, and a socket pair standing in for the hidraw node, with a fake
// controller thread that answers each request after a modelled time per report.
//   turnaround: from the return of the read that brought an answer to the write of the next
//   request on that port (both seen on the I/O thread), split into the hand-over to the UI
//   thread, the UI's own work and the hand-over back;
//   total: the whole run per exchange against the floor of two reports per exchange;
//   machine: the same three threads doing nothing but the two hand-overs (a condition variable
//   each way, no Qt, no device class): the least that a design with an I/O thread and a UI
//   thread, both asleep while a report is on its way, can take on this machine at that moment.
// Argument: modelled microseconds per report.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "BenchProgram.h"
#include "protocol/HidapiController.h"
#include "protocol/UsbLink.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 100;
constexpr int kExchanges = 3000;

// Time stamps by exchange number. The I/O thread fills its two, the UI thread its two; they are
// read only after the device (and so its thread) is gone.
struct Stamps {
    explicit Stamps(std::size_t n) : answerRead(n), uiReport(n), uiCall(n), portWrite(n) {}
    std::vector<Clock::time_point> answerRead;  // the read that returned answer i
    std::vector<Clock::time_point> uiReport;    // answer i reached the UI thread
    std::vector<Clock::time_point> uiCall;      // request i handed to the link
    std::vector<Clock::time_point> portWrite;   // request i reached the port
};

// The PC's end of the pair: reads as hid_read_timeout does, writes as hid_write.
class SocketPort : public HidIoThread::Port {
public:
    SocketPort(int fd, Stamps* stamps) : fd_(fd), stamps_(stamps) {}
    ~SocketPort() override { ::close(fd_); }

    int read(unsigned char* buffer, std::size_t length, int timeoutMs) override
    {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r <= 0)
            return r;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
        const ssize_t n = ::recv(fd_, buffer, length, 0);
        if (n > 0 && answers_ < stamps_->answerRead.size())
            stamps_->answerRead[answers_++] = Clock::now();
        return n < 0 ? -1 : static_cast<int>(n);
    }
    int write(const unsigned char* data, std::size_t length) override
    {
        if (writes_ < stamps_->portWrite.size())
            stamps_->portWrite[writes_++] = Clock::now();
        return static_cast<int>(::send(fd_, data, length, 0));
    }
    QString errorText() override { return {}; }

private:
    int fd_;
    Stamps* stamps_;
    std::size_t answers_ = 0;
    std::size_t writes_ = 0;
};

// The controller: each request is answered with its own 64 bytes, two report times after it
// arrived. Ends when the PC's end is closed.
void FakeController(int fd, int latencyUs)
{
    prctl(PR_SET_TIMERSLACK, 1UL);  // wake on time, not up to 50 us late
    unsigned char request[65];
    for (;;) {
        const ssize_t n = ::recv(fd, request, sizeof request, 0);
        if (n <= 0)
            return;
        if (latencyUs > 0) {
            timespec due{};
            clock_gettime(CLOCK_MONOTONIC, &due);
            const long ns = due.tv_nsec + 2L * latencyUs * 1000L;
            due.tv_sec += ns / 1000000000L;
            due.tv_nsec = ns % 1000000000L;
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {}
        }
        ::send(fd, request + 1, static_cast<std::size_t>(std::max<ssize_t>(n - 1, 0)), 0);
    }
}

double Us(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Spread {
    double median, p90, p99, max;
};

Spread SpreadOf(const std::vector<double>& v)
{
    return {Percentile(v, 0.5), Percentile(v, 0.9), Percentile(v, 0.99), Percentile(v, 1.0)};
}

// The same three threads with nothing else in them: the fake controller, an I/O side that
// reads its answer and hands it over, and a UI side that hands the next request straight back.
Spread BareExchanges(int latencyUs, int count)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
        return {};
    std::thread controller(FakeController, fds[1], latencyUs);
    std::mutex mutex;
    std::condition_variable toUi, toIo;
    int turn = 0;  // 1: the UI side's, 2: the I/O side's
    std::vector<double> spans;
    spans.reserve(std::size_t(count));
    std::thread io([&] {
        unsigned char report[65] = {};
        ::send(fds[0], report, sizeof report, 0);
        for (int i = 0; i < count; ++i) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0 || ::recv(fds[0], report, sizeof report, 0) <= 0)
                break;
            const auto from = Clock::now();
            {
                std::lock_guard<std::mutex> guard(mutex);
                turn = 1;
            }
            toUi.notify_one();
            {
                std::unique_lock<std::mutex> lock(mutex);
                toIo.wait(lock, [&] { return turn == 2; });
            }
            ::send(fds[0], report, sizeof report, 0);
            spans.push_back(Us(Clock::now() - from));
        }
        ::shutdown(fds[0], SHUT_RDWR);  // ends the controller
    });
    for (int i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!toUi.wait_for(lock, std::chrono::seconds(2), [&] { return turn == 1; }))
            break;
        turn = 2;
        lock.unlock();
        toIo.notify_one();
    }
    io.join();
    controller.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return spans.empty() ? Spread{} : SpreadOf(spans);
}

void BM_Turnaround(benchmark::State& state)
{
    const int latencyUs = int(state.range(0));
    const std::size_t total = kWarmUp + kExchanges;
    std::vector<double> turnaround, toUi, onUi, toIo;
    double totalMs = 0;
    int failures = 0;

    for (auto _ : state) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
            state.SkipWithError("no socket pair");
            return;
        }
        Stamps stamps(total);
        std::thread controller(FakeController, fds[1], latencyUs);
        {
            auto device =
                std::make_unique<HidapiDevice>(HidDeviceInfo{QStringLiteral("pair"), QStringLiteral("ZUBO-30LOG")},
                                               std::make_unique<SocketPort>(fds[0], &stamps));
            UsbLink link([&failures](const QString&) { ++failures; });
            link.attach(device.get());
            std::size_t received = 0;
            QObject::connect(device.get(), &HidDevice::reportReceived, device.get(), [&](const QByteArray&) {
                if (received < total)
                    stamps.uiReport[received++] = Clock::now();
            });

            const TMessageBuf request = BuildRequest(ZB30_GET_CONFIG_0_MESSAGE);
            TMessageBuf answer{};
            Clock::time_point measuredFrom{};
            for (std::size_t i = 0; i < total; ++i) {
                if (i == kWarmUp)
                    measuredFrom = Clock::now();
                stamps.uiCall[i] = Clock::now();
                if (!link.SendReceiveMessage(device.get(), request, answer, 200))
                    ++failures;
            }
            totalMs += std::chrono::duration<double, std::milli>(Clock::now() - measuredFrom).count();
        }  // the device's thread is joined and the port closed here, which ends the controller
        controller.join();
        ::close(fds[1]);

        for (std::size_t i = kWarmUp; i < total; ++i) {
            turnaround.push_back(Us(stamps.portWrite[i] - stamps.answerRead[i - 1]));
            toUi.push_back(Us(stamps.uiReport[i - 1] - stamps.answerRead[i - 1]));
            onUi.push_back(Us(stamps.uiCall[i] - stamps.uiReport[i - 1]));
            toIo.push_back(Us(stamps.portWrite[i] - stamps.uiCall[i]));
        }
    }
    if (failures > 0) {
        state.SkipWithError("an exchange failed");
        return;
    }

    const Spread t = SpreadOf(turnaround);
    const Spread a = SpreadOf(toUi);
    const Spread b = SpreadOf(onUi);
    const Spread c = SpreadOf(toIo);
    const double perExchangeMs = totalMs / double(state.iterations()) / kExchanges;
    const double floorMs = 2.0 * latencyUs / 1000.0;
    state.counters["median_us"] = t.median;
    state.counters["p90_us"] = t.p90;
    state.counters["p99_us"] = t.p99;
    state.counters["ms_per_exchange"] = perExchangeMs;

    std::printf("turnaround at %d us per report, %zu exchanges: median %.1f us, 90th %.1f us, 99th %.1f us, max %.1f us"
                " (target: median <= 30 us, 99th <= 200 us)\n",
                latencyUs, turnaround.size(), t.median, t.p90, t.p99, t.max);
    std::printf("  read -> UI thread    median %6.1f  90th %6.1f  99th %6.1f  max %7.1f us\n", a.median, a.p90, a.p99,
                a.max);
    std::printf("  UI thread's own      median %6.1f  90th %6.1f  99th %6.1f  max %7.1f us\n", b.median, b.p90, b.p99,
                b.max);
    std::printf("  UI thread -> write   median %6.1f  90th %6.1f  99th %6.1f  max %7.1f us\n", c.median, c.p90, c.p99,
                c.max);
    if (latencyUs > 0) {
        // Without the idle the bare threads never sleep, and there is no floor to compare with.
        const Spread m = BareExchanges(latencyUs, kExchanges);
        std::printf("  machine: the two hand-overs alone  median %6.1f  90th %6.1f  99th %6.1f  max %7.1f us\n",
                    m.median, m.p90, m.p99, m.max);
        std::printf("  per exchange %.3f ms, floor %.3f ms, %.2f %% above the floor\n", perExchangeMs, floorMs,
                    (perExchangeMs - floorMs) / floorMs * 100.0);
    } else
        std::printf("  per exchange %.1f us with answers at once\n", perExchangeMs * 1000.0);
}

BENCHMARK(BM_Turnaround)->Arg(1000)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
