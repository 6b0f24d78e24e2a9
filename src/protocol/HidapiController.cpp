#include "protocol/HidapiController.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>

#include <QSet>
#include <QSocketNotifier>

#include <hidapi/hidapi.h>
#include <libudev.h>

#include "protocol/Trace.h"

// The exchange path: the writer hands its report to the I/O thread, which drops what was
// waiting, writes, and reads until the answer comes. After an answer the thread does not go back
// to reading at once: it waits for up to a grace period, so the next write of a back-to-back job
// finds it there and costs a notify. Only a write that comes later, while the thread is back in a
// blocking hid_read_timeout, has to cut that read short.
//
// hidapi offers no way to do that, so the writer interrupts the I/O thread with a thread-directed
// real-time signal whose handler does nothing but count and is installed without SA_RESTART:
// poll() returns EINTR and hidapi returns -1. The writer signals only while the thread is in a
// blocking read. A signal that lands after the thread looked for work but before it enters
// poll() would be lost: the thread checks the count once more just before reading, and the writer
// re-sends at a short fixed interval until the thread has come out of the read. A re-sent signal
// may still be on its way when the thread reads again, in the drain or in the next read, so every
// read takes an interrupted wait (errno EINTR, or the count moved) for a wake and reads again; a
// real failure shows again on the next read. The read time-out is only a backstop.

namespace {

std::atomic<unsigned> g_wakeSignals{0};  // lock-free, so the handler may touch it

extern "C" void WakeHandler(int)
{
    g_wakeSignals.fetch_add(1, std::memory_order_relaxed);
}

// hidapi's library-wide error string is replaced by hid_init, hid_enumerate, hid_open_path and
// hid_close; those calls are kept apart with this lock.
std::mutex& HidapiGlobalLock()
{
    static std::mutex lock;
    return lock;
}

// The first real-time signal nobody else handles, with our handler installed; 0 if none.
int WakeSignal()
{
    static const int sig = [] {
        for (int s = SIGRTMIN + 2; s <= SIGRTMAX; ++s) {
            struct sigaction current {};
            // sa_handler and sa_sigaction share storage: anything but SIG_DFL is taken.
            if (sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = WakeHandler;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;  // no SA_RESTART: the blocked poll() must return
            if (sigaction(s, &action, nullptr) == 0)
                return s;
        }
        return 0;
    }();
    return sig;
}

constexpr auto kResignal = std::chrono::microseconds(100);
constexpr int kMaxDrained = 256;  // bounds the drain against a device that never stops sending
constexpr int kMaxRetries = 64;   // interrupted waits in a row before a read or write gives up
constexpr std::size_t kReadBuffer = 65;

class HidapiPort : public HidIoThread::Port {
public:
    explicit HidapiPort(hid_device* handle) : handle_(handle) {}
    ~HidapiPort() override
    {
        std::lock_guard<std::mutex> guard(HidapiGlobalLock());
        hid_close(handle_);
    }
    int read(unsigned char* buffer, std::size_t length, int timeoutMs) override
    {
        return hid_read_timeout(handle_, buffer, length, timeoutMs);
    }
    int write(const unsigned char* data, std::size_t length) override { return hid_write(handle_, data, length); }
    QString errorText() override
    {
        const wchar_t* text = hid_error(handle_);
        const QString s = text ? QString::fromWCharArray(text) : QString();
        // A hang-up seen by poll() leaves no error string behind.
        return s == QLatin1String("Success") ? QString() : s;
    }

private:
    hid_device* handle_;
};

}  // namespace

// --- HidapiDevice ---

HidapiDevice::HidapiDevice(const HidDeviceInfo& info, std::unique_ptr<HidIoThread::Port> port, int backstopMs,
                           int graceMs)
    : info_(info)
{
    io_ = std::make_unique<HidIoThread>(
        std::move(port),
        [this](const QByteArray& data, std::uint64_t writesDone) {
            QMetaObject::invokeMethod(
                this,
                [this, data, writesDone] {
                    // Read before the latest write: not its answer.
                    if (io_ && writesDone == io_->writesDone()) {
                        emit reportReceived(data);
                        return;
                    }
                    qCDebug(lcUsb, "%s",
                            trace::FrameLine(trace::Dir::In, info_.path.toUtf8(), data, trace::kUnasked,
                                             "dropped: read before the latest write")
                                .constData());
                },
                Qt::QueuedConnection);
        },
        [this](const QString& text) {
            QMetaObject::invokeMethod(
                this, [this, text] { emit readError(text); }, Qt::QueuedConnection);
        },
        backstopMs, graceMs, info.path.toUtf8());
}

// The thread is joined here, before QObject drops the calls it may still have queued.
HidapiDevice::~HidapiDevice()
{
    io_.reset();
}

int HidapiDevice::writeReport(const QByteArray& report)
{
    return io_ ? io_->write(report) : -1;
}

void HidapiDevice::startJob(std::shared_ptr<HidJob> job)
{
    job->ended = false;
    if (!io_) {
        job->end = JobEnd::Lost;
        job->ended = true;
        return;
    }
    // Both notices come to this object's thread in the order they were made, after any read error.
    io_->startJob(
        job,
        [this, job] {
            QMetaObject::invokeMethod(
                this,
                [job] {
                    job->progressQueued = false;
                    if (job->progress && !job->ended)
                        job->progress();
                },
                Qt::QueuedConnection);
        },
        [this, job] {
            QMetaObject::invokeMethod(
                this, [job] { job->ended = true; }, Qt::QueuedConnection);
        });
}

// --- HidIoThread ---

HidIoThread::HidIoThread(std::unique_ptr<Port> port, ReportFn onReport, ErrorFn onError, int backstopMs, int graceMs,
                         QByteArray traceName)
    : port_(std::move(port)),
      onReport_(std::move(onReport)),
      onError_(std::move(onError)),
      backstopMs_(backstopMs),
      graceMs_(std::max(graceMs, 0)),
      trace_(lcUsb()),
      traceName_(traceName.isEmpty() ? QByteArrayLiteral("hid") : std::move(traceName))
{
    WakeSignal();  // installed before any thread can be signalled
    thread_ = std::thread([this] { run(); });
}

HidIoThread::~HidIoThread()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stop_ = true;
        wakeUntil(lock, [this] { return exited_; });
    }
    thread_.join();
    port_.reset();
}

