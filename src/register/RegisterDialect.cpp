#include "register/RegisterDialect.h"

#include <QStringList>

namespace reg {

namespace {

struct Fill {
    const char* token;
    const char* sqlite;
    const char* postgres;
};

const Fill kFills[] = {
    // INTEGER PRIMARY KEY is SQLite's row id itself; rows are never deleted, so ids only grow.
    {"{id}", "INTEGER PRIMARY KEY", "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"},
    {"{ref}", "BIGINT", "BIGINT"},
    // A row number this program makes itself (an event's key): on SQLite still the row id.
    {"{key}", "INTEGER PRIMARY KEY", "BIGINT PRIMARY KEY"},
    {"{time}", "TEXT", "TIMESTAMPTZ"},
    {"{bytes}", "BLOB", "BYTEA"},
    {"{compact}", " WITHOUT ROWID", ""},
};

}  // namespace

QString Dialect::ddl(QStringView portable) const
{
    QString out = portable.toString();
    for (const Fill& f : kFills)
        out.replace(QLatin1String(f.token), QLatin1String(kind_ == SqlDialect::Sqlite ? f.sqlite : f.postgres));
    return out;
}

QVariant Dialect::time(const QDateTime& t) const
{
    if (!t.isValid())
        return QVariant(kind_ == SqlDialect::Sqlite ? QMetaType::fromType<QString>()
                                                    : QMetaType::fromType<QDateTime>());
    const QDateTime utc = t.toUTC();
    if (kind_ == SqlDialect::Postgres)
        return utc;
    // "2024-03-07T13:05:00.000Z": the same width for every time of years 1000 to 9999.
    return utc.toString(Qt::ISODateWithMs);
}

QDateTime Dialect::time(const QVariant& v) const
{
    if (v.isNull())
        return {};
    if (kind_ == SqlDialect::Postgres)
        return v.toDateTime().toUTC();
    // Only the form written above: a time without its zone would be taken as local.
    const QString text = v.toString();
    if (text.size() != 24 || !text.endsWith(QLatin1Char('Z')))
        return {};
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

QString Dialect::readVersion() const
{
    if (kind_ == SqlDialect::Sqlite)
        return QStringLiteral("PRAGMA user_version");
    return QStringLiteral("SELECT version FROM register_version");
}

QStringList Dialect::writeVersion(int version) const
{
    if (kind_ == SqlDialect::Sqlite)
        return {QStringLiteral("PRAGMA user_version = %1").arg(version)};
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS register_version (version INTEGER NOT NULL)"),
            QStringLiteral("DELETE FROM register_version"),
            QStringLiteral("INSERT INTO register_version (version) VALUES (%1)").arg(version)};
}

}  // namespace reg
