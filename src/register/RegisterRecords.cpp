/*
 * Describes each record table once, as a name, an ordered list of columns and a rule over the
 * whole row, and derives the SQL text, the checks on reading and the binding of values from that.
 * Column order holds it together: the select list, the insert, decoding, binding and the rules'
 * r[n] all count in it. The Dialect passed in converts the times, so the same code serves both
 * databases. RefreshLatestList stands apart: it brings a controller's search tables in line with
 * its latest list.
 */
#include "register/RegisterRecords.h"

#include <QSqlQuery>
#include <QStringList>

#include "keys/KeyListWriter.h"
#include "protocol/iButton.h"
#include "register/RegisterRows.h"
#include "store/SqliteFile.h"

namespace reg {

namespace {

constexpr qint64 kSlots = keylist::kSlots;

RecordColumn text(const char* name, bool nullable = false)
{
    return {name, ColumnType::Text, nullable};
}

// Integer columns are never nullable here: a NULL in one makes DecodeRecord refuse the row.
RecordColumn integer(const char* name, qint64 min, qint64 max)
{
    return {name, ColumnType::Integer, false, min, max};
}

RecordColumn time(const char* name, bool nullable = false)
{
    return {name, ColumnType::Time, nullable};
}

bool fail(QSqlError* error, const QSqlQuery& q)
{
    *error = q.lastError();
    return false;
}

}  // namespace

// Gives the position in a Record too, since records follow the column order. The name must match
// exactly; -1 means no such column and must be tested before it is used as an index.
int RecordTable::column(const char* wanted) const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (qstrcmp(columns[i].name, wanted) == 0)
            return int(i);
    return -1;
}

// The alias is for joins: "c" gives "c.uuid, c.serial, ...", an empty one the bare names.
// DecodeRecord relies on this order.
QString RecordTable::selectList(const QString& alias) const
{
    QStringList names;
    for (const RecordColumn& c : columns)
        names << (alias.isEmpty() ? QString() : alias + QLatin1Char('.')) + QLatin1String(c.name);
    return names.join(QStringLiteral(", "));
}