void HidIoThread::wakeUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done)
{
    // Notified unlocked, so that the woken thread does not block on the lock at once.
    lock.unlock();
    ioWake_.notify_one();
    lock.lock();
    const int sig = WakeSignal();
    while (!done()) {
        // Out of a blocking read the thread looks for work before it reads again: no signal.
        if (!reading_) {
            writerWake_.wait(lock, [&] { return reading_ || done(); });
            continue;
        }
        if (sig != 0)
            pthread_kill(thread_.native_handle(), sig);
        writerWake_.wait_for(lock, kResignal, [&] { return !reading_ || done(); });
    }
}

int HidIoThread::write(const QByteArray& report)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_ || exited_ || failed_)
        return -1;
    request_ = &report;
    state_ = WriteState::Pending;
    wakeUntil(lock, [this] { return state_ == WriteState::Done; });
    const int written = result_;
    state_ = WriteState::Idle;
    request_ = nullptr;
    return written;
}

std::uint64_t HidIoThread::writesDone() const
{
    return writes_.load(std::memory_order_acquire);
}

void HidIoThread::run()
{
    // Only the wake may interrupt this thread's reads: any other signal is left to the other
    // threads. Faults raised by the thread itself stay deliverable.
    sigset_t set;
    sigfillset(&set);
    for (int s : {WakeSignal(), SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        if (s != 0)
            sigdelset(&set, s);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);

    unsigned char buffer[kReadBuffer];
    bool answerDue = false;  // a request went out and nothing has been read since
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (state_ == WriteState::Pending) {
            answerDue = perform(lock, buffer);
            continue;
        }
        if (job_.job) {
            PendingJob taken = std::move(job_);
            job_ = {};
            writerWake_.notify_all();  // the owner stops waiting for the hand-over
            runJob(lock, *taken.job, taken.progressDue);
            lock.unlock();
            taken.ended();
            lock.lock();
            answerDue = false;
            continue;
        }
        if (failed_) {
            // The handle is not used again; writes are refused without us, a job ends at its
            // first write, only the stop ends the wait.
            ioWake_.wait(lock, [this] { return stop_ || job_.job; });
            continue;
        }
        // Look for work, then read: the answer to the last request, or what the device sends.
        int n = 0;
        const ReadOutcome outcome = wakeableRead(lock, buffer, backstopMs_, n);
        if (outcome == ReadOutcome::Data) {
            // Handed over unlocked: waking the UI thread may give it this CPU at once, and it
            // must not then find the lock held when it comes back with the next request.
            const std::uint64_t writes = writes_.load(std::memory_order_relaxed);
            lock.unlock();
            if (trace_.isDebugEnabled())
                traceIn(buffer, n, answerDue ? lastCode_ : trace::kUnasked,
                        answerDue && lastWriteNs_ ? trace::After(lastWriteNs_) : QByteArray());
            onReport_(QByteArray(reinterpret_cast<const char*>(buffer), n), writes);
            lock.lock();
            // The next request of a job follows its answer closely: wait for it here, where it
            // costs a notify, rather than in a read that it would have to cut short.
            if (answerDue && graceMs_ > 0)
                ioWake_.wait_for(lock, std::chrono::milliseconds(graceMs_),
                                 [this] { return stop_ || state_ == WriteState::Pending || job_.job; });
            answerDue = false;
        } else if (outcome == ReadOutcome::Failed) {
            fail(lock);
        }
    }
    exited_ = true;
    writerWake_.notify_all();
}

