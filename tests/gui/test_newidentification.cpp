// The identification window on simulated controllers: the request, tree line 7 and the device
// list showing the name as the controller keeps it, the empty name, Enter and Escape, failures.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "AppHarness.h"
#include "FaultSweep.h"
#include "MainFormProbe.h"
#include "security/forms/TfrmNewIdentification.h"

#include "Printers.h"
#include "SimRequests.h"

namespace {

// Both failure tests expect this as the last text of a write that did not succeed, whether the
// request was sent or the link was already gone.
const QString kFailed = QStringLiteral("Greska pri upisu Identifikacije!!!");
// The notifier records a beep as a log entry with this text, so its place among the real messages
// can be checked. Its texts() list leaves the beep out: the failure cases compare texts() without
// it and then find it at the end of log.
const ShownMessage kBeep{MsgKind::Plain, QStringLiteral("<beep>")};

// Kept apart from the fixture so that a table-driven test can build a new program and controller
// for each case. The order is connectTo(), open(), then the editing helpers, which need the window
// that open() stored in w.
struct Rig {
    // The controller's state is filled in before the connect, because the connect reads it. Both
    // logs are emptied at the end, so a test counts just what its own steps cause.
    void connectTo(const QString& name = QStringLiteral("Ulaz A"))
    {
        c = h.plug(QStringLiteral("ZUBO-30USB"));
        c->state().serialNumber = QStringLiteral("45001");
        c->state().identification = name;
        h.start();
        ASSERT_TRUE(h.connect());
        h.notifier.clear();
        c->clearRequestLog();
    }
    TfrmNewIdentification* open()
    {
        h.trigger("actChangeIdentification");
        w = VisibleWindow<TfrmNewIdentification>();
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns one; a missing window is recorded here as a non-fatal failure.
        EXPECT_NE(w, nullptr);
        return w;
    }
    QLineEdit* edit() { return w->findChild<QLineEdit*>(QStringLiteral("edtNewIdentification")); }
    void type(const QString& text)
    {
        // QTest::keyClicks turns each character into Latin-1, which would lose letters such as Š
        // or Cyrillic ones. Sending the text of each key event directly keeps them.
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, edit(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    void write() { QTest::mouseClick(w->findChild<QPushButton*>("bbtnWriteIdentification"), Qt::LeftButton); }
    // Waits until the window object is destroyed, not just hidden, while the event loop keeps
    // running so that a deferred delete can happen.
    bool windowGone()
    {
        return QTest::qWaitFor([this] { return w.isNull(); }, 3000);
    }
    // value() gives an empty string for a line that does not exist, so a tree that is too short
    // fails the comparison instead of reading out of range.
    QString treeLine(int n) const { return treeTexts(h).value(n); }
    QString listText() const
    {
        auto* list = h.child<QListWidget>("DevListBox");
        return list && list->count() ? list->item(0)->text() : QString();
    }
    // The :: is needed: the member hides the free function of the same name, and without it the
    // call would not find the one taking the harness.
    bool connected() const { return ::connected(h); }

    AppHarness h;
    std::shared_ptr<SimController> c;
    // A QPointer becomes null when the window is deleted, which is what windowGone() waits for; a
    // plain pointer would be left dangling.
    QPointer<TfrmNewIdentification> w;
};

class NewIdentificationTest : public ::testing::Test, protected Rig {};

}  // namespace

TEST_F(NewIdentificationTest, OpensEmptyWithItsControls)
{
    connectTo();
    open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Upišite novu identifikaciju uređaja:"));
    // The window has no parent, so the main form is kept from use by being disabled, as the next
    // check shows.
    EXPECT_EQ(w->parentWidget(), nullptr);
    EXPECT_FALSE(h.main()->isEnabled());
    EXPECT_TRUE(edit()->text().isEmpty());  // even though the controller has a name
    EXPECT_EQ(w->focusWidget(), edit());
    // One caption stands for the form's: the note with its typo and missing blank.
    EXPECT_EQ(w->findChild<QLabel*>("lblNoteLength")->text(),
              QStringLiteral("(upišite test maksimalne dužine 31slovo)"));
    EXPECT_TRUE(w->findChild<QPushButton*>("bbtnWriteIdentification")->isDefault());
    // One character more than the limit is typed and the last is dropped: 32 in, 31 kept.
    QTest::keyClicks(edit(), QString(32, 'n'));
    EXPECT_EQ(edit()->text().size(), 31);
}

TEST_F(NewIdentificationTest, WriteShowsTheNameAsTheControllerKeepsIt)
{
    struct Case {
        const char16_t* typed;
        std::vector<int> bytes;
        const char16_t* shown;
    };
    // The expected bytes are Windows-1250: Š is 0x8A, č is 0xE8 and đ is 0xF0. Each of the four
    // Cyrillic letters becomes a question mark, so there the shown name differs from the typed
    // one.
    const Case cases[] = {
        {u"Magacin", {'M', 'a', 'g', 'a', 'c', 'i', 'n'}, u"Magacin"},
        {u"\u0160abac \u010Da\u0111", {0x8A, 'a', 'b', 'a', 'c', ' ', 0xE8, 'a', 0xF0}, u"\u0160abac \u010Da\u0111"},
        {u"\u0412\u0445\u043E\u0434 B", {'?', '?', '?', '?', ' ', 'B'}, u"???? B"},  // no code-page bytes
    };
    for (const Case& k : cases) {
        const QString typed = QString::fromUtf16(k.typed);
        SCOPED_TRACE(typed.toStdString());
        Rig t;
        t.connectTo();
        t.open();
        t.type(typed);
        t.write();
        ASSERT_TRUE(t.windowGone());
        // Comparing the whole log also proves that a successful write shows no text beside the
        // beep.
        EXPECT_EQ(t.h.notifier.log, std::vector<ShownMessage>{kBeep});
        ASSERT_EQ(t.c->requestCount(ZB30_WRITE_IDENTIFICATION), 1);
        const TMessageBuf rq = t.c->requestLog().back();
        // The third byte is the name's length in code-page bytes: Magacin gives {5, 34, 7}.
        EXPECT_EQ(Bytes(rq, 0, 3), (std::vector<int>{5, 34, int(k.bytes.size())}));
        EXPECT_EQ(Bytes(rq, 3, 3 + int(k.bytes.size())), k.bytes);
        // The 64-byte request less its 3 leading bytes leaves 61 for name and padding. Magacin
        // fills bytes 3 to 9, and the other 54 must be zero.
        EXPECT_EQ(Bytes(rq, 3 + int(k.bytes.size()), 64), std::vector<int>(61 - k.bytes.size(), 0));

        const QString shown = QString::fromUtf16(k.shown);
        EXPECT_EQ(t.h.session().facts().Identification, shown);
        EXPECT_EQ(t.treeLine(7), '[' + shown + ']');
        EXPECT_EQ(t.listText(), "ZUBO-30USB   [SN: 45001]   [ID: " + shown + "]");
        EXPECT_EQ(t.c->state().identification, shown);  // what the next connect reads
        EXPECT_TRUE(t.connected());
        EXPECT_TRUE(t.h.main()->isEnabled());
    }
}

TEST_F(NewIdentificationTest, ThirtyOneCharactersFillBytes3To33)
{
    connectTo();
    open();
    QTest::keyClicks(edit(), QString(31, 'x'));
    QTest::keyClick(edit(), Qt::Key_Return);  // Enter writes
    ASSERT_TRUE(windowGone());
    const TMessageBuf rq = c->requestLog().back();
    EXPECT_EQ(rq[2], 31);
    EXPECT_EQ(Bytes(rq, 3, 34), std::vector<int>(31, 'x'));
    // 3 leading bytes and 31 characters end at byte 33, so the longest name still leaves 30 zero
    // bytes.
    EXPECT_EQ(Bytes(rq, 34, 64), std::vector<int>(30, 0));
}

TEST_F(NewIdentificationTest, EmptyNameRemovesItAndTheNextConnectWarns)
{
    connectTo();
    open();
    write();
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(Bytes(c->requestLog().back(), 0, 3), (std::vector<int>{5, 34, 0}));
    EXPECT_EQ(treeLine(7), QStringLiteral("[]"));
    EXPECT_TRUE(c->state().identification.isEmpty());

    h.trigger("actDisconnect");
    h.settle();
    // Cleared after the disconnect, so that the first text found below comes from the new connect.
    h.notifier.clear();
    ASSERT_TRUE(h.connect());
    ASSERT_FALSE(h.notifier.texts().isEmpty());
    EXPECT_TRUE(h.notifier.texts().first().startsWith(QStringLiteral("Ne postoji IDENTIFIKACIJA uredjaja!!!")));
}

TEST_F(NewIdentificationTest, EscapeAndCloseSendNothing)
{
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "escape" : "close box");
        Rig t;
        t.connectTo();
        t.open();
        // Text is typed first, so the test shows that an edited name is dropped, not merely that
        // an untouched window sends nothing.
        t.type(QStringLiteral("Novo ime"));
        if (escape)
            QTest::keyClick(t.edit(), Qt::Key_Escape);
        else
            t.w->close();
        ASSERT_TRUE(t.windowGone());
        EXPECT_EQ(t.c->requestCount(ZB30_WRITE_IDENTIFICATION), 0);
        EXPECT_EQ(t.treeLine(7), QStringLiteral("[Ulaz A]"));
        EXPECT_TRUE(t.h.notifier.log.empty());
        EXPECT_TRUE(t.h.main()->isEnabled());
    }
    // The cancel button too.
    connectTo();
    // The loop worked on its own rigs; this part uses the fixture's, so its request count starts
    // at zero.
    open();
    QTest::mouseClick(w->findChild<QPushButton*>("btnAbort"), Qt::LeftButton);
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(c->requestCount(ZB30_WRITE_IDENTIFICATION), 0);
}