QString RecordTable::insertSql(int count) const
{
    // A negative count means the whole table; otherwise the first count columns, and no more than
    // there are. BindRecord needs the same count. For LostKeysTable, 5 stops after marked_by and
    // leaves out the three columns of the clearing.
    const int n = count < 0 ? int(columns.size()) : count;
    QStringList names, marks;
    for (int i = 0; i < n; ++i) {
        names << QLatin1String(columns[std::size_t(i)].name);
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(QLatin1String(name), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

// Built on the first call and shared from then on, so the reference stays valid. The first column
// is the one ReadRecord looks a record up by: serial here, uuid in the tables below.
const RecordTable& ControllersTable()
{
    static const RecordTable t{"controllers",
                               {text("serial"), text("model"), text("identification"), integer("firmware", 0, 255),
                                text("max_keys"), time("first_connect"), time("last_connect")},
                               [](const Record& r) { return !r[0].toString().isEmpty(); }};
    return t;
}

const RecordTable& ConnectsTable()
{
    static const RecordTable t{"connects",
                               {text("uuid"), text("serial"), time("at"), text("os_user"), text("model"),
                                text("identification"), integer("firmware", 0, 255), text("max_keys")},
                               [](const Record& r) { return !r[1].toString().isEmpty(); }};
    return t;
}

const RecordTable& MastersTable()
{
    static const RecordTable t{"masters",
                               {text("uuid"), text("serial"), time("since"), text("source"), text("master1"),
                                text("master2"), text("master3")},
                               [](const Record& r) { return !r[1].toString().isEmpty(); }};
    return t;
}

const RecordTable& SnapshotsTable()
{
    // The rule's numbers are positions in this list (4 source, 6 key_count, 7 active_count), so a
    // column put in before them shifts them. With a key_count of 120, an active_count of 120
    // passes and 121 is refused.
    static const RecordTable t{"snapshots",
                               {text("uuid"), text("serial"), time("taken"), time("seen"), text("source"),
                                text("digest"), integer("key_count", 0, kSlots), integer("active_count", 0, kSlots)},
                               [](const Record& r) {
                                   const QString source = r[4].toString();
                                   return !r[1].toString().isEmpty() &&
                                       (source == QLatin1String("read") || source == QLatin1String("written")) &&
                                       r[7].toLongLong() <= r[6].toLongLong();
                               }};
    return t;
}

const RecordTable& JournalTable()
{
    static const RecordTable t{
        "journal",
        {text("uuid"), text("serial"), time("at"), text("os_user"), text("kind"), text("change")},
        [](const Record& r) { return !r[1].toString().isEmpty(); }};
    return t;
}

const RecordTable& LostKeysTable()
{
    static const RecordTable t{"lost_keys",
                               {text("uuid"), text("key_id"), text("note"), time("marked"), text("marked_by"),
                                time("cleared", true), text("cleared_by", true), text("cleared_uuid", true)},
                               [](const Record& r) {
                                   // A clearing is whole or not there.
                                   const bool cleared = !r[5].isNull();
                                   // Each comparison asks that the column be NULL exactly when
                                   // cleared is. With cleared NULL and cleared_by filled, isNull()
                                   // and cleared are both false, so the row is refused.
                                   return IsWireableKeyId(r[1].toString()) && r[6].isNull() != cleared &&
                                       r[7].isNull() != cleared;
                               }};
    return t;
}

// `from` is where the table's columns begin in the query's result, so other columns may stand
// before them. The first value that does not fit ends the decoding with nothing; no half-filled
// record comes back.
std::optional<Record> DecodeRecord(const QSqlQuery& q, int from, const RecordTable& table, const Dialect& dialect)
{
    Record r;
    r.reserve(table.columns.size());
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const RecordColumn& c = table.columns[i];
        const QVariant v = q.value(from + int(i));
        if (v.isNull()) {
            if (!c.nullable)
                return std::nullopt;
            // The NULL keeps its column's type. BindRecord goes by that type, so a null time still
            // passes through dialect.time() and is bound as the NULL that database expects.
            r.push_back(c.type == ColumnType::Time ? QVariant(QMetaType::fromType<QDateTime>())
                                                   : QVariant(QMetaType::fromType<QString>()));
            continue;
        }
        switch (c.type) {
        case ColumnType::Text:
            // SQLite can hold a number or a blob in a text column; such a value is refused, not
            // converted.
            if (v.typeId() != QMetaType::QString)
                return std::nullopt;
            r.push_back(v.toString());
            break;
        case ColumnType::Integer: {
            const std::optional<qint64> n = store::IntIn(v, c.min, c.max);
            if (!n)
                return std::nullopt;
            r.push_back(*n);
            break;
        }
        case ColumnType::Time: {
            const QDateTime t = dialect.time(v);
            if (!t.isValid())
                return std::nullopt;
            r.push_back(t);
            break;
        }
        }
    }
    // The rule runs last, when each r[n] it reads is there and has passed its own check.
    if (table.plausible && !table.plausible(r))
        return std::nullopt;
    return r;
}

// Appends positional values, so they must match the order of the statement's question marks;
// whatever the caller binds afterwards follows them. Times are recognised by the value's type, not
// by the table's column.
void BindRecord(QSqlQuery& q, const Record& record, const Dialect& dialect, int columns)
{
    const std::size_t n = columns < 0 ? record.size() : std::size_t(columns);
    for (std::size_t i = 0; i < n; ++i) {
        const QVariant& v = record[i];
        if (v.typeId() == QMetaType::QDateTime)
            q.addBindValue(dialect.time(v.toDateTime()));
        else
            q.addBindValue(v);
    }
}

// Has three outcomes: false with *error for a failed query, false with *outOfRange for a row that
// does not decode, and true otherwise. True with *found empty means there is no such record.
bool ReadRecord(const QSqlDatabase& db, const Dialect& dialect, const RecordTable& table, const QString& key,
                std::optional<Record>* found, QSqlError* error, bool* outOfRange)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                       .arg(table.selectList(), QLatin1String(table.name), QLatin1String(table.columns[0].name))))
        return fail(error, q);
    q.addBindValue(key);
    if (!q.exec())
        return fail(error, q);
    found->reset();
    if (!q.next())
        return !q.lastError().isValid() || fail(error, q);
    *found = DecodeRecord(q, 0, table, dialect);
    if (!*found) {
        *outOfRange = true;
        return false;
    }
    return true;
}

