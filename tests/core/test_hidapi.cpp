// The hidapi layer without hardware: enumeration and opening on this machine, and the I/O thread
// against a socket pair that stands in for a hidraw node (poll() on it behaves the same way:
// interrupted by the wake signal, hung up when the far end goes).

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "protocol/Codecs.h"
#include "protocol/ExchangeJob.h"
#include "protocol/HidapiController.h"
#include "protocol/UsbLink.h"
#include "TraceCapture.h"

namespace {

using namespace std::chrono_literals;

// What happened on the handle, kept by the test: the port itself is closed with the I/O thread.
struct PortLog {
    std::atomic<int> reads{0};         // every call
    std::atomic<int> reports{0};       // reads that returned a report
    std::atomic<int> writes{0};        // writes that reached the device
    std::atomic<int> timedOut{0};      // blocking reads that ran into their time-out
    std::atomic<int> interrupted{0};   // blocking reads cut short by a signal
    std::atomic<bool> blocked{false};  // a blocking read is in poll() now
    std::atomic<int> lastError{0};
    // Faults the port makes up once, as the library reports an interrupted wait: -1, EINTR.
    std::atomic<bool> interruptNextDrainRead{false};   // the next read that does not wait
    std::atomic<bool> interruptNextAnswerRead{false};  // the next waiting read after a write
    std::atomic<bool> interruptNextWrite{false};
    std::function<QByteArray(const QByteArray&)> answer;  // set before the thread starts
    // Jobs: the request whose tag (report byte 3) is this gets a stray report after its answer;
    // the device goes while this one waits for its answer.
    std::atomic<int> strayAfterTag{-1};
    std::atomic<int> unplugAtTag{-1};
};

// One end of a SOCK_SEQPACKET pair: message boundaries are kept, like input reports.
class PairPort : public HidIoThread::Port {
public:
    PairPort(int fd, int peer, PortLog* log) : fd_(fd), peer_(peer), log_(log) {}
    ~PairPort() override { ::close(fd_); }

    int read(unsigned char* buffer, std::size_t length, int timeoutMs) override
    {
        ++log_->reads;
        if ((timeoutMs == 0 && log_->interruptNextDrainRead.exchange(false)) ||
            (timeoutMs > 0 && log_->writes > 0 && log_->interruptNextAnswerRead.exchange(false))) {
            errno = EINTR;
            return -1;
        }
        pollfd p{fd_, POLLIN, 0};
        log_->blocked = timeoutMs > 0;
        const int r = ::poll(&p, 1, timeoutMs);
        log_->blocked = false;
        if (r == 0) {
            if (timeoutMs > 0)
                ++log_->timedOut;
            return 0;
        }
        if (r < 0) {
            log_->lastError = errno;
            if (errno == EINTR && timeoutMs > 0)
                ++log_->interrupted;
            return -1;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            log_->lastError = 0;
            return -1;
        }
        const ssize_t n = ::recv(fd_, buffer, length, 0);
        if (n > 0)
            ++log_->reports;
        return n < 0 ? -1 : static_cast<int>(n);
    }
    int write(const unsigned char* data, std::size_t length) override
    {
        if (log_->interruptNextWrite.exchange(false)) {
            errno = EINTR;
            return -1;
        }
        QByteArray request(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
        ++log_->writes;
        const int tag = length > 3 ? data[3] : -1;
        if (tag == log_->unplugAtTag) {
            ::shutdown(peer_, SHUT_RDWR);  // the PC's end sees the hang-up
            return static_cast<int>(length);
        }
        const QByteArray a = log_->answer ? log_->answer(request) : QByteArray();
        if (!a.isEmpty())
            ::send(peer_, a.constData(), static_cast<std::size_t>(a.size()), 0);
        if (tag == log_->strayAfterTag)
            ::send(peer_, QByteArray(64, 's').constData(), 64, 0);
        return static_cast<int>(length);
    }
    QString errorText() override
    {
        const int e = log_->lastError;
        return e ? QString::fromLocal8Bit(strerror(e)) : QString();
    }

private:
    int fd_;
    int peer_;
    PortLog* log_;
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
    int portCallsAtError = -1;  // reads and writes made up to the error

    HidIoThread::ReportFn reportFn()
    {
        return [this](const QByteArray& d, std::uint64_t w) {
            std::lock_guard<std::mutex> g(m);
            reports.push_back({d, w});
            cv.notify_all();
        };
    }
    HidIoThread::ErrorFn errorFn(PortLog* log)
    {
        return [this, log](const QString& t) {
            std::lock_guard<std::mutex> g(m);
            errors.push_back(t);
            portCallsAtError = log->reads + log->writes;
            cv.notify_all();
        };
    }
    template <class Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 10s, pred);
    }
    std::vector<QByteArray> answersTo(std::uint64_t write)
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<QByteArray> out;
        for (const auto& r : reports)
            if (r.writesDone == write)
                out.push_back(r.data);
        return out;
    }
    std::size_t errorCount()
    {
        std::lock_guard<std::mutex> g(m);
        return errors.size();
    }
};

