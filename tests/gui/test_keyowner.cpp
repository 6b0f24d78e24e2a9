#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "AppHarness.h"
#include "FaultSweep.h"
#include "keys/forms/TfrmiButtonExplane.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "keys/KeyTable.h"
#include "Printers.h"
#include "UiScript.h"

namespace {

// The parts follow the order of the boxes: check byte, serial, family. The tests type AF,
// 000000598E15 and 01 separately and expect this joined text in the table.
const QString kKey = QStringLiteral("AF-000000598E15-01");   // right check byte
const QString kKey2 = QStringLiteral("0A-000000000001-01");  // right check byte

// Finds a child by type and object name. A missing one is recorded as a failure and returned as
// null; the test is not stopped here.
template <class T>
T* in(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

class KeyOwnerTest : public ::testing::Test {
protected:
    // The version byte has to be set before the connect, since the dialog's timer choice follows
    // it: 0x13 shows the choice, 0x12 does not. The assertion leaves only this helper, not the
    // test that called it.
    void connectTo(std::uint8_t version = 0x13)
    {
        c = h.plug(QStringLiteral("ZUBO-30LOG"));
        c->state().versionByte = version;
        h.start();
        ASSERT_TRUE(h.connect());
        h.notifier.clear();
    }

    // Opens the dialog; the reader is left alone unless a test puts a key on it.
    TfrmKeyOwner* open(const char* action = "actKeysAddNew")
    {
        // The trigger returns with the dialog still open, so the dialog runs no modal loop of its
        // own and the test can operate it from plain code.
        h.trigger(action);
        dlg = VisibleWindow<TfrmKeyOwner>();
        EXPECT_NE(dlg, nullptr);
        return dlg;
    }

    QLineEdit* box(const char* name) { return in<QLineEdit>(dlg, name); }
    QSpinBox* spin(const char* name) { return in<QSpinBox>(dlg, name); }
    void type(const char* name, const QString& text) { QTest::keyClicks(dlg->findChild<QWidget*>(name), text); }
    // Replaces the number in a box by typing.
    void typeNumber(const char* name, const QString& text)
    {
        QSpinBox* box = spin(name);
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    }
    void typeId(const QString& crc, const QString& serial, const QString& family)
    {
        type("ledtCRC", crc);
        type("ledtSerial", serial);
        type("ledtFW", family);
    }
    void accept() { QTest::mouseClick(in<QPushButton>(dlg, "bbtnKeyOwnerOK"), Qt::LeftButton); }
    QString focusName() const { return dlg && dlg->focusWidget() ? dlg->focusWidget()->objectName() : QString(); }
    bool dialogGone()
    {
        return QTest::qWaitFor([] { return VisibleWindow<TfrmKeyOwner>() == nullptr; }, 5000);
    }
    KeyTable& table() { return h.session().keyTable(); }

    AppHarness h;
    std::shared_ptr<SimController> c;
    // A guarded pointer: it turns null by itself when the dialog is deleted, which is how the
    // tests see that the dialog has freed itself.
    QPointer<TfrmKeyOwner> dlg;
};

// The dialog has no parent and the main window is disabled while it is open. Later tests therefore
// check that each way of closing enables the main window again.
TEST_F(KeyOwnerTest, OpensEmptyOverTheDisabledMainWindowAndReads)
{
    connectTo();
    open();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Dodavanje novog ključa:"));
    EXPECT_EQ(dlg->parentWidget(), nullptr);
    EXPECT_FALSE(h.main()->isEnabled());
    EXPECT_EQ(focusName(), "ledtCRC");
    for (const char* name : {"ledtCRC", "ledtSerial", "ledtFW", "ledtVlasnik"})
        EXPECT_TRUE(box(name)->text().isEmpty()) << name;
    EXPECT_EQ(spin("sedtGrupa")->value(), 0);
    // The key at the reader is polled from the start.
    EXPECT_TRUE(dlg->tmrAutoKey()->isActive());
}

TEST_F(KeyOwnerTest, AddByTypingMovesTheFocusAndAppendsTheRow)
{
    connectTo();
    open();
    const int before = table().count();
    // Typed in lower case and stored in upper case. The focus moves on as soon as a box is full:
    // after 2, 12 and 2 characters.
    type("ledtCRC", "af");
    EXPECT_EQ(focusName(), "ledtSerial");
    // Typing into whichever widget has the focus makes the test depend on the move itself: if it
    // failed, the serial would end up in the wrong box.
    QTest::keyClicks(dlg->focusWidget(), "000000598e15");
    EXPECT_EQ(focusName(), "ledtFW");
    QTest::keyClicks(dlg->focusWidget(), "01");
    EXPECT_EQ(focusName(), "sedtGrupa");
    QTest::keyClicks(dlg->focusWidget(), "12");
    // One character more than the owner box takes; the row compared below holds 30.
    type("ledtVlasnik", QString(31, QLatin1Char('x')));
    accept();

    ASSERT_TRUE(dialogGone());
    ASSERT_EQ(table().count(), before + 1);
    const int at = table().locateKeyId(kKey);
    ASSERT_GE(at, 0);
    // A new key is stored as active, and with the timer choice left untouched its timer is 0.
    EXPECT_EQ(table().row(at), (KeyRow{kKey, QString(30, QLatin1Char('x')), 12, kStatusActive, 0}));
    EXPECT_TRUE(h.main()->isEnabled());
    EXPECT_TRUE(h.action("actKeysEditOwner")->isEnabled());
    EXPECT_TRUE(h.action("actKeysDeleteAll")->isEnabled());
    EXPECT_TRUE(h.action("actWriteKeysTable")->isEnabled());
    EXPECT_TRUE(h.notifier.texts().isEmpty());
}

// Some cases break two rules at once to fix the order of the checks. Incomplete ID boxes are
// reported before a missing owner, a missing owner before a wrong ID, and the duplicate is looked
// for last. A refusal shows one message, puts the focus on the box to correct and leaves dialog,
// input and table as they were.
TEST_F(KeyOwnerTest, AcceptRefusalsInOrder)
{
    struct Case {
        const char* what;
        QString crc, serial, family, owner;
        MsgKind kind;
        QString text;
        const char* focus;
    };
    const QString fill = QStringLiteral("Popunite do kraja polja za ID kljuca!");
    const QString noOwner = QStringLiteral("Polje za ime vlasnika ne sme ostati prazno!");
    const QString wrong = QStringLiteral("Niste pravilno uneli ID kljuca!");
    const QString dup = QStringLiteral("U tabeli vec postoji kljuc sa tim ID-om!");
    const Case cases[] = {
        {"short check byte, no owner", "A", "000000598E15", "01", "", MsgKind::Error, fill, "ledtCRC"},
        {"short serial", "AF", "000000598E1", "01", "Pera", MsgKind::Error, fill, "ledtCRC"},
        {"short family", "AF", "000000598E15", "0", "Pera", MsgKind::Error, fill, "ledtCRC"},
        {"no owner, wrong check byte", "F6", "000000598E15", "01", "", MsgKind::Error, noOwner, "ledtVlasnik"},
        {"wrong check byte", "F6", "000000598E15", "01", "Pera", MsgKind::Error, wrong, "ledtCRC"},
        {"empty-slot ID", "00", "000000000000", "00", "Pera", MsgKind::Error, wrong, "ledtCRC"},
        {"all-ones ID", "FF", "FFFFFFFFFFFF", "FF", "Pera", MsgKind::Error, wrong, "ledtCRC"},
        {"ID already in the table", "0A", "000000000001", "01", "Pera", MsgKind::Warning, dup, "ledtCRC"},
    };
    connectTo();
    // This row is what the last case collides with; its ID passes the other checks, so only the
    // duplicate check can refuse it.
    table().append(KeyRow{kKey2, QStringLiteral("Mika"), 1, kStatusActive, 0});
    // A copy taken after the append, so any row added or changed by a refused accept shows up in
    // the comparison.
    const std::vector<KeyRow> rows = table().rows();

    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        h.notifier.clear();
        open();
        typeId(k.crc, k.serial, k.family);
        type("ledtVlasnik", k.owner);
        typeNumber("sedtGrupa", "7");
        accept();
        // Compares the whole log, so a second message from a later check would fail the case too.
        EXPECT_EQ(h.notifier.log, (std::vector<ShownMessage>{{k.kind, k.text}}));
        EXPECT_EQ(focusName(), k.focus);
        EXPECT_EQ(VisibleWindow<TfrmKeyOwner>(), dlg.data());
        EXPECT_EQ(box("ledtSerial")->text(), k.serial);
        EXPECT_EQ(box("ledtVlasnik")->text(), k.owner);
        EXPECT_EQ(table().rows(), rows);
        dlg->close();
        ASSERT_TRUE(dialogGone());
    }
}

// In the ID boxes the letter o, in either case, becomes a zero without a beep, hex digits turn to
// upper case, and anything else is dropped with one beep for each key: "zx" gives two. The number
// box takes digits only, so there an o is refused and not converted.
TEST_F(KeyOwnerTest, KeyFilter)
{
    struct Case {
        const char* box;
        QString typed;
        QString shown;
        int beeps;
    };
    const Case cases[] = {
        {"ledtCRC", "o", "0", 0},
        {"ledtCRC", "O", "0", 0},
        {"ledtCRC", "aF", "AF", 0},
        {"ledtCRC", "G", "", 1},
        {"ledtCRC", "-", "", 1},
        {"ledtSerial", "1 2", "12", 1},
        {"ledtSerial", "ooOO12", "000012", 0},
        {"ledtFW", "zx", "", 2},
        {"sedtGrupa", "1a2", "12", 1},
        {"sedtGrupa", "o", "", 1},
    };
    connectTo();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.box) + " " + k.typed.toStdString());
        open();
        h.notifier.clear();
        // The number box is not empty when the dialog opens, so it has to be cleared before
        // typing; the line edits start blank.
        if (QString(k.box) == QLatin1String("sedtGrupa"))
            typeNumber(k.box, k.typed);
        else
            type(k.box, k.typed);
        // Compares the text and not the value, because after a refused "o" the box is blank, which
        // a number could not show.
        if (QString(k.box) == QLatin1String("sedtGrupa"))
            EXPECT_EQ(spin(k.box)->text(), k.shown);
        else
            EXPECT_EQ(box(k.box)->text(), k.shown);
        EXPECT_EQ(h.notifier.beeps, k.beeps);
        dlg->close();
        ASSERT_TRUE(dialogGone());
    }

    // Keys that steer rather than type pass untouched: backspace edits, Escape cancels.
    open();
    h.notifier.clear();
    type("ledtSerial", "123");
    QTest::keyClick(box("ledtSerial"), Qt::Key_Backspace);
    EXPECT_EQ(box("ledtSerial")->text(), "12");
    QTest::keyClick(box("ledtSerial"), Qt::Key_Escape);
    EXPECT_TRUE(dialogGone());
    EXPECT_TRUE(QTest::qWaitFor([this] { return dlg.isNull(); }, 2000));
    EXPECT_TRUE(h.main()->isEnabled());
    EXPECT_EQ(h.notifier.beeps, 0);
}

