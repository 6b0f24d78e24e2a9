// The register on real SQLite files: its versions and the files it refuses, the lists it keeps
// and finds, lost keys, owners at an event's time, the journal, and two programs at once.
#include <atomic>
#include <iostream>
#include <thread>
#include <tuple>
#include <type_traits>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "Printers.h"
#include "register/Register.h"
#include "register/RegisterSchema.h"
#include "store/LocalFile.h"

using namespace reg;
using store::Problem;

namespace {

// Base of the times that At gives. It is fixed in UTC, so the texts stored do not depend on the
// zone of the machine: At(5) is stored as 2024-03-07T08:05:00.000Z.
const QDateTime kStart(QDate(2024, 3, 7), QTime(8, 0), Qt::UTC);
QDateTime At(int minutes)
{
    return kStart.addSecs(qint64(minutes) * 60);
}

// A key ID in the wire form the register accepts. The first byte repeats the low byte of n, so it
// is the four middle digits that keep IDs apart: Id(1) is 01-0000000A0001-01 and Id(257) is
// 01-0000000A0101-01. Above 0xFFFF the middle part would grow past its width.
QString Id(int n)
{
    return QString::asprintf("%02X-0000000A%04X-01", n & 0xFF, n);
}

// An inactive key has a null status text rather than a second status word, which is why the tests
// compare the status of such a row with QString().
KeyRow Key(int n, const QString& owner, int flat = 1, bool active = true, qint32 timer = 0)
{
    return KeyRow{Id(n), owner, flat, active ? kStatusActive : QString(), timer};
}

// Facts of a controller as a connect would report them. VersionByte 0x13 is the 19 that the
// old-version tests insert as a number. VersionText stays v1.03 even in tests that change the
// byte, which shows which of the two the register goes by.
TConnectedDevice Controller(const QString& serial, const QString& identification = QStringLiteral("Ulaz A"))
{
    TConnectedDevice f;
    f.ModelName = QStringLiteral("ZUBO-30LOG");
    f.SerialNumber = serial;
    f.VersionByte = 0x13;
    f.VersionText = QStringLiteral("v1.03");
    f.MaxKeys = QStringLiteral("1024");
    f.Identification = identification;
    return f;
}

// An empty array stands both for an empty file and for one that cannot be opened.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Statements on the file the way another program would run them.
struct Other {
    // The connection name is fixed and Qt keeps connections by name, so one Other must be gone
    // before the next is made. Most tests use a temporary, which closes at the end of its
    // statement.
    explicit Other(const QString& path)
        : db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other")))
    {
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
    }
    ~Other()
    {
        db.close();
        // Qt wants no handle left on a connection when it is removed by name, so the member is
        // emptied before removeDatabase. For the same reason a query on db has to be destroyed
        // before its Other, as the queries declared after one are.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    // Runs one statement, binding the values to its question marks in order. A failure is reported
    // with SQLite's text but does not stop the test.
    void run(const QString& statement, const QVariantList& values = {})
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.prepare(statement)) << statement.toStdString() << ": " << q.lastError().text().toStdString();
        for (const QVariant& v : values)
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << statement.toStdString() << ": " << q.lastError().text().toStdString();
    }
    // The first column of the first row, as a number. When the statement fails or gives no row the
    // result is 0, but the expectation has then already failed the test, so an expected 0 cannot
    // pass by accident.
    qint64 value(const QString& statement)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(statement) && q.next()) << statement.toStdString();
        return q.value(0).toLongLong();
    }
    QSqlDatabase db;
};

// A fresh register, already open, for each test. The order of the members matters: path is
// computed from dir, and reg comes last so that it is destroyed, and its file closed, before the
// temporary folder is deleted.
struct RegisterTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = RegisterPath(dir.filePath(QStringLiteral("Dokumenti")));
    Register reg{QStringLiteral("operater")};

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test's body from running, so the bodies can rely on
        // an open register.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(reg.open(path)) << reg.failureText().toStdString();
    }
    // Records a connect that also read the key list. A fatal failure here leaves this helper but
    // not the calling test, which goes on. Tests that want a connect without a list call
    // recordConnect directly and pass no keys.
    void connect(const TConnectedDevice& facts, const std::vector<KeyRow>& keys, const QDateTime& when,
                 StoredList* stored = nullptr)
    {
        ASSERT_TRUE(reg.recordConnect(facts, when, &keys, stored)) << reg.failureText().toStdString();
    }
    // The stored lists of a controller, newest first. A failed read is reported and gives an empty
    // vector, so callers check the size before they index.
    std::vector<SnapshotInfo> history(const QString& serial)
    {
        const auto h = reg.history(serial);
        EXPECT_TRUE(h) << reg.failureText().toStdString();
        return h.value_or(std::vector<SnapshotInfo>{});
    }
    std::vector<JournalEntry> journal(const QString& serial)
    {
        const auto j = reg.journal(serial);
        EXPECT_TRUE(j) << reg.failureText().toStdString();
        return j.value_or(std::vector<JournalEntry>{});
    }
};

}  // namespace

// --- versions and files ------------------------------------------------------------------------

TEST(RegisterFiles, ANewRegisterIsMadeWithItsFolderAtTheCurrentVersion)
{
    QTemporaryDir dir;
    // Neither nov nor Dokumenti exists yet, so open has to make two levels of folders.
    const QString path = RegisterPath(dir.filePath(QStringLiteral("nov/Dokumenti")));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("nov/Dokumenti/Registar.sqlite")));
    // With no folder there is no path either, rather than a bare file name that would land in the
    // working directory.
    EXPECT_EQ(RegisterPath(QString()), QString());
    {
        Register reg(QStringLiteral("operater"));
        ASSERT_TRUE(reg.open(path)) << reg.failureText().toStdString();
    }
    // Read and write for the file's owner and nothing for anybody else, as the register holds
    // names and key IDs.
    EXPECT_EQ(store::Inspect(path).mode, 0600u);
    Other other(path);
    EXPECT_EQ(other.value(QStringLiteral("PRAGMA user_version")), Register::kSchemaVersion);
    // The new file gets an identity of its own in register_info; 36 is the length of a UUID
    // written with its hyphens and without braces.
    EXPECT_EQ(
        other.value(QStringLiteral("SELECT COUNT(*) FROM register_info WHERE name = 'uuid' AND length(value) = 36")),
        1);
}

