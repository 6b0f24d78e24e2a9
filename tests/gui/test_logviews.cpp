// The log window's filter, CSV export and archive view.
#include <gtest/gtest.h>

#include <functional>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>

#include "AppHarness.h"
#include "eventlog/EventArchive.h"
#include "eventlog/forms/TfrmLogger.h"
#include "eventlog/LogTable.h"
#include "eventlog/LogView.h"
#include "LogRig.h"
#include "Printers.h"
#include "register/ProgramRegister.h"

namespace {

// Event n falls n - 1 days after this, at 08:00, so in March the day equals the number: event 4 is
// on 4 March.
const QDateTime kStart(QDate(2024, 3, 1), QTime(8, 0));
// Indexed by tenant: 0 is Sasa Petrovic, 1 Jovana, 2 Djordje Ilic. Tenant 3 has no entry, which
// gives rows with an empty owner.
const char* const kOwners[] = {"Sasa Petrovic", "Jovana", "Djordje Ilic"};

struct Rig : LogRig {
    // A "ZUBO-30LOG" named "Ulaz A" with three tenants; `events` passages of tenant r % 4 (tenant 3
    // is not in the key list), one a day from 1 March 2024, relay on for odd numbers.
    void connectTo(int events, const std::function<void()>& beforeStart = {})
    {
        c = h.plug(QStringLiteral("ZUBO-30LOG"));
        // The identification turns up in the file name suggested for the export; the serial number
        // is what archived() asks the register for.
        c->state().identification = QStringLiteral("Ulaz A");
        c->state().serialNumber = QStringLiteral("00004711");
        for (int i = 0; i < 3; ++i)
            c->setSlot(i, Tenant(i), QByteArray(kOwners[i]), std::uint8_t(i + 1), 0);
        addEvents(events);
        // Runs before the start, so a test can put a register file in place before the program
        // opens it.
        if (beforeStart)
            beforeStart();
        h.start();
        ASSERT_TRUE(h.connect());
        h.notifier.clear();
    }
    // Continues the controller's own numbering, so repeated calls extend one series: after 100
    // events the next is number 101, dated 9 June 2024. tenantShift moves the owners but leaves
    // numbers and dates alone, which makes records that differ from earlier ones with the same
    // numbers.
    void addEvents(int n, int tenantShift = 0)
    {
        // Read once before the loop, because adding an event raises the counter; read inside, it
        // would count the earlier steps twice.
        const std::uint32_t from = c->state().totalActivations;
        for (int k = 1; k <= n; ++k) {
            const int r = int(from) + k;
            c->addEvent(SimController::makeEvent(Tenant((r + tenantShift) % 4), kStart.addDays(r - 1), r % 2 ? 2 : 1));
        }
    }
    template <class T>
    T* get(const char* name) const
    {
        return logger->findChild<T*>(QString::fromLatin1(name));
    }
    QTableView* grid() const { return get<QTableView>("dbgrdLogs"); }
    // Numbers of the event rows shown; a marker shows as 0.
    std::vector<qint64> shown() const
    {
        std::vector<qint64> out;
        // Both views are expected to give the grid a LogGridModel; the cast yields null for any
        // other model. Event numbers start at 1, so 0 is free to stand for a marker.
        const auto* view = qobject_cast<LogGridModel*>(grid()->model());
        for (int i = 0; i < view->rowCount(); ++i)
            out.push_back(view->isMarker(i) ? 0 : view->event(i).value_or(eventlog::LogRow{}).RefNo);
        return out;
    }
    // The archive lives in the register.
    QString archivePath() const
    {
        return reg::RegisterPath(h.documents.filePath(QStringLiteral("ZUBO-30 Device Menagement")));
    }
    // The events the register keeps of the controller; -1 while it keeps none.
    qint64 archived() const
    {
        // Either step can come back empty: the register itself, or its archive for this serial
        // number. The archive object lives for this call alone.
        reg::Register* r = h.windows->registry->store();
        const std::unique_ptr<eventlog::EventArchive> a = r ? r->archive(QStringLiteral("00004711")) : nullptr;
        return a ? a->eventCount() : -1;
    }
};

// Both ends are included: Range(4, 8) gives 4, 5, 6, 7, 8. With first above last the result is
// empty.
std::vector<qint64> Range(qint64 first, qint64 last)
{
    std::vector<qint64> out;
    for (qint64 r = first; r <= last; ++r)
        out.push_back(r);
    return out;
}

// Returns the text behind the UTF-8 byte order mark. A file that can't be opened gives an empty
// string and one without the mark gives "<no BOM>", so either differs from the CSV text expected.
QString ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    return bytes.startsWith("\xEF\xBB\xBF") ? QString::fromUtf8(bytes.mid(3)) : QStringLiteral("<no BOM>");
}

}  // namespace

