/*
 * Drives the about box and the hidden key sequence that turns factory mode on through it. The
 * fixture hands the box an application state and a recording notifier, so a test types keys at the
 * box and then reads the flag, the messages and the box's visibility. The volume serial comes from
 * a replaceable callback, which keeps the comment line independent of the machine's disk. Progress
 * through the sequence lives in the box itself and outlasts a closing, so several tests type a
 * part in one showing and the rest in the next. The last test goes through the main window's menu,
 * where the box is modal.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "AppHarness.h"
#include "ScriptedNotifier.h"
#include "session/AppState.h"
#include "shell/FactoryMode.h"
#include "shell/forms/TAboutBox.h"
#include "UiScript.h"

namespace {

// The range is half open: sequenceText(0, 3) + sequenceText(3) gives the seven codes once, without
// a gap or a repeat.
QString sequenceText(int from = 0, int to = 7)
{
    QString s;
    for (int i = from; i < to; ++i)
        s += QChar(FactoryAccessSequence()[i]);
    return s;
}

// Picks the first candidate that the sequence does not contain, so the wrong key stays wrong if
// the sequence is changed. The character after the loop serves when the sequence holds all five
// candidates.
QChar wrongKey()
{
    for (QChar c : QStringLiteral("#xq!~"))
        if (!sequenceText().contains(c))
            return c;
    return QChar(0xFE);
}

// Declaration order matters: the box is built from app and notifier, so both must stand before it
// and outlive it.
struct AboutFixture : ::testing::Test {
    AppState app;
    ScriptedNotifier notifier;
    TAboutBox box{app, notifier};
    // 43981 is 0xABCD, which the comment line shows as 0000-ABCD.
    std::optional<std::uint32_t> serial = 43981u;

    AboutFixture()
    {
        // Reads the member at the time of the call, so a test can change the serial between two
        // showings.
        box.volumeSerial = [this] { return serial; };
    }
    // Lets the show events run before keys are sent. The assertion leaves only this helper, not
    // the test that called it.
    void showBox()
    {
        box.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(box.isVisible());
    }
    QLabel* label(const char* name) { return box.findChild<QLabel*>(QLatin1String(name)); }
    QPushButton* okButton() { return box.findChild<QPushButton*>(QStringLiteral("OKButton")); }
};

}  // namespace

TEST_F(AboutFixture, ShowsNameVersionMakerAndComments)
{
    showBox();
    EXPECT_EQ(box.objectName(), QStringLiteral("TAboutBox"));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(box.parentWidget(), nullptr);
    const struct {
        const char* caption;
        const char* value;
        bool bold;
    } lines[] = {
        {"ProductNameLabel", "ProductName", true},
        {"VersionLabel", "Version", true},
        {"CopyrightLabel", "Copyright", true},
        {"CommentsLabel", "Comments", false},
    };
    // A missing label is caught here by name before its font or text is read through the pointer.
    for (const auto& l : lines) {
        ASSERT_NE(label(l.caption), nullptr) << l.caption;
        ASSERT_NE(label(l.value), nullptr) << l.value;
        EXPECT_EQ(label(l.value)->font().bold(), l.bold) << l.value;
        EXPECT_FALSE(label(l.value)->text().isEmpty()) << l.value;
    }
    EXPECT_EQ(label("ProductNameLabel")->text(), QStringLiteral("Product Name:"));
    EXPECT_EQ(label("ProductName")->text(), QStringLiteral("ZUBO-30 Device Menagement"));
    EXPECT_EQ(label("VersionLabel")->text(), QStringLiteral("Version:"));
    EXPECT_EQ(label("Version")->text(), QStringLiteral("1.03.1"));
    EXPECT_EQ(label("CommentsLabel")->text(), QStringLiteral("Comments:"));
    EXPECT_EQ(label("Comments")->text(), QStringLiteral("HDD Serial Number: 0000-ABCD"));
    EXPECT_NE(label("ProgramIcon"), nullptr);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/zubo30.svg")));

    // Searches the whole box, so a second button anywhere in it fails the count.
    const auto buttons = box.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->text(), QStringLiteral("OK"));
    EXPECT_TRUE(buttons.front()->isDefault());
    QTest::mouseClick(buttons.front(), Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
}

TEST_F(AboutFixture, ReadsTheVolumeSerialAtEveryShowing)
{
    // 65536 is 0x00010000 and 1 is 0x00000001: between them they show that each half keeps its
    // leading zeros. An absent serial gives a text in place of the number.
    const struct {
        std::optional<std::uint32_t> serial;
        QString comments;
    } cases[] = {
        {65536u, QStringLiteral("HDD Serial Number: 0001-0000")},
        {1u, QStringLiteral("HDD Serial Number: 0000-0001")},
        {std::nullopt, QStringLiteral("HDD Serial Number: nije dostupan")},
        {0xDEADBEEFu, QStringLiteral("HDD Serial Number: DEAD-BEEF")},
    };
    for (const auto& c : cases) {
        serial = c.serial;
        showBox();
        EXPECT_EQ(label("Comments")->text(), c.comments);
        // Closing makes the next showBox a new showing; without it the comment line would have no
        // reason to be read again.
        box.close();
    }
    EXPECT_TRUE(notifier.log.empty());
}

TEST_F(AboutFixture, SequenceWithAWrongKeyDoesNothingTypedAgainSwitchesFactoryModeOn)
{
    showBox();
    // Three right codes, a wrong one, then the last four: the whole sequence is there, but not in
    // an unbroken run.
    QTest::keyClicks(&box, sequenceText(0, 3) + wrongKey() + sequenceText(3));
    EXPECT_FALSE(app.FactoryMode);
    EXPECT_TRUE(notifier.log.empty());
    EXPECT_TRUE(box.isVisible());

    // The four codes left from the failed try must not spoil a complete sequence typed straight
    // after it.
    QTest::keyClicks(&box, sequenceText());
    EXPECT_TRUE(app.FactoryMode);
    // Comparing the whole log also fixes the order: the beep comes before the message.
    const std::vector<ShownMessage> expected{{MsgKind::Plain, QStringLiteral("<beep>")},
                                             {MsgKind::Plain, QStringLiteral("Factory Mode...")}};
    EXPECT_EQ(notifier.log, expected);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST_F(AboutFixture, SequenceSpreadOverTwoShowings)
{
    showBox();
    QTest::keyClicks(&box, sequenceText(0, 4));
    // OK closes the box after four codes; the three typed in the next showing complete the match.
    QTest::mouseClick(okButton(), Qt::LeftButton);
    ASSERT_FALSE(box.isVisible());
    EXPECT_FALSE(app.FactoryMode);

    showBox();
    QTest::keyClicks(&box, sequenceText(4));
    EXPECT_TRUE(app.FactoryMode);
    // texts() leaves the beep out, so it is counted on its own.
    EXPECT_EQ(notifier.texts(), QStringList{QStringLiteral("Factory Mode...")});
    EXPECT_EQ(notifier.beeps, 1);
}

TEST_F(AboutFixture, KeyTypedOnTheFocusedButtonCountsOnce)
{
    // The press reaches the button first and is passed on to the box: one key, one code.
    showBox();
    okButton()->setFocus();
    QTest::keyClicks(okButton(), sequenceText());
    EXPECT_TRUE(app.FactoryMode);
    EXPECT_EQ(notifier.beeps, 1);
}

TEST_F(AboutFixture, KeysTypedWhileTheBoxIsHiddenAreNotCounted)
{
    showBox();
    QTest::keyClicks(&box, sequenceText(0, 4));
    box.close();
    // A whole sequence goes to the hidden box. It must neither match nor disturb the four codes
    // typed earlier, which the last three then complete.
    QTest::keyClicks(&box, sequenceText());
    EXPECT_FALSE(app.FactoryMode);
    showBox();
    QTest::keyClicks(&box, sequenceText(4));
    EXPECT_TRUE(app.FactoryMode);
}

TEST_F(AboutFixture, FurtherMatchShowsTheMessageAgain)
{
    // The second round starts with factory mode already on and must still match from the first
    // code, show the message and close the box.
    for (int showing = 0; showing < 2; ++showing) {
        showBox();
        QTest::keyClicks(&box, sequenceText());
        EXPECT_FALSE(box.isVisible());
    }
    EXPECT_TRUE(app.FactoryMode);
    EXPECT_EQ(notifier.texts(), QStringList(2, QStringLiteral("Factory Mode...")));
}

TEST(AboutFromMainWindow, ModalBoxSwitchesFactoryModeOn)
{
    AppHarness h;
    h.start();
    UiScript ui;
    // Must be registered before the trigger: the modal box keeps trigger() from returning until
    // something closes it.
    ui.onModal<QWidget>([](QWidget* modal) {
        EXPECT_EQ(modal->objectName(), QStringLiteral("TAboutBox"));
        QTest::keyClicks(modal, sequenceText());
        // A box that did not close on the match would hold the test here.
        if (modal->isVisible())
            modal->close();
    });
    h.trigger("actHelpAbout");
    // Shows that the callback really ran; otherwise its own checks would have been skipped
    // silently.
    EXPECT_TRUE(ui.done());
    EXPECT_TRUE(h.state.FactoryMode);
    EXPECT_EQ(h.notifier.texts(), QStringList{QStringLiteral("Factory Mode...")});
    EXPECT_TRUE(h.main()->isEnabled());
}
