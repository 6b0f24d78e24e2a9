#pragma once
// The key held at the controller's reader, polled every 300 ms for a window (the key dialog, the
// master keys window): the exchange, its decoding and the polling rule in one place.

#include <QObject>

#include "protocol/Exchange.h"
#include "protocol/iButton.h"
#include "session/ControllerSession.h"

class QTimer;

class KeyAtReader : public QObject {
    Q_OBJECT
public:
    // Polls for the connection t only. The timer (tmrAutoKey) is this object's child, so a window
    // that is the parent finds it; it is off until start().
    KeyAtReader(ControllerSession& session, SessionTicket t, QObject* parent = nullptr);

    QTimer* timer() const { return timer_; }
    void start();
    void stop();
    // A poll's exchange waits for its answer right now.
    bool polling() const { return polling_; }

    // One tick of the rule: nothing while no USB device is current, while the connection is not
    // t's, or while another exchange waits (the timer keeps running); otherwise the timer stops,
    // ZB30_GET_PRESENT_KEY is exchanged, and on success the timer starts again.
    void poll();

    // The operator's text for a failed poll: "ConnectError: E68" when refused, "... E67" otherwise.
    static QString FailureText(ExchangeStatus status);

signals:
    // After every good answer: whether a key lies at the reader, and its parts if so.
    void answered(bool present, const KeyIdParts& parts);
    // The exchange failed (Lost: "ConnectError: E67") or was refused (Refused: "... E68").
    // The timer stays off.
    void failed(ExchangeStatus status);

private:
    ControllerSession& session_;
    SessionTicket ticket_;
    QTimer* timer_;
    bool polling_ = false;
};
