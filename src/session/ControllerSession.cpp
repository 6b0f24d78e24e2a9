#include "session/ControllerSession.h"

#include <QCoreApplication>
#include <QPointer>

#include "protocol/TcpLink.h"
#include "protocol/UsbLink.h"
#include "session/Notifier.h"

ControllerSession::ControllerSession(HidController* hid, Notifier* notifier, QObject* parent)
    : QObject(parent), hid_(hid), notifier_(notifier)
{
    usb_ = new UsbLink([this](const QString& text) { notifier_->message(text); }, this);
    usb_->setObjectName(QStringLiteral("usbLink"));
    tcp_ = new TcpLink(this);
    tcp_->setObjectName(QStringLiteral("tcpLink"));
    keys_ = new KeyTable(this);
    keys_->setObjectName(QStringLiteral("cdsKeysTable"));
}

ControllerSession::~ControllerSession() = default;

bool ControllerSession::linkAvailable() const
{
    return current_ != nullptr || tcp_->connected();
}

void ControllerSession::updateFacts(const std::function<void(TConnectedDevice&)>& change)
{
    change(facts_);
    emit factsChanged();
}

void ControllerSession::noteKeyTableEdited()
{
    emit keyTableEdited();
}

LinkKind ControllerSession::linkFor(std::uint8_t command) const
{
    if (current_)
        return LinkKind::Usb;
    const CommandInfo* info = FindCommand(command);
    return info && info->tcpSendLen > 0 ? LinkKind::Tcp : LinkKind::Usb;
}

ExchangeStatus ControllerSession::exchange(const TMessageBuf& request, TMessageBuf& answer, int timeoutMs)
{
    answer.fill(0);
    const CommandInfo* info = FindCommand(request[0]);
    if (!info)
        return ExchangeStatus::Lost;
    bool ok = false;
    if (linkFor(request[0]) == LinkKind::Tcp) {
        ok = tcp_->SendReceiveMessageTCP(request, request[1], answer, info->tcpRecvLen);
    } else {
        if (!current_)
            return ExchangeStatus::Lost;
        const int timeout = timeoutMs > 0 ? timeoutMs : info->usbTimeoutMs;
        // A refresh inside the wait would release the device being waited on.
        BusyGuard guard(this);
        ok = usb_->SendReceiveMessage(current_, request, answer, timeout);
    }
    if (!ok)
        return ExchangeStatus::Lost;
    if (info->rawAnswer)
        return ExchangeStatus::Ok;
    return AnswerHeaderMatches(answer, ZB30Command(request[0])) ? ExchangeStatus::Ok : ExchangeStatus::Refused;
}

ExchangeStatus ControllerSession::exchange(SessionTicket t, const TMessageBuf& request, TMessageBuf& answer,
                                           int timeoutMs)
{
    if (!isCurrent(t)) {
        answer.fill(0);
        return ExchangeStatus::Lost;
    }
    return exchange(request, answer, timeoutMs);
}

ExchangeFn ControllerSession::exchanger(SessionTicket t, int timeoutMs)
{
    QPointer<ControllerSession> self(this);
    return [self, t, timeoutMs](const TMessageBuf& request, TMessageBuf& answer) {
        if (!self) {
            answer.fill(0);
            return ExchangeStatus::Lost;
        }
        return self->exchange(t, request, answer, timeoutMs);
    };
}

bool ControllerSession::exchangeWaiting() const
{
    return usb_->busy();
}

ControllerSession::BusyGuard::BusyGuard(ControllerSession* s) : s_(s)
{
    if (s_)
        ++s_->busyDepth_;
}

ControllerSession::BusyGuard::BusyGuard(BusyGuard&& other) noexcept : s_(other.s_)
{
    other.s_ = nullptr;
}

ControllerSession::BusyGuard::~BusyGuard()
{
    release();
}

void ControllerSession::BusyGuard::release()
{
    if (!s_)
        return;
    ControllerSession* s = s_;
    s_ = nullptr;
    if (s->busyDepth_ > 0)
        --s->busyDepth_;
}

void ControllerSession::disconnect()
{
    disconnectFor(ticket());
}

void ControllerSession::disconnectFor(SessionTicket t)
{
    if (connectionId_ != 0 && !isCurrent(t))
        return;
    current_ = nullptr;
    currentPath_.clear();
    connectionId_ = 0;
    tcp_->closeLink();
    keys_->clear();
    emit connectionEnded();
    emit disconnectFinished();
}
