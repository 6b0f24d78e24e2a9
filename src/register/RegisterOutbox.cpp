/*
 * Keeps the queue in one SQLite table and turns its rows into entries and back. ReadOutbox hands
 * out a batch in seq order, and the seq of the last entry the server took goes to DropSent, which
 * ties the two calls together. Reading checks kind, range and needed fields again, so a row that
 * makes no valid entry ends the batch. EnqueueAllRecords fills the same table by SQL alone, and so
 * has to spell kinds and ranges just as the C++ functions here do.
 */
#include "register/RegisterOutbox.h"

#include <limits>

#include <QSqlQuery>

#include "eventlog/EventArchive.h"
#include "store/SqliteFile.h"

namespace reg {

namespace {

struct KindCode {
    EntryKind kind;
    const char* code;
};
// Searched in both directions, so a kind and its code each stand here once. The codes are stored
// in rows, and EnqueueAllRecords has them as SQL literals: a changed code must change there too,
// and rows queued under the old one would then be refused.
const KindCode kKindCodes[] = {
    {EntryKind::Connect, "connect"}, {EntryKind::Masters, "masters"}, {EntryKind::List, "list"},
    {EntryKind::Seen, "seen"},       {EntryKind::Journal, "journal"}, {EntryKind::Lost, "lost"},
    {EntryKind::Found, "found"},     {EntryKind::Events, "events"},
};

const Dialect kSqlite(SqlDialect::Sqlite);

bool fail(QSqlError* error, const QSqlQuery& q)
{
    *error = q.lastError();
    return false;
}

// A null string is stored as NULL, an empty one as empty text; ReadOutbox's isEmpty() checks treat
// both alike.
QVariant textOrNull(const QString& s)
{
    return s.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s);
}

}  // namespace

QString EntryKindCode(EntryKind kind)
{
    for (const KindCode& k : kKindCodes)
        if (k.kind == kind)
            return QLatin1String(k.code);
    return {};
}

std::optional<EntryKind> EntryKindOf(const QString& code)
{
    for (const KindCode& k : kKindCodes)
        if (code == QLatin1String(k.code))
            return k.kind;
    return std::nullopt;
}

QString EventRangeText(qint64 first, qint64 last)
{
    return QStringLiteral("%1 %2").arg(first).arg(last);
}

std::optional<std::pair<qint64, qint64>> EventRangeOf(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    // toLongLong refuses an empty part, so "5 " fails here, while "5  9" with two spaces has
    // already failed as three parts.
    bool ok1 = false, ok2 = false;
    const qint64 first = parts[0].toLongLong(&ok1);
    const qint64 last = parts[1].toLongLong(&ok2);
    using namespace eventlog;
    // With first <= last, testing first against the low bound and last against the high one bounds
    // both.
    if (!ok1 || !ok2 || first < kFirstKey || last > kLastKey || first > last || KeyEra(first) != KeyEra(last) ||
        KeyNumber(first) < 1)
        return std::nullopt;
    return std::make_pair(first, last);
}

bool Enqueue(const QSqlDatabase& db, const OutboxEntry& entry, QSqlError* error)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT INTO outbox (kind, uuid, at, ref, detail) VALUES (?, ?, ?, ?, ?)")))
        return fail(error, q);
    q.addBindValue(EntryKindCode(entry.kind));
    q.addBindValue(entry.uuid);
    q.addBindValue(kSqlite.time(entry.at));
    q.addBindValue(textOrNull(entry.ref));
    q.addBindValue(textOrNull(entry.detail));
    return q.exec() || fail(error, q);
}

