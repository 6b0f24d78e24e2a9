// "Aplikacija → Arhiva dnevnika…": the archived controllers without a connection, one archive in
// the log window read only, and the download of only the new events from the archive's
// controller.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include "AppHarness.h"
#include "eventlog/EventArchive.h"
#include "eventlog/forms/TfrmArchives.h"
#include "eventlog/forms/TfrmLogger.h"
#include "LogRig.h"
#include "MainFormProbe.h"
#include "Printers.h"
#include "register/ProgramRegister.h"

using namespace eventlog;

namespace {

// Event r happens r minutes after this moment, both in rows made here and in events added to the
// simulated controller.
const QDateTime kStart(QDate(2024, 3, 1), QTime(8, 0));
const QDateTime kDownloaded(QDate(2024, 3, 7), QTime(13, 5));

// Archived rows as a download gives them: event r of tenant r % 4, a passage a minute.
std::vector<LogRow> Rows(qint64 first, qint64 last, int life = 0)
{
    // Both ends belong to the range: Rows(20, 30) gives 11 rows.
    std::vector<LogRow> rows;
    for (qint64 r = first; r <= last; ++r) {
        // The four tenants take key numbers 0 to 3 above the base and each further life adds 16,
        // so two lives never share a key. Odd events get kind 2, even ones kind 1.
        const SimController::Event e = SimController::makeEvent(
            SimController::makeKeyId(0x01, 0xC0FFEE + std::uint64_t(r % 4) + std::uint64_t(life) * 16),
            kStart.addSecs(r * 60), r % 2 ? 2 : 1);
        // The owner index is empty, so decoding cannot find a name; the owner is set by hand on
        // the next line.
        LogRow row = DecodeRecord(e.raw.data(), r, OwnerIndex{});
        row.Owner = QStringLiteral("Stanar %1").arg(r % 4);
        rows.push_back(row);
    }
    return rows;
}

// Adds the archive window to the log rig. The helpers that look into the window read the archives
// pointer, so openArchives must have succeeded before they are called.
struct Rig : LogRig {
    reg::Register& store() const { return *h.windows->registry->store(); }
    // An archive of downloads made earlier, merged as the log window merges it.
    void archive(const QString& serial, const QString& identification, const std::vector<LogRow>& rows)
    {
        // Serial, model and identification are what a connected controller would supply; here they
        // are made up, so an archive can exist without any connection.
        TConnectedDevice facts;
        facts.SerialNumber = serial;
        facts.ModelName = QStringLiteral("ZUBO-30LOG");
        facts.Identification = identification;
        ASSERT_TRUE(store().mergeEvents(facts, rows, {kDownloaded, facts.ModelName, identification, 0, true}).ok)
            << store().failureText().toStdString();
    }
    qint64 archived(const QString& serial) const
    {
        // -1 means there is no archive for the serial, which keeps it apart from an archive
        // holding 0 events.
        const std::unique_ptr<EventArchive> a = store().archive(serial);
        return a ? a->eventCount() : -1;
    }
    TfrmArchives* openArchives()
    {
        // A missing menu entry is recorded as a failure and ends in a null return, so callers
        // assert on the result before they use the window.
        QAction* item = h.main()->findChild<QAction*>(QStringLiteral("mniLogArchives"));
        EXPECT_TRUE(item && item->isEnabled());
        if (!item)
            return nullptr;
        item->trigger();
        archives = VisibleWindow<TfrmArchives>();
        return archives;
    }
    // The grid's texts, a row a line.
    QStringList listed() const
    {
        // Reads the item of each cell without a check, so the window has to fill every column of a
        // row. Joining the cells lets one comparison cover content, columns and order.
        QStringList out;
        const QTableWidget* grid = archives->dbgrdArchives();
        for (int r = 0; r < grid->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < grid->columnCount(); ++c)
                cells << grid->item(r, c)->text();
            out << cells.join(u" | ");
        }
        return out;
    }
    QPushButton* button(const char* name) const { return archives->findChild<QPushButton*>(QString::fromLatin1(name)); }
    QString label(const char* name) const { return archives->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    // The serial stands in column 0. Looking the row up spares the tests from relying on the sort
    // order; -1 means not listed.
    int rowOf(const QString& serial) const
    {
        for (int r = 0; r < archives->dbgrdArchives()->rowCount(); ++r)
            if (archives->dbgrdArchives()->item(r, 0)->text() == serial)
                return r;
        return -1;
    }
    // A controller of the log model, its ring filled, connected; its first download archived.
    void connectLogController(int events)
    {
        // Serial, identification and the first events are set before the connect, so the session
        // and the first download already see them.
        c = h.plug(QStringLiteral("ZUBO-30LOG"), QStringLiteral("ZUBO-30LOG"));
        c->state().serialNumber = QStringLiteral("00004711");
        c->state().identification = QStringLiteral("Ulaz A");
        addEvents(events);
        h.start();
        ASSERT_TRUE(h.connect());
        // Opening the log window makes the first download, which creates the archive the tests go
        // on from. The window is then closed and the notifier emptied, so later checks see only
        // their own messages.
        ASSERT_NE(open(), nullptr);
        closeLogger();
        h.notifier.clear();
    }
    void addEvents(int n)
    {
        for (int k = 0; k < n; ++k) {
            // Goes on from the controller's running total: after 10000 events the next one is
            // number 10001, with its tenant and time following the same rule as in Rows.
            const int r = int(c->state().totalActivations) + 1;
            c->addEvent(SimController::makeEvent(Tenant(r % 4), kStart.addSecs(r * 60), r % 2 ? 2 : 1));
        }
    }
    void download()
    {
        // The settling afterwards lets the labels and the grid catch up before they are read.
        button("btnDownloadNew")->click();
        h.settle();
    }

    // Turns null by itself when the window is destroyed, which the waits for closing rely on.
    QPointer<TfrmArchives> archives;
};

// A file that cannot be opened gives an empty array, not a test failure.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(ArchiveWindow, ListsTheArchivedControllersAndShowsOneWithoutAConnection)
{
    Rig r;
    r.h.start();
    r.archive(QStringLiteral("00004711"), QStringLiteral("Ulaz A"), Rows(1, 500));
    r.archive(QStringLiteral("00000042"), QStringLiteral("Garaža"), Rows(20, 30));
    // Files of the old layout are the import's (test_registerarchive), not the list's.
    const QString junk = r.h.state.DocumentsFolder + u"/Arhiva dnevnika/00000999.sqlite"_qs;
    // The folder may not exist yet, and opening a file for writing does not create it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(junk).absolutePath()));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'z'));
    }
    // The register's check has to be over before its bytes are taken for the comparison at the end
    // of the test.
    r.h.windows->registry->waitForCheck();
    const QString path = r.h.windows->registry->path();
    const QByteArray before = Bytes(path);

