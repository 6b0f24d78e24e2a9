/*
 * Gives each way of failing an exchange two matching halves: EffectOf() predicts what the
 * requester, the controller and the link will see, and Arm() makes the simulator fail that way at
 * a chosen request. The Compare functions then hold a run's texts and request log against what is
 * expected and return an empty string on a match, else what differs. Disarm() belongs after a case
 * whose bus is used again, since a short write may still be switched on.
 */
#include "FaultSweep.h"

#include <algorithm>
#include <cstdio>

#include <QTimer>

#include "protocol/UsbLink.h"

namespace sweep {

const char* FailureName(Failure f)
{
    switch (f) {
    case Failure::NoAnswer:
        return "NoAnswer";
    case Failure::Late:
        return "Late";
    case Failure::WrongCode:
        return "WrongCode";
    case Failure::WrongLength:
        return "WrongLength";
    case Failure::ResultZero:
        return "ResultZero";
    case Failure::WrongUnit:
        return "WrongUnit";
    case Failure::EspDataFirst:
        return "EspDataFirst";
    case Failure::ShortWrite:
        return "ShortWrite";
    case Failure::Unplugged:
        return "Unplugged";
    case Failure::UnpluggedWaiting:
        return "UnpluggedWaiting";
    }
    return "?";
}

bool IsBlockRead(std::uint8_t command)
{
    return command == ZB30_READ_KEYS || command == ZB30_READ_OWNERS || command == ZB30_READ_TIMERS;
}

namespace {

bool IsKeyListWrite(std::uint8_t command)
{
    return command == ZB30_WRITE_KEYS || command == ZB30_WRITE_OWNERS || command == ZB30_WRITE_TIMERS;
}

}  // namespace

Effect EffectOf(Failure f, std::uint8_t command)
{
    // The start is a request that arrives and is carried out but whose answer counts as Lost, the
    // default status. Each case below changes only what differs from that.
    Effect e;
    e.applies = true;
    e.received = true;
    e.carriedOut = true;
    // A changed header fails the check of every answer but a block read's.
    const ExchangeStatus refused = IsBlockRead(command) ? ExchangeStatus::Ok : ExchangeStatus::Refused;
    switch (f) {
    case Failure::NoAnswer:
        // The request still counts as received, so it is expected in the controller's log.
        e.carriedOut = false;
        e.linkTexts = {kTimeOut};
        break;
    case Failure::Late:
        // carriedOut stays true: the controller has done the work although the requester sees the
        // exchange as lost.
        e.linkTexts = {kTimeOut};
        break;
    case Failure::WrongCode:
    case Failure::WrongLength:
    case Failure::EspDataFirst:
        // For example, WrongCode gives Ok on ZB30_READ_KEYS and Refused on ZB30_SET_CLOCK; both
        // were carried out.
        e.status = refused;
        break;
    case Failure::ResultZero:
        // Only where 0 in byte 2 means "not done"; for the login password and the key at the
        // reader it is an ordinary answer, elsewhere the byte is not looked at.
        e.carriedOut = false;
        if (IsKeyListWrite(command)) {
            e.status = ExchangeStatus::Refused;
        } else if (command == ZB30_SET_CLOCK) {
            e.status = ExchangeStatus::Ok;
            // The clock's answer passes the header check, so the status alone would look like
            // success; this flag carries the refusal.
            e.resultRefused = true;
        } else {
            e.applies = false;
        }
        break;
    case Failure::WrongUnit:
        // For other commands applies is false, and the status set next has no meaning.
        e.applies = IsKeyListWrite(command);
        e.status = ExchangeStatus::Refused;
        break;
    case Failure::ShortWrite:
        e.received = e.carriedOut = false;
        e.linkTexts = {kLengthError};
        break;
    case Failure::Unplugged:
        e.received = e.carriedOut = false;
        e.unplugs = true;
        e.linkTexts = {kLengthError};
        break;
    case Failure::UnpluggedWaiting:
        e.unplugs = true;
        e.linkTexts = {kReadError, kTimeOut};
        break;
    }
    return e;
}

void Arm(SimHidController& hid, const QString& path, SimController& controller, Failure f, int skip)
{
    using K = SimController::FaultKind;
    using P = SimHidController::HookPoint;
    // The ways that change or withhold the answer are faults of the controller itself. The short
    // write and the two unplugs act on the bus instead, through request hooks.
    auto fault = [&](K kind) { controller.injectFault({0, skip, kind, 1}); };
    switch (f) {
    case Failure::NoAnswer:
        fault(K::NoAnswer);
        break;
    case Failure::Late:
        fault(K::Late);
        break;
    case Failure::WrongCode:
        fault(K::WrongCode);
        break;
    case Failure::WrongLength:
        fault(K::WrongLength);
        break;
    case Failure::ResultZero:
        fault(K::ResultZero);
        break;
    case Failure::WrongUnit:
        fault(K::WrongUnit);
        break;
    case Failure::EspDataFirst:
        fault(K::EspDataFirst);
        break;
    case Failure::ShortWrite:
        // One short write: the requests after it get out whole again.
        hid.onRequest(path, skip, P::BeforeWrite, [&hid, path] { hid.setShortWrite(path, true); });
        // With skip 2, the hook two requests from now switches the short write on and the one
        // after it switches it off. If no further request goes out, it stays on until Disarm().
        hid.onRequest(path, skip + 1, P::BeforeWrite, [&hid, path] { hid.setShortWrite(path, false); });
        break;
    case Failure::Unplugged:
        hid.onRequest(path, skip, P::BeforeWrite, [&hid, path] { hid.unplug(path); });
        break;
    case Failure::UnpluggedWaiting:
        hid.onRequest(path, skip, P::WhileWaiting, [&hid, path] { hid.unplug(path); });
        break;
    }
}

void ReleaseLateAnswersAtTimeOut(SimHidController& hid, const UsbLink& link)
{
    // A timer of its own rather than a queued call: the exchange runs the events posted before its
    // time-out, but no timer, once it has timed out, so this fires only after it has returned.
    QObject::connect(link.tmrReceiveTimeoutUSB(), &QTimer::timeout, &hid, [&hid] {
        // The bus owns the timer, so one that never fires goes with it; one that fires deletes
        // itself. The outer connection stays, so every later time-out of this link releases late
        // answers too, and a second call for the same link would add a second release.
        auto* later = new QTimer(&hid);
        later->setSingleShot(true);
        QObject::connect(later, &QTimer::timeout, &hid, [&hid, later] {
            hid.releaseLateAnswers();
            later->deleteLater();
        });
        later->start(0);
    });
}

void InsideNextWait(SimHidController& hid, const QString& path, std::function<void()> act, int skip)
{
    // Fault and hook take the same skip, so both fall on the same request. With no controller at
    // the path only the hook is armed, and nothing holds the answer back.
    if (const auto controller = hid.controllerAt(path))
        controller->injectFault({0, skip, SimController::FaultKind::Late, 1});
    hid.onRequest(path, skip, SimHidController::HookPoint::WhileWaiting, [&hid, act = std::move(act)] {
        // The hook only queues act, which runs once the wait handles events, not within the hook's
        // own call. The answer is let go after act returns; the other way round, the exchange
        // could end first.
        QTimer::singleShot(0, &hid, [&hid, act] {
            act();
            hid.releaseLateAnswers();
        });
    });
}

void ArmUnplugInsideWait(SimHidController& hid, const QString& path, SimController& controller, int skip)
{
    // The answer is held back for good, so the unplug always comes first.
    controller.injectFault({0, skip, SimController::FaultKind::NoAnswer, 1});
    // The delay puts the unplug after the hook has returned, inside the running wait. It must stay
    // shorter than the link's time-out, or the wait would be over before the unplug.
    hid.onRequest(path, skip, SimHidController::HookPoint::WhileWaiting,
                  [&hid, path] { QTimer::singleShot(20, &hid, [&hid, path] { hid.unplug(path); }); });
}

void Disarm(SimHidController& hid, const QString& path, SimController& controller)
{
    controller.clearFaults();
    hid.clearRequestHooks();
    // Clearing the hooks may have removed the one that would end a short write, so it is switched
    // off here as well.
    hid.setShortWrite(path, false);
}

std::string Join(const QStringList& texts)
{
    QStringList shown;
    // The loop variable is a copy because replace() edits in place. Line breaks are written out as
    // escapes, which keeps a failure message on one line.
    for (QString t : texts)
        shown << t.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return "[" + shown.join(QStringLiteral(" | ")).toStdString() + "]";
}

std::string CompareTexts(const QStringList& shown, const QStringList& expected, Failure f)
{
    QStringList rest = shown;
    if (f == Failure::Unplugged) {
        // indexOf() gives -1 for a missing text. Shown as length error, own text, read error, link
        // is 0 and read is 2: the read error is taken out and the other two are compared. With the
        // read error first, read 0 is below link 1 and the order is reported. A missing length
        // error passes here and is left to the comparison below.
        const int link = int(rest.indexOf(kLengthError));
        const int read = int(rest.indexOf(kReadError));
        if (read < 0 || read < link || rest.count(kReadError) != 1)
            return "one read error after the link's text expected, shown " + Join(shown);
        rest.removeAt(read);
    }
    if (rest != expected)
        return "texts " + Join(shown) + ", expected " + Join(expected);
    return {};
}

std::string CompareShown(const std::vector<ShownMessage>& log, const QStringList& expected, Failure f)
{
    QStringList shown;
    // Only the texts and their order are compared; a message of the wrong kind but the right text
    // goes unnoticed.
    for (const ShownMessage& m : log)
        shown << m.text;
    return CompareTexts(shown, expected, f);
}

std::string CompareRequests(const std::vector<TMessageBuf>& got, const std::vector<TMessageBuf>& expected)
{
    // The common part is compared before the sizes, so a wrong request is named by its index from
    // 0 even when the counts differ too.
    const std::size_t n = std::min(got.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != expected[i])
            return "request " + std::to_string(i) + " is code " + std::to_string(got[i][0]) + ", expected code " +
                std::to_string(expected[i][0]) + (got[i][0] == expected[i][0] ? " with other bytes" : "");
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " requests reached the controller, expected " +
            std::to_string(expected.size());
    return {};
}

std::string CompareFailedRun(std::vector<TMessageBuf> got, const std::vector<TMessageBuf>& clean, std::size_t count,
                             bool listedAgain)
{
    // count must not exceed the clean run's size, as the range is copied without a check.
    std::vector<TMessageBuf> sent(clean.begin(), clean.begin() + std::ptrdiff_t(count));
    if (listedAgain) {
        sent.push_back(BuildRequest(ZB30_LOGIN));
        sent.push_back(BuildRequest(ZB30_GET_CONFIG_0_MESSAGE));
        // Rebuilding these requests from their code alone drops the bytes that don't count. With
        // count 3, sent holds five and entries 3 and 4 are rebuilt; a shorter log ends the loop
        // early and CompareRequests() reports the count.
        for (std::size_t i = sent.size() - 2; i < got.size() && i < sent.size(); ++i)
            got[i] = BuildRequest(ZB30Command(got[i][0]));
    }
    return CompareRequests(got, sent);
}

int WorkerCount()
{
    // An ideal count of 2 gives 8 workers, 6 gives 12 and 24 gives 32. RunOnWorkers() lowers this
    // when there are fewer cases.
    return std::clamp(QThread::idealThreadCount() * 2, 8, 32);
}

}  // namespace sweep
