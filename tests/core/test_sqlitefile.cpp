// The SQLite file of record: what it refuses, how it upgrades, how two writers meet.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "store/LocalFile.h"
#include "store/SqliteFile.h"

using store::Problem;
using store::SqliteFile;

namespace {

// A small schema in two versions: notes, then tags with an index and every note tagged "old".
store::Schema Notes(int version = 2, bool convertFails = false)
{
    // The count of steps is the schema's version, so Notes(1) makes a file with user_version 1 and
    // Notes(2) one with user_version 2. convertFails affects only the second step's callback; the
    // CREATE statements stay the same.
    store::Schema s;
    s.steps.push_back({{QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)")}, {}});
    if (version >= 2)
        s.steps.push_back(
            {{QStringLiteral("CREATE TABLE tags (note INTEGER NOT NULL, tag TEXT NOT NULL)"),
              QStringLiteral("CREATE INDEX tags_by_note ON tags (note)")},
             [convertFails](QSqlDatabase& db, QSqlError* error) {
                 // Fills the new tags table from notes that were there before the upgrade. With
                 // two notes it adds two rows, and a second run would make them four, which is how
                 // the upgrade test sees a repeated conversion.
                 QSqlQuery q(db);
                 if (convertFails || !q.exec(QStringLiteral("INSERT INTO tags SELECT id, 'old' FROM notes"))) {
                     *error = convertFails
                         ? QSqlError(QStringLiteral("no"), {}, QSqlError::UnknownError, QStringLiteral("1"))
                         : q.lastError();
                     return false;
                 }
                 return true;
             }});
    // Runs for a newly made file, not on a reopen, so the tests count from one note: a new file
    // holds 1, and 2 after one AddNote.
    s.initialize = [](QSqlDatabase& db, QSqlError* error) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("INSERT INTO notes (text) VALUES ('first')")))
            return true;
        *error = q.lastError();
        return false;
    };
    return s;
}

SqliteFile::Options Access(SqliteFile::Access access, int boundMs = SqliteFile::kDefaultBusyBoundMs)
{
    SqliteFile::Options o;
    o.access = access;
    o.busyBoundMs = boundMs;
    return o;
}
const SqliteFile::Options kWrite = Access(SqliteFile::Access::ReadWrite);
const SqliteFile::Options kRead = Access(SqliteFile::Access::ReadOnly);

// Used to compare a file before and after a refused open. A file that cannot be read gives an
// empty array, the same as an empty file.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs statements on a file the way another program would, through a connection of its own.
struct Other {
    // Qt keeps connections by name for the whole process, and adding a name already in use
    // replaces that connection. Two of these alive at once therefore need different names.
    explicit Other(const QString& path, const QString& name = QStringLiteral("other"))
        : db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name))
    {
        db.setDatabaseName(path);
        // With no wait, a statement that meets a lock fails at once instead of stalling the test.
        // Connect options count only if set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        EXPECT_TRUE(db.open());
    }
    ~Other()
    {
        // The order matters. The name is copied while db still refers to the connection, then db
        // is closed and reset, because removeDatabase() expects no QSqlDatabase or query to be
        // using the connection any more.
        const QString name = db.connectionName();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    void run(const QString& statement)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(statement)) << statement.toStdString() << ": " << q.lastError().text().toStdString();
    }
    // Gives the first column of the first row. The query is local, so it is gone before the
    // destructor removes the connection.
    qint64 value(const QString& statement)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(statement) && q.next()) << statement.toStdString();
        return q.value(0).toLongLong();
    }
    QSqlDatabase db;
};

// Asks through the file's own connection. That matters for settings such as trusted_schema, which
// belong to a connection and not to the file, so Other could not see them.
qint64 Value(const SqliteFile& file, const QString& statement)
{
    QSqlQuery q(file.database());
    EXPECT_TRUE(q.exec(statement) && q.next()) << statement.toStdString();
    return q.value(0).toLongLong();
}

