#pragma once
// A feature window's exchanges with its controller, in one place.
//
// A handler that waits on the controller (an exchange, a job of several, the disconnect of a
// failure ending, a question asked meanwhile) holds a Work for as long as it runs. The window is
// busy meanwhile, so its buttons start nothing, and a close asked for (the close box, Escape,
// the window's own ending) is held and carried out once the work has returned. The window thus
// outlives every wait inside the handler, and the handler needs no check of its own after one.
// Requests go to the connection the window was opened on and are wiped once sent (they may
// carry a password).

#include <functional>

#include <QObject>
#include <QPointer>

#include "protocol/Exchange.h"
#include "protocol/ExchangeJob.h"
#include "protocol/MessageBuf.h"
#include "session/ControllerSession.h"

class KeyAtReader;
class QWidget;
struct KeyIdParts;

class WindowExchange : public QObject {
    Q_OBJECT
public:
    // On the session's current connection; a child of window. The window's reject() asks
    // holdClose() first.
    WindowExchange(QWidget* window, ControllerSession& session);

    class [[nodiscard]] Work {
    public:
        Work(Work&& other) noexcept;
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        Work& operator=(Work&&) = delete;
        ~Work();
        // False when the work could not start: something of the window, or another exchange,
        // waits already. The handler then returns.
        explicit operator bool() const { return !owner_.isNull(); }
        // Ends the work now. False when a close held meanwhile has been carried out: the window
        // is going, and the caller starts nothing more in it.
        bool end();

    private:
        friend class WindowExchange;
        explicit Work(WindowExchange* owner);
        QPointer<WindowExchange> owner_;
    };
    // A handler's work, unless something waits already (blocked()).
    Work start();
    // Work that runs whatever waits: an ending that must not be skipped.
    Work hold();

    // Work of this window runs, or a wait that it follows (follow()).
    bool busy() const;
    // Nothing may start: busy, a close is held, or another exchange waits.
    bool blocked() const;
    // For reject(): true while the close has to wait; it is carried out once the work has ended.
    bool holdClose();
    bool closeHeld() const { return closeHeld_; }

    // The connection the window works on: the one it was opened on or, after a reconnect() of
    // its own, the one that reconnect began.
    SessionTicket ticket();
    bool onItsConnection() { return session_.isCurrent(ticket()); }

    // One exchange on the window's connection, with the window busy; the request is wiped after.
    ExchangeStatus exchange(TMessageBuf& request, TMessageBuf& answer, int timeoutMs = 0);
    // The callback of a job on the window's connection. Run it inside a Work.
    ExchangeFn exchanger(int timeoutMs = 0);
    // The same for a job whose exchanges run back to back beside the device.
    JobRunner jobRunner(int timeoutMs = 0);
    // The disconnect of a failure ending: the window's own connection (another one is left alone).
    void endConnection();
    // After a write that changed the controller's facts: the connection ended, pauseMs, and a
    // connect to the controller at devicePath, which the window then works on.
    void reconnect(const QString& devicePath, int pauseMs);

    // The reader's poll is the window's wait too: busy while it waits, and an answer that comes
    // while a close is held is dropped for the close. A failure is always handed on, as work.
    void follow(KeyAtReader* reader, std::function<void(bool present, const KeyIdParts& parts)> answered,
                std::function<void(ExchangeStatus status)> failed);

private:
    bool endWork();

    QWidget* window_;
    ControllerSession& session_;
    SessionTicket ticket_;
    KeyAtReader* reader_ = nullptr;
    int depth_ = 0;
    bool closeHeld_ = false;
};