QByteArray Report(char tag)
{
    QByteArray r(65, '\0');
    r[1] = tag;
    return r;
}

// The device answers a request with its 64 bytes.
QByteArray Echo(const QByteArray& request)
{
    return request.mid(1, 64);
}

template <class Pred>
bool SpinUntil(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A grace far beyond a test's pause between two exchanges, and one of none: every write then
// finds the thread in a blocking read.
constexpr int kLongGraceMs = 10000;
constexpr int kNoGrace = 0;

// A device on a socket pair and the I/O thread over it. The thread goes first, the log last.
struct Rig {
    Rig()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0) {
            peer = fds[1];
            pending = std::make_unique<PairPort>(fds[0], fds[1], &log);
        }
    }
    ~Rig()
    {
        io.reset();
        if (peer >= 0)
            ::close(peer);
    }
    // A backstop far beyond an exchange: a write that waited for it shows as timedOut.
    void start(int graceMs = HidIoThread::kDefaultGraceMs, int backstopMs = 5000)
    {
        io =
            std::make_unique<HidIoThread>(std::move(pending), sink.reportFn(), sink.errorFn(&log), backstopMs, graceMs);
    }
    void sendFromDevice(const QByteArray& data)
    {
        ::send(peer, data.constData(), static_cast<std::size_t>(data.size()), 0);
    }
    void unplug()
    {
        ::close(peer);
        peer = -1;
    }
    // One exchange: the answer to write number n arrives, tagged with n.
    ::testing::AssertionResult exchange(std::uint64_t n)
    {
        const QByteArray req = Report(static_cast<char>(n));
        if (const int w = io->write(req); w != 65)
            return ::testing::AssertionFailure() << "write " << n << " gave " << w;
        if (!sink.waitFor([&] {
                for (const auto& r : sink.reports)
                    if (r.writesDone == n)
                        return true;
                return false;
            }))
            return ::testing::AssertionFailure() << "no answer to write " << n;
        return ::testing::AssertionSuccess();
    }
    int portCalls() const { return log.reads + log.writes; }

    PortLog log;
    Sink sink;
    int peer = -1;
    std::unique_ptr<PairPort> pending;
    std::unique_ptr<HidIoThread> io;
};

struct GraceCase {
    const char* name;
    int graceMs;
};
void PrintTo(const GraceCase& c, std::ostream* os)
{
    *os << c.name;
}

class BackToBack : public ::testing::TestWithParam<GraceCase> {};

