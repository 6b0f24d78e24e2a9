// The master keys window on simulated controllers: opening states, the reader strip and the fill
// buttons, the row checks, the last warning, the write and its read-back, every failure ending.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "AppHarness.h"
#include "FaultSweep.h"
#include "keys/forms/KeyIdEdit.h"
#include "MainFormProbe.h"
#include "security/forms/TfrmChangeMaster.h"

#include "Printers.h"
#include "SimRequests.h"

namespace {

// Key IDs with their right check bytes.
const QString kA = QStringLiteral("AF-000000598E15-01");
// The text form is check byte, serial with its highest byte first, then the family byte.
const QString kB = QStringLiteral("94-0000004C1E07-01");
const QString kC = QStringLiteral("0A-000000000001-01");
const QString kD = QStringLiteral("53-000000000002-01");
// The text of an empty slot. The session's facts hold this text for it, while the window shows the
// row with empty boxes.
const QString kEmpty = QStringLiteral("00-000000000000-00");

// Gives the eight bytes the controller stores and exchanges, in the reverse order of the text.
SimController::Id Id(const QString& text)
{
    return SimController::idFromText(text);
}

// Integers, to compare directly with what Bytes() cuts out of a request. kC becomes 01 01 00 00 00
// 00 00 0A: family, serial from its lowest byte, check byte.
std::vector<int> Wire(const QString& id)
{
    const SimController::Id w = Id(id);
    return std::vector<int>(w.begin(), w.end());
}

// The notifier logs a beep as an entry of its own, so comparisons of the whole log can place it
// between the dialogs.
const ShownMessage kBeep{MsgKind::Plain, QStringLiteral("<beep>")};
ShownMessage Plain(const QString& text)
{
    return {MsgKind::Plain, text};
}
ShownMessage Error(const QString& text)
{
    return {MsgKind::Error, text};
}
ShownMessage Question(const QString& text)
{
    return {MsgKind::Confirmation, text};
}
// Both pages ask this same question before their write.
const QString kLastWarning =
    QStringLiteral("Poslednje upozorenje pre početka upisa!\n\nDa li ste sigurni da želite nastaviti sa upisom?");

// One program with one controller and the window; a test may build several.
struct Rig {
    // A controller with masters 1 and 3 set; its WiFi masters (on the WiFi model) 1 and 2.
    void connectTo(const QString& model = QStringLiteral("ZUBO-30USB"), bool factoryMode = false)
    {
        // The masters are put into the controller before the connect, which reads masters 1 to 3
        // into the facts. The WiFi masters stay unread until their page is opened.
        c = h.plug(model, ListedProduct(model));
        c->state().masters = {Id(kA), SimController::Id{}, Id(kB)};
        c->state().wifiMasters = {Id(kC), Id(kD), SimController::Id{}};
        // Set before the window is opened, because the opening decides by it whether row 1 can be
        // cleared.
        h.state.FactoryMode = factoryMode;
        h.start();
        ASSERT_TRUE(h.connect());
        // From here on the log and the request counts hold nothing of the connect, so a test can
        // expect exact numbers.
        h.notifier.clear();
        c->clearRequestLog();
    }

    // The trigger returns while the window stays open, so the test goes on working with it. A
    // missing window is recorded as a failure and null is returned.
    TfrmChangeMaster* open()
    {
        h.trigger("actChangeMasters");
        w = VisibleWindow<TfrmChangeMaster>();
        EXPECT_NE(w, nullptr);
        return w;
    }

