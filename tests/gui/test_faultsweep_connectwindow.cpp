// The connect as the main window runs it, failed at sampled exchanges in every way, and unplugged
// from inside an exchange of every page of its key read: the texts shown, the Idle state, the
// requests the controller got.

#include <gtest/gtest.h>

#include <QListWidget>

#include "AppHarness.h"
#include "FaultSweep.h"
#include "SweepJobs.h"
#include "SweepWindows.h"

using namespace sweep;

namespace {

constexpr int kHeaderExchanges = 3;  // login, facts, settings; then 64 pages of 11 reads, the log status

// One program with the connect's controller (no password) listed and nothing connected.
struct Rig {
    Rig()
    {
        c = MakeConnectController(false);
        path = h.hid.plug(c);
        h.start();
        ReleaseLateAnswersAtTimeOut(h.hid, h.session().usb());
        c->clearRequestLog();
        h.notifier.clear();
        // A box runs the events that are due while it is open, as a modal box does.
        h.notifier.onShow = [this](MsgKind, const QString&) { h.settle(); };
    }
    QString listed() const
    {
        return ControllerSession::DisplayText(kConnectModel, kConnectSerial, kConnectIdentification);
    }

    AppHarness h;
    std::shared_ptr<SimController> c;
    QString path;
};

const std::vector<TMessageBuf>& CleanRequests()
{
    static const std::vector<TMessageBuf> requests = [] {
        Rig r;
        return r.h.connect() ? r.c->requestLog() : std::vector<TMessageBuf>{};
    }();
    return requests;
}

// What a failed connect must leave: its texts (all plain), one beep, Idle, and nothing sent
// after the failed request but the device list's queries.
void CheckFailedConnect(Rig& r, const QStringList& expected, Failure f, int exchange, bool received, bool unplugs,
                        Findings& out)
{
    const std::string texts = CompareTexts(r.h.notifier.texts(), expected, f);
    out.check(texts.empty(), texts);
    for (const ShownMessage& m : r.h.notifier.log)
        out.check(m.kind == MsgKind::Plain, "not a plain message: " + m.text.toStdString());
    out.check(r.h.notifier.beeps == 1, "beeps " + std::to_string(r.h.notifier.beeps));
    for (const std::string& p : IdleProblems(r.h, unplugs ? QString() : r.listed()))
        out.check(false, p);

    const std::string requests =
        CompareFailedRun(r.c->requestLog(), CleanRequests(), std::size_t(exchange + (received ? 1 : 0)), !unplugs);
    out.check(requests.empty(), requests);
}

// The login, the facts, the settings, reads of each table on the first, a middle and the last
// page, and the log status.
const int kSampled[] = {0,
                        1,
                        2,
                        3,
                        5,
                        13,
                        kHeaderExchanges + 11 * 31 + 4,
                        kHeaderExchanges + 11 * 63 + 1,
                        kHeaderExchanges + 11 * 63 + 10,
                        kHeaderExchanges + 11 * 64};

class ConnectWindowSweep : public ::testing::TestWithParam<Failure> {};

TEST_P(ConnectWindowSweep, SampledExchanges)
{
    const auto& ref = CleanRequests();
    ASSERT_EQ(ref.size(), 708u);
    for (int exchange : kSampled) {
        const std::uint8_t command = ref[std::size_t(exchange)][0];
        const Effect e = EffectOf(GetParam(), command);
        if (!e.applies)
            continue;
        Findings out;
        out.name = std::string(FailureName(GetParam())) + " at exchange " + std::to_string(exchange);
        Rig r;
        Arm(r.h.hid, r.path, *r.c, GetParam(), exchange);
        const bool connected = r.h.connect();
        r.h.settle();
        if (e.status == ExchangeStatus::Ok) {
            // A block read takes any answer: the connect ends connected.
            out.check(connected, "not connected");
            out.check(r.h.notifier.texts().isEmpty(), "shown " + Join(r.h.notifier.texts()));
            out.check(r.h.notifier.beeps == 1, "no beep of a good connect");
        } else {
            QStringList expected = e.linkTexts;
            expected << ConnectFailureText(command, e.status);
            CheckFailedConnect(r, expected, GetParam(), exchange, e.received, e.unplugs, out);
        }
        Report(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ConnectWindowSweep, ::testing::ValuesIn(kEveryFailureButResultAndUnit),
                         FailureParamName);

// --- unplug anywhere ---------------------------------------------------------------------------

// Pages in four runs of sixteen, side by side. On page p the unplug hits read p mod 11 of the
// page, so the keys, the owners and the times each get their turn.
class UnplugDuringConnect : public ::testing::TestWithParam<int> {};

TEST_P(UnplugDuringConnect, EveryPage)
{
    const auto& ref = CleanRequests();
    ASSERT_EQ(ref.size(), 708u);
    for (int page = GetParam() * 16; page < GetParam() * 16 + 16; ++page) {
        const int exchange = kHeaderExchanges + 11 * page + page % 11;
        Findings out;
        out.name = "unplugged during page " + std::to_string(page) + ", exchange " + std::to_string(exchange);
        Rig r;
        ArmUnplugInsideWait(r.h.hid, r.path, *r.c, exchange);
        out.check(!r.h.connect(), "connected");
        r.h.settle();
        QStringList expected = kUnpluggedInsideWait;
        expected << ConnectFailureText(ref[std::size_t(exchange)][0], ExchangeStatus::Lost);
        CheckFailedConnect(r, expected, Failure::UnpluggedWaiting, exchange, true, true, out);
        Report(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, UnplugDuringConnect, ::testing::Range(0, 4), PageRunName);

}  // namespace
