#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "eventlog/EventArchive.h"
#include "Printers.h"
#include "protocol/Bcd.h"

using namespace eventlog;
using Problem = EventArchive::Problem;

namespace {

// Event r of a controller's life `life`: its number and life in the key ID's serial bytes, so
// that two lives of the same counter give different records under the same number.
LogRow Event(qint64 r, int life = 0)
{
    std::uint8_t raw[kRecordSize] = {0x01,
                                     std::uint8_t(r),
                                     std::uint8_t(r >> 8),
                                     std::uint8_t(r >> 16),
                                     std::uint8_t(life),
                                     0,
                                     0,
                                     0xAA,
                                     IntToBcd(int(r % 60)),
                                     IntToBcd(5),
                                     IntToBcd(13),
                                     4,
                                     IntToBcd(7),
                                     IntToBcd(3),
                                     IntToBcd(24),
                                     kRelayOn};
    LogRow row = DecodeRecord(raw, r, OwnerIndex{});
    row.Owner = QStringLiteral("Stanar %1").arg(r % 7);
    return row;
}
std::vector<LogRow> Events(qint64 first, qint64 last, int life = 0)
{
    std::vector<LogRow> rows;
    for (qint64 r = first; r <= last; ++r)
        rows.push_back(Event(r, life));
    return rows;
}

DownloadFacts Facts(std::uint32_t total = 0)
{
    return {QDateTime(QDate(2024, 3, 7), QTime(13, 5)), QStringLiteral("ZUBO-30LOG"), QStringLiteral("Ulaz A"), total,
            true};
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Runs one statement on a file the way another program would.
void Sql(const QString& path, const QString& statement)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-tamper"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-tamper"));
}

struct ArchiveTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = ArchivePath(dir.path(), QStringLiteral("00012345"));
    EventArchive archive;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(archive.open(path, QStringLiteral("00012345"))) << archive.problemText().toStdString();
    }
    MergeOutcome merge(const std::vector<LogRow>& rows)
    {
        MergeOutcome out = archive.merge(rows, Facts());
        EXPECT_TRUE(out.ok) << archive.problemText().toStdString();
        return out;
    }
    // The archive as (era, number, life) triples.
    std::vector<std::tuple<int, qint64, int>> contents() const
    {
        std::vector<std::tuple<int, qint64, int>> out;
        archive.read([&out](ArchivedEvent&& e) { out.emplace_back(e.era, e.refNo, int(e.raw[4])); });
        return out;
    }
    std::vector<ArchiveGap> gaps() const
    {
        std::vector<ArchiveGap> g;
        archive.read({}, &g);
        return g;
    }
};

}  // namespace

TEST(ArchivePath, SerialMadeSafeUnderTheDocumentsFolder)
{
    EXPECT_EQ(ArchivePath(QStringLiteral("/docs"), QStringLiteral("00012345")),
              QStringLiteral("/docs/Arhiva dnevnika/00012345.sqlite"));
    EXPECT_EQ(ArchivePath(QStringLiteral("/docs"), QStringLiteral("../x:1")),
              QStringLiteral("/docs/Arhiva dnevnika/.._x_1.sqlite"));
    EXPECT_EQ(ArchivePath(QStringLiteral("/docs"), QStringLiteral("  ")), QString());
    EXPECT_EQ(ArchivePath(QString(), QStringLiteral("1")), QString());
}

