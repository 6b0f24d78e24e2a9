// The hidapi layer without hardware: enumeration and opening on this machine, and the I/O thread
// against a socket pair that stands in for a hidraw node (poll() on it behaves the same way:
// interrupted by the wake signal, hung up when the far end goes).

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "protocol/HidapiController.h"

namespace {

using namespace std::chrono_literals;

// One end of a SOCK_SEQPACKET pair: message boundaries are kept, like input reports.
class PairPort : public HidIoThread::Port {
public:
    PairPort(int fd, int peer) : fd_(fd), peer_(peer) {}
    ~PairPort() override { ::close(fd_); }

    int read(unsigned char* buffer, std::size_t length, int timeoutMs) override
    {
        ++reads;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r == 0) {
            if (timeoutMs > 0)
                ++timedOut;
            return 0;
        }
        if (r < 0) {
            lastError = errno;
            if (errno == EINTR)
                ++interrupted;
            return -1;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            lastError = 0;
            return -1;
        }
        const ssize_t n = ::recv(fd_, buffer, length, 0);
        return n < 0 ? -1 : static_cast<int>(n);
    }
    int write(const unsigned char* data, std::size_t length) override
    {
        ++writes;
        QByteArray request(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
        if (answer) {
            const QByteArray a = answer(request);
            ::send(peer_, a.constData(), static_cast<std::size_t>(a.size()), 0);
        }
        return static_cast<int>(length);
    }
    QString errorText() override { return lastError ? QString::fromLocal8Bit(strerror(lastError)) : QString(); }

    std::function<QByteArray(const QByteArray&)> answer;  // runs on the I/O thread
    std::atomic<int> reads{0}, writes{0}, timedOut{0}, interrupted{0};
    std::atomic<int> lastError{0};

private:
    int fd_;
    int peer_;
};

struct Received {
    QByteArray data;
    std::uint64_t writesDone;
};

// What the I/O thread handed over, collected across threads.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Received> reports;
    std::vector<QString> errors;

    HidIoThread::ReportFn reportFn()
    {
        return [this](const QByteArray& d, std::uint64_t w) {
            std::lock_guard<std::mutex> g(m);
            reports.push_back({d, w});
            cv.notify_all();
        };
    }
    HidIoThread::ErrorFn errorFn()
    {
        return [this](const QString& t) {
            std::lock_guard<std::mutex> g(m);
            errors.push_back(t);
            cv.notify_all();
        };
    }
    template <class Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 10s, pred);
    }
};

QByteArray Report(char tag)
{
    QByteArray r(65, '\0');
    r[1] = tag;
    return r;
}

class IoThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        peer = fds[1];
        auto p = std::make_unique<PairPort>(fds[0], fds[1]);
        port = p.get();
        pending = std::move(p);
    }
    void TearDown() override
    {
        io.reset();
        if (peer >= 0)
            ::close(peer);
    }
    // A backstop far beyond an exchange: a write that waited for it shows as timedOut.
    void start(int backstopMs = 5000)
    {
        io = std::make_unique<HidIoThread>(std::move(pending), sink.reportFn(), sink.errorFn(), backstopMs);
    }
    void sendFromDevice(const QByteArray& data) { ::send(peer, data.constData(), static_cast<std::size_t>(data.size()), 0); }
    void unplug()
    {
        ::close(peer);
        peer = -1;
    }

    int peer = -1;
    PairPort* port = nullptr;
    std::unique_ptr<PairPort> pending;
    Sink sink;
    std::unique_ptr<HidIoThread> io;
};

TEST_F(IoThreadTest, WritesGoOutAtOnceWhileTheReaderIsBlocked)
{
    port->answer = [](const QByteArray& req) { return req.mid(1, 64); };
    start();
    constexpr int kExchanges = 200;
    for (int i = 0; i < kExchanges; ++i) {
        const QByteArray req = Report(static_cast<char>(i));
        ASSERT_EQ(io->write(req), 65);
        ASSERT_EQ(port->timedOut.load(), 0) << "write " << i << " waited for the read time-out";
        ASSERT_TRUE(sink.waitFor([&] { return sink.reports.size() == static_cast<std::size_t>(i + 1); }));
        std::lock_guard<std::mutex> g(sink.m);
        EXPECT_EQ(sink.reports.back().data, req.mid(1, 64));
        EXPECT_EQ(sink.reports.back().writesDone, static_cast<std::uint64_t>(i + 1));
    }
    EXPECT_EQ(io->writesDone(), static_cast<std::uint64_t>(kExchanges));
    EXPECT_GT(port->interrupted.load(), 0);
    std::lock_guard<std::mutex> g(sink.m);
    EXPECT_TRUE(sink.errors.empty()) << "a wake was taken for a read error";
}

