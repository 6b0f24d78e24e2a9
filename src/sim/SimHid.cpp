/*
 * Plays HID devices whose reports are answered by a SimController, with the answers coming back
 * through the Qt event loop. send() passes a report to the controller; deliver() queues the
 * answering reports at once or gives them to Pump, whose thread posts them back when due for
 * dispatch() to find the handle. An accepted write raises the handle's generation, and a report
 * carrying an older one is dropped on arrival. A job takes the same path one exchange at a time,
 * an accepted answer setting off the next request.
 */
#include "sim/SimHid.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "platform/TimerSlack.h"
#include "protocol/Trace.h"

namespace {
constexpr int kReportLength = 65;  // report ID 0 + 64 bytes
}

// Shared by devices_, the open handle and the hooks, so an entry outlives its unplugging for as
// long as a handle or a hook refers to it.
struct SimHidController::Entry {
    QString path;
    QString product;
    std::shared_ptr<SimController> controller;  // null: a decoy that never answers
    bool plugged = true;
    bool shortWrite = false;
    QPointer<SimHidDevice> handle;  // the one reservation
    quint64 writes = 0;             // fault sweeps: writes seen, for the request hooks
};

class SimHidDevice : public HidDevice {
public:
    SimHidDevice(SimHidController* owner, std::shared_ptr<SimHidController::Entry> entry, quint64 id)
        : owner_(owner),
          entry_(std::move(entry)),
          id_(id)
    {
        jobTimer_.setSingleShot(true);
        jobTimer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&jobTimer_, &QTimer::timeout, this, [this] { jobTimedOut(); });
    }
    // Leaves handles_, so that a delayed report finds no device in dispatch(). owner_ is null when
    // the controller was destroyed first. The entry's reservation needs no step here, because a
    // QPointer clears itself.
    ~SimHidDevice() override
    {
        if (owner_)
            owner_->handles_.erase(id_);
    }

    HidDeviceInfo info() const override { return {entry_->path, entry_->product}; }
    int outputReportLength() const override { return kReportLength; }

    int writeReport(const QByteArray& report) override
    {
        const Sent sent = send(report);
        // Empty covers a refused write (-1), a short one (64), a decoy and an answer lost to a
        // hook. Past this point owner_ is alive, because send() fills reports only after checking
        // it.
        if (sent.reports.empty())
            return sent.written;
        if (sent.late)
            hold(sent);
        else
            owner_->deliver(this, sent.generation, sent.reports);
        return sent.written;
    }

    // The job runs on this object's thread, one exchange per turn of the event loop (or per
    // modelled answer time), so that timers, hooks and the UI keep running between exchanges as
    // they do beside a real device.
    void startJob(std::shared_ptr<HidJob> job) override
    {
        job->answers.assign(job->job.requests.size(), TMessageBuf{});
        job->done = 0;
        job->ended = false;
        job_ = job;
        pacer_ = ProgressPacer();
        QMetaObject::invokeMethod(
            this,
            [this, job] {
                if (job_ == job)
                    jobStep();
            },
            Qt::QueuedConnection);
    }

    // A report counts only for the generation it was sent under: when the answer to write 3 is
    // still queued as write 4 goes out, it arrives with 3 against 4 and is merely traced.
    void receive(quint64 generation, const QByteArray& data)
    {
        if (failed_ || generation != generation_) {
            traceStale(data);
            return;
        }
        if (lcUsb().isDebugEnabled())
            traceIn(data, answerDue_ ? traceCode_ : trace::kUnasked);
        answerDue_ = false;
        emit reportReceived(data);
    }

    // The answer to the running job's latest request.
    void receiveForJob(quint64 generation, const QByteArray& data)
    {
        if (!job_ || failed_ || generation != generation_) {
            traceStale(data);
            return;
        }
        jobTimer_.stop();
        const std::shared_ptr<HidJob> job = job_;
        const std::size_t i = job->done;
        if (lcUsb().isDebugEnabled())
            traceIn(data, job->job.requests[i][0]);
        answerDue_ = false;
        TMessageBuf answer{};
        // The answer starts zeroed and the copy is bounded by both sizes: a shorter report leaves
        // zeros behind it, a longer one is cut at kMessageSize.
        std::memcpy(answer.data(), data.constData(), std::size_t(std::min<qsizetype>(data.size(), kMessageSize)));
        const JobEnd verdict = JudgeAnswer(job->job, job->job.requests[i], answer);
        // A rejected answer is not stored and leaves done at i, so the job's index names the
        // exchange that failed.
        if (verdict != JobEnd::Done)
            return endJob(verdict, HidJob::LinkFault::None);
        job->answers[i] = answer;
        job->done = i + 1;
        // The flag lets at most one progress call wait in the event loop; while it is set, further
        // exchanges queue nothing. pacer_ is asked first, so the flag goes up only when a call is
        // really queued.
        if (pacer_.due() && !job->progressQueued.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [job] {
                    job->progressQueued = false;
                    if (job->progress && !job->ended)
                        job->progress();
                },
                Qt::QueuedConnection);
        jobStep();
    }

    // --- fault sweeps: late answers ---
    // Delivered at once, so that an answer let go in the same turn of the event loop as its
    // time-out fires still counts as in time. Still awaited by the running job: its answer.
    void releaseHeld()
    {
        // Swapped out first: receiving an answer can send the job's next request, and send()
        // clears held_, which would pull the vector from under this loop.
        std::vector<TMessageBuf> reports;
        reports.swap(held_);
        // Only the first report can be the job's answer, and only while no later write has
        // replaced the one it belongs to.
        bool toJob = job_ && heldGeneration_ == generation_;
        for (const TMessageBuf& r : reports) {
            const QByteArray data(reinterpret_cast<const char*>(r.data()), kMessageSize);
            if (toJob)
                receiveForJob(heldGeneration_, data);
            else
                receive(heldGeneration_, data);
            toJob = false;
        }
    }

    // Fails the handle for good; nothing sets failed_ back. Raising generation_ makes reports on
    // their way stale, and readError is queued so that no listener is called from inside unplug().
    void unplugged()
    {
        if (failed_)
            return;
        failed_ = true;
        ++generation_;
        qCDebug(lcUsb, "%s %s read error: No such device; the device is not used again", trace::Stamp().constData(),
                entry_->path.toUtf8().constData());
        QMetaObject::invokeMethod(
            this, [this] { emit readError(QStringLiteral("No such device")); }, Qt::QueuedConnection);
    }

    quint64 id() const { return id_; }
    quint64 generation() const { return generation_; }

