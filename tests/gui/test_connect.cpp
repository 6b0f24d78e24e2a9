// The main window's part of the connect: what it shows while the job runs and after it, and
// the login password prompt. The job itself is tested in core.
#include <deque>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "AppHarness.h"
#include "keys/KeyTable.h"
#include "MainFormProbe.h"
#include "Printers.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "UiScript.h"

namespace {

// Text form of the key ID; the tests that fill a slot pass it through SimController::idFromText
// before setSlot.
const QString kSomeId = QStringLiteral("AF-000000598E15-01");

// A harness with one controller, started, its listing queries done and forgotten.
struct Rig {
    // The identification has to be set before start(), because the listing reads it for the device
    // line. Both logs are cleared last, so beeps and messages counted by a test come from its own
    // connect and not from the start. The product text is passed to plug() beside the model, as an
    // empty string when a test gives none.
    explicit Rig(const QString& model = QStringLiteral("ZUBO-30USB"), const QString& product = {})
    {
        c = h.plug(model, product);
        c->state().identification = QStringLiteral("Ulaz A");
        h.start();
        c->clearRequestLog();
        h.notifier.clear();
    }
    // Members are destroyed in reverse order, so this struct's hold on the controller goes before
    // the harness does.
    AppHarness h;
    std::shared_ptr<SimController> c;
};

}  // namespace

TEST(Connect, EachModel)
{
    struct Case {
        const char* model;
        const char* product;
        int treeLines;
        bool logs;
    };
    const Case cases[] = {
        {"ZUBO-30USB", "ZUBO-30USB", 18, false},
        {"ZUBO-30LOG", "ZUBO-30LOG", 21, true},
        {"ZUBO-30WiFi", "ZUBO-30LOG", 23, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.model);
        Rig r(QString::fromLatin1(k.model), QString::fromLatin1(k.product));
        r.c->setSlot(3, SimController::idFromText(kSomeId), "Petar", 12, 0);
        QSignalSpy gauge(r.h.child<QProgressBar>("Gauge"), &QProgressBar::valueChanged);

        ASSERT_TRUE(r.h.connect());
        // The gauge climbs page by page and is back at 0 when the read is over.
        ASSERT_GE(gauge.size(), 2);
        EXPECT_EQ(gauge.at(gauge.size() - 2).at(0).toInt(), 100 * 63 / 64);
        EXPECT_EQ(r.h.child<QProgressBar>("Gauge")->value(), 0);
        EXPECT_TRUE(r.h.notifier.texts().isEmpty()) << r.h.notifier.texts().join(" | ").toStdString();
        EXPECT_EQ(r.h.notifier.beeps, 1);  // the window's own, at the end

        // Every line the model has, as the summary of the facts.
        auto blanks = [](int n) { return QString(n, u' '); };
        QStringList expected{
            u"ZUBO"_qs,
            u"Uređaj:"_qs,
            u"Model:"_qs + blanks(27) + QString::fromLatin1(k.model),
            u"Max. ključeva:"_qs + blanks(15) + u"1024"_qs,
            u"Verzija:"_qs + blanks(26) + u"v1.03"_qs,
            u"SN:"_qs + blanks(31) + u"00000001"_qs,
            u"Identifikacija:"_qs,
            u"[Ulaz A]"_qs,
            u"Bezbednost:"_qs,
            u"Aktivnih master ključeva:"_qs + blanks(13) + u"0"_qs,
            u"Aktivna lozinka:"_qs + blanks(27) + u"NE"_qs,
            u"Aktivno povezivanje:"_qs + blanks(19) + u"USB"_qs,
            u"Podešavanja:"_qs,
            u"Nacin rada:"_qs + blanks(19) + u"Impulsni"_qs,
            u"Vreme uključenosti:"_qs + blanks(7) + u"00:00:05.000"_qs,
            u"Zaštitna pauza:"_qs + blanks(13) + u"00:00:00.000"_qs,
            u"Ključevi i vlasnici:"_qs,
            u"Ključeva u listi:"_qs + blanks(14) + u"1"_qs,
            u"Dnevnik događaja"_qs,
            u"Ukupno aktivacija:"_qs + blanks(7) + u"0"_qs,
            u"Dostupno upisa:"_qs + blanks(11) + u"0"_qs,
            u"WiFi:"_qs,
            u"Aktivnih WiFi master ključeva:"_qs + blanks(5) + u"0"_qs,
        };
        EXPECT_EQ(treeTexts(r.h), expected.mid(0, k.treeLines));

        for (const char* a : {"actDisconnect", "actSettings", "actChangeIdentification", "actChangeMasters",
                              "actChangePassword", "actKeysAddNew", "actKeysEditOwner", "actKeysDeleteOne",
                              "actKeysDeleteAll", "actKeyChangeStatus", "actFileImport", "actFileExport"})
            EXPECT_TRUE(r.h.action(a)->isEnabled()) << a;
        for (const char* a : {"actConnectUSB", "actConnectWiFi", "actWriteKeysTable"})
            EXPECT_FALSE(r.h.action(a)->isEnabled()) << a;
        EXPECT_EQ(r.h.action("actLogs")->isEnabled(), k.logs);
        EXPECT_FALSE(r.h.child<QToolButton>("bbtnRefresh")->isEnabled());
        EXPECT_TRUE(r.h.main()->isEnabled());
        EXPECT_TRUE(r.h.child<QTableView>("dbgrdKeysTable")->isVisible());
        EXPECT_FALSE(r.h.child<QPlainTextEdit>("Memo1")->isVisible());
        EXPECT_EQ(r.h.session().keyTable().currentRow(), 0);
    }
}