TEST(RegisterFiles, AVersion1RegisterIsBroughtUpWithItsListsSearchable)
{
    QTemporaryDir dir;
    const QString path = RegisterPath(dir.path());
    {
        // What version 1 made: its tables alone, filled as it filled them.
        store::Schema v1 = RegisterSqliteSchema();
        // The schema is a list of steps and the version is how many of them were applied, so the
        // first step alone makes a version 1 file.
        v1.steps.resize(1);
        store::SqliteFile f;
        ASSERT_TRUE(f.open(path, v1, {})) << f.failure().reason.toStdString();
    }
    {
        Other old(path);
        old.run(QStringLiteral("INSERT INTO controllers VALUES ('00000042', 'ZUBO-30LOG', 'Garaža', 19, '1024',"
                               " '2024-03-01T08:00:00.000Z', '2024-03-02T08:00:00.000Z')"));
        old.run(QStringLiteral("INSERT INTO snapshots VALUES (1, 'a1', '00000042', '2024-03-01T08:00:00.000Z',"
                               " '2024-03-01T09:00:00.000Z', 'read', 'd1', 2, 2)"));
        old.run(QStringLiteral("INSERT INTO snapshots VALUES (2, 'a2', '00000042', '2024-03-02T08:00:00.000Z',"
                               " '2024-03-02T08:00:00.000Z', 'written', 'd2', 1, 0)"));
        // Snapshot 1 holds keys 1 and 2, both active. Snapshot 2, a day later, holds key 2 alone
        // with an empty status, so the two lists give different answers to the searches below.
        old.run(
            QStringLiteral("INSERT INTO snapshot_keys VALUES (1, 0, ?, 'Petar Perić', '4', 'Aktivan', '0'),"
                           " (1, 1, ?, 'Đorđe Đurić', '5', 'Aktivan', '0'), (2, 0, ?, 'Đorđe Đurić', '5', '', '0')"),
            {Id(1), Id(2), Id(2)});
    }
    Register reg(QStringLiteral("operater"));
    // Opening runs the steps that the file lacks. These must also fill the search data from rows
    // that were there before it, as no list is recorded after this point.
    ASSERT_TRUE(reg.open(path)) << reg.failureText().toStdString();
    EXPECT_EQ(Other(path).value(QStringLiteral("PRAGMA user_version")), Register::kSchemaVersion);

    // The latest list (the written one) is what the search sees; the older one stays history.
    const auto found = reg.search(QStringLiteral("djuric"));
    // The name is typed without its marks and with dj for đ, so a hit shows that the search form
    // of Đorđe Đurić was computed during the upgrade.
    ASSERT_TRUE(found);
    ASSERT_EQ(found->hits.size(), 1u);
    EXPECT_EQ(found->hits[0].identification, QStringLiteral("Garaža"));
    // The empty status comes from snapshot 2. A hit taken from snapshot 1 would say Aktivan.
    EXPECT_EQ(found->hits[0].row.Status, QString());
    EXPECT_TRUE(reg.search(QStringLiteral("peric"))->hits.empty());
    EXPECT_EQ(reg.history(QStringLiteral("00000042"))->size(), 2u);
}

TEST(RegisterFiles, FilesItCannotTrustAreRefusedAndLeftAsTheyWere)
{
    QTemporaryDir dir;
    const QString path = RegisterPath(dir.path());
    // One way to spoil a good file, with the problem that open must then report. The spoiling is a
    // function, so that it runs after the file of its round has been made.
    struct Case {
        const char* what;
        std::function<void()> spoil;
        Problem problem;
    };
    const Case cases[] = {
        {"newer",
         [&] { Other(path).run(QStringLiteral("PRAGMA user_version = %1").arg(Register::kSchemaVersion + 1)); },
         Problem::NewerVersion},
        {"damaged",
         [&] {
             // Page 3 onwards overwritten: the tables' pages no longer hold what the schema says.
             QByteArray bytes = Bytes(path);
             // The bytes overwritten below must lie inside the file. This is why each round stores
             // 200 keys: an almost empty register could be shorter.
             ASSERT_GT(bytes.size(), 4 * 4096);
             // With pages of 4096 bytes this covers offsets 8192 to 16383, the third and fourth
             // page. The first page with the SQLite header stays whole, so the file still looks
             // like a database and the damage has to be found further in.
             bytes.replace(2 * 4096, 2 * 4096, QByteArray(2 * 4096, '\x5a'));
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(bytes);
         },
         Problem::Damaged},
        {"a trigger that rewrites every owner stored",
         [&] {
             // The tables and their rows are untouched here, yet the trigger would run inside the
             // register's own inserts. So the check at opening has to look at everything the
             // schema holds, not just at the tables it needs.
             Other(path).run(QStringLiteral("CREATE TRIGGER t AFTER INSERT ON snapshot_keys BEGIN"
                                            " UPDATE snapshot_keys SET owner = 'x'; END"));
         },
         Problem::NotOurs},
        {"a table of another program", [&] { Other(path).run(QStringLiteral("CREATE TABLE notes (x)")); },
         Problem::NotOurs},
        {"an index missing", [&] { Other(path).run(QStringLiteral("DROP INDEX latest_keys_by_key")); },
         Problem::NotOurs},
        {"not a database",
         [&] {
             QFile f(path);
             // Truncated first, so nothing of the SQLite header is left and the file is plain
             // text, like the head of an exported list.
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write("ID ključa;Vlasnik\n");
         },
         Problem::NotOurs},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The spoiled file of the round before has to go, or the register made next would be
        // refused as well.
        QFile::remove(path);
        {
            Register made(QStringLiteral("operater"));
            ASSERT_TRUE(made.open(path));
            std::vector<KeyRow> keys;
            for (int i = 0; i < 200; ++i)
                keys.push_back(Key(i, QStringLiteral("Stanar %1").arg(i)));
            ASSERT_TRUE(made.recordConnect(Controller(QStringLiteral("00000001")), At(0), &keys));
        }
        k.spoil();
        // Taken after the spoiling, so the comparison at the end covers what the refused open and
        // the write after it do to the file.
        const QByteArray before = Bytes(path);
        Register reg(QStringLiteral("operater"));
        EXPECT_FALSE(reg.open(path));
        EXPECT_EQ(reg.failure().problem, k.problem) << reg.failureText().toStdString();
        EXPECT_TRUE(reg.failureText().contains(QStringLiteral("Datoteka nije menjana.")))
            << reg.failureText().toStdString();
        // A register that refused its file takes no writes afterwards either, and must not put a
        // new file in the place of the old one.
        EXPECT_FALSE(reg.recordConnect(Controller(QStringLiteral("00000001")), At(1)));
        EXPECT_EQ(Bytes(path), before);
    }
}