TEST_F(NewIdentificationTest, FailuresShowTheirTextsAndEndTheConnection)
{
    using F = SimController::FaultKind;
    struct Case {
        F kind;
        QStringList texts;
    };
    const Case cases[] = {
        {F::NoAnswer, {"ReceiveError: TimeOut", "ConnectionError: E41", kFailed}},
        {F::WrongCode, {"ConnectionError: E42", kFailed}},
    };
    for (const Case& k : cases) {
        // The last text is the same in both cases, so the one before it names the case: E41 for no
        // answer, E42 for a wrong code.
        SCOPED_TRACE(k.texts[k.texts.size() - 2].toStdString());
        Rig t;
        t.connectTo();
        t.open();
        t.type(QStringLiteral("Novo"));
        // Injected after the connect, so the fault waits for the identification write.
        t.c->injectFault({ZB30_WRITE_IDENTIFICATION, 0, k.kind, 1});
        t.write();
        ASSERT_TRUE(t.windowGone());
        EXPECT_EQ(t.h.notifier.texts(), k.texts);
        // Both messages, then the beep, then the disconnect.
        EXPECT_EQ(t.h.notifier.log.back(), kBeep);
        EXPECT_FALSE(t.connected());
        // The session keeps the old name, since the controller never confirmed the new one.
        EXPECT_EQ(t.h.session().facts().Identification, QStringLiteral("Ulaz A"));
    }
}

