#pragma once
// A key list's rows in the register's tables (snapshot_keys, latest_keys): each field a text
// column, written from a held row and read back with every value checked, since the file may
// have been changed by anyone.

#include <optional>
#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include "keys/KeyTable.h"

class QSqlQuery;

namespace reg {

// Prepares sql, binds values in their order and runs it.
bool RunQuery(QSqlQuery& q, const QString& sql, const QVariantList& values = {});

// Never NULL: an empty QString binds as NULL, and the text columns are NOT NULL.
QString NotNullText(const QString& s);

// The texts of the columns key_id, owner, flat, status and timer (NULL without a per-key time).
struct RowTexts {
    QString keyId, owner, flat, status;
    QVariant timer;
};
RowTexts TextsOf(const KeyRow& row);

// The row the five column values stand for, or nothing when one of them is not a value the
// register writes (an ID without wire form, a flat number outside 0 to 250, ...).
std::optional<KeyRow> RowFrom(const QVariant& keyId, const QVariant& owner, const QVariant& flat,
                              const QVariant& status, const QVariant& timer);

// The rows of a stored list in order; false with error set when the read fails, or with
// *outOfRange set when a value fails its check.
bool ReadListRows(const QSqlDatabase& db, qint64 snapshot, std::vector<KeyRow>* rows, QSqlError* error,
                  bool* outOfRange);

// Inserts a list's rows under the snapshot.
bool InsertListRows(const QSqlDatabase& db, qint64 snapshot, const std::vector<KeyRow>& rows, QSqlError* error);

// Makes the list the controller's latest in latest_lists, latest_keys and latest_blocks.
bool SetLatestList(const QSqlDatabase& db, const QString& serial, qint64 snapshot, const std::vector<KeyRow>& rows,
                   QSqlError* error);

// The controller's latest list: the one last found again, the newest of those.
inline const char* const kLatestSnapshotOf =
    "SELECT id FROM snapshots WHERE serial = ? ORDER BY seen DESC, id DESC LIMIT 1";

}  // namespace reg