HidIoThread::ReadOutcome HidIoThread::wakeableRead(std::unique_lock<std::mutex>& lock, unsigned char* buffer,
                                                   int timeoutMs, int& count)
{
    reading_ = true;
    const unsigned seen = g_wakeSignals.load(std::memory_order_relaxed);
    lock.unlock();
    ReadOutcome outcome = ReadOutcome::Interrupted;
    // Woken between looking for work and reading: look again instead.
    if (g_wakeSignals.load(std::memory_order_relaxed) == seen)
        outcome = readOnce(buffer, timeoutMs, seen, count);
    lock.lock();
    reading_ = false;
    writerWake_.notify_all();  // a writer stops signalling
    return outcome;
}

void HidIoThread::startJob(std::shared_ptr<HidJob> job, JobNotice progressDue, JobNotice ended)
{
    job->answers.assign(job->job.requests.size(), TMessageBuf{});
    job->done = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_ || exited_) {
        job->end = JobEnd::Lost;
        lock.unlock();
        ended();
        return;
    }
    job_ = {std::move(job), std::move(progressDue), std::move(ended)};
    wakeUntil(lock, [this] { return !job_.job; });
}

// The whole job on this thread: each request goes out as soon as the answer before it has been
// judged, with no hand-over to the owner in between. The owner hears of it a few times per
// second, and once at the end.
void HidIoThread::runJob(std::unique_lock<std::mutex>& lock, HidJob& job, const JobNotice& progressDue)
{
    const std::vector<TMessageBuf>& requests = job.job.requests;
    auto finish = [&job](JobEnd end, std::size_t index, HidJob::LinkFault fault) {
        job.end = end;
        job.index = index;
        job.fault = fault;
    };
    unsigned char buffer[kReadBuffer];
    QByteArray report(kReadBuffer, '\0');
    ProgressPacer pacer;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (stop_)
            return finish(JobEnd::Lost, i, HidJob::LinkFault::None);
        if (job.stopAsked())
            return finish(JobEnd::Cancelled, i, HidJob::LinkFault::None);

        // Drop what was waiting, then write, as for a single exchange.
        std::memcpy(report.data() + 1, requests[i].data(), kMessageSize);
        const bool usable = !failed_;
        lock.unlock();
        const bool drained = usable && drain(buffer);
        const int written = drained ? writeOut(report) : -1;
        if (trace_.isDebugEnabled())
            traceOut(report, written, drained ? errno : 0);
        lock.lock();
        if (usable && !drained)
            fail(lock);
        writes_.fetch_add(1, std::memory_order_release);
        if (written != report.size())
            return finish(JobEnd::Lost, i, HidJob::LinkFault::LengthError);

        int n = 0;
        if (!readAnswer(lock, buffer, job.timeoutsMs[i], n)) {
            if (!stop_ && !failed_ && trace_.isDebugEnabled())
                qCDebug(trace_, "%s %s no answer to %s within %d ms", trace::Stamp().constData(),
                        traceName_.constData(), trace::CommandName(requests[i][0]).constData(), job.timeoutsMs[i]);
            return finish(JobEnd::Lost, i, stop_ ? HidJob::LinkFault::None : HidJob::LinkFault::TimeOut);
        }
        TMessageBuf answer{};
        std::memcpy(answer.data(), buffer, std::size_t(std::min(n, kMessageSize)));

        lock.unlock();
        if (trace_.isDebugEnabled())
            traceIn(buffer, n, requests[i][0], lastWriteNs_ ? trace::After(lastWriteNs_) : QByteArray());
        const JobEnd verdict = JudgeAnswer(job.job, requests[i], answer);
        lock.lock();
        if (verdict != JobEnd::Done)
            return finish(verdict, i, HidJob::LinkFault::None);
        job.answers[i] = answer;
        job.done.store(i + 1, std::memory_order_release);
        if (pacer.due() && !job.progressQueued.exchange(true)) {
            lock.unlock();
            progressDue();
            lock.lock();
        }
    }
    finish(JobEnd::Done, requests.size(), HidJob::LinkFault::None);
}

