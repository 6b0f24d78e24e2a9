// The connect job on the session, each of its exchanges failed in each way the simulator can fail
// it: a logging controller with a password and a full key table, 709 exchanges (login, facts,
// password, settings, 704 block reads, log status).

#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>

#include "FaultSweep.h"
#include "keys/KeyTable.h"
#include "ScriptedNotifier.h"
#include "session/ConnectJob.h"
#include "session/ControllerSession.h"
#include "SweepJobs.h"

using namespace sweep;

namespace {

// One simulated bus with one controller and a session on it, living on one thread.
struct World {
    World()
    {
        plug();
        session = std::make_unique<ControllerSession>(&hid, &notifier);
        ReleaseLateAnswersAtTimeOut(hid, session->usb());
        session->refreshDeviceList();
    }
    void plug()
    {
        controller = MakeConnectController(true);
        path = hid.plug(controller);
    }
    bool connect()
    {
        ConnectView view;
        view.askPassword = [] { return std::optional<QString>(kConnectPassword); };
        return RunConnect(*session, view);
    }

    ScriptedNotifier notifier;
    SimHidController hid;
    std::shared_ptr<SimController> controller;
    QString path;
    std::unique_ptr<ControllerSession> session;  // after hid: released first
};

// A clean connect: the exchanges of the job and the rows it reads.
struct Reference {
    std::vector<TMessageBuf> requests;
    std::vector<KeyRow> rows;
};

const Reference& CleanRun()
{
    static const Reference ref = [] {
        World w;
        w.controller->clearRequestLog();
        Reference r;
        if (w.connect()) {
            r.requests = w.controller->requestLog();
            r.rows = w.session->keyTable().rows();
        }
        return r;
    }();
    return ref;
}

struct Case {
    int exchange;
    Failure failure;
};

void RunCase(World& w, const Case& k, Findings& out)
{
    const Reference& ref = CleanRun();
    const TMessageBuf& request = ref.requests[std::size_t(k.exchange)];
    const Effect e = EffectOf(k.failure, request[0]);

    w.notifier.clear();
    w.controller->clearRequestLog();
    Arm(w.hid, w.path, *w.controller, k.failure, k.exchange);
    const bool connected = w.connect();
    ControllerSession& s = *w.session;

    if (e.status == ExchangeStatus::Ok) {
        // A block read takes whatever comes: the connect goes on, and only the slots of that
        // answer can differ. Every exchange after it gets its own answer.
        out.check(connected, "the connect did not end connected");
        out.check(w.notifier.log.empty(), "shown " + Join(w.notifier.texts()));
        const std::string requests = CompareRequests(w.controller->requestLog(), ref.requests);
        out.check(requests.empty(), requests);
        const auto [a, b] = CoveredSlots(request);
        const std::vector<KeyRow>& rows = s.keyTable().rows();
        const std::size_t after = ref.rows.size() - std::size_t(b);
        bool same = rows.size() >= std::size_t(a) + after && rows.size() <= ref.rows.size();
        for (std::size_t i = 0; same && i < std::size_t(a); ++i)
            same = rows[i] == ref.rows[i];
        for (std::size_t i = 0; same && i < after; ++i)
            same = rows[rows.size() - 1 - i] == ref.rows[ref.rows.size() - 1 - i];
        out.check(same, "rows outside slots " + std::to_string(a) + ".." + std::to_string(b - 1) + " differ");
        Disarm(w.hid, w.path, *w.controller);
        return;
    }

    // A failed connect: the link's texts, the step's numbered text, one beep, the disconnect.
    QStringList expected = e.linkTexts;
    expected << ConnectFailureText(request[0], e.status);
    const std::string texts = CompareTexts(w.notifier.texts(), expected, k.failure);
    out.check(texts.empty(), texts);
    out.check(w.notifier.beeps == 1, "beeps " + std::to_string(w.notifier.beeps));
    out.check(!connected && !s.connected() && !s.currentDevice() && s.currentDevicePath().isEmpty(), "still connected");
    out.check(s.keyTable().isEmpty(), "the key table holds " + std::to_string(s.keyTable().count()) + " rows");
    out.check(!s.keyTable().controlsDisabled(), "the key table's display stays suspended");
    out.check(!s.busy(), "the session stays busy");

    // Nothing is sent after the failed request but the device list's queries.
    const std::string requests = CompareFailedRun(w.controller->requestLog(), ref.requests,
                                                  std::size_t(k.exchange + (e.received ? 1 : 0)), !e.unplugs);
    out.check(requests.empty(), requests);

    if (e.unplugs) {
        out.check(s.deviceCount() == 0, "the unplugged controller is still listed");
        Disarm(w.hid, w.path, *w.controller);
        w.plug();
        w.session->refreshDeviceList();
    } else {
        out.check(s.deviceCount() == 1 && s.selectedRow() == 0 &&
                      s.listedDevice(0).text ==
                          ControllerSession::DisplayText(kConnectModel, kConnectSerial, kConnectIdentification),
                  "the device list was not queried again");
        Disarm(w.hid, w.path, *w.controller);
    }
}

class ConnectSweep : public ::testing::TestWithParam<Failure> {};

TEST_P(ConnectSweep, EveryExchange)
{
    const Reference& ref = CleanRun();
    ASSERT_EQ(ref.requests.size(), 709u);
    ASSERT_EQ(ref.rows.size(), std::size_t(SimController::kSlots));

    std::vector<Case> cases;
    for (int i = 0; i < int(ref.requests.size()); ++i)
        if (EffectOf(GetParam(), ref.requests[std::size_t(i)][0]).applies)
            cases.push_back({i, GetParam()});
    ASSERT_FALSE(cases.empty());

    SweepCases<World>(cases, ref.requests, [](World& w, const Case& k, Findings& f) { RunCase(w, k, f); });
}

// Result 0 and a wrong unit fail only the key-list writes and the clock, which the connect does not
// send (the password's result 0 means "accepted").
INSTANTIATE_TEST_SUITE_P(Failures, ConnectSweep, ::testing::ValuesIn(kEveryFailureButResultAndUnit), FailureParamName);

}  // namespace