// The filters are set one after another and left standing, so each expectation depends on the
// steps above it.
TEST(LogViews, TheFilterNarrowsTheRowsReadAtOnce)
{
    Rig r;
    r.connectTo(12);
    ASSERT_NE(r.open(), nullptr);
    auto* shownLine = r.get<QLabel>("lblShown");
    EXPECT_EQ(shownLine->text(), QStringLiteral("Izdvojeno 12 od 12 događaja"));

    // Tenant r % 4: 1 is Jovana (1, 5, 9), 3 is not in the list (3, 7, 11).
    QTest::keyClicks(r.get<QLineEdit>("edtLogSearch"), QStringLiteral("JOVANA"));
    EXPECT_EQ(r.shown(), (std::vector<qint64>{1, 5, 9}));
    EXPECT_EQ(shownLine->text(), QStringLiteral("Izdvojeno 3 od 12 događaja"));
    EXPECT_EQ(r.get<QLineEdit>("ledtInList")->text(), QStringLiteral("3")) << "the rows shown";

    // Escape clears a search before it would close the window.
    QTest::keyClick(r.get<QLineEdit>("edtLogSearch"), Qt::Key_Escape);
    EXPECT_TRUE(r.logger->isVisible());
    EXPECT_EQ(r.shown().size(), 12u);

    // Relay off: the even numbers.
    auto* events = r.get<QComboBox>("cbxEvent");
    ASSERT_EQ(events->count(), 7);
    EXPECT_EQ(events->itemText(0), QStringLiteral("Svi događaji"));
    events->setCurrentIndex(events->findText(QStringLiteral("Rele isključen")));
    EXPECT_EQ(r.shown(), (std::vector<qint64>{2, 4, 6, 8, 10, 12}));

    // Dates: the edits stand on the rows' first and last day; switched on, they narrow.
    auto* from = r.get<QDateEdit>("dtpDateFrom");
    auto* to = r.get<QDateEdit>("dtpDateTo");
    EXPECT_EQ(from->date(), QDate(2024, 3, 1));
    EXPECT_EQ(to->date(), QDate(2024, 3, 12));
    EXPECT_FALSE(from->isEnabled());
    r.get<QCheckBox>("chkDateFrom")->setChecked(true);
    EXPECT_TRUE(from->isEnabled());
    // Both limits are inclusive: the events of 4 and 8 March stay, while the event filter, still
    // on relay off, takes out 5 and 7.
    from->setDate(QDate(2024, 3, 4));
    r.get<QCheckBox>("chkDateTo")->setChecked(true);
    to->setDate(QDate(2024, 3, 8));
    EXPECT_EQ(r.shown(), (std::vector<qint64>{4, 6, 8}));
    events->setCurrentIndex(0);
    EXPECT_EQ(r.shown(), Range(4, 8));
    EXPECT_EQ(shownLine->text(), QStringLiteral("Izdvojeno 5 od 12 događaja"));
    // Unchecking lifts the lower limit although the edit still holds 4 March.
    r.get<QCheckBox>("chkDateFrom")->setChecked(false);
    EXPECT_EQ(r.shown(), Range(1, 8));
    EXPECT_TRUE(r.h.notifier.log.empty());
}

