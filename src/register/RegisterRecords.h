#pragma once
// The register's records as both homes keep them, for carrying them from one to the other: this
// PC's entries to the server, and the server's (other PCs' entries among them) back into this PC's
// register. A record travels as neutral values (text, integer, UTC time, or null), read with
// every value checked, since either side may hold what another program put there, and written in
// the words of the other side's dialect.
//
// Also the rules both sides apply to what arrives, so that every copy of the register ends up the
// same whatever order entries reach it in: a controller's row merged from its connects, and the
// latest list (the one last found) made again when another list becomes it.

#include <functional>
#include <optional>
#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include "register/RegisterDialect.h"

class QSqlQuery;

namespace reg {

enum class ColumnType { Text, Integer, Time };

struct RecordColumn {
    const char* name;
    ColumnType type;
    bool nullable = false;
    qint64 min = 0;  // Integer only
    qint64 max = 0;
};

using Record = std::vector<QVariant>;  // one value per column, in the table's order

struct RecordTable {
    const char* name;
    std::vector<RecordColumn> columns;  // the first is the key: uuid, or serial for controllers
    // Checks across values (a count within another, a key ID with a wire form), beyond each
    // column's own.
    std::function<bool(const Record&)> plausible;

    int column(const char* name) const;
    // "a.c1, a.c2, ..." (alias may be empty).
    QString selectList(const QString& alias = {}) const;
    QString insertSql(int columns = -1) const;  // the first `columns` columns; all by default
};

const RecordTable& ControllersTable();
const RecordTable& ConnectsTable();
const RecordTable& MastersTable();
const RecordTable& SnapshotsTable();
const RecordTable& JournalTable();
const RecordTable& LostKeysTable();
inline constexpr int kLostMarkColumns = 5;  // uuid, key_id, note, marked, marked_by

// The record in the query's columns from `from` on, or nothing when a value is not one this
// program writes.
std::optional<Record> DecodeRecord(const QSqlQuery& q, int from, const RecordTable& table, const Dialect& dialect);
// Binds the first `columns` values.
void BindRecord(QSqlQuery& q, const Record& record, const Dialect& dialect, int columns = -1);

// The record whose key is `key`; nothing in *found when there is none. false with error set when
// the read fails, or with *outOfRange when the record is not one this program writes.
bool ReadRecord(const QSqlDatabase& db, const Dialect& dialect, const RecordTable& table, const QString& key,
                std::optional<Record>* found, QSqlError* error, bool* outOfRange);

// A controllers record: a connect's facts, or the row another register holds. With merge, the
// facts of the newest connect win and first and last connect take the earliest and latest;
// without, the row is only made when missing (a write into a controller whose connect this
// register missed).
bool PutController(const QSqlDatabase& db, const Dialect& dialect, const Record& controller, bool merge,
                   QSqlError* error);

// Makes the search's tables of the controller again when its latest list (kLatestSnapshotOf) is
// not the one they hold; *outOfRange when the list's rows are not ones this program writes.
bool RefreshLatestList(const QSqlDatabase& db, const QString& serial, QSqlError* error, bool* outOfRange);

}  // namespace reg