// Without merge, a controller already stored is left as it is and the call still succeeds. With
// merge, the two rows are combined column by column.
bool PutController(const QSqlDatabase& db, const Dialect& dialect, const Record& controller, bool merge,
                   QSqlError* error)
{
    QString sql = ControllersTable().insertSql();
    if (merge) {
        // The incoming value wins when its last_connect is the same or later. Stored firmware 12
        // of 1 March against incoming 13 of 5 March gives 13; the other way round, 13 stays.
        // Expressions in SET see the row as it was, so assigning last_connect in the same
        // statement does not disturb these comparisons.
        auto newer = [](const char* column) {
            return QStringLiteral("%1 = CASE WHEN excluded.last_connect >= controllers.last_connect"
                                  " THEN excluded.%1 ELSE controllers.%1 END")
                .arg(QLatin1String(column));
        };
        sql += QStringLiteral(" ON CONFLICT (serial) DO UPDATE SET ") + newer("model") + QStringLiteral(", ") +
            newer("identification") + QStringLiteral(", ") + newer("firmware") + QStringLiteral(", ") +
            newer("max_keys") +
            QStringLiteral(", first_connect = CASE WHEN excluded.first_connect < controllers.first_connect"
                           " THEN excluded.first_connect ELSE controllers.first_connect END"
                           ", last_connect = CASE WHEN excluded.last_connect > controllers.last_connect"
                           " THEN excluded.last_connect ELSE controllers.last_connect END");
    } else {
        sql += QStringLiteral(" ON CONFLICT (serial) DO NOTHING");
    }
    QSqlQuery q(db);
    if (!q.prepare(sql))
        return fail(error, q);
    // One set of values is enough: the update part takes them from `excluded`.
    BindRecord(q, controller, dialect);
    return q.exec() || fail(error, q);
}

// Does nothing when the search tables already stand for the latest list, so it can be called after
// a write that may not have changed it.
bool RefreshLatestList(const QSqlDatabase& db, const QString& serial, QSqlError* error, bool* outOfRange)
{
    QSqlQuery q(db);
    if (!q.prepare(QString::fromLatin1(kLatestSnapshotOf)))
        return fail(error, q);
    q.addBindValue(serial);
    if (!q.exec())
        return fail(error, q);
    if (!q.next()) {
        if (q.lastError().isValid())
            return fail(error, q);
        // No list at all (the last one was merged away): nothing to search.
        q.finish();
        // A serial without rows in these tables is no error, as a DELETE that matches nothing
        // succeeds.
        for (const char* table : {"latest_keys", "latest_blocks", "latest_lists"}) {
            if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE serial = ?").arg(QLatin1String(table))))
                return fail(error, q);
            q.addBindValue(serial);
            if (!q.exec())
                return fail(error, q);
        }
        return true;
    }
    const std::optional<qint64> latest = store::IntIn(q.value(0), 1, std::numeric_limits<qint64>::max());
    // The number has been copied out by now; finish() lets go of the result before the query is
    // used again.
    q.finish();
    if (!latest) {
        *outOfRange = true;
        return false;
    }
    if (!q.prepare(QStringLiteral("SELECT snapshot FROM latest_lists WHERE serial = ?")))
        return fail(error, q);
    q.addBindValue(serial);
    if (!q.exec())
        return fail(error, q);
    // A missing row or an unreadable number compares unequal to latest, so the tables are filled
    // again instead of the call failing.
    if (q.next() && store::IntIn(q.value(0), 1, std::numeric_limits<qint64>::max()) == latest)
        return true;
    q.finish();
    std::vector<KeyRow> rows;
    // The rows are read in full first; if that fails, SetLatestList is not called.
    return ReadListRows(db, *latest, &rows, error, outOfRange) && SetLatestList(db, serial, *latest, rows, error);
}

}  // namespace reg