TEST_F(RegisterTest, ValuesChangedInTheFileAreRefusedWhenRead)
{
    // The list has a single row. That is why the statements below need no WHERE, and why one
    // UPDATE is enough to put the row back.
    StoredList stored;
    connect(Controller(QStringLiteral("00000001")), {Key(1, QStringLiteral("Ana"), 3)}, At(0), &stored);
    // Each statement is valid SQL that the tables accept, so the bad value is in the file and the
    // register has to notice it while reading. The value '3 ' would pass a lenient number parser,
    // and X'41' would turn into the letter A if it were simply converted to text.
    const struct {
        const char* what;
        const char* statement;
    } cases[] = {
        {"a flat number out of range", "UPDATE snapshot_keys SET flat = '999'"},
        {"a flat number that is no number", "UPDATE snapshot_keys SET flat = '3 '"},
        {"a key ID without wire form", "UPDATE snapshot_keys SET key_id = 'x'"},
        {"a status the register never writes", "UPDATE snapshot_keys SET status = 'Blokiran'"},
        {"a position left out", "UPDATE snapshot_keys SET position = 1"},
        {"bytes where text belongs", "UPDATE snapshot_keys SET owner = X'41'"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The change comes through a second connection while reg stays open, so reg must judge
        // what is in the file now and not what it wrote earlier.
        Other(path).run(QString::fromLatin1(k.statement));
        EXPECT_FALSE(reg.snapshotRows(stored.snapshot));
        EXPECT_EQ(reg.failure().problem, Problem::OutOfRange);
        // Owners are read from the same rows by another path. It has to refuse them as well,
        // rather than return an empty owner that would look like a key nobody held.
        EXPECT_FALSE(reg.ownersAt(QStringLiteral("00000001"), {{Id(1), At(5)}}));
        EXPECT_EQ(reg.failure().problem, Problem::OutOfRange);
        // Put back for the next case.
        Other(path).run(QStringLiteral("UPDATE snapshot_keys SET position = 0, key_id = ?, owner = 'Ana', flat = '3',"
                                       " status = 'Aktivan'"),
                        {Id(1)});
        // Shows that the row is good again, so a refusal in the next round comes from that round's
        // own change.
        ASSERT_TRUE(reg.snapshotRows(stored.snapshot));
    }
    Other(path).run(QStringLiteral("UPDATE snapshots SET seen = '2024-03-07 08:00'"));
    EXPECT_FALSE(reg.history(QStringLiteral("00000001")));
    EXPECT_EQ(reg.failure().problem, Problem::OutOfRange) << "a time without its zone";
}

// --- controllers and their lists ---------------------------------------------------------------

TEST_F(RegisterTest, AListLikeTheLastIsStoredOnceAndSeenAgain)
{
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    // List a has two keys, one of them active. List b differs from it in nothing but the status of
    // the second key, the smallest change that must count as another list.
    const std::vector<KeyRow> a = {Key(1, QStringLiteral("Ana"), 1), Key(2, QStringLiteral("Bora"), 2, false)};
    std::vector<KeyRow> b = a;
    b[1].Status = kStatusActive;

    StoredList first, again;
    connect(ulaz, a, At(0), &first);
    connect(ulaz, a, At(10), &again);
    EXPECT_TRUE(first.added);
    EXPECT_FALSE(again.added);
    // A list equal to the controller's last one adds no snapshot. The caller gets the ID of the
    // one already there, and its time of last sight moves on.
    EXPECT_EQ(again.snapshot, first.snapshot);

    // Written as it was read: the written list is that same list too.
    StoredList written;
    ASSERT_TRUE(reg.recordKeyListWrite(ulaz, a, At(20), &written));
    EXPECT_EQ(written.snapshot, first.snapshot);
    EXPECT_FALSE(written.added);

    // B, then A again: A is stored anew, as the last list was B.
    connect(ulaz, b, At(30));
    StoredList back;
    connect(ulaz, a, At(40), &back);
    EXPECT_TRUE(back.added);

    // Newest first: h[0] is a again from At(40), h[1] is b from At(30), h[2] is the first a from
    // At(0).
    const std::vector<SnapshotInfo> h = history(ulaz.SerialNumber);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[2].id, first.snapshot);
    EXPECT_EQ(h[2].taken, At(0));
    // The connect at At(10) and the write at At(20) both moved this time, while the time it was
    // taken stayed At(0).
    EXPECT_EQ(h[2].seen, At(20));
    // All keys first, then the active ones. List b has the same two keys with both active, hence 2
    // and 2.
    EXPECT_EQ(h[2].counts, (ListCounts{2, 1}));
    EXPECT_EQ(h[1].counts, (ListCounts{2, 2}));
    EXPECT_EQ(h[0].id, back.snapshot);
    for (const SnapshotInfo& s : h)
        EXPECT_EQ(s.uuid.size(), 36);
    // The content is the same but these are two snapshots, each with its own identity.
    EXPECT_NE(h[0].uuid, h[2].uuid);

    // The older list goes first, so after holds the row of the newer one.
    const auto d = reg.diff(h[2].id, h[1].id);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->changed.size(), 1u);
    EXPECT_EQ(d->changed[0].after.KeyID, Id(2));
    // The differences are a set of flags. Comparing the whole value shows that the status differs
    // and that nothing else was flagged.
    EXPECT_EQ(d->changed[0].differences, unsigned(StatusDiffers));
}

TEST_F(RegisterTest, AWrittenListIsKeptAsTheControllerHoldsItSoItsReadBackIsTheSame)
{
    TConnectedDevice old = Controller(QStringLiteral("00000002"));
    old.VersionByte = 0x12;  // no per-key lock times
    // A list that differs from the one written next, so that the write has something new to store.
    connect(old, {Key(1, QStringLiteral("Ana"), 1, true, 0)}, At(0));

    // From the table: an owner past 30 characters, a flat number past 250, a lock time the
    // controller will not take; the write sends them changed, and the register keeps what it sent.
    const std::vector<KeyRow> table = {
        KeyRow{Id(1), QStringLiteral("Ana Anić, dugo ime preko tridesetak slova"), 400, QStringLiteral("x"), 99}};
    StoredList written;
    ASSERT_TRUE(reg.recordKeyListWrite(old, table, At(5), &written));
    ASSERT_TRUE(written.added);
    // The owner is cut to 30 characters, counted as characters and not as UTF-8 bytes, since ć
    // takes two. Flat 400 becomes 250, the status x is not the active word and becomes empty, and
    // the lock time is dropped because version 0x12 has none.
    const auto rows = reg.snapshotRows(written.snapshot);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows,
              (std::vector<KeyRow>{
                  KeyRow{Id(1), QStringLiteral("Ana Anić, dugo ime preko tride"), 250, QString(), std::nullopt}}));

    // The next connect reads what the write left (this firmware's timers are whatever it had).
    StoredList read;
    // The timer read here is 77 while the stored row has none. The two must still compare as equal
    // for this version, or each connect after a write would store the same list again.
    connect(old, {KeyRow{Id(1), QStringLiteral("Ana Anić, dugo ime preko tride"), 250, QString(), 77}}, At(9), &read);
    EXPECT_EQ(read.snapshot, written.snapshot);
    EXPECT_FALSE(read.added);
}

