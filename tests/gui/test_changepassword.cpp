// The password change window on simulated controllers: its checks and questions, the request it
// sends, the tree line that follows the password, every failure ending, and that nothing typed
// is left behind or shown.

#include <gtest/gtest.h>

#include <map>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AppHarness.h"
#include "FaultSweep.h"
#include "MainFormProbe.h"
#include "security/forms/TfrmChangePassword.h"

#include "Printers.h"
#include "SimRequests.h"

namespace {

// The tests compare these texts whole with the notifier's log, so a changed letter or line break
// in the form's messages fails them.
const QString kLastWarning =
    QStringLiteral("Poslednje upozorenje pre početka upisa!\n\nDa li ste sigurni da želite nastaviti sa upisom?");
const QString kRemoval = QStringLiteral("Polja za lozinku su ostavljena prazna!\n\n"
                                        "Stara lozinka biće izbrisana, a opcija pristupa\n"
                                        "uređaju lozinkom bice onemogućena!\n\n"
                                        "Da li ste sigurni da želite nastaviti sa upisom?");
const QString kMismatch = QStringLiteral("Lozinka mora biti istovetno upisana u oba polja!");
const QString kLength = QStringLiteral("Lozinka mora biti minimalno 3, maksimalno 31 znak duga!");
const QString kFailed = QStringLiteral("Greška pri upisu nove lozinke!!!");
// Success has no text of its own: the notifier logs the beep as a plain message with this marker,
// so tests can check that it comes after the questions.
const ShownMessage kBeep{MsgKind::Plain, QStringLiteral("<beep>")};

// The fixture derives from this, while tests that loop over cases build a fresh one per pass, so
// no window, log or connection carries over from one case to the next.
struct Rig {
    // A controller without a password unless one is given.
    void connectTo(const QString& password = {})
    {
        c = h.plug(QStringLiteral("ZUBO-30USB"));
        c->state().password = password;
        if (!password.isEmpty()) {
            // Logged in by a master key at connect: no prompt, yet the password flag is set.
            c->state().loginState = 0;
        }
        // The controller is plugged and its password set before the start, so the connection below
        // already finds them.
        h.start();
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(h.connect());
        // Messages and requests from connecting are dropped, so later checks count only what the
        // password window causes.
        h.notifier.clear();
        c->clearRequestLog();
    }
    // Needs connectTo() first. It returns a value, so it can't use ASSERT, which needs a void
    // function; a missing window is reported and gives null.
    TfrmChangePassword* open()
    {
        h.trigger("actChangePassword");
        w = VisibleWindow<TfrmChangePassword>();
        EXPECT_NE(w, nullptr);
        if (w) {
            // What each box held last, to tell whether it was emptied before the window went.
            for (const char* name : {"ledtPassword1", "ledtPassword2"}) {
                QLineEdit* b = box(name);
                // The signal fires only on a change, so the starting text is stored by hand; a box
                // never typed in then still has an entry.
                last[name] = b->text();
                QObject::connect(b, &QLineEdit::textChanged, [this, name](const QString& t) { last[name] = t; });
            }
            // Once the window is done: what each box's undo history still gives back. A masked
            // box hides its history, so it is shown first.
            QObject::connect(w.data(), &QDialog::finished, w.data(), [this] {
                for (const char* name : {"ledtPassword1", "ledtPassword2"}) {
                    box(name)->setEchoMode(QLineEdit::Normal);
                    box(name)->undo();
                    undone[name] = box(name)->text();
                }
            });
        }
        return w;
    }
    QLineEdit* box(const char* name) { return w->findChild<QLineEdit*>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return w->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Key by key, letters outside ASCII too.
    static void typeText(QWidget* target, const QString& text)
    {
        // The line edit inserts the text an event carries, so the key code doesn't matter and a
        // letter such as č needs no key of its own.
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    void typeBoth(const QString& first, const QString& second)
    {
        typeText(box("ledtPassword1"), first);
        typeText(box("ledtPassword2"), second);
    }
    // The click is delivered at once, and the questions are answered inside it. Answers, faults
    // and hooks must therefore be set up before this call.
    void save() { QTest::mouseClick(button("btnSavePassword"), Qt::LeftButton); }
    bool windowGone()
    {
        // w turns null when the window is deleted, not when it is merely hidden. The wait runs the
        // event loop, which a deferred delete needs, and gives up after 3 seconds.
        return QTest::qWaitFor([this] { return w.isNull(); }, 3000);
    }
    // Empty when the window went, and no undo brought anything back.
    bool boxesWereEmptied() const
    {
        // Call after windowGone(), as undone is filled only at finished. A missing entry means
        // that signal never came, and counts as a failure.
        for (const char* name : {"ledtPassword1", "ledtPassword2"})
            if (!last.at(name).isEmpty() || !undone.count(name) || !undone.at(name).isEmpty())
                return false;
        return true;
    }
    QString treeLine(int n) const { return treeTexts(h).value(n); }
    // The leading :: picks the free function; without it the name would find this member.
    bool connected() const { return ::connected(h); }
    // No message ever shows what was typed.
    void expectNotShown(const QString& secret) const
    {
        for (const ShownMessage& m : h.notifier.log)
            EXPECT_FALSE(m.text.contains(secret)) << m.text.toStdString();
    }

    // Before the harness: a window it deletes still writes here.
    std::map<std::string, QString> last;
    std::map<std::string, QString> undone;
    AppHarness h;
    // A reference of the rig's own, so the state and request log can still be read after the
    // device is unplugged.
    std::shared_ptr<SimController> c;
    QPointer<TfrmChangePassword> w;
};

class ChangePasswordTest : public ::testing::Test, protected Rig {};

}  // namespace

TEST_F(ChangePasswordTest, OpensWithItsControls)
{
    connectTo();
    open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Promena Lozinke:"));
    // The window has no parent, so the main form being disabled is what keeps the user from
    // working behind it.
    EXPECT_EQ(w->parentWidget(), nullptr);
    EXPECT_FALSE(h.main()->isEnabled());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    // One caption stands for the form's: the note that ends in a blank keeps it.
    EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("lblNoteEmpty1"))->text(),
              "Paznja! Ako oba polja ostavite prazna i to upisete u uredjaj, ");
    for (const char* name : {"ledtPassword1", "ledtPassword2"}) {
        EXPECT_EQ(box(name)->echoMode(), QLineEdit::Password) << name;
        EXPECT_TRUE(box(name)->text().isEmpty()) << name;
    }
    EXPECT_EQ(w->focusWidget(), box("ledtPassword1"));
    EXPECT_TRUE(button("btnSavePassword")->isDefault());