// Typed numbers above 250 are stored as 250, a blank box as 0, and "012" as 12.
TEST_F(KeyOwnerTest, FlatNumberIsClampedWhenAcceptedWithTheFocusInIt)
{
    struct Case {
        QString typed;
        int stored;
    };
    const Case cases[] = {{"999", 250}, {"251", 250}, {"250", 250}, {"7", 7}, {"", 0}, {"012", 12}};
    connectTo();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed.toStdString());
        // The same ID is added in each round, so without this the second round would be refused as
        // a duplicate.
        table().clear();
        open();
        typeId("AF", "000000598E15", "01");
        type("ledtVlasnik", "Pera");
        typeNumber("sedtGrupa", k.typed);
        // Return accepts without moving the focus, so the typed text must be turned into a value
        // by the accept itself and not by leaving the box.
        QTest::keyClick(spin("sedtGrupa"), Qt::Key_Return);  // the default button, focus still in the box
        ASSERT_TRUE(dialogGone());
        ASSERT_EQ(table().count(), 1);
        EXPECT_EQ(table().row(0).Group, k.stored);
    }
}

// All boxes are filled with input that would be accepted, so an unchanged table is due to the
// cancel and not to a refusal.
TEST_F(KeyOwnerTest, CancelChangesNothing)
{
    connectTo();
    const std::vector<KeyRow> rows = table().rows();
    open();
    typeId("AF", "000000598E15", "01");
    type("ledtVlasnik", "Pera");
    QTest::mouseClick(in<QPushButton>(dlg, "btnKeyOwnerCancel"), Qt::LeftButton);
    ASSERT_TRUE(dialogGone());
    EXPECT_TRUE(QTest::qWaitFor([this] { return dlg.isNull(); }, 2000));
    EXPECT_EQ(table().rows(), rows);
    EXPECT_TRUE(h.main()->isEnabled());
}