TEST_F(RegisterTest, ControllersKeepTheirNewestFactsWhateverOrderConnectsComeIn)
{
    TConnectedDevice later = Controller(QStringLiteral("00000003"), QStringLiteral("Lift"));
    later.VersionByte = 0x14;
    // No key list is passed, so the connect is recorded but the controller has no latest list.
    ASSERT_TRUE(reg.recordConnect(later, At(50)));
    // A connect of before comes in later (from another PC whose entries waited).
    ASSERT_TRUE(reg.recordConnect(Controller(QStringLiteral("00000003"), QStringLiteral("Stari lift")), At(10)));
    connect(Controller(QStringLiteral("00000004"), QStringLiteral("Garaža")), {Key(1, QStringLiteral("Ana"))}, At(20));

    const auto list = reg.controllers();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    const ControllerInfo& lift = (*list)[0];
    EXPECT_EQ(lift.serial, QStringLiteral("00000003"));
    EXPECT_EQ(lift.identification, QStringLiteral("Lift"));
    // Derived from VersionByte 0x14. The facts still carry the text v1.03, so the text is not what
    // the register shows.
    EXPECT_EQ(lift.firmware, QStringLiteral("v1.04"));
    // The late entry is older than the first connect known so far, so it moves this time back from
    // At(50) to At(10). It must not touch the name, the firmware or the last connect, which belong
    // to the newer one.
    EXPECT_EQ(lift.firstConnect, At(10));
    EXPECT_EQ(lift.lastConnect, At(50));
    EXPECT_FALSE(lift.latest) << "no list read yet";
    EXPECT_EQ((*list)[1].latest, (ListCounts{1, 1}));

    // A controller without a serial number is no controller the register can name.
    EXPECT_FALSE(reg.recordConnect(Controller(QString()), At(60)));
    // The refused connect with an empty serial number left no row behind.
    EXPECT_EQ(reg.controllers()->size(), 2u);

    // A write into a controller whose connect the register missed (it was busy then) still
    // counts, and says it has nothing to compare with.
    const TConnectedDevice missed = Controller(QStringLiteral("00000005"), QStringLiteral("Podrum"));
    ASSERT_TRUE(reg.recordKeyListWrite(missed, {Key(1, QStringLiteral("Ana"))}, At(70)));
    // The write added the controller from the facts it was given, so a list can be stored without
    // a connect before it.
    EXPECT_EQ(reg.controllers()->size(), 3u);
    EXPECT_EQ(reg.controllers()->at(2).identification, QStringLiteral("Podrum"));
    ASSERT_EQ(history(missed.SerialNumber).size(), 1u);
    // The source tells a list sent to the controller from one read out of it. The list written is
    // the first one here, since nothing was known to compare it with.
    EXPECT_EQ(history(missed.SerialNumber)[0].source, ListSource::Written);
    EXPECT_TRUE(journal(missed.SerialNumber)
                    .at(0)
                    .change.contains(QStringLiteral("Prethodna lista ovog kontrolera nije u registru.")));
}

// --- search ------------------------------------------------------------------------------------

TEST_F(RegisterTest, SearchFindsKeysInEveryControllersLatestListOnly)
{
    // Key 1 is in both controllers with the same owner. Key 2 is in an older list alone, and key 3
    // in the second controller alone, so each query below can tell these situations apart.
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"), QStringLiteral("Ulaz A"));
    const TConnectedDevice garaza = Controller(QStringLiteral("00000002"), QStringLiteral("Garaža"));
    connect(ulaz, {Key(1, QStringLiteral("Đorđe Čačić"), 12), Key(2, QStringLiteral("Saša Savić"), 3)}, At(0));
    // Saša's key was taken off the entrance since; the old list keeps it, the search does not.
    connect(ulaz, {Key(1, QStringLiteral("Đorđe Čačić"), 12)}, At(10));
    connect(garaza, {Key(1, QStringLiteral("Đorđe Čačić"), 12, false), Key(3, QStringLiteral("Ana"), 3)}, At(5));

    // The typed text is kept as UTF-8 bytes and converted at the call. An empty found means a
    // search that succeeds without hits.
    struct Case {
        const char* typed;
        std::vector<std::pair<QString, QString>> found;  // serial, key ID
    };
    // Capitals and diacritics do not count, and đ equals dj. A key ID may be typed in part and in
    // lower case. With several words each must match the same key, as in ana 3. Blanks alone find
    // nothing instead of everything.
    const Case cases[] = {
        {"djordje", {{ulaz.SerialNumber, Id(1)}, {garaza.SerialNumber, Id(1)}}},
        {"ĐORĐE cacic", {{ulaz.SerialNumber, Id(1)}, {garaza.SerialNumber, Id(1)}}},
        {"sasa", {}},
        {"3", {{garaza.SerialNumber, Id(3)}}},  // the flat number, whole
        {"0000000a0003", {{garaza.SerialNumber, Id(3)}}},
        {"ana 3", {{garaza.SerialNumber, Id(3)}}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        const auto result = reg.search(QString::fromUtf8(c.typed));
        ASSERT_TRUE(result) << c.typed;
        std::vector<std::pair<QString, QString>> found;
        for (const SearchHit& h : result->hits)
            found.emplace_back(h.serial, h.row.KeyID);
        // Compared as a sequence, so the order of the hits is checked too: the entrance comes
        // before the garage, although by name Garaža would be first.
        EXPECT_EQ(found, c.found) << c.typed;
        EXPECT_FALSE(result->more);
    }

    const auto inGarage = reg.search(QStringLiteral("đorđe"));
    // The second hit is the garage, as in the djordje case above. Its status is the one held
    // there, independent of the entrance where the same key is active.
    const SearchHit& hit = inGarage->hits[1];
    EXPECT_EQ(hit.identification, QStringLiteral("Garaža"));
    EXPECT_EQ(hit.model, QStringLiteral("ZUBO-30LOG"));
    EXPECT_EQ(hit.row.Status, QString()) << "held there, but inactive";
    EXPECT_EQ(hit.row.Owner, QStringLiteral("Đorđe Čačić"));
    // The time of the list the hit comes from, so a reader can tell how old the answer is.
    EXPECT_EQ(hit.listSeen, At(5));
}

TEST_F(RegisterTest, ALongSearchIsCutAtItsLimitAndAQueryOfManyWordsStillMatchesWhole)
{
    // Thirty keys that all match djordje, numbered br0 to br29 at the end so that a query can
    // still pick out one of them.
    std::vector<KeyRow> keys;
    for (int i = 0; i < 30; ++i)
        keys.push_back(Key(i, QStringLiteral("Djordje abcdefghijklmnop br%1").arg(i)));
    connect(Controller(QStringLiteral("00000001")), keys, At(0));

    const auto cut = reg.search(QStringLiteral("djordje"), 10);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->hits.size(), 10u);
    // Ten hits are returned out of thirty, and this flag is the sign that there are others.
    EXPECT_TRUE(cut->more);
    // Hits within a list follow its positions, so the limit keeps the first ten keys, 0 to 9.
    EXPECT_EQ(cut->hits[9].position, 9);

    // More words than go to the database: each one still counts, in both forms of đ.
    QString many = QStringLiteral("đorđe ");
    // Adds the sixteen letters a to p as words of their own. Each is found inside
    // abcdefghijklmnop, so these words exclude no key and the last word decides: br17 leaves one
    // key, nema none.
    for (char c = 'a'; c <= 'p'; ++c)
        many += QString(QLatin1Char(c)) + QLatin1Char(' ');
    EXPECT_EQ(reg.search(many + QStringLiteral("br17"))->hits.size(), 1u);
    EXPECT_EQ(reg.search(many + QStringLiteral("nema"))->hits.size(), 0u);
    // A single word of 300 letters is an ordinary search without hits, not a failure.
    EXPECT_TRUE(reg.search(QString(300, QLatin1Char('a')))->hits.empty());
}

// --- lost keys ---------------------------------------------------------------------------------