bool AddNote(SqliteFile& file, const QString& text)
{
    // The body's result decides the transaction's fate. failed(q) is reached only when exec()
    // returns false, and passes the query's error on to the file's failure().
    return file.write([&] {
        QSqlQuery q(file.database());
        q.prepare(QStringLiteral("INSERT INTO notes (text) VALUES (?)"));
        q.addBindValue(text);
        return q.exec() || file.failed(q);
    });
}

struct FileTest : ::testing::Test {
    QTemporaryDir dir;
    // Must stay below dir, since members are initialized in the order they are declared and this
    // one uses dir. The notes folder does not exist yet, so the first open for writing has to make
    // it.
    QString path = dir.filePath(QStringLiteral("notes/file.sqlite"));
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // A good file of the given version, closed.
    void make(int version = 2)
    {
        // The local file closes when the helper returns, so a test can then change or read it on
        // disk. An ASSERT that fails here leaves only this helper.
        SqliteFile f;
        ASSERT_TRUE(f.open(path, Notes(version), kWrite)) << f.failure().reason.toStdString();
    }
};

}  // namespace

TEST_F(FileTest, ANewFileIsPrivateCompleteAndUntrustingOfItsSchema)
{
    SqliteFile f;
    ASSERT_TRUE(f.open(path, Notes(), kWrite));
    EXPECT_EQ(store::Inspect(path).mode, 0600u);
    EXPECT_EQ(Value(f, QStringLiteral("PRAGMA user_version")), 2);
    EXPECT_EQ(Value(f, QStringLiteral("SELECT COUNT(*) FROM notes")), 1) << "initialized before it was moved in";
    EXPECT_EQ(Value(f, QStringLiteral("SELECT COUNT(*) FROM tags")), 0) << "conversions are for older files only";
    EXPECT_EQ(Value(f, QStringLiteral("PRAGMA trusted_schema")), 0);
    // Hidden files are listed too, and f is still open, so a leftover temporary file or a journal
    // would show up here.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("file.sqlite")})
        << "nothing left beside it";
}

TEST_F(FileTest, AFileWithAnySchemaObjectNotOursIsRefusedUntouched)
{
    // A null statement marks the one case that takes several statements. reason is a part of the
    // expected message, not the whole of it.
    struct Case {
        const char* what;
        const char* statement;
        const char* reason;
    };
    const Case cases[] = {
        {"a trigger", "CREATE TRIGGER t AFTER INSERT ON notes BEGIN INSERT INTO notes (text) VALUES ('x'); END",
         "okidač „t” koju ovaj program ne pravi"},
        {"a trigger that drops every row", "CREATE TRIGGER quiet BEFORE INSERT ON tags BEGIN SELECT RAISE(IGNORE); END",
         "okidač „quiet”"},
        {"an index of another program", "CREATE INDEX by_text ON notes (text)", "indeks „by_text”"},
        {"a view", "CREATE VIEW v AS SELECT * FROM notes", "pogled „v”"},
        {"a table", "CREATE TABLE extra (x)", "tabela „extra”"},
        {"a table of ours made otherwise", nullptr, "tabela „tags” drugačija"},
        {"a table missing", "DROP TABLE tags", "U datoteci nedostaje"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Without this, make() would open the file altered by the case before, not create a new
        // one.
        QFile::remove(path);
        make();
        {
            // The block closes the other connection before the bytes are read, so its changes are
            // all in the file by then.
            Other other(path);
            if (k.statement) {
                other.run(QString::fromUtf8(k.statement));
            } else {
                // Rows that lack a tag would vanish without a word.
                other.run(QStringLiteral("DROP INDEX tags_by_note"));
                other.run(QStringLiteral("DROP TABLE tags"));
                // Name, columns and types match ours and the index is put back below; only the
                // conflict clause differs. A check of names and columns alone would let this table
                // through.
                other.run(QStringLiteral("CREATE TABLE tags (note INTEGER NOT NULL, tag TEXT NOT NULL ON CONFLICT "
                                         "IGNORE)"));
                other.run(QStringLiteral("CREATE INDEX tags_by_note ON tags (note)"));
            }
        }
        const QByteArray before = Bytes(path);
        // Both ways of opening must refuse. The bytes are compared after both, so neither may
        // write to the file, not even its header.
        for (const SqliteFile::Options& options : {kWrite, kRead}) {
            SqliteFile f;
            EXPECT_FALSE(f.open(path, Notes(), options));
            EXPECT_EQ(f.failure().problem, Problem::NotOurs);
            EXPECT_TRUE(f.failure().reason.contains(QString::fromUtf8(k.reason))) << f.failure().reason.toStdString();
            EXPECT_FALSE(f.isOpen());
        }
        EXPECT_EQ(Bytes(path), before);
    }
}

TEST_F(FileTest, VersionsOutsideOursAreRefused)
{
    const struct {
        // Notes() knows versions 1 and 2, so 3 counts as newer. 0 is what SQLite reports for a
        // file whose version was never set. The tables stay correct in each case, so the number
        // alone causes the refusal.
        int version;
        Problem problem;
    } cases[] = {{3, Problem::NewerVersion}, {0, Problem::NotOurs}, {-1, Problem::NotOurs}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.version);
        QFile::remove(path);
        make();
        Other(path).run(QStringLiteral("PRAGMA user_version = %1").arg(k.version));
        SqliteFile f;
        EXPECT_FALSE(f.open(path, Notes(), kWrite));
        EXPECT_EQ(f.failure().problem, k.problem);
    }
}