    template <class T>
    T* get(const char* name)
    {
        // The object name is the contract with the form. The pointer is checked first because the
        // window may already be gone; a miss then fails with the name and gives null.
        T* t = w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    QLineEdit* box(const char* name) { return get<QLineEdit>(name); }
    QPushButton* button(const char* name) { return get<QPushButton>(name); }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    QTabWidget* tabs() { return get<QTabWidget>("pgcMasters"); }
    // The first showing of this page starts a read of the WiFi masters. Tests wait until a row is
    // filled before they touch the page.
    void showWifiPage() { tabs()->setCurrentWidget(get<QWidget>("tshtWifiMaster")); }
    // Asks the window for its own focus widget, which works even when the window is not the active
    // one on the desktop.
    QString focusName() const { return w && w->focusWidget() ? w->focusWidget()->objectName() : QString(); }

    // The three boxes of a row as one text ("" for an empty row).
    QString rowText(const QString& stem, int n)
    {
        // The box names are built from stem, part and row number, as in ledtCRC2. A half filled
        // row keeps its hyphens: a lone check byte 0A gives "0A--", so it cannot pass for an empty
        // row.
        const QString s = QString::number(n);
        const QString crc = box(qPrintable(stem + "CRC" + s))->text();
        const QString serial = box(qPrintable(stem + "Serial" + s))->text();
        const QString family = box(qPrintable(stem + "FW" + s))->text();
        return crc.isEmpty() && serial.isEmpty() && family.isEmpty() ? QString() : crc + '-' + serial + '-' + family;
    }
    QString strip()
    {
        // The strip's boxes carry no row number; apart from that the form is that of rowText, so a
        // strip can be compared with an ID constant.
        const QString t = box("ledtCRC")->text() + box("ledtSerial")->text() + box("ledtFW")->text();
        return t.isEmpty() ? QString()
                           : box("ledtCRC")->text() + '-' + box("ledtSerial")->text() + '-' + box("ledtFW")->text();
    }
    void typeRow(const QString& stem, int n, const QString& crc, const QString& serial, const QString& family)
    {
        // Keys are added to what a box already holds and its maximum length cuts off the rest, so
        // the row has to be empty and editable. Each part is sent to its own box, wherever the
        // focus has moved.
        const QString s = QString::number(n);
        QTest::keyClicks(box(qPrintable(stem + "CRC" + s)), crc);
        QTest::keyClicks(box(qPrintable(stem + "Serial" + s)), serial);
        QTest::keyClicks(box(qPrintable(stem + "FW" + s)), family);
    }
    // Holds the key at the reader until the strip shows it.
    void holdAtReader(const QString& id)
    {
        // Needs the window open with its polling running, as the ID arrives with a poll. The key
        // stays at the reader afterwards until presentKey is reset.
        c->state().presentKey = Id(id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return strip() == id; }, 3000)) << id.toStdString();
    }
    // Lets the polling run for at least n more reads.
    void pollFor(int n)
    {
        // Counts reads and not time, so a slow machine only makes the wait longer. At one poll
        // each 300 ms, three reads fit well into the limit of three seconds.
        const int reads = c->requestCount(ZB30_GET_PRESENT_KEY);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->requestCount(ZB30_GET_PRESENT_KEY) >= reads + n; }, 3000));
    }
    bool windowGone()
    {
        // True once the window object is destroyed; a window that is merely hidden does not count.
        return QTest::qWaitFor([this] { return w.isNull(); }, 3000);
    }
    // A line number past the end of the tree gives an empty string, so a comparison fails instead
    // of crashing.
    QString treeLine(int n) const { return treeTexts(h).value(n); }
    bool connected() const { return ::connected(h); }
    // The last request of the command the controller received.
    TMessageBuf lastRequest(std::uint8_t code) const
    {
        // Walks back from the newest request and compares byte 0, the command code, so polls sent
        // after a write do not hide it.
        const auto& log = c->requestLog();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if ((*it)[0] == code)
                return *it;
        ADD_FAILURE() << "no request " << int(code);
        return {};
    }

    AppHarness h;
    // Shared with the simulation, so its state and request log can still be read after an unplug
    // or a disconnect.
    std::shared_ptr<SimController> c;
    // Becomes null when the window deletes itself. Tests use that as the sign of its closing and
    // must not reach for a control afterwards.
    QPointer<TfrmChangeMaster> w;
};

// The rig is a base class, so that tests call its helpers without a prefix. Tests that go through
// a table build a separate Rig for each case and leave the inherited one unstarted.
class ChangeMasterTest : public ::testing::Test, protected Rig {};

// The order is that of the boxes in a row; the table of lengths further down is indexed in step
// with it.
const char* const kRowBoxes[] = {"CRC", "Serial", "FW"};

}  // namespace

TEST_F(ChangeMasterTest, OpeningStatePerModelAndFactoryMode)
{
    struct Case {
        const char* model;
        bool factory;
        bool wifiPage;
    };
    // Factory mode and WiFi are varied apart from each other: the page depends on the model, the
    // clearing of row 1 on the mode.
    for (const Case& k : {Case{"ZUBO-30USB", false, false}, Case{"ZUBO-30LOG", true, false},
                          Case{"ZUBO-30WiFi", false, true}, Case{"ZUBO-30WiFi", true, true}}) {
        SCOPED_TRACE(std::string(k.model) + (k.factory ? " factory" : ""));
        Rig t;
        t.connectTo(QString::fromLatin1(k.model), k.factory);
        t.open();
        ASSERT_NE(t.w, nullptr);
        EXPECT_EQ(t.w->windowTitle(), QStringLiteral("Promena Master Kljuceva:"));
        EXPECT_EQ(t.w->parentWidget(), nullptr);
        // The window has no parent, so the main window has to be disabled explicitly while it is
        // open.
        EXPECT_FALSE(t.h.main()->isEnabled());
        EXPECT_TRUE(t.w->isEnabled());

        QTabWidget* tabs = t.tabs();
        EXPECT_EQ(tabs->tabText(0), QStringLiteral("Master ključevi"));
        EXPECT_EQ(tabs->tabText(1), QStringLiteral("WiFi Master ključevi"));
        EXPECT_EQ(tabs->isTabVisible(1), k.wifiPage);
        EXPECT_EQ(tabs->currentWidget(), t.get<QWidget>("tshtMaster"));

        // The stored masters fill their rows; an empty slot leaves its row empty. The WiFi rows
        // come from what the window reads when its page opens.
        EXPECT_EQ(t.rowText("ledt", 1), kA);
        EXPECT_EQ(t.rowText("ledt", 2), QString());
        EXPECT_EQ(t.rowText("ledt", 3), kB);
        for (const char* stem : {"ledt", "ledtWifi"}) {
            // Row 1 is read only in factory mode too. There it is changed by clearing it and
            // filling it from the reader.
            for (int n = 1; n <= 3; ++n)
                for (const char* part : kRowBoxes)
                    EXPECT_EQ(t.box(qPrintable(QString("%1%2%3").arg(stem, part).arg(n)))->isReadOnly(), n == 1)
                        << stem << part << n;
        }
        EXPECT_EQ(t.button("bbtnClr1")->isEnabled(), k.factory);
        EXPECT_TRUE(t.button("bbtnClr2")->isEnabled());
        EXPECT_TRUE(t.button("bbtnClr3")->isEnabled());
        if (k.wifiPage) {
            EXPECT_EQ(t.button("bbtnWifiClr1")->isEnabled(), k.factory);
            EXPECT_TRUE(t.button("bbtnWifiClr2")->isEnabled());
            EXPECT_TRUE(t.button("bbtnWifiClr3")->isEnabled());
        } else {
            // On a model without WiFi the hidden page is disabled as well, so its controls cannot
            // be used.
            EXPECT_FALSE(t.get<QWidget>("tshtWifiMaster")->isEnabled());
        }
        // The strip is empty at the opening, so there is nothing to fill from, not even for the
        // empty row 2.
        for (const char* name :
             {"bbtnFill_1", "bbtnFill_2", "bbtnFill_3", "bbtnWiFiFill_1", "bbtnWiFiFill_2", "bbtnWiFiFill_3"})
            EXPECT_FALSE(t.button(name)->isEnabled()) << name;
        // The reader is polled from the opening on, without any action by the operator.
        EXPECT_TRUE(t.w->tmrAutoKey()->isActive());
        EXPECT_EQ(t.w->tmrAutoKey()->interval(), 300);
        EXPECT_EQ(t.w->tmrAutoKey()->objectName(), QStringLiteral("tmrAutoKey"));
    }
}