TEST_F(RegisterTest, ALostKeyIsFoundWhereItIsStillActive)
{
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"), QStringLiteral("Ulaz A"));
    const TConnectedDevice lift = Controller(QStringLiteral("00000002"), QStringLiteral("Lift"));
    const TConnectedDevice garaza = Controller(QStringLiteral("00000003"), QStringLiteral("Garaža"));
    connect(ulaz, {Key(7, QStringLiteral("Mika")), Key(8, QStringLiteral("Žika"))}, At(0));
    connect(lift, {Key(7, QStringLiteral("Mika"), 1, false)}, At(1));  // held, inactive
    connect(garaza, {Key(7, QStringLiteral("Mika"))}, At(2));
    connect(garaza, {Key(8, QStringLiteral("Žika"))}, At(3));  // deleted there since

    // Typed in lower case on purpose. The mark is stored under the normal form of the ID, which
    // the lists hold, or it would not be found in them.
    EXPECT_EQ(reg.markLost(Id(7).toLower(), QStringLiteral("Izgubljen na parkingu"), At(5)), MarkResult::Marked);
    EXPECT_EQ(reg.markLost(Id(7), QStringLiteral("opet"), At(6)), MarkResult::AlreadyLost);
    // The last two have the full form of a key ID, all zeros and all Fs, and are refused just like
    // the malformed ones.
    for (const char* notAKey : {"", "AB-12", "00-000000000000-00", "FF-FFFFFFFFFFFF-FF"})
        EXPECT_EQ(reg.markLost(QString::fromLatin1(notAKey), {}, At(6)), MarkResult::NotAKeyId) << notAKey;

    const auto marks = reg.lostKeys();
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->size(), 1u);
    EXPECT_EQ((*marks)[0].keyId, Id(7));
    // The note of the first call. Marking a key that is already lost changes neither note nor
    // time.
    EXPECT_EQ((*marks)[0].note, QStringLiteral("Izgubljen na parkingu"));
    EXPECT_EQ((*marks)[0].markedBy, QStringLiteral("operater"));
    EXPECT_EQ((*marks)[0].marked, At(5));

    const auto holders = reg.lostKeysHeldActive();
    ASSERT_TRUE(holders);
    // Out of three controllers that once held key 7 only the entrance counts: in the lift it is
    // inactive, and the garage's latest list no longer has it.
    ASSERT_EQ(holders->size(), 1u);
    EXPECT_EQ((*holders)[0].serial, ulaz.SerialNumber);
    EXPECT_EQ((*holders)[0].row.Owner, QStringLiteral("Mika"));

    // The check at a connect: the list just read, before anything is stored.
    const std::vector<KeyRow> read = {Key(8, QStringLiteral("Žika")), Key(7, QStringLiteral("Mika")),
                                      Key(7, QStringLiteral("Mika, drugi put"))};
    const auto inList = reg.lostKeysActiveIn(read);
    ASSERT_TRUE(inList);
    // The list read holds key 7 twice and key 8 once. The answer is one mark for each lost key,
    // not one for each row.
    ASSERT_EQ(inList->size(), 1u);
    EXPECT_EQ((*inList)[0].keyId, Id(7));
    EXPECT_TRUE(reg.lostKeysActiveIn({Key(7, QStringLiteral("Mika"), 1, false)})->empty());

    // Deactivated at the entrance, then found: no controller is named any more.
    connect(ulaz, {Key(7, QStringLiteral("Mika"), 1, false), Key(8, QStringLiteral("Žika"))}, At(8));
    // The connect above replaced the entrance's latest list by one where key 7 is inactive. The
    // mark itself is still there, which clearLost then shows.
    EXPECT_TRUE(reg.lostKeysHeldActive()->empty());
    EXPECT_TRUE(reg.clearLost(Id(7), At(9)));
    EXPECT_FALSE(reg.clearLost(Id(7), At(10))) << "no mark left to clear";
    EXPECT_TRUE(reg.lostKeys()->empty());
    // A cleared mark does not stand in the way of a new one for the same key.
    EXPECT_EQ(reg.markLost(Id(7), QStringLiteral("Ponovo izgubljen"), At(11)), MarkResult::Marked);
}

// --- owners at an event's time -----------------------------------------------------------------