TEST_F(KeyOwnerTest, ClearButtons)
{
    connectTo();
    open();
    typeId("AF", "000000598E15", "01");
    type("ledtVlasnik", "Pera");
    typeNumber("sedtGrupa", "12");
    QTest::mouseClick(in<QPushButton>(dlg, "btnDeleteID"), Qt::LeftButton);
    QTest::mouseClick(in<QPushButton>(dlg, "btnDeleteGroup"), Qt::LeftButton);
    QTest::mouseClick(in<QPushButton>(dlg, "btnDeleteOwner"), Qt::LeftButton);
    // The three texts are joined, so a single comparison with the empty string covers them all.
    EXPECT_EQ(box("ledtCRC")->text() + box("ledtSerial")->text() + box("ledtFW")->text(), QString());
    EXPECT_EQ(spin("sedtGrupa")->value(), 0);
    EXPECT_EQ(box("ledtVlasnik")->text(), QString());
}

// One accept in add mode. The stored value counts tenths of a second, and a missing value means
// that the row carries no timer at all, which differs from 0.
struct TimerChoiceCase {
    const char* name;
    std::uint8_t version;
    bool special;
    std::array<QString, 5> typed;  // days, hours, minutes, seconds, tenths
    std::optional<qint32> stored;
};
// googletest finds this function by the argument type and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const TimerChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyOwnerTimerChoice : public KeyOwnerTest, public ::testing::WithParamInterface<TimerChoiceCase> {};