// Within the grace the next write finds the thread waiting for it; without one it finds a
// blocked read and has to cut it short. Neither may wait for the read's time-out.
TEST_P(BackToBack, ExchangesNeverWaitForTheReadTimeOut)
{
    Rig r;
    ASSERT_TRUE(r.pending);
    r.log.answer = Echo;
    r.start(GetParam().graceMs);
    const bool withinGrace = GetParam().graceMs == kLongGraceMs;
    constexpr int kExchanges = 200;
    int interruptedAfterFirst = 0;
    for (int i = 1; i <= kExchanges; ++i) {
        // Without grace, make sure that the write finds the read blocked.
        if (!withinGrace) {
            ASSERT_TRUE(SpinUntil([&] { return r.log.blocked.load(); }));
        }
        ASSERT_TRUE(r.exchange(static_cast<std::uint64_t>(i)));
        ASSERT_EQ(r.log.timedOut.load(), 0) << "write " << i << " waited for the read time-out";
        EXPECT_EQ(r.sink.answersTo(static_cast<std::uint64_t>(i)), std::vector<QByteArray>{Echo(Report(char(i)))});
        if (i == 1)
            interruptedAfterFirst = r.log.interrupted;
    }
    EXPECT_EQ(r.io->writesDone(), static_cast<std::uint64_t>(kExchanges));
    if (withinGrace)
        EXPECT_EQ(r.log.interrupted.load(), interruptedAfterFirst) << "a write within the grace cut a read short";
    else
        EXPECT_GE(r.log.interrupted.load(), kExchanges) << "a write went out without cutting the read short";
    EXPECT_EQ(r.sink.errorCount(), 0u) << "a wake was taken for a read error";
}

