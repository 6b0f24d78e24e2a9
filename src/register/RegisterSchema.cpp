/*
 * Supplies the statements that build the register's tables in either dialect, and the schema
 * object a SQLite register is opened with. The statement arrays are written once with placeholders
 * such as {id} and {time}, which Dialect::ddl replaces. RegisterSchemaStatements puts them into
 * one list per version: the first three come from the same source for both dialects, the fourth
 * differs. RegisterSqliteSchema then pairs each list with the conversion that fills the new tables
 * from records already stored, where one is needed.
 */
#include "register/RegisterSchema.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QUuid>

#include "eventlog/EventArchive.h"
#include "register/RegisterOutbox.h"
#include "register/RegisterRows.h"

namespace reg {

namespace {

// A register already past this version does not take the step again, so a change to a table
// belongs in a new step, not here. The partial index lost_keys_open covers uncleared marks only: a
// key may have many cleared marks but one open one, and can be marked again after clearing.
const char16_t* const kVersion1[] = {
    u"CREATE TABLE register_info (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    u"CREATE TABLE controllers (serial TEXT PRIMARY KEY, model TEXT NOT NULL, identification TEXT NOT NULL,"
    u" firmware INTEGER NOT NULL, max_keys TEXT NOT NULL, first_connect {time} NOT NULL,"
    u" last_connect {time} NOT NULL)",
    u"CREATE TABLE connects (id {id}, uuid TEXT NOT NULL UNIQUE, serial TEXT NOT NULL, at {time} NOT NULL,"
    u" os_user TEXT NOT NULL, model TEXT NOT NULL, identification TEXT NOT NULL, firmware INTEGER NOT NULL,"
    u" max_keys TEXT NOT NULL)",
    u"CREATE INDEX connects_by_controller ON connects (serial, at)",
    u"CREATE TABLE masters (id {id}, uuid TEXT NOT NULL UNIQUE, serial TEXT NOT NULL, since {time} NOT NULL,"
    u" source TEXT NOT NULL, master1 TEXT NOT NULL, master2 TEXT NOT NULL, master3 TEXT NOT NULL)",
    u"CREATE INDEX masters_by_controller ON masters (serial, since)",
    u"CREATE TABLE snapshots (id {id}, uuid TEXT NOT NULL UNIQUE, serial TEXT NOT NULL, taken {time} NOT NULL,"
    u" seen {time} NOT NULL, source TEXT NOT NULL, digest TEXT NOT NULL, key_count INTEGER NOT NULL,"
    u" active_count INTEGER NOT NULL)",
    u"CREATE INDEX snapshots_by_controller ON snapshots (serial, seen)",
    u"CREATE TABLE snapshot_keys (snapshot {ref} NOT NULL REFERENCES snapshots (id), position INTEGER NOT NULL,"
    u" key_id TEXT NOT NULL, owner TEXT NOT NULL, flat TEXT NOT NULL, status TEXT NOT NULL, timer TEXT,"
    u" PRIMARY KEY (snapshot, position)){compact}",
    u"CREATE TABLE journal (id {id}, uuid TEXT NOT NULL UNIQUE, serial TEXT NOT NULL, at {time} NOT NULL,"
    u" os_user TEXT NOT NULL, kind TEXT NOT NULL, change TEXT NOT NULL)",
    u"CREATE INDEX journal_by_controller ON journal (serial, at)",
    u"CREATE TABLE lost_keys (id {id}, uuid TEXT NOT NULL UNIQUE, key_id TEXT NOT NULL, note TEXT NOT NULL,"
    u" marked {time} NOT NULL, marked_by TEXT NOT NULL, cleared {time}, cleared_by TEXT, cleared_uuid TEXT UNIQUE)",
    u"CREATE UNIQUE INDEX lost_keys_open ON lost_keys (key_id) WHERE cleared IS NULL",
};

// The keys of latest_keys and latest_blocks leave out the snapshot, so each controller has room
// for one list there, and the old rows must be deleted before another list goes in.
const char16_t* const kVersion2[] = {
    u"CREATE TABLE latest_keys (serial TEXT NOT NULL, position INTEGER NOT NULL, snapshot {ref} NOT NULL,"
    u" key_id TEXT NOT NULL, owner TEXT NOT NULL, flat TEXT NOT NULL, status TEXT NOT NULL, timer TEXT,"
    u" folded TEXT NOT NULL, PRIMARY KEY (serial, position)){compact}",
    u"CREATE INDEX latest_keys_by_key ON latest_keys (key_id)",
    u"CREATE TABLE latest_lists (serial TEXT PRIMARY KEY, snapshot {ref} NOT NULL)",
    u"CREATE TABLE latest_blocks (serial TEXT NOT NULL, block INTEGER NOT NULL, folded TEXT NOT NULL,"
    u" PRIMARY KEY (serial, block)){compact}",
};

// seq is SQLite's own row number, by default one above the highest in the table, so entries sort
// in the order they were added. A number can come again once the highest row is gone.
const char16_t* const kVersion4Sqlite[] = {
    u"CREATE TABLE outbox (seq INTEGER PRIMARY KEY, kind TEXT NOT NULL, uuid TEXT NOT NULL, at {time},"
    u" ref TEXT, detail TEXT)",
};

// A trigger rather than the statements: every update of a row marks it, whatever wrote it.
const char16_t* const kVersion4PostgresHead[] = {
    u"CREATE FUNCTION register_touched() RETURNS trigger LANGUAGE plpgsql AS"
    u" 'BEGIN NEW.tx := pg_current_xact_id(); RETURN NEW; END'",
    u"CREATE TABLE merged (uuid TEXT PRIMARY KEY, into_uuid TEXT NOT NULL)",
    u"ALTER TABLE log_events ADD COLUMN uuid TEXT UNIQUE",
};

// ON CONFLICT keeps a uuid or creation time that is already there, so a register that has a name
// does not get another.
const char16_t* const kVersion4PostgresTail[] = {
    u"INSERT INTO register_info (name, value) VALUES ('uuid', gen_random_uuid()::text),"
    u" ('created', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'))"
    u" ON CONFLICT (name) DO NOTHING",
};

// Taking the array by reference lets N follow its length, so a statement added to an array needs
// no count changed.
template <std::size_t N>
QStringList filled(const Dialect& dialect, const char16_t* const (&statements)[N])
{
    QStringList out;
    for (const char16_t* s : statements)
        out << dialect.ddl(QStringView(s));
    return out;
}

// Returns false so that a caller can store the error and leave in one expression.
bool fail(QSqlError* error, const QSqlError& what)
{
    *error = what;
    return false;
}

}  // namespace

// Works in three passes: the serials, then the latest snapshot of each, then reading and writing
// the lists one by one. The first list that cannot be read or written ends the conversion with
// false. A register without snapshots has nothing to convert and succeeds.
bool FillLatestLists(QSqlDatabase& db, QSqlError* error)
{
    std::vector<std::pair<QString, qint64>> latest;
    {
        // This query lives only in the inner block, so its read is finished before SetLatestList
        // starts writing.
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT DISTINCT serial FROM snapshots")))
            return fail(error, q.lastError());
        // Gathered before the next prepare, because preparing q again discards the result it is
        // stepping through.
        std::vector<QString> serials;
        while (q.next())
            serials.push_back(q.value(0).toString());
        if (!q.prepare(QString::fromLatin1(kLatestSnapshotOf)))
            return fail(error, q.lastError());
        for (const QString& serial : serials) {
            q.addBindValue(serial);
            if (!q.exec() || !q.next())
                return fail(error, q.lastError());
            latest.emplace_back(serial, q.value(0).toLongLong());
        }
    }
    for (const auto& [serial, snapshot] : latest) {
        std::vector<KeyRow> rows;
        bool outOfRange = false;
        if (!ReadListRows(db, snapshot, &rows, error, &outOfRange)) {
            // ReadListRows leaves *error alone when it refuses a value, so one naming the snapshot
            // is made here.
            if (outOfRange)
                *error = QSqlError(QStringLiteral("snapshot %1").arg(snapshot), QStringLiteral("value out of range"),
                                   QSqlError::UnknownError);
            return false;
        }
        if (!SetLatestList(db, serial, snapshot, rows, error))
            return false;
    }
    return true;
}

// Element n of the result is the step to version n + 1, and RegisterSqliteSchema picks the steps
// by index, so their order and number must stay in line with it.
std::vector<QStringList> RegisterSchemaStatements(const Dialect& dialect)
{
    QStringList archives;
    for (const QString& statement : eventlog::SharedArchiveStatements())
        archives << dialect.ddl(statement);
    std::vector<QStringList> steps{filled(dialect, kVersion1), filled(dialect, kVersion2), archives};
    if (dialect.kind() == SqlDialect::Sqlite) {
        steps.push_back(filled(dialect, kVersion4Sqlite));
        return steps;
    }
    // The head has to come before the loop: the loop alters the table merged, and its triggers
    // call register_touched(), both of which the head creates.
    QStringList v4 = filled(dialect, kVersion4PostgresHead);
    // An inserted row gets tx from the column's default, an updated one from the trigger, which
    // must run BEFORE the update for its change to NEW to be stored. For connects the loop adds
    // the index connects_by_change and the trigger connects_touched.
    for (const char* table : kServerChangeTables) {
        const QString t = QLatin1String(table);
        // A default that is not volatile: the rows already there take the migration's own
        // transaction without the table being rewritten.
        v4 << QStringLiteral("ALTER TABLE %1 ADD COLUMN tx xid8 NOT NULL DEFAULT pg_current_xact_id()").arg(t)
           << QStringLiteral("CREATE INDEX %1_by_change ON %1 (tx)").arg(t)
           << QStringLiteral("CREATE TRIGGER %1_touched BEFORE UPDATE ON %1 FOR EACH ROW"
                             " EXECUTE FUNCTION register_touched()")
                  .arg(t);
    }
    v4 << filled(dialect, kVersion4PostgresTail);
    steps.push_back(v4);
    return steps;
}

store::Schema RegisterSqliteSchema()
{
    const std::vector<QStringList> steps = RegisterSchemaStatements(Dialect(SqlDialect::Sqlite));
    const Dialect sqlite(SqlDialect::Sqlite);
    store::Schema schema;
    schema.steps.push_back({steps[0], {}});
    // FillLatestLists writes into the tables that steps[1] creates, so it can only run after those
    // statements.
    schema.steps.push_back({steps[1], FillLatestLists});
    // The archives come in empty; the files of the layout before are imported after the open.
    schema.steps.push_back({steps[2], {}});
    schema.steps.push_back({steps[3], EnqueueAllRecords});
    // The dialect is captured by value because the schema, and this function with it, outlives the
    // local variable.
    schema.initialize = [sqlite](QSqlDatabase& db, QSqlError* error) {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("INSERT INTO register_info (name, value) VALUES (?, ?), (?, ?)")))
            return fail(error, q.lastError());
        // The values are bound as name, value, name, value. These are the same two names that the
        // PostgreSQL step inserts by statement.
        q.addBindValue(QStringLiteral("created"));
        q.addBindValue(sqlite.time(QDateTime::currentDateTimeUtc()));
        q.addBindValue(QStringLiteral("uuid"));
        // Without braces the text has the same 36-character form that gen_random_uuid()::text
        // gives on the server.
        q.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        return q.exec() || fail(error, q.lastError());
    };
    return schema;
}

}  // namespace reg
