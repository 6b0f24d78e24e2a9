#pragma once
// The HID device controller as the tool sees it. Two implementations: hidapi (real controllers)
// and the simulator (src/sim). Nothing above this interface knows which one it has.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "protocol/ExchangeJob.h"

struct HidDeviceInfo {
    QString path;           // the system's device path; identifies the device across refreshes
    QString productString;  // HID product string
};

// A job as a device runs it: the requests with their time-outs, and what its I/O side reports
// back. Made by the link's owner and shared with the device until the job has ended.
struct HidJob {
    // What the link gives the device; const while the job runs.
    ExchangeJob job;
    std::vector<int> timeoutsMs;  // one per request
    CancelToken abandon;          // the connection is gone: the job ends Lost before the next write

    // What the link's texts say about the exchange that failed.
    enum class LinkFault { None, LengthError, TimeOut };

    // Written by the device's I/O side. answers[i] may be read once done > i (acquire).
    std::vector<TMessageBuf> answers;  // sized to the requests before the job starts
    std::atomic<std::size_t> done{0};
    std::atomic<bool> progressQueued{false};  // a progress notice is on its way to the owner
    // Set before `ended` is called; read on the owner's thread after it.
    JobEnd end = JobEnd::Done;
    std::size_t index = 0;
    LinkFault fault = LinkFault::None;

    // Called on the device's owner thread: progress a few times per second (coalesced), ended
    // once, after the last progress notice.
    std::function<void()> progress;
    bool ended = false;

    bool stopAsked() const { return job.cancel.cancelled() || abandon.cancelled(); }
};

// One reserved (opened) device. Deleting it releases the reservation.
// reportReceived and readError are always emitted on the thread that owns this object (the UI
// thread), never from an I/O thread.
class HidDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~HidDevice() override = default;

    virtual HidDeviceInfo info() const = 0;
    // Output report length from the HID capabilities, report ID included (65 for 64-byte reports).
    virtual int outputReportLength() const = 0;
    // Writes one output report (report ID first). Returns the number of bytes written, -1 on error.
    // Input reports that arrived before this call are not delivered afterwards.
    virtual int writeReport(const QByteArray& report) = 0;
    // Runs a job's exchanges back to back on the device's side and returns at once; the end is
    // marked on the owner's thread (HidJob::ended). Each request is written behind report ID 0
    // with the reports already waiting dropped first, its answer is the next input report within
    // its time-out, and the first failure ends the job. A read error is also reported as
    // readError, before the end. Reports read by a job are not emitted as reportReceived.
    virtual void startJob(std::shared_ptr<HidJob> job) = 0;

signals:
    // One input report's data, without the report ID (64 bytes for a controller).
    void reportReceived(const QByteArray& data);
    // The reading side failed; the text is the system's. The device is not read again.
    void readError(const QString& text);
};

class HidController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~HidController() override = default;

    // One pass over the attached HID devices, in the system's order.
    virtual QList<HidDeviceInfo> enumerate() = 0;
    // Reserves a device for exclusive use; nullptr if it cannot be opened.
    virtual std::unique_ptr<HidDevice> open(const HidDeviceInfo& info) = 0;
    // Starts arrival and removal notices (deviceChange).
    virtual void startNotifications() = 0;

signals:
    // A HID device arrived or left; a hint to refresh.
    void deviceChange();
};