    ASSERT_FALSE(connected(r.h));
    ASSERT_NE(r.openArchives(), nullptr);
    EXPECT_FALSE(r.h.main()->isEnabled()) << "the main window waits while the window is open";
    // The rows come in the order of the serials, not in the order of archiving: 00000042 was
    // merged second. Its 11 events are numbers 20 to 30.
    EXPECT_EQ(r.listed(),
              (QStringList{u"00000042 | Garaža | 07.03.2024 13:05 | 11"_qs,
                           u"00004711 | Ulaz A | 07.03.2024 13:05 | 500"_qs}));
    EXPECT_FALSE(r.button("btnDownloadNew")->isEnabled()) << "no controller to download from";

    // Row 1 is 00004711 with the 500 events, as the list above shows.
    r.archives->dbgrdArchives()->selectRow(1);
    ASSERT_TRUE(r.button("btnOpenArchive")->isEnabled());
    r.button("btnOpenArchive")->click();
    r.h.settle();
    r.logger = VisibleWindow<TfrmLogger>();
    ASSERT_NE(r.logger, nullptr);
    // The window can be visible before the archive is in it, so the row count is read only after
    // this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.logger->showingArchive(); }, 5000));
    // The archive, read only: nothing to download, the counters of a download empty.
    auto* grid = r.logger->dbgrdLogs();
    EXPECT_EQ(grid->model()->rowCount(), 500);
    // The first row is event 1, and 1 % 4 gives Stanar 1.
    EXPECT_EQ(grid->model()->data(grid->model()->index(0, 3)).toString(), QStringLiteral("Stanar 1"));
    EXPECT_FALSE(r.logger->findChild<QRadioButton*>(QStringLiteral("rbtnLastDownload"))->isEnabled());
    EXPECT_EQ(r.logger->ledtTotal()->text(), QString());
    EXPECT_EQ(r.logger->ledtInList()->text(), QStringLiteral("500"));
    EXPECT_EQ(
        r.logger->findChild<QLabel*>(QStringLiteral("lblArchive"))->text(),
        QStringLiteral("Arhiva kontrolera 00004711 (Ulaz A): 500 događaja; poslednje preuzimanje 07.03.2024 13:05."));
    // Events 2, 6, 10 up to 498 belong to tenant 2: 500 / 4 = 125. The text is typed in lower
    // case, so the search must ignore case.
    QTest::keyClicks(r.logger->findChild<QLineEdit*>(QStringLiteral("edtLogSearch")), QStringLiteral("stanar 2"));
    EXPECT_EQ(r.logger->ledtInList()->text(), QStringLiteral("125"));
    r.logger->close();
    // Waits until the log window is destroyed, not just hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.logger.isNull(); }, 2000));