    // The boxes take no 32nd character.
    QTest::keyClicks(box("ledtPassword1"), QString(32, 'x'));
    // 32 keys are sent and 31 characters stay, the upper limit named in the length message.
    EXPECT_EQ(box("ledtPassword1")->text().size(), 31);
}

TEST_F(ChangePasswordTest, ChecksKeepTheWindowAsItWas)
{
    struct Case {
        const char* first;
        const char* second;
        QString text;
    };
    // The first pair differs only in L against l. The second has one box empty, which counts as a
    // mismatch and not as a removal. The last two match but are shorter than 3.
    const Case cases[] = {
        {"Lozinka", "lozinka", kMismatch},  // one letter's case
        {"abc", "", kMismatch},
        {"ab", "ab", kLength},
        {"x", "x", kLength},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first);
        Rig t;
        t.connectTo();
        t.open();
        t.typeBoth(QString::fromLatin1(k.first), QString::fromLatin1(k.second));
        t.save();
        // Exactly one plain message: a rejected password must not reach any confirmation question.
        EXPECT_EQ(t.h.notifier.log, (std::vector<ShownMessage>{{MsgKind::Plain, k.text}}));
        // The checks below go through w, so the case must stop here if the window is gone.
        ASSERT_FALSE(t.w.isNull());
        EXPECT_TRUE(t.button("btnSavePassword")->isVisible());
        EXPECT_TRUE(t.button("btnCancel")->isVisible());
        EXPECT_EQ(t.box("ledtPassword1")->text(), QString::fromLatin1(k.first));
        EXPECT_EQ(t.c->requestCount(ZB30_CHANGE_PASSWORD), 0);
    }
}