TEST_F(RegisterTest, AnEventKeepsItsOwnerAfterTheKeyIsDeleted)
{
    TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    // Three master slots, the third empty. The facts keep these values for the whole test, and the
    // later replacement is passed to recordMasters separately, as the masters before and after.
    ulaz.MasterKeyIds = {Id(90), Id(91), kEmptyKeyId};
    connect(ulaz, {Key(1, QStringLiteral("Ana")), Key(2, QStringLiteral("Bora"))}, At(60));
    // Bora's key is given to Cane, Ana's deleted.
    ASSERT_TRUE(reg.recordKeyListWrite(ulaz, {Key(2, QStringLiteral("Cane"))}, At(120)));
    // Master 1 replaced.
    ASSERT_TRUE(reg.recordMasters(ulaz, false, ulaz.MasterKeyIds, {Id(95), Id(91), kEmptyKeyId}, At(180)));
    // Another controller holds key 1 under another name.
    connect(Controller(QStringLiteral("00000002")), {Key(1, QStringLiteral("Neko drugi"))}, At(0));

    struct Case {
        const char* what;
        QString keyId;
        QDateTime when;
        const char* owner;
    };
    // Lists start at 60 and 120, masters change at 180. A list counts from its own minute on: at
    // 119 key 2 is Bora's, at 120 it is Cane's. Times before the first list take the owner from
    // that list, as in the case at 30.
    const std::vector<Case> cases = {
        {"before the first list: the first list's owner", Id(1), At(30), "Ana"},
        {"while the first list held it", Id(1), At(90), "Ana"},
        {"after it was deleted", Id(1), At(150), ""},
        {"the key given to someone else, before", Id(2), At(119), "Bora"},
        {"the key given to someone else, after", Id(2), At(120), "Cane"},
        {"an inactive-marked ID is its key", MarkInactive(Id(2)), At(130), "Cane"},
        {"a key never held", Id(3), At(90), ""},
        {"master 1 before its replacement", Id(90), At(90), "MASTER 1"},
        {"master 2", Id(91), At(200), "MASTER 2"},
        {"the replaced master afterwards", Id(90), At(200), ""},
        {"master 1 afterwards", Id(95), At(200), "MASTER 1"},
        {"an empty master slot names no key", kEmptyKeyId, At(90), ""},
        {"no valid time", Id(1), QDateTime(), ""},
    };
    std::vector<EventKey> events;
    for (const Case& c : cases)
        events.push_back({c.keyId, c.when});
    const auto owners = reg.ownersAt(ulaz.SerialNumber, events);
    ASSERT_TRUE(owners);
    // The answers have no key or time of their own and are matched to the events by index. So
    // there must be one for each event, an empty one included.
    ASSERT_EQ(owners->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ((*owners)[i], QString::fromUtf8(cases[i].owner)) << cases[i].what;

    // An unknown serial number is answered with an empty owner for the event, not with a failure.
    EXPECT_EQ(*reg.ownersAt(QStringLiteral("00000009"), {{Id(1), At(90)}}), std::vector<QString>{QString()})
        << "a controller the register never saw";
}

// --- the journal -------------------------------------------------------------------------------

TEST_F(RegisterTest, EveryWriteIsJournalledNewestFirstWithWhoAndWhat)
{
    TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    ulaz.ModelName = QStringLiteral("ZUBO-30WiFi");
    // A connect is not a write and makes no journal entry, so the ten calls from here on leave
    // nine.
    connect(ulaz, {Key(1, QStringLiteral("Ana")), Key(2, QStringLiteral("Bora"))}, At(0));
    ASSERT_TRUE(
        reg.recordKeyListWrite(ulaz, {Key(1, QStringLiteral("Ana Anić")), Key(3, QStringLiteral("Cane"))}, At(1)));
    // Mode, time on and pause, before and after. The two times are in tenths of a second: 50 is
    // shown as 00:00:05.000, and 10 to 20 as one second to two.
    ASSERT_TRUE(reg.recordAccessControl(ulaz, {1, 50, 10}, {0, 50, 20}, At(2)));
    ASSERT_TRUE(reg.recordLogOption(ulaz, true, At(3)));
    ASSERT_TRUE(
        reg.recordMasters(ulaz, true, {Id(90), kEmptyKeyId, kEmptyKeyId}, {Id(90), Id(91), kEmptyKeyId}, At(4)));
    ASSERT_TRUE(reg.recordPassword(ulaz, PasswordChange::Removed, At(5)));
    ASSERT_TRUE(reg.recordIdentification(ulaz, QStringLiteral("Ulaz A"), QStringLiteral("Ulaz B"), At(6)));
    ASSERT_TRUE(reg.recordClock(ulaz, At(7), At(6), At(7)));
    // The value left empty has no line in the journal text, which names just the type and the
    // serial number.
    ASSERT_TRUE(reg.recordFactory(ulaz, {1, 12345, std::nullopt}, At(8)));
    ASSERT_TRUE(reg.recordKeyListWriteFailed(ulaz, At(9)));

    const std::vector<JournalEntry> j = journal(ulaz.SerialNumber);
    std::vector<JournalKind> kinds;
    for (const JournalEntry& e : j) {
        kinds.push_back(e.kind);
        EXPECT_EQ(e.osUser, QStringLiteral("operater"));
        EXPECT_EQ(e.serial, ulaz.SerialNumber);
        EXPECT_EQ(e.uuid.size(), 36);
    }
    // Newest first, so the failed list write of At(9) leads. It has the same kind as the
    // successful one of At(1) at the end.
    EXPECT_EQ(kinds,
              (std::vector<JournalKind>{JournalKind::KeyList, JournalKind::FactorySettings, JournalKind::Clock,
                                        JournalKind::Identification, JournalKind::Password, JournalKind::WifiMasters,
                                        JournalKind::LogOption, JournalKind::AccessControl, JournalKind::KeyList}));
    ASSERT_EQ(j.size(), 9u);
    EXPECT_EQ(j.back().when, At(1));
    // The change is found by comparing with the list of the connect at At(0): key 3 is new, key 2
    // is gone, and key 1 has another owner. For a changed key just the field that differs is
    // named.
    EXPECT_EQ(j.back().change.toStdString(),
              "Upisano ključeva: 2 (aktivnih 2).\n\n"
              "Dodati ključevi (1):\n  " +
                  Id(3).toStdString() +
                  "  Cane, stan 1, aktivan\n\n"
                  "Obrisani ključevi (1):\n  " +
                  Id(2).toStdString() +
                  "  Bora, stan 1, aktivan\n\n"
                  "Izmenjeni ključevi (1):\n  " +
                  Id(1).toStdString() + "  vlasnik \"Ana\" → \"Ana Anić\"");
    // Settings that changed are shown with both values and an arrow, the one that did not with its
    // single value.
    EXPECT_EQ(j[7].change.toStdString(),
              "Način rada: Impulsni → On/Off\nVreme uključenosti: 00:00:05.000\n"
              "Zaštitna pauza: 00:00:01.000 → 00:00:02.000");
    EXPECT_EQ(j[5].change.toStdString(),
              "WiFi MASTER 1: " + Id(90).toStdString() + "\nWiFi MASTER 2: (prazno) → " + Id(91).toStdString() +
                  "\nWiFi MASTER 3: (prazno)");
    EXPECT_EQ(j[3].change, QStringLiteral("Identifikacija: „Ulaz A” → „Ulaz B”"));
    EXPECT_EQ(j[1].change.toStdString(), "Tip uređaja: ZUBO-30LOG\nSerijski broj: 12345");
    // Recording the new name also renames the controller. The calls at 7, 8 and 9 still pass facts
    // with Ulaz A, and these must not turn the name back.
    EXPECT_EQ(reg.controllers()->at(0).identification, QStringLiteral("Ulaz B"));

    EXPECT_TRUE(journal(QStringLiteral("00000009")).empty());
}

TEST_F(RegisterTest, NoPasswordEverReachesTheFile)
{
    // The password's entry takes no value: there is no call to give one to.
    static_assert(!std::is_invocable_v<decltype(&Register::recordPassword), Register&, const TConnectedDevice&,
                                       const QString&, const QDateTime&>);
    // Holds a letter outside ASCII, so the searches in the file below use its UTF-8 bytes, the way
    // SQLite stores text here.
    const QString networkPassword = QStringLiteral("Mreža-tajna-77");
    accesspoint::Settings ap;
    ap.ssid = QStringLiteral("Zgrada7");
    ap.serialNumber = QStringLiteral("00000001");
    ap.encryption = accesspoint::Encryption::Wpa2Psk;
    ap.password = networkPassword;
    ap.channel = 7;

    TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    ulaz.PasswordSet = true;
    connect(ulaz, {Key(1, QStringLiteral("Ana"))}, At(0));
    ASSERT_TRUE(reg.recordPassword(ulaz, PasswordChange::Set, At(1)));
    ASSERT_TRUE(reg.recordAccessPoint(ulaz, AccessPointValuesOf(ap), At(2)));
    // Closed first, so that the file is complete when another register and then the plain byte
    // read look at it.
    reg.close();

    // Read through a second register, so the entries come from the file. That register is local to
    // the lambda and therefore closed before the bytes are read.
    const std::vector<JournalEntry> j = [&] {
        Register again(QStringLiteral("operater"));
        EXPECT_TRUE(again.open(path));
        return *again.journal(ulaz.SerialNumber);
    }();
    ASSERT_EQ(j.size(), 2u);
    // The journal says that the network password is not recorded, instead of passing over it in
    // silence.
    EXPECT_EQ(j[0].change.toStdString(),
              "Naziv mreže: ZUBO-30WiFi_Zgrada7\nEnkripcija: WPA2_PSK\nKanal: 7\n"
              "Vremensko ograničenje: 2 min\nLozinka mreže se ne beleži.");
    EXPECT_EQ(j[1].change, QStringLiteral("Postavljena je nova lozinka."));
    const QByteArray file = Bytes(path);
    EXPECT_FALSE(file.contains(networkPassword.toUtf8()));
    // The first six characters alone must be missing too, which would catch a password stored cut
    // short.
    EXPECT_FALSE(file.contains(networkPassword.left(6).toUtf8()));
}

// --- the outbox --------------------------------------------------------------------------------

namespace {

// The outbox as "kind uuid ref detail" lines, head first.
QStringList Outbox(const QString& path)
{
    Other other(path);
    QSqlQuery q(other.db);
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT kind, uuid, ref, detail, at FROM outbox ORDER BY seq")));
    QStringList out;
    // The time is the last of the five fields. A null field adds nothing but its separator, so a
    // row without ref and detail shows three blanks before its time. Sections 0 to 2 of a line are
    // kind, uuid and ref as long as none of these holds a blank.
    while (q.next())
        out << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                           q.value(4).toString()}
                   .join(QLatin1Char(' '))
                   .trimmed();
    return out;
}

QString UuidWhere(const QString& path, const QString& sql)
{
    Other other(path);
    QSqlQuery q(other.db);
    EXPECT_TRUE(q.exec(sql) && q.next()) << sql.toStdString();
    return q.value(0).toString();
}

}  // namespace