    r.archives->close();
    // Either ending will do here: the window destroyed or merely hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.archives || !r.archives->isVisible(); }, 2000));
    r.h.settle();
    EXPECT_TRUE(r.h.main()->isEnabled());
    EXPECT_TRUE(r.h.action("actConnectUSB")->isEnabled()) << "connecting works again at once";
    EXPECT_TRUE(r.h.notifier.log.empty());
    EXPECT_EQ(Bytes(path), before) << "looking changes nothing";
    EXPECT_EQ(Bytes(junk), QByteArray(4096, 'z'));
}

TEST(ArchiveWindow, DownloadsOnlyTheNewEventsOfTheConnectedController)
{
    Rig r;
    // The ring keeps the last 8192 of the 10000 events, so the archive starts with 8192.
    r.connectLogController(10000);
    r.archive(QStringLiteral("00000042"), QStringLiteral("Garaža"), Rows(20, 30));
    // These come after the first download and are the only events the archive lacks.
    r.addEvents(300);
    ASSERT_NE(r.openArchives(), nullptr);
    // With a controller connected, the button still depends on the selected row: the archive's
    // serial has to be the connected controller's.
    r.archives->dbgrdArchives()->selectRow(r.rowOf(QStringLiteral("00000042")));
    EXPECT_FALSE(r.button("btnDownloadNew")->isEnabled()) << "another controller's archive";
    r.archives->dbgrdArchives()->selectRow(r.rowOf(QStringLiteral("00004711")));
    ASSERT_TRUE(r.button("btnDownloadNew")->isEnabled());

    // The requests of the connect and of the first download must not enter the counts below.
    r.c->clearRequestLog();
    r.download();
    EXPECT_EQ(r.c->requestCount(ZB30_GET_LOG_STATUS), 1);
    // A read brings up to three records: 1 overlapping and 300 new make 301, which takes 100 full
    // reads and one more for the last record.
    EXPECT_EQ(r.c->requestCount(ZB30_READ_EVENTS), 101) << "the overlap record and the 300 new";
    // 8192 + 300 = 8492; the overlap record is already in the archive and is not counted again.
    EXPECT_EQ(r.label("lblDownload"), QStringLiteral("Arhiva: 8492 događaja, novih 300."));
    EXPECT_EQ(r.label("lblProgress"), QStringLiteral("301 od 301"));
    // The time of this download is the real clock's, so it is taken from the grid itself; the
    // check is on the other columns.
    EXPECT_TRUE(r.listed().contains(u"00004711 | Ulaz A | "_qs +
                                    r.archives->dbgrdArchives()->item(r.rowOf(u"00004711"_qs), 2)->text() +
                                    u" | 8492"_qs));
    EXPECT_TRUE(r.h.notifier.log.empty());
    EXPECT_TRUE(connected(r.h));

    // Nothing new: the overlap alone.
    r.c->clearRequestLog();
    r.download();
    // The overlap record is read even when nothing was added, hence one read and not none.
    EXPECT_EQ(r.c->requestCount(ZB30_READ_EVENTS), 1);
    EXPECT_EQ(r.label("lblDownload"), QStringLiteral("Arhiva: 8492 događaja, novih 0."));
}

