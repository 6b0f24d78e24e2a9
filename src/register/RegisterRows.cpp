/*
 * Carries key lists between held rows and the register's tables. Writing goes from TextsOf through
 * BindTexts into insertChunks, which sends the rows in batches; reading goes back through RowFrom,
 * which refuses a value that does not have the form writing gives it. ReadListRows and
 * InsertListRows work on the stored lists, SetLatestList on the copies the search reads. Nothing
 * here opens a transaction, and a list can take several statements, so the caller needs one around
 * the writes if a failure is to leave no partial list.
 */
#include "register/RegisterRows.h"

#include <QSqlQuery>
#include <QStringList>

#include "keys/KeyListWriter.h"
#include "protocol/iButton.h"
#include "register/RegisterSearch.h"
#include "store/SqliteFile.h"

namespace reg {

namespace {

// Rows go in a few dozen to a statement: one statement per row costs more than the rows.
constexpr int kRowsPerInsert = 64;
// Counted in UTF-16 units, as QString::size() counts.
constexpr int kOwnerLimit = 31;

// head must end in "VALUES ", and bind must add exactly `columns` values per row, in head's column
// order. 150 rows go as statements of 64, 64 and 22; with no rows nothing is run and the result is
// true.
bool insertChunks(const QSqlDatabase& db, const QString& head, int columns, int rowCount,
                  const std::function<void(QSqlQuery&, int row)>& bind, QSqlError* error)
{
    QSqlQuery q(db);
    QString group = QStringLiteral("(?");
    for (int c = 1; c < columns; ++c)
        group += QStringLiteral(", ?");
    group += QLatin1Char(')');
    for (int from = 0; from < rowCount; from += kRowsPerInsert) {
        const int n = std::min(kRowsPerInsert, rowCount - from);
        QStringList groups;
        for (int i = 0; i < n; ++i)
            groups << group;
        // Prepared anew for each chunk because the last one may have fewer groups. The widest use
        // here, 9 columns, binds 576 values in a full chunk; databases limit the parameters of one
        // statement, so mind that when adding columns or raising kRowsPerInsert.
        if (!q.prepare(head + groups.join(QStringLiteral(", ")))) {
            *error = q.lastError();
            return false;
        }
        for (int i = 0; i < n; ++i)
            bind(q, from + i);
        if (!q.exec()) {
            *error = q.lastError();
            return false;
        }
    }
    return true;
}

// min and max must lie within int, since the result is narrowed at the end. Turning the number
// back into text is what enforces the written form: "007" parses as 7, whose text is "7", so it is
// refused.
std::optional<int> intText(const QVariant& v, qint64 min, qint64 max)
{
    if (v.isNull() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = v.toString();
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // The form the register writes: no sign of plus, no blanks, no leading zeros.
    if (!ok || n < min || n > max || QString::number(n) != text)
        return std::nullopt;
    return int(n);
}

}  // namespace

// On failure the reason stays in q.lastError() for the caller to fetch; on success q stands before
// the first result row.
bool RunQuery(QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    if (!q.prepare(sql))
        return false;
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec();
}

QString NotNullText(const QString& s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

RowTexts TextsOf(const KeyRow& row)
{
    RowTexts t;
    t.keyId = row.KeyID;
    t.owner = NotNullText(row.Owner);
    // A row without a group is written as "0" and so comes back as group 0, not as a row without
    // one.
    t.flat = QString::number(row.Group.value_or(0));
    // Any status but the active one is written as empty text; RowFrom accepts just these two.
    t.status = row.Status == kStatusActive ? kStatusActive : QStringLiteral("");
    // A missing time becomes NULL rather than "0", so the two stay apart when read back.
    t.timer = row.Timer ? QVariant(QString::number(*row.Timer)) : QVariant(QMetaType::fromType<QString>());
    return t;
}

// The five texts of a row, bound in the order the key columns stand in every table.
static void BindTexts(QSqlQuery& q, const KeyRow& row)
{
    const RowTexts t = TextsOf(row);
    q.addBindValue(t.keyId);
    q.addBindValue(t.owner);
    q.addBindValue(t.flat);
    q.addBindValue(t.status);
    q.addBindValue(t.timer);
}

std::optional<KeyRow> RowFrom(const QVariant& keyId, const QVariant& owner, const QVariant& flat,
                              const QVariant& status, const QVariant& timer)
{
    if (keyId.typeId() != QMetaType::QString || owner.typeId() != QMetaType::QString ||
        status.typeId() != QMetaType::QString)
        return std::nullopt;
    KeyRow row;
    row.KeyID = keyId.toString();
    row.Owner = owner.toString();
    row.Status = status.toString();
    if (!IsWireableKeyId(row.KeyID) || row.Owner.size() > kOwnerLimit ||
        (!row.Status.isEmpty() && row.Status != kStatusActive))
        return std::nullopt;
    const std::optional<int> group = intText(flat, 0, KeyTable::kMaxGroup);
    if (!group)
        return std::nullopt;
    row.Group = *group;
    if (!timer.isNull()) {
        // A read gives the controller's 32 bits as they are.
        const std::optional<int> t =
            intText(timer, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
        if (!t)
            return std::nullopt;
        row.Timer = *t;
    }
    return row;
}

// *outOfRange is set but never cleared here, so it must be false on entry; *error stays untouched
// when a value is refused. After a failure *rows may hold the first part of the list. A snapshot
// without rows gives an empty list and true.
bool ReadListRows(const QSqlDatabase& db, qint64 snapshot, std::vector<KeyRow>* rows, QSqlError* error,
                  bool* outOfRange)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT position, key_id, owner, flat, status, timer FROM snapshot_keys"
                                  " WHERE snapshot = ? ORDER BY position"))) {
        *error = q.lastError();
        return false;
    }
    q.addBindValue(snapshot);
    if (!q.exec()) {
        *error = q.lastError();
        return false;
    }
    rows->clear();
    while (q.next()) {
        const std::optional<qint64> position = store::IntIn(q.value(0), 0, keylist::kSlots - 1);
        std::optional<KeyRow> row = RowFrom(q.value(1), q.value(2), q.value(3), q.value(4), q.value(5));
        // Positions run 0, 1, 2, ... with none left out.
        if (!position || !row || *position != qint64(rows->size())) {
            *outOfRange = true;
            return false;
        }
        rows->push_back(std::move(*row));
    }
    // next() returns false both at the end and on a read error, so without this check a read that
    // broke off would pass for a shorter list.
    if (q.lastError().isValid()) {
        *error = q.lastError();
        return false;
    }
    return true;
}

