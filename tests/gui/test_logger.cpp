/*
 * Drives the event log window against a simulated controller and checks what it shows, what it
 * sends and how it ends. Rig::connectTo plugs in a controller, fills its log, connects, then wipes
 * the request log and the notifier, so a test counts from the moment the window opens. Opening
 * sends one status read, then event reads of up to three records each. Request counts, row counts
 * and first record numbers follow from that and from the 8192 records the controller retains.
 * Tests either look at the finished read or hook into a chosen exchange to close or stop it
 * midway.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include "AppHarness.h"
#include "eventlog/forms/TfrmLogger.h"
#include "eventlog/LogTable.h"
#include "FaultSweep.h"
#include "LogRig.h"
#include "MainFormProbe.h"

#include "Printers.h"

namespace {

// Day, month, hour, minute and second all differ, so swapped fields would show in the expected
// text "13:05:09   07.03.2024".
const QDateTime kWhen(QDate(2024, 3, 7), QTime(13, 5, 9));

struct Rig : LogRig {
    // A "ZUBO-30LOG" with three tenants in its table and `events` passages of tenant r % 4
    // (tenant 3 is not in the table).
    void connectTo(int events, const QString& model = QStringLiteral("ZUBO-30LOG"))
    {
        c = h.plug(model, ListedProduct(model));
        for (int i = 0; i < 3; ++i)
            c->setSlot(i, Tenant(i), QByteArray("Stanar ") + QByteArray::number(i), std::uint8_t(i + 1), 0);
        // Numbers start at 1, so the first five events belong to tenants 1, 2, 3, 0, 1. Odd ones
        // carry code 2 (relay on), even ones code 1 (relay off).
        for (int r = 1; r <= events; ++r)
            c->addEvent(SimController::makeEvent(Tenant(r % 4), kWhen.addSecs(r), r % 2 ? 2 : 1));
        h.start();
        // A failed ASSERT returns from this helper alone; the calling test runs on.
        ASSERT_TRUE(h.connect());
        // Connecting has traffic of its own. Dropping it here lets the tests expect exact request
        // counts and an empty notifier.
        c->clearRequestLog();
        h.notifier.clear();
    }
    QString text(const char* name) const { return logger->findChild<QLineEdit*>(QString::fromLatin1(name))->text(); }
    QStringList counters() const { return {text("ledtTotal"), text("ledtAvalabile"), text("ledtInList")}; }
    // The table is a child of the window, so the reference is good only until the window is
    // destroyed.
    LogTable& rows() const { return *logger->findChild<LogTable*>(QStringLiteral("cdsLogs")); }
    QProgressBar* gauge() const { return logger->findChild<QProgressBar*>(QStringLiteral("Gauge1")); }
    QTableView* grid() const { return logger->findChild<QTableView*>(QStringLiteral("dbgrdLogs")); }
    // Everything of the window but the gauge and "Prekini", disabled while the read runs.
    QWidget* panel() const { return logger->findChild<QWidget*>(QStringLiteral("pnlLog")); }
    QPushButton* stopButton() const { return logger->findChild<QPushButton*>(QStringLiteral("btnStopRead")); }
    QString progressText() const { return logger->findChild<QLabel*>(QStringLiteral("lblProgress"))->text(); }
    // The leading :: is needed: without it the name would find this member and not the free
    // function.
    bool connected() const { return ::connected(h); }
};

class LoggerTest : public ::testing::Test, public Rig {};

}  // namespace

// Covers a log that is empty, partly filled, exactly full and overflowed. A local Rig per case
// gives each size a fresh controller and window.
TEST(LoggerWindow, CountersRowsAndGauge)
{
    struct Case {
        int events;
        QStringList counters;
        qint64 first, last;
        int requests;
    };
    // With three events to an answer, 5 events take 2 reads and 8192 take 2731 (2730 full ones and
    // one with 2). After 10000 events the oldest left is 10000 - 8192 + 1 = 1809, and the read
    // count stays 2731. An empty log needs no event read at all.
    const Case cases[] = {
        {0, {"0", "0", "0"}, 0, 0, 0},
        {5, {"5", "5", "5"}, 1, 5, 2},
        {8192, {"8192", "8192", "8192"}, 1, 8192, 2731},
        {10000, {"10000", "8192", "8192"}, 1809, 10000, 2731},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.events);
        Rig r;
        r.connectTo(k.events);
        ASSERT_NE(r.open(), nullptr);
        EXPECT_EQ(r.counters(), k.counters);
        EXPECT_EQ(r.c->requestCount(ZB30_GET_LOG_STATUS), 1);
        EXPECT_EQ(r.c->requestCount(ZB30_READ_EVENTS), k.requests);
        // Both ends count, so 10000 - 1809 + 1 = 8192. The empty case has 0 at both ends and must
        // give 0, not 1.
        const int n = int(k.last - k.first + (k.events ? 1 : 0));
        ASSERT_EQ(r.rows().count(), n);
        EXPECT_EQ(r.grid()->model()->rowCount(), n);
        if (n > 0) {
            EXPECT_EQ(r.rows().row(0).RefNo, k.first);
            EXPECT_EQ(r.rows().row(n - 1).RefNo, k.last);
            EXPECT_EQ(r.gauge()->maximum(), n);
            EXPECT_EQ(r.gauge()->value(), n);
        }
        EXPECT_TRUE(r.panel()->isEnabled());
        EXPECT_FALSE(r.rows().controlsDisabled());
        EXPECT_TRUE(r.h.notifier.log.empty()) << "no message, no beep";
        EXPECT_TRUE(r.connected());
    }
}

TEST_F(LoggerTest, RowsCarryTimesKeysOwnersAndEvents)
{
    // Starts with an empty log, so the records added below get the numbers 1 to 5.
    connectTo(0);
    c->addEvent(SimController::makeEvent(Tenant(1), kWhen, 2));
    c->addEvent(SimController::makeEvent(Tenant(3), kWhen, 1));
    // A clock record carries two times: 47 seconds before 13:05:09 is 13:04:22. The old time goes
    // into the key column and the difference into the owner column.
    c->addEvent(SimController::makeClockEvent(kWhen.addSecs(-47), kWhen));
    SimController::Event broken = SimController::makeEvent(Tenant(2), kWhen, 7);
    broken.raw[13] = 0x13;  // month 13
    c->addEvent(broken);
    c->addEvent(SimController::makeEvent(Tenant(0), kWhen, 3));
    ASSERT_NE(open(), nullptr);

    const QString t1 = SimController::idToText(Tenant(1));
    const QString t3 = SimController::idToText(Tenant(3));
    const QString t2 = SimController::idToText(Tenant(2));
    const QString t0 = SimController::idToText(Tenant(0));
    const QStringList expected[] = {
        {"1", "13:05:09   07.03.2024", t1, "Stanar 1", "Rele uključen"},
        {"2", "13:05:09   07.03.2024", t3, "", "Rele isključen"},
        {"3", "13:05:09   07.03.2024", "staro vreme:  13:04:22  07.03.2024", "Razlika u vremenima: 47 sekundi",
         "Sinhronizacija časovnika"},
        {"4", "??:??:??   ??.??.????", t2, "Stanar 2", "???"},
        {"5", "13:05:09   07.03.2024", t0, "Stanar 0", "Rele uključen (START)"},
    };
    QAbstractItemModel* m = grid()->model();
    ASSERT_EQ(m->rowCount(), 5);
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 5; ++col)
            EXPECT_EQ(m->data(m->index(row, col)).toString(), expected[row][col]) << row << "," << col;
    EXPECT_EQ(counters(), (QStringList{"5", "5", "5"}));
    // The lookups leave the key table on the last key found.
    const KeyTable& keys = h.session().keyTable();
    // Row 5 is the last one and belongs to tenant 0, who is in the key table, so a current row
    // must exist and hold that key.
    ASSERT_GE(keys.currentRow(), 0);
    EXPECT_EQ(keys.row(keys.currentRow()).KeyID, t0);
}

TEST_F(LoggerTest, ShortAnswerSkipsTheRecordsThatDidNotCome)
{
    connectTo(5);
    // The first answer comes one record short: it brings 1 and 2 and lacks 3. The next read still
    // starts at 4, so the gap is passed over and not asked for again.
    c->shortenEventAnswers(1);
    ASSERT_NE(open(), nullptr);
    std::vector<qint64> numbers;
    for (int i = 0; i < rows().count(); ++i)
        numbers.push_back(rows().row(i).RefNo);
    EXPECT_EQ(numbers, (std::vector<qint64>{1, 2, 4, 5}));
    EXPECT_EQ(counters(), (QStringList{"5", "5", "4"}));
    // The maximum is the number of records expected, the value the number that came, so a gap
    // leaves the gauge at 4 of 5.
    EXPECT_EQ(gauge()->maximum(), 5);
    EXPECT_EQ(gauge()->value(), 4);
    EXPECT_TRUE(h.notifier.log.empty());
    EXPECT_TRUE(connected());
}

TEST(LoggerWindow, EachFailureTextEndsTheConnectionAndKeepsTheRows)
{
    using K = SimController::FaultKind;
    struct Case {
        const char* what;
        std::function<void(SimController&)> arm;
        QStringList texts;
        int rows;
        QStringList counters;
    };
    // The second value of an injected fault is how many such requests are answered properly first.
    // At three records each, 10 good reads leave 30 rows, 4 leave 12 and 1 leaves 3; the over-long
    // count comes after 2 good reads and leaves 6. When the status read itself fails, the counters
    // stay blank.
    const Case cases[] = {
        {"status lost",
         [](SimController& c) {
             c.injectFault({ZB30_GET_LOG_STATUS, 0, K::NoAnswer, 1});
         },
         {"ReceiveError: TimeOut", "USB ConnectError: E05-3"},
         0,
         {"", "", ""}},
        {"status refused",
         [](SimController& c) {
             c.injectFault({ZB30_GET_LOG_STATUS, 0, K::WrongLength, 1});
         },
         {"USB ConnectError: E06-3"},
         0,
         {"", "", ""}},
        {"events lost",
         [](SimController& c) {
             c.injectFault({ZB30_READ_EVENTS, 10, K::NoAnswer, 1});
         },
         {"ReceiveError: TimeOut", "USB ConnectError: E47-1"},
         30,
         {"10000", "8192", "30"}},
        {"events refused",
         [](SimController& c) {
             c.injectFault({ZB30_READ_EVENTS, 4, K::WrongCode, 1});
         },
         {"USB ConnectError: E47-2"},
         12,
         {"10000", "8192", "12"}},
        {"ESP data taken as the answer",
         [](SimController& c) {
             c.injectFault({ZB30_READ_EVENTS, 1, K::EspDataFirst, 1});
         },
         {"USB ConnectError: E47-2"},
         3,
         {"10000", "8192", "3"}},
        {"over-long count",
         [](SimController& c) { c.overstateEventCount(4, 2); },
         {"USB ConnectError: E47-2"},
         6,
         {"10000", "8192", "6"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.connectTo(10000);
        k.arm(*r.c);
        // Starts true, so a run in which the callback never fires fails the check below.
        bool enabledAtTheMessage = true;
        r.h.notifier.onShow = [&](MsgKind, const QString&) {
            enabledAtTheMessage = r.logger && r.panel()->isEnabled();
        };
        ASSERT_NE(r.open(), nullptr);
        EXPECT_EQ(r.h.notifier.texts(), k.texts);
        ASSERT_FALSE(r.h.notifier.log.empty());
        // The beep is logged as an entry of its own that texts() leaves out, so it can be last
        // here without being listed in k.texts.
        EXPECT_EQ(r.h.notifier.log.back().text, QStringLiteral("<beep>")) << "the beep after the text";
        EXPECT_EQ(r.h.notifier.beeps, 1);
        EXPECT_FALSE(enabledAtTheMessage) << "disabled for the whole read";
        EXPECT_FALSE(r.connected()) << "the failure ending disconnects";
        EXPECT_TRUE(r.h.action("actConnectUSB")->isEnabled());
        EXPECT_TRUE(r.panel()->isEnabled());
        EXPECT_TRUE(r.logger->isVisible());
        EXPECT_EQ(r.rows().count(), k.rows);
        EXPECT_EQ(r.grid()->model()->rowCount(), k.rows) << "the grid shows what the table holds";
        EXPECT_FALSE(r.rows().controlsDisabled());
        EXPECT_EQ(r.counters(), k.counters);
        // The rows kept are the unbroken beginning of the read: 30 rows run from 1809 to 1838.
        for (int i = 0; i < k.rows; ++i)
            ASSERT_EQ(r.rows().row(i).RefNo, 1809 + i);
    }
}

TEST_F(LoggerTest, MainWindowHiddenWhileOpenAndShownInTheLogWindowsPlace)
{
    connectTo(3);
    ASSERT_TRUE(h.main()->isVisible());
    // A width of 1060 is above the 1024 the log window needs, so that window can take the place
    // over unchanged. The geometry is read back after settling, since the window system may adjust
    // what was asked for.
    h.main()->setGeometry(QRect(30, 20, 1060, 740));
    h.settle();
    const QRect mainPlace = h.main()->geometry();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(logger->geometry(), mainPlace) << "opens in the main window's place";
    EXPECT_FALSE(h.main()->isVisible());
    EXPECT_FALSE(h.main()->isEnabled());
    EXPECT_TRUE(logger->isVisible());
    EXPECT_GE(logger->width(), 1024);

    logger->setGeometry(QRect(40, 50, 1100, 760));
    h.settle();
    // Must be taken before closing, which destroys the window.
    const QRect placed = logger->geometry();
    closeLogger();
    EXPECT_TRUE(logger.isNull());
    EXPECT_TRUE(h.main()->isVisible());
    EXPECT_TRUE(h.main()->isEnabled());
    EXPECT_EQ(h.main()->geometry(), placed);
    EXPECT_TRUE(connected());

    // Every opening reads anew into an empty table.
    c->addEvent(SimController::makeEvent(Tenant(0), kWhen, 2));
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(rows().count(), 4);
    EXPECT_EQ(counters(), (QStringList{"4", "4", "4"}));
    logger->showMaximized();
    h.settle();
    closeLogger();
    EXPECT_TRUE(h.main()->isMaximized());
}

TEST_F(LoggerTest, WifiModelOpensTheLogToo)
{
    connectTo(7, QStringLiteral("ZUBO-30WiFi"));
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(counters(), (QStringList{"7", "7", "7"}));
    EXPECT_EQ(rows().count(), 7);
}

TEST_F(LoggerTest, OwnerColumnTakesWhatTheOthersLeave)
{
    connectTo(3);
    ASSERT_NE(open(), nullptr);
    QHeaderView* header = grid()->horizontalHeader();
    for (const QSize size : {QSize(1024, 600), QSize(1400, 800), QSize(1200, 500)}) {
        logger->resize(size);
        h.settle();
        // Column 3 gets the grid's width less the other four columns and less 40. The sizes go up
        // and then down again, so the rule is checked for growing and for shrinking.
        const int others =
            header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2) + header->sectionSize(4);
        EXPECT_EQ(header->sectionSize(3), grid()->width() - others - 40) << size.width();
    }
    for (const char* name : {"ledtTotal", "ledtAvalabile", "ledtInList"}) {
        auto* edit = logger->findChild<QLineEdit*>(QString::fromLatin1(name));
        EXPECT_TRUE(edit->isReadOnly()) << name;
        EXPECT_TRUE(edit->alignment() & Qt::AlignRight) << name;
    }
    EXPECT_EQ(logger->windowTitle(), QStringLiteral("Dnevnik događaja:"));
    EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(LoggerTest, CloseBoxDuringTheReadWaitsForTheExchangeAndEndsCleanly)
{
    connectTo(10000);
    // Slows the reports by 1000 microseconds, so that the read really waits for its answers; the
    // close is to land in such a wait.
    h.hid.setReportLatencyUs(1000);
    // The read runs inside the event loop's waits: the close comes while the 50th event read
    // waits for its answer (the status read goes first).
    bool enabledWhileReading = true;
    bool armed = false;
    // Waits count from 0 and the status read has the first, so index 50 is the 50th event read.
    // The callback looks at logger when it runs, by which time the lines after the trigger have
    // set it.
    sweep::InsideNextWait(
        h.hid, h.hid.pluggedPaths().front(),
        [&] {
            armed = true;
            enabledWhileReading = panel()->isEnabled();
            logger->close();
        },
        50);
    h.trigger("actLogs");
    logger = VisibleWindow<TfrmLogger>();
    ASSERT_NE(logger, nullptr);
    // logger turns null when the window is destroyed, so this waits for its real end, not just for
    // it to be hidden. The read goes on in the event loop that runs here.
    ASSERT_TRUE(QTest::qWaitFor([this] { return logger.isNull(); }, 60000));
    EXPECT_TRUE(armed);
    EXPECT_FALSE(enabledWhileReading);
    h.settle();
    // The exchange under way is finished, hence 50. The count is compared again after more event
    // processing, which would bring out a read sent late.
    const int asked = c->requestCount(ZB30_READ_EVENTS);
    EXPECT_EQ(asked, 50);
    h.settle(20);
    EXPECT_EQ(c->requestCount(ZB30_READ_EVENTS), asked) << "nothing is sent after the close";
    EXPECT_TRUE(h.notifier.log.empty()) << "no failure text, no beep";
    EXPECT_TRUE(connected());
    EXPECT_TRUE(h.main()->isVisible());
    EXPECT_TRUE(h.main()->isEnabled());
}

TEST_F(LoggerTest, CloseRequestedBetweenExchangesStopsAtTheNextOne)
{
    connectTo(10000);
    // Closed while the 100th event read goes out (the status read comes first): the read beside
    // the device stops before the next one.
    h.hid.onRequest(h.hid.pluggedPaths().front(), 100, SimHidController::HookPoint::BeforeWrite,
                    [this] { logger->close(); });
    h.trigger("actLogs");
    logger = VisibleWindow<TfrmLogger>();
    ASSERT_NE(logger, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] { return logger.isNull(); }, 60000));
    // The close came before the 100th request was written. That request still goes out and is
    // answered, so the count is 100 and not 99.
    EXPECT_EQ(c->requestCount(ZB30_READ_EVENTS), 100);
    EXPECT_TRUE(h.notifier.log.empty());
    EXPECT_TRUE(connected());
}

TEST_F(LoggerTest, PrekiniStopsBeforeTheNextReadAndKeepsWhatCame)
{
    connectTo(10000);
    // "Prekini" while the 100th event read goes out (the status read comes first).
    bool stopUsable = false, restDisabled = false;
    QString progressMeanwhile;
    // The states are recorded before the click, because the click changes them.
    h.hid.onRequest(h.hid.pluggedPaths().front(), 100, SimHidController::HookPoint::BeforeWrite, [&] {
        stopUsable = stopButton()->isVisible() && stopButton()->isEnabled();
        restDisabled = !panel()->isEnabled();
        progressMeanwhile = progressText();
        QTest::mouseClick(stopButton(), Qt::LeftButton);
    });
    ASSERT_NE(open(), nullptr);
    EXPECT_TRUE(stopUsable);
    EXPECT_TRUE(restDisabled);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ od 8192$")).match(progressMeanwhile).hasMatch())
        << progressMeanwhile.toStdString();

    EXPECT_EQ(c->requestCount(ZB30_READ_EVENTS), 100) << "stopped between two exchanges";
    // 100 reads of three records give 300 rows, 1809 to 2108; the read during which the button was
    // pressed still counts.
    ASSERT_EQ(rows().count(), 300);
    EXPECT_EQ(rows().row(0).RefNo, 1809);
    EXPECT_EQ(rows().row(299).RefNo, 2108);
    EXPECT_EQ(counters(), (QStringList{"10000", "8192", "300"}));
    EXPECT_EQ(progressText(), QStringLiteral("300 od 8192 (prekinuto)"));
    // No failure: no text, no beep, the connection kept; the window usable, the rows archived.
    EXPECT_TRUE(h.notifier.log.empty());
    EXPECT_TRUE(connected());
    EXPECT_TRUE(panel()->isEnabled());
    EXPECT_FALSE(stopButton()->isVisible());
    EXPECT_TRUE(logger->isVisible());
    // Just the 1808 overwritten records are named as not fetched. Those from 2109 on are still in
    // the controller and aren't reported as lost.
    EXPECT_EQ(logger->findChild<QLabel*>(QStringLiteral("lblArchive"))->text(),
              QStringLiteral("Arhiva: 300 događaja, novih 300; nisu preuzeti 1–1808."));

    // A whole read afterwards shows its numbers, and no stop.
    closeLogger();
    ASSERT_NE(open(), nullptr);
    // The stop leaves nothing behind: the read begins again at the oldest record and brings the
    // full 8192.
    EXPECT_EQ(progressText(), QStringLiteral("8192 od 8192"));
    EXPECT_EQ(rows().count(), 8192);
}
