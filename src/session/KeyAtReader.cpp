#include "session/KeyAtReader.h"

#include <QPointer>
#include <QTimer>

KeyAtReader::KeyAtReader(ControllerSession& session, SessionTicket t, QObject* parent)
    : QObject(parent),
      session_(session),
      ticket_(t),
      timer_(new QTimer(this))
{
    timer_->setObjectName(QStringLiteral("tmrAutoKey"));
    timer_->setInterval(300);
    connect(timer_, &QTimer::timeout, this, &KeyAtReader::poll);
}

QString KeyAtReader::FailureText(ExchangeStatus status)
{
    return status == ExchangeStatus::Refused ? QStringLiteral("ConnectError: E68")
                                             : QStringLiteral("ConnectError: E67");
}

void KeyAtReader::start()
{
    timer_->start();
}

void KeyAtReader::stop()
{
    timer_->stop();
}

void KeyAtReader::poll()
{
    // Another exchange may be waiting (the device list is queried after an unplug, with another
    // controller briefly current): polling then would be refused inside that wait.
    if (polling_ || !session_.currentDevice() || !session_.isCurrent(ticket_) || session_.exchangeWaiting())
        return;
    timer_->stop();
    polling_ = true;
    TMessageBuf answer{};
    // Events run during the exchange's wait and one of them may delete this reader, so no member
    // is touched afterwards until self is checked.
    QPointer<KeyAtReader> self(this);
    const ExchangeStatus status = session_.exchange(ticket_, BuildRequest(ZB30_GET_PRESENT_KEY), answer);
    if (!self)
        return;
    polling_ = false;
    if (status != ExchangeStatus::Ok) {
        emit failed(status);
        return;
    }
    const PresentKeyAnswer key = DecodePresentKey(answer);
    // Started before the signal, so a slot that calls stop() has the last word.
    timer_->start();
    emit answered(key.present, key.parts);
}
