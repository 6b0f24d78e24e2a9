// The key-list write as the main window runs it, failed at sampled exchanges in every way, and
// unplugged from inside an exchange of every page: the texts shown, the operator's list in the
// recovery file, the Idle state, and what the controller holds.

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include "AppHarness.h"
#include "FaultSweep.h"
#include "keys/KeyListFile.h"
#include "security/forms/TfrmChangePassword.h"
#include "SweepJobs.h"
#include "SweepWindows.h"

using namespace sweep;

namespace {

// One program connected to the write's controller, the operator's list in the key table.
struct Rig {
    Rig()
    {
        c = MakeWriteController();
        path = h.hid.plug(c);
        h.start();
        ReleaseLateAnswersAtTimeOut(h.hid, h.session().usb());
        connected = h.connect();
        h.session().keyTable().setRows(WriteRows());
        c->clearRequestLog();
        h.notifier.clear();
        // A box runs the events that are due while it is open, as a modal box does.
        h.notifier.onShow = [this](MsgKind, const QString&) { h.settle(); };
    }
    QString listed() const
    {
        return ControllerSession::DisplayText(QStringLiteral("ZUBO-30LOG"), QStringLiteral("00000001"),
                                              kWriteIdentification);
    }

    AppHarness h;
    std::shared_ptr<SimController> c;
    QString path;
    bool connected = false;
};

void CheckFailedWrite(Rig& r, QStringList linkTexts, const QString& numbered, keylist::WriteTable table, Failure f,
                      int exchange, bool received, bool carriedOut, bool unplugs, Findings& out)
{
    // The operator's list is in the recovery file the second message names.
    const QStringList files = RecoveryFiles(r.h);
    out.check(files.size() == 1, std::to_string(files.size()) + " recovery files");
    QString second = WriteFailureLine(table) + QLatin1Char('\r') + kPartlyWritten;
    if (!files.isEmpty()) {
        second += QStringLiteral("\rLista ključeva je sačuvana u datoteci: ") + QDir::toNativeSeparators(files[0]);
        const keylist::ReadResult saved = keylist::LoadKeyListFile(files[0]);
        out.check(saved.ok(), "the recovery file does not load");
        out.check(saved.rows == WriteRows(), "the recovery file holds other rows");
    }

    QStringList expected{kWriteQuestion};
    expected << linkTexts << numbered << second;
    const std::string texts = CompareTexts(r.h.notifier.texts(), expected, f);
    out.check(texts.empty(), texts);
    for (const ShownMessage& m : r.h.notifier.log)
        out.check(m.kind == (m.text == kWriteQuestion ? MsgKind::Confirmation : MsgKind::Plain),
                  "another kind of box for " + m.text.toStdString());
    out.check(r.h.notifier.beeps == 1 && r.h.notifier.log.back().text == QLatin1String("<beep>"),
              "not one beep at the end");
    for (const std::string& p : IdleProblems(r.h, unplugs ? QString() : r.listed()))
        out.check(false, p);

    // The controller got the requests up to the failed one, holds what they wrote, and is then
    // only listed again.
    const WriteReference& ref = CleanWrite();
    const std::string requests =
        CompareFailedRun(r.c->requestLog(), ref.requests, std::size_t(exchange + (received ? 1 : 0)), !unplugs);
    out.check(requests.empty(), requests);
    const int wrong = WronglyWrittenSlot(r.c->state().keySlots, exchange + (carriedOut ? 1 : 0));
    out.check(wrong < 0, "slot " + std::to_string(wrong) + " holds what it should not");
}

// The first request of each table, the same on a middle page, the last owner and the last time.
const int kSampled[] = {0, 4, 20, 22 * 31 + 3, 22 * 31 + 11, 22 * 31 + 21, 1405, 1407};

class WriteWindowSweep : public ::testing::TestWithParam<Failure> {};

TEST_P(WriteWindowSweep, SampledExchanges)
{
    const WriteReference& ref = CleanWrite();
    ASSERT_TRUE(ref.ok);
    for (int exchange : kSampled) {
        const std::uint8_t command = ref.requests[std::size_t(exchange)][0];
        const Effect e = EffectOf(GetParam(), command);
        ASSERT_TRUE(e.applies);
        Findings out;
        out.name = std::string(FailureName(GetParam())) + " at exchange " + std::to_string(exchange);
        Rig r;
        ASSERT_TRUE(r.connected);
        Arm(r.h.hid, r.path, *r.c, GetParam(), exchange);
        r.h.trigger("actWriteKeysTable");
        r.h.settle();
        CheckFailedWrite(r, e.linkTexts, WriteFailureText(TableOf(command), e.status), TableOf(command), GetParam(),
                         exchange, e.received, e.carriedOut, e.unplugs, out);
        Report(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteWindowSweep, ::testing::ValuesIn(kEveryFailure), FailureParamName);

// --- unplug anywhere ---------------------------------------------------------------------------

// Pages in four runs of sixteen, side by side. On page p the unplug hits request p mod 22 of the
// page, so keys, owners and times each get their turn.
class UnplugDuringWrite : public ::testing::TestWithParam<int> {};

TEST_P(UnplugDuringWrite, EveryPage)
{
    const WriteReference& ref = CleanWrite();
    ASSERT_TRUE(ref.ok);
    for (int page = GetParam() * 16; page < GetParam() * 16 + 16; ++page) {
        const int exchange = 22 * page + page % 22;
        const std::uint8_t command = ref.requests[std::size_t(exchange)][0];
        Findings out;
        out.name = "unplugged during page " + std::to_string(page) + ", exchange " + std::to_string(exchange);
        Rig r;
        ASSERT_TRUE(r.connected);
        ArmUnplugInsideWait(r.h.hid, r.path, *r.c, exchange);
        r.h.trigger("actWriteKeysTable");
        r.h.settle();
        // The request reached the controller, which went before it could act on it.
        CheckFailedWrite(r, kUnpluggedInsideWait, WriteFailureText(TableOf(command), ExchangeStatus::Lost),
                         TableOf(command), Failure::UnpluggedWaiting, exchange, true, false, true, out);
        Report(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, UnplugDuringWrite, ::testing::Range(0, 4), PageRunName);

}  // namespace

// --- unwritten edits at a connection's end -------------------------------------------------------

// Every end of a connection the operator did not choose keeps the unwritten edits in a recovery
// file, as a failed write does.
TEST(UnwrittenEditsAtAnEnd, AreKeptInARecoveryFile)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> end;
    };
    const Case cases[] = {
        {"unplugged", [](Rig& r) { r.h.hid.unplug(r.path); }},
        {"unplugged while the write's question is open",
         [](Rig& r) {
             r.h.notifier.onShow = [&r](MsgKind kind, const QString&) {
                 if (kind == MsgKind::Confirmation)
                     r.h.hid.unplug(r.path);
                 r.h.settle();
             };
             r.h.trigger("actWriteKeysTable");
         }},
        {"a feature window's failure ending",
         [](Rig& r) {
             r.c->injectFault({ZB30_CHANGE_PASSWORD, 0, SimController::FaultKind::NoAnswer, 1});
             r.h.trigger("actChangePassword");
             r.h.settle();
             QWidget* w = VisibleWindow<TfrmChangePassword>();
             ASSERT_NE(w, nullptr);
             for (const char* box : {"ledtPassword1", "ledtPassword2"})
                 w->findChild<QLineEdit*>(QString::fromLatin1(box))->setText(QStringLiteral("abcd"));
             w->findChild<QPushButton*>(QStringLiteral("btnSavePassword"))->click();
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        ASSERT_TRUE(r.connected);
        k.end(r);
        r.h.settle(400);
        EXPECT_FALSE(r.h.session().connected());
        const QStringList files = RecoveryFiles(r.h);
        EXPECT_EQ(files.size(), 1);
        if (files.isEmpty())
            continue;
        const keylist::ReadResult saved = keylist::LoadKeyListFile(files[0]);
        EXPECT_TRUE(saved.ok());
        EXPECT_EQ(saved.rows, WriteRows());
    }
}
