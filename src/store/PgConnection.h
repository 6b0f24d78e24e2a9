#pragma once
// A connection to the shared register on a PostgreSQL server, named only by a libpq service:
// Qt's QPSQL driver hands "service=<name>" to libpq, which takes host, database and user from the
// service file and the password from the password file (~/.pgpass or PGPASSFILE). The program
// sets no database name, user or password of its own, so nothing but those files decides.
//
// libpq reports a failed login only in words, so the failures a user meets are told apart by
// SQLSTATE where the server gave one and by libpq's (English) messages otherwise, and each gets a
// sentence of its own. No text carries a password.
//
// Opening blocks for up to the connect timeout (the service's connect_timeout or
// PGCONNECT_TIMEOUT, else kPgConnectTimeoutSeconds). A QSqlDatabase belongs to the thread that
// opened it.

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include "store/PgEnvironment.h"
#include "store/PgService.h"

namespace store {

inline constexpr int kPgConnectTimeoutSeconds = 5;

enum class PgFailureKind {
    None,
    NotDefined,      // no such service: the shared register is not set up
    ServiceFile,     // the service file cannot be read as libpq reads it
    DriverMissing,   // Qt's QPSQL plugin is not installed
    Unreachable,     // no server answers, it is starting or stopping, or the connection was lost
    Authentication,  // the login was refused: password, role or the server's access rules
    DatabaseMissing,
    ReadOnly,  // the role may not do this: a write by a read-only role, a read-only transaction
    Other,
};

struct PgFailure {
    PgFailureKind kind = PgFailureKind::None;
    QString detail;  // libpq's or the server's words, passwords removed
    // ServiceFile
    QString file;
    int line = 0;
    PgServiceFault fault = PgServiceFault::None;
    // Authentication and DatabaseMissing, from the service
    QString user;
    QString database;
    QString passFile;
    bool passFileIgnored = false;  // libpq skips a password file that others may read

    bool failed() const { return kind != PgFailureKind::None; }
};

// The kind of a QPSQL error: a failed open (ConnectionError) or a failed statement.
PgFailureKind ClassifyPgError(const QSqlError& error);

// What the operator reads (Serbian).
QString PgFailureText(const PgFailure& failure);

// Removes password=... from a text that may echo connection parameters.
QString WithoutPgPasswords(QString text);

class PgConnection {
public:
    explicit PgConnection(QString service = kRegisterService);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Looks the service up as libpq would now and connects; false with failure() set.
    bool open();
    bool open(const PgEnvironment& env);
    void close();

    bool isOpen() const;
    QSqlDatabase database() const;
    const QString& connectionName() const { return connection_; }
    const PgServiceLookup& service() const { return lookup_; }
    const PgFailure& failure() const { return failure_; }

    // The failure behind a statement's error on this connection. A statement on a connection
    // that is gone fails without any error from the driver: that is Unreachable too.
    PgFailure failureOf(const QSqlError& error) const;

private:
    bool fail(PgFailure failure);

    QString service_;
    QString connection_;
    PgServiceLookup lookup_;
    PgFailure failure_;
    QString passFile_;
};

}  // namespace store