// *entries is cleared once the query has run; after a bad row it holds the entries before that
// row. *outOfRange is set to true but never to false here, so the caller initialises it.
bool ReadOutbox(const QSqlDatabase& db, int limit, std::vector<OutboxEntry>* entries, QSqlError* error,
                bool* outOfRange)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT seq, kind, uuid, at, ref, detail FROM outbox ORDER BY seq LIMIT ?")))
        return fail(error, q);
    q.addBindValue(limit);
    if (!q.exec())
        return fail(error, q);
    entries->clear();
    while (q.next()) {
        OutboxEntry e;
        const std::optional<qint64> seq = store::IntIn(q.value(0), 1, std::numeric_limits<qint64>::max());
        const std::optional<EntryKind> kind = EntryKindOf(q.value(1).toString());
        e.uuid = q.value(2).toString();
        e.at = kSqlite.time(q.value(3));
        e.ref = q.value(4).toString();
        e.detail = q.value(5).toString();
        // What each kind cannot do without.
        const bool needsTime = kind == EntryKind::Seen || kind == EntryKind::Found;
        // An empty kind compares unequal to each EntryKind, so an unknown code is caught by !kind
        // alone. An events entry may lack a time: the conversion below queues it with NULL.
        if (!seq || !kind || e.uuid.isEmpty() || (needsTime && !e.at.isValid()) ||
            (kind == EntryKind::Found && e.ref.isEmpty()) ||
            (kind == EntryKind::Events && (e.ref.isEmpty() || !EventRangeOf(e.detail)))) {
            *outOfRange = true;
            return false;
        }
        e.seq = *seq;
        e.kind = *kind;
        entries->push_back(std::move(e));
    }
    // next() returns false at the end and on a failure alike; lastError() tells them apart.
    return !q.lastError().isValid() || fail(error, q);
}

bool DropSent(const QSqlDatabase& db, qint64 seq, QSqlError* error)
{
    QSqlQuery q(db);
    // After sending a batch with seq 5, 6 and 8, pass 8. A number beyond the last one sent would
    // drop entries the server has not had.
    if (!q.prepare(QStringLiteral("DELETE FROM outbox WHERE seq <= ?")))
        return fail(error, q);
    q.addBindValue(seq);
    return q.exec() || fail(error, q);
}

std::optional<qint64> OutboxSize(const QSqlDatabase& db, QSqlError* error)
{
    QSqlQuery q(db);
    // An empty outbox still gives one row holding 0, so nullopt means failure.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) || !q.next()) {
        *error = q.lastError();
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

bool EnqueueAllRecords(QSqlDatabase& db, QSqlError* error)
{
    // Times of one width sort as the times do; records of one moment go in the order a write
    // stores them.
    QSqlQuery q(db);
    // The outer ORDER BY sets the order of queuing; a lost key since cleared gives two entries,
    // 'lost' at its marking and 'found' at its clearing. In the second INSERT, archive 2, era 1,
    // number 70000 has id (2 << 40) + (1 << 24) + 70000 and lies in block (2 << 24) + 257; block
    // >> 24 gives back 2, and subtracting 2 << 40 leaves the key 16847216. Blocks without events
    // give no entry.
    return (q.exec(QStringLiteral(
                "INSERT INTO outbox (kind, uuid, at, ref, detail) SELECT kind, uuid, at, ref, detail FROM ("
                " SELECT 'connect' AS kind, uuid, at, NULL AS ref, NULL AS detail, 0 AS o, id FROM connects"
                " UNION ALL SELECT 'masters', uuid, since, NULL, NULL, 1, id FROM masters"
                " UNION ALL SELECT 'list', uuid, taken, NULL, NULL, 2, id FROM snapshots"
                " UNION ALL SELECT 'journal', uuid, at, NULL, NULL, 3, id FROM journal"
                " UNION ALL SELECT 'lost', uuid, marked, NULL, NULL, 4, id FROM lost_keys"
                " UNION ALL SELECT 'found', cleared_uuid, cleared, uuid, cleared_by, 5, id FROM lost_keys"
                " WHERE cleared IS NOT NULL AND cleared_uuid IS NOT NULL"
                ") ORDER BY at, o, id")) &&
            // The archive's keys: the archive's number above 40 bits, the era above 24, a block of the
            // view's index above 16. An entry per block keeps each send small; each block's ends are
            // found by the key, so a register of millions of events is not read through.
            q.exec(QStringLiteral(
                "INSERT INTO outbox (kind, uuid, at, ref, detail)"
                " SELECT 'events', 'events ' || block, NULL, serial, (lo - base) || ' ' || (hi - base) FROM ("
                " SELECT b.block AS block, a.serial AS serial, a.no << 40 AS base,"
                " (SELECT MIN(id) FROM log_events WHERE id BETWEEN b.block << 16 AND (b.block << 16) + 65535) AS lo,"
                " (SELECT MAX(id) FROM log_events WHERE id BETWEEN b.block << 16 AND (b.block << 16) + 65535) AS hi"
                " FROM log_blocks b JOIN log_archives a ON a.no = b.block >> 24)"
                " WHERE lo IS NOT NULL ORDER BY block"))) ||
        fail(error, q);
}

}  // namespace reg