TEST(LogViews, ATitleClickSortsTheDownloadAndTheArchiveNewestFirst)
{
    Rig r;
    r.connectTo(100);
    ASSERT_NE(r.open(), nullptr);
    // The first 100 events are archived by now. After 10000 more the controller holds the last
    // 8192 of 10100, from 1909 on, which leaves a gap in the archive.
    r.closeLogger();
    r.addEvents(10000);  // 101..1908 overwritten before this download
    ASSERT_NE(r.open(), nullptr);
    QHeaderView* header = r.grid()->horizontalHeader();
    // Clicks the middle of a title, because near its edge the header would take the press as the
    // start of a resize. The point is in the coordinates of the header's viewport.
    auto clickTitle = [&](int column) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
    };
    clickTitle(0);
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    std::vector<qint64> newestFirst = Range(1909, 10100);
    std::reverse(newestFirst.begin(), newestFirst.end());
    EXPECT_EQ(r.shown(), newestFirst) << "the first click puts the newest first";

    // The archive opens in the order chosen; its marker stays between the same numbers.
    r.get<QRadioButton>("rbtnArchive")->setChecked(true);
    std::vector<qint64> archived = newestFirst;
    // The gap's marker, shown as 0. In falling order it stands between 1909 and 100, at row 8192,
    // right behind the 8192 downloaded rows.
    archived.push_back(0);
    for (qint64 n = 100; n >= 1; --n)
        archived.push_back(n);
    EXPECT_EQ(r.shown(), archived);
    EXPECT_EQ(r.grid()->columnSpan(8192, 0), LogTable::kColumns) << "the marker row spans the grid";

    // By time, newest first too (one event a day): no markers then.
    clickTitle(1);
    // newestFirst runs from 10100 down, so its reverse iterators append 1909 to 10100 in rising
    // order before the whole is turned round.
    std::vector<qint64> byTime = Range(1, 100);
    byTime.insert(byTime.end(), newestFirst.rbegin(), newestFirst.rend());
    std::reverse(byTime.begin(), byTime.end());
    EXPECT_EQ(r.shown(), byTime);
    // Together with the click above these make three on the same title, after which no column is
    // sorted.
    clickTitle(1);
    clickTitle(1);
    EXPECT_EQ(header->sortIndicatorSection(), -1) << "the third click goes back to reading order";
    EXPECT_EQ(r.shown().front(), 1);

    // Owners alphabetically (Djordje Ilic, Jovana, none, Sasa Petrovic), in both views.
    clickTitle(3);
    // The first click on the owner title sorts upwards, unlike those on number and time. Rows
    // without an owner come first, as empty text, and Sasa Petrovic comes last.
    const QAbstractItemModel* m = r.grid()->model();
    EXPECT_EQ(m->data(m->index(0, 3)).toString(), QString());
    EXPECT_EQ(m->data(m->index(m->rowCount() - 1, 3)).toString(), QStringLiteral("Sasa Petrovic"));
    r.get<QRadioButton>("rbtnLastDownload")->setChecked(true);
    // Fetched again after the switch, so the check looks at whichever model the grid shows now.
    m = r.grid()->model();
    EXPECT_EQ(m->data(m->index(0, 3)).toString(), QString());
    EXPECT_EQ(m->data(m->index(m->rowCount() - 1, 3)).toString(), QStringLiteral("Sasa Petrovic"));
    EXPECT_TRUE(r.h.notifier.log.empty());
}