TEST_F(ChangeMasterTest, ControlsAndMemos)
{
    connectTo(QStringLiteral("ZUBO-30WiFi"));
    open();
    // One caption stands for the form's: the hint "short|long" is split into tip and status tip.
    EXPECT_EQ(button("btnDeleteID")->toolTip(), QStringLiteral("Izbrisi tekst"));
    EXPECT_EQ(button("btnDeleteID")->statusTip(), QStringLiteral("Izbrisi tekst za ID kljuca"));
    // Every box of the pages and the strip: its length, upper case, a fixed-pitch font.
    for (const char* stem : {"ledt", "ledtWifi"}) {
        // n = 0 stands for the reader strip, whose names have no number. There is one strip for
        // both pages, so the WiFi stem has no such boxes and is skipped.
        for (int n = 0; n <= 3; ++n) {
            if (n == 0 && QString(stem) == "ledtWifi")
                continue;
            const QString num = n ? QString::number(n) : QString();
            // In hex digits: one check byte, six serial bytes and one family byte, eight bytes
            // together.
            const int lengths[] = {2, 12, 2};
            for (int p = 0; p < 3; ++p) {
                QLineEdit* b = box(qPrintable(QString(stem) + kRowBoxes[p] + num));
                EXPECT_EQ(b->maxLength(), lengths[p]) << b->objectName().toStdString();
                EXPECT_EQ(b->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family())
                    << b->objectName().toStdString();
            }
        }
    }
    for (const char* name : {"ledtCRC", "ledtSerial", "ledtFW"})
        EXPECT_TRUE(box(name)->isReadOnly()) << name;
    // Typed in lower case into an empty editable row, to see the box itself turn it to upper case.
    QTest::keyClicks(box("ledtCRC2"), "ab");
    EXPECT_EQ(box("ledtCRC2")->text(), QStringLiteral("AB"));

    // The memos are there to be read, not edited; the master memo's second line is one blank.
    for (const char* name : {"mmoMaster", "mmoWifiMaster"}) {
        auto* memo = get<QPlainTextEdit>(name);
        EXPECT_TRUE(memo->isReadOnly()) << name;
        // Without a focus policy the memos take no part in the movement from box to box.
        EXPECT_EQ(memo->focusPolicy(), Qt::NoFocus) << name;
    }
    const QStringList lines = get<QPlainTextEdit>("mmoMaster")->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 18);
    EXPECT_EQ(lines[1], QStringLiteral(" "));
}

TEST_F(ChangeMasterTest, FullBoxesHandTheFocusOnToTheWriteButton)
{
    connectTo();
    open();
    // The last character that fits moves the focus on, here after two digits; the serial box takes
    // twelve.
    QTest::keyClicks(box("ledtCRC2"), "0A");
    EXPECT_EQ(focusName(), "ledtSerial2");
    QTest::keyClicks(box("ledtSerial2"), "000000000001");
    EXPECT_EQ(focusName(), "ledtFW2");
    QTest::keyClicks(box("ledtFW2"), "01");
    // The end of row 2 leads to the start of row 3.
    EXPECT_EQ(focusName(), "ledtCRC3");
    // Row 3 holds kB, so its family box is already full. It is emptied first, since the focus
    // moves on when typing fills a box.
    box("ledtFW3")->clear();
    QTest::keyClicks(box("ledtFW3"), "01");
    EXPECT_EQ(focusName(), "bbtnSaveMasters");
}