INSTANTIATE_TEST_SUITE_P(Grace, BackToBack,
                         ::testing::Values(GraceCase{"WithinTheGrace", kLongGraceMs},
                                           GraceCase{"WithoutGrace", kNoGrace}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reports that were waiting when a request is written are never its answer, wherever they came
// from: before the device was opened, or right after the previous answer.
TEST(IoThreadTest, ReportsWaitingBeforeAWriteAreNotTakenForItsAnswer)
{
    struct Case {
        const char* name;
        int graceMs;
        int exchangesBefore;  // the stale reports follow the answer to the last of these
    };
    const Case cases[] = {
        {"before the first write", kLongGraceMs, 0},
        {"after an answer, within the grace", kLongGraceMs, 1},
        {"after an answer, without grace", kNoGrace, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.pending);
        r.log.answer = [](const QByteArray& req) { return QByteArray(63, 'A') + req.mid(1, 1); };
        if (c.exchangesBefore == 0)
            for (char ch : {'x', 'y', 'z'})
                r.sendFromDevice(QByteArray(64, ch));
        r.start(c.graceMs);
        for (int i = 1; i <= c.exchangesBefore; ++i)
            ASSERT_TRUE(r.exchange(static_cast<std::uint64_t>(i)));
        if (c.exchangesBefore > 0)
            for (char ch : {'x', 'y', 'z'})
                r.sendFromDevice(QByteArray(64, ch));
        const auto n = static_cast<std::uint64_t>(c.exchangesBefore + 1);
        ASSERT_TRUE(r.exchange(n));
        EXPECT_EQ(r.sink.answersTo(n), std::vector<QByteArray>{QByteArray(63, 'A') + char(n)});
    }
}

// A read error is reported once, later writes fail at once, and the handle is not touched again,
// whatever the thread was doing when the device went.
TEST(IoThreadTest, AReadErrorIsReportedOnceAndTheHandleIsLeftAlone)
{
    struct Case {
        const char* name;
        int graceMs;
        int answered;     // exchanges completed before
        bool unanswered;  // one more request went out, and the device goes before answering it
        bool seenAlone;   // the reading side sees the loss before any write
    };
    const Case cases[] = {
        {"idle, never written to", kLongGraceMs, 0, false, true},
        {"within the grace after an answer (found by the drain)", kLongGraceMs, 2, false, false},
        {"idle after an answer, without grace", kNoGrace, 2, false, true},
        {"waiting for an answer", kLongGraceMs, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.pending);
        const int answered = c.answered;
        r.log.answer = [answered](const QByteArray& req) { return req[1] <= answered ? Echo(req) : QByteArray(); };
        r.start(c.graceMs);
        for (int i = 1; i <= c.answered; ++i)
            ASSERT_TRUE(r.exchange(static_cast<std::uint64_t>(i)));
        if (c.unanswered) {
            ASSERT_EQ(r.io->write(Report(char(c.answered + 1))), 65);
        }
        r.unplug();
        if (c.seenAlone) {
            ASSERT_TRUE(r.sink.waitFor([&] { return !r.sink.errors.empty(); })) << "the reading side saw nothing";
        }
        const int writesBefore = r.log.writes;
        EXPECT_EQ(r.io->write(Report(100)), -1);
        EXPECT_EQ(r.io->write(Report(101)), -1);
        r.io.reset();
        ASSERT_EQ(r.sink.errorCount(), 1u);
        EXPECT_FALSE(r.sink.errors.front().isEmpty());
        EXPECT_EQ(r.log.writes.load(), writesBefore);
        EXPECT_EQ(r.portCalls(), r.sink.portCallsAtError) << "the handle was used after its error";
    }
}

TEST(IoThreadTest, UnplugJustBeforeAWriteFailsTheWriteWithOneError)
{
    Rig r;
    ASSERT_TRUE(r.pending);
    r.start();
    r.unplug();
    EXPECT_EQ(r.io->write(Report(1)), -1);
    r.io.reset();
    EXPECT_EQ(r.log.writes.load(), 0);
    EXPECT_EQ(r.sink.errors.size(), 1u);
}

// An interrupted wait is no failure: not in the drain (where a late wake signal lands), not in
// the read of the answer, not in the write.
TEST(IoThreadTest, AnInterruptedWaitIsNotADeviceFailure)
{
    struct Case {
        const char* name;
        std::atomic<bool> PortLog::*fault;
    };
    const Case cases[] = {
        {"the drain", &PortLog::interruptNextDrainRead},
        {"the read of the answer", &PortLog::interruptNextAnswerRead},
        {"the write", &PortLog::interruptNextWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.pending);
        r.log.answer = Echo;
        r.start(kLongGraceMs);
        ASSERT_TRUE(r.exchange(1));
        (r.log.*c.fault).store(true);
        ASSERT_TRUE(r.exchange(2));
        EXPECT_FALSE((r.log.*c.fault).load()) << "the fault was not met";
        ASSERT_TRUE(r.exchange(3));
        EXPECT_EQ(r.log.writes.load(), 3) << "a request went out twice or not at all";
        EXPECT_EQ(r.sink.answersTo(2), std::vector<QByteArray>{Echo(Report(2))});
        EXPECT_EQ(r.sink.errorCount(), 0u);
    }
}

// Closing never waits for a read's time-out, whatever the thread is doing.
TEST(IoThreadTest, ClosingDoesNotWaitForTheReadTimeOut)
{
    struct Case {
        const char* name;
        int graceMs;
        int exchanges;
        bool answered;
        bool settlesInRead;  // false: it waits for the next write without reading
    };
    const Case cases[] = {
        {"in the idle read", kLongGraceMs, 0, true, true},
        {"within the grace", kLongGraceMs, 1, true, false},
        {"in the idle read after an answer", kNoGrace, 1, true, true},
        {"waiting for an answer", kLongGraceMs, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.pending);
        if (c.answered)
            r.log.answer = Echo;
        r.start(c.graceMs);
        for (int i = 1; i <= c.exchanges; ++i) {
            if (c.answered) {
                ASSERT_TRUE(r.exchange(static_cast<std::uint64_t>(i)));
            } else {
                ASSERT_EQ(r.io->write(Report(char(i))), 65);
            }
        }
        if (c.settlesInRead) {
            ASSERT_TRUE(SpinUntil([&] { return r.log.blocked.load(); }));
        }
        r.io.reset();
        EXPECT_EQ(r.log.timedOut.load(), 0);
        EXPECT_EQ(r.sink.errorCount(), 0u);
    }
}

extern "C" void IgnoreSignal(int) {}

TEST(IoThreadTest, OtherSignalsToTheProcessAreNotTakenForAFailedDevice)
{
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read it lands in would fail
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    Rig r;
    ASSERT_TRUE(r.pending);
    r.log.answer = Echo;
    r.start();
    // With this thread refusing it (after the I/O thread was started, so that it does not
    // inherit the mask), the process-directed signal has to go to another thread.
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    EXPECT_TRUE(SpinUntil([&] { return r.log.blocked.load(); }));
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(2ms);  // long enough to be inside poll()
        ::kill(::getpid(), SIGUSR1);
    }
    EXPECT_EQ(r.io->write(Report(7)), 65);
    EXPECT_TRUE(r.sink.waitFor([&] { return !r.sink.reports.empty(); }));
    EXPECT_EQ(r.sink.errorCount(), 0u);
    r.io.reset();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);  // the pending one lands here, harmlessly
    sigaction(SIGUSR1, &previous, nullptr);
}