TEST_F(NewIdentificationTest, AfterAnUnplugTheWriteTakesTheTcpFailure)
{
    connectTo();
    open();
    type(QStringLiteral("Novo"));
    h.hid.unplug(h.hid.pluggedPaths().first());
    // The session has to notice the loss first; otherwise the write would still find a connection
    // and take the other failure path.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.session().connected(); }, 3000));
    ASSERT_FALSE(w.isNull());
    h.notifier.clear();  // the link's own read error
    write();
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(h.notifier.texts(), (QStringList{"TCP ConnectionError: E41", kFailed}));
    // The rig's shared pointer keeps the simulated controller alive after the unplug, so its log
    // and state can still be read.
    EXPECT_EQ(c->requestCount(ZB30_WRITE_IDENTIFICATION), 0);
    EXPECT_EQ(c->state().identification, QStringLiteral("Ulaz A"));
}

TEST_F(NewIdentificationTest, TreeLinesSixAndSevenOpenTheWindow)
{
    connectTo();
    auto* tree = h.child<QTreeWidget>("TreeView");
    for (int line : {6, 7}) {
        SCOPED_TRACE(line);
        // The double-click handler takes no argument, so the tree's current item tells it which
        // line is meant.
        tree->setCurrentItem(h.main()->treeLine(line));
        h.main()->TreeViewDblClick();
        w = VisibleWindow<TfrmNewIdentification>();
        ASSERT_NE(w, nullptr);
        w->close();
        // The window must be gone before the next round, or the lookup could find the old one.
        ASSERT_TRUE(windowGone());
    }
}

TEST_F(NewIdentificationTest, NothingRunsTwiceWhileTheWriteWaits)
{
    connectTo();
    open();
    type(QStringLiteral("Novo"));
    // Starts as false, so a callback that never runs fails the test instead of passing unseen.
    bool stillOpen = false;
    int steps = 0;
    // The callback runs while the write waits for its answer. It tries a second write, Escape and
    // the close box, and the window must survive all three.
    sweep::InsideNextWait(h.hid, h.hid.pluggedPaths().front(), [&] {
        ++steps;
        EXPECT_TRUE(h.session().exchangeWaiting());
        w->findChild<QPushButton*>("bbtnWriteIdentification")->click();
        QTest::keyClick(edit(), Qt::Key_Escape);
        w->close();
        stillOpen = !w.isNull() && w->isVisible();
    });
    write();
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_IDENTIFICATION), 1);
    EXPECT_EQ(h.notifier.log, std::vector<ShownMessage>{kBeep});
    EXPECT_EQ(treeLine(7), QStringLiteral("[Novo]"));
}