TEST_F(FileTest, AnOlderFileIsBroughtUpToDateOnceAndWholly)
{
    make(1);
    {
        SqliteFile f;
        // Reopening must not run initialize again: the file should hold "first" and "second" only,
        // which the count of 2 tags further down depends on.
        ASSERT_TRUE(f.open(path, Notes(1), kWrite));
        ASSERT_TRUE(AddNote(f, QStringLiteral("second")));
    }
    const QByteArray version1 = Bytes(path);

    // A conversion that fails leaves the file as it was.
    {
        SqliteFile f;
        // The second step also creates a table and an index. The equal bytes below show that
        // nothing of them stays when its callback fails.
        EXPECT_FALSE(f.open(path, Notes(2, true), kWrite));
        EXPECT_EQ(f.failure().problem, Problem::CannotOpen);
        EXPECT_TRUE(f.failure().reason.contains(QStringLiteral("starije verzije"))) << f.failure().reason.toStdString();
    }
    EXPECT_EQ(Bytes(path), version1);

    // Opening for reading upgrades too, and the file then has what a new one has.
    for (const SqliteFile::Options& options : {kRead, kWrite}) {
        // The first pass, for reading, does the upgrade; the second finds a file already at
        // version 2. Both must count 2 tags, where a second conversion would give 4.
        SqliteFile f;
        ASSERT_TRUE(f.open(path, Notes(), options)) << f.failure().reason.toStdString();
        // The file was written to during the upgrade, yet it is still handed over as read-only
        // when that was asked for.
        EXPECT_EQ(f.readOnly(), options.access == SqliteFile::Access::ReadOnly);
        EXPECT_EQ(Value(f, QStringLiteral("PRAGMA user_version")), 2);
        EXPECT_EQ(Value(f, QStringLiteral("SELECT COUNT(*) FROM tags WHERE tag = 'old'")), 2) << "converted once";
    }
}