TEST_F(ChangeMasterTest, KeyAtTheReaderFillsTheStripOnceAndEnablesFillOfEmptyRows)
{
    connectTo(QStringLiteral("ZUBO-30WiFi"));
    open();
    showWifiPage();  // WiFi rows 1 and 2 as the controller holds them, row 3 empty
    // Rows that are not yet read look empty, and then their fill buttons would be enabled too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowText("ledtWifi", 1) == kC; }, 3000));
    tabs()->setCurrentIndex(0);
    h.notifier.clear();

    // The window now has two entirely empty rows, one on each page, for a single key to be offered
    // to.
    holdAtReader(kD);
    EXPECT_EQ(h.notifier.beeps, 1);
    // Only rows that are entirely empty: master 2 and WiFi master 3.
    EXPECT_FALSE(button("bbtnFill_1")->isEnabled());
    // The WiFi page is not in front, yet its buttons are set by the same key.
    EXPECT_TRUE(button("bbtnFill_2")->isEnabled());
    EXPECT_FALSE(button("bbtnFill_3")->isEnabled());
    EXPECT_FALSE(button("bbtnWiFiFill_1")->isEnabled());
    EXPECT_FALSE(button("bbtnWiFiFill_2")->isEnabled());
    EXPECT_TRUE(button("bbtnWiFiFill_3")->isEnabled());
    // Filling the strip moves no focus into it.
    EXPECT_NE(focusName(), "ledtFW");

    // The same key lying there: no second beep; taken away: the strip stays.
    pollFor(3);
    c->state().presentKey.reset();
    pollFor(2);
    EXPECT_EQ(h.notifier.beeps, 1);
    EXPECT_EQ(strip(), kD);

    // Clearing a row while the strip holds an ID enables that row's fill button.
    click("bbtnClr3");
    EXPECT_EQ(rowText("ledt", 3), QString());
    EXPECT_EQ(focusName(), "ledtCRC3");
    EXPECT_TRUE(button("bbtnFill_3")->isEnabled());

    // "R" empties the strip and disables every fill button; the same key then beeps again.
    click("btnDeleteID");
    EXPECT_EQ(strip(), QString());
    for (const char* name : {"bbtnFill_2", "bbtnFill_3", "bbtnWiFiFill_3"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    // The counterpart of the clearing above: an empty row alone does not enable its button, the
    // strip must hold an ID as well.
    click("bbtnClr2");
    EXPECT_FALSE(button("bbtnFill_2")->isEnabled());  // nothing in the strip
    // The strip was emptied and the key is put back, so the ID counts as new although it is the
    // same one: second beep.
    holdAtReader(kD);
    EXPECT_EQ(h.notifier.beeps, 2);
    EXPECT_EQ(h.notifier.texts(), QStringList());
}

TEST_F(ChangeMasterTest, FillCopiesTheStripEvenIntoTheReadOnlyFirstRow)
{
    connectTo();
    // Empties master 1 after the connect. The facts are changed along with the controller, because
    // the window fills its rows from the facts.
    c->state().masters[0] = SimController::Id{};
    h.session().updateFacts([](TConnectedDevice& d) { d.MasterKeyIds[0] = QStringLiteral("00-000000000000-00"); });
    open();
    EXPECT_EQ(rowText("ledt", 1), QString());
    holdAtReader(kD);
    // Row 1 is the one row that cannot be typed into, but when it is empty it may be filled
    // without factory mode.
    ASSERT_TRUE(button("bbtnFill_1")->isEnabled());  // without factory mode
    click("bbtnFill_1");
    EXPECT_EQ(rowText("ledt", 1), kD);
    // Filling uses the strip up. That is why the other fill buttons go off too, although row 2 is
    // still empty.
    EXPECT_EQ(strip(), QString());
    for (const char* name : {"bbtnFill_1", "bbtnFill_2", "bbtnFill_3"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    EXPECT_EQ(focusName(), "ledtCRC1");
}

TEST_F(ChangeMasterTest, RowChecksStopTheWriteWithTheirTexts)
{
    const QString hint = QStringLiteral("\n(ID se sastoji od brojeva i slova A,B,C,D,E,F)");
    struct Case {
        // Each case breaks one rule. A half filled ID gets the first text or the second, depending
        // on which part is missing: a check byte alone asks to fill the boxes to the end, a
        // missing family is called a wrong ID.
        const char* what;
        int row;  // 2 or 3
        const char* crc;
        const char* serial;
        const char* family;
        QString text;
    };
    // The check byte for serial 1 of family 01 is 0A, so 0B must be refused. Typed zeros are
    // refused too, although an empty row is sent as the same eight zero bytes.
    const Case cases[] = {
        {"check byte alone", 2, "0A", "", "", "Master 2 : Popunite do kraja polja za ID kljuca!"},
        {"no family", 2, "0A", "000000000001", "", "Master 2 : Niste pravilno uneli ID kljuca!" + hint},
        {"wrong check byte", 3, "0B", "000000000001", "01", "Master 3 : Niste pravilno uneli ID kljuca!" + hint},
        {"all ones", 2, "FF", "FFFFFFFFFFFF", "FF", "Master 2 : Niste pravilno uneli ID kljuca!" + hint},
        {"typed zeros", 3, "00", "000000000000", "00", "Master 3 : Niste pravilno uneli ID kljuca!" + hint},
        {"not a digit", 2, "0A", "00000000000G", "01", "Master 2 : Niste pravilno uneli ID kljuca!" + hint},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig t;
        t.connectTo();
        t.open();
        // Row 3 holds kB, and typing would only add to its full boxes; clearing row 2 changes
        // nothing.
        t.click(qPrintable(QString("bbtnClr%1").arg(k.row)));
        t.typeRow("ledt", k.row, k.crc, k.serial, k.family);
        t.click("bbtnSaveMasters");
        // The whole log is compared: the refusal comes before the last warning, so no question may
        // appear in it.
        EXPECT_EQ(t.h.notifier.log, (std::vector<ShownMessage>{Plain(k.text)}));
        // The focus goes to the first box of the refused row, so the operator can correct it at
        // once.
        EXPECT_EQ(t.focusName(), QString("ledtCRC%1").arg(k.row));
        EXPECT_FALSE(t.w.isNull());
        EXPECT_EQ(t.c->requestCount(ZB30_WRITE_MASTERS), 0);
    }

    // The WiFi page has its own texts, the identity one with a lower-case f.
    Rig t;
    t.connectTo(QStringLiteral("ZUBO-30WiFi"));
    t.open();
    t.showWifiPage();
    // Typing before the page's read is finished would compete with the values it puts into the
    // rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.rowText("ledtWifi", 2) == kD; }, 3000));
    t.typeRow("ledtWifi", 3, "12", "", "");
    t.click("bbtnWifiSaveMasters");
    // The refused 12 is still in the row. Without the clearing, the check box would stay full and
    // the FF would not get in.
    t.click("bbtnWifiClr3");
    t.typeRow("ledtWifi", 3, "FF", "FFFFFFFFFFFF", "FF");
    t.click("bbtnWifiSaveMasters");
    EXPECT_EQ(t.h.notifier.texts(),
              (QStringList{"WiFi Master 3 : Popunite do kraja polja za ID kljuca!",
                           "Wifi Master 3 : Niste pravilno uneli ID kljuca!" + hint}));
    EXPECT_EQ(t.c->requestCount(ZB30_WRITE_WIFI_MASTERS), 0);
}

TEST_F(ChangeMasterTest, NoAtTheLastWarningWritesNothingAndPollingPausesUnderTheQuestion)
{
    connectTo();
    open();
    holdAtReader(kD);
    h.notifier.clear();
    // Both start with a value that fails the checks below, so the test cannot pass if the question
    // is never shown.
    bool timerOnUnderQuestion = true;
    int pollsUnderQuestion = -1;
    // The answer is queued ahead, because the question is asked inside the click.
    h.notifier.answers.push_back(false);
    h.notifier.onShow = [&](MsgKind kind, const QString&) {
        if (kind != MsgKind::Confirmation)
            return;
        timerOnUnderQuestion = w->tmrAutoKey()->isActive();
        const int before = c->requestCount(ZB30_GET_PRESENT_KEY);
        // At a 300 ms interval, 700 ms leave room for two polls, so a count of zero means that the
        // polling is paused.
        h.settle(700);  // the question stays open a while
        pollsUnderQuestion = c->requestCount(ZB30_GET_PRESENT_KEY) - before;
    };
    click("bbtnSaveMasters");
    // The callback refers to local variables and must not be called after this test has ended.
    h.notifier.onShow = nullptr;
    EXPECT_EQ(h.notifier.log, (std::vector<ShownMessage>{Question(kLastWarning)}));
    // Enter on the last warning writes nothing.
    EXPECT_EQ(h.notifier.questions, (std::vector<AskedQuestion>{{kLastWarning, DefaultButton::No}}));
    EXPECT_FALSE(timerOnUnderQuestion);
    EXPECT_EQ(pollsUnderQuestion, 0);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_MASTERS), 0);
    ASSERT_FALSE(w.isNull());
    // After a No the window stays open and must go back to reading, which the next line proves
    // with a further poll.
    EXPECT_TRUE(w->tmrAutoKey()->isActive());
    pollFor(1);
}

TEST_F(ChangeMasterTest, WriteSendsTheWireFormReadsBackAndRedrawsTheTreeLine)
{
    connectTo();
    // Two masters are set. The line written by the connect has 13 blanks before the number, the
    // redrawn one below has 12.
    EXPECT_EQ(treeLine(9), QStringLiteral("Aktivnih master ključeva:") + QString(13, ' ') + "2");
    open();
    typeRow("ledt", 2, "0A", "000000000001", "01");
    click("bbtnSaveMasters");
    ASSERT_TRUE(windowGone());

    const TMessageBuf rq = lastRequest(ZB30_WRITE_MASTERS);
    // The length counts the two leading bytes and three IDs of eight bytes: 2 + 24 = 26.
    EXPECT_EQ(rq[1], 26);
    EXPECT_EQ(Bytes(rq, 2, 10), Wire(kA));
    EXPECT_EQ(Bytes(rq, 10, 18), (std::vector<int>{0x01, 0x01, 0, 0, 0, 0, 0, 0x0A}));  // family first, check last
    EXPECT_EQ(Bytes(rq, 18, 26), Wire(kB));
    // The rest of the 64 byte message has to be zero, with nothing left over from an earlier
    // request.
    EXPECT_EQ(Bytes(rq, 26, 64), std::vector<int>(38, 0));
    // The request log was emptied after the connect, so this one read is the read-back of the
    // write.
    EXPECT_EQ(c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), 1);
    EXPECT_EQ(c->state().masters[1], Id(kC));

    // A successful write ends with a beep and no message.
    EXPECT_EQ(h.notifier.log, (std::vector<ShownMessage>{Question(kLastWarning), kBeep}));
    // The facts take over the new second master, so the next opening of the window starts from it.
    EXPECT_EQ(h.session().facts().MasterKeyIds, (std::array<QString, 3>{kA, kC, kB}));
    EXPECT_EQ(treeLine(9), QStringLiteral("Aktivnih master ključeva:") + QString(12, ' ') + "3");
    EXPECT_TRUE(connected());
    EXPECT_TRUE(h.main()->isEnabled());
}

TEST_F(ChangeMasterTest, ThreeEmptyRowsSendTwentyFourZeroBytes)
{
    // Factory mode is needed here, since otherwise row 1 could not be cleared.
    connectTo(QStringLiteral("ZUBO-30USB"), true);
    open();
    // An empty row is allowed and means an empty slot; the row checks must let three of them
    // through.
    for (const char* name : {"bbtnClr1", "bbtnClr2", "bbtnClr3"})
        click(name);
    click("bbtnSaveMasters");
    ASSERT_TRUE(windowGone());
    const TMessageBuf rq = lastRequest(ZB30_WRITE_MASTERS);
    // Pins the command code 11 and the length 26 as plain numbers, so a change of the constant
    // would show.
    EXPECT_EQ(Bytes(rq, 0, 2), (std::vector<int>{11, 26}));
    // 24 zero bytes for the three IDs and 38 of filling.
    EXPECT_EQ(Bytes(rq, 2, 64), std::vector<int>(62, 0));
    EXPECT_EQ(treeLine(9), QStringLiteral("Aktivnih master ključeva:") + QString(12, ' ') + "0");
    // An empty master is kept as the text with zeros, not as an empty string.
    EXPECT_EQ(h.session().facts().MasterKeyIds, (std::array<QString, 3>{kEmpty, kEmpty, kEmpty}));
}

TEST_F(ChangeMasterTest, ReadBackThatDiffersShowsTheMismatchAndWhatTheControllerHolds)
{
    connectTo(QStringLiteral("ZUBO-30USB"), true);
    // The controller will answer the write but keep master 1, so the read-back returns kA and not
    // the kD that was sent.
    c->state().firstMasterLocked = true;  // the factory master stays whatever is written
    open();
    click("bbtnClr1");
    holdAtReader(kD);
    click("bbtnFill_1");
    h.notifier.clear();
    click("bbtnSaveMasters");
    ASSERT_TRUE(windowGone());
    // Skips the two leading bytes; byte 7 of the first ID is its check byte, 53 for kD. So the new
    // master was really sent and the difference arose in the controller.
    EXPECT_EQ(lastRequest(ZB30_WRITE_MASTERS)[2 + 7], 0x53);
    EXPECT_EQ(h.notifier.log,
              (std::vector<ShownMessage>{Question(kLastWarning), kBeep,
                                         Error(QStringLiteral("Greška pri upisu MASTER-a u memoriju uređaja!"))}));
    // The facts follow the read-back and not the boxes: master 1 is kA again.
    EXPECT_EQ(h.session().facts().MasterKeyIds, (std::array<QString, 3>{kA, kEmpty, kB}));
    EXPECT_EQ(treeLine(9), QStringLiteral("Aktivnih master ključeva:") + QString(12, ' ') + "2");
    // A difference in the read-back is reported, but the exchange itself worked, so the connection
    // stays. The failures in the next test do end it.
    EXPECT_TRUE(connected());
}

TEST_F(ChangeMasterTest, EveryFailureEndsTheConnection)
{
    using F = SimController::FaultKind;
    struct Case {
        bool wifi;
        std::uint8_t command;
        F kind;
        QStringList texts;
    };
    const QString timeout = QStringLiteral("ReceiveError: TimeOut");
    const QString masters = QStringLiteral("Greška pri upisu MASTER-a!");
    const QString wifi = QStringLiteral("Greška pri upisu WiFi MASTER-a!");
    // Each page has two exchanges that can fail, the write and the read-back, and each can be
    // unanswered or answered wrongly. No answer adds the time-out text before the error code; a
    // wrong answer gives the code alone.
    const Case cases[] = {
        {false, ZB30_WRITE_MASTERS, F::NoAnswer, {kLastWarning, timeout, "USB ConnectError: E71", masters}},
        {false, ZB30_WRITE_MASTERS, F::WrongCode, {kLastWarning, "USB ConnectError: E72", masters}},
        {false, ZB30_GET_CONFIG_1_MESSAGE, F::NoAnswer, {kLastWarning, timeout, "USB ConnectError: E05", masters}},
        {false, ZB30_GET_CONFIG_1_MESSAGE, F::WrongLength, {kLastWarning, "USB ConnectError: E06", masters}},
        {true, ZB30_WRITE_WIFI_MASTERS, F::NoAnswer, {kLastWarning, timeout, "USB ConnectError: E73", wifi}},
        {true, ZB30_WRITE_WIFI_MASTERS, F::WrongLength, {kLastWarning, "USB ConnectError: E74", wifi}},
        {true, ZB30_GET_CONFIG_2_MESSAGE, F::NoAnswer, {kLastWarning, timeout, "USB ConnectError: E05", wifi}},
        {true, ZB30_GET_CONFIG_2_MESSAGE, F::EspDataFirst, {kLastWarning, "USB ConnectError: E06", wifi}},
    };
    for (const Case& k : cases) {
        // The text before the last names the error code and tells the cases apart in the output.
        SCOPED_TRACE(k.texts[k.texts.size() - 2].toStdString());
        Rig t;
        t.connectTo(k.wifi ? QStringLiteral("ZUBO-30WiFi") : QStringLiteral("ZUBO-30USB"));
        t.open();
        const char* save = "bbtnSaveMasters";
        const char* stem = "ledt";
        const char* clear3 = "bbtnClr3";
        if (k.wifi) {
            t.showWifiPage();
            // The page's opening read must be over before the fault is set, or it would take the
            // fault meant for the read-back.
            ASSERT_TRUE(QTest::qWaitFor([&] { return t.rowText("ledtWifi", 2) == kD; }, 3000));
            save = "bbtnWifiSaveMasters";
            stem = "ledtWifi";
            clear3 = "bbtnWifiClr3";
        }
        // Copied before the edit, as the facts are expected to be unchanged at the end.
        const auto before = t.h.session().facts();
        t.click(clear3);
        // Puts kA into row 3, a value the facts do not have there, so an update made in spite of
        // the failure would be noticed.
        t.typeRow(stem, 3, "AF", "000000598E15", "01");
        // The read-back faults skip the WiFi page's opening read: it ran already.
        t.c->injectFault({k.command, 0, k.kind, 1});
        t.h.notifier.clear();
        t.click(save);
        ASSERT_TRUE(t.windowGone());
        EXPECT_EQ(t.h.notifier.texts(), k.texts);
        ASSERT_GE(t.h.notifier.log.size(), 2u);
        // Beep, disconnect, then the error dialog.
        EXPECT_EQ(t.h.notifier.log[t.h.notifier.log.size() - 2], kBeep);
        EXPECT_EQ(t.h.notifier.log.back().kind, MsgKind::Error);
        EXPECT_FALSE(t.connected());
        EXPECT_TRUE(t.h.action("actConnectUSB")->isEnabled());
        // Holds for the failed read-backs as well: without a confirmed read the facts keep the
        // values from before the write.
        EXPECT_EQ(t.h.session().facts().MasterKeyIds, before.MasterKeyIds);
        EXPECT_EQ(t.h.session().facts().WifiMasterKeyIds, before.WifiMasterKeyIds);
        EXPECT_TRUE(t.h.main()->isEnabled());
    }
}

TEST_F(ChangeMasterTest, PollFailureEndsTheConnectionAndClosesTheWindow)
{
    using F = SimController::FaultKind;
    for (const auto& [kind, text] :
         {std::pair{F::NoAnswer, "ConnectError: E67"}, std::pair{F::WrongCode, "ConnectError: E68"}}) {
        SCOPED_TRACE(text);
        Rig t;
        t.connectTo();
        t.open();
        // Strikes the next poll. Nothing is clicked, so the failure comes from the timer's read
        // alone.
        t.c->injectFault({ZB30_GET_PRESENT_KEY, 0, kind, 1});
        ASSERT_TRUE(t.windowGone());
        // Compares the last message only; what is shown before it is left open here.
        EXPECT_EQ(t.h.notifier.texts().last(), QString::fromLatin1(text));
        EXPECT_FALSE(t.connected());
        EXPECT_EQ(t.c->requestCount(ZB30_WRITE_MASTERS), 0);
    }
}

TEST_F(ChangeMasterTest, AfterAnUnplugPollingStopsAndAWriteTakesTheTcpFailure)
{
    connectTo();
    open();
    h.hid.unplug(h.hid.pluggedPaths().first());
    // The unplug ends the session by itself, without any request from the window, and the window
    // stays open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.session().connected(); }, 3000));
    ASSERT_FALSE(w.isNull());
    const int polls = c->requestCount(ZB30_GET_PRESENT_KEY);
    // A key is laid at the reader now, so a poll that still got through would show up in the
    // strip.
    c->state().presentKey = Id(kD);
    h.settle(700);
    EXPECT_EQ(c->requestCount(ZB30_GET_PRESENT_KEY), polls);
    EXPECT_EQ(strip(), QString());

    h.notifier.clear();
    click("bbtnSaveMasters");
    ASSERT_TRUE(windowGone());
    // Without a connection the write is still asked for and confirmed, then fails before anything
    // is sent. The text names TCP and there is no time-out message.
    EXPECT_EQ(h.notifier.log,
              (std::vector<ShownMessage>{Question(kLastWarning), Plain("TCP ConnectError: E71"), kBeep,
                                         Error(QStringLiteral("Greška pri upisu MASTER-a!"))}));
    EXPECT_EQ(c->requestCount(ZB30_WRITE_MASTERS), 0);
}

TEST_F(ChangeMasterTest, WindowOfAnEndedConnectionNeverWritesIntoTheNextOne)
{
    connectTo();
    // Plugged in after the first controller was connected; it is the one that connect(1) picks
    // below.
    auto other = h.plug(QStringLiteral("ZUBO-30USB"));
    open();
    // The connection ends and another controller is connected while the window is still open.
    h.session().disconnect();
    h.settle();
    ASSERT_TRUE(h.connect(1));
    // Takes the requests of the new connect out of the log.
    other->clearRequestLog();
    h.notifier.clear();
    click("bbtnSaveMasters");
    ASSERT_TRUE(windowGone());
    // A write here would put the first controller's masters into the second one. It has to fail
    // for the window's own ended connection, although a connection is up.
    EXPECT_EQ(other->requestCount(ZB30_WRITE_MASTERS), 0);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_MASTERS), 0);
    EXPECT_EQ(h.notifier.texts(),
              (QStringList{kLastWarning, "USB ConnectError: E71", QStringLiteral("Greška pri upisu MASTER-a!")}));
    // The failure ending leaves the new connection alone.
    EXPECT_TRUE(connected());
}

