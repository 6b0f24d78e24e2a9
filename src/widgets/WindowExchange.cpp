/*
 * Counts the work running for a window and puts off its close until none is left. start() and
 * hold() hand out Work tokens that raise depth_; when the last one ends, by end() or its
 * destructor, a close that holdClose() held back is carried out. exchange(), endConnection() and
 * reconnect() take a token themselves, and requests use the connection that ticket() keeps up to
 * date.
 */
#include "widgets/WindowExchange.h"

#include <QWidget>

#include "protocol/Secrets.h"
#include "session/KeyAtReader.h"

WindowExchange::WindowExchange(QWidget* window, ControllerSession& session)
    : QObject(window),
      window_(window),
      session_(session),
      ticket_(session.ticket())
{}

// ---------------------------------------------------------------------------------------------
// Work

WindowExchange::Work::Work(WindowExchange* owner) : owner_(owner)
{
    if (owner)
        ++owner->depth_;
}

WindowExchange::Work::Work(Work&& other) noexcept : owner_(other.owner_)
{
    // The emptied source ends nothing, so depth_ falls once per work.
    other.owner_ = nullptr;
}

WindowExchange::Work::~Work()
{
    end();
}

bool WindowExchange::Work::end()
{
    WindowExchange* owner = owner_;
    // Cleared first, so the destructor after an explicit end() does not count down again.
    owner_ = nullptr;
    return owner ? owner->endWork() : true;
}

WindowExchange::Work WindowExchange::start()
{
    return Work(blocked() ? nullptr : this);
}

WindowExchange::Work WindowExchange::hold()
{
    return Work(this);
}

bool WindowExchange::endWork()
{
    if (depth_ > 0)
        --depth_;
    // busy() also covers a polling reader, so a close can stay held after depth_ has reached 0.
    if (!closeHeld_ || busy())
        return true;
    // The outermost work has ended: the deletion that follows the close runs once the handler
    // is back in its event loop, never inside one of its waits.
    closeHeld_ = false;
    window_->close();
    return false;
}

bool WindowExchange::busy() const
{
    return depth_ > 0 || (reader_ && reader_->polling());
}

bool WindowExchange::blocked() const
{
    return busy() || closeHeld_ || session_.exchangeWaiting();
}

bool WindowExchange::holdClose()
{
    // Each call sets the flag anew: a close asked for while nothing runs goes ahead.
    closeHeld_ = busy();
    return closeHeld_;
}

// ---------------------------------------------------------------------------------------------
// The connection

SessionTicket WindowExchange::ticket()
{
    // Only the reconnect of the window's own write hands a connection on.
    if (!session_.isCurrent(ticket_)) {
        const SessionTicket next = session_.successorOf(ticket_);
        // A successor that is not current is not taken; the old ticket stays and onItsConnection()
        // remains false.
        if (session_.isCurrent(next))
            ticket_ = next;
    }
    return ticket_;
}

ExchangeStatus WindowExchange::exchange(TMessageBuf& request, TMessageBuf& answer, int timeoutMs)
{
    const Work work = hold();
    const ExchangeStatus status = session_.exchange(ticket(), request, answer, timeoutMs);
    // Wiped whatever the status, so a retry has to fill the request again.
    WipeBuffer(request);
    return status;
}

ExchangeFn WindowExchange::exchanger(int timeoutMs)
{
    return session_.exchanger(ticket(), timeoutMs);
}

JobRunner WindowExchange::jobRunner(int timeoutMs)
{
    return session_.jobRunner(ticket(), timeoutMs);
}

void WindowExchange::endConnection()
{
    const Work work = hold();
    session_.disconnectFor(ticket());
}

void WindowExchange::reconnect(const QString& devicePath, int pauseMs)
{
    const Work work = hold();
    const SessionTicket ended = ticket();
    session_.disconnectFor(ended);
    ControllerSession::waitMs(pauseMs);
    session_.requestReconnect(devicePath, ended);
    ticket();  // the connect may have run already
}

void WindowExchange::follow(KeyAtReader* reader, std::function<void(bool, const KeyIdParts&)> answered,
                            std::function<void(ExchangeStatus)> failed)
{
    reader_ = reader;
    connect(reader, &KeyAtReader::answered, this, [this, answered](bool present, const KeyIdParts& parts) {
        if (!closeHeld_) {
            answered(present, parts);
            return;
        }
        // Closed while the poll waited: the answer is for nobody.
        hold().end();
    });
    connect(reader, &KeyAtReader::failed, this, [this, failed](ExchangeStatus status) {
        // A close asked for inside failed() waits until it has returned.
        const Work work = hold();
        failed(status);
    });
}