TEST(LogViews, DatesSpeakSerbianAndTakeTypedDates)
{
    Rig r;
    r.connectTo(3);
    ASSERT_NE(r.open(), nullptr);
    auto* from = r.get<QDateEdit>("dtpDateFrom");
    r.get<QCheckBox>("chkDateFrom")->setChecked(true);
    QCalendarWidget* calendar = from->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Monday);
    EXPECT_EQ(calendar->locale().standaloneMonthName(3), QStringLiteral("mart"));
    // Days count from 1 for Monday, so 4 is Thursday.
    EXPECT_EQ(calendar->locale().dayName(4, QLocale::ShortFormat), QStringLiteral("čet"));
    EXPECT_EQ(calendar->locale().monthName(8), QStringLiteral("avgust")) << "Latin, not Cyrillic";

    // Typed as shown, over the whole text or from the day on, in two digits or one.
    const struct {
        const char* typed;
        bool selectAll;
        QDate date;
    } typings[] = {
        {"02.03.2024", true, {2024, 3, 2}},
        {"03.03.2024", false, {2024, 3, 3}},
        {"2.3.2024", true, {2024, 3, 2}},
        {"1.3.2024", false, {2024, 3, 1}},
        {"14.3.2024", true, {2024, 3, 14}},
        // A day the shown month lacks, typed before the month and year that have it.
        {"30.04.2024", true, {2024, 4, 30}},
        {"31.12.2024", true, {2024, 12, 31}},
        {"28.02.2023", true, {2023, 2, 28}},
        {"29.02.2024", true, {2024, 2, 29}},
        {"31.05.2024", false, {2024, 5, 31}},
        // The day alone keeps the month and year; the dots may be left out.
        {"15", true, {2024, 5, 15}},
        {"01062024", true, {2024, 6, 1}},
    };
    from->setFocus();
    // The typings run on one edit, so each starts from the date the one before it left. "15" gives
    // 15 May 2024 because 31.05.2024 came just before; a changed order of the table would change
    // the results.
    for (const auto& t : typings) {
        SCOPED_TRACE(t.typed);
        if (t.selectAll)
            from->selectAll();
        else
            from->setSelectedSection(QDateTimeEdit::DaySection);
        // Keys arrive one at a time, so the edit passes through unfinished dates. Enter ends the
        // typing before the date is compared.
        QTest::keyClicks(from, QString::fromLatin1(t.typed));
        QTest::keyClick(from, Qt::Key_Enter);
        EXPECT_EQ(from->date(), t.date) << from->text().toStdString();
    }
    // Escape takes back a date begun.
    from->selectAll();
    // The last typing left 1 June 2024; the lone "3" is dropped, and both date and text go back to
    // it.
    QTest::keyClicks(from, QStringLiteral("3"));
    QTest::keyClick(from, Qt::Key_Escape);
    EXPECT_EQ(from->date(), QDate(2024, 6, 1));
    EXPECT_EQ(from->text(), QStringLiteral("01.06.2024"));

    // The lower limit has been switched on since the start of the test, so 2 March leaves events 2
    // and 3 of the three.
    from->setDate(QDate(2024, 3, 2));
    EXPECT_EQ(r.shown(), (std::vector<qint64>{2, 3}));
}

TEST(LogViews, NothingOverlapsOrIsCutAtTheMinimumWidth)
{
    Rig r;
    r.connectTo(3);
    ASSERT_NE(r.open(), nullptr);
    // The longest texts the rows above the grid carry.
    QTest::keyClicks(r.get<QLineEdit>("edtLogSearch"), QStringLiteral("Petrovic"));
    // Set after the search was typed, because filtering writes this label itself and would replace
    // the long text.
    r.get<QLabel>("lblShown")->setText(QStringLiteral("Izdvojeno 10000000 od 10000000 događaja"));
    r.get<QLabel>("lblArchive")
        ->setText(
            QStringLiteral("Arhiva: 10000000 događaja, novih 8192; nisu preuzeti 1234567–1240000; brojač događaja "
                           "krenuo je ispočetka."));
    for (const int width : {1024, 1366}) {
        SCOPED_TRACE(width);
        r.logger->resize(width, 720);
        r.h.settle();
        // Makes sure the window took the width asked for; a larger minimum would turn the 1024
        // pass into a check of some other width.
        ASSERT_EQ(r.logger->width(), width);
        for (const char* row : {"laySource", "layFilter", "layCounters"}) {
            SCOPED_TRACE(row);
            auto* layout = r.logger->findChild<QLayout*>(QString::fromLatin1(row));
            ASSERT_NE(layout, nullptr);
            std::vector<QWidget*> shown;
            // Spacers and nested layouts have no widget and hidden widgets take no room, so they
            // are left out of the comparison.
            for (int i = 0; i < layout->count(); ++i)
                if (QWidget* w = layout->itemAt(i)->widget(); w && w->isVisible())
                    shown.push_back(w);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                QWidget* w = shown[i];
                EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString() << " is cut";
                EXPECT_LE(w->geometry().right(), r.logger->rect().right()) << w->objectName().toStdString();
                for (std::size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(w->geometry().intersects(shown[j]->geometry()))
                        << w->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
            }
        }
        // The archive's line wraps rather than widen the window.
        auto* archive = r.get<QLabel>("lblArchive");
        // heightForWidth gives the height the wrapped text needs at the label's present width; a
        // lower label would cut off a line.
        EXPECT_GE(archive->height(), archive->heightForWidth(archive->width()));
    }
}