TEST_F(ChangePasswordTest, NewPasswordIsWrittenAndTheTreeSaysSo)
{
    connectTo();
    // The label has 16 characters and 27 blanks follow, so the value starts at column 43, counted
    // from 0.
    EXPECT_EQ(treeLine(10), QStringLiteral("Aktivna lozinka:") + QString(27, ' ') + "NE");
    open();
    typeBoth(QString::fromUtf16(u"ko\u010Dka"), QString::fromUtf16(u"ko\u010Dka"));
    bool buttonsHiddenAtQuestion = false;
    // Runs while a message is being shown, the only moment at which the hidden buttons can be seen
    // from here.
    h.notifier.onShow = [&](MsgKind, const QString&) {
        buttonsHiddenAtQuestion = !button("btnSavePassword")->isVisible() && !button("btnCancel")->isVisible();
    };
    save();
    // The hook writes to a local flag and reaches the buttons through w, so it is removed before
    // the window goes.
    h.notifier.onShow = nullptr;
    ASSERT_TRUE(windowGone());
    EXPECT_TRUE(buttonsHiddenAtQuestion);
    EXPECT_EQ(h.notifier.log, (std::vector<ShownMessage>{{MsgKind::Confirmation, kLastWarning}, kBeep}));

    // Stops the test if nothing was sent, since back() on an empty log is undefined.
    ASSERT_EQ(c->requestCount(ZB30_CHANGE_PASSWORD), 1);
    const TMessageBuf rq = c->requestLog().back();
    // Two leading bytes, then the length, then one byte per character from byte 3: five letters
    // give 5, and č takes one byte like the rest.
    EXPECT_EQ(Bytes(rq, 0, 8), (std::vector<int>{12, 34, 5, 'k', 'o', 0xE8, 'k', 'a'}));  // "č" as E8
    // The end index is exclusive: 64 - 8 = 56 bytes, all zero after the last letter.
    EXPECT_EQ(Bytes(rq, 8, 64), std::vector<int>(56, 0));
    EXPECT_EQ(c->state().password, QString::fromUtf16(u"ko\u010Dka"));
    EXPECT_EQ(c->state().loginState, LOGIN_RESULT_NEED_PASSWORD);  // the next connect needs it

    EXPECT_TRUE(connected());
    // The session's flag and the tree line change within the same connection, with no reconnect.
    EXPECT_TRUE(h.session().facts().PasswordSet);
    EXPECT_EQ(treeLine(10), QStringLiteral("Aktivna lozinka:") + QString(27, ' ') + "DA");
    EXPECT_TRUE(boxesWereEmptied());
    EXPECT_TRUE(h.main()->isEnabled());
    expectNotShown(QString::fromUtf16(u"ko\u010Dka"));
}

TEST_F(ChangePasswordTest, ThirtyOneCharactersFillBytes3To33)
{
    connectTo();
    open();
    // 26 letters and 5 digits make 31, the longest password allowed. The last one lands in byte 3
    // + 31 - 1 = 33.
    const QString pw = QStringLiteral("abcdefghijklmnopqrstuvwxyz01234");
    typeBoth(pw, pw);
    save();
    ASSERT_TRUE(windowGone());
    const TMessageBuf rq = c->requestLog().back();
    EXPECT_EQ(rq[2], 31);
    EXPECT_EQ(rq[3], 'a');
    EXPECT_EQ(rq[33], '4');
    EXPECT_EQ(c->state().password, pw);
}

