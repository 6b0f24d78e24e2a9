#pragma once
// What differs between the register's two homes, SQLite on this PC and a PostgreSQL server: the
// DDL's column types, the row number the database makes, the table form, time values, and where
// the schema version is kept. Everything else the register says is written once, in the subset
// both understand (INSERT ... ON CONFLICT, RETURNING, CASE, LIKE ... ESCAPE, LIMIT).

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace reg {

enum class SqlDialect { Sqlite, Postgres };

class Dialect {
public:
    explicit Dialect(SqlDialect kind) : kind_(kind) {}
    SqlDialect kind() const { return kind_; }

    // A statement of the schema with its placeholders filled in:
    //   {id}      a row number the database makes, the table's primary key
    //   {ref}     a column that holds such a number
    //   {key}     the primary key of a number this program makes (an event's key)
    //   {time}    a point in time
    //   {bytes}   raw bytes
    //   {compact} after a table whose primary key is all it is looked up by
    QString ddl(QStringView portable) const;

    // Times travel as UTC with milliseconds. SQLite keeps them as ISO 8601 text of one width,
    // which sorts as the times do; PostgreSQL as timestamptz.
    QVariant time(const QDateTime& t) const;
    QDateTime time(const QVariant& v) const;

    // The schema version: SQLite's user_version; on PostgreSQL a one-row table of the register's
    // own, since a database there is shared with whatever else its owner keeps in it.
    QString readVersion() const;
    QStringList writeVersion(int version) const;

private:
    SqlDialect kind_;
};

}  // namespace reg