TEST_F(ArchiveTest, OverlappingDownloadsAreStoredOnceAndAGapIsRecorded)
{
    // First download of a wrapped ring: 1..1808 were overwritten before the archive began.
    MergeOutcome out = merge(Events(1809, 10000));
    EXPECT_EQ(out.added, 8192);
    EXPECT_EQ(out.era, 1);
    EXPECT_FALSE(out.newEra);
    ASSERT_TRUE(out.gap);
    EXPECT_EQ(*out.gap, (ArchiveGap{1, 1, 1808}));
    EXPECT_EQ(out.archived, 8192);

    // The next download overlaps the first: only the new numbers are added, no gap.
    out = merge(Events(5000, 12000));
    EXPECT_EQ(out.added, 2000);
    EXPECT_FALSE(out.gap);
    EXPECT_FALSE(out.newEra);
    EXPECT_EQ(out.archived, 10192);

    // The same download again adds nothing.
    out = merge(Events(5000, 12000));
    EXPECT_EQ(out.added, 0);
    EXPECT_EQ(out.archived, 10192);

    // Downloaded too late: 12001..19999 were overwritten in the ring meanwhile.
    out = merge(Events(20000, 28191));
    EXPECT_EQ(out.added, 8192);
    ASSERT_TRUE(out.gap);
    EXPECT_EQ(*out.gap, (ArchiveGap{1, 12001, 19999}));

    const auto all = contents();
    ASSERT_EQ(all.size(), 18384u);
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(std::get<1>(all[i - 1]), std::get<1>(all[i])) << "each number once, in order";
    EXPECT_EQ(gaps(), (std::vector<ArchiveGap>{{1, 1, 1808}, {1, 12001, 19999}}));

    // Reopened, it holds the same.
    archive.close();
    ASSERT_TRUE(archive.open(path, QStringLiteral("00012345"), EventArchive::Mode::ReadOnly));
    EXPECT_EQ(archive.eventCount(), 18384);
    EXPECT_EQ(contents().size(), 18384u);
}

TEST_F(ArchiveTest, RowsInAnyOrderAndNumbersOutsideTheCounterAreTaken)
{
    std::vector<LogRow> rows = Events(1, 6);
    std::reverse(rows.begin(), rows.end());
    rows.push_back(Event(3));  // twice in one download
    LogRow beyond = Event(1);
    beyond.RefNo = kMaxEventNumber + 1;  // no such number
    rows.push_back(beyond);
    const MergeOutcome out = merge(rows);
    EXPECT_EQ(out.added, 6);
    EXPECT_FALSE(out.gap);
    EXPECT_EQ(contents().size(), 6u);
}

TEST_F(ArchiveTest, CounterThatStartsAgainOpensANewEra)
{
    struct Case {
        const char* what;
        std::vector<LogRow> second;
        int added;
        std::optional<ArchiveGap> gap;
        qint64 eraFirst;  // where the new era counts from
    };
    auto mixed = [] {
        // Log pointers rewritten back to 9000: the ring still holds the old 1309..9000, then new
        // events take the numbers from 9001 on.
        std::vector<LogRow> rows = Events(1309, 9000);
        const std::vector<LogRow> fresh = Events(9001, 9500, 1);
        rows.insert(rows.end(), fresh.begin(), fresh.end());
        return rows;
    };
    const Case cases[] = {
        {"wrapped, few events since", Events(1, 500, 1), 500, std::nullopt, 1},
        {"wrapped, a full ring since", Events(5000, 13191, 1), 8192, ArchiveGap{2, 1, 4999}, 1},
        {"pointers rewritten among kept records", mixed(), 500, std::nullopt, 9001},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QTemporaryDir d;
        EventArchive a;
        const QString p = ArchivePath(d.path(), QStringLiteral("7"));
        ASSERT_TRUE(a.open(p, QStringLiteral("7")));
        ASSERT_TRUE(a.merge(Events(1, 10000), Facts()).ok);

        const MergeOutcome out = a.merge(k.second, Facts());
        ASSERT_TRUE(out.ok);
        EXPECT_TRUE(out.newEra);
        EXPECT_EQ(out.era, 2);
        EXPECT_EQ(out.added, k.added);
        EXPECT_EQ(out.gap, k.gap);
        EXPECT_EQ(out.archived, 10000 + k.added);

        std::vector<ArchiveEra> eras;
        std::vector<std::tuple<int, qint64, int>> events;
        ASSERT_TRUE(
            a.read([&](ArchivedEvent&& e) { events.emplace_back(e.era, e.refNo, int(e.raw[4])); }, nullptr, &eras));
        ASSERT_EQ(eras.size(), 2u);
        EXPECT_EQ(eras[1].firstNumber, k.eraFirst);
        for (const auto& [era, number, life] : events)
            ASSERT_EQ(era, life + 1) << "every record in the era of its life, number " << number;

        // The next download of the new life goes on in its era.
        const qint64 next = std::get<1>(events.back()) + 1;
        const MergeOutcome later = a.merge(Events(next, next + 9, 1), Facts());
        EXPECT_FALSE(later.newEra);
        EXPECT_EQ(later.era, 2);
        EXPECT_EQ(later.added, 10);
    }
}