TEST_F(IoThreadTest, ReportsWaitingBeforeAWriteAreNotTakenForItsAnswer)
{
    port->answer = [](const QByteArray&) { return QByteArray(64, 'A'); };
    for (char c : {'x', 'y', 'z'})
        sendFromDevice(QByteArray(64, c));
    start();
    ASSERT_EQ(io->write(Report(1)), 65);
    ASSERT_TRUE(sink.waitFor([&] {
        for (const auto& r : sink.reports)
            if (r.writesDone == 1)
                return true;
        return false;
    }));
    std::lock_guard<std::mutex> g(sink.m);
    std::vector<QByteArray> afterWrite;
    for (const auto& r : sink.reports)
        if (r.writesDone == 1)
            afterWrite.push_back(r.data);
    ASSERT_EQ(afterWrite.size(), 1u);
    EXPECT_EQ(afterWrite[0], QByteArray(64, 'A'));
}

TEST_F(IoThreadTest, UnplugWhileIdleIsReportedOnceAndTheHandleIsLeftAlone)
{
    start();
    unplug();
    ASSERT_TRUE(sink.waitFor([&] { return !sink.errors.empty(); }));
    const int readsAfterError = port->reads.load();
    EXPECT_EQ(io->write(Report(1)), -1);
    EXPECT_EQ(io->write(Report(2)), -1);
    EXPECT_EQ(port->writes.load(), 0);
    EXPECT_EQ(port->reads.load(), readsAfterError);
    io.reset();
    EXPECT_EQ(sink.errors.size(), 1u);
    EXPECT_FALSE(sink.errors.front().isEmpty());
}

TEST_F(IoThreadTest, UnplugJustBeforeAWriteFailsTheWriteWithOneError)
{
    start();
    unplug();
    EXPECT_EQ(io->write(Report(1)), -1);
    io.reset();
    EXPECT_EQ(port->writes.load(), 0);
    EXPECT_EQ(sink.errors.size(), 1u);
}

TEST_F(IoThreadTest, ClosingDoesNotWaitForTheReadTimeOut)
{
    start();
    // Let the thread settle into its long read, then close: the join must not wait it out.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (port->reads.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    io.reset();
    EXPECT_EQ(port->timedOut.load(), 0);
    EXPECT_TRUE(sink.errors.empty());
}

extern "C" void IgnoreSignal(int) {}

TEST_F(IoThreadTest, OtherSignalsToTheProcessAreNotTakenForAFailedDevice)
{
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read it lands in would fail
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    port->answer = [](const QByteArray& req) { return req.mid(1, 64); };
    start();
    // With this thread refusing it (after the I/O thread was started, so that it does not
    // inherit the mask), the process-directed signal has to go to another thread.
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (port->reads.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(2ms);  // long enough to be inside poll()
        ::kill(::getpid(), SIGUSR1);
    }
    EXPECT_EQ(io->write(Report(7)), 65);
    EXPECT_TRUE(sink.waitFor([&] { return !sink.reports.empty(); }));
    {
        std::lock_guard<std::mutex> g(sink.m);
        EXPECT_TRUE(sink.errors.empty());
    }
    io.reset();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);  // the pending one lands here, harmlessly
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(HidapiControllerTest, EnumerationGivesPathsOnceEach)
{
    HidapiController hid;
    const auto first = hid.enumerate();
    QStringList paths;
    for (const auto& d : first) {
        EXPECT_FALSE(d.path.isEmpty());
        EXPECT_FALSE(paths.contains(d.path)) << d.path.toStdString();
        paths << d.path;
    }
    // A second pass is a fresh pass, not an accumulation.
    EXPECT_EQ(hid.enumerate().size(), first.size());
}

TEST(HidapiControllerTest, OpeningWhatIsNotThereGivesNothing)
{
    HidapiController hid;
    for (const char* path : {"", "/dev/hidraw-nonexistent", "/nonexistent/dir/node"})
        EXPECT_EQ(hid.open({QString::fromLatin1(path), QStringLiteral("ZUBO-30USB")}), nullptr) << path;
}

}  // namespace