bool HidIoThread::readAnswer(std::unique_lock<std::mutex>& lock, unsigned char* buffer, int timeoutMs, int& count)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!stop_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        switch (wakeableRead(lock, buffer, int(left), count)) {
        case ReadOutcome::Data:
            return true;
        case ReadOutcome::Nothing:
        case ReadOutcome::Interrupted:
            break;
        case ReadOutcome::Failed:
            // Reported now, ahead of the job's end; the handle is not read again.
            fail(lock);
            return false;
        }
    }
    return false;
}

bool HidIoThread::perform(std::unique_lock<std::mutex>& lock, unsigned char* buffer)
{
    state_ = WriteState::Idle;  // taken: a second look finds nothing pending
    const QByteArray& report = *request_;
    const bool usable = !failed_;
    lock.unlock();
    int written = -1;
    const bool drained = usable && drain(buffer);
    if (drained)
        written = writeOut(report);
    if (trace_.isDebugEnabled())
        traceOut(report, written, drained ? errno : 0);
    lock.lock();
    if (usable && !drained)
        fail(lock);
    result_ = written;
    writes_.fetch_add(1, std::memory_order_release);
    state_ = WriteState::Done;
    lock.unlock();
    writerWake_.notify_all();
    lock.lock();
    return written >= 0;
}

HidIoThread::ReadOutcome HidIoThread::readOnce(unsigned char* buffer, int timeoutMs, unsigned wakesBefore, int& count)
{
    errno = 0;
    count = port_->read(buffer, kReadBuffer, timeoutMs);
    const int error = errno;
    if (count > 0)
        return ReadOutcome::Data;
    if (count == 0)
        return ReadOutcome::Nothing;
    // errno alone would do, but the library makes calls of its own before it returns; a wake
    // counted meanwhile is taken as the cause too.
    if (error == EINTR || g_wakeSignals.load(std::memory_order_relaxed) != wakesBefore)
        return ReadOutcome::Interrupted;
    return ReadOutcome::Failed;
}

bool HidIoThread::drain(unsigned char* buffer)
{
    int interrupted = 0;
    for (int drained = 0; drained < kMaxDrained;) {
        int n = 0;
        switch (readOnce(buffer, 0, g_wakeSignals.load(std::memory_order_relaxed), n)) {
        case ReadOutcome::Nothing:
            return true;
        case ReadOutcome::Data:
            ++drained;  // read before the request went out: not its answer
            if (trace_.isDebugEnabled())
                traceIn(buffer, n, trace::kUnasked, "dropped: waiting before the write");
            break;
        case ReadOutcome::Interrupted:
            if (++interrupted > kMaxRetries)
                return true;  // whatever is left is read, and judged, after the write
            break;
        case ReadOutcome::Failed:
            return false;
        }
    }
    return true;
}

int HidIoThread::writeOut(const QByteArray& report)
{
    const auto* data = reinterpret_cast<const unsigned char*>(report.constData());
    const auto length = static_cast<std::size_t>(report.size());
    for (int attempt = 0;; ++attempt) {
        errno = 0;
        const int written = port_->write(data, length);
        if (written >= 0 || errno != EINTR || attempt >= kMaxRetries)
            return written;
    }
}

void HidIoThread::fail(std::unique_lock<std::mutex>&)
{
    failed_ = true;
    QString text = port_->errorText();
    if (text.isEmpty())
        text = qt_error_string(ENODEV);
    qCDebug(trace_, "%s %s read error: %s; the device is not used again", trace::Stamp().constData(),
            traceName_.constData(), text.toUtf8().constData());
    onError_(text);
}