TEST_P(KeyOwnerTimerChoice, FollowsTheFirmware)
{
    const TimerChoiceCase& k = GetParam();
    connectTo(k.version);
    open();

    auto* choice = in<QGroupBox>(dlg, "rgrpSpecTimer");
    auto* group = in<QGroupBox>(dlg, "gbxSpecTimer");
    // The choice depends on the firmware version alone; the boxes for the parts stay hidden until
    // the special timer is chosen.
    EXPECT_EQ(choice->isVisible(), k.version >= 0x13);
    EXPECT_FALSE(group->isVisible());
    if (k.version >= 0x13) {
        auto* special = in<QRadioButton>(dlg, "rgrpSpecTimer_1");
        auto* global = in<QRadioButton>(dlg, "rgrpSpecTimer_0");
        // Clicks near the left edge, on the button's indicator. The middle of a wide radio button
        // may lie outside the area that reacts.
        QTest::mouseClick(special, Qt::LeftButton, {}, QPoint(5, special->height() / 2));
        EXPECT_TRUE(group->isVisible());
        const char* names[] = {"sedtE_Days", "sedtE_Hours", "sedtE_Min", "sedtE_Sec", "sedtE_Sec01"};
        for (int i = 0; i < 5; ++i)
            typeNumber(names[i], k.typed[std::size_t(i)]);
        // The parts are filled in before switching back to the global timer, so the stored 0 shows
        // that they are ignored and not merely blank.
        if (!k.special) {
            QTest::mouseClick(global, Qt::LeftButton, {}, QPoint(5, global->height() / 2));
            EXPECT_FALSE(group->isVisible());
        }
    }
    typeId("AF", "000000598E15", "01");
    type("ledtVlasnik", "Pera");
    QTest::keyClick(dlg->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(dialogGone());
    const int at = table().locateKeyId(kKey);
    ASSERT_GE(at, 0);
    EXPECT_EQ(table().row(at).Timer, k.stored);
}

INSTANTIATE_TEST_SUITE_P(
    KeyOwner, KeyOwnerTimerChoice,
    ::testing::Values(TimerChoiceCase{"OldFirmwareNoChoiceNoTimer", 0x12, false, {}, std::nullopt},
                      TimerChoiceCase{"Global", 0x13, false, {"1", "2", "3", "4", "5"}, 0},
                      TimerChoiceCase{"Special", 0x13, true, {"1", "2", "3", "4", "5"}, 864000 + 72000 + 1800 + 40 + 5},
                      TimerChoiceCase{"SpecialAllZero", 0x13, true, {"0", "0", "0", "0", "0"}, 0},
                      TimerChoiceCase{"SpecialOneTenth", 0x13, true, {"", "", "", "", "1"}, 1},
                      TimerChoiceCase{"SpecialClampedParts", 0x13, true, {"99", "99", "99", "99", "9"}, 13823999}),
    [](const ::testing::TestParamInfo<TimerChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(KeyOwnerTest, EditModeShowsTheRowAndKeepsIdAndStatus)
{
    connectTo();
    table().clear();
    table().append(KeyRow{kKey, QStringLiteral("Pera"), 12, QString(), 864000 + 72000 + 1800 + 40 + 5});
    table().setCurrentRow(0);
    table().holdCurrentRows();  // as a connect would have read it
    ASSERT_FALSE(h.action("actWriteKeysTable")->isEnabled());
    const int readsBefore = c->requestCount(ZB30_GET_PRESENT_KEY);

    open("actKeysEditOwner");
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Podešavanja za ključ:"));
    EXPECT_EQ(box("ledtCRC")->text() + "-" + box("ledtSerial")->text() + "-" + box("ledtFW")->text(), kKey);
    for (const char* name : {"ledtCRC", "ledtSerial", "ledtFW", "ledtCrta1", "ledtCrta2", "btnDeleteID"})
        EXPECT_FALSE(dlg->findChild<QWidget*>(name)->isEnabled()) << name;
    EXPECT_EQ(box("ledtVlasnik")->text(), "Pera");
    EXPECT_EQ(spin("sedtGrupa")->value(), 12);
    EXPECT_TRUE(in<QRadioButton>(dlg, "rgrpSpecTimer_1")->isChecked());
    EXPECT_TRUE(in<QGroupBox>(dlg, "gbxSpecTimer")->isVisible());
    EXPECT_EQ(spin("sedtE_Days")->value(), 1);
    EXPECT_EQ(spin("sedtE_Hours")->value(), 2);
    EXPECT_EQ(spin("sedtE_Min")->value(), 3);
    EXPECT_EQ(spin("sedtE_Sec")->value(), 4);
    EXPECT_EQ(spin("sedtE_Sec01")->value(), 5);

    // An empty owner is refused here too.
    box("ledtVlasnik")->clear();
    accept();
    EXPECT_EQ(h.notifier.log,
              (std::vector<ShownMessage>{{MsgKind::Error, "Polje za ime vlasnika ne sme ostati prazno!"}}));
    EXPECT_EQ(focusName(), "ledtVlasnik");

    c->state().presentKey = SimController::idFromText(kKey2);
    h.settle(700);  // no reading in edit mode
    EXPECT_EQ(c->requestCount(ZB30_GET_PRESENT_KEY), readsBefore);

    type("ledtVlasnik", "Mika");
    spin("sedtGrupa")->setValue(3);
    QTest::mouseClick(in<QRadioButton>(dlg, "rgrpSpecTimer_0"), Qt::LeftButton, {}, QPoint(5, 5));
    accept();
    ASSERT_TRUE(dialogGone());
    EXPECT_EQ(table().row(0), (KeyRow{kKey, QStringLiteral("Mika"), 3, QString(), 0}));
    EXPECT_TRUE(h.action("actWriteKeysTable")->isEnabled());
    EXPECT_TRUE(h.main()->isEnabled());
}

// One row opened for editing and accepted without a change; the last field is the timer found in
// the table afterwards.
struct EditTimerCase {
    const char* name;
    std::uint8_t version;
    std::optional<qint32> timer;
    bool choiceShown;
    bool special;
    int days;
    int beeps;
    std::optional<qint32> storedUnchanged;  // what accepting with no change stores
};
void PrintTo(const EditTimerCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyOwnerEditTimer : public KeyOwnerTest, public ::testing::WithParamInterface<EditTimerCase> {};

TEST_P(KeyOwnerEditTimer, FillsTheBoxesAndKeepsTheValue)
{
    const EditTimerCase& k = GetParam();
    connectTo(k.version);
    table().clear();
    table().append(KeyRow{kKey, QStringLiteral("Pera"), std::nullopt, kStatusActive, k.timer});
    open("actKeysEditOwner");
    EXPECT_EQ(in<QGroupBox>(dlg, "rgrpSpecTimer")->isVisible(), k.choiceShown);
    EXPECT_EQ(in<QRadioButton>(dlg, "rgrpSpecTimer_1")->isChecked(), k.special);
    EXPECT_EQ(in<QGroupBox>(dlg, "gbxSpecTimer")->isVisible(), k.special);
    EXPECT_EQ(spin("sedtE_Days")->value(), k.days);
    EXPECT_EQ(spin("sedtGrupa")->value(), 0);
    EXPECT_EQ(h.notifier.beeps, k.beeps);
    accept();
    ASSERT_TRUE(dialogGone());
    EXPECT_EQ(table().row(0).Timer, k.storedUnchanged);
    EXPECT_EQ(table().row(0).Group, 0);
}

INSTANTIATE_TEST_SUITE_P(
    KeyOwner, KeyOwnerEditTimer,
    ::testing::Values(EditTimerCase{"Global", 0x13, 0, true, false, 0, 0, 0},
                      EditTimerCase{"Special", 0x13, 864000 * 2, true, true, 2, 0, 864000 * 2},
                      EditTimerCase{"MoreDaysThanTheBoxShows", 0x13, 864000 * 20, true, true, 15, 0, 864000 * 15},
                      EditTimerCase{"NoValue", 0x13, std::nullopt, true, true, 0, 1, 0},
                      EditTimerCase{"OldFirmwareLeavesTheTimerAlone", 0x12, std::nullopt, false, false, 0, 0,
                                    std::nullopt}),
    [](const ::testing::TestParamInfo<EditTimerCase>& info) { return std::string(info.param.name); });

TEST_F(KeyOwnerTest, KeyAtTheReaderIsTakenOnTheSecondAnswer)
{
    connectTo();
    c->state().presentKey = SimController::idFromText(kKey);
    open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return c->requestCount(ZB30_GET_PRESENT_KEY) >= 1; }, 2000));
    EXPECT_EQ(box("ledtSerial")->text(), QString());  // the first answer is ignored
    EXPECT_EQ(h.notifier.beeps, 0);

    ASSERT_TRUE(QTest::qWaitFor([this] { return box("ledtCRC")->text() == "AF"; }, 2000));
    EXPECT_GE(c->requestCount(ZB30_GET_PRESENT_KEY), 2);
    EXPECT_EQ(box("ledtSerial")->text(), "000000598E15");
    EXPECT_EQ(box("ledtFW")->text(), "01");
    EXPECT_EQ(focusName(), "sedtGrupa");
    EXPECT_EQ(h.notifier.beeps, 1);

    // The key left on the reader changes nothing more.
    const int reads = c->requestCount(ZB30_GET_PRESENT_KEY);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->requestCount(ZB30_GET_PRESENT_KEY) >= reads + 2; }, 2000));
    EXPECT_EQ(h.notifier.beeps, 1);

    // Another key replaces it and beeps again; taking it away leaves the boxes.
    c->state().presentKey = SimController::idFromText(kKey2);
    ASSERT_TRUE(QTest::qWaitFor([this] { return box("ledtCRC")->text() == "0A"; }, 2000));
    EXPECT_EQ(box("ledtSerial")->text(), "000000000001");
    EXPECT_EQ(h.notifier.beeps, 2);
    c->state().presentKey.reset();
    const int later = c->requestCount(ZB30_GET_PRESENT_KEY);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->requestCount(ZB30_GET_PRESENT_KEY) >= later + 2; }, 2000));
    EXPECT_EQ(box("ledtCRC")->text() + box("ledtSerial")->text() + box("ledtFW")->text(),
              "0A000000000001"
              "01");
    EXPECT_EQ(h.notifier.beeps, 2);
    EXPECT_TRUE(h.notifier.texts().isEmpty());

    // The key read is taken like a typed one.
    type("ledtVlasnik", "Mika");
    accept();
    ASSERT_TRUE(dialogGone());
    EXPECT_GE(table().locateKeyId(kKey2), 0);
}

