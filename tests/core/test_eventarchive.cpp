/*
 * Tests the archive that keeps a controller's downloaded events in one SQLite file per serial
 * number. Made-up records go in through merge, which adds what is not stored yet and reports a gap
 * or a new era, and come back through read or through ArchiveView as the log grid shows them. An
 * era is one run of the event counter: when the counter starts again, the same numbers are stored
 * once more under the next era. Other tests hand open spoiled or altered files, or let several
 * writers share one file. Tampering and byte comparisons happen while the archive is closed.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "eventlog/ArchiveView.h"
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
    // The number is stored low byte first in bytes 1 to 3 and the life in byte 4. Event 1809 is
    // 0x0711, so it holds 11, 07, 00, and its seconds are 1809 % 60 = 9, which gives 13:05:09 on
    // 07.03.2024.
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
    // The owner index is empty, so the name is set by hand after decoding. Seven names take turns:
    // event 1809 belongs to Stanar 3.
    row.Owner = QStringLiteral("Stanar %1").arg(r % 7);
    return row;
}
std::vector<LogRow> Events(qint64 first, qint64 last, int life = 0)
{
    // Both ends are included: Events(1809, 10000) gives 8192 rows.
    std::vector<LogRow> rows;
    for (qint64 r = first; r <= last; ++r)
        rows.push_back(Event(r, life));
    return rows;
}

DownloadFacts Facts(std::uint32_t total = 0)
{
    // The download time is fixed, since the marker of a new era shows it and a test compares that
    // text.
    return {QDateTime(QDate(2024, 3, 7), QTime(13, 5)), QStringLiteral("ZUBO-30LOG"), QStringLiteral("Ulaz A"), total,
            true};
}

QByteArray Bytes(const QString& path)
{
    // A file that cannot be opened reads as empty bytes.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncating matters when a shorter content replaces a longer one. A failed ASSERT leaves just
    // this helper, and the calling test goes on.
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
    // The connection may be removed only after every QSqlDatabase and QSqlQuery on it is gone,
    // which is why they live in the inner block. Otherwise Qt warns that the connection is still
    // in use.
    QSqlDatabase::removeDatabase(QStringLiteral("test-tamper"));
}

// The archive as the log grid shows it: the events, and each marker's text with the number of
// events before it.
struct Grid {
    std::vector<LogRow> rows;
    std::vector<std::pair<int, QString>> markers;
};
Grid Shown(EventArchive& archive)
{
    // Each marker is stored with the count of events collected so far, so a marker at 6 stands
    // between the sixth and the seventh event. An event that cannot be read still takes its place
    // as an empty row, which keeps these counts right.
    ArchiveView view;
    Grid grid;
    EXPECT_TRUE(view.setArchive(&archive)) << archive.problemText().toStdString();
    for (int i = 0; i < view.rowCount(); ++i)
        if (view.isMarker(i))
            grid.markers.emplace_back(int(grid.rows.size()), view.data(view.index(i, 0)).toString());
        else
            grid.rows.push_back(view.event(i).value_or(LogRow{}));
    return grid;
}

// Gives each test an open, empty archive in a folder of its own. Members are destroyed in reverse
// order, so the archive is closed before the folder is deleted.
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
        // A failure is recorded without stopping the test, because this method returns a value and
        // ASSERT cannot be used in it.
        MergeOutcome out = archive.merge(rows, Facts());
        EXPECT_TRUE(out.ok) << archive.problemText().toStdString();
        return out;
    }
    // The archive as (era, number, life) triples.
    std::vector<std::tuple<int, qint64, int>> contents() const
    {
        std::vector<std::tuple<int, qint64, int>> out;
        // Byte 4 of the record is where Event put the life, so the triple tells which life's
        // record is stored under a number.
        archive.read([&out](ArchivedEvent&& e) { out.emplace_back(e.era, e.refNo, int(e.raw[4])); });
        return out;
    }
    std::vector<ArchiveGap> gaps() const
    {
        std::vector<ArchiveGap> g;
        // Without a visitor, read delivers the gaps alone.
        archive.read({}, &g);
        return g;
    }
};

}  // namespace

TEST(ArchivePath, SerialMadeSafeUnderTheDocumentsFolder)
{
    EXPECT_EQ(ArchivePath(QStringLiteral("/docs"), QStringLiteral("00012345")),
              QStringLiteral("/docs/Arhiva dnevnika/00012345.sqlite"));
    // The slash and the colon become underscores, so a serial number cannot name another folder;
    // the dots may stay. A blank serial number or a missing documents folder gives an empty path
    // instead of a file with no proper name.
    EXPECT_EQ(ArchivePath(QStringLiteral("/docs"), QStringLiteral("../x:1")),
              QStringLiteral("/docs/Arhiva dnevnika/.._x_1.sqlite"));
    EXPECT_EQ(ArchivePath(QStringLiteral("/docs"), QStringLiteral("  ")), QString());
    EXPECT_EQ(ArchivePath(QString(), QStringLiteral("1")), QString());
}

TEST_F(ArchiveTest, OverlappingDownloadsAreStoredOnceAndAGapIsRecorded)
{
    // First download of a wrapped ring: 1..1808 were overwritten before the archive began.
    MergeOutcome out = merge(Events(1809, 10000));
    // 10000 - 1809 + 1 = 8192 events are new. As the archive was empty, everything below the first
    // number counts as the gap 1 to 1808 of era 1.
    EXPECT_EQ(out.added, 8192);
    EXPECT_EQ(out.era, 1);
    EXPECT_FALSE(out.newEra);
    ASSERT_TRUE(out.gap);
    EXPECT_EQ(*out.gap, (ArchiveGap{1, 1, 1808}));
    EXPECT_EQ(out.archived, 8192);

    // The next download overlaps the first: only the new numbers are added, no gap.
    out = merge(Events(5000, 12000));
    // Of 5000 to 12000, the numbers up to 10000 are stored with the same bytes, so 10001 to 12000
    // are added: 2000 events, 10192 in all.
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
    // The highest stored number was 12000 and the download begins at 20000, so 12001 to 19999 are
    // recorded as lost. The total becomes 10192 + 8192 = 18384.
    EXPECT_EQ(out.added, 8192);
    ASSERT_TRUE(out.gap);
    EXPECT_EQ(*out.gap, (ArchiveGap{1, 12001, 19999}));

    const auto all = contents();
    ASSERT_EQ(all.size(), 18384u);
    // A strictly rising sequence rules out both duplicates and wrong order, so the count above and
    // this loop together prove the content.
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
    // Nine rows go in less than whole: the repeated number 3 is stored once and the number above
    // kMaxEventNumber is skipped, without failing the merge. The reversed order makes no false
    // gap.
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
    // A new era shows itself by a known number with different bytes. In the second case it counts
    // from 1, and as the download begins at 5000, 1 to 4999 is its gap. In the third, 1309 to 9000
    // match era 1 and are not stored again, so only 9001 to 9500 are added and the new era counts
    // from 9001.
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
        // Era 1 holds 1 to 10000 of life 0, so each second download meets at least some numbers
        // that are already taken.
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
        // Life 0 belongs to era 1 and life 1 to era 2. A record of the old life copied into the
        // new era, or the other way round, fails here.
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
    // The missing numbers lie inside one download, so they were not overwritten in the ring. They
    // appear as a plain hole, without the words about overwriting that the recorded gap gets.
    merge(holes);
    // Numbers 1 to 3 fall within the recorded gap and clash with no stored event, and still they
    // open a new era instead of filling the gap.
    merge(Events(1, 3, 1));  // the counter started again

    const Grid view = Shown(archive);
    std::vector<qint64> numbers;
    for (const LogRow& r : view.rows)
        numbers.push_back(r.RefNo);
    EXPECT_EQ(numbers, (std::vector<qint64>{1809, 1810, 1811, 1812, 1813, 1814, 1817, 1818, 1819, 1820, 1, 2, 3}));
    ASSERT_EQ(view.markers.size(), 3u);
    EXPECT_EQ(view.markers[0], std::pair(0, QStringLiteral("… događaji 1–1808 nisu preuzeti (prepisani u uređaju)")));
    // Six events, 1809 to 1814, come before the hole, and ten events of era 1 come before the
    // marker of the restarted counter.
    EXPECT_EQ(view.markers[1], std::pair(6, QStringLiteral("… događaji 1815–1816 nisu preuzeti")));
    EXPECT_EQ(view.markers[2].first, 10);
    EXPECT_TRUE(view.markers[2].second.startsWith(QStringLiteral("… brojač događaja kontrolera krenuo je ispočetka")));
    EXPECT_TRUE(view.markers[2].second.contains(QStringLiteral("07.03.2024 13:05")));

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
    // A clock setting holds two times in one record, 13:04:22 and 13:05:09 on the same day. They
    // are 22 to 60 plus 9 seconds apart, that is 38 + 9 = 47.
    std::uint8_t raw[kRecordSize] = {IntToBcd(22), IntToBcd(4), IntToBcd(13), 4,           IntToBcd(7),  IntToBcd(3),
                                     IntToBcd(24), 0,           IntToBcd(9),  IntToBcd(5), IntToBcd(13), 4,
                                     IntToBcd(7),  IntToBcd(3), IntToBcd(24), kClockSet};
    const LogRow clock = DecodeRecord(raw, 1, OwnerIndex{});
    merge({clock});
    const Grid view = Shown(archive);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].ID, clock.ID);
    // The owner column of such a record carries the time difference, so it must come from decoding
    // the bytes again and not from a stored name.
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
        // The archive is closed before its bytes are taken, so that the copy is the complete file.
        a.close();
        good = Bytes(path);
        QFile::remove(path);
    }
    // The spoiled copies are damaged from the middle on. With more than 8192 bytes, the start of
    // the file stays intact and it is still recognised as a database.
    ASSERT_GT(good.size(), 8192);
    // Overwrites n bytes from position at and keeps the length, so this case differs from the
    // truncated one.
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
    // A file without a database header is no archive, while one with a good header and bad pages
    // is a damaged one. SQLite takes an empty file for a new database, so that case needs a
    // refusal of its own even when opened for writing. The other program's database has a version
    // number set but lacks the archive's tables.
    const Case cases[] = {
        {"not a database", [&] { Write(path, QByteArray(4096, 'x')); }, Problem::NotAnArchive, "nije ispravna arhiva"},
        {"empty file", [&] { Write(path, {}); }, Problem::NotAnArchive, "nije ispravna arhiva"},
        {"truncated", [&] { Write(path, good.left(good.size() / 2)); }, Problem::Damaged, "oštećena"},
        {"pages overwritten", [&] { Write(path, spoiled(good.size() / 2, 2048)); }, Problem::Damaged, "oštećena"},
        {"newer schema",
         [&] {
             Write(path, good);
             Sql(path, QStringLiteral("PRAGMA user_version = %1").arg(EventArchive::kSchemaVersion + 1));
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
        // Both modes are tried on the same file before its bytes are compared, so neither may
        // repair or mark it.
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
        // SQLite may put journal files next to a database. The listing includes hidden files and
        // must show the archive alone.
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
    // Opening for reading reports a missing file and leaves it missing; only opening for writing
    // creates an archive.
    EXPECT_FALSE(a.open(path, QStringLiteral("1"), EventArchive::Mode::ReadOnly));
    EXPECT_EQ(a.problem(), Problem::CannotOpen);
    EXPECT_FALSE(QFileInfo::exists(path));

    ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file belongs
    EXPECT_FALSE(a.open(path, QStringLiteral("1")));
    EXPECT_EQ(a.problem(), Problem::CannotOpen);
    EXPECT_TRUE(QFileInfo(path).isDir());

    // The folder still blocks the path, yet the missing serial number is what gets reported, so it
    // is checked before the file.
    EXPECT_FALSE(a.open(path, QString()));
    EXPECT_EQ(a.problem(), Problem::NoSerial);
}

TEST(EventArchiveFiles, HostileFilesAreRefusedBeforeAnythingOfThemRuns)
{
    QTemporaryDir dir;
    const QString serial = QStringLiteral("4711");
    const QString path = ArchivePath(dir.path(), serial);
    struct Case {
        const char* what;
        const char* statement;
        const char* reason;
    };
    // An event's id is its era times 16777216 plus its number. Id 16777216 is thus number 0 of era
    // 1, and id 5 is number 5 of era 0, neither of which exists. The era 4294967297 is 2^32 + 1
    // and would turn into era 1 if cut to 32 bits, so the full value has to be checked.
    const Case cases[] = {
        // Runs during every merge and fills the disk.
        {"an endless trigger",
         "CREATE TRIGGER grow AFTER INSERT ON events BEGIN INSERT INTO downloads (at, era, total, added, complete)"
         " VALUES ('x', 1, 0, 0, 1); END",
         "okidač „grow”"},
        // Drops every event while the merge reports success.
        {"a trigger that drops the events",
         "CREATE TRIGGER quiet BEFORE INSERT ON events BEGIN SELECT RAISE(IGNORE); END", "okidač „quiet”"},
        {"an index not ours", "CREATE INDEX by_owner ON events (owner)", "indeks „by_owner”"},
        {"a view", "CREATE VIEW everything AS SELECT * FROM events", "pogled „everything”"},
        // ++era overflowed past the integer limit, or the value was cut and events went to another era.
        {"an era near the integer limit", "INSERT INTO eras VALUES (2147483647, 1, 'x')", "„eras”"},
        {"an era beyond 32 bits", "INSERT INTO eras VALUES (4294967297, 1, 'x')", "„eras”"},
        {"an era's first number beyond the counter", "UPDATE eras SET first_number = 16777216", "„eras”"},
        {"a gap that ends before it starts", "INSERT INTO gaps VALUES (1, 50, 40)", "„gaps”"},
        {"a gap's number with a fraction", "INSERT INTO gaps VALUES (1, 7.5, 9)", "„gaps”"},
        {"an event number 0", "INSERT INTO events (id, raw) VALUES (16777216, zeroblob(16))", "„events”"},
        {"an event of era 0", "INSERT INTO events (id, raw) VALUES (5, zeroblob(16))", "„events”"},
        {"a negative count", "UPDATE downloads SET added = -5", "„downloads”"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QFile::remove(path);
        {
            EventArchive a;
            ASSERT_TRUE(a.open(path, serial));
            // The merge fills the tables first. The statements that update eras and downloads need
            // a row there to change.
            ASSERT_TRUE(a.merge(Events(1, 20), Facts()).ok);
        }
        Sql(path, QString::fromUtf8(k.statement));
        const QByteArray before = Bytes(path);
        for (EventArchive::Mode mode : {EventArchive::Mode::ReadWrite, EventArchive::Mode::ReadOnly}) {
            EventArchive a;
            EXPECT_FALSE(a.open(path, serial, mode));
            EXPECT_EQ(a.problem(), Problem::NotAnArchive);
            // The message must name the table, trigger, index or view at fault, so that the user
            // can tell which check refused the file.
            EXPECT_TRUE(a.problemText().contains(QString::fromUtf8(k.reason))) << a.problemText().toStdString();
            EXPECT_TRUE(a.problemText().contains(QStringLiteral("Datoteka nije menjana")));
            // The refused object must stay without effect on later calls too: a merge after the
            // failed open writes nothing, as the byte comparison confirms.
            EXPECT_FALSE(a.merge(Events(21, 30), Facts()).ok);
        }
        EXPECT_EQ(Bytes(path), before);
    }
}

TEST(EventArchiveFiles, ALinkInPlaceOfAnArchiveIsRefusedAndNewArchivesArePrivate)
{
    QTemporaryDir dir;
    const QString path = ArchivePath(dir.path(), QStringLiteral("1"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.sqlite"));
    // The link points to a file that does not exist yet. Opening for writing through it would
    // create that file, which is how following the link would show.
    ASSERT_TRUE(QFile::link(elsewhere, path));
    for (EventArchive::Mode mode : {EventArchive::Mode::ReadWrite, EventArchive::Mode::ReadOnly}) {
        EventArchive a;
        EXPECT_FALSE(a.open(path, QStringLiteral("1"), mode));
        EXPECT_EQ(a.problem(), Problem::CannotOpen);
        EXPECT_TRUE(a.problemText().contains(QStringLiteral("simbolička veza"))) << a.problemText().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(elsewhere)) << "the link was not followed";
    EXPECT_TRUE(QFileInfo(path).isSymLink());

    QFile::remove(path);
    EventArchive a;
    ASSERT_TRUE(a.open(path, QStringLiteral("1")));
    ASSERT_TRUE(a.merge(Events(1, 5), Facts()).ok);
    // Qt reports the rights of the current user besides those of the owner. The user bits are
    // masked out, so what remains must be exactly the owner's, with nothing for group or others.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner)
        << "read and written by its owner only";
}

TEST_F(ArchiveTest, ABusyArchiveIsWaitedForAndStaysUsable)
{
    merge(Events(1, 10));
    // A second archive object on the same file, with 50 as the bound on its waiting for a lock.
    EventArchive impatient(50);
    ASSERT_TRUE(impatient.open(path, QStringLiteral("00012345")));
    {
        // Another program merges and keeps the archive for longer than the bound.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        other.setDatabaseName(path);
        ASSERT_TRUE(other.open());
        QSqlQuery hold(other);
        // BEGIN IMMEDIATE takes the write lock at once, without writing anything, so another
        // writer has to wait until the COMMIT.
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        const MergeOutcome out = impatient.merge(Events(5, 20), Facts());
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(impatient.problem(), Problem::Busy);
        EXPECT_TRUE(impatient.problemText().contains(QStringLiteral("drugi program")))
            << impatient.problemText().toStdString();
        // Busy is a passing condition, unlike the problems found on opening: the archive stays
        // open and the same merge can be tried again.
        EXPECT_TRUE(impatient.isOpen());
        ASSERT_TRUE(hold.exec(QStringLiteral("COMMIT")));
        // The query must let go of the connection before it is closed and removed below.
        hold = QSqlQuery();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    const MergeOutcome again = impatient.merge(Events(5, 20), Facts());
    EXPECT_TRUE(again.ok) << impatient.problemText().toStdString();
    // Numbers 5 to 10 were there and 11 to 20 are new. Fewer than 10 added would mean that the
    // failed merge had left some events behind.
    EXPECT_EQ(again.added, 10);
    EXPECT_EQ(impatient.problem(), Problem::None);
}

namespace {

// Merges the downloads of one reader of the ring: rings of 300 from `first` on, each overlapping
// the one before by half, as a PC downloading the same controller now and then would.
bool MergeRings(const QString& path, qint64 first, int rings)
{
    // Each call opens an EventArchive of its own, so callers in two threads or processes share
    // only the file.
    EventArchive a;
    if (!a.open(path, QStringLiteral("00012345")))
        return false;
    // Ring i covers first + 150 * i and the 299 numbers after it. With 20 rings from 1, the last
    // one is 2851 to 3150.
    for (int i = 0; i < rings; ++i)
        if (!a.merge(Events(first + 150 * i, first + 150 * i + 299), Facts()).ok)
            return false;
    return true;
}

// The archive's numbers, in order, when all of them are in the first era.
std::vector<qint64> Numbers(const QString& path)
{
    std::vector<qint64> out;
    EventArchive a;
    EXPECT_TRUE(a.open(path, QStringLiteral("00012345"), EventArchive::Mode::ReadOnly));
    // An event outside era 1 gets a negative number, so a falsely opened era makes the comparison
    // with Range fail.
    a.read([&out](ArchivedEvent&& e) { out.push_back(e.era == 1 ? e.refNo : -e.refNo); });
    return out;
}
std::vector<qint64> Range(qint64 first, qint64 last)
{
    std::vector<qint64> out;
    for (qint64 r = first; r <= last; ++r)
        out.push_back(r);
    return out;
}

const char* const kChildArchive = "ZUBO_TEST_ARCHIVE";

}  // namespace

TEST_F(ArchiveTest, TwoProgramsMergingAtOnceBothSucceed)
{
    archive.close();
    // Each thread writes its own result, which is read after both joins.
    std::atomic<bool> a{false}, b{false};
    // Two PCs download the same controller by turns and merge into one shared archive.
    std::thread first([&] { a = MergeRings(path, 1, 20); });
    std::thread second([&] { b = MergeRings(path, 1, 20); });
    first.join();
    second.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // The slower thread merges rings that the faster one has already passed. Their records are
    // identical, so this must neither open an era nor store a number twice, and 1 to 3150 remain.
    EXPECT_EQ(Numbers(path), Range(1, 150 * 19 + 300));
}

TEST_F(ArchiveTest, TwoProcessesMergingAtOnceBothSucceed)
{
    archive.close();
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 2; ++i) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildArchive), path);
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::MergedChannels);
        // The child runs this same test program, with the filter set to the one test below. Its
        // DISABLED_ prefix keeps it out of ordinary runs, where the variable with the path is not
        // set, so the second option is needed to let it run.
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=ArchiveChild.DISABLED_MergesTheRingsItIsGiven"),
                      QStringLiteral("--gtest_also_run_disabled_tests")});
        children.push_back(std::move(child));
    }
    // Both children are started before either is waited for, so that their merges overlap.
    for (const auto& child : children) {
        ASSERT_TRUE(child->waitForFinished(100000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->exitCode(), 0) << child->readAll().toStdString();
    }
    EXPECT_EQ(Numbers(path), Range(1, 150 * 19 + 300));
}

// Run by the test above as a program of its own.
TEST(ArchiveChild, DISABLED_MergesTheRingsItIsGiven)
{
    const QString path = qEnvironmentVariable(kChildArchive);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(MergeRings(path, 1, 20));
}

TEST_F(ArchiveTest, HolesAndGapsByTheHundredThousandAreMarkedInOnePass)
{
    // 400 000 events at the odd numbers: a hole at every even number, every other one a gap.
    archive.close();
    // Opening in SetUp created the tables that are filled directly here. The numbers 1, 3, 5 up to
    // 799999 get ids in era 1, which makes 400000 events.
    Sql(path,
        QStringLiteral("WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 2 FROM n WHERE v < 799999)"
                       " INSERT INTO events (id, raw) SELECT 16777216 + v, zeroblob(16) FROM n"));
    // No two of these events are neighbours, so each one is a run of its own with the same first
    // and last id.
    Sql(path, QStringLiteral("INSERT INTO runs SELECT id, id FROM events"));
    // Recorded gaps are 2, 6, 10 up to 799998, each of a single number. The even numbers between
    // them, 4, 8 up to 799996, stay unexplained holes.
    Sql(path,
        QStringLiteral("WITH RECURSIVE n(v) AS (SELECT 2 UNION ALL SELECT v + 4 FROM n WHERE v < 799998)"
                       " INSERT INTO gaps SELECT 1, v, v FROM n"));
    Sql(path, QStringLiteral("INSERT INTO eras VALUES (1, 1, '2024-03-07T13:05:00')"));
    ASSERT_TRUE(archive.open(path, QStringLiteral("00012345"), EventArchive::Mode::ReadOnly));
    ArchiveView view;
    ASSERT_TRUE(view.setArchive(&archive));
    EXPECT_EQ(view.totalEvents(), 400000);
    // 400000 events and 399999 markers between them, one for each even number, make 799999 rows.
    ASSERT_EQ(view.rowCount(), 799999);
    EXPECT_EQ(view.markerRows().size(), 399999u);
    // Every number has exactly one row, either an event or a marker, so row n stands for number n
    // + 1. The samples take both ends and both kinds of marker.
    const struct {
        int row;
        const char* text;  // a marker's, or an event's number
    } rows[] = {
        {0, "1"},
        {1, "… događaj 2 nije preuzet (prepisan u uređaju)"},
        {3, "… događaj 4 nije preuzet"},
        {5, "… događaj 6 nije preuzet (prepisan u uređaju)"},
        {799995, "… događaj 799996 nije preuzet"},
        {799997, "… događaj 799998 nije preuzet (prepisan u uređaju)"},
        {799998, "799999"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(view.data(view.index(r.row, 0)).toString(), QString::fromUtf8(r.text)) << r.row;
}
