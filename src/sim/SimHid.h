#pragma once
// Simulated controllers presented as HID devices that can be plugged and unplugged at any time.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QList>
#include <QPointer>
#include <QString>

#include "protocol/HidDevice.h"
#include "sim/SimController.h"

class SimHidDevice;

class SimHidController : public HidController {
    Q_OBJECT
public:
    explicit SimHidController(QObject* parent = nullptr);
    ~SimHidController() override;

    // HidController
    QList<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const HidDeviceInfo& info) override;
    void startNotifications() override;

    // Attaches a controller; productString defaults to the controller's model name.
    // Returns the new device path. Emits deviceChange (queued) once notifications are started.
    QString plug(std::shared_ptr<SimController> controller, const QString& productString = {});
    // Attaches a HID device that is no controller (never answers).
    QString plugDecoy(const QString& productString);
    // Detaches a device: open handles fail their reads and writes from now on.
    void unplug(const QString& path);
    QList<QString> pluggedPaths() const;
    std::shared_ptr<SimController> controllerAt(const QString& path) const;

    // Modelled time per report in microseconds (one report out, one back per exchange, in a job
    // as in a single exchange). 0 (default): the answer is queued at once, deterministically.
    void setReportLatencyUs(int microseconds);
    int reportLatencyUs() const;

    // Writes to this device report one byte less than asked.
    void setShortWrite(const QString& path, bool shortWrite);
    // Sends a spontaneous report to every open handle of the device.
    void sendUnsolicited(const QString& path, const TMessageBuf& report);

    // --- fault sweeps: request hooks ---
    // Where a hook runs in the write of its request.
    enum class HookPoint {
        BeforeWrite,   // ahead of the write, which then finds the device as the hook left it
        WhileWaiting,  // once the controller has taken the request, before its answer leaves
    };
    // Runs `action` once, at the write of the device's request number skip + 1 counted from now
    // (every write to the device counts, the listing's too). Unplugging the device there fails
    // that write (BeforeWrite) or loses its answer inside the wait (WhileWaiting).
    void onRequest(const QString& path, int skip, HookPoint point, std::function<void()> action);
    void clearRequestHooks();

    // --- fault sweeps: late answers ---
    // A late answer (SimController::FaultKind::Late) is held back until it is let go here, and
    // delivered at once then: as the answer if its request still waits for it, else as a report
    // that nobody waits for. In a job whose time-out fires first the device lets it go itself,
    // right after the job has ended.
    void releaseLateAnswers();

private:
    friend class SimHidDevice;
    struct Entry;
    struct Pump;
    // Hands reports a write produced to the handle: at once (queued) or after the latency. The
    // first may be the answer of the handle's running job.
    void deliver(SimHidDevice* device, quint64 generation, const std::vector<TMessageBuf>& reports,
                 bool firstToJob = false);
    void dispatch(quint64 handle, quint64 generation, const QByteArray& data, bool toJob);
    void emitDeviceChange();

    std::map<QString, std::shared_ptr<Entry>> devices_;
    std::map<quint64, QPointer<SimHidDevice>> handles_;
    quint64 nextHandle_ = 1;
    std::unique_ptr<Pump> pump_;
    int nextId_ = 1;
    int latencyUs_ = 0;
    bool notifying_ = false;

    // --- fault sweeps: request hooks ---
    struct Hook {
        std::shared_ptr<Entry> entry;
        quint64 atWrite = 0;  // the entry's write count that triggers it
        HookPoint point = HookPoint::BeforeWrite;
        std::function<void()> action;
    };
    void runHooks(const Entry& entry, HookPoint point);
    std::vector<Hook> hooks_;
};
