#include "sim/SimHid.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {
constexpr int kReportLength = 65;  // report ID 0 + 64 bytes
}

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
    {}
    ~SimHidDevice() override
    {
        if (owner_)
            owner_->handles_.erase(id_);
    }

    HidDeviceInfo info() const override { return {entry_->path, entry_->product}; }
    int outputReportLength() const override { return kReportLength; }

    int writeReport(const QByteArray& report) override
    {
        // --- fault sweeps: request hooks ---
        if (owner_) {
            ++entry_->writes;
            owner_->runHooks(*entry_, SimHidController::HookPoint::BeforeWrite);
        }
        if (failed_ || !entry_->plugged || !owner_)
            return -1;
        if (report.size() != kReportLength || report[0] != 0)
            return -1;
        ++generation_;  // whatever was still on its way is stale now
        if (!entry_->controller)
            return kReportLength;
        if (entry_->shortWrite)
            return kReportLength - 1;  // the request did not get out whole: no answer
        TMessageBuf request{};
        std::memcpy(request.data(), report.constData() + 1, kMessageSize);
        const quint64 generation = generation_;
        const std::vector<TMessageBuf> reports = entry_->controller->handle(request);
        const int delayMs = entry_->controller->lastAnswerDelayMs();
        // --- fault sweeps: request hooks ---
        QPointer<SimHidController> owner = owner_;
        owner->runHooks(*entry_, SimHidController::HookPoint::WhileWaiting);
        if (!owner || failed_)
            return kReportLength;  // the request got out; its answer never comes
        owner->deliver(this, generation, reports, delayMs);
        return kReportLength;
    }

    void receive(quint64 generation, const QByteArray& data)
    {
        if (!failed_ && generation == generation_)
            emit reportReceived(data);
    }

    void unplugged()
    {
        if (failed_)
            return;
        failed_ = true;
        ++generation_;
        QMetaObject::invokeMethod(
            this, [this] { emit readError(QStringLiteral("No such device")); }, Qt::QueuedConnection);
    }

    quint64 id() const { return id_; }
    quint64 generation() const { return generation_; }

private:
    QPointer<SimHidController> owner_;
    std::shared_ptr<SimHidController::Entry> entry_;
    quint64 id_;
    quint64 generation_ = 0;
    bool failed_ = false;
};

// Delivers delayed reports at their due time. It sleeps until shortly before the deadline and
// spins the rest, since a plain timed sleep overshoots by tens of microseconds, which adds up
// over the hundreds of exchanges of a connect.
struct SimHidController::Pump {
    using Clock = std::chrono::steady_clock;
    struct Item {
        Clock::time_point due;
        quint64 seq;
        quint64 handle;
        quint64 generation;
        QByteArray data;
        bool operator>(const Item& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    explicit Pump(SimHidController* owner) : owner(owner), thread([this] { run(); }) {}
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

    void run()
    {
        constexpr auto kSpin = std::chrono::microseconds(300);
        std::unique_lock lock(mutex);
        while (!stop) {
            if (queue.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto due = queue.top().due;
            const auto now = Clock::now();
            if (now + kSpin < due) {
                wake.wait_until(lock, due - kSpin);
                continue;
            }
            if (now < due) {
                lock.unlock();
                while (Clock::now() < due)
                    std::this_thread::yield();
                lock.lock();
                continue;
            }
            Item item = queue.top();
            queue.pop();
            lock.unlock();
            SimHidController* o = owner;
            QMetaObject::invokeMethod(
                o, [o, item] { o->dispatch(item.handle, item.generation, item.data); }, Qt::QueuedConnection);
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
    auto entry = std::make_shared<Entry>();
    // Zero-padded so that the map keeps the devices in plugging order.
    entry->path = QStringLiteral("sim-hidraw-%1").arg(nextId_++, 4, 10, QLatin1Char('0'));
    entry->product = productString.isEmpty() && controller ? controller->state().model : productString;
    entry->controller = std::move(controller);
    devices_[entry->path] = entry;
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
    const quint64 generation = device->generation();
    QMetaObject::invokeMethod(
        device, [device, generation, data] { device->receive(generation, data); }, Qt::QueuedConnection);
}

void SimHidController::deliver(SimHidDevice* device, quint64 generation, const std::vector<TMessageBuf>& reports,
                               int delayMs)
{
    if (reports.empty())
        return;
    // --- fault sweeps: late answers ---
    // Held back on the device's own thread; a write meanwhile makes them stale, so they are
    // dropped as reports read before that write.
    if (delayMs > 0 && latencyUs_ == 0) {
        for (const auto& r : reports) {
            const QByteArray data(reinterpret_cast<const char*>(r.data()), kMessageSize);
            QTimer::singleShot(delayMs, Qt::PreciseTimer, device,
                               [device, generation, data] { device->receive(generation, data); });
        }
        return;
    }
    if (latencyUs_ == 0) {
        for (const auto& r : reports) {
            const QByteArray data(reinterpret_cast<const char*>(r.data()), kMessageSize);
            QMetaObject::invokeMethod(
                device, [device, generation, data] { device->receive(generation, data); }, Qt::QueuedConnection);
        }
        return;
    }
    if (!pump_)
        pump_ = std::make_unique<Pump>(this);
    // One report out, one back (and a late answer's delay on top).
    const auto due = Pump::Clock::now() + std::chrono::microseconds(2 * qint64(latencyUs_)) +
        std::chrono::milliseconds(std::max(delayMs, 0));
    for (const auto& r : reports)
        pump_->push(
            {due, 0, device->id(), generation, QByteArray(reinterpret_cast<const char*>(r.data()), kMessageSize)});
}

void SimHidController::dispatch(quint64 handle, quint64 generation, const QByteArray& data)
{
    const auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second)
        return;
    SimHidDevice* device = it->second;
    if (device->thread() == QThread::currentThread()) {
        device->receive(generation, data);
        return;
    }
    QMetaObject::invokeMethod(
        device, [device, generation, data] { device->receive(generation, data); }, Qt::QueuedConnection);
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