TEST(LogViews, ExportWritesTheRowsShownAsCsv)
{
    Rig r;
    r.connectTo(5);
    ASSERT_NE(r.open(), nullptr);
    // Of the five events number 4 alone belongs to tenant 0, so the file must hold that single row
    // and not the whole download.
    QTest::keyClicks(r.get<QLineEdit>("edtLogSearch"), QStringLiteral("sasa"));
    ASSERT_EQ(r.shown(), (std::vector<qint64>{4}));

    const QString path = r.h.documents.filePath(QStringLiteral("izvoz"));  // no extension: one is added
    r.h.files.nextSave = path;
    r.get<QPushButton>("btnExportCsv")->click();
    ASSERT_EQ(r.h.files.requests.size(), 1u);
    const FileDialogRequest& asked = r.h.files.requests[0];
    EXPECT_EQ(asked.folder, r.h.state.DocumentsFolder);
    EXPECT_EQ(asked.fileName,
              QStringLiteral("Dnevnik_Ulaz A_") + QDate::currentDate().toString(QStringLiteral("dd-MM-yyyy")) + ".csv");
    EXPECT_TRUE(asked.confirmOverwrite);
    EXPECT_TRUE(r.h.notifier.log.empty());

    // Time and key are taken from the grid's own cells, so the file is checked for agreeing with
    // the screen.
    const QAbstractItemModel* m = r.grid()->model();
    // The grid's columns as shown, and the time for spreadsheets (event 4 is on 4 March, 08:00).
    const QString expected = u"Abs.Br.,Vreme,ID ključa,Vlasnik ključa,Događaj,Vreme (ISO 8601)\r\n"_qs + u"4,"_qs +
        m->data(m->index(0, 1)).toString() + u","_qs + m->data(m->index(0, 2)).toString() +
        u",Sasa Petrovic,Rele isključen,2024-03-04T08:00:00\r\n"_qs;
    EXPECT_EQ(ReadFile(path + ".csv"), expected);

    // A folder in the way: the save's failure is told, as with key lists.
    ASSERT_TRUE(QDir().mkpath(r.h.documents.filePath(QStringLiteral("zauzeto.csv"))));
    r.h.files.nextSave = r.h.documents.filePath(QStringLiteral("zauzeto.csv"));
    r.get<QPushButton>("btnExportCsv")->click();
    ASSERT_EQ(r.h.notifier.texts().size(), 1);
    EXPECT_TRUE(r.h.notifier.texts()[0].startsWith(QStringLiteral("Nije moguće sačuvati datoteku: ")));
    EXPECT_EQ(r.h.notifier.log[0].kind, MsgKind::Error);

    // Nothing shown, nothing to save.
    r.h.notifier.clear();
    // Typed behind the "sasa" still in the box, which makes "sasazzz" and matches no row. The
    // request count then stays at 2, one for each of the two saves above, so no dialog came up for
    // this one.
    QTest::keyClicks(r.get<QLineEdit>("edtLogSearch"), QStringLiteral("zzz"));
    r.get<QPushButton>("btnExportCsv")->click();
    EXPECT_EQ(r.h.notifier.beeps, 1);
    EXPECT_EQ(r.h.files.requests.size(), 2u);
}

