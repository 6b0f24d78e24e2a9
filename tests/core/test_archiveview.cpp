// The archive's on-demand grid model on real archive files: rows by position across pages and
// blocks, the filter answered from the archive, markers, an archive written to meanwhile, an
// archive of the first version.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "eventlog/ArchiveView.h"
#include "eventlog/EventArchive.h"
#include "eventlog/LogTable.h"
#include "eventlog/LogView.h"
#include "Printers.h"
#include "protocol/Bcd.h"

using namespace eventlog;

namespace {

const QString kSerial = QStringLiteral("00004711");
const char16_t* const kOwners[] = {u"Saša Petrović", u"Đorđe Ilić", u"Jovana", u"Ana Đurić", u""};

// Event r of the controller's life `life`: tenant r % 5 (the last has no owner in the list), a
// day of 100 events from 1 March 2024 on; now and then a clock setting or an unknown code, and
// among the first thousand numbers a time that is no date.
LogRow Passage(qint64 r, int life = 0)
{
    const int tenant = int(r % 5);
    const int day = 1 + int((r / 100) % 28);
    std::uint8_t raw[kRecordSize] = {0x01,
                                     std::uint8_t(0xC0 + tenant),
                                     0,
                                     std::uint8_t(life),
                                     0,
                                     0,
                                     0,
                                     0xAA,
                                     IntToBcd(int(r % 60)),
                                     IntToBcd(int(r / 60 % 60)),
                                     IntToBcd(12),
                                     4,
                                     IntToBcd(day),
                                     r % 53 == 0 && r < 1000 ? std::uint8_t(0x13) : IntToBcd(3),
                                     IntToBcd(24),
                                     std::uint8_t(r % 2 ? kRelayOn : kRelayOff)};
    if (r % 41 == 0) {
        raw[15] = kClockSet;
        std::copy(raw + 8, raw + 15, raw);
        raw[1] = IntToBcd(int(r % 59));
    } else if (r % 43 == 0) {
        raw[15] = 9;
    }
    LogRow row = DecodeRecord(raw, r, OwnerIndex{});
    if (row.code != kClockSet)
        row.Owner = QString::fromUtf16(kOwners[tenant]);
    return row;
}
std::vector<LogRow> Passages(qint64 first, qint64 last, int life = 0)
{
    std::vector<LogRow> rows;
    for (qint64 r = first; r <= last; ++r)
        rows.push_back(Passage(r, life));
    return rows;
}

DownloadFacts Facts()
{
    return {QDateTime(QDate(2024, 3, 7), QTime(13, 5)), QStringLiteral("ZUBO-30LOG"), QStringLiteral("Ulaz A"), 0,
            true};
}

// What the grid shows: an event as its number (negative in the second era), a marker as 0.
std::vector<qint64> Shown(const ArchiveView& view)
{
    std::vector<qint64> out;
    int era = 1;
    for (int i = 0; i < view.rowCount(); ++i) {
        if (view.isMarker(i)) {
            if (view.data(view.index(i, 0)).toString().contains(QStringLiteral("brojač")))
                era = 2;
            out.push_back(0);
        } else {
            out.push_back(view.event(i).value_or(LogRow{}).RefNo * (era == 1 ? 1 : -1));
        }
    }
    return out;
}

// An archive whose first era runs across the border of two blocks (number 65536) after a gap,
// then a second era with a hole in it.
struct ViewTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = ArchivePath(dir.path(), kSerial);
    EventArchive archive;

    void SetUp() override
    {
        ASSERT_TRUE(archive.open(path, kSerial)) << archive.problemText().toStdString();
        merge(Passages(65300, 65800));
        merge(Passages(65801, 66300));
        std::vector<LogRow> second = Passages(1, 400, 1);
        second.erase(second.begin() + 200, second.begin() + 203);  // 201..203 left out
        merge(second);
    }
    void merge(const std::vector<LogRow>& rows) { ASSERT_TRUE(archive.merge(rows, Facts()).ok); }

    // Every archived event that the filter lets through, as a row filter sees it, with the
    // markers where the grid has them: the gap, the second era and (while it is there) its hole.
    std::vector<qint64> expected(const LogFilter& filter, bool hole = true) const
    {
        const textfold::TextQuery query(filter.text);
        std::vector<qint64> out = {0};
        int era = 1;
        archive.read([&](ArchivedEvent&& e) {
            if (e.era != era) {
                out.push_back(0);
                era = e.era;
            }
            if (hole && e.era == 2 && e.refNo == 204)
                out.push_back(0);
            if (RowPasses(ArchivedRow(e), filter, query))
                out.push_back(e.era == 1 ? e.refNo : -e.refNo);
        });
        return out;
    }
};

}  // namespace