TEST_F(ChangeMasterTest, WifiPageReadsWhatTheControllerHoldsAndAWriteKeepsTheFirstWifiMaster)
{
    connectTo(QStringLiteral("ZUBO-30WiFi"));
    // The connect does not read the WiFi masters.
    EXPECT_EQ(h.session().facts().WifiMasterKeyIds, (std::array<QString, 3>{kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(treeLine(22), QStringLiteral("Aktivnih WiFi master ključeva:") + QString(5, ' ') + "0");
    open();
    // Opening the window reads nothing of WiFi; the read belongs to the page.
    EXPECT_EQ(c->requestCount(ZB30_GET_CONFIG_2_MESSAGE), 0);
    showWifiPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowText("ledtWifi", 1) == kC; }, 3000));
    EXPECT_EQ(rowText("ledtWifi", 2), kD);
    EXPECT_EQ(rowText("ledtWifi", 3), QString());
    EXPECT_EQ(c->requestCount(ZB30_GET_CONFIG_2_MESSAGE), 1);
    // The read also updates the facts, and with them the tree line, which goes from 0 to 2.
    EXPECT_EQ(h.session().facts().WifiMasterKeyIds, (std::array<QString, 3>{kC, kD, kEmpty}));
    EXPECT_EQ(treeLine(22), QStringLiteral("Aktivnih WiFi master ključeva:") + QString(5, ' ') + "2");
    EXPECT_TRUE(w->tmrAutoKey()->isActive());

    // Back and forth does not read again (it would undo the operator's edits).
    tabs()->setCurrentIndex(0);
    showWifiPage();
    // Still the one read: it happens once for each opening of the window, not at each change of
    // page.
    EXPECT_EQ(c->requestCount(ZB30_GET_CONFIG_2_MESSAGE), 1);

    holdAtReader(kB);
    EXPECT_TRUE(button("bbtnWiFiFill_3")->isEnabled());
    click("bbtnWiFiFill_3");
    EXPECT_EQ(rowText("ledtWifi", 3), kB);
    click("bbtnWifiSaveMasters");
    ASSERT_TRUE(windowGone());
    const TMessageBuf rq = lastRequest(ZB30_WRITE_WIFI_MASTERS);
    // The same layout as for the masters, with command code 20 and again 2 + 24 = 26 bytes.
    EXPECT_EQ(Bytes(rq, 0, 2), (std::vector<int>{20, 26}));
    // The first WiFi master is sent along unchanged. Its row is read only, so this depends on the
    // page having read it: a row left empty would be sent as zeros and erase it.
    EXPECT_EQ(Bytes(rq, 2, 10), Wire(kC));
    EXPECT_EQ(c->state().wifiMasters, (std::array<SimController::Id, 3>{Id(kC), Id(kD), Id(kB)}));
    // The write of one page must not touch the masters of the other.
    EXPECT_EQ(c->state().masters, (std::array<SimController::Id, 3>{Id(kA), SimController::Id{}, Id(kB)}));
    EXPECT_EQ(h.session().facts().WifiMasterKeyIds, (std::array<QString, 3>{kC, kD, kB}));
    EXPECT_EQ(treeLine(22), QStringLiteral("Aktivnih WiFi master ključeva:") + QString(4, ' ') + "3");
    // The master line keeps the connect's form.
    EXPECT_EQ(treeLine(9), QStringLiteral("Aktivnih master ključeva:") + QString(13, ' ') + "2");

    // The next opening shows what the controller returned.
    open();
    // A new window reads the page again, so kB can now come from the controller and not from the
    // boxes filled before.
    showWifiPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowText("ledtWifi", 3) == kB; }, 3000));
}