TEST_F(FileTest, TablesLeftUncheckedAtOpenAreCheckedWholeLaterAndBeforeAnUpgrade)
{
    // A file whose notes table (left out at open) has its root page spoilt.
    auto spoilNotes = [this] {
        qint64 pageSize = 0, root = 0;
        {
            Other other(path);
            pageSize = other.value(QStringLiteral("PRAGMA page_size"));
            // The root page has to be looked up before the damage is done. The table's definition
            // is on page 1, which stays whole, so the schema can still be read afterwards.
            root = other.value(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'notes'"));
        }
        QByteArray bytes = Bytes(path);
        // SQLite numbers pages from 1. With pages of 4096 bytes and a root of 2, bytes 4096 to
        // 8191 are replaced. The length stays the same, so only the page's content is wrong.
        bytes.replace((root - 1) * pageSize, pageSize, QByteArray(pageSize, '\x5a'));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    SqliteFile::Options light = kWrite;
    // The named table is skipped by the check at open; it is still part of the expected schema.
    light.uncheckedAtOpen = {QStringLiteral("notes")};

    make(2);
    spoilNotes();
    {
        SqliteFile f;
        // The damage goes unnoticed here on purpose. The same file is then refused by CheckWhole()
        // and by an open that leaves no table out.
        EXPECT_TRUE(f.open(path, Notes(), light)) << f.failure().reason.toStdString();
    }
    EXPECT_EQ(store::CheckWhole(path, Notes()).problem, Problem::Damaged);
    {
        SqliteFile f;
        EXPECT_FALSE(f.open(path, Notes(), kWrite));
        EXPECT_EQ(f.failure().problem, Problem::Damaged);
    }

    // An older file is checked whole before its upgrade writes to it.
    QFile::remove(path);
    make(1);
    spoilNotes();
    const QByteArray before = Bytes(path);
    SqliteFile f;
    // The same options let the damaged version 2 file open. Here an upgrade is due, so the skipped
    // table is checked as well, and the equal bytes show that the check came before any write.
    EXPECT_FALSE(f.open(path, Notes(), light));
    EXPECT_EQ(f.failure().problem, Problem::Damaged) << f.failure().reason.toStdString();
    EXPECT_EQ(Bytes(path), before);

    // A good file passes the whole check.
    QFile::remove(path);
    make(2);
    EXPECT_FALSE(store::CheckWhole(path, Notes()));
}

TEST_F(FileTest, OnlyARegularFileIsOpenedAndLinksAreNeverFollowed)
{
    make();
    // Never created by the test. If it exists after an open, something was written through the
    // dangling link.
    const QString target = dir.filePath(QStringLiteral("elsewhere.sqlite"));
    const QString link = dir.filePath(QStringLiteral("notes/link.sqlite"));
    struct Case {
        const char* what;
        std::function<void()> make;
        Problem problem;
    };
    const Case cases[] = {
        {"a link to a good file", [&] { ASSERT_TRUE(QFile::link(path, link)); }, Problem::Link},
        {"a link to nowhere", [&] { ASSERT_TRUE(QFile::link(target, link)); }, Problem::Link},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(link)); }, Problem::NotAFile},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Clears what the last case left. remove() takes away a link itself and not the file it
        // points to, and rmdir() handles the folder; the call that does not fit simply fails.
        QFile::remove(link);
        QDir().rmdir(link);
        k.make();
        for (const SqliteFile::Options& options : {kWrite, kRead}) {
            SqliteFile f;
            EXPECT_FALSE(f.open(link, Notes(), options));
            EXPECT_EQ(f.failure().problem, k.problem);
        }
        EXPECT_FALSE(QFileInfo::exists(target)) << "nothing made where a link leads";
    }
    SqliteFile f;
    // Opening for reading does not create a file, unlike opening for writing, which make() relies
    // on.
    EXPECT_FALSE(f.open(dir.filePath(QStringLiteral("missing.sqlite")), Notes(), kRead));
    EXPECT_EQ(f.failure().problem, Problem::Missing);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing.sqlite"))));
}