// --- Jobs: the thread runs a job's exchanges on its own ---

// Request i of a test job: the facts query, tagged with i in byte 2, which the device echoes.
TMessageBuf JobRequest(int i)
{
    TMessageBuf r = BuildRequest(ZB30_GET_CONFIG_0_MESSAGE);
    r[2] = std::uint8_t(i);
    return r;
}
// The controller's answer: the header the table demands and the tag.
QByteArray JobAnswer(const QByteArray& report)
{
    QByteArray a(64, '\0');
    a[0] = char(ZB30_GET_CONFIG_0_MESSAGE);
    a[1] = 64;
    a[2] = report[3];
    return a;
}

struct JobWatch {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    int progressNotices = 0;
};

std::shared_ptr<HidJob> MakeJob(int count, int timeoutMs)
{
    auto job = std::make_shared<HidJob>();
    for (int i = 0; i < count; ++i)
        job->job.requests.push_back(JobRequest(i));
    job->timeoutsMs.assign(std::size_t(count), timeoutMs);
    return job;
}

void StartJob(Rig& r, const std::shared_ptr<HidJob>& job, JobWatch& w)
{
    r.io->startJob(
        job,
        [&w] {
            std::lock_guard<std::mutex> g(w.m);
            ++w.progressNotices;
        },
        [&w] {
            std::lock_guard<std::mutex> g(w.m);
            w.ended = true;
            w.cv.notify_all();
        });
}

bool WaitEnded(JobWatch& w)
{
    std::unique_lock<std::mutex> l(w.m);
    return w.cv.wait_for(l, 10s, [&] { return w.ended; });
}