// A row's index becomes its position, which gives the unbroken run from 0 that ReadListRows
// demands. snapshot_keys references snapshots, so the snapshot's own row has to be there first.
bool InsertListRows(const QSqlDatabase& db, qint64 snapshot, const std::vector<KeyRow>& rows, QSqlError* error)
{
    return insertChunks(
        db,
        QStringLiteral("INSERT INTO snapshot_keys (snapshot, position, key_id, owner, flat, status, timer) VALUES "), 7,
        int(rows.size()),
        [&](QSqlQuery& q, int i) {
            q.addBindValue(snapshot);
            q.addBindValue(i);
            BindTexts(q, rows[std::size_t(i)]);
        },
        error);
}

bool SetLatestList(const QSqlDatabase& db, const QString& serial, qint64 snapshot, const std::vector<KeyRow>& rows,
                   QSqlError* error)
{
    QSqlQuery q(db);
    auto run = [&](const QString& sql, const QVariantList& values) {
        if (!RunQuery(q, sql, values)) {
            *error = q.lastError();
            return false;
        }
        return true;
    };
    // The old rows go first: the new ones reuse the same (serial, position) and (serial, block)
    // keys, and a shorter list would otherwise leave the old tail behind. latest_lists has one row
    // per controller, so it is updated in place.
    if (!run(QStringLiteral("DELETE FROM latest_keys WHERE serial = ?"), {serial}) ||
        !run(QStringLiteral("DELETE FROM latest_blocks WHERE serial = ?"), {serial}) ||
        !run(QStringLiteral("INSERT INTO latest_lists (serial, snapshot) VALUES (?, ?)"
                            " ON CONFLICT (serial) DO UPDATE SET snapshot = excluded.snapshot"),
             {serial, snapshot}))
        return false;
    // The index in this list is the block number: block i holds the rows from 16 * i on, so 40
    // rows give blocks 0, 1 and 2. An empty list leaves no rows in latest_blocks or latest_keys,
    // only its entry in latest_lists.
    const QStringList blocks = BlockSearchTexts(rows);
    if (!insertChunks(
            db, QStringLiteral("INSERT INTO latest_blocks (serial, block, folded) VALUES "), 3, int(blocks.size()),
            [&](QSqlQuery& q, int i) {
                q.addBindValue(serial);
                q.addBindValue(i);
                q.addBindValue(blocks[i]);
            },
            error))
        return false;
    return insertChunks(
        db,
        QStringLiteral("INSERT INTO latest_keys (serial, position, snapshot, key_id, owner, flat,"
                       " status, timer, folded) VALUES "),
        9, int(rows.size()),
        [&](QSqlQuery& q, int i) {
            const KeyRow& row = rows[std::size_t(i)];
            q.addBindValue(serial);
            q.addBindValue(i);
            q.addBindValue(snapshot);
            BindTexts(q, row);
            q.addBindValue(SearchText(row));
        },
        error);
}

}  // namespace reg