TEST_F(ViewTest, RowsComeByPositionAcrossPagesAndBlocksWithTheirMarkers)
{
    ArchiveView view;
    ASSERT_TRUE(view.setArchive(&archive));
    EXPECT_EQ(view.totalEvents(), 1001 + 397);
    EXPECT_EQ(view.shownEvents(), 1001 + 397);
    ASSERT_EQ(view.rowCount(), 1001 + 397 + 3);
    EXPECT_EQ(Shown(view), expected({}));
    EXPECT_EQ(view.markerRows(), (std::vector<int>{0, 1002, 1203}));

    const struct {
        int row;
        QStringList texts;
    } rows[] = {
        {0, {u"… događaji 1–65299 nisu preuzeti (prepisani u uređaju)"_qs, {}, {}, {}, {}}},
        {1002,
         {u"… brojač događaja kontrolera krenuo je ispočetka (primećeno pri preuzimanju 07.03.2024 13:05)"_qs,
          {},
          {},
          {},
          {}}},
        {1203, {u"… događaji 201–203 nisu preuzeti"_qs, {}, {}, {}, {}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_TRUE(view.data(view.index(r.row, 0), LogGridModel::MarkerRole).toBool());
        for (int c = 0; c < view.columnCount(); ++c)
            EXPECT_EQ(view.data(view.index(r.row, c)).toString(), r.texts[c]);
        EXPECT_FALSE(view.event(r.row));
    }
    // An event reads as the download showed it, the owner as archived.
    for (int row : {1, 236, 237, 1001, 1003, 1202, 1204, 1400}) {
        SCOPED_TRACE(row);
        const LogRow shown = view.event(row).value_or(LogRow{});
        const LogRow downloaded = Passage(shown.RefNo, row > 1002 ? 1 : 0);
        EXPECT_EQ(view.data(view.index(row, 0)).toLongLong(), downloaded.RefNo);
        EXPECT_EQ(view.data(view.index(row, 1)).toString(), downloaded.DateTime);
        EXPECT_EQ(view.data(view.index(row, 2)).toString(), downloaded.ID);
        EXPECT_EQ(view.data(view.index(row, 3)).toString(), downloaded.Owner);
        EXPECT_EQ(view.data(view.index(row, 4)).toString(), downloaded.Event);
        EXPECT_FALSE(view.data(view.index(row, 0), LogGridModel::MarkerRole).toBool());
    }
    EXPECT_EQ(view.dateSpan(), std::pair(QDate(2024, 3, 1), QDate(2024, 3, 20)));
}

TEST_F(ViewTest, TheFilterIsAnsweredFromTheArchiveAsARowFilterWould)
{
    const QDate d(2024, 3, 1);
    const struct {
        const char* what;
        LogFilter filter;
    } cases[] = {
        {"an owner without diacritics", {{}, {}, kAllEvents, u"sasa"_qs}},
        {"an owner typed with dj", {{}, {}, kAllEvents, u"DJORDJE"_qs}},
        {"a word in two owners", {{}, {}, kAllEvents, u"đur"_qs}},
        {"a key ID", {{}, {}, kAllEvents, u"0000C2"_qs}},
        {"no match", {{}, {}, kAllEvents, u"zzz"_qs}},
        {"one letter, in nearly every row", {{}, {}, kAllEvents, u"a"_qs}},
        {"relay on", {{}, {}, kRelayOn, {}}},
        {"clock settings by their texts", {{}, {}, kAllEvents, u"staro razlika"_qs}},
        {"unknown codes", {{}, {}, kUnknownEvents, {}}},
        // The first era's blocks span days 10 to 12 and 12 to 20, the second era's 1 to 5.
        {"from a day within the first block", {d.addDays(10), {}, kAllEvents, {}}},
        {"up to a day within the second block", {{}, d.addDays(14), kAllEvents, {}}},
        {"days across the border of the blocks", {d.addDays(10), d.addDays(12), kAllEvents, {}}},
        {"one day", {d.addDays(2), d.addDays(2), kAllEvents, {}}},
        {"days of no event", {QDate(2023, 1, 1), QDate(2023, 2, 1), kAllEvents, {}}},
        {"an empty range", {d.addDays(5), d.addDays(4), kAllEvents, {}}},
        {"all at once", {d.addDays(3), d.addDays(15), kRelayOff, u"ilic"_qs}},
    };
    ArchiveView view;
    ASSERT_TRUE(view.setArchive(&archive));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        view.setFilter(k.filter);
        const std::vector<qint64> want = expected(k.filter);
        EXPECT_EQ(Shown(view), want);
        EXPECT_EQ(view.shownEvents(), int(want.size()) - 3);
        EXPECT_EQ(view.totalEvents(), 1001 + 397);
        EXPECT_EQ(view.markerRows().size(), 3u) << "markers stay whatever the filter";
    }
    // Back to no filter: every row again.
    view.setFilter({});
    EXPECT_EQ(view.rowCount(), 1001 + 397 + 3);
}

TEST_F(ViewTest, SortedItShowsTheRowsAsTheDownloadsGridWouldSortThem)
{
    // The grid of a download over every archived event is the reference (the two eras' numbers
    // do not meet: 65300.. and 1..400).
    LogTable table;
    std::vector<LogRow> rows;
    archive.read([&](ArchivedEvent&& e) { rows.push_back(ArchivedRow(e)); });
    table.setRows(rows);
    LogView reference;
    reference.setSource(&table);
    auto numbers = [](const LogGridModel& model) {
        std::vector<qint64> out;
        for (int i = 0; i < model.rowCount(); ++i)
            out.push_back(model.event(i).value_or(LogRow{}).RefNo);
        return out;
    };

    const QDate d(2024, 3, 1);
    const LogFilter filters[] = {{}, {d.addDays(3), d.addDays(15), kAllEvents, u"ilic"_qs}, {{}, {}, kRelayOn, {}}};
    ArchiveView view;
    ASSERT_TRUE(view.setArchive(&archive));
    for (const LogFilter& filter : filters) {
        view.setFilter(filter);
        reference.setFilter(filter);
        for (int column = 1; column < LogTable::kColumns; ++column)
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                SCOPED_TRACE(testing::Message()
                             << filter.text.toStdString() << " column " << column << " order " << int(order));
                view.sort(column, order);
                reference.sort(column, order);
                EXPECT_EQ(numbers(view), numbers(reference));
                EXPECT_TRUE(view.markerRows().empty());
                EXPECT_EQ(view.shownEvents(), reference.shownEvents());
            }
        // By number down: the rows and markers of reading order, the other way round.
        SCOPED_TRACE(filter.text.toStdString());
        view.sort(0, Qt::DescendingOrder);
        std::vector<qint64> reversed = expected(filter);
        std::reverse(reversed.begin(), reversed.end());
        auto unsigned_ = [](std::vector<qint64> v) {
            for (qint64& n : v)
                n = std::abs(n);
            return v;
        };
        EXPECT_EQ(unsigned_(Shown(view)), unsigned_(reversed));
        std::vector<int> markers;
        for (std::size_t i = 0; i < reversed.size(); ++i)
            if (reversed[i] == 0)
                markers.push_back(int(i));
        EXPECT_EQ(view.markerRows(), markers);
        view.sort(-1, Qt::AscendingOrder);
        EXPECT_EQ(Shown(view), expected(filter));
    }
}