private:
    struct Sent {
        int written = -1;
        quint64 generation = 0;
        std::vector<TMessageBuf> reports;  // empty: no answer comes
        bool late = false;
    };

    // One output report to the controller, everything but the delivery of what it answers.
    Sent send(const QByteArray& report)
    {
        Sent out;
        // --- fault sweeps: request hooks ---
        if (owner_) {
            // Counted before the hooks run, and whether or not the write then succeeds, since
            // hooks are matched against this number.
            ++entry_->writes;
            owner_->runHooks(*entry_, SimHidController::HookPoint::BeforeWrite);
        }
        // Looked at after the hooks, because an action may have unplugged the device or destroyed
        // the controller.
        const bool usable = !failed_ && entry_->plugged && owner_;
        // A report of the wrong size or with a nonzero report ID keeps written at -1 and leaves
        // generation_ and held_ alone, so earlier answers stay valid.
        if (usable && report.size() == kReportLength && report[0] == 0) {
            ++generation_;  // whatever was still on its way is stale now
            held_.clear();
            // A short write: the request did not get out whole, and no answer comes.
            out.written = entry_->controller && entry_->shortWrite ? kReportLength - 1 : kReportLength;
            out.generation = generation_;
        }
        if (lcUsb().isDebugEnabled())
            traceOut(report, out.written, !usable);
        // A decoy leaves here with a full count: its caller sees a good write and then silence.
        if (out.written != kReportLength || !entry_->controller)
            return out;
        TMessageBuf request{};
        std::memcpy(request.data(), report.constData() + 1, kMessageSize);
        std::vector<TMessageBuf> reports = entry_->controller->handle(request);
        const bool late = entry_->controller->lastAnswerLate();
        // --- fault sweeps: request hooks ---
        QPointer<SimHidController> owner = owner_;
        // An action may unplug this device or destroy the controller, so both are checked again
        // before reports are handed on.
        owner->runHooks(*entry_, SimHidController::HookPoint::WhileWaiting);
        if (!owner || failed_)
            return out;  // the request got out; its answer never comes
        out.reports = std::move(reports);
        out.late = late;
        return out;
    }

    void hold(const Sent& sent)
    {
        held_ = sent.reports;
        heldGeneration_ = sent.generation;
    }

    // Sends request number done, or ends the job. It does not wait: receiveForJob() raises done
    // and calls here again, so requests 0, 1 and 2 go out strictly one after the other.
    void jobStep()
    {
        const std::shared_ptr<HidJob> job = job_;
        const std::size_t i = job->done;
        const std::vector<TMessageBuf>& requests = job->job.requests;
        // Tested before the stop request: a job whose last answer is in counts as Done even if a
        // stop was asked meanwhile.
        if (i == requests.size())
            return endJob(JobEnd::Done, HidJob::LinkFault::None);
        if (job->stopAsked())
            return endJob(JobEnd::Cancelled, HidJob::LinkFault::None);

        QByteArray report(kReportLength, '\0');
        std::memcpy(report.data() + 1, requests[i].data(), kMessageSize);
        const Sent sent = send(report);
        // A hook run inside send() may have started another job; this step must then leave the new
        // one alone.
        if (job_ != job)
            return;
        if (sent.written != kReportLength)
            return endJob(JobEnd::Lost, HidJob::LinkFault::LengthError);
        if (sent.late)
            hold(sent);
        else if (!sent.reports.empty())
            owner_->deliver(this, sent.generation, sent.reports, true);
        // The time-out runs only where no answer is on its way by itself: a held one has to be let
        // go, and an empty list brings none. A modelled latency therefore does not time a job out,
        // however long it is.
        if (sent.late || sent.reports.empty())
            jobTimer_.start(job->timeoutsMs[i]);
    }

    void jobTimedOut()
    {
        if (!job_)
            return;
        qCDebug(lcUsb, "%s %s no answer to %s within %d ms", trace::Stamp().constData(),
                entry_->path.toUtf8().constData(), trace::CommandName(job_->job.requests[job_->done][0]).constData(),
                jobTimer_.interval());
        // Queued, so that a read error posted before the time-out is seen first; a late answer
        // goes after the end.
        const std::shared_ptr<HidJob> job = job_;
        QMetaObject::invokeMethod(
            this,
            [this, job] {
                if (job_ != job)
                    return;
                endJob(JobEnd::Lost, HidJob::LinkFault::TimeOut);
                // endJob() has cleared job_, so the held reports go to receive() and not to the
                // job.
                releaseHeld();
            },
            Qt::QueuedConnection);
    }

    // Ends the job for every outcome. index becomes the number of the exchange that failed, or the
    // request count after a full run. ended is set after the other results, for code that watches
    // it.
    void endJob(JobEnd end, HidJob::LinkFault fault)
    {
        const std::shared_ptr<HidJob> job = std::move(job_);
        job_.reset();
        jobTimer_.stop();
        job->end = end;
        job->index = job->done;
        job->fault = fault;
        job->ended = true;
    }

    // The trace's lines, as the hidapi device's I/O thread writes them.
    void traceOut(const QByteArray& report, int written, bool wasFailed)
    {
        const QByteArrayView frame = QByteArrayView(report).sliced(std::min<qsizetype>(1, report.size()));
        QByteArray note;
        if (written < 0)
            note = wasFailed ? "not written: the device has failed" : "not written";
        else if (written != report.size())
            note = "write length error: " + QByteArray::number(written) + " of " + QByteArray::number(report.size()) +
                " bytes written";
        // Remembered so that the next incoming report can be traced as the answer to this request,
        // with the time it took. Set only while debug output is on, since traceOut() is not called
        // otherwise.
        if (!frame.isEmpty())
            traceCode_ = std::uint8_t(frame[0]);
        traceWriteNs_ = trace::NowNs();
        answerDue_ = written == report.size();
        qCDebug(lcUsb, "%s",
                trace::FrameLine(trace::Dir::Out, entry_->path.toUtf8(), frame, trace::kUnasked, note).constData());
    }
    void traceIn(const QByteArray& data, int answering)
    {
        const QByteArray note =
            answering != trace::kUnasked && traceWriteNs_ ? trace::After(traceWriteNs_) : QByteArray();
        qCDebug(lcUsb, "%s",
                trace::FrameLine(trace::Dir::In, entry_->path.toUtf8(), data, answering, note).constData());
    }
    void traceStale(const QByteArray& data) const
    {
        qCDebug(lcUsb, "%s",
                trace::FrameLine(trace::Dir::In, entry_->path.toUtf8(), data, trace::kUnasked,
                                 failed_ ? "dropped: the device has failed" : "dropped: read before the latest write")
                    .constData());
    }

    QPointer<SimHidController> owner_;
    std::shared_ptr<SimHidController::Entry> entry_;
    quint64 id_;
    // Raised by an accepted write and by unplugging, and compared with the value a report carries
    // when it arrives.
    quint64 generation_ = 0;
    bool failed_ = false;
    std::shared_ptr<HidJob> job_;  // the running job
    QTimer jobTimer_;              // its exchange's time-out
    ProgressPacer pacer_;
    // --- fault sweeps: late answers ---
    std::vector<TMessageBuf> held_;
    quint64 heldGeneration_ = 0;
    // The trace's: the request written last, when, and whether its answer is still to come.
    std::uint8_t traceCode_ = 0;
    std::int64_t traceWriteNs_ = 0;
    bool answerDue_ = false;
};