TEST(ArchiveWindow, PrekiniAndFailuresKeepWhatCame)
{
    using K = SimController::FaultKind;
    // Two ways to break off at the same point, so that both must leave the same 8192 + 62 = 8254
    // events and differ only in messages and connection.
    const struct {
        const char* what;
        bool stop;  // else an event read lost
        QStringList texts;
        QString label;
        bool stillConnected;
    } cases[] = {
        {"Prekini while the 21st read goes out",
         true,
         {},
         u"Arhiva: 8254 događaja, novih 62. Preuzimanje je prekinuto."_qs,
         true},
        {"the 22nd read lost",
         false,
         {u"ReceiveError: TimeOut"_qs, u"USB ConnectError: E47-1"_qs},
         u"Arhiva: 8254 događaja, novih 62."_qs,
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh program and controller for each case, as the lost read ends the connection.
        Rig r;
        r.connectLogController(10000);
        r.addEvents(300);
        ASSERT_NE(r.openArchives(), nullptr);
        r.archives->dbgrdArchives()->selectRow(r.rowOf(QStringLiteral("00004711")));
        // 21 event reads answered (the status read goes first): 2 new with the overlap, 20 * 3 more.
        if (k.stop)
            r.h.hid.onRequest(r.h.hid.pluggedPaths().front(), 21, SimHidController::HookPoint::BeforeWrite,
                              [&] { QTest::mouseClick(r.button("btnStopDownload"), Qt::LeftButton); });
        else
            r.c->injectFault({ZB30_READ_EVENTS, 21, K::NoAnswer, 1});
        // The hook lets the status read and 20 event reads pass and acts as the 21st goes out,
        // which is still answered. The fault lets 21 event reads pass and swallows the 22nd.
        // Either way 21 answers arrive.
        r.download();
        EXPECT_EQ(r.h.notifier.texts(), k.texts);
        // A stop asked for by the operator is silent; a lost answer beeps once.
        EXPECT_EQ(r.h.notifier.beeps, k.stop ? 0 : 1);
        EXPECT_EQ(r.label("lblDownload"), k.label);
        EXPECT_EQ(connected(r.h), k.stillConnected);
        // The button follows the connection: after a stop the download can be started again, after
        // a lost read there is no controller to read from.
        EXPECT_EQ(r.button("btnDownloadNew")->isEnabled(), k.stillConnected);
        EXPECT_FALSE(r.button("btnStopDownload")->isVisible());
        EXPECT_TRUE(r.archives->isVisible()) << "the list stays to look at";
    }
}

TEST(ArchiveWindow, ClosedDuringTheDownloadItStopsAtTheNextExchangeAndKeepsWhatCame)
{
    Rig r;
    r.connectLogController(10000);
    r.addEvents(300);
    ASSERT_NE(r.openArchives(), nullptr);
    r.archives->dbgrdArchives()->selectRow(r.rowOf(QStringLiteral("00004711")));
    // The close box while the 10th event read goes out.
    r.h.hid.onRequest(r.h.hid.pluggedPaths().front(), 10, SimHidController::HookPoint::BeforeWrite,
                      [&] { r.archives->close(); });
    // Leaves just this download's reads in the count below.
    r.c->clearRequestLog();
    // Clicked directly, since the window closes during the download and the wait that follows is
    // for that.
    r.button("btnDownloadNew")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.archives || !r.archives->isVisible(); }, 10000));
    r.h.settle();
    // The close came as the 10th read went out; that read is finished, and an 11th is not sent.
    EXPECT_EQ(r.c->requestCount(ZB30_READ_EVENTS), 10);
    EXPECT_TRUE(r.h.notifier.log.empty()) << "no failure text, no beep";
    EXPECT_TRUE(connected(r.h));
    EXPECT_TRUE(r.h.main()->isEnabled());
    // The first read brings the overlap and 2 new records, the nine after it 3 each: 8192 + 29 =
    // 8221.
    EXPECT_EQ(r.archived(QStringLiteral("00004711")), 8192 + 2 + 9 * 3) << "the rows read before the close";
}