void HidIoThread::traceOut(const QByteArray& report, int written, int error)
{
    // The report ID is not part of the frame.
    const QByteArrayView frame = QByteArrayView(report).sliced(std::min<qsizetype>(1, report.size()));
    QByteArray note;
    if (written < 0 && error != 0)
        note = "not written: " + qt_error_string(error).toUtf8();
    else if (written < 0)
        note = "not written: the device has failed";
    else if (written != report.size())
        note = "write length error: " + QByteArray::number(written) + " of " + QByteArray::number(report.size()) +
            " bytes written";
    if (!frame.isEmpty())
        lastCode_ = std::uint8_t(frame[0]);
    lastWriteNs_ = trace::NowNs();
    qCDebug(trace_, "%s", trace::FrameLine(trace::Dir::Out, traceName_, frame, trace::kUnasked, note).constData());
}

void HidIoThread::traceIn(const unsigned char* buffer, int count, int answering, const QByteArray& note)
{
    const auto bytes =
        QByteArrayView(reinterpret_cast<const char*>(buffer), std::clamp<qsizetype>(count, 0, kReadBuffer));
    qCDebug(trace_, "%s", trace::FrameLine(trace::Dir::In, traceName_, bytes, answering, note).constData());
}

// --- HidapiController ---

HidapiController::HidapiController(QObject* parent) : HidController(parent)
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> guard(HidapiGlobalLock());
        hid_init();
    });
    // No hid_exit: the library state is process-wide and another controller may still use it.
}

HidapiController::~HidapiController()
{
    closeMonitor();
}

QList<HidDeviceInfo> HidapiController::enumerate()
{
    QList<HidDeviceInfo> out;
    QSet<QString> seen;
    std::lock_guard<std::mutex> guard(HidapiGlobalLock());
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* d = list; d; d = d->next) {
        if (!d->path)
            continue;
        const QString path = QString::fromLocal8Bit(d->path);
        // hidapi lists a device once per top-level usage, all with the same path.
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        out.append({path, d->product_string ? QString::fromWCharArray(d->product_string) : QString()});
    }
    hid_free_enumeration(list);
    return out;
}

std::unique_ptr<HidDevice> HidapiController::open(const HidDeviceInfo& info)
{
    if (info.path.isEmpty())
        return nullptr;
    hid_device* handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(HidapiGlobalLock());
        handle = hid_open_path(info.path.toLocal8Bit().constData());
        // The library's own reason (a missing udev rule shows as "Permission denied").
        if (!handle && lcDevices().isDebugEnabled()) {
            const wchar_t* reason = hid_error(nullptr);
            qCDebug(lcDevices, "%s could not open %s: %s", trace::Stamp().constData(), info.path.toUtf8().constData(),
                    reason ? QString::fromWCharArray(reason).toUtf8().constData() : "no reason given");
        }
    }
    if (!handle)
        return nullptr;
    return std::make_unique<HidapiDevice>(info, std::make_unique<HidapiPort>(handle));
}

void HidapiController::startNotifications()
{
    if (monitor_)
        return;
    udev_ = udev_new();
    if (udev_)
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0 || udev_monitor_get_fd(monitor_) < 0) {
        qCDebug(lcDevices, "%s no udev monitor: arrivals and removals are not noticed", trace::Stamp().constData());
        closeMonitor();
        return;
    }
    const int fd = udev_monitor_get_fd(monitor_);
    // The drain below must never block the UI thread.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HidapiController::monitorReadable);
}

void HidapiController::monitorReadable()
{
    for (int i = 0; i < kMaxDrained; ++i) {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device)
            break;
        if (lcDevices().isDebugEnabled()) {
            const char* action = udev_device_get_action(device);
            const char* node = udev_device_get_devnode(device);
            const char* syspath = udev_device_get_syspath(device);
            qCDebug(lcDevices, "%s udev: %s %s", trace::Stamp().constData(), action ? action : "?",
                    node ? node : (syspath ? syspath : "?"));
        }
        udev_device_unref(device);
    }
    // A plug-in brings several notices at once; the list is refreshed once for them.
    if (changePending_)
        return;
    changePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            changePending_ = false;
            emit deviceChange();
        },
        Qt::QueuedConnection);
}

void HidapiController::closeMonitor()
{
    delete notifier_;
    notifier_ = nullptr;
    if (monitor_)
        udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_)
        udev_unref(udev_);
    udev_ = nullptr;
}
