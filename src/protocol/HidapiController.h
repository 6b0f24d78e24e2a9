#pragma once
// Real controllers through hidapi (hidraw backend) and a libudev monitor for arrivals.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "protocol/HidDevice.h"

class QLoggingCategory;
class QSocketNotifier;
struct udev;
struct udev_monitor;

// The I/O side of one opened device: one thread makes every call on the handle, because hidapi
// 0.13 replaces a handle's error string on every call and two threads on one handle can free it
// twice. The thread performs each write itself (dropping the reports already waiting first),
// then reads until the answer comes, and reads whatever the device sends between exchanges. A
// job's exchanges it runs back to back on its own, with no hand-over between them.
class HidIoThread {
public:
    // The calls on one handle. Only the I/O thread calls read and write; the port is destroyed
    // (the handle closed) after that thread has been joined.
    class Port {
    public:
        virtual ~Port() = default;
        // As hid_read_timeout: bytes read, 0 on time-out, -1 on error. A wait cut short by a
        // signal also gives -1, with errno EINTR.
        virtual int read(unsigned char* buffer, std::size_t length, int timeoutMs) = 0;
        // As hid_write: bytes written, -1 on error (errno EINTR: interrupted, nothing written).
        virtual int write(const unsigned char* data, std::size_t length) = 0;
        // The system's text for the last failure; empty if there is none.
        virtual QString errorText() = 0;
    };

    // Both run on the I/O thread. writesDone is the number of writes completed before the
    // report was read, so the owner can drop reports that predate its latest write.
    using ReportFn = std::function<void(const QByteArray& data, std::uint64_t writesDone)>;
    using ErrorFn = std::function<void(const QString& text)>;

    // backstopMs bounds each blocking read. After an answer the thread waits up to graceMs for
    // the next write before it reads again, so that back-to-back exchanges never have to cut a
    // blocked read short. traceName names the device in the trace's lines.
    HidIoThread(std::unique_ptr<Port> port, ReportFn onReport, ErrorFn onError, int backstopMs = 500,
                int graceMs = kDefaultGraceMs, QByteArray traceName = {});
    ~HidIoThread();  // stops and joins the thread, then closes the port
    HidIoThread(const HidIoThread&) = delete;
    HidIoThread& operator=(const HidIoThread&) = delete;

    // Drops the reports already waiting, writes one report and returns hid_write's count, or -1
    // once a read has failed. Blocks only until the I/O thread has done the write. One caller
    // at a time: the owner's thread.
    int write(const QByteArray& report);
    std::uint64_t writesDone() const;

    // Both run on the I/O thread and hand over to the owner: a progress notice is due, the job
    // has ended (HidJob::end, index and fault are set).
    using JobNotice = std::function<void()>;
    // Gives the thread a job and returns once it has taken it. One at a time, from the owner's
    // thread, never while a write() waits.
    void startJob(std::shared_ptr<HidJob> job, JobNotice progressDue, JobNotice ended);

    static constexpr int kDefaultGraceMs = 20;

private:
    enum class WriteState { Idle, Pending, Done };
    enum class ReadOutcome { Data, Nothing, Interrupted, Failed };
    struct PendingJob {
        std::shared_ptr<HidJob> job;
        JobNotice progressDue, ended;
    };
    void run();
    void runJob(std::unique_lock<std::mutex>& lock, HidJob& job, const JobNotice& progressDue);
    // Reads the answer to the request just written, until the deadline; false when none came.
    bool readAnswer(std::unique_lock<std::mutex>& lock, unsigned char* buffer, int timeoutMs, int& count);
    // One read that the owner's wake can cut short, with the lock released meanwhile.
    ReadOutcome wakeableRead(std::unique_lock<std::mutex>& lock, unsigned char* buffer, int timeoutMs, int& count);
    bool perform(std::unique_lock<std::mutex>& lock, unsigned char* buffer);  // true: it went out
    bool drain(unsigned char* buffer);
    int writeOut(const QByteArray& report);
    ReadOutcome readOnce(unsigned char* buffer, int timeoutMs, unsigned wakesBefore, int& count);
    void fail(std::unique_lock<std::mutex>& lock);  // with the lock held
    void wakeUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);
    // Trace lines, called only while the category is on; I/O thread.
    void traceOut(const QByteArray& report, int written, int error);
    void traceIn(const unsigned char* buffer, int count, int answering, const QByteArray& note);

    std::unique_ptr<Port> port_;
    ReportFn onReport_;
    ErrorFn onError_;
    int backstopMs_;
    int graceMs_;
    // The trace: held here so that a line that is off costs one test of its flag. The rest is the
    // I/O thread's own.
    const QLoggingCategory& trace_;
    const QByteArray traceName_;
    std::uint8_t lastCode_ = 0;     // the code of the request written last
    std::int64_t lastWriteNs_ = 0;  // when it was written, while the trace is on

    mutable std::mutex mutex_;
    std::condition_variable ioWake_;      // the I/O thread waits here between exchanges
    std::condition_variable writerWake_;  // write() and the destructor wait here
    WriteState state_ = WriteState::Idle;
    const QByteArray* request_ = nullptr;
    int result_ = -1;
    PendingJob job_;                        // taken by the thread
    std::atomic<std::uint64_t> writes_{0};  // changed under mutex_ only
    bool reading_ = false;                  // the I/O thread is in (or about to enter) a blocking read
    bool stop_ = false;
    bool exited_ = false;
    bool failed_ = false;
    std::thread thread_;
};

// One opened device over its I/O thread. The controller opens it over hidapi; tests and
// benchmarks can give it any port.
class HidapiDevice : public HidDevice {
    Q_OBJECT
public:
    HidapiDevice(const HidDeviceInfo& info, std::unique_ptr<HidIoThread::Port> port, int backstopMs = 500,
                 int graceMs = HidIoThread::kDefaultGraceMs);
    ~HidapiDevice() override;

    HidDeviceInfo info() const override { return info_; }
    // hidapi 0.13 cannot read the HID capabilities (no report descriptor query on hidraw), and
    // the controllers' output report is 64 bytes behind report ID 0.
    int outputReportLength() const override { return 65; }
    int writeReport(const QByteArray& report) override;
    void startJob(std::shared_ptr<HidJob> job) override;

private:
    HidDeviceInfo info_;
    std::unique_ptr<HidIoThread> io_;
};

class HidapiController : public HidController {
    Q_OBJECT
public:
    explicit HidapiController(QObject* parent = nullptr);
    ~HidapiController() override;

    QList<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const HidDeviceInfo& info) override;
    // A monitor that cannot be created leaves the list to manual refreshes.
    void startNotifications() override;

private:
    void monitorReadable();
    void closeMonitor();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    bool changePending_ = false;
};