TEST_F(ArchiveTest, RowsOfTheArchiveWithMarkers)
{
    merge(Events(1809, 1812));  // gap 1..1808 recorded
    std::vector<LogRow> holes = Events(1813, 1820);
    holes.erase(holes.begin() + 2, holes.begin() + 4);  // 1815, 1816 left out by a short answer
    merge(holes);
    merge(Events(1, 3, 1));  // the counter started again

    const ArchiveRows view = LoadArchiveRows(archive);
    ASSERT_TRUE(view.ok);
    std::vector<qint64> numbers;
    for (const LogRow& r : view.rows)
        numbers.push_back(r.RefNo);
    EXPECT_EQ(numbers, (std::vector<qint64>{1809, 1810, 1811, 1812, 1813, 1814, 1817, 1818, 1819, 1820, 1, 2, 3}));
    ASSERT_EQ(view.markers.size(), 3u);
    EXPECT_EQ(view.markers[0].kind, LogMarker::Kind::Overwritten);
    EXPECT_EQ(view.markers[0].before, 0);
    EXPECT_EQ(MarkerText(view.markers[0]), QStringLiteral("… događaji 1–1808 nisu preuzeti (prepisani u uređaju)"));
    EXPECT_EQ(view.markers[1].kind, LogMarker::Kind::Missing);
    EXPECT_EQ(view.markers[1].before, 6);
    EXPECT_EQ(MarkerText(view.markers[1]), QStringLiteral("… događaji 1815–1816 nisu preuzeti"));
    EXPECT_EQ(view.markers[2].kind, LogMarker::Kind::NewEra);
    EXPECT_EQ(view.markers[2].before, 10);
    EXPECT_TRUE(MarkerText(view.markers[2]).contains(QStringLiteral("07.03.2024 13:05")));

    // Rows read as a download shows them: the owner as archived, the texts decoded again.
    const LogRow& first = view.rows.front();
    const LogRow expected = Event(1809);
    EXPECT_EQ(first.DateTime, expected.DateTime);
    EXPECT_EQ(first.ID, expected.ID);
    EXPECT_EQ(first.Owner, expected.Owner);
    EXPECT_EQ(first.Event, expected.Event);
    EXPECT_EQ(first.raw, expected.raw);
}

TEST_F(ArchiveTest, ClockSettingsKeepNoOwnerAndDecodeTheirDifference)
{
    std::uint8_t raw[kRecordSize] = {IntToBcd(22), IntToBcd(4), IntToBcd(13), 4,           IntToBcd(7),  IntToBcd(3),
                                     IntToBcd(24), 0,           IntToBcd(9),  IntToBcd(5), IntToBcd(13), 4,
                                     IntToBcd(7),  IntToBcd(3), IntToBcd(24), kClockSet};
    const LogRow clock = DecodeRecord(raw, 1, OwnerIndex{});
    merge({clock});
    const ArchiveRows view = LoadArchiveRows(archive);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].ID, clock.ID);
    EXPECT_EQ(view.rows[0].Owner, QStringLiteral("Razlika u vremenima: 47 sekundi"));
}