// A job's exchanges follow one another on the I/O thread, each request written once its answer
// before has been judged, and the first failure ends it where it happened.
TEST(IoThreadJob, RunsItsExchangesAndStopsAtTheFirstFailure)
{
    constexpr int kCount = 300;
    constexpr int kAt = 120;
    struct Case {
        const char* name;
        std::function<void(PortLog&, CancelToken&)> arrange;
        std::function<bool(const TMessageBuf&, const TMessageBuf&)> accept;
        JobEnd end;
        std::size_t index;
        HidJob::LinkFault fault;
        int writes;  // that reached the device
        std::size_t errors;
    };
    const Case cases[] = {
        {"every answer comes", {}, {}, JobEnd::Done, kCount, HidJob::LinkFault::None, kCount, 0},
        {"no answer comes",
         [](PortLog& log, CancelToken&) {
             log.answer = [](const QByteArray& rq) { return rq[3] == kAt ? QByteArray() : JobAnswer(rq); };
         },
         {},
         JobEnd::Lost,
         kAt,
         HidJob::LinkFault::TimeOut,
         kAt + 1,
         0},
        {"a header the table refuses",
         [](PortLog& log, CancelToken&) {
             log.answer = [](const QByteArray& rq) {
                 QByteArray a = JobAnswer(rq);
                 if (rq[3] == kAt)
                     a[1] = 63;
                 return a;
             };
         },
         {},
         JobEnd::Refused,
         kAt,
         HidJob::LinkFault::None,
         kAt + 1,
         0},
        {"an answer the job's own check refuses",
         {},
         [](const TMessageBuf&, const TMessageBuf& a) { return a[2] != kAt; },
         JobEnd::Rejected,
         kAt,
         HidJob::LinkFault::None,
         kAt + 1,
         0},
        {"a stop asked for while a request waits",
         [](PortLog& log, CancelToken& cancel) {
             log.answer = [cancel](const QByteArray& rq) {
                 if (rq[3] == kAt)
                     cancel.cancel();
                 return JobAnswer(rq);
             };
         },
         {},
         JobEnd::Cancelled,
         kAt + 1,
         HidJob::LinkFault::None,
         kAt + 1,
         0},
        {"the device gone while a request waits",
         [](PortLog& log, CancelToken&) { log.unplugAtTag = kAt; },
         {},
         JobEnd::Lost,
         kAt,
         HidJob::LinkFault::TimeOut,
         kAt + 1,
         1},
        // Reports waiting before a write are not its answer, in a job as for one exchange.
        {"a stray report after an answer",
         [](PortLog& log, CancelToken&) { log.strayAfterTag = kAt; },
         {},
         JobEnd::Done,
         kCount,
         HidJob::LinkFault::None,
         kCount,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.pending);
        r.log.answer = JobAnswer;
        auto job = MakeJob(kCount, c.fault == HidJob::LinkFault::TimeOut ? 50 : 5000);
        if (c.arrange)
            c.arrange(r.log, job->job.cancel);
        job->job.accept = c.accept;
        r.start(kNoGrace);
        JobWatch w;
        StartJob(r, job, w);
        ASSERT_TRUE(WaitEnded(w));
        EXPECT_EQ(job->end, c.end);
        EXPECT_EQ(job->index, c.index);
        EXPECT_EQ(job->fault, c.fault);
        EXPECT_EQ(r.log.writes.load(), c.writes);
        ASSERT_EQ(job->done.load(), std::min<std::size_t>(c.index, kCount));
        for (std::size_t i = 0; i < job->done; ++i)
            ASSERT_EQ(job->answers[i][2], std::uint8_t(i)) << "answer " << i;
        // Told of the answers now and then, not once per exchange.
        EXPECT_LT(w.progressNotices, kCount / 2);
        EXPECT_TRUE(r.sink.reports.empty()) << "a job's answer was handed over as a report";
        const std::size_t errors = r.sink.errorCount();
        EXPECT_EQ(errors, c.errors);
        if (errors > 0) {
            EXPECT_EQ(r.io->write(Report(1)), -1);
            r.io.reset();
            EXPECT_EQ(r.portCalls(), r.sink.portCallsAtError) << "the handle was used after its error";
        }
    }
}

TEST(IoThreadJob, ClosingDuringAJobDoesNotWaitForItsTimeOut)
{
    Rig r;
    ASSERT_TRUE(r.pending);
    r.start();
    auto job = MakeJob(3, 60000);  // nothing answers
    JobWatch w;
    StartJob(r, job, w);
    ASSERT_TRUE(SpinUntil([&] { return r.log.blocked.load(); }));
    const auto before = std::chrono::steady_clock::now();
    r.io.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);  // only a hang fails this
    EXPECT_EQ(r.log.timedOut.load(), 0);
    EXPECT_EQ(job->end, JobEnd::Lost);
    EXPECT_EQ(job->fault, HidJob::LinkFault::None);
}