TEST_F(ViewTest, AnExportReadsTheRowsInTheOrderTheGridShowsThem)
{
    // What the grid shows, a row at a time, and what the export's streaming reads give.
    auto shownTexts = [](const ArchiveView& view) {
        QStringList out;
        for (int i = 0; i < view.rowCount(); ++i)
            out << view.data(view.index(i, 0)).toString() + u'|' + view.data(view.index(i, 3)).toString();
        return out;
    };
    auto exported = [](const ArchiveView& view) {
        QStringList out;
        EXPECT_TRUE(view.visitRows([&](const QString* marker, const LogRow* row) {
            out << (marker ? *marker + u'|' : QString::number(row->RefNo) + u'|' + row->Owner);
            return true;
        }));
        return out;
    };
    const QDate d(2024, 3, 1);
    const struct {
        const char* what;
        LogFilter filter;
        int column;
        Qt::SortOrder order;
    } cases[] = {
        {"reading order", {}, -1, Qt::AscendingOrder},
        {"newest first", {}, 0, Qt::DescendingOrder},
        {"filtered, cutting through blocks",
         {d.addDays(3), d.addDays(15), kAllEvents, u"ilic"_qs},
         -1,
         Qt::AscendingOrder},
        {"filtered, newest first", {{}, {}, kRelayOff, {}}, 0, Qt::DescendingOrder},
        {"by owner", {}, 3, Qt::AscendingOrder},
        {"by time, filtered", {{}, {}, kAllEvents, u"sasa"_qs}, 1, Qt::DescendingOrder},
    };
    ArchiveView view;
    ASSERT_TRUE(view.setArchive(&archive));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        view.setFilter(k.filter);
        view.sort(k.column, k.order);
        const QStringList shown = shownTexts(view);
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(exported(view), shown);
    }
    // A visitor that has seen enough stops the reading.
    int seen = 0;
    EXPECT_TRUE(view.visitRows([&](const QString*, const LogRow*) { return ++seen < 5; }));
    EXPECT_EQ(seen, 5);
}