TEST(EventArchiveFiles, FilesThatFailACheckAreReportedAndLeftAsTheyAre)
{
    QTemporaryDir dir;
    const QString serial = QStringLiteral("4711");
    const QString path = ArchivePath(dir.path(), serial);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));

    // A good archive to spoil in several ways.
    QByteArray good;
    {
        EventArchive a;
        ASSERT_TRUE(a.open(path, serial));
        ASSERT_TRUE(a.merge(Events(1, 3000), Facts()).ok);
        a.close();
        good = Bytes(path);
        QFile::remove(path);
    }
    ASSERT_GT(good.size(), 8192);
    auto spoiled = [&good](qsizetype at, qsizetype n) {
        QByteArray b = good;
        for (qsizetype i = at; i < at + n && i < b.size(); ++i)
            b[i] = char(0x5A);
        return b;
    };

    struct Case {
        const char* what;
        std::function<void()> make;
        Problem problem;
        const char* text;
    };
    const Case cases[] = {
        {"not a database", [&] { Write(path, QByteArray(4096, 'x')); }, Problem::NotAnArchive, "nije ispravna arhiva"},
        {"empty file", [&] { Write(path, {}); }, Problem::NotAnArchive, "nije ispravna arhiva"},
        {"truncated", [&] { Write(path, good.left(good.size() / 2)); }, Problem::Damaged, "oštećena"},
        {"pages overwritten", [&] { Write(path, spoiled(good.size() / 2, 2048)); }, Problem::Damaged, "oštećena"},
        {"newer schema",
         [&] {
             Write(path, good);
             Sql(path, QStringLiteral("PRAGMA user_version = 2"));
         },
         Problem::NewerVersion, "novija verzija"},
        {"another program's database",
         [&] {
             Sql(path, QStringLiteral("CREATE TABLE t (x)"));
             Sql(path, QStringLiteral("PRAGMA user_version = 1"));
         },
         Problem::NotAnArchive, "nije ispravna arhiva"},
        {"another controller's archive",
         [&] {
             Write(path, good);
             Sql(path, QStringLiteral("UPDATE archive SET value = '9999' WHERE key = 'serial'"));
         },
         Problem::OtherController, "serijski broj 9999"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QFile::remove(path);
        k.make();
        const QByteArray before = Bytes(path);
        for (EventArchive::Mode mode : {EventArchive::Mode::ReadWrite, EventArchive::Mode::ReadOnly}) {
            EventArchive a;
            EXPECT_FALSE(a.open(path, serial, mode));
            EXPECT_EQ(a.problem(), k.problem);
            EXPECT_TRUE(a.problemText().contains(QString::fromUtf8(k.text))) << a.problemText().toStdString();
            EXPECT_TRUE(a.problemText().contains(QDir::toNativeSeparators(path)));
            EXPECT_FALSE(a.isOpen());
            EXPECT_FALSE(a.merge(Events(1, 10), Facts()).ok) << "a refused archive takes nothing";
        }
        EXPECT_EQ(Bytes(path), before) << "bytes unchanged";
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(path).fileName()})
            << "no file left beside it";
    }
}

TEST(EventArchiveFiles, ReadingNeverCreatesAndAFolderInTheWayIsReported)
{
    QTemporaryDir dir;
    const QString path = ArchivePath(dir.path(), QStringLiteral("1"));
    EventArchive a;
    EXPECT_FALSE(a.open(path, QStringLiteral("1"), EventArchive::Mode::ReadOnly));
    EXPECT_EQ(a.problem(), Problem::CannotOpen);
    EXPECT_FALSE(QFileInfo::exists(path));

    ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file belongs
    EXPECT_FALSE(a.open(path, QStringLiteral("1")));
    EXPECT_EQ(a.problem(), Problem::CannotOpen);
    EXPECT_TRUE(QFileInfo(path).isDir());

    EXPECT_FALSE(a.open(path, QString()));
    EXPECT_EQ(a.problem(), Problem::NoSerial);
}
