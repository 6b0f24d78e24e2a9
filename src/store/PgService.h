#pragma once
// Finding a PostgreSQL service the way libpq does, so that the program knows before connecting
// whether a shared register is set up and, when a service file is broken, can say where.
//
// libpq reads PGSERVICEFILE when it is set, else ~/.pg_service.conf when that exists; only when
// the service is not defined there does it read the system's pg_service.conf (in PGSYSCONFDIR, or
// the folder it was built with). A service is one INI section: "[name]" and key=value lines, '#'
// comments and blank lines, blanks around a line ignored but none around '='. Lines of other
// sections are never looked at; a line libpq cannot read in the wanted section stops it, and so
// does an over-long line anywhere in a file it reads.

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>

#include "store/PgEnvironment.h"

namespace store {

// The service that holds the shared register.
inline const QString kRegisterService = QStringLiteral("zubo30");

// Where Debian's libpq looks for the system's pg_service.conf when PGSYSCONFDIR is not set.
inline const QString kPgDefaultSysconfDir = QStringLiteral("/etc/postgresql-common");

struct PgServiceSources {
    QString userFile;            // PGSERVICEFILE, else ~/.pg_service.conf; empty when there is no home
    bool userFileNamed = false;  // from PGSERVICEFILE: libpq insists on reading it
    QString systemFile;
};
PgServiceSources PgServiceSourcesFor(const PgEnvironment& env);

// The password file libpq reads: PGPASSFILE unless empty, else ~/.pgpass.
QString PgPassFileFor(const PgEnvironment& env);

enum class PgServiceFault {
    None,
    Unreadable,     // a file libpq must read cannot be opened
    LineTooLong,    // libpq reads lines of at most 1022 bytes
    NotKeyValue,    // a line of the service without '='
    NestedService,  // a service= line inside a service
    TooLarge,       // more than kPgServiceFileLimit bytes read (a device such as /dev/zero)
};

inline constexpr qint64 kPgServiceFileLimit = 1 << 20;

struct PgServiceLookup {
    enum class Outcome { NotDefined, Defined, Invalid };
    Outcome outcome = Outcome::NotDefined;
    QString file;  // where the service is defined, or the file at fault
    int line = 0;  // the section's line, or the faulty line (0 for an unreadable file)
    PgServiceFault fault = PgServiceFault::None;
    QList<QPair<QString, QString>> parameters;  // in file order

    bool defined() const { return outcome == Outcome::Defined; }
    // The value libpq takes for a key: the first one given; empty when there is none.
    QString value(const QString& key) const;
    bool has(const QString& key) const;
};

// Reads one file for a service, as libpq does, from the device's position. `file` only names it
// in the result.
PgServiceLookup ParsePgServiceFile(QIODevice& device, const QString& service, const QString& file);
PgServiceLookup ParsePgServiceFile(const QByteArray& content, const QString& service, const QString& file);

// Looks the service up in the files libpq would read, in its order.
PgServiceLookup FindPgService(const QString& service, const PgServiceSources& sources);

}  // namespace store