// How the poll fails and the text that failure has to show.
struct ReadingFailureCase {
    const char* name;
    SimController::FaultKind kind;
    QString text;
};
void PrintTo(const ReadingFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyOwnerReadingFailure : public KeyOwnerTest, public ::testing::WithParamInterface<ReadingFailureCase> {};

// The second poll fails: its text, then the disconnect, which closes the dialog with the table.
TEST_P(KeyOwnerReadingFailure, EndsTheConnection)
{
    const ReadingFailureCase& k = GetParam();
    // Connects by hand instead of through the fixture, because the slot must be filled before the
    // connect. The one row it gives makes the emptied table at the end mean something.
    c = h.plug(QStringLiteral("ZUBO-30LOG"));
    c->setSlot(0, SimController::idFromText(kKey), "Pera", 1, 0);
    h.start();
    ASSERT_TRUE(h.connect());
    ASSERT_EQ(table().count(), 1);
    h.notifier.clear();
    c->injectFault({ZB30_GET_PRESENT_KEY, 1, k.kind, 1});
    // Nothing is clicked after this: the dialog has to go away because of the failed poll alone.
    open();
    ASSERT_TRUE(dialogGone());
    EXPECT_TRUE(QTest::qWaitFor([this] { return dlg.isNull(); }, 2000));
    ASSERT_FALSE(h.notifier.texts().isEmpty());
    EXPECT_EQ(h.notifier.texts().last(), k.text);
    // The failure is reported once, although both the poll and the disconnect that follows it
    // could have shown a text.
    EXPECT_EQ(h.notifier.texts().count(k.text), 1);
    // The first poll was answered and the second failed; polling must not go on after that.
    EXPECT_EQ(c->requestCount(ZB30_GET_PRESENT_KEY), 2);
    EXPECT_FALSE(h.action("actDisconnect")->isEnabled());
    EXPECT_TRUE(table().isEmpty());
    EXPECT_TRUE(h.main()->isEnabled());
}

// No answer and an answer with the wrong code end the connection in the same way but show
// different texts, E67 and E68.
INSTANTIATE_TEST_SUITE_P(
    KeyOwner, KeyOwnerReadingFailure,
    ::testing::Values(ReadingFailureCase{"NoAnswer", SimController::FaultKind::NoAnswer, "ConnectError: E67"},
                      ReadingFailureCase{"AnswerRefused", SimController::FaultKind::WrongCode, "ConnectError: E68"}),
    [](const ::testing::TestParamInfo<ReadingFailureCase>& info) { return std::string(info.param.name); });

TEST_F(KeyOwnerTest, ClosingWhileAReadWaitsIsSafe)
{
    struct Case {
        const char* what;
        std::function<void(TfrmKeyOwner*)> close;
    };
    const Case cases[] = {
        {"Odustani",
         [](TfrmKeyOwner* d) { QTest::mouseClick(in<QPushButton>(d, "btnKeyOwnerCancel"), Qt::LeftButton); }},
        {"Escape", [](TfrmKeyOwner* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"close button", [](TfrmKeyOwner* d) { d->close(); }},
    };
    connectTo();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        open();
        const int reads = c->requestCount(ZB30_GET_PRESENT_KEY);
        // The close lands while the first read still waits for its answer.
        sweep::InsideNextWait(h.hid, h.hid.pluggedPaths().front(), [this, &k] { k.close(dlg); });
        EXPECT_TRUE(QTest::qWaitFor([this] { return dlg.isNull(); }, 60000));
        EXPECT_EQ(c->requestCount(ZB30_GET_PRESENT_KEY), reads + 1);
        EXPECT_TRUE(h.main()->isEnabled());
        EXPECT_TRUE(h.action("actDisconnect")->isEnabled());
        EXPECT_TRUE(h.notifier.texts().isEmpty());
    }
}

TEST_F(KeyOwnerTest, HelpButtonOpensTheHelpWindowModally)
{
    connectTo();
    open();
    QString title;
    bool closeButton = false;
    // The help window blocks inside the click on the help button, so the script that reads and
    // closes it is set up first.
    UiScript ui;
    ui.onModal<TfrmiButtonExplane>([&](TfrmiButtonExplane* help) {
        title = help->windowTitle();
        for (auto* b : help->findChildren<QPushButton*>())
            if (b->text() == QLatin1String("Zatvori")) {
                closeButton = true;
                b->click();
            }
        // Ends the modal loop when the expected button is missing; the test then fails on
        // closeButton instead of hanging.
        if (!closeButton)
            help->reject();
    });
    QTest::mouseClick(in<QPushButton>(dlg, "bbtnIDhelp"), Qt::LeftButton);
    EXPECT_TRUE(ui.done());
    EXPECT_EQ(title, "iButton ID Code");
    EXPECT_TRUE(closeButton);
    // Closing the help returns to the same owner dialog, which must still be open.
    EXPECT_EQ(VisibleWindow<TfrmKeyOwner>(), dlg.data());
}

}  // namespace