TEST(LogViews, EveryDownloadGoesIntoTheArchiveWhichShowsWhatWasLost)
{
    Rig r;
    r.connectTo(100);
    ASSERT_NE(r.open(), nullptr);
    EXPECT_EQ(r.archived(), 100);
    EXPECT_TRUE(r.get<QRadioButton>("rbtnArchive")->isEnabled());
    EXPECT_EQ(r.get<QLabel>("lblArchive")->text(), QStringLiteral("Arhiva: 100 događaja, novih 100."));
    r.closeLogger();

    // The ring overflows before the next download: 101..1908 are lost.
    r.addEvents(10000);
    ASSERT_NE(r.open(), nullptr);
    EXPECT_EQ(r.get<QLabel>("lblArchive")->text(),
              QStringLiteral("Arhiva: 8292 događaja, novih 8192; nisu preuzeti 101–1908."));
    EXPECT_EQ(r.shown(), Range(1909, 10100)) << "the grid still shows the download";

    r.get<QRadioButton>("rbtnArchive")->setChecked(true);
    EXPECT_TRUE(r.logger->showingArchive());
    std::vector<qint64> expected = Range(1, 100);
    // The marker takes row 100, right behind events 1 to 100. It doesn't count as an event: the
    // labels say 100 + 8192 = 8292, while the view has 8293 rows.
    expected.push_back(0);
    const std::vector<qint64> later = Range(1909, 10100);
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(r.shown(), expected);
    const QAbstractItemModel* m = r.grid()->model();
    EXPECT_EQ(m->data(m->index(100, 0)).toString(),
              QStringLiteral("… događaji 101–1908 nisu preuzeti (prepisani u uređaju)"));
    EXPECT_EQ(r.grid()->columnSpan(100, 0), LogTable::kColumns);
    EXPECT_EQ(m->data(m->index(0, 3)).toString(), QStringLiteral("Jovana")) << "owners as archived";
    EXPECT_EQ(r.get<QLabel>("lblShown")->text(), QStringLiteral("Izdvojeno 8292 od 8292 događaja"));

    // The same filter works on the archive.
    QTest::keyClicks(r.get<QLineEdit>("edtLogSearch"), QStringLiteral("djordje"));
    // Tenant 2 has the numbers that leave 2 when divided by 4. The first in the archive is 2; the
    // first in the download, which begins at 1909, is 1910.
    const std::vector<qint64> shown = r.shown();
    ASSERT_GT(shown.size(), 2u);
    EXPECT_EQ(shown[0], 2);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 0), 1) << "the marker stays";
    r.get<QRadioButton>("rbtnLastDownload")->setChecked(true);
    EXPECT_EQ(r.shown().front(), 1910) << "back to the download, filter kept";
    EXPECT_TRUE(r.h.notifier.log.empty());
}

TEST(LogViews, ACounterThatStartsAgainShowsAsANewEra)
{
    Rig r;
    r.connectTo(20);
    ASSERT_NE(r.open(), nullptr);
    r.closeLogger();
    // The counter starts from 1 again (other passages now).
    r.c->state().totalActivations = 0;
    // The shift gives the new events 1 to 5 other owners than the archived 1 to 5. Without it they
    // would be identical records, and nothing would tell the two series apart.
    r.addEvents(5, 1);
    ASSERT_NE(r.open(), nullptr);
    EXPECT_TRUE(r.get<QLabel>("lblArchive")->text().contains(QStringLiteral("brojač događaja krenuo je ispočetka")));
    r.get<QRadioButton>("rbtnArchive")->setChecked(true);
    std::vector<qint64> expected = Range(1, 20);
    // The new series stands behind the old one, with a marker at row 20, although its numbers
    // repeat. Ordering by number alone would mix the two.
    expected.push_back(0);
    expected.push_back(1);
    expected.push_back(2);
    expected.push_back(3);
    expected.push_back(4);
    expected.push_back(5);
    EXPECT_EQ(r.shown(), expected);
    const QAbstractItemModel* m = r.grid()->model();
    EXPECT_TRUE(m->data(m->index(20, 0))
                    .toString()
                    .startsWith(QStringLiteral("… brojač događaja kontrolera krenuo je ispočetka")));
}

TEST(LogViews, ADamagedArchiveIsToldAndLeftAsItIs)
{
    // The archive lives in the register: a register that is no database keeps none.
    Rig r;
    const QByteArray junk(5000, 'z');
    // Written before the start because that is when the register is opened. The file object closes
    // as the lambda ends, so the bytes are written out by then.
    r.connectTo(6, [&] {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(r.archivePath()).absolutePath()));
        QFile f(r.archivePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    });
    ASSERT_NE(r.open(), nullptr);
    EXPECT_EQ(r.shown(), Range(1, 6)) << "the download still shows";
    EXPECT_TRUE(r.h.notifier.texts().isEmpty()) << "the main window's bar said it at the start";
    EXPECT_EQ(r.get<QLabel>("lblArchive")->text(), QStringLiteral("(arhiva se ne vodi)"));
    EXPECT_TRUE(r.get<QLabel>("lblArchive")->toolTip().contains(QStringLiteral("Datoteka nije menjana")))
        << r.get<QLabel>("lblArchive")->toolTip().toStdString();
    EXPECT_FALSE(r.get<QRadioButton>("rbtnArchive")->isEnabled());
    // Compared byte for byte: a register that can't be read must not be repaired or overwritten.
    QFile f(r.archivePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
    EXPECT_TRUE(r.h.action("actDisconnect")->isEnabled()) << "the connection goes on";
}