TEST_F(RegisterTest, EveryWriteQueuesWhatItStoredInTheOrderItStoredIt)
{
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    const std::vector<KeyRow> a = {Key(1, QStringLiteral("Ana"))};
    const std::vector<KeyRow> b = {Key(1, QStringLiteral("Ana")), Key(2, QStringLiteral("Bora"))};
    // The first connect queues three entries: the connect, the masters, which are new to the
    // register, and the list. Later connects with the same masters queue no masters again.
    connect(ulaz, a, At(0));
    connect(ulaz, a, At(5));  // the same list found again
    connect(ulaz, a, At(5));  // and again at the same time: a connect, but nothing seen anew
    ASSERT_TRUE(reg.recordKeyListWrite(ulaz, b, At(10)));
    ASSERT_TRUE(reg.recordIdentification(ulaz, QStringLiteral("Ulaz A"), QStringLiteral("Ulaz B"), At(11)));
    ASSERT_EQ(reg.markLost(Id(2), QStringLiteral("izgubljen"), At(12)), MarkResult::Marked);
    // Answered with AlreadyLost, so it stores nothing and must queue nothing: there is one lost
    // entry below, not two.
    ASSERT_EQ(reg.markLost(Id(2), QStringLiteral("opet"), At(13)), MarkResult::AlreadyLost);
    ASSERT_TRUE(reg.clearLost(Id(2), At(14)));
    // A write the register refuses queues nothing.
    EXPECT_FALSE(reg.recordConnect(Controller(QString()), At(15), &a));
    reg.close();

    const QString firstList = UuidWhere(path, QStringLiteral("SELECT uuid FROM snapshots ORDER BY id LIMIT 1"));
    const QString mark = UuidWhere(path, QStringLiteral("SELECT uuid FROM lost_keys"));
    const QString cleared = UuidWhere(path, QStringLiteral("SELECT cleared_uuid FROM lost_keys"));
    const QStringList outbox = Outbox(path);
    QStringList kinds;
    for (const QString& line : outbox)
        kinds << line.section(QLatin1Char(' '), 0, 0);
    // By call: connect, masters and list at 0; connect and seen at 5; a connect alone at 5 again;
    // list and journal for the write at 10; journal for the name; then lost and found.
    EXPECT_EQ(kinds,
              (QStringList{"connect", "masters", "list", "connect", "seen", "connect", "list", "journal", "journal",
                           "lost", "found"}));
    ASSERT_EQ(outbox.size(), 11);
    EXPECT_EQ(outbox[2].section(QLatin1Char(' '), 1, 1), firstList);
    // A list seen again is queued under the uuid of the stored list, with the time it was seen and
    // no ref or detail.
    EXPECT_EQ(outbox[4], QStringLiteral("seen ") + firstList + QStringLiteral("   2024-03-07T08:05:00.000Z"));
    EXPECT_TRUE(outbox[8].contains(QStringLiteral(" Ulaz B "))) << outbox[8].toStdString();
    EXPECT_EQ(outbox[9].section(QLatin1Char(' '), 1, 1), mark);
    // Clearing has a uuid of its own, stored as cleared_uuid. The ref points to the mark it ends,
    // and the detail is who cleared it.
    EXPECT_EQ(outbox[10].section(QLatin1Char(' '), 0, 3),
              QStringLiteral("found ") + cleared + QLatin1Char(' ') + mark + QStringLiteral(" operater"));
    Other other(path);
    // The other direction: no row of these tables may be missing from the queue.
    for (const char* table : {"connects", "masters", "journal"})
        EXPECT_EQ(other.value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE uuid NOT IN (SELECT uuid FROM outbox)")
                                  .arg(QLatin1String(table))),
                  0)
            << table;
}

TEST(RegisterFiles, AVersion3RegisterQueuesItsHistoryInTheOrderOfItsTimes)
{
    QTemporaryDir dir;
    const QString path = RegisterPath(dir.path());
    {
        store::Schema v3 = RegisterSqliteSchema();
        // The first three steps, which leave a file whose tables are all there for the rows below
        // but which has queued nothing yet.
        v3.steps.resize(3);
        store::SqliteFile f;
        ASSERT_TRUE(f.open(path, v3, {})) << f.failure().reason.toStdString();
    }
    {
        Other old(path);
        old.run(QStringLiteral("INSERT INTO connects VALUES (1, 'c1', '00000042', '2024-03-02T08:00:00.000Z', 'ana',"
                               " 'ZUBO-30LOG', 'Garaža', 19, '1024')"));
        old.run(QStringLiteral("INSERT INTO snapshots VALUES (1, 's1', '00000042', '2024-03-02T08:00:00.000Z',"
                               " '2024-03-03T08:00:00.000Z', 'read', 'd1', 0, 0)"));
        old.run(QStringLiteral("INSERT INTO journal VALUES (1, 'j1', '00000042', '2024-03-01T09:00:00.000Z', 'ana',"
                               " 'clock', 'Časovnik')"));
        // One row that holds both the mark and its clearing. It must become two entries, each at
        // its own time, with the connect and the list of 2 March between them.
        old.run(QStringLiteral("INSERT INTO lost_keys VALUES (1, 'l1', ?, '', '2024-03-01T10:00:00.000Z', 'ana',"
                               " '2024-03-04T10:00:00.000Z', 'bora', 'f1')"),
                {Id(1)});
        // Two controllers' archives, the first in two eras and its first era in two blocks of the
        // index: a range per block.
        old.run(QStringLiteral("INSERT INTO log_archives VALUES (1, '00000042', '2024-03-05T08:00:00', 'ZUBO-30LOG',"
                               " 'Garaža', NULL), (2, '00000043', '2024-03-06T08:00:00', 'ZUBO-30LOG', 'Lift', NULL)"));
        for (const auto& [no, era, number] :
             {std::tuple{1, 1, 5}, {1, 1, 9}, {1, 1, 70000}, {1, 2, 1}, {1, 2, 3}, {2, 1, 7}}) {
            // The key packs the archive number from bit 40, the era from bit 24 and the number
            // below that. Archive 1, era 1, number 5 is 2^40 + 2^24 + 5. Without the archive part
            // this is 16777221, the start of the first range expected below.
            const qint64 key = (qint64(no) << 40) + (qint64(era) << 24) + number;
            old.run(QStringLiteral("INSERT INTO log_events (id, raw) VALUES (?, zeroblob(16))"), {key});
            // A block is the key without its low 16 bits, so numbers 5 and 9 share block 16777472
            // while 70000 falls into 16777473. Several events meet the same block, hence the
            // IGNORE.
            old.run(QStringLiteral("INSERT OR IGNORE INTO log_blocks VALUES (?, NULL, NULL, 1)"), {key >> 16});
        }
    }
    Register reg(QStringLiteral("operater"));
    ASSERT_TRUE(reg.open(path)) << reg.failureText().toStdString();
    reg.close();
    // Entries go by time across the tables, and at equal times the connect comes before the list
    // it read. The event ranges follow at the end without a time, one for each block, with the
    // first and last number present: for archive 1, era 2 these are 33554433 and 33554435.
    EXPECT_EQ(
        Outbox(path),
        (QStringList{"journal j1   2024-03-01T09:00:00.000Z", "lost l1   2024-03-01T10:00:00.000Z",
                     "connect c1   2024-03-02T08:00:00.000Z", "list s1   2024-03-02T08:00:00.000Z",
                     "found f1 l1 bora 2024-03-04T10:00:00.000Z", "events events 16777472 00000042 16777221 16777225",
                     "events events 16777473 00000042 16847216 16847216",
                     "events events 16777728 00000042 33554433 33554435",
                     "events events 33554688 00000043 16777223 16777223"}));
}

