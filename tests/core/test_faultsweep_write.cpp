// The key-list write as the session runs it (one job beside the device), each of its 1408
// exchanges failed in each way the simulator can fail it: where the write stops and why, what the
// controller holds afterwards (the slots written so far and its old contents everywhere else),
// and that the exchange after the failure gets its own answer.

#include <gtest/gtest.h>

#include <memory>

#include "FaultSweep.h"
#include "keys/KeyListWriter.h"
#include "keys/KeyTable.h"
#include "protocol/UsbLink.h"
#include "ScriptedNotifier.h"
#include "session/ConnectJob.h"
#include "session/ControllerSession.h"
#include "SessionRig.h"
#include "SweepJobs.h"

using namespace sweep;

namespace {

constexpr int kTimeoutMs = 200;

struct World {
    World()
    {
        session = std::make_unique<ControllerSession>(&hid, &notifier);
        plugAndConnect();
    }
    void plugAndConnect()
    {
        controller = MakeWriteController();
        path = hid.plug(controller);
        session->refreshDeviceList();
        connected = RunConnect(*session, {});
        ticket = session->ticket();
    }
    keylist::WriteOutcome write(const std::vector<KeyRow>& rows)
    {
        return keylist::WriteKeyList(rows, session->facts().hasKeyTimers(), session->jobRunner(ticket, kTimeoutMs));
    }

    ScriptedNotifier notifier;
    SimHidController hid;
    std::shared_ptr<SimController> controller;
    QString path;
    std::unique_ptr<ControllerSession> session;
    SessionTicket ticket;
    bool connected = false;
};

struct Case {
    int exchange;
    Failure failure;
};

void RunCase(World& w, const Case& k, Findings& out)
{
    const WriteReference& ref = CleanWrite();
    if (!w.connected) {
        out.check(false, "no connection to write over");
        return;
    }
    const TMessageBuf& request = ref.requests[std::size_t(k.exchange)];
    const Effect e = EffectOf(k.failure, request[0]);

    w.controller->state().keySlots = ref.oldSlots;
    w.controller->clearRequestLog();
    w.notifier.clear();
    Arm(w.hid, w.path, *w.controller, k.failure, k.exchange);
    const keylist::WriteOutcome outcome = w.write(WriteRows());
    Disarm(w.hid, w.path, *w.controller);

    // The write stops at the failed request, for the reason the failure gives.
    out.check(!outcome.ok(), "the write reported success");
    const auto status = e.status == ExchangeStatus::Lost ? keylist::WriteOutcome::Status::ExchangeFailed
                                                         : keylist::WriteOutcome::Status::AnswerRefused;
    out.check(outcome.status == status, "another reason for the stop");
    out.check(outcome.table == TableOf(request[0]), "another table named");
    out.check(outcome.requestsSent == k.exchange + 1,
              "stopped after request " + std::to_string(outcome.requestsSent - 1));

    // The controller got the requests up to the failed one and holds what they wrote.
    const std::vector<TMessageBuf> sent(ref.requests.begin(), ref.requests.begin() + k.exchange + (e.received ? 1 : 0));
    const std::string requests = CompareRequests(w.controller->requestLog(), sent);
    out.check(requests.empty(), requests);
    const int wrong = WronglyWrittenSlot(w.controller->state().keySlots, k.exchange + (e.carriedOut ? 1 : 0));
    out.check(wrong < 0, "slot " + std::to_string(wrong) + " holds what it should not");

    if (e.unplugs) {
        SessionRig::settle();  // the reading side's error
        const std::string texts = CompareTexts(w.notifier.texts(), e.linkTexts, k.failure);
        out.check(texts.empty(), texts);
        w.plugAndConnect();
        return;
    }
    const std::string texts = CompareTexts(w.notifier.texts(), e.linkTexts, k.failure);
    out.check(texts.empty(), texts);

    // The next exchange gets its own answer: not the late one, nor the one behind a WiFi report.
    // The late one has landed by now: the device lets it go once the job has timed out.
    if (k.failure == Failure::Late) {
        SessionRig::settle();
        out.check(w.session->usb().ReceivedMessageReadyUSB() == 1, "the late answer never came");
    }
    TMessageBuf answer{};
    const ExchangeStatus next = w.session->exchange(w.ticket, BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer);
    out.check(next == ExchangeStatus::Ok && answer[0] == ZB30_GET_CONFIG_1_MESSAGE,
              "the next exchange took another answer");
}

// An unplug costs a new connection (the device list's pause, the controller's whole key table):
// every exchange of the first two pages, a middle one and the last two, and one exchange of each
// other page, a different one from page to page.
bool UnplugSampled(int exchange)
{
    const int page = exchange / 22;
    return page <= 1 || page == 31 || page >= 62 || exchange % 22 == page % 22;
}

// Each way of failing in two runs, pages 0 to 31 and 32 to 63, side by side.
class WriteSweep : public ::testing::TestWithParam<std::tuple<Failure, int>> {};

TEST_P(WriteSweep, EveryExchange)
{
    const WriteReference& ref = CleanWrite();
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.requests.size(), 1408u);
    // The slot map the checks use is the write's own order: code, unit and place in the unit.
    auto addresses = [&](int index, std::uint8_t code, int unit, int sub) {
        const TMessageBuf& rq = ref.requests[std::size_t(index)];
        return rq[0] == code && (rq[3] | (rq[4] << 8)) == unit && rq[2] == sub;
    };
    for (int s = 0; s < SimController::kSlots; ++s) {
        ASSERT_TRUE(addresses(KeysRequest(s), ZB30_WRITE_KEYS, s / 8, (s % 8) / 4)) << s;
        ASSERT_TRUE(addresses(OwnersRequest(s), ZB30_WRITE_OWNERS, s / 8, s % 8)) << s;
        ASSERT_TRUE(addresses(TimersRequest(s), ZB30_WRITE_TIMERS, s / 16, (s % 16) / 8)) << s;
    }

    std::vector<Case> cases;
    const auto [failure, half] = GetParam();
    const bool unplugs = EffectOf(failure, ZB30_WRITE_KEYS).unplugs;
    const int first = 704 * half;
    for (int i = first; i < first + 704; ++i)
        if (EffectOf(failure, ref.requests[std::size_t(i)][0]).applies && (!unplugs || UnplugSampled(i)))
            cases.push_back({i, failure});
    ASSERT_EQ(cases.size(), unplugs ? (half == 0 ? 3 * 22 + 29u : 2 * 22 + 30u) : 704u);

    SweepCases<World>(cases, ref.requests, [](World& w, const Case& k, Findings& f) { RunCase(w, k, f); });
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteSweep,
                         ::testing::Combine(::testing::ValuesIn(kEveryFailure), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<Failure, int>>& info) {
                             return std::string(FailureName(std::get<0>(info.param))) +
                                 (std::get<1>(info.param) == 0 ? "_Pages0To31" : "_Pages32To63");
                         });

}  // namespace
