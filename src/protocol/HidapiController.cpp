#include "protocol/HidapiController.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>

#include <QSet>
#include <QSocketNotifier>

#include <hidapi/hidapi.h>
#include <libudev.h>

// Waking the reader: hid_read_timeout blocks in poll() on the handle and hidapi offers no way to
// cut that short, while a write has to go out at once, not when the read time-out runs out. So
// the writer interrupts the I/O thread with a thread-directed real-time signal whose handler does
// nothing but count and is installed without SA_RESTART: poll() returns EINTR and hidapi returns
// -1. That -1 is a wake, not a failure, whenever a write or a stop is pending. A signal that
// lands after the thread looked for work but before it enters poll() would be lost: the thread
// checks the count once more just before reading, and the writer re-sends (after 50 us, then
// backing off) until the thread has taken the request. It never signals after that, so the
// write itself cannot be interrupted. The read time-out is only a backstop.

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

constexpr auto kFirstResignal = std::chrono::microseconds(50);
constexpr auto kLastResignal = std::chrono::milliseconds(2);
constexpr int kMaxDrained = 256;  // bounds the drain against a device that never stops sending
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
    int write(const unsigned char* data, std::size_t length) override
    {
        return hid_write(handle_, data, length);
    }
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

HidapiDevice::HidapiDevice(const HidDeviceInfo& info, std::unique_ptr<HidIoThread::Port> port, int backstopMs)
    : info_(info)
{
    io_ = std::make_unique<HidIoThread>(
        std::move(port),
        [this](const QByteArray& data, std::uint64_t writesDone) {
            QMetaObject::invokeMethod(
                this,
                [this, data, writesDone] {
                    // Read before the latest write: not its answer.
                    if (io_ && writesDone == io_->writesDone())
                        emit reportReceived(data);
                },
                Qt::QueuedConnection);
        },
        [this](const QString& text) {
            QMetaObject::invokeMethod(this, [this, text] { emit readError(text); }, Qt::QueuedConnection);
        },
        backstopMs);
}

// The thread is joined here, before QObject drops the calls it may still have queued.
HidapiDevice::~HidapiDevice() { io_.reset(); }

int HidapiDevice::writeReport(const QByteArray& report) { return io_ ? io_->write(report) : -1; }

// --- HidIoThread ---

HidIoThread::HidIoThread(std::unique_ptr<Port> port, ReportFn onReport, ErrorFn onError, int backstopMs)
    : port_(std::move(port)), onReport_(std::move(onReport)), onError_(std::move(onError)), backstopMs_(backstopMs)
{
    WakeSignal();  // installed before any thread can be signalled
    thread_ = std::thread([this] { run(); });
}

HidIoThread::~HidIoThread()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stop_ = true;
        interruptUntil(lock, [this] { return exited_; });
    }
    thread_.join();
    port_.reset();
}

void HidIoThread::interruptUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& acknowledged)
{
    cv_.notify_all();
    const int sig = WakeSignal();
    std::chrono::microseconds wait = kFirstResignal;
    while (!acknowledged()) {
        if (sig != 0)
            pthread_kill(thread_.native_handle(), sig);
        cv_.wait_for(lock, wait);
        wait = std::min<std::chrono::microseconds>(wait * 2, kLastResignal);
    }
}

int HidIoThread::write(const QByteArray& report)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_ || exited_)
        return -1;
    request_ = &report;
    state_ = WriteState::Pending;
    interruptUntil(lock, [this] { return state_ != WriteState::Pending; });
    cv_.wait(lock, [this] { return state_ == WriteState::Done; });
    const int written = result_;
    state_ = WriteState::Idle;
    request_ = nullptr;
    return written;
}

std::uint64_t HidIoThread::writesDone() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return writes_;
}

void HidIoThread::run()
{
    // Only the wake may interrupt this thread's reads: any other signal would end a read with
    // -1 and be taken for a failed device. Faults raised by the thread itself stay deliverable.
    sigset_t set;
    sigfillset(&set);
    for (int s : {WakeSignal(), SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        if (s != 0)
            sigdelset(&set, s);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
    unsigned char buffer[kReadBuffer];
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (state_ == WriteState::Pending) {
            state_ = WriteState::Taken;
            const QByteArray& report = *request_;
            lock.unlock();
            int written = -1;
            if (!failed_)
                drain(buffer, sizeof buffer);
            if (!failed_)
                written = port_->write(reinterpret_cast<const unsigned char*>(report.constData()),
                                       static_cast<std::size_t>(report.size()));
            lock.lock();
            result_ = written;
            ++writes_;
            state_ = WriteState::Done;
            cv_.notify_all();
            continue;
        }
        if (failed_) {
            // The handle is not used again; only a write (answered -1) or the stop wakes us.
            cv_.wait(lock);
            continue;
        }
        const unsigned seen = g_wakeSignals.load(std::memory_order_relaxed);
        lock.unlock();
        if (g_wakeSignals.load(std::memory_order_relaxed) != seen) {
            // Woken between looking for work and reading: look again.
            lock.lock();
            continue;
        }
        const int n = port_->read(buffer, sizeof buffer, backstopMs_);
        lock.lock();
        if (n > 0) {
            onReport_(QByteArray(reinterpret_cast<const char*>(buffer), n), writes_);
        } else if (n < 0 && state_ != WriteState::Pending && !stop_) {
            // Nothing asked for a wake, so the read really failed.
            lock.unlock();
            fail();
            lock.lock();
        }
        // A real failure hidden behind a wake shows again on the next read.
    }
    exited_ = true;
    cv_.notify_all();
}

void HidIoThread::drain(unsigned char* buffer, std::size_t length)
{
    for (int i = 0; i < kMaxDrained; ++i) {
        const int n = port_->read(buffer, length, 0);
        if (n == 0)
            return;
        if (n < 0) {
            fail();
            return;
        }
    }
}

void HidIoThread::fail()
{
    failed_ = true;
    QString text = port_->errorText();
    if (text.isEmpty())
        text = qt_error_string(ENODEV);
    onError_(text);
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
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(monitor_) < 0) {
        closeMonitor();
        return;
    }
    const int fd = udev_monitor_get_fd(monitor_);
    if (fd < 0) {
        closeMonitor();
        return;
    }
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