// Delivers delayed reports at their due time. The thread asks for wake-ups on time rather than
// spinning for them.
struct SimHidController::Pump {
    using Clock = std::chrono::steady_clock;
    struct Item {
        Clock::time_point due;
        quint64 seq;
        // A number and not a pointer: the device may be gone by the due time, and dispatch() looks
        // it up only then.
        quint64 handle;
        quint64 generation;
        QByteArray data;
        bool toJob;
        // The later due is the greater; with equal due, as among the reports of one write, the
        // higher seq is. Under std::greater the top of the queue is then the earliest item, in
        // push order.
        bool operator>(const Item& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    explicit Pump(SimHidController* owner) : owner(owner), thread([this] { run(); }) {}
    // stop is set under the lock, so that run() cannot miss it between its check and its wait.
    // Items still in the queue are dropped.
    ~Pump()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }

    void push(Item item)
    {
        {
            std::lock_guard lock(mutex);
            item.seq = nextSeq++;
            queue.push(std::move(item));
        }
        wake.notify_all();
    }

    // Posts each item once it is due. A wake-up goes back to the top of the loop and looks at the
    // queue anew, so a spurious wake or a newly pushed earlier item needs no handling of its own.
    void run()
    {
        RequestPreciseWakeups();
        std::unique_lock lock(mutex);
        while (!stop) {
            if (queue.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto due = queue.top().due;
            if (Clock::now() < due) {
                wake.wait_until(lock, due);
                continue;
            }
            Item item = queue.top();
            queue.pop();
            // Posted without the lock, so that push() is not held up meanwhile; stop is read again
            // once the lock is back.
            lock.unlock();
            SimHidController* o = owner;
            QMetaObject::invokeMethod(
                o, [o, item] { o->dispatch(item.handle, item.generation, item.data, item.toJob); },
                Qt::QueuedConnection);
            lock.lock();
        }
    }

    SimHidController* owner;
    std::mutex mutex;
    std::condition_variable wake;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    quint64 nextSeq = 0;
    bool stop = false;
    std::thread thread;  // last: starts once everything above is built
};

SimHidController::SimHidController(QObject* parent) : HidController(parent) {}

SimHidController::~SimHidController()
{
    // Joins the thread while this object is still whole, so that nothing is posted to a controller
    // being torn down.
    pump_.reset();
}

QList<HidDeviceInfo> SimHidController::enumerate()
{
    QList<HidDeviceInfo> out;
    for (const auto& [path, entry] : devices_)
        out.append({entry->path, entry->product});
    return out;
}

std::unique_ptr<HidDevice> SimHidController::open(const HidDeviceInfo& info)
{
    const auto it = devices_.find(info.path);
    // Null for an unknown path and for a device that is already open; destroying its handle frees
    // it again.
    if (it == devices_.end() || it->second->handle)
        return nullptr;
    const quint64 id = nextHandle_++;
    auto device = std::make_unique<SimHidDevice>(this, it->second, id);
    it->second->handle = device.get();
    handles_[id] = device.get();
    return device;
}

void SimHidController::startNotifications()
{
    notifying_ = true;
}

QString SimHidController::plug(std::shared_ptr<SimController> controller, const QString& productString)
{
    // A new entry and path each time: number 2 gives sim-hidraw-0002 and 10 gives sim-hidraw-0010,
    // where without the zeros 10 would sort ahead of 2.
    auto entry = std::make_shared<Entry>();
    // Zero-padded so that the map keeps the devices in plugging order.
    entry->path = QStringLiteral("sim-hidraw-%1").arg(nextId_++, 4, 10, QLatin1Char('0'));
    // Read before controller is moved away below. A decoy has no model to fall back on, so its
    // empty name stays empty.
    entry->product = productString.isEmpty() && controller ? controller->state().model : productString;
    entry->controller = std::move(controller);
    devices_[entry->path] = entry;
    qCDebug(lcDevices, "%s arrival: %s \"%s\"", trace::Stamp().constData(), entry->path.toUtf8().constData(),
            entry->product.toUtf8().constData());
    if (notifying_)
        emitDeviceChange();
    return entry->path;
}

QString SimHidController::plugDecoy(const QString& productString)
{
    return plug(nullptr, productString);
}

void SimHidController::unplug(const QString& path)
{
    const auto it = devices_.find(path);
    if (it == devices_.end())
        return;
    auto entry = it->second;
    devices_.erase(it);
    entry->plugged = false;
    qCDebug(lcDevices, "%s removal: %s", trace::Stamp().constData(), path.toUtf8().constData());
    if (entry->handle)
        entry->handle->unplugged();
    emitDeviceChange();
}

QList<QString> SimHidController::pluggedPaths() const
{
    QList<QString> out;
    for (const auto& [path, entry] : devices_)
        out.append(path);
    return out;
}

std::shared_ptr<SimController> SimHidController::controllerAt(const QString& path) const
{
    const auto it = devices_.find(path);
    return it == devices_.end() ? nullptr : it->second->controller;
}

void SimHidController::setReportLatencyUs(int microseconds)
{
    // A negative time counts as 0. Reports already in the pump keep the due time they were given.
    latencyUs_ = microseconds > 0 ? microseconds : 0;
}

int SimHidController::reportLatencyUs() const
{
    return latencyUs_;
}

void SimHidController::setShortWrite(const QString& path, bool shortWrite)
{
    const auto it = devices_.find(path);
    if (it != devices_.end())
        it->second->shortWrite = shortWrite;
}

void SimHidController::sendUnsolicited(const QString& path, const TMessageBuf& report)
{
    const auto it = devices_.find(path);
    if (it == devices_.end() || !it->second->handle)
        return;
    SimHidDevice* device = it->second->handle;
    const QByteArray data(reinterpret_cast<const char*>(report.data()), kMessageSize);
    // Taken now, so a write made before the queued call runs turns this report stale.
    const quint64 generation = device->generation();
    QMetaObject::invokeMethod(
        device, [device, generation, data] { device->receive(generation, data); }, Qt::QueuedConnection);
}

// Only the first report can go to the job; the rest reach receive(). Without latency they are
// still queued on the device, so an answer does not arrive inside the write that caused it.
void SimHidController::deliver(SimHidDevice* device, quint64 generation, const std::vector<TMessageBuf>& reports,
                               bool firstToJob)
{
    if (reports.empty())
        return;
    if (latencyUs_ == 0) {
        bool toJob = firstToJob;
        for (const auto& r : reports) {
            const QByteArray data(reinterpret_cast<const char*>(r.data()), kMessageSize);
            QMetaObject::invokeMethod(
                device,
                [device, generation, data, toJob] {
                    if (toJob)
                        device->receiveForJob(generation, data);
                    else
                        device->receive(generation, data);
                },
                Qt::QueuedConnection);
            toJob = false;
        }
        return;
    }
    if (!pump_)
        pump_ = std::make_unique<Pump>(this);
    // One report out, one back.
    const auto due = Pump::Clock::now() + std::chrono::microseconds(2 * qint64(latencyUs_));
    bool toJob = firstToJob;
    for (const auto& r : reports) {
        // push() fills in seq, given as 0 here. The reports of one write share one due: at a
        // latency of 500 they fall due 1000 microseconds from now.
        pump_->push({due, 0, device->id(), generation,
                     QByteArray(reinterpret_cast<const char*>(r.data()), kMessageSize), toJob});
        toJob = false;
    }
}

// Runs on the controller's thread, where the pump posts it. A handle closed in the meantime is
// missing from handles_, and its report is dropped.
void SimHidController::dispatch(quint64 handle, quint64 generation, const QByteArray& data, bool toJob)
{
    const auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second)
        return;
    SimHidDevice* device = it->second;
    auto hand = [device, generation, data, toJob] {
        if (toJob)
            device->receiveForJob(generation, data);
        else
            device->receive(generation, data);
    };
    if (device->thread() == QThread::currentThread()) {
        hand();
        return;
    }
    QMetaObject::invokeMethod(device, hand, Qt::QueuedConnection);
}

void SimHidController::releaseLateAnswers()
{
    for (auto& [id, device] : handles_)
        if (device)
            device->releaseHeld();
}

void SimHidController::emitDeviceChange()
{
    QMetaObject::invokeMethod(
        this, [this] { emit deviceChange(); }, Qt::QueuedConnection);
}

// --- fault sweeps: request hooks ---------------------------------------------------------------

void SimHidController::onRequest(const QString& path, int skip, HookPoint point, std::function<void()> action)
{
    const auto it = devices_.find(path);
    if (it == devices_.end() || !action)
        return;
    // The count goes up before hooks run: with 5 writes seen and skip 2, atWrite is 8, so writes 6
    // and 7 pass and 8 fires. Holding the entry ties the hook to this plugging, not to a later
    // one.
    hooks_.push_back({it->second, it->second->writes + quint64(std::max(skip, 0)) + 1, point, std::move(action)});
}

void SimHidController::clearRequestHooks()
{
    hooks_.clear();
}

void SimHidController::runHooks(const Entry& entry, HookPoint point)
{
    // Taken out first: an action may unplug, plug or hook again.
    std::vector<std::function<void()>> due;
    for (auto it = hooks_.begin(); it != hooks_.end();) {
        // An exact match on the count: a hook whose point is not reached in its write, such as
        // WhileWaiting on a decoy, does not fire later and stays until clearRequestHooks().
        if (it->entry.get() == &entry && it->point == point && it->atWrite == entry.writes) {
            due.push_back(std::move(it->action));
            it = hooks_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& action : due)
        action();
}
