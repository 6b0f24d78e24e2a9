#pragma once
// The HID device controller as the tool sees it. Two implementations: hidapi (real controllers)
// and the simulator (src/sim). Nothing above this interface knows which one it has.

#include <memory>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

struct HidDeviceInfo {
    QString path;           // the system's device path; identifies the device across refreshes
    QString productString;  // HID product string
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
