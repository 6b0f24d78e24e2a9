/*
 * Talks SQL to the shared register in PostgreSQL: prepare makes or checks the schema, send stores
 * one outbox entry in one transaction, and pull copies what changed there into the local SQLite
 * file. prepare comes first, as it fills owner_, version_ and uuid_. Failed statements go through
 * fail or failLocal, which set failure_ or localFailure_ and end the open transaction at once, so
 * an outer rollback then finds nothing to do. UUIDs, conflict clauses and times that just move
 * forward are there so that an entry sent twice is stored once.
 */
#include "register/ServerRegister.h"

#include <limits>
#include <set>

#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>

#include "eventlog/EventArchive.h"
#include "register/KeyListSnapshot.h"
#include "register/Register.h"
#include "register/RegisterRecords.h"
#include "register/RegisterRows.h"
#include "register/RegisterSchema.h"

namespace reg {

namespace {

const Dialect kPg(SqlDialect::Postgres);
const Dialect kLocal(SqlDialect::Sqlite);

// One lock for making the schema, whatever else the database's owner keeps there.
constexpr qint64 kSchemaLock = 0x7A75626F3330;  // "zubo30"
// Records per page of a pull, lists excepted. A page is taken in by one local write, so the size
// also bounds what one write holds.
constexpr int kPage = 200;
// Lists come with up to 1024 rows each.
constexpr int kListPage = 16;
// Events travel a few thousand a statement.
constexpr int kEventPage = 2000;
// A conflict between two PCs' transactions (deadlock, serialization) is tried again at once.
constexpr int kAttempts = 3;

// PostgreSQL's codes for a serialization failure and a deadlock. In both the server has given up
// the whole transaction, so it has to be run again from its start, not from the failed statement.
bool retryable(const QString& state)
{
    return state == QLatin1String("40001") || state == QLatin1String("40P01");
}

// The controllers record a connect stands for.
Record controllerOfConnect(const Record& connect)
{
    // A Record is read by position, so the values built here must follow the column order of
    // ControllersTable. One connect gives its time to both of the last two columns.
    const RecordTable& c = ConnectsTable();
    const QVariant at = connect[std::size_t(c.column("at"))];
    return {connect[std::size_t(c.column("serial"))],
            connect[std::size_t(c.column("model"))],
            connect[std::size_t(c.column("identification"))],
            connect[std::size_t(c.column("firmware"))],
            connect[std::size_t(c.column("max_keys"))],
            at,
            at};
}

// A failure the server gave no error for: what the program found there.
store::PgFailure foundThere(const QString& sentence)
{
    // Kind Other matters as much as the sentence: RegisterSync takes a failed call with kind None
    // for a failure of the local file.
    store::PgFailure f;
    f.kind = store::PgFailureKind::Other;
    f.detail = sentence;
    return f;
}

// The position comes from the table's own column list, so callers do not depend on the column
// order. A null value and an empty one both come back as empty text.
QString valueOf(const Record& r, const RecordTable& t, const char* column)
{
    return r[std::size_t(t.column(column))].toString();
}

// A PostgreSQL array literal of values that need no quoting (UUIDs, numbers).
QString arrayLiteral(const QStringList& values)
{
    return QLatin1Char('{') + values.join(QLatin1Char(',')) + QLatin1Char('}');
}

// An archived event as the register's file holds it.
struct StoredEvent {
    qint64 key = 0;  // era and number, without the archive's base
    QByteArray raw;
    QVariant owner;
};

}  // namespace

// Called outside a transaction, so the notice goes out at once; inside one, PostgreSQL would hold
// it until the commit. The result is not looked at, because the entries it tells of are committed
// already.
void ServerRegister::tellOthers()
{
    QSqlQuery q(connection_.database());
    RunQuery(q, QStringLiteral("SELECT pg_notify(?, '')"), {kServerChannel});
}

// The server's UUID is part of the name, so the local register can hold marks of several servers
// side by side. sendWaiting and the server itself do not use the name; it is a key of the local
// register_info.
QString PulledMarkName(const QString& serverUuid)
{
    return QStringLiteral("pulled ") + serverUuid;
}

ServerRegister::ServerRegister(store::PgConnection& connection) : connection_(connection) {}

// lastState_ keeps the SQLSTATE for the retry test in send. Both fields are filled from the error
// before the rollback runs a statement of its own. The false it returns lets callers end with
// "return fail(...)".
bool ServerRegister::fail(const QSqlError& error)
{
    failure_ = connection_.failureOf(error);
    lastState_ = error.nativeErrorCode().trimmed();
    // At once, while the failed statement's query still stands: freeing a prepared statement
    // in a transaction that failed fails too.
    rollback();
    return false;
}

// Emptying failure_ is the signal here: RegisterSync sees kind None after a failed call and reads
// localFailure_ instead. The server's transaction ends too, as it cannot be completed without the
// local data.
bool ServerRegister::failLocal(const QString& reason)
{
    failure_ = {};
    localFailure_ = reason;
    rollback();
    return false;
}

// how holds the whole statement that opens the transaction, which lets pull choose its isolation
// level. rollback goes by inTransaction_, so a transaction has to be opened here and not with a
// BEGIN of its own.
bool ServerRegister::begin(const QString& how)
{
    QSqlQuery q(connection_.database());
    inTransaction_ = q.exec(how);
    return inTransaction_ || fail(q.lastError());
}

bool ServerRegister::commit()
{
    QSqlQuery q(connection_.database());
    const bool done = q.exec(QStringLiteral("COMMIT"));
    // Cleared before the outcome is looked at: COMMIT ends the transaction even when it fails, and
    // fail would otherwise send a ROLLBACK for one that is gone.
    inTransaction_ = false;
    return done || fail(q.lastError());
}

void ServerRegister::rollback()
{
    if (!inTransaction_)
        return;
    // Cleared first, so a second call returns at once, even if the ROLLBACK itself failed. Failure
    // paths can therefore call this without knowing whether fail did so before them.
    inTransaction_ = false;
    QSqlQuery q(connection_.database());
    q.exec(QStringLiteral("ROLLBACK"));
}

// 0 means that the table does not exist; nullopt means that failure_ says why. to_regclass gives
// NULL for an unknown name instead of an error, which matters when makeSchema calls this: an error
// would abort its transaction.
std::optional<int> ServerRegister::readServerVersion()
{
    const QSqlDatabase db = connection_.database();
    QSqlQuery v(db);
    if (!v.exec(QStringLiteral("SELECT to_regclass('register_version') IS NOT NULL")) || !v.next()) {
        fail(v.lastError());
        return std::nullopt;
    }
    if (!v.value(0).toBool())
        return 0;
    if (!v.exec(kPg.readVersion())) {
        fail(v.lastError());
        return std::nullopt;
    }
    // One row holding a number; anything else is no schema this program made.
    std::optional<qint64> found;
    int rows = 0;
    while (v.next()) {
        ++rows;
        found = store::IntIn(v.value(0), 1, std::numeric_limits<int>::max());
    }
    if (rows != 1 || !found) {
        // Set without fail, so a transaction that is open at this point is left for the caller to
        // end.
        failure_ = foundThere(QStringLiteral("na serveru je tabela register_version koju ovaj program ne prepoznaje."));
        return std::nullopt;
    }
    return int(*found);
}

// Brings the schema from the version found to kSchemaVersion in one transaction, so a failed step
// leaves the old version in place. Has to run under the advisory lock that prepare takes. steps[n]
// leads from version n to n + 1: from 1 to 3, steps 1 and 2 run.
bool ServerRegister::makeSchema(bool asOwner)
{
    const QSqlDatabase db = connection_.database();
    if (!begin())
        return false;
    QSqlQuery m(db);
    // PostgreSQL gives a new table to the role that makes it. A member of the owner's role
    // therefore takes that role on first, and the tables belong to the owner whoever connects
    // first. LOCAL ends the change with the transaction. A role name cannot be a bound value,
    // hence the escaping.
    if (!asOwner &&
        !m.exec(QStringLiteral("SET LOCAL ROLE ") + db.driver()->escapeIdentifier(owner_, QSqlDriver::TableName)))
        return fail(m.lastError());
    // Another PC may have made it while this one waited for the lock.
    const std::optional<int> now = readServerVersion();
    if (!now)
        return false;
    const std::vector<QStringList> steps = RegisterSchemaStatements(kPg);
    for (int step = *now; step < Register::kSchemaVersion && step < int(steps.size()); ++step) {
        for (const QString& statement : steps[std::size_t(step)])
            if (!m.exec(statement))
                return fail(m.lastError());
        QSqlError error;
        QSqlDatabase target = db;
        // A register that comes from version 1 can already hold lists, and these need their latest
        // copies filled in once. One made from 0 passes through step 1 as well but has no lists
        // yet, so the version found is tested too.
        if (step == 1 && *now == 1 && !FillLatestLists(target, &error))
            return fail(error);
    }
    // Written after the steps and in the same transaction, so the stored number does not run ahead
    // of the tables.
    if (*now < Register::kSchemaVersion)
        for (const QString& statement : kPg.writeVersion(Register::kSchemaVersion))
            if (!m.exec(statement))
                return fail(m.lastError());
    m.finish();
    return commit();
}

// Goes from owner and role to schema version, register UUID and privileges, and stops at the first
// that settles the answer. A schema that is too old is raised just by a role that belongs to the
// owner; for another role the answer is NotPrepared, which is not a failure and leaves failure_
// empty.
ServerRegister::Readiness ServerRegister::prepare()
{
    failure_ = {};
    uuid_.clear();
    const QSqlDatabase db = connection_.database();
    QSqlQuery q(db);
    // The server's notices ("already exists, skipping") are no news to the operator.
    if (!q.exec(QStringLiteral("SET client_min_messages = warning"))) {
        fail(q.lastError());
        return Readiness::Failed;
    }
    if (!RunQuery(q,
                  QStringLiteral("SELECT pg_get_userbyid(d.datdba), pg_has_role(current_user, d.datdba, 'MEMBER'),"
                                 " current_user FROM pg_database d WHERE d.datname = current_database()")) ||
        !q.next()) {
        fail(q.lastError());
        return Readiness::Failed;
    }
    owner_ = q.value(0).toString();
    // Membership and identity are two questions: a member may make the schema but has to switch
    // roles for it, while the owner is already in the right one.
    const bool owns = q.value(1).toBool();
    const bool asOwner = q.value(2).toString() == owner_;
    q.finish();

    std::optional<int> version = readServerVersion();
    if (!version)
        return Readiness::Failed;
    // The version is first read without the lock, so a connect to an up-to-date server does not
    // wait for one. makeSchema reads it again once the lock is held: if another PC was quicker, no
    // step is left to run.
    if (*version < Register::kSchemaVersion && owns) {
        // A lock of the session, taken before the transaction: the transaction's start then sees
        // whatever another PC made while this one waited.
        QSqlQuery lock(db);
        if (!RunQuery(lock, QStringLiteral("SELECT pg_advisory_lock(?)"), {kSchemaLock})) {
            fail(lock.lastError());
            return Readiness::Failed;
        }
        const bool made = makeSchema(asOwner);
        // Some failures in makeSchema leave the transaction open. It has to end before the unlock,
        // because PostgreSQL refuses further statements in a transaction that has failed.
        if (!made)
            rollback();
        // The lock belongs to the session, so neither COMMIT nor ROLLBACK releases it. Left in
        // place, it would keep other PCs waiting for as long as this connection lives.
        RunQuery(lock, QStringLiteral("SELECT pg_advisory_unlock(?)"), {kSchemaLock});
        if (!made)
            return Readiness::Failed;
        version = readServerVersion();
        if (!version)
            return Readiness::Failed;
    }
    // Kept before the answer is chosen, so serverVersion can also name a version that is too new
    // or too old to work with.
    version_ = *version;
    if (version_ > Register::kSchemaVersion)
        return Readiness::Newer;
    if (version_ < Register::kSchemaVersion)
        return Readiness::NotPrepared;

    // The UUID tells this register from others: pull files its mark under it. Without one there is
    // no telling which mark belongs here, so its absence is a failure even though the query itself
    // went well.
    if (!RunQuery(q, QStringLiteral("SELECT value FROM register_info WHERE name = 'uuid'")) || !q.next()) {
        if (q.lastError().isValid())
            fail(q.lastError());
        else
            failure_ = foundThere(QStringLiteral("na serveru nedostaje oznaka registra (register_info)."));
        return Readiness::Failed;
    }
    uuid_ = q.value(0).toString();
    q.finish();

    // What a PC that sends needs, table by table; a role granted less only reads.
    const struct {
        const char* table;
        const char* privileges;
    } needs[] = {
        {"controllers", "INSERT, UPDATE"},  // UPDATE also for the lock of a controller's row
        {"connects", "INSERT"},
        {"masters", "INSERT"},
        {"snapshots", "INSERT, UPDATE"},
        {"snapshot_keys", "INSERT"},
        {"journal", "INSERT"},
        {"lost_keys", "INSERT, UPDATE"},
        {"latest_lists", "INSERT, UPDATE"},
        {"latest_keys", "INSERT, DELETE"},
        {"latest_blocks", "INSERT, DELETE"},
        {"merged", "INSERT"},
        {"log_archives", "INSERT, UPDATE"},  // UPDATE for the lock of an archive's row
        {"log_eras", "INSERT"},
        {"log_events", "INSERT"},
    };
    // The table above turns into two conditions: SELECT on each table, and each privilege listed.
    // "controllers" adds one term to reads and two to writes, for INSERT and UPDATE. If the first
    // condition is false, prepare fails; if just the second is, the role can still pull and the
    // answer is ReadOnly.
    QStringList reads, writes;
    for (const auto& n : needs) {
        reads << QStringLiteral("has_table_privilege('%1', 'SELECT')").arg(QLatin1String(n.table));
        // One privilege a call: a list asks for any of them.
        for (const QString& p : QString::fromLatin1(n.privileges).split(QStringLiteral(", ")))
            writes << QStringLiteral("has_table_privilege('%1', '%2')").arg(QLatin1String(n.table), p);
    }
    if (!RunQuery(q,
                  QStringLiteral("SELECT %1, %2")
                      .arg(reads.join(QStringLiteral(" AND ")), writes.join(QStringLiteral(" AND ")))) ||
        !q.next()) {
        fail(q.lastError());
        return Readiness::Failed;
    }
    if (!q.value(0).toBool()) {
        failure_ = foundThere(QStringLiteral("korisnik nema pravo čitanja registra na serveru."));
        return Readiness::Failed;
    }
    return q.value(1).toBool() ? Readiness::Ready : Readiness::ReadOnly;
}

// Works in two halves: what the entry names is read from the local register, then written in a
// server transaction that can be run again. Stored also covers an entry that the server had
// already. Refused means that it cannot be sent and may be dropped. Failed leaves it in the outbox
// for a later try.
ServerRegister::Sent ServerRegister::send(const OutboxEntry& e, const QSqlDatabase& local)
{
    failure_ = {};
    localFailure_.clear();
    // What the entry names, from the local register, before the server's transaction.
    QSqlError localError;
    bool outOfRange = false;
    std::optional<Record> record, controller;
    std::vector<KeyRow> rows;
    std::optional<qint64> localArchive;
    QStringList archiveFacts;  // created, model, identification, last download
    auto readLocal = [&](const RecordTable& t, const QString& key, std::optional<Record>* out) {
        return ReadRecord(local, kLocal, t, key, out, &localError, &outOfRange);
    };
    bool read = true;
    switch (e.kind) {
    case EntryKind::Connect:
        read = readLocal(ConnectsTable(), e.uuid, &record);
        if (read && record)
            controller = controllerOfConnect(*record);
        break;
    case EntryKind::Masters:
        read = readLocal(MastersTable(), e.uuid, &record);
        break;
    case EntryKind::List:
        read = readLocal(SnapshotsTable(), e.uuid, &record);
        // The entry names the list by UUID, but its rows hang on the local id, so that is looked
        // up in between. Record, rows and controller are all in memory before the server's
        // transaction starts, and a second attempt uses the same ones.
        if (read && record) {
            QSqlQuery q(local);
            read = RunQuery(q, QStringLiteral("SELECT id FROM snapshots WHERE uuid = ?"), {e.uuid}) && q.next();
            const qint64 id = read ? q.value(0).toLongLong() : 0;
            q.finish();
            read = read && ReadListRows(local, id, &rows, &localError, &outOfRange) &&
                readLocal(ControllersTable(), valueOf(*record, SnapshotsTable(), "serial"), &controller);
        }
        break;
    case EntryKind::Journal:
        // A missing record is not a read failure: it leaves read true and is sorted out below,
        // where the entry is refused and not tried again.
        read = readLocal(JournalTable(), e.uuid, &record) &&
            (!record || readLocal(ControllersTable(), valueOf(*record, JournalTable(), "serial"), &controller));
        break;
    case EntryKind::Lost:
        read = readLocal(LostKeysTable(), e.uuid, &record);
        break;
    // Here ref is the controller's serial. Just the archive's number and facts are read now; the
    // events follow page by page in sendEvents, as a range can be too long to hold at once. The
    // cuts at 64 characters bound what is passed on.
    case EntryKind::Events: {
        QSqlQuery q(local);
        read = RunQuery(q,
                        QStringLiteral("SELECT no, created, model, identification, last_download FROM log_archives"
                                       " WHERE serial = ?"),
                        {e.ref});
        if (read && q.next()) {
            localArchive = store::IntIn(q.value(0), 1, eventlog::kMaxArchiveNo);
            archiveFacts = {q.value(1).toString(), q.value(2).toString().left(64), q.value(3).toString().left(64),
                            q.value(4).toString().left(64)};
            if (!localArchive)
                return Sent::Refused;
        }
        read = read && !q.lastError().isValid();
        if (!read)
            localError = q.lastError();
        break;
    }
    case EntryKind::Seen:
    case EntryKind::Found:
        break;
    }
    // Values out of range would be so on the next try as well, so the entry is refused. A read
    // error may pass, so it fails, with the reason in localFailure_.
    if (!read) {
        if (outOfRange)
            return Sent::Refused;
        failLocal(store::ResultSentence(localError));
        return Sent::Failed;
    }
    const bool needsRecord = e.kind != EntryKind::Seen && e.kind != EntryKind::Found;
    const bool needsController = e.kind == EntryKind::List || e.kind == EntryKind::Journal;
    // A record can have gone from this PC since its entry was queued, as a list does when pull
    // finds it merged into another. Refusing lets RegisterSync drop the entry; failing would stop
    // the outbox at it again and again. Seen and Found need no record, since the entry itself
    // carries what they write.
    if ((e.kind != EntryKind::Events && needsRecord && !record) || (needsController && !controller) ||
        (e.kind == EntryKind::Events && !localArchive))
        return Sent::Refused;

    const QSqlDatabase db = connection_.database();
    // The statements of one entry; false on the first that fails.
    auto apply = [&]() -> bool {
        // Made anew for each attempt, so nothing carries over from a transaction that was rolled
        // back. The lambdas below share it: a result has to be read out before the next one runs a
        // statement.
        QSqlQuery q(db);
        auto exec = [&](const QString& sql, const QVariantList& values = {}) {
            return RunQuery(q, sql, values) || fail(q.lastError());
        };
        // DO NOTHING lets an entry whose answer was lost be sent again without a second row. The
        // same columns value goes to the SQL and to the binding, because placeholders and values
        // must match in number.
        auto insert = [&](const RecordTable& t, int columns = -1) {
            if (!q.prepare(t.insertSql(columns) + QStringLiteral(" ON CONFLICT DO NOTHING")))
                return fail(q.lastError());
            BindRecord(q, *record, kPg, columns);
            return q.exec() || fail(q.lastError());
        };
        // Entries of one controller decide one after the other.
        auto lockController = [&](const QString& serial) {
            if (!exec(QStringLiteral("SELECT serial FROM controllers WHERE serial = ? FOR UPDATE"), {serial}))
                return false;
            if (whileLocked)
                whileLocked(e);
            return true;
        };
        auto putController = [&](const Record& c, bool merge) {
            QSqlError error;
            return PutController(db, kPg, c, merge, &error) || fail(error);
        };
        // There are two kinds of false. bad means values found on the server and gets a sentence
        // of its own; otherwise a statement failed. The first sets failure_ without ending the
        // transaction, which is left to the rollback in send.
        auto refreshLatest = [&](const QString& serial) {
            QSqlError error;
            bool bad = false;
            if (RefreshLatestList(db, serial, &error, &bad))
                return true;
            if (bad)
                failure_ =
                    foundThere(QStringLiteral("na serveru je lista ključeva sa vrednostima van dozvoljenog opsega."));
            else
                fail(error);
            return false;
        };
        // The record a UUID names now: the one it was merged into, if it was.
        auto resolved = [&](const QString& uuid, QString* out) {
            // An unmerged UUID comes back as it is through COALESCE. One lookup is enough: the
            // merged rows written below point at a UUID just found in snapshots or lost_keys, not
            // at one that was merged away itself.
            if (!exec(QStringLiteral("SELECT COALESCE((SELECT into_uuid FROM merged WHERE uuid = ?), ?)"),
                      {uuid, uuid}))
                return false;
            if (!q.next())
                return fail(q.lastError());
            *out = q.value(0).toString();
            q.finish();
            return true;
        };

        switch (e.kind) {
        case EntryKind::Connect:
            return insert(ConnectsTable()) && putController(*controller, true);
        case EntryKind::Masters:
            return insert(MastersTable());
        case EntryKind::Journal: {
            const RecordTable& t = JournalTable();
            const QString serial = valueOf(*record, t, "serial");
            // The controller goes first, so the journal record finds its serial there and the
            // identification update below has a row to change.
            if (!putController(*controller, false) || !insert(t))
                return false;
            // The name written into the controller, unless a later connect has read one since.
            if (valueOf(*record, t, "kind") == QLatin1String("identification") && !e.detail.isNull())
                return exec(QStringLiteral("UPDATE controllers SET identification = ?"
                                           " WHERE serial = ? AND last_connect <= ?"),
                            {e.detail, serial, kPg.time(record->at(std::size_t(t.column("at"))).toDateTime())});
            return true;
        }
        case EntryKind::List: {
            const RecordTable& t = SnapshotsTable();
            const QString serial = valueOf(*record, t, "serial");
            // The order matters: FOR UPDATE locks the rows it finds, so without the controller's
            // row in place there would be nothing to lock, and two PCs could both judge their list
            // to be new.
            if (!putController(*controller, false) || !lockController(serial))
                return false;
            if (!exec(QStringLiteral("SELECT 1 FROM snapshots WHERE uuid = ? UNION ALL"
                                     " SELECT 1 FROM merged WHERE uuid = ?"),
                      {e.uuid, e.uuid}))
                return false;
            if (q.next())
                return true;  // sent before, its answer lost
            // Just the newest list counts for the comparison. If a controller's lists ran A, B and
            // now A again, the second A is stored as a new list, because it differs from B.
            if (!exec(QStringLiteral("SELECT id, uuid, digest FROM snapshots WHERE serial = ?"
                                     " ORDER BY seen DESC, id DESC LIMIT 1"),
                      {serial}))
                return false;
            const QVariant seen = kPg.time(record->at(std::size_t(t.column("seen"))).toDateTime());
            // Read by one PC at 10:00 and by another at 10:05, the same list is stored once: the
            // second UUID goes into merged, and seen moves from 10:00 to 10:05. The test "seen <
            // ?" keeps an entry that arrives late from moving it back.
            if (q.next() && q.value(2).toString() == valueOf(*record, t, "digest")) {
                const qint64 latest = q.value(0).toLongLong();
                const QString latestUuid = q.value(1).toString();
                q.finish();
                return exec(QStringLiteral("INSERT INTO merged (uuid, into_uuid) VALUES (?, ?) ON CONFLICT DO NOTHING"),
                            {e.uuid, latestUuid}) &&
                    exec(QStringLiteral("UPDATE snapshots SET seen = ? WHERE id = ? AND seen < ?"),
                         {seen, latest, seen});
            }
            q.finish();
            // The server numbers its lists itself. The local id means nothing there, so the rows
            // are hung on the id that RETURNING gives.
            if (!q.prepare(t.insertSql() + QStringLiteral(" RETURNING id")))
                return fail(q.lastError());
            BindRecord(q, *record, kPg);
            if (!q.exec() || !q.next())
                return fail(q.lastError());
            const qint64 id = q.value(0).toLongLong();
            q.finish();
            QSqlError error;
            if (!InsertListRows(db, id, rows, &error))
                return fail(error);
            // Comes after the rows, so the refresh finds the list complete. A list sent late can
            // be older than one already there, so the new list is not simply assumed to be the
            // latest.
            return refreshLatest(serial);
        }
        // A new sighting can change which list is the latest. With list 1 seen at 10:00 and list 2
        // at 11:00, a sighting of list 1 at 12:00 puts it in front again, hence the refresh. The
        // serial has to be looked up first, as the lock is taken on the controller.
        case EntryKind::Seen: {
            QString target;
            if (!resolved(e.uuid, &target) ||
                !exec(QStringLiteral("SELECT serial FROM snapshots WHERE uuid = ?"), {target}))
                return false;
            // No row and no error ends in an empty transaction and counts as Stored, so the entry
            // leaves the outbox.
            if (!q.next())
                return !q.lastError().isValid() || fail(q.lastError());  // never reached the server
            const QString serial = q.value(0).toString();
            q.finish();
            const QVariant at = kPg.time(e.at);
            return lockController(serial) &&
                exec(QStringLiteral("UPDATE snapshots SET seen = ? WHERE uuid = ? AND seen < ?"), {at, target, at}) &&
                refreshLatest(serial);
        }
        case EntryKind::Lost: {
            const RecordTable& t = LostKeysTable();
            // Only the mark: its clearing travels as an entry of its own.
            if (!insert(t, kLostMarkColumns))
                return false;
            // One row added means that the mark is new there. With none, a conflict stopped it,
            // and there are two cases. A mark sent before has its UUID in lost_keys, and NOT
            // EXISTS keeps it from being recorded as merged. Otherwise the UUID is pointed at the
            // open mark of the same key, so a later clearing finds it.
            if (q.numRowsAffected() > 0)
                return true;
            // The UUID is there already, or the key has an open mark: this one joins it.
            return exec(QStringLiteral("INSERT INTO merged (uuid, into_uuid) SELECT ?, uuid FROM lost_keys"
                                       " WHERE key_id = ? AND cleared IS NULL AND uuid <> ?"
                                       " AND NOT EXISTS (SELECT 1 FROM lost_keys WHERE uuid = ?)"
                                       " ON CONFLICT DO NOTHING"),
                        {e.uuid, valueOf(*record, t, "key_id"), e.uuid, e.uuid});
        }
        case EntryKind::Events:
            return sendEvents(e, local, *localArchive, archiveFacts);
        case EntryKind::Found: {
            // ref names the mark, and uuid the clearing itself, which is kept as cleared_uuid. The
            // mark may have joined another PC's, so it is resolved first. A mark that is cleared
            // already matches no row: the first clearing stays, and this entry still counts as
            // stored.
            QString target;
            const QVariant at = kPg.time(e.at);
            // A clearing never clears a mark made after it.
            return resolved(e.ref, &target) &&
                exec(QStringLiteral("UPDATE lost_keys SET cleared = ?, cleared_by = ?, cleared_uuid = ?"
                                    " WHERE uuid = ? AND cleared IS NULL AND marked <= ?"),
                     {at, NotNullText(e.detail), e.uuid, target, at});
        }
        }
        return true;
    };

    // An attempt runs the whole transaction from BEGIN on. With kAttempts at 3, a deadlock on the
    // first or second attempt starts another, and one on the third is reported. A failed COMMIT is
    // covered as well, since fail sets lastState_ there too.
    for (int attempt = 1;; ++attempt) {
        failure_ = {};
        lastState_.clear();
        const bool done = begin() && apply() && commit();
        if (done)
            return Sent::Stored;
        // Needed for failures that were set without fail, such as data found out of range on the
        // server. After fail it does nothing.
        rollback();
        if (attempt < kAttempts && retryable(lastState_))
            continue;
        if (failure_.kind == store::PgFailureKind::None)
            failure_.kind = store::PgFailureKind::Other;
        return Sent::Failed;
    }
}

// Copies a range of events into the server's archive of the same controller, inside the
// transaction that send opened. Archive numbers and eras differ between the two, so an id is taken
// apart and built again. With local archive 3 and server archive 7, event 500 of era 1 goes from
// (3 << 40) + (1 << 24) + 500 to (7 << 40) + (era << 24) + 500.
bool ServerRegister::sendEvents(const OutboxEntry& e, const QSqlDatabase& local, qint64 localArchive,
                                const QStringList& archiveFacts)
{
    using namespace eventlog;
    const auto range = EventRangeOf(e.detail);
    if (!range)
        return true;  // ReadOutbox lets none through
    const QSqlDatabase db = connection_.database();
    QSqlQuery q(db);
    auto exec = [&](const QString& sql, const QVariantList& values = {}) {
        return RunQuery(q, sql, values) || fail(q.lastError());
    };
    // The controller's archive there, locked: two PCs sending its events decide one after the other.
    if (!exec(QStringLiteral("INSERT INTO log_archives (serial, created, model, identification)"
                             " VALUES (?, ?, ?, ?) ON CONFLICT (serial) DO NOTHING"),
              {e.ref, archiveFacts.value(0), archiveFacts.value(1), archiveFacts.value(2)}) ||
        !exec(QStringLiteral("SELECT no FROM log_archives WHERE serial = ? FOR UPDATE"), {e.ref}) || !q.next())
        return q.lastError().isValid() ? fail(q.lastError()) : false;
    // Checked before it goes into ArchiveBase, since the ids written below are built on it and a
    // wrong number would file events under another archive.
    const std::optional<qint64> no = store::IntIn(q.value(0), 1, kMaxArchiveNo);
    q.finish();
    if (!no) {
        failure_ = foundThere(QStringLiteral("na serveru je arhiva dnevnika sa brojem van dozvoljenog opsega."));
        return false;
    }
    if (whileLocked)
        whileLocked(e);
    const qint64 base = ArchiveBase(*no);
    const qint64 localBase = ArchiveBase(localArchive);
    const int localEra = KeyEra(range->first);

    // Eras are each PC's own count: the server's era of these events is the one where any of
    // them is already, else its newest unless that holds other events under the same numbers.
    std::optional<int> era;
    auto chooseEra = [&](const std::vector<StoredEvent>& events, const QStringList& uuids) {
        // The UUID is made from serial, number and raw bytes, so an event that another PC has sent
        // is found whatever era either PC counted it in. One hit settles the era for the whole
        // range.
        if (!exec(QStringLiteral("SELECT id FROM log_events WHERE uuid = ANY(?::text[]) LIMIT 1"),
                  {arrayLiteral(uuids)}))
            return false;
        if (q.next()) {
            era = KeyEra(q.value(0).toLongLong() - base);
            q.finish();
            return true;
        }
        q.finish();
        if (!exec(QStringLiteral("SELECT MAX(id) FROM log_events WHERE id BETWEEN ? AND ?"),
                  {base + kFirstKey, base + kLastKey}) ||
            !q.next())
            return q.lastError().isValid() ? fail(q.lastError()) : false;
        const int newest = q.value(0).isNull() ? 0 : KeyEra(q.value(0).toLongLong() - base);
        q.finish();
        // 0 stands for an archive that has no events there yet; its count starts at era 1.
        if (newest < 1 || newest > kMaxEra) {
            era = 1;
            return true;
        }
        QStringList ids;
        for (const StoredEvent& ev : events)
            ids << QString::number(base + ArchiveKey(newest, KeyNumber(ev.key)));
        if (!exec(QStringLiteral("SELECT 1 FROM log_events WHERE id = ANY(?::bigint[]) LIMIT 1"), {arrayLiteral(ids)}))
            return false;
        // Say the newest era there is 2 and holds numbers 1 to 500. Events 501 to 520 continue it
        // and go into era 2. Events 480 to 520, none of them known by UUID, would meet other
        // events under 480 to 500, so they go into era 3.
        const bool taken = q.next();
        q.finish();
        era = taken && newest < kMaxEra ? newest + 1 : newest;
        return true;
    };

    QSqlQuery read(local);
    read.setForwardOnly(true);
    if (!read.prepare(QStringLiteral("SELECT id, raw, owner FROM log_events WHERE id BETWEEN ? AND ? ORDER BY id"
                                     " LIMIT ?")))
        return failLocal(store::ResultSentence(read.lastError()));
    // from and rows go by what was read, not by what was kept, so skipped rows are passed and do
    // not end the loop early. A page that is not full is the last: 4500 events come as 2000, 2000
    // and 500, while exactly 4000 need a third, empty read.
    qint64 from = range->first;
    for (;;) {
        read.bindValue(0, localBase + from);
        read.bindValue(1, localBase + range->second);
        read.bindValue(2, kEventPage);
        if (!read.exec())
            return failLocal(store::ResultSentence(read.lastError()));
        std::vector<StoredEvent> events;
        int rows = 0;
        while (read.next()) {
            ++rows;
            const qint64 key = read.value(0).toLongLong() - localBase;
            from = key + 1;
            const QByteArray raw = read.value(1).toByteArray();
            // One era is chosen for the whole range, so an event of another era would be filed
            // wrongly. The size test also guards the copy into RawRecord below, which reads
            // kRecordSize bytes.
            if (KeyEra(key) != localEra || KeyNumber(key) < 1 || raw.size() != kRecordSize)
                continue;  // not one this program writes: left here
            QVariant owner = read.value(2);
            if (!owner.isNull())
                owner = owner.toString().left(kOwnerWidth);
            events.push_back({key, raw, owner});
        }
        if (read.lastError().isValid())
            return failLocal(store::ResultSentence(read.lastError()));
        read.finish();
        if (!events.empty()) {
            QStringList uuids;
            for (const StoredEvent& ev : events) {
                RawRecord r{};
                std::copy_n(ev.raw.constData(), kRecordSize, r.begin());
                uuids << EventUuid(e.ref, KeyNumber(ev.key), r);
            }
            // Settled on the first page that has events and kept for the pages after it, so one
            // range does not end up in two eras. If the era's row exists already, its first_number
            // and started stay as they are.
            if (!era) {
                if (!chooseEra(events, uuids))
                    return false;
                if (!exec(QStringLiteral("INSERT INTO log_eras (archive, era, first_number, started)"
                                         " VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                          {*no, *era, KeyNumber(events.front().key), archiveFacts.value(0)}))
                    return false;
            }
            // One statement for the whole page: 2000 events give 2000 groups and 8000 bound
            // values. The values below have to be added in the order of the columns: id, raw,
            // owner, uuid.
            QStringList values;
            for (std::size_t i = 0; i < events.size(); ++i)
                values << QStringLiteral("(?, ?, ?, ?)");
            if (!q.prepare(QStringLiteral("INSERT INTO log_events (id, raw, owner, uuid) VALUES %1"
                                          " ON CONFLICT DO NOTHING")
                               .arg(values.join(QLatin1Char(',')))))
                return fail(q.lastError());
            for (std::size_t i = 0; i < events.size(); ++i) {
                q.addBindValue(base + ArchiveKey(*era, KeyNumber(events[i].key)));
                q.addBindValue(events[i].raw);
                // A null that still has the text type keeps an event without an owner apart from
                // one whose owner is empty text.
                q.addBindValue(events[i].owner.isNull() ? QVariant(QMetaType::fromType<QString>()) : events[i].owner);
                q.addBindValue(uuids[qsizetype(i)]);
            }
            if (!q.exec())
                return fail(q.lastError());
            q.finish();
        }
        if (rows < kEventPage)
            break;
    }
    // The facts of the newest download any PC sent, for the archive lists on the others.
    const QString lastDownload = archiveFacts.value(3);
    // Without a download time there is nothing to compare, and the facts there stay. They also
    // stay when the stored download is as new or newer, so a PC that sends late does not put an
    // older name back.
    return lastDownload.isEmpty() ||
        exec(QStringLiteral("UPDATE log_archives SET model = ?, identification = ?, last_download = ?"
                            " WHERE no = ? AND (last_download IS NULL OR last_download < ?)"),
             {archiveFacts.value(1), archiveFacts.value(2), lastDownload, *no, lastDownload});
}

namespace {

// A table as a pull takes it: by (tx, key), the key making the order whole.
struct PulledTable {
    const char* name;
    const RecordTable* records;  // none for merged
    const char* key;
    bool textKey;
};

}  // namespace

// Takes the tables page by page, then the events. A page that is written stays even if a later one
// fails. *upTo is set at the very end, so after a failure the next pull starts from the same mark,
// meets those records again and passes over them.
bool ServerRegister::pull(store::SqliteFile& local, const QString& since, QString* upTo, Taken* taken)
{
    failure_ = {};
    localFailure_.clear();
    *taken = {};
    const QSqlDatabase db = connection_.database();
    const QSqlDatabase ldb = local.database();
    // One snapshot serves the whole pull, so tables, events and mark agree with each other however
    // long the paging takes. What others commit meanwhile is left for the next pull.
    if (!begin(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")))
        return false;

    // Inside a local write's body: a failed statement or a refusal, told by local.failure().
    auto localFailed = [&](const QSqlQuery& q) { return local.failed(q); };
    auto localRun = [&](QSqlQuery& q, const QString& sql, const QVariantList& values = {}) {
        return RunQuery(q, sql, values) || localFailed(q);
    };
    auto refreshLatest = [&](const std::set<QString>& serials) {
        for (const QString& serial : serials) {
            QSqlError error;
            bool bad = false;
            if (!RefreshLatestList(ldb, serial, &error, &bad))
                return bad ? local.refuse(store::Problem::OutOfRange,
                                          QStringLiteral("U registru su vrednosti van dozvoljenog opsega."))
                           : local.failed(error);
        }
        return true;
    };

    // One page of one table, taken into the local register in one write.
    auto applyRecords = [&](const PulledTable& t, const std::vector<Record>& records,
                            const std::vector<std::optional<std::vector<KeyRow>>>& lists) {
        return local.write([&] {
            QSqlQuery q(ldb);
            // The controllers whose lists change on this page. Five lists of one controller cost
            // one refresh, made after the loop, when the page's lists are all in.
            std::set<QString> touched;
            for (std::size_t i = 0; i < records.size(); ++i) {
                const Record& r = records[i];
                const QString name = QLatin1String(t.name);
                if (name == QLatin1String("controllers")) {
                    // Every send of this PC touches its controllers there: only news counts.
                    std::optional<Record> here;
                    QSqlError error;
                    bool bad = false;
                    // A local row with values out of range does not end the pull: the server's
                    // record goes on to the comparison and can still be written.
                    if (!ReadRecord(ldb, kLocal, ControllersTable(), r[0].toString(), &here, &error, &bad) && !bad)
                        return local.failed(error);
                    if (here == r)
                        continue;
                    if (!PutController(ldb, kLocal, r, true, &error))
                        return local.failed(error);
                    taken->records += 1;
                } else if (name == QLatin1String("snapshots")) {
                    const RecordTable& s = SnapshotsTable();
                    const QString serial = valueOf(r, s, "serial");
                    const QVariant seen = kLocal.time(r[std::size_t(s.column("seen"))].toDateTime());
                    if (!localRun(q, QStringLiteral("SELECT id FROM snapshots WHERE uuid = ?"), {r[0]}))
                        return false;
                    // Of a list already here just seen is taken, and just forward. This PC's own
                    // lists come back this way, and they count as news when another PC has seen
                    // them later.
                    if (q.next()) {
                        const qint64 id = q.value(0).toLongLong();
                        q.finish();
                        if (!localRun(q, QStringLiteral("UPDATE snapshots SET seen = ? WHERE id = ? AND seen < ?"),
                                      {seen, id, seen}))
                            return false;
                        if (q.numRowsAffected() > 0) {
                            touched.insert(serial);
                            taken->records += 1;
                        }
                        continue;
                    }
                    q.finish();
                    if (!lists[i])
                        continue;  // known here when the page was read; since merged away
                    if (!q.prepare(s.insertSql() + QStringLiteral(" RETURNING id")))
                        return localFailed(q);
                    BindRecord(q, r, kLocal);
                    if (!q.exec() || !q.next())
                        return localFailed(q);
                    const qint64 id = q.value(0).toLongLong();
                    q.finish();
                    QSqlError error;
                    if (!InsertListRows(ldb, id, *lists[i], &error))
                        return local.failed(error);
                    touched.insert(serial);
                    taken->records += 1;
                } else if (name == QLatin1String("lost_keys")) {
                    const RecordTable& l = LostKeysTable();
                    const bool cleared = !r[std::size_t(l.column("cleared"))].isNull();
                    if (!localRun(q, QStringLiteral("SELECT cleared IS NULL FROM lost_keys WHERE uuid = ?"), {r[0]}))
                        return false;
                    // A mark known here can change in one way, from open to cleared. If it is
                    // cleared here already, that clearing stays.
                    if (q.next()) {
                        const bool openHere = q.value(0).toBool();
                        q.finish();
                        if (!cleared || !openHere)
                            continue;
                        if (!q.prepare(QStringLiteral(
                                "UPDATE lost_keys SET cleared = ?, cleared_by = ?, cleared_uuid = ? WHERE uuid = ?"
                                " AND cleared IS NULL AND NOT EXISTS (SELECT 1 FROM lost_keys WHERE cleared_uuid = "
                                "?)")))
                            return localFailed(q);
                        // The values follow the placeholders: the three clearing columns, then the
                        // mark's UUID, then the clearing's UUID once more for NOT EXISTS. That
                        // test keeps a clearing already used for one mark here from being written
                        // to a second.
                        BindRecord(q, {r[5], r[6], r[7], r[0], r[7]}, kLocal);
                        if (!q.exec())
                            return localFailed(q);
                        taken->records += q.numRowsAffected() > 0;
                        continue;
                    }
                    q.finish();
                    if (!cleared) {
                        // The server's open mark of the key wins over this PC's own: sent, it would
                        // have been merged into it.
                        if (!localRun(q,
                                      QStringLiteral("SELECT uuid FROM lost_keys WHERE key_id = ? AND cleared IS NULL"),
                                      {r[1]}))
                            return false;
                        if (q.next()) {
                            // The outbox entry goes together with the mark. Left behind, it would
                            // name a record that no longer exists, and send would refuse it and
                            // count it as refused.
                            const QString own = q.value(0).toString();
                            q.finish();
                            if (!localRun(q, QStringLiteral("DELETE FROM lost_keys WHERE uuid = ?"), {own}) ||
                                !localRun(q, QStringLiteral("DELETE FROM outbox WHERE kind = ? AND uuid = ?"),
                                          {EntryKindCode(EntryKind::Lost), own}))
                                return false;
                        }
                        q.finish();
                    }
                    if (!q.prepare(l.insertSql() + QStringLiteral(" ON CONFLICT DO NOTHING")))
                        return localFailed(q);
                    BindRecord(q, r, kLocal);
                    if (!q.exec())
                        return localFailed(q);
                    taken->records += q.numRowsAffected() > 0;
                } else if (name == QLatin1String("merged")) {
                    // This PC's own copy of a record the server merged into another goes.
                    const QString uuid = r[0].toString();
                    if (!localRun(q, QStringLiteral("SELECT id, serial FROM snapshots WHERE uuid = ?"), {uuid}))
                        return false;
                    if (q.next()) {
                        const qint64 id = q.value(0).toLongLong();
                        const QString serial = q.value(1).toString();
                        q.finish();
                        // The rows that refer to the list go before the list itself. Its
                        // controller then counts as touched, so the refresh at the end finds a new
                        // latest list where this one had been it.
                        if (!localRun(q, QStringLiteral("DELETE FROM latest_lists WHERE snapshot = ?"), {id}) ||
                            !localRun(q, QStringLiteral("DELETE FROM snapshot_keys WHERE snapshot = ?"), {id}) ||
                            !localRun(q, QStringLiteral("DELETE FROM snapshots WHERE id = ?"), {id}))
                            return false;
                        touched.insert(serial);
                        taken->records += 1;
                    }
                    q.finish();
                    // A merged row does not say what kind of record its UUID was, so both tables
                    // are tried. Where the UUID is unknown the delete affects nothing and counts
                    // nothing.
                    if (!localRun(q, QStringLiteral("DELETE FROM lost_keys WHERE uuid = ?"), {uuid}))
                        return false;
                    taken->records += q.numRowsAffected() > 0;
                } else {
                    // Connects, masters and journal records are inserted here and not updated.
                    // Those that this PC sent itself come back as conflicts and do not count as
                    // news.
                    if (!q.prepare(t.records->insertSql() + QStringLiteral(" ON CONFLICT DO NOTHING")))
                        return localFailed(q);
                    BindRecord(q, r, kLocal);
                    if (!q.exec())
                        return localFailed(q);
                    taken->records += q.numRowsAffected() > 0;
                }
                q.finish();
            }
            return refreshLatest(touched);
        });
    };

    // The order is part of the logic. Controllers come before the records that carry their
    // serials, and merged comes last: the record that another was merged into has then been taken
    // in before this PC's own copy is deleted.
    const PulledTable tables[] = {
        {"controllers", &ControllersTable(), "serial", true},
        {"connects", &ConnectsTable(), "id", false},
        {"masters", &MastersTable(), "id", false},
        {"snapshots", &SnapshotsTable(), "id", false},
        {"journal", &JournalTable(), "id", false},
        {"lost_keys", &LostKeysTable(), "id", false},
        {"merged", nullptr, "uuid", true},
    };

    const bool ok = [&] {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The lowest transaction ID still running becomes the next mark; what lies below it has
        // ended and is in this snapshot if it was committed. With 100 still running and 105
        // committed, the mark is 100. The next pull asks from 100 on, gets what 100 wrote and sees
        // 105 a second time, which does no harm.
        if (!q.exec(QStringLiteral("SELECT pg_snapshot_xmin(pg_current_snapshot())::text")) || !q.next())
            return fail(q.lastError());
        const QString mark = q.value(0).toString();
        q.finish();

        for (const PulledTable& t : tables) {
            const QString columns = t.records ? t.records->selectList() : QStringLiteral("uuid, into_uuid");
            const int width = t.records ? int(t.records->columns.size()) : 2;
            const int page = t.records == &SnapshotsTable() ? kListPage : kPage;
            std::optional<std::pair<QString, QVariant>> last;  // (tx, key) of the page's last row
            for (;;) {
                QString where;
                QVariantList values;
                // Pages continue after the last row instead of counting an offset. After a row
                // with tx 700 and key 31, the next page asks for tx above 700, or tx 700 with a
                // key above 31. The first page includes since itself, because that transaction may
                // have been running when the mark was taken.
                if (last) {
                    where = QStringLiteral("tx > ?::xid8 OR (tx = ?::xid8 AND %1 > ?)").arg(QLatin1String(t.key));
                    values = {last->first, last->first, last->second};
                } else if (!since.isEmpty()) {
                    where = QStringLiteral("tx >= ?::xid8");
                    values = {since};
                } else {
                    where = QStringLiteral("TRUE");
                }
                if (!RunQuery(q,
                              QStringLiteral("SELECT %1, tx::text, %2 FROM %3 WHERE %4 ORDER BY tx, %2 LIMIT %5")
                                  .arg(columns, QLatin1String(t.key), QLatin1String(t.name), where)
                                  .arg(page),
                              values))
                    return fail(q.lastError());
                std::vector<Record> records;
                std::vector<qint64> serverIds;
                int rows = 0;
                while (q.next()) {
                    ++rows;
                    // Set before the row is decoded, so a refused row is passed like the others.
                    // Otherwise a page full of refused rows would be asked for again without end.
                    last = std::make_pair(q.value(width).toString(), q.value(width + 1));
                    std::optional<Record> r;
                    if (t.records) {
                        r = DecodeRecord(q, 0, *t.records, kPg);
                    } else if (q.value(0).typeId() == QMetaType::QString && q.value(1).typeId() == QMetaType::QString &&
                               !q.value(0).toString().isEmpty()) {
                        r = Record{q.value(0).toString(), q.value(1).toString()};
                    }
                    if (!r) {
                        taken->refused += 1;
                        continue;
                    }
                    records.push_back(std::move(*r));
                    // Used for lists alone, whose key is the server's id. It is collected beside
                    // records so that the two share an index.
                    serverIds.push_back(q.value(width + 1).toLongLong());
                }
                if (q.lastError().isValid())
                    return fail(q.lastError());
                q.finish();
                if (rows == 0)
                    break;

                // A new list's rows, checked as the local register reads its own.
                std::vector<std::optional<std::vector<KeyRow>>> lists(records.size());
                // A list known here needs no rows and keeps an empty entry, which tells
                // applyRecords to look at seen alone. The rows of new lists are fetched now, so
                // the local write does not have to wait for the server.
                if (t.records == &SnapshotsTable()) {
                    const RecordTable& s = SnapshotsTable();
                    std::vector<Record> kept;
                    std::vector<std::optional<std::vector<KeyRow>>> keptLists;
                    for (std::size_t i = 0; i < records.size(); ++i) {
                        QSqlQuery known(ldb);
                        if (!RunQuery(known, QStringLiteral("SELECT 1 FROM snapshots WHERE uuid = ?"), {records[i][0]}))
                            return failLocal(store::ResultSentence(known.lastError()));
                        std::optional<std::vector<KeyRow>> list;
                        if (!known.next()) {
                            std::vector<KeyRow> listRows;
                            QSqlError error;
                            bool bad = false;
                            if (!ReadListRows(db, serverIds[i], &listRows, &error, &bad)) {
                                if (!bad)
                                    return fail(error);
                                taken->refused += 1;
                                continue;
                            }
                            // A list whose rows do not add up to its record is refused whole: 40
                            // rows against a key_count of 41 would otherwise be kept as a complete
                            // list with a key missing. It is counted, and the page goes on.
                            const ListCounts counts = CountList(listRows);
                            if (counts.keys != records[i][std::size_t(s.column("key_count"))].toLongLong() ||
                                counts.active != records[i][std::size_t(s.column("active_count"))].toLongLong()) {
                                taken->refused += 1;
                                continue;
                            }
                            // The digest this PC compares its own reads with: of the rows as they are.
                            records[i][std::size_t(s.column("digest"))] = ListDigest(listRows);
                            list = std::move(listRows);
                        }
                        // applyRecords matches records and lists by index, so both are rebuilt
                        // together when a list is left out.
                        kept.push_back(std::move(records[i]));
                        keptLists.push_back(std::move(list));
                    }
                    records = std::move(kept);
                    lists = std::move(keptLists);
                }
                if (!records.empty() && !applyRecords(t, records, lists))
                    return failLocal(local.failure().reason);
                if (rows < page)
                    break;
            }
        }
        // Still inside the transaction, so the events come from the snapshot that the mark was
        // taken from. After the commit, some could be newer than the mark allows for.
        if (!pullEvents(local, since, taken))
            return false;
        if (!commit())
            return false;
        *upTo = mark;
        return true;
    }();
    // Does nothing where fail or failLocal has ended the transaction already.
    if (!ok)
        rollback();
    return ok;
}

// Pages through the server's events, gathers each page into runs of one controller and era, and
// merges what this PC lacks through EventArchive. Has to be called inside the transaction that
// pull opened. A row that does not pass the checks is counted as refused and does not stop the
// rest.
bool ServerRegister::pullEvents(store::SqliteFile& local, const QString& since, Taken* taken)
{
    using namespace eventlog;
    const QSqlDatabase db = connection_.database();
    const QSqlDatabase ldb = local.database();
    QSqlQuery q(db);
    q.setForwardOnly(true);

    // A run of events of one controller and era, as the page brought them.
    struct Group {
        QString serial, model, identification;
        QDateTime lastDownload;
        int era = 0;
        std::vector<ArchivedEvent> events;
    };
    // Only what this PC lacks goes through a merge, as a download of the other PC's would: a PC
    // taking back its own events records nothing.
    auto known = [&](const QString& serial, const ArchivedEvent& ev, bool* out) {
        // Number and raw bytes are looked for in each era of the controller's local archive,
        // because eras are counted per PC: event 500 stored here in era 1 is recognised even if
        // the server holds it in era 2. The same number with other bytes is another event.
        QSqlQuery l(ldb);
        if (!RunQuery(l,
                      QStringLiteral("SELECT EXISTS (SELECT 1 FROM log_events e JOIN log_archives a ON a.serial = ?"
                                     " JOIN log_eras r ON r.archive = a.no"
                                     " WHERE e.id = (a.no << 40) + (r.era << 24) + ? AND e.raw = ?)"),
                      {serial, ev.refNo, QByteArray(reinterpret_cast<const char*>(ev.raw.data()), kRecordSize)}) ||
            !l.next())
            return failLocal(store::ResultSentence(l.lastError()));
        *out = l.value(0).toBool();
        return true;
    };
    auto merge = [&](Group& g) {
        std::vector<LogRow> rows;
        for (const ArchivedEvent& ev : g.events) {
            bool here = false;
            if (!known(g.serial, ev, &here))
                return false;
            if (!here)
                rows.push_back(ArchivedRow(ev));
        }
        if (rows.empty())
            return true;
        EventArchive archive(local);
        if (!archive.openShared(g.serial, EventArchive::Mode::ReadWrite))
            return failLocal(archive.problemText());
        // Its list shows the newest download of any PC, never an older one than its own.
        DownloadFacts facts;
        const QDateTime own = archive.facts().lastDownload;
        // The later of the two times wins: with an own download on 12 May and a pulled one from 10
        // May, 12 May stays. If one is missing the other is taken, and if both are, the current
        // time stands in.
        facts.when = !g.lastDownload.isValid() || (own.isValid() && own > g.lastDownload) ? own : g.lastDownload;
        if (!facts.when.isValid())
            facts.when = QDateTime::currentDateTime();
        facts.model = g.model;
        facts.identification = g.identification;
        const MergeOutcome out = archive.merge(rows, facts);
        if (!out.ok)
            return failLocal(archive.problemText());
        taken->records += out.added;
        return true;
    };

    std::optional<std::pair<QString, qint64>> last;  // (tx, id) of the page's last row
    for (;;) {
        QString where;
        QVariantList values;
        if (last) {
            where = QStringLiteral("e.tx > ?::xid8 OR (e.tx = ?::xid8 AND e.id > ?)");
            values = {last->first, last->first, last->second};
        } else if (!since.isEmpty()) {
            where = QStringLiteral("e.tx >= ?::xid8");
            values = {since};
        } else {
            where = QStringLiteral("TRUE");
        }
        // The shift takes the archive's number back out of the id. Ordering by tx and id also puts
        // the events of one archive and era side by side within a transaction, which keeps the
        // groups below few.
        if (!RunQuery(
                q,
                QStringLiteral("SELECT e.id, e.raw, e.owner, e.tx::text, a.no, a.serial, a.model, a.identification, "
                               "a.last_download"
                               " FROM log_events e JOIN log_archives a ON a.no = e.id >> 40 WHERE %1"
                               " ORDER BY e.tx, e.id LIMIT %2")
                    .arg(where)
                    .arg(kEventPage),
                values))
            return fail(q.lastError());
        std::vector<Group> groups;
        int rows = 0;
        while (q.next()) {
            ++rows;
            const qint64 id = q.value(0).toLongLong();
            last = std::make_pair(q.value(3).toString(), id);
            const std::optional<qint64> no = store::IntIn(q.value(4), 1, kMaxArchiveNo);
            const QByteArray raw = q.value(1).toByteArray();
            const QString serial = q.value(5).toString();
            const qint64 key = no ? id - ArchiveBase(*no) : 0;
            // key is 0 when the archive's number is out of range, so ArchiveBase is not called
            // with it. The size has to be right before the copy below reads kRecordSize bytes, and
            // the number must be at least 1, as in sendEvents.
            if (!no || key < kFirstKey || key > kLastKey || KeyNumber(key) < 1 || raw.size() != kRecordSize ||
                serial.isEmpty() || serial.size() > 40) {
                taken->refused += 1;
                continue;
            }
            ArchivedEvent ev;
            ev.era = KeyEra(key);
            ev.refNo = KeyNumber(key);
            std::copy_n(raw.constData(), kRecordSize, ev.raw.begin());
            ev.owner = q.value(2).toString().left(kOwnerWidth);
            // A change of serial or era opens a new group, even if the same pair came earlier on
            // the page. Groups keep the order of the rows, and they do not reach across pages: a
            // run cut by a page's end is merged in two parts.
            if (groups.empty() || groups.back().serial != serial || groups.back().era != ev.era)
                groups.push_back({serial,
                                  q.value(6).toString().left(64),
                                  q.value(7).toString().left(64),
                                  QDateTime::fromString(q.value(8).toString().left(64), Qt::ISODate),
                                  ev.era,
                                  {}});
            groups.back().events.push_back(std::move(ev));
        }
        if (q.lastError().isValid())
            return fail(q.lastError());
        q.finish();
        for (Group& g : groups)
            if (!merge(g))
                return false;
        if (rows < kEventPage)
            return true;
    }
}

}  // namespace reg