TEST_F(ChangePasswordTest, EmptyBoxesRemoveThePasswordAfterTwoQuestions)
{
    connectTo(QStringLiteral("1234"));
    EXPECT_EQ(treeLine(10), QStringLiteral("Aktivna lozinka:") + QString(27, ' ') + "DA");
    open();
    // Nothing is typed and no answer is queued: with an empty queue the notifier answers yes, so
    // both questions let the change go on.
    save();
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(
        h.notifier.log,
        (std::vector<ShownMessage>{{MsgKind::Confirmation, kRemoval}, {MsgKind::Confirmation, kLastWarning}, kBeep}));
    EXPECT_EQ(Bytes(c->requestLog().back(), 0, 2), (std::vector<int>{12, 34}));
    // From byte 2 up to 64 makes 62 zeros, and the first of them is the length byte.
    EXPECT_EQ(Bytes(c->requestLog().back(), 2, 64), std::vector<int>(62, 0));  // n = 0
    EXPECT_TRUE(c->state().password.isEmpty());
    EXPECT_EQ(c->state().loginState, LOGIN_RESULT_ACCESS_GRANTED);
    EXPECT_FALSE(h.session().facts().PasswordSet);
    EXPECT_EQ(treeLine(10), QStringLiteral("Aktivna lozinka:") + QString(27, ' ') + "NE");
}

TEST_F(ChangePasswordTest, NoAtTheRemovalQuestionKeepsTheWindow)
{
    connectTo(QStringLiteral("1234"));
    open();
    // Taken by the first question asked. A no here returns to the open window, unlike a no at the
    // last warning, which closes it and ends the connection.
    h.notifier.answers.push_back(false);
    save();
    EXPECT_EQ(h.notifier.texts(), QStringList{kRemoval});
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(button("btnSavePassword")->isVisible());
    EXPECT_TRUE(button("btnCancel")->isVisible());
    EXPECT_EQ(c->requestCount(ZB30_CHANGE_PASSWORD), 0);
}

TEST_F(ChangePasswordTest, NoAtTheLastWarningEndsTheConnectionWithoutWriting)
{
    connectTo(QStringLiteral("1234"));
    open();
    // Two equal words of 4 characters pass the checks, so the queued no goes to the last warning.
    typeBoth("nova", "nova");
    h.notifier.answers.push_back(false);
    save();
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(h.notifier.texts(), QStringList{kLastWarning});
    EXPECT_EQ(c->requestCount(ZB30_CHANGE_PASSWORD), 0);
    EXPECT_EQ(c->state().password, "1234");
    EXPECT_FALSE(connected());
    EXPECT_TRUE(boxesWereEmptied());
}

TEST_F(ChangePasswordTest, FailuresShowTheirTextsAndEndTheConnection)
{
    using F = SimController::FaultKind;
    struct Case {
        F kind;
        QStringList texts;
    };
    // Texts in the order they appear. Silence gives the timeout line and E51; an answer of the
    // wrong length, or other data arriving first, gives E52. The general failure text closes each
    // list.
    const Case cases[] = {
        {F::NoAnswer, {kLastWarning, "ReceiveError: TimeOut", "USB ConnectionError: E51", kFailed}},
        {F::WrongLength, {kLastWarning, "USB ConnectionError: E52", kFailed}},
        {F::EspDataFirst, {kLastWarning, "USB ConnectionError: E52", kFailed}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.texts[k.texts.size() - 2].toStdString());
        Rig t;
        t.connectTo();
        t.open();
        t.typeBoth("tajna", "tajna");
        // Injected after connecting and opening, so the fault waits for the password request.
        t.c->injectFault({ZB30_CHANGE_PASSWORD, 0, k.kind, 1});
        t.save();
        ASSERT_TRUE(t.windowGone());
        EXPECT_EQ(t.h.notifier.texts(), k.texts);
        EXPECT_EQ(t.h.notifier.log.back().kind, MsgKind::Plain);
        EXPECT_FALSE(t.connected());
        // The controller began without a password, and a failed write must not make the session
        // claim one.
        EXPECT_FALSE(t.h.session().facts().PasswordSet);
        EXPECT_TRUE(t.boxesWereEmptied());
        t.expectNotShown(QStringLiteral("tajna"));
    }
}