// --- two programs at once ----------------------------------------------------------------------

namespace {

// Carries the path of the register from TwoProcessesWritingAtOnceLoseNothing to the process it
// starts.
const char* const kPathVar = "ZUBO_REGISTER_PATH";
constexpr int kRounds = 25;
const QString kShared = QStringLiteral("00000100");

std::vector<KeyRow> SharedList()
{
    return {Key(1, QStringLiteral("Ana")), Key(2, QStringLiteral("Bora"))};
}

// One program's share of the work: the same list of a controller both see, a list of its own
// that changes every round, a journal entry and a lost key. The number of writes that failed.
int Work(const QString& path, int who)
{
    Register reg(QStringLiteral("operater %1").arg(who));
    // A register that cannot be opened counts as kRounds failed writes, so a caller that expects 0
    // sees it.
    if (!reg.open(path, 60000))
        return kRounds;
    const TConnectedDevice own = Controller(QStringLiteral("0000000%1").arg(who));
    int failed = 0;
    for (int r = 0; r < kRounds; ++r) {
        // Program 1 gets the odd minutes and program 2 the even ones, so their times interleave
        // and no two rounds share one.
        const QDateTime when = At(2 * r + who);
        const std::vector<KeyRow> shared = SharedList();
        // The key changes with r, so each round's list differs from the one before and has to be
        // stored: kRounds snapshots for each program.
        const std::vector<KeyRow> mine = {Key(r, QStringLiteral("Krug %1").arg(r))};
        failed += !reg.recordConnect(Controller(kShared), when, &shared);
        failed += !reg.recordConnect(own, when, &mine);
        // In round 0 the values before and after are equal. It is journalled all the same, which
        // the count of 2 * kRounds entries relies on.
        failed += !reg.recordAccessControl(Controller(kShared), {1, 50, 10}, {1, 50, std::uint32_t(10 + r)}, when);
        // The ranges 1000 to 1024 and 2000 to 2024 do not meet, so nobody else can have marked
        // these keys and anything but Marked is a failure.
        failed += reg.markLost(Id(1000 * who + r), QStringLiteral("krug %1").arg(r), when) != MarkResult::Marked;
        // Both programs mark the same keys from 5000 on. Whoever comes second gets AlreadyLost,
        // which is right here, so just Failed counts.
        failed += reg.markLost(Id(5000 + r), QStringLiteral("oba"), when) == MarkResult::Failed;
    }
    return failed;
}

// Both programs' work, all of it, each thing once.
void ExpectBothWorks(const QString& path)
{
    Register reg(QStringLiteral("provera"));
    ASSERT_TRUE(reg.open(path)) << reg.failureText().toStdString();
    // The shared controller and one for each program.
    ASSERT_EQ(reg.controllers()->size(), 3u);
    EXPECT_EQ(reg.history(kShared)->size(), 1u) << "the same list from two programs is stored once";
    for (int who : {1, 2})
        EXPECT_EQ(reg.history(QStringLiteral("0000000%1").arg(who))->size(), std::size_t(kRounds));
    EXPECT_EQ(reg.journal(kShared)->size(), std::size_t(2 * kRounds));
    // kRounds marks of each program's own and kRounds that both tried to set: 75 in all, where a
    // mark stored twice would give more.
    EXPECT_EQ(reg.lostKeys()->size(), std::size_t(3 * kRounds));
    Other other(path);
    // Each round of each program records two connects, to the shared controller and to its own, so
    // 25 rounds make 100. Connects are kept one by one even when their list is already stored.
    EXPECT_EQ(other.value(QStringLiteral("SELECT COUNT(*) FROM connects")), 4 * kRounds);
    EXPECT_EQ(other.value(QStringLiteral("SELECT COUNT(DISTINCT uuid) FROM connects")), 4 * kRounds);
}

}  // namespace

// The second program's side, run by TwoPrograms as a program of its own.
TEST(RegisterHelper, DISABLED_Writer)
{
    // Stops the test when it is started without the variable, for example by somebody running all
    // disabled tests by hand.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kPathVar));
    // Starts when the parent says so, so that both write at the same time.
    std::string go;
    std::getline(std::cin, go);
    EXPECT_EQ(Work(qEnvironmentVariable(kPathVar), 2), 0);
}

TEST(TwoPrograms, TwoConnectionsWritingAtOnceLoseNothing)
{
    QTemporaryDir dir;
    const QString path = RegisterPath(dir.path());
    // Atomic because both threads add to it.
    std::atomic<int> failed{0};
    // Work makes its own Register inside the thread, as a Qt database connection may be used just
    // by the thread that created it. No file exists yet, so the two also compete in creating it.
    std::thread a([&] { failed += Work(path, 1); });
    std::thread b([&] { failed += Work(path, 2); });
    a.join();
    b.join();
    EXPECT_EQ(failed, 0);
    ExpectBothWorks(path);
}

TEST(TwoPrograms, TwoProcessesWritingAtOnceLoseNothing)
{
    QTemporaryDir dir;
    const QString path = RegisterPath(dir.path());
    {
        // Made first, so that neither program finds the other's new file half-way.
        Register made(QStringLiteral("operater"));
        ASSERT_TRUE(made.open(path));
    }
    QProcess child;
    // The child gets the whole environment of this process and the one variable on top, so it can
    // find its libraries as this one did.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kPathVar), path);
    child.setProcessEnvironment(env);
    // The child's error output goes straight to this process's own, while its standard output is
    // kept for the check at the end.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is this same test program, told to run the writer alone. Without the second option
    // the filter would match a disabled test and nothing would run.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RegisterHelper.DISABLED_Writer"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(30000));
    child.write("go\n");
    child.closeWriteChannel();
    EXPECT_EQ(Work(path, 1), 0);
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput();
    // Checked before the exit code, which means something only after a normal exit.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A run whose filter matches no test also exits with 0. This line of output proves that the
    // writer really ran, so renaming that test without changing the filter fails here.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    ExpectBothWorks(path);
}