TEST(LogViews, RowsOfAReadThatFailedPartWayAreArchivedToo)
{
    Rig r;
    r.connectTo(30);
    // Four reads of three records succeed and the fifth gets no answer, so 12 of the 30 events are
    // kept.
    r.c->injectFault({ZB30_READ_EVENTS, 4, SimController::FaultKind::NoAnswer, 1});
    ASSERT_NE(r.open(), nullptr);
    EXPECT_EQ(r.h.notifier.texts(), (QStringList{u"ReceiveError: TimeOut"_qs, u"USB ConnectError: E47-1"_qs}));
    EXPECT_EQ(r.shown(), Range(1, 12));

    EXPECT_EQ(r.archived(), 12);
    // The archive is there to look at, also without a connection.
    r.get<QRadioButton>("rbtnArchive")->setChecked(true);
    EXPECT_EQ(r.shown(), Range(1, 12));
}

TEST(LogViews, ClosedRightAfterTheReadTheRowsAreArchivedAllTheSame)
{
    Rig r;
    r.connectTo(9);
    r.h.trigger("actLogs");
    r.logger = VisibleWindow<TfrmLogger>();
    ASSERT_NE(r.logger, nullptr);
    // The rows come to the screen first; the window closes before the archive's turn.
    bool archivedAtTheEnd = true;
    // At this signal the register keeps no archive of the controller yet, so archived() gives -1
    // and the flag turns false. It starts true so that a signal that never comes is noticed.
    // Connecting after the trigger is early enough, because the read goes on in the event loop
    // below.
    QObject::connect(r.logger, &TfrmLogger::readFinished, r.logger, [&] {
        archivedAtTheEnd = r.archived() >= 0;
        r.logger->close();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.logger.isNull(); }, 20000));
    EXPECT_FALSE(archivedAtTheEnd);
    // The close doesn't skip the archiving; it is done by the time the window is destroyed.
    EXPECT_EQ(r.archived(), 9);
    EXPECT_TRUE(r.h.notifier.log.empty());
}

TEST(LogViews, ABusyArchiveIsToldAndTheRowsGoInOnceItIsFree)
{
    Rig r;
    r.connectTo(10);
    ASSERT_NE(r.open(), nullptr);
    r.closeLogger();
    // The next download brings 15 events, of which the archive already has 10, so 5 count as new.
    r.addEvents(5);

    // Another program merges into the archive for longer than the window waits.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other-program"));
    other.setDatabaseName(r.archivePath());
    ASSERT_TRUE(other.open());
    auto hold = std::make_unique<QSqlQuery>(other);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, before anything is written, so the
    // window's own write finds the database busy until the COMMIT below.
    ASSERT_TRUE(hold->exec(QStringLiteral("BEGIN IMMEDIATE")));
    ASSERT_NE(r.open(), nullptr);
    ASSERT_EQ(r.h.notifier.texts().size(), 1);
    const QString told = r.h.notifier.texts()[0];
    EXPECT_TRUE(told.startsWith(QStringLiteral("Arhivu dnevnika je predugo zauzimao drugi program: ")))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("pokušati ponovo"))) << told.toStdString();
    EXPECT_EQ(r.get<QLabel>("lblArchive")->text(),
              QStringLiteral("Arhiva je zauzeta; preuzeti događaji još nisu dodati."));
    EXPECT_TRUE(r.get<QRadioButton>("rbtnArchive")->isEnabled()) << "busy is no fault of the archive";

    ASSERT_TRUE(hold->exec(QStringLiteral("COMMIT")));
    // The query and the last QSqlDatabase copy must be gone before removeDatabase, or Qt warns
    // that the connection is still in use.
    hold.reset();
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other-program"));
    // Nothing else of the window runs between the release of the lock and the checks, so it is
    // this switch that brings the waiting rows in, without a second message.
    r.get<QRadioButton>("rbtnArchive")->setChecked(true);
    EXPECT_TRUE(r.logger->showingArchive());
    EXPECT_EQ(r.shown(), Range(1, 15)) << "the rows that waited are in";
    EXPECT_EQ(r.get<QLabel>("lblArchive")->text(), QStringLiteral("Arhiva: 15 događaja, novih 5."));
    EXPECT_EQ(r.h.notifier.texts().size(), 1);
}