TEST_F(ChangeMasterTest, FailedWifiReadEndsTheConnectionAndWritesNothing)
{
    using F = SimController::FaultKind;
    for (const auto& [kind, texts] :
         {std::pair{F::NoAnswer, QStringList{"ReceiveError: TimeOut", "USB ConnectError: E75"}},
          std::pair{F::WrongCode, QStringList{"USB ConnectError: E76"}}}) {
        SCOPED_TRACE(texts.last().toStdString());
        Rig t;
        t.connectTo(QStringLiteral("ZUBO-30WiFi"));
        t.open();
        // Set before the page is shown, because the showing starts the read.
        t.c->injectFault({ZB30_GET_CONFIG_2_MESSAGE, 0, kind, 1});
        t.showWifiPage();
        // No button is pressed: the failed read closes the window by itself. Rows that were never
        // read can then not be written back as empty.
        ASSERT_TRUE(t.windowGone());
        EXPECT_EQ(t.h.notifier.texts(), texts);
        EXPECT_FALSE(t.connected());
        EXPECT_EQ(t.c->requestCount(ZB30_WRITE_WIFI_MASTERS), 0);
        // The controller still has its first WiFi master.
        EXPECT_EQ(t.c->state().wifiMasters[0], Id(kC));
    }
}

TEST_F(ChangeMasterTest, CloseAndWriteWaitWhileAPollIsPending)
{
    connectTo();
    open();
    // False at first, so the check below fails if the step inside the wait never runs.
    bool stillOpen = false;
    int steps = 0;
    // Inside the next poll's wait.
    sweep::InsideNextWait(h.hid, h.hid.pluggedPaths().front(), [&] {
        ++steps;
        // Makes sure that the click and the close really fall into an open exchange; otherwise the
        // test would show nothing.
        EXPECT_TRUE(h.session().exchangeWaiting());
        // The click has no effect while the poll waits for its answer, and it is not made up for
        // later.
        QTest::mouseClick(button("bbtnSaveMasters"), Qt::LeftButton);
        // The close is put off and not dropped: the window is still visible right after it and
        // goes once the poll has ended.
        w->close();
        stillOpen = !w.isNull() && w->isVisible();
    });
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(h.notifier.log.empty());  // the write did not start: no question
    EXPECT_EQ(c->requestCount(ZB30_WRITE_MASTERS), 0);
    // The pending poll ended normally, so closing during it costs neither a message nor the
    // connection.
    EXPECT_TRUE(connected());
    EXPECT_TRUE(h.main()->isEnabled());
}

TEST_F(ChangeMasterTest, TreeLineNineOpensTheWindow)
{
    connectTo();
    auto* tree = h.child<QTreeWidget>("TreeView");
    tree->setCurrentItem(h.main()->treeLine(9));
    h.main()->TreeViewDblClick();
    w = VisibleWindow<TfrmChangeMaster>();
    ASSERT_NE(w, nullptr);
    w->close();
    ASSERT_TRUE(windowGone());
    EXPECT_TRUE(h.main()->isEnabled());
    EXPECT_EQ(c->requestCount(ZB30_WRITE_MASTERS), 0);
}