TEST_F(FileTest, AWriteWaitsForABusyFileWithinItsBoundAndTheFileStaysUsable)
{
    make();
    SqliteFile f;
    ASSERT_TRUE(f.open(path, Notes(), Access(SqliteFile::Access::ReadWrite, 50)));
    {
        // Another program holds the write lock for longer than the bound.
        Other holder(path);
        // Takes the write lock at once, before any row is written, so the write below has to wait
        // out its 50 ms and fail.
        holder.run(QStringLiteral("BEGIN IMMEDIATE"));
        EXPECT_FALSE(AddNote(f, QStringLiteral("late")));
        EXPECT_EQ(f.failure().problem, Problem::Busy);
        EXPECT_EQ(f.failure().reason, QStringLiteral("Datoteku trenutno koristi drugi program."));
        EXPECT_TRUE(f.isOpen());
        // Must come before the next AddNote(), which needs the lock.
        holder.run(QStringLiteral("COMMIT"));
    }
    EXPECT_TRUE(AddNote(f, QStringLiteral("late")));
    // A write that succeeds clears the failure left by the one before.
    EXPECT_FALSE(f.failure());
    EXPECT_EQ(Value(f, QStringLiteral("SELECT COUNT(*) FROM notes")), 2);

    // A refusal of the body's own is rolled back and told as the body put it.
    EXPECT_FALSE(f.write([&] {
        // The insert itself goes through, so only the rollback can keep the count at 2.
        QSqlQuery(f.database()).exec(QStringLiteral("INSERT INTO notes (text) VALUES ('never')"));
        return f.refuse(Problem::WriteFailed, QStringLiteral("Ne."));
    }));
    EXPECT_EQ(f.failure().reason, QStringLiteral("Ne."));
    EXPECT_EQ(Value(f, QStringLiteral("SELECT COUNT(*) FROM notes")), 2);
}

TEST_F(FileTest, TwoWritersAtOnceBothSucceed)
{
    make();
    constexpr int kWrites = 40;
    std::atomic<int> failed{0};
    // Each thread opens its own SqliteFile, because a Qt database connection may be used only in
    // the thread that made it. Failures go into the shared atomic counter and are checked after
    // both threads end.
    auto writer = [&](int id) {
        SqliteFile f;
        if (!f.open(path, Notes(), kWrite)) {
            ++failed;
            return;
        }
        for (int i = 0; i < kWrites; ++i)
            // Read, then write, in one transaction: a deferred one would fail on the upgrade.
            if (!f.write([&] {
                    QSqlQuery q(f.database());
                    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM notes")) || !q.next())
                        return f.failed(q);
                    const qint64 n = q.value(0).toLongLong();
                    // Ends the SELECT before the same query object is used for the INSERT.
                    q.finish();
                    return q.exec(QStringLiteral("INSERT INTO notes (text) VALUES ('%1 after %2')").arg(id).arg(n)) ||
                        f.failed(q);
                }))
                ++failed;
    };
    std::thread a(writer, 1), b(writer, 2);
    // Both joins must come before anything else, since the lambda refers to path, failed and other
    // members and locals of this test.
    a.join();
    b.join();
    EXPECT_EQ(failed, 0);
    SqliteFile f;
    ASSERT_TRUE(f.open(path, Notes(), kRead));
    // One note from initialize and 40 from each writer: 1 + 2 * 40 = 81. A lost write would lower
    // the count.
    EXPECT_EQ(Value(f, QStringLiteral("SELECT COUNT(*) FROM notes")), 1 + 2 * kWrites);
}

TEST(IntIn, OnlyIntegersWithinTheirBounds)
{
    // Both bounds, 0 and 10, are allowed. 1 << 40 would become 0 if cut to 32 bits, and a null
    // qint64 would read as 0, so both could pass for valid values. The text "5" and the double 5.0
    // are refused although they convert to 5.
    const struct {
        QVariant value;
        std::optional<qint64> read;
    } cases[] = {
        {QVariant(qint64(5)), 5},
        {QVariant(qint64(0)), 0},
        {QVariant(qint64(10)), 10},
        {QVariant(qint64(11)), std::nullopt},
        {QVariant(qint64(-1)), std::nullopt},
        {QVariant(qint64(1) << 40), std::nullopt},
        {QVariant(QStringLiteral("5")), std::nullopt},
        {QVariant(5.0), std::nullopt},
        {QVariant(), std::nullopt},
        {QVariant(QMetaType::fromType<qint64>()), std::nullopt},
    };
    for (const auto& k : cases)
        EXPECT_EQ(store::IntIn(k.value, 0, 10), k.read) << k.value.toString().toStdString();
}