TEST(Connect, EmptyKeyListLeavesRowActionsDisabled)
{
    // No slot is filled here. Compare EachModel, where a single key is enough to enable the same
    // four actions; adding needs no existing row and stays on.
    Rig r;
    ASSERT_TRUE(r.h.connect());
    EXPECT_TRUE(r.h.action("actKeysAddNew")->isEnabled());
    for (const char* a : {"actKeysEditOwner", "actKeysDeleteOne", "actKeysDeleteAll", "actKeyChangeStatus"})
        EXPECT_FALSE(r.h.action(a)->isEnabled()) << a;
}

TEST(Connect, EmptyIdentificationWarnsAndStillConnects)
{
    Rig r;
    // Cleared after Rig has done its listing, so the empty value is first met by the connect
    // itself.
    r.c->state().identification.clear();
    ASSERT_TRUE(r.h.connect());
    // Asserted, not just expected, because front() below needs an entry.
    ASSERT_EQ(r.h.notifier.texts().size(), 1);
    EXPECT_EQ(r.h.notifier.log.front().kind, MsgKind::Warning);
    const QStringList tree = treeTexts(r.h);
    EXPECT_EQ(tree.size(), 18);
    // The brackets stay around an empty identification, so the line is kept and the tree has the
    // same 18 lines as a normal connect of this model.
    EXPECT_EQ(tree.value(7), u"[]"_qs);
    EXPECT_FALSE(r.h.action("actLogs")->isEnabled());
}