TEST_F(ViewTest, AnArchiveWrittenToMeanwhileShowsAsReadUntilItIsReadAgain)
{
    ArchiveView view;
    ASSERT_TRUE(view.setArchive(&archive));
    const std::vector<qint64> before = expected({});
    ASSERT_EQ(view.rowCount(), int(before.size()));
    EXPECT_EQ(view.event(1).value_or(LogRow{}).RefNo, 65300);

    // Another program merges a later download: the hole filled, new events after it.
    {
        EventArchive other;
        ASSERT_TRUE(other.open(path, kSerial));
        ASSERT_TRUE(other.merge(Passages(150, 700, 1), Facts()).ok);
    }
    // Pages read now agree with the rows shown until the model has read the archive again.
    for (int row = 0; row < view.rowCount(); row += 150) {
        const qint64 want = before[std::size_t(row)];
        EXPECT_EQ(view.isMarker(row), want == 0) << row;
        EXPECT_EQ(view.event(row).value_or(LogRow{}).RefNo, std::abs(want)) << row;
    }
    EXPECT_EQ(view.rowCount(), int(before.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.rowCount() != int(before.size()); }, 10000));
    EXPECT_EQ(Shown(view), expected({}, false));
    EXPECT_EQ(view.totalEvents(), 1001 + 700);
    EXPECT_EQ(view.markerRows().size(), 2u) << "the hole is gone";

    // A filter counts what is there when it is applied.
    {
        EventArchive other;
        ASSERT_TRUE(other.open(path, kSerial));
        ASSERT_TRUE(other.merge(Passages(701, 800, 1), Facts()).ok);
    }
    const LogFilter relayOn{{}, {}, kRelayOn, {}};
    view.setFilter(relayOn);
    EXPECT_EQ(Shown(view), expected(relayOn, false));
}