TEST_F(ChangePasswordTest, AfterAnUnplugTheChangeTakesTheTcpFailure)
{
    connectTo();
    open();
    typeBoth("tajna", "tajna");
    h.hid.unplug(h.hid.pluggedPaths().first());
    // Saving must wait until the session has noticed the loss; the window has to outlive it, which
    // the next check confirms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.session().connected(); }, 3000));
    ASSERT_FALSE(w.isNull());
    h.notifier.clear();  // the link's own read error
    save();
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(h.notifier.texts(), (QStringList{kLastWarning, "TCP ConnectionError: E51", kFailed}));
    // The question is still asked, but no request reaches the controller.
    EXPECT_EQ(c->requestCount(ZB30_CHANGE_PASSWORD), 0);
}

TEST_F(ChangePasswordTest, EveryWayOutEmptiesTheBoxesAndSendsNothing)
{
    for (const char* way : {"cancel", "escape", "close box"}) {
        SCOPED_TRACE(way);
        Rig t;
        t.connectTo();
        t.open();
        // The two texts differ on purpose: a way out that ran the checks would log the mismatch
        // message, and the empty log below shows that none did.
        t.typeBoth("tajna", "taj");
        if (std::string(way) == "cancel")
            QTest::mouseClick(t.button("btnCancel"), Qt::LeftButton);
        else if (std::string(way) == "escape")
            QTest::keyClick(t.box("ledtPassword2"), Qt::Key_Escape);
        else
            t.w->close();
        ASSERT_TRUE(t.windowGone());
        EXPECT_TRUE(t.boxesWereEmptied());
        EXPECT_EQ(t.c->requestCount(ZB30_CHANGE_PASSWORD), 0);
        EXPECT_TRUE(t.h.notifier.log.empty());
        // Leaving before the save keeps the connection, unlike a no at the last warning.
        EXPECT_TRUE(t.connected());
        EXPECT_TRUE(t.h.main()->isEnabled());
    }
}

TEST_F(ChangePasswordTest, EnterSaves)
{
    connectTo();
    open();
    typeBoth("tajna", "tajna");
    // Pressed in the second box, not on a button: Return reaches the save button because it is the
    // window's default.
    QTest::keyClick(box("ledtPassword2"), Qt::Key_Return);
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(c->state().password, "tajna");
}

TEST_F(ChangePasswordTest, NothingRunsTwiceWhileTheChangeWaits)
{
    connectTo();
    open();
    typeBoth("tajna", "tajna");
    bool stillOpen = false;
    int steps = 0;
    // Must be set up before save(): the steps run inside it, while the exchange waits for the
    // controller's answer. They try a second save, Escape and closing, and none may take effect.
    sweep::InsideNextWait(h.hid, h.hid.pluggedPaths().front(), [&] {
        ++steps;
        EXPECT_TRUE(h.session().exchangeWaiting());
        button("btnSavePassword")->click();
        QTest::keyClick(box("ledtPassword1"), Qt::Key_Escape);
        w->close();
        // Kept in a variable because the window is gone by the time the test can check it.
        stillOpen = !w.isNull() && w->isVisible();
    });
    save();
    ASSERT_TRUE(windowGone());
    // Proves the steps really ran, and once; otherwise the checks below would pass without testing
    // anything.
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(stillOpen);
    // One request and one question: the second click neither sent nor asked again, and the first
    // change still finished.
    EXPECT_EQ(c->requestCount(ZB30_CHANGE_PASSWORD), 1);
    EXPECT_EQ(h.notifier.log, (std::vector<ShownMessage>{{MsgKind::Confirmation, kLastWarning}, kBeep}));
    EXPECT_EQ(c->state().password, "tajna");
}