// Wherever the connect stops, the window is back in Idle with what it had drawn so far gone.
TEST(Connect, FailureReturnsTheWindowToIdle)
{
    using K = SimController::FaultKind;
    // A row stops the connect either by a fault on one command or by the login state the
    // controller reports; the second row has no fault and relies on the login state alone.
    struct Case {
        const char* name;
        std::optional<SimController::Fault> fault;
        std::uint8_t loginState;
    };
    const Case cases[] = {
        {"before the tree", SimController::Fault{ZB30_GET_CONFIG_0_MESSAGE, 0, K::NoAnswer}, 0},
        {"with the tree half drawn", std::nullopt, LOGIN_RESULT_NEED_MASTER},
        {"in the key read, grid shown", SimController::Fault{ZB30_READ_OWNERS, 30 * 8, K::NoAnswer}, 0},
        {"at the log status", SimController::Fault{ZB30_GET_LOG_STATUS, 0, K::WrongLength}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A model with logs, so that the last row has a log status query to fail.
        Rig r(QStringLiteral("ZUBO-30LOG"));
        r.c->setSlot(0, SimController::idFromText(kSomeId), "Petar", 12, 0);
        r.c->state().loginState = k.loginState;
        // Injected after Rig has started the harness, so the listing runs undisturbed and the
        // fault meets the connect.
        if (k.fault)
            r.c->injectFault(*k.fault);

        EXPECT_FALSE(r.h.connect());
        EXPECT_FALSE(r.h.notifier.texts().isEmpty());
        EXPECT_EQ(r.h.notifier.beeps, 1);
        expectIdle(r.h);
        // The device stays in the list with the identification from the listing; only what the
        // connect had drawn is gone.
        EXPECT_EQ(listTexts(r.h), QStringList{u"ZUBO-30LOG   [SN: 00000001]   [ID: Ulaz A]"_qs});
    }
}

// What the window does with the prompt: shown empty each time it comes up, given up with Esc,
// and nothing of the password left in it afterwards.
TEST(Connect, PasswordPrompt)
{
    // Each answer serves one showing of the prompt, in order; nullopt gives up with Esc.
    struct Case {
        const char* name;
        std::deque<std::optional<QString>> answers;
        bool connected;
    };
    const Case cases[] = {
        {"wrong, then right", {u"0000"_qs, u"1234"_qs}, true},
        {"Serbian letters", {u"Šifra-č"_qs}, true},
        {"given up", {std::nullopt}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig r;
        r.c->state().loginState = LOGIN_RESULT_NEED_PASSWORD;
        // The last answer is made the right one. In the first row that is 1234, so 0000 is refused
        // and the prompt must come up again; for the row that gives up, the fallback only has to
        // be some password nobody types.
        r.c->state().password = k.answers.back().value_or(u"1234"_qs);
        UiScript ui;
        bool boxWasEmpty = true;
        // The answers are queued before connect(), which does not return until the prompts have
        // been dealt with. The flag starts true and is shared by all steps, so one check after the
        // connect covers every showing.
        for (const std::optional<QString>& answer : k.answers)
            ui.answerPassword(answer, &boxWasEmpty);

        EXPECT_EQ(r.h.connect(), k.connected);
        EXPECT_TRUE(ui.done());
        // One step per answer: two showings for the wrong then right row, one for the others.
        EXPECT_EQ(ui.stepsRun(), int(k.answers.size()));
        EXPECT_TRUE(boxWasEmpty);
        EXPECT_FALSE(r.h.windows->frmModalGetPassword->isVisible());
        // The prompt keeps no copy of what was typed.
        EXPECT_TRUE(r.h.windows->frmModalGetPassword->takePassword().isEmpty());
        if (!k.connected)
            expectIdle(r.h);
    }
}

// --- the login password prompt on its own ---

TEST(PasswordPrompt, WaysToEndIt)
{
    struct Case {
        const char* name;
        std::function<void(TfrmModalGetPassword&)> end;
        int result;
    };
    auto button = [](TfrmModalGetPassword& p, const char* name) {
        return p.findChild<QPushButton*>(QString::fromLatin1(name));
    };
    const Case cases[] = {
        {"Enter", [](TfrmModalGetPassword& p) { QTest::keyClick(p.focusWidget(), Qt::Key_Return); }, 1},
        {"Potvrdi", [&](TfrmModalGetPassword& p) { QTest::mouseClick(button(p, "bbtnPasswordOK"), Qt::LeftButton); },
         1},
        {"Esc", [](TfrmModalGetPassword& p) { QTest::keyClick(p.focusWidget(), Qt::Key_Escape); }, 2},
        {"Odustani", [&](TfrmModalGetPassword& p) { QTest::mouseClick(button(p, "btnAbort"), Qt::LeftButton); }, 2},
        {"title bar", [](TfrmModalGetPassword& p) { p.close(); }, 2},
    };
    TfrmModalGetPassword prompt;
    EXPECT_EQ(prompt.windowTitle(), u"Unesite lozinku za pristup uređaju:"_qs);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UiScript ui;
        ui.onModal<TfrmModalGetPassword>([&](TfrmModalGetPassword* shown) {
            EXPECT_EQ(shown, &prompt);
            QTest::keyClicks(prompt.focusWidget(), u"tajna"_qs);
            k.end(prompt);
        });
        EXPECT_EQ(prompt.ShowModalPrompt(), k.result);
        EXPECT_TRUE(ui.done());
        if (k.result == 1) {
            EXPECT_EQ(prompt.takePassword(), u"tajna"_qs);
            EXPECT_TRUE(prompt.takePassword().isEmpty());
        }
    }
}

TEST(PasswordPrompt, MasksWithHashAndLimitsLength)
{
    TfrmModalGetPassword prompt;
    auto* edit = prompt.findChild<QLineEdit*>(QStringLiteral("medtPassword"));
    ASSERT_NE(edit, nullptr);
    prompt.show();
    EXPECT_EQ(prompt.focusWidget(), edit);

    QTest::keyClicks(edit, u"Sifra1"_qs);
    EXPECT_EQ(edit->text(), u"Sifra1"_qs);
    EXPECT_EQ(edit->displayText(), u"######"_qs);

    // Together with the 6 characters already there this types 46; the first 25 of the 40 fit and
    // the rest are dropped.
    QTest::keyClicks(edit, QString(40, QLatin1Char('x')));
    EXPECT_EQ(edit->text().size(), 31);
    EXPECT_EQ(edit->displayText(), QString(31, QLatin1Char('#')));

    // Taking the text leaves nothing behind, not even in the box's undo history.
    EXPECT_EQ(prompt.takePassword().size(), 31);
    // In the password echo modes QLineEdit's undo simply clears the line, so the check would pass
    // whatever the history held. Normal mode makes undo really step back.
    edit->setEchoMode(QLineEdit::Normal);
    edit->undo();
    EXPECT_TRUE(edit->text().isEmpty());
    edit->setEchoMode(QLineEdit::Password);
    // Gives the next showing something to clear; plain show() is used, so the clearing may not
    // depend on ShowModalPrompt().
    QTest::keyClicks(edit, u"abc"_qs);

    // Showing again starts with an empty box.
    prompt.hide();
    prompt.show();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(prompt.focusWidget(), edit);
    prompt.hide();
}
