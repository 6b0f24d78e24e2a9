#include "protocol/UsbLink.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>

#include "protocol/Trace.h"

namespace {

QByteArray TraceName(const HidDevice* device)
{
    return device ? device->info().path.toUtf8() : QByteArrayLiteral("(no device)");
}

}  // namespace

UsbLink::UsbLink(TextSink linkText, QObject* parent)
    : QObject(parent),
      linkText_(std::move(linkText)),
      timer_(new QTimer(this))
{
    timer_->setObjectName(QStringLiteral("tmrReceiveTimeoutUSB"));
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &UsbLink::tmrReceiveTimeoutUSBTimer);
}

void UsbLink::attach(HidDevice* device)
{
    if (!device)
        return;
    // The connections end with the device, so a released device is never called back. The
    // pointer is only compared, never dereferenced, from the handlers.
    connect(device, &HidDevice::reportReceived, this,
            [this, device](const QByteArray& data) { HidCtlReceivedData(device, data); });
    connect(device, &HidDevice::readError, this,
            [this, device](const QString& text) { HidCtlDeviceDataError(device, text); });
}

void UsbLink::notify(const QString& text)
{
    if (linkText_)
        linkText_(text);
}

// The wait runs window events, so a handler could start a second exchange from inside it. That
// one fails at once without a message: it would otherwise reset the flag and the timer under
// the first exchange and take its answer.
bool UsbLink::SendReceiveMessage(HidDevice* HidDev, const TMessageBuf& SendBuf, TMessageBuf& RecBuf, int RecTimeOut)
{
    if (waiting_) {
        qCDebug(lcUsb, "%s %s %s not sent: another exchange waits", trace::Stamp().constData(),
                TraceName(HidDev).constData(), trace::CommandName(SendBuf[0]).constData());
        return false;
    }

    QByteArray report(1 + kMessageSize, '\0');
    std::memcpy(report.data() + 1, SendBuf.data(), kMessageSize);

    ready_ = 0;
    QPointer<HidDevice> device(HidDev);
    const int written = device ? device->writeReport(report) : -1;
    // The request may carry the login password; the layer below has written it by now.
    report.fill('\0');
    if (!device || written != device->outputReportLength()) {
        qCDebug(lcUsb, "%s %s %s: %d of %d bytes written", trace::Stamp().constData(), TraceName(device).constData(),
                trace::CommandName(SendBuf[0]).constData(), written, device ? device->outputReportLength() : 0);
        notify(QStringLiteral("SendError: LengthError"));
        return false;
    }

    waiting_ = true;
    waitingFor_ = device;
    timer_->setInterval(std::max(RecTimeOut, 0));
    timer_->start();
    // processEvents rather than a nested QEventLoop: a loop refuses to run once the application
    // is quitting, and the time-out must still be delivered then.
    QPointer<UsbLink> self(this);
    while (ready_ == 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!self)
            return false;  // the link went away with its window inside the wait
    }
    if (ready_ == -1) {
        // What was posted before the time-out fired (a read error) comes ahead of its text,
        // however late the timer ran on a busy machine.
        QCoreApplication::sendPostedEvents();
        if (!self)
            return false;
    }
    waiting_ = false;
    waitingFor_ = nullptr;

    if (ready_ == -1) {
        ready_ = 0;
        qCDebug(lcUsb, "%s %s no answer to %s within %d ms", trace::Stamp().constData(), TraceName(device).constData(),
                trace::CommandName(SendBuf[0]).constData(), RecTimeOut);
        notify(QStringLiteral("ReceiveError: TimeOut"));
        return false;
    }
    if (ready_ == 1) {
        timer_->stop();
        RecBuf = Received_Buf_USB;
        ready_ = 0;
        return true;
    }
    timer_->stop();
    qCDebug(lcUsb, "%s %s %s: the wait ended with flag %d", trace::Stamp().constData(), TraceName(device).constData(),
            trace::CommandName(SendBuf[0]).constData(), ready_);
    ready_ = 0;
    notify(QStringLiteral("ReceiveError: InternalError"));
    return false;
}

bool UsbLink::RunJob(HidDevice* HidDev, const std::shared_ptr<HidJob>& job)
{
    if (waiting_) {
        qCDebug(lcUsb, "%s %s job not started: another exchange waits", trace::Stamp().constData(),
                TraceName(HidDev).constData());
        job->end = JobEnd::Lost;
        job->index = 0;
        return false;
    }
    QPointer<HidDevice> device(HidDev);
    if (!device) {
        job->end = JobEnd::Lost;
        job->index = 0;
        notify(QStringLiteral("SendError: LengthError"));
        return false;
    }
    ready_ = 0;
    waiting_ = true;
    waitingFor_ = device;
    device->startJob(job);
    QPointer<UsbLink> self(this);
    while (!job->ended) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!self)
            return false;
        if (!device && !job->ended) {
            // Released inside the wait: its side is gone with it.
            job->end = JobEnd::Lost;
            job->index = job->done;
            job->fault = HidJob::LinkFault::None;
            job->ended = true;
        }
    }
    waiting_ = false;
    waitingFor_ = nullptr;
    switch (job->fault) {
    case HidJob::LinkFault::None:
        break;
    case HidJob::LinkFault::LengthError:
        notify(QStringLiteral("SendError: LengthError"));
        break;
    case HidJob::LinkFault::TimeOut:
        notify(QStringLiteral("ReceiveError: TimeOut"));
        break;
    }
    return job->end == JobEnd::Done;
}

void UsbLink::HidCtlReceivedData(HidDevice* HidDev, const QByteArray& Data)
{
    // While an exchange waits, only its own device can answer it; another controller's
    // spontaneous report must not become this answer. The first of answer and time-out decides,
    // even when the other comes in the same pass of the event loop before the wait has ended: a
    // report after the time-out is a late one.
    const bool taken = !waiting_ || (HidDev == waitingFor_ && ready_ == 0);
    if (lcUsb().isDebugEnabled() && (!taken || !waiting_)) {
        const char* why = !waiting_ ? "no exchange waits: the next request drops it"
            : HidDev != waitingFor_ ? "dropped: another device's report while an exchange waits"
            : ready_ == -1          ? "dropped: came after the time-out"
                                    : "dropped: a second report for one exchange";
        qCDebug(lcUsb, "%s",
                trace::FrameLine(trace::Dir::In, TraceName(HidDev), Data, trace::kUnasked, why).constData());
    }
    if (!taken)
        return;
    Received_Buf_USB.fill(0);
    const auto n = std::min<qsizetype>(Data.size(), kMessageSize);
    std::memcpy(Received_Buf_USB.data(), Data.constData(), static_cast<std::size_t>(n));
    ready_ = 1;
}

void UsbLink::HidCtlDeviceDataError(HidDevice* HidDev, const QString& Error)
{
    Q_UNUSED(HidDev);
    notify(QStringLiteral("READ ERROR: ") + Error);
}

void UsbLink::tmrReceiveTimeoutUSBTimer()
{
    timer_->stop();
    // An answer that came in with the time-out in the same pass of the event loop wins.
    if (waiting_ && ready_ == 1)
        return;
    ready_ = -1;
}
