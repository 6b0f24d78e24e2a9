#pragma once
// The fault sweep's table: every way the simulator can fail one exchange, what each does to that
// exchange, and the means to arm it at a given request. The sweep tests pair these ways with the
// exchanges of a job (taken from a clean run's request log), one case per pair.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>
#include <QThread>

#include "protocol/Exchange.h"
#include "protocol/MessageBuf.h"
#include "ScriptedNotifier.h"
#include "sim/SimController.h"
#include "sim/SimHid.h"

class UsbLink;

namespace sweep {

enum class Failure {
    NoAnswer,          // the controller swallows the request
    Late,              // the answer comes after the time-out
    WrongCode,         // byte 0 of the answer is another code
    WrongLength,       // byte 1 of the answer is another length
    ResultZero,        // the result byte is 0 and the request is not carried out
    WrongUnit,         // a key-list write's answer echoes another unit
    EspDataFirst,      // a WiFi-module report arrives ahead of the answer
    ShortWrite,        // the system writes one byte less than the report
    Unplugged,         // the controller is unplugged just before the request
    UnpluggedWaiting,  // the controller is unplugged while the request waits for its answer
};

inline constexpr Failure kEveryFailure[] = {
    Failure::NoAnswer,  Failure::Late,         Failure::WrongCode,  Failure::WrongLength, Failure::ResultZero,
    Failure::WrongUnit, Failure::EspDataFirst, Failure::ShortWrite, Failure::Unplugged,   Failure::UnpluggedWaiting,
};

// Every way but a result 0 and a wrong unit, which fail only the key-list writes and the clock.
inline constexpr Failure kEveryFailureButResultAndUnit[] = {
    Failure::NoAnswer,     Failure::Late,       Failure::WrongCode, Failure::WrongLength,
    Failure::EspDataFirst, Failure::ShortWrite, Failure::Unplugged, Failure::UnpluggedWaiting,
};

const char* FailureName(Failure f);
// A parameterised sweep's case name: the failure's name.
inline std::string FailureParamName(const ::testing::TestParamInfo<Failure>& info)
{
    return FailureName(info.param);
}
// A case name for run p of sixteen pages: "Pages<16p>To<16p+15>".
inline std::string PageRunName(const ::testing::TestParamInfo<int>& info)
{
    return "Pages" + std::to_string(info.param * 16) + "To" + std::to_string(info.param * 16 + 15);
}
// How GoogleTest prints a case: by its name, not as bytes.
inline void PrintTo(Failure f, std::ostream* os)
{
    *os << FailureName(f);
}

// The link's own texts.
inline const QString kTimeOut = QStringLiteral("ReceiveError: TimeOut");
inline const QString kLengthError = QStringLiteral("SendError: LengthError");
inline const QString kReadError = QStringLiteral("READ ERROR: No such device");

// What one way of failing does to one exchange of a command.
struct Effect {
    bool applies = false;                          // the way exists for this command
    ExchangeStatus status = ExchangeStatus::Lost;  // what the requester gets; Ok: its check passes
    bool resultRefused = false;                    // the header passes but the result byte says "not done" (the clock)
    bool received = false;                         // the request reaches the controller (is in its request log)
    bool carriedOut = false;                       // and the controller acts on it
    bool unplugs = false;                          // the controller is gone afterwards
    QStringList linkTexts;                         // the link's own texts ahead of the requester's numbered text
};
Effect EffectOf(Failure f, std::uint8_t command);

// The block reads: their answers are taken without a check.
bool IsBlockRead(std::uint8_t command);

// Arms the failure on the controller's request `skip` requests from now (every request to the
// device counts).
void Arm(SimHidController& hid, const QString& path, SimController& controller, Failure f, int skip);
// A Late answer of a single exchange lands once the link's time-out has fired and the exchange
// has returned; in a job the simulated device releases it itself after the job's time-out.
void ReleaseLateAnswersAtTimeOut(SimHidController& hid, const UsbLink& link);
// Unplugs the controller from inside the wait of the request `skip` requests from now: a timer
// that runs in the wait unplugs it while its answer is still outstanding. The link then shows the
// read error and, at the time-out, "ReceiveError: TimeOut".
void ArmUnplugInsideWait(SimHidController& hid, const QString& path, SimController& controller, int skip);
inline const QStringList kUnpluggedInsideWait = {kReadError, kTimeOut};

// Runs act on the first turn of the event loop inside the wait of the device's request `skip`
// requests from now (a single exchange or a job's), whatever the machine's load: its answer is
// held back until act has run, then let go.
void InsideNextWait(SimHidController& hid, const QString& path, std::function<void()> act, int skip = 0);

// Takes away what is left armed: faults, hooks, the short write.
void Disarm(SimHidController& hid, const QString& path, SimController& controller);

// The texts expected around a failure: before, the link's texts, the requester's own; an unplug
// before the write adds one read error, which arrives once events run again, so anywhere after
// the link's text. Empty when they match, else what differs.
std::string CompareTexts(const QStringList& shown, const QStringList& expected, Failure f);

// The same over everything shown and sounded, in order: each beep is kBeep.
inline const QString kBeep = QStringLiteral("<beep>");
std::string CompareShown(const std::vector<ShownMessage>& log, const QStringList& expected, Failure f);

// Requests equal byte for byte (all 64 bytes); empty, or where they first differ.
std::string CompareRequests(const std::vector<TMessageBuf>& got, const std::vector<TMessageBuf>& expected);

// What a failed job must have sent: the clean run's first `count` requests, then, unless the
// controller went, the device list's login and configuration queries (of those only the header
// counts). Empty when the log matches, else where it differs.
std::string CompareFailedRun(std::vector<TMessageBuf> got, const std::vector<TMessageBuf>& clean, std::size_t count,
                             bool listedAgain);

std::string Join(const QStringList& texts);

// One case's findings, gathered on a worker and reported by the test's own thread.
struct Findings {
    std::string name;
    std::vector<std::string> problems;
    void check(bool ok, const std::string& what)
    {
        if (!ok)
            problems.push_back(what);
    }
};

// Fails the test once for each problem, named by the case.
inline void Report(const Findings& f)
{
    for (const std::string& p : f.problems)
        ADD_FAILURE() << f.name << ": " << p;
}

// Runs job(world, i) for every i in [0, count) on `threads` worker threads. Each worker makes its
// own world (its own simulated bus, controller, session and notifier, all living on that thread)
// and hands it to each job it takes. The cases spend nearly all their time in the link's
// time-outs and the disconnect's pauses, so side by side they take a fraction of the time.
template <class World>
void RunOnWorkers(int count, int threads, const std::function<std::unique_ptr<World>()>& makeWorld,
                  const std::function<void(World&, int)>& job)
{
    std::atomic<int> next{0};
    std::vector<std::unique_ptr<QThread>> workers;
    const int n = std::max(1, std::min(threads, count));
    for (int t = 0; t < n; ++t) {
        workers.emplace_back(QThread::create([&] {
            std::unique_ptr<World> world = makeWorld();
            for (int i = next++; i < count; i = next++)
                job(*world, i);
        }));
        workers.back()->start();
    }
    for (auto& w : workers)
        w->wait();
}

// How many workers: the cases mostly sleep, so more than there are cores.
int WorkerCount();

// Runs run(world, case, findings) for each case (an exchange number and a way of failing it) on
// the workers, naming each by the failure, the exchange and its command in the clean run, and
// reports every problem found on the test's own thread.
template <class World, class Case, class Run>
void SweepCases(const std::vector<Case>& cases, const std::vector<TMessageBuf>& cleanRequests, Run run)
{
    std::vector<Findings> found(cases.size());
    RunOnWorkers<World>(
        int(cases.size()), WorkerCount(), [] { return std::make_unique<World>(); },
        [&](World& w, int i) {
            const Case& k = cases[std::size_t(i)];
            found[std::size_t(i)].name = std::string(FailureName(k.failure)) + " at exchange " +
                std::to_string(k.exchange) + " (code " + std::to_string(cleanRequests[std::size_t(k.exchange)][0]) +
                ")";
            run(w, k, found[std::size_t(i)]);
        });
    for (const Findings& f : found)
        Report(f);
}

}  // namespace sweep