// The trace as the I/O thread writes it: a job's frames named by the requests they answer, the
// report found waiting before a write, the time-out that ends the job, a single exchange of a
// password with its bytes hidden both ways, and the read error; nothing at all without the rule.
TEST(IoThreadTrace, FramesDropsTimeOutsAndReadErrorsAreTraced)
{
    const QStringList expected = {
        QStringLiteral("zubo30.usb: hid -> ZB30_GET_CONFIG_0_MESSAGE 03 02 00{62}"),
        QStringLiteral("zubo30.usb: hid <- ZB30_GET_CONFIG_0_MESSAGE 03 40 00{62} after "),
        QStringLiteral("zubo30.usb: hid <- unasked code 0x73 73{64} dropped: waiting before the write"),
        QStringLiteral("zubo30.usb: hid -> ZB30_GET_CONFIG_0_MESSAGE 03 02 01 00{61}"),
        QStringLiteral("zubo30.usb: hid <- ZB30_GET_CONFIG_0_MESSAGE 03 40 01 00{61} after "),
        QStringLiteral("zubo30.usb: hid -> ZB30_GET_CONFIG_0_MESSAGE 03 02 02 00{61}"),
        QStringLiteral("zubo30.usb: hid no answer to ZB30_GET_CONFIG_0_MESSAGE within 50 ms"),
        QStringLiteral("zubo30.usb: hid -> ZB30_LOGIN_PASSWORD 02 22 05 **{31} 00{30}"),
        QStringLiteral("zubo30.usb: hid <- ZB30_LOGIN_PASSWORD 02 22 05 **{31} 00{30} after "),
        QStringLiteral("zubo30.usb: hid read error: "),
    };
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "with the rule" : "without the rule");
        if (!on && TraceCapture::RulesFromEnvironment())
            continue;  // the environment's rule decides then
        TraceCapture capture(on ? QStringLiteral("zubo30.*.debug=true") : QString());
        Rig r;
        ASSERT_TRUE(r.pending);
        // Job requests are answered but for the third; the controller echoes a password login.
        r.log.answer = [](const QByteArray& rq) {
            if (rq[1] == char(ZB30_LOGIN_PASSWORD))
                return Echo(rq);
            return rq[3] == 2 ? QByteArray() : JobAnswer(rq);
        };
        r.log.strayAfterTag = 0;
        r.start(kNoGrace);
        auto job = MakeJob(3, 50);
        JobWatch w;
        StartJob(r, job, w);
        ASSERT_TRUE(WaitEnded(w));
        ASSERT_EQ(job->end, JobEnd::Lost);

        const TMessageBuf login = BuildLoginPassword(QStringLiteral("tajna"));
        const QByteArray report = QByteArray(1, '\0') + QByteArray(reinterpret_cast<const char*>(login.data()), 64);
        ASSERT_EQ(r.io->write(report), 65);
        ASSERT_TRUE(r.sink.waitFor([&] { return !r.sink.reports.empty(); }));
        r.unplug();
        ASSERT_TRUE(r.sink.waitFor([&] { return !r.sink.errors.empty(); }));
        r.io.reset();

        const QStringList lines = capture.lines();
        if (!on) {
            EXPECT_TRUE(lines.isEmpty()) << capture.joined().toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), expected.size()) << capture.joined().toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(expected[i])) << lines[i].toStdString();
    }
}

// --- The device class: reports and errors reach the owner's thread ---

class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_hidapi";
            static char* argv[] = {name, nullptr};
            app = new QCoreApplication(argc, argv);
        }
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(r.pending); }
    void open()
    {
        device = std::make_unique<HidapiDevice>(HidDeviceInfo{QStringLiteral("pair"), QStringLiteral("ZUBO-30USB")},
                                                std::move(r.pending), 5000);
        QObject::connect(device.get(), &HidDevice::reportReceived, device.get(), [this](const QByteArray& d) {
            delivered.push_back(d);
            onOwnerThread = onOwnerThread && QThread::currentThread() == device->thread();
        });
        QObject::connect(device.get(), &HidDevice::readError, device.get(), [this](const QString& t) {
            errors.push_back(t);
            onOwnerThread = onOwnerThread && QThread::currentThread() == device->thread();
        });
    }
    template <class Pred>
    static bool PumpUntil(Pred pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    static QCoreApplication* app;
    Rig r;
    std::unique_ptr<HidapiDevice> device;  // goes before the rig
    std::vector<QByteArray> delivered;
    std::vector<QString> errors;
    bool onOwnerThread = true;
};

