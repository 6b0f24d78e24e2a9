#pragma once
// One request/answer exchange over a HID device (SendReceiveMessage), waiting by processing
// events until an input report arrives or the answer timer fires.

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "protocol/HidDevice.h"
#include "protocol/MessageBuf.h"

class UsbLink : public QObject {
    Q_OBJECT
public:
    // The link's own texts ("ReceiveError: TimeOut", ...) go to linkText; the layer above
    // decides how they are shown.
    using TextSink = std::function<void(const QString& text)>;
    explicit UsbLink(TextSink linkText, QObject* parent = nullptr);

    // Reports of this device reach the link (HidCtlReceivedData / HidCtlDeviceDataError).
    // Call for every reserved device; a device that is deleted detaches itself.
    void attach(HidDevice* device);

    // One exchange with HidDev: writes the 64-byte request behind report ID 0, waits at most
    // RecTimeOut ms for the next input report and copies it to RecBuf. Shows the link's texts
    // ("SendError: LengthError", "ReceiveError: TimeOut", "ReceiveError: InternalError").
    // Called while another exchange waits (from an event handler run inside that wait), it
    // returns false at once and shows nothing; the waiting exchange is not disturbed.
    bool SendReceiveMessage(HidDevice* HidDev, const TMessageBuf& SendBuf, TMessageBuf& RecBuf, int RecTimeOut);

    // A job's exchanges, run back to back by the device's own side, with the same wait as one
    // exchange: events run until the job has ended. The failed exchange's texts are the ones an
    // exchange shows. True when every exchange was taken. Refused at once, like a second
    // exchange, while another one waits.
    bool RunJob(HidDevice* HidDev, const std::shared_ptr<HidJob>& job);

    // tmrReceiveTimeoutUSB, a one-shot timer, initially off.
    QTimer* tmrReceiveTimeoutUSB() const { return timer_; }
    int ReceivedMessageReadyUSB() const { return ready_; }
    bool busy() const { return waiting_; }

    void HidCtlReceivedData(HidDevice* HidDev, const QByteArray& Data);
    void HidCtlDeviceDataError(HidDevice* HidDev, const QString& Error);
    void tmrReceiveTimeoutUSBTimer();

private:
    void notify(const QString& text);

    TextSink linkText_;
    QTimer* timer_;
    TMessageBuf Received_Buf_USB{};
    int ready_ = 0;
    bool waiting_ = false;
    QPointer<HidDevice> waitingFor_;  // the device the waiting exchange wrote to
};