TEST(ArchiveViewFiles, AnArchiveOfTheFirstVersionIsIndexedOnceAndFiltersAlike)
{
    QTemporaryDir dir;
    const QString path = ArchivePath(dir.path(), kSerial);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The file as the first version made it: events without days or classes, no index tables.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first-version"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char* statement : {
                 "CREATE TABLE archive (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                 "CREATE TABLE eras (era INTEGER PRIMARY KEY, first_number INTEGER NOT NULL, started TEXT NOT NULL)",
                 "CREATE TABLE events (id INTEGER PRIMARY KEY, raw BLOB NOT NULL, owner TEXT)",
                 "CREATE TABLE gaps (era INTEGER NOT NULL, first_number INTEGER NOT NULL, last_number INTEGER NOT "
                 "NULL, PRIMARY KEY (era, first_number)) WITHOUT ROWID",
                 "CREATE TABLE downloads (id INTEGER PRIMARY KEY, at TEXT NOT NULL, era INTEGER NOT NULL,"
                 " first_number INTEGER, last_number INTEGER, total INTEGER NOT NULL, added INTEGER NOT NULL,"
                 " complete INTEGER NOT NULL)",
                 "INSERT INTO archive VALUES ('serial', '00004711')",
                 "INSERT INTO eras VALUES (1, 1, '2024-03-07T13:05:00')",
                 "INSERT INTO downloads VALUES (1, '2024-03-07T13:05:00', 1, 1, 300, 300, 290, 1)",
                 "PRAGMA user_version = 1",
             })
            ASSERT_TRUE(q.exec(QLatin1String(statement))) << statement;
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO events VALUES (?, ?, ?)")));
        for (const LogRow& r : Passages(1, 300)) {
            if (r.RefNo > 100 && r.RefNo <= 110)
                continue;
            q.addBindValue(ArchiveKey(1, r.RefNo));
            q.addBindValue(QByteArray(reinterpret_cast<const char*>(r.raw.data()), kRecordSize));
            q.addBindValue(r.Owner.isEmpty() ? QVariant() : QVariant(r.Owner));
            ASSERT_TRUE(q.exec());
        }
        ASSERT_TRUE(q.exec(QStringLiteral("COMMIT")));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first-version"));

    // Shown at once by a reader, which brings the file up to date first.
    EventArchive archive;
    ASSERT_TRUE(archive.open(path, kSerial, EventArchive::Mode::ReadOnly)) << archive.problemText().toStdString();
    ArchiveView view;
    ASSERT_TRUE(view.setArchive(&archive));
    EXPECT_EQ(view.totalEvents(), 290);
    EXPECT_EQ(view.markerRows(), (std::vector<int>{100})) << "the hole found from the runs";
    const LogFilter filter{QDate(2024, 3, 2), {}, kRelayOn, u"petrovic"_qs};
    view.setFilter(filter);
    std::vector<qint64> want;
    const textfold::TextQuery query(filter.text);
    for (const LogRow& r : Passages(111, 300))
        if (RowPasses(r, filter, query))
            want.push_back(r.RefNo);
    ASSERT_FALSE(want.empty());
    want.insert(want.begin(), 0);
    EXPECT_EQ(Shown(view), want);

    // And merged into as any archive.
    archive.close();
    ASSERT_TRUE(archive.open(path, kSerial));
    const MergeOutcome out = archive.merge(Passages(101, 400), Facts());
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.added, 110);
    ASSERT_TRUE(view.setArchive(&archive));
    EXPECT_EQ(view.totalEvents(), 400);
    EXPECT_TRUE(view.markerRows().empty());
}

TEST(ArchiveViewFiles, ADamagedPageIsToldOnceAndItsRowsStayEmpty)
{
    QTemporaryDir dir;
    const QString path = ArchivePath(dir.path(), kSerial);
    {
        EventArchive archive;
        ASSERT_TRUE(archive.open(path, kSerial));
        ASSERT_TRUE(archive.merge(Passages(1, 3000), Facts()).ok);
    }
    // One leaf of the events overwritten, as a failing disk would leave it.
    qint64 page = 0, pageSize = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pages"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'events' AND pagetype = 'leaf'"
                                          " ORDER BY pageno LIMIT 1 OFFSET 10")) &&
                    q.next());
        page = q.value(0).toLongLong();
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA page_size")) && q.next());
        pageSize = q.value(0).toLongLong();
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pages"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((page - 1) * pageSize));
        f.write(QByteArray(int(pageSize), char(0x5A)));
    }

    // A merge checks the whole file and never writes into it.
    EventArchive writer;
    EXPECT_FALSE(writer.open(path, kSerial));
    EXPECT_EQ(writer.problem(), EventArchive::Problem::Damaged);

    // A view opens at once and finds the damage where it reads.
    EventArchive archive;
    ASSERT_TRUE(archive.open(path, kSerial, EventArchive::Mode::ReadOnly)) << archive.problemText().toStdString();
    ArchiveView view;
    QSignalSpy told(&view, &ArchiveView::readFailed);
    ASSERT_TRUE(view.setArchive(&archive));
    // Rows of the damaged leaf are empty; the others keep their places.
    int empty = 0;
    for (int row = 0; row < view.rowCount(); ++row) {
        const qint64 number = view.event(row).value_or(LogRow{}).RefNo;
        if (number == 0)
            ++empty;
        else
            EXPECT_EQ(number, row + 1);
    }
    EXPECT_GT(empty, 0);
    EXPECT_LT(empty, 1000);
    ASSERT_TRUE(told.wait(10000));
    EXPECT_EQ(told.count(), 1);
    const QString text = told[0][0].toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Čitanje arhive dnevnika nije uspelo: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("oštećena"))) << text.toStdString();
}