QCoreApplication* DeviceTest::app = nullptr;

TEST_F(DeviceTest, TheLinkRunsBackToBackExchangesOverTheDevice)
{
    r.log.answer = [](const QByteArray& req) {
        QByteArray a = req.mid(1, 64);
        a[0] = char(a[0] + 1);  // so that an echo of the request cannot pass for the answer
        return a;
    };
    open();
    QStringList texts;
    UsbLink link([&](const QString& t) { texts << t; });
    link.attach(device.get());
    for (int i = 0; i < 50; ++i) {
        TMessageBuf request{};
        request[0] = std::uint8_t(i);
        request[2] = 0x5A;
        TMessageBuf answer{};
        ASSERT_TRUE(link.SendReceiveMessage(device.get(), request, answer, 5000)) << "exchange " << i;
        EXPECT_EQ(answer[0], std::uint8_t(i + 1));
        EXPECT_EQ(answer[2], 0x5A);
    }
    EXPECT_TRUE(texts.isEmpty()) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(r.log.timedOut.load(), 0);
    EXPECT_TRUE(onOwnerThread);
}

// A report the I/O thread read before a write but the owner sees only after it is not handed
// out as that write's answer.
TEST_F(DeviceTest, AReportReadBeforeAWriteIsNotDeliveredAfterIt)
{
    r.log.answer = [](const QByteArray&) { return QByteArray(64, 'A'); };
    open();
    r.sendFromDevice(QByteArray(64, 'u'));
    ASSERT_TRUE(SpinUntil([&] { return r.log.reports == 1; }));  // read and queued, not delivered
    ASSERT_EQ(device->writeReport(Report(1)), 65);
    ASSERT_TRUE(SpinUntil([&] { return r.log.reports == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return !delivered.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, std::vector<QByteArray>{QByteArray(64, 'A')});
    EXPECT_TRUE(onOwnerThread);
}

TEST_F(DeviceTest, AReadErrorReachesTheOwnerOnceAndWritesFailAfterIt)
{
    open();
    r.unplug();
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(device->writeReport(Report(1)), -1);
    EXPECT_EQ(device->writeReport(Report(2)), -1);
    QCoreApplication::processEvents();
    device.reset();  // joins the thread: nothing more can be queued
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(r.log.writes.load(), 0);
    EXPECT_TRUE(onOwnerThread);
}

// Through the link: the progress and the end reach the owner's thread, and a device that goes in
// the middle of a job shows the read error ahead of the time-out.
TEST_F(DeviceTest, TheLinkRunsAJobOverTheDevice)
{
    r.log.answer = JobAnswer;
    r.log.unplugAtTag = 200;
    open();
    QStringList texts;
    UsbLink link([&](const QString& t) { texts << t; });
    link.attach(device.get());
    auto job = MakeJob(250, 200);
    std::size_t lastSeen = 0;
    bool inOrder = true;
    job->progress = [&] {
        onOwnerThread = onOwnerThread && QThread::currentThread() == device->thread();
        inOrder = inOrder && job->done >= lastSeen;
        lastSeen = job->done;
    };
    EXPECT_FALSE(link.RunJob(device.get(), job));
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(job->end, JobEnd::Lost);
    EXPECT_EQ(job->index, 200u);
    ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("READ ERROR: "))) << texts[0].toStdString();
    EXPECT_EQ(texts[1], QStringLiteral("ReceiveError: TimeOut"));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(onOwnerThread);

    // The handle is not used again: the next job's first write fails.
    texts.clear();
    auto next = MakeJob(2, 200);
    EXPECT_FALSE(link.RunJob(device.get(), next));
    EXPECT_EQ(next->index, 0u);
    EXPECT_EQ(texts, QStringList{QStringLiteral("SendError: LengthError")});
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
