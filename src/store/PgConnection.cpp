/*
 * Opens a PostgreSQL connection through Qt's QPSQL driver from a named libpq service, and sorts
 * what goes wrong into kinds with a sentence for the user. open() looks the service up first, so a
 * missing or faulty entry is reported without a connection attempt; then it leaves host, user and
 * password to libpq. Errors pass through ClassifyPgError() into a PgFailure, which PgFailureText()
 * words. Qt keeps connections in a registry by name, so each object registers its own name, and
 * copies of the QSqlDatabase must be gone before close() removes it.
 */
#include "store/PgConnection.h"

#include <utility>

#include <QFileInfo>
#include <QRegularExpression>

namespace store {

namespace {

const QString kDriver = QStringLiteral("QPSQL");

bool containsAny(const QString& text, std::initializer_list<const char*> parts)
{
    for (const char* p : parts)
        if (text.contains(QLatin1String(p), Qt::CaseInsensitive))
            return true;
    return false;
}

// Sorts by SQLSTATE, which does not depend on the wording of a message. None means that the code
// settles nothing, and the caller goes on to the text. Class 08 is taken whole, so 08001 and 08006
// both count as Unreachable.
PgFailureKind kindOfState(const QString& state)
{
    if (state == QLatin1String("42501") || state == QLatin1String("25006"))
        return PgFailureKind::ReadOnly;
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02") ||
        state == QLatin1String("57P03"))
        return PgFailureKind::Unreachable;
    if (state == QLatin1String("28000") || state == QLatin1String("28P01"))
        return PgFailureKind::Authentication;
    if (state == QLatin1String("3D000"))
        return PgFailureKind::DatabaseMissing;
    return PgFailureKind::None;
}

// libpq skips a password file that is no plain file or that the group or others may read, with
// only a warning on standard error: the user sees nothing but a refused login.
bool passFileIgnored(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A file that does not exist is not an ignored one: there is nothing for the user to correct
    // in its permissions.
    if (!info.exists())
        return false;
    if (!info.isFile())
        return true;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // One bit for the group or others is enough: mode 0640 is ignored because of ReadGroup, mode
    // 0600 is not.
    return (info.permissions() & others) != 0;
}

// Where a line is named, file and line go in with one arg() call, so a file name that itself holds
// %2 is not filled in by mistake.
QString faultText(const PgFailure& f)
{
    switch (f.fault) {
    case PgServiceFault::Unreadable:
        return QStringLiteral("datoteka servisa \"%1\" ne može da se pročita.").arg(f.file);
    case PgServiceFault::LineTooLong:
        return QStringLiteral("red %2 datoteke servisa \"%1\" je predugačak.").arg(f.file, QString::number(f.line));
    case PgServiceFault::NotKeyValue:
        return QStringLiteral("red %2 datoteke servisa \"%1\" nije oblika ključ=vrednost.")
            .arg(f.file, QString::number(f.line));
    case PgServiceFault::NestedService:
        return QStringLiteral("red %2 datoteke servisa \"%1\" upućuje na drugi servis, što nije dozvoljeno.")
            .arg(f.file, QString::number(f.line));
    case PgServiceFault::TooLarge:
        return QStringLiteral("datoteka servisa \"%1\" je prevelika.").arg(f.file);
    case PgServiceFault::None:
        break;
    }
    return QStringLiteral("greška u datoteci servisa (%1).").arg(f.detail);
}

}  // namespace

QString WithoutPgPasswords(QString text)
{
    // Takes escaped characters along, so that an escaped quote does not end the value early; the
    // closing quote is optional, because a message may be cut off inside the value.
    static const QRegularExpression quoted(QStringLiteral("(password\\s*=\\s*)'(?:[^'\\\\]|\\\\.)*'?"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(QStringLiteral("(password\\s*=\\s*)(?!\\*\\*\\*)[^\\s']\\S*"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Quoted values go first: password='a b' host=x becomes password=*** host=x. The lookahead in
    // the second pattern then leaves those stars alone, while password=abc is still masked.
    text.replace(quoted, QStringLiteral("\\1***"));
    text.replace(plain, QStringLiteral("\\1***"));
    return text;
}

// Tries the SQLSTATE, then the message text, from the most specific cause to the most general. The
// order matters, because one libpq message can hold several of these phrases, for instance that a
// connection failed and also why.
PgFailureKind ClassifyPgError(const QSqlError& error)
{
    if (error.type() == QSqlError::NoError)
        return PgFailureKind::None;
    const PgFailureKind byState = kindOfState(error.nativeErrorCode().trimmed());
    if (byState != PgFailureKind::None)
        return byState;
    const QString text = error.databaseText() + QLatin1Char('\n') + error.driverText();
    // libpq's own words for a service it could not read.
    if (containsAny(text, {"service file", "definition of service", "nested service"}))
        return PgFailureKind::ServiceFile;
    if (text.contains(QRegularExpression(QStringLiteral("database \"[^\"]*\" does not exist"))))
        return PgFailureKind::DatabaseMissing;
    if (containsAny(text,
                    {"password authentication failed", "no password supplied", "authentication failed",
                     "no pg_hba.conf entry", "pg_hba.conf rejects", "password is required"}) ||
        text.contains(QRegularExpression(QStringLiteral("role \"[^\"]*\" does not exist"))))
        return PgFailureKind::Authentication;
    // Tested after the service file and login phrases, since these words are broader. A missing
    // file is listed because libpq reports an absent Unix socket that way.
    if (containsAny(text,
                    {"could not connect to server", "could not translate host name", "timeout expired",
                     "no such file or directory", "connection refused", "network is unreachable", "no route to host",
                     "host is unreachable", "connection timed out", "server closed the connection",
                     "no connection to the server", "terminating connection", "the database system is",
                     "could not send data", "could not receive data", "connection pointer is null"}))
        return PgFailureKind::Unreachable;
    // Connection errors are left out: permission may be denied while connecting, too, and that
    // does not mean the register can be read.
    if (error.type() != QSqlError::ConnectionError &&
        containsAny(text, {"permission denied", "read-only transaction", "must be owner of"}))
        return PgFailureKind::ReadOnly;
    return PgFailureKind::Other;
}

QString PgFailureText(const PgFailure& f)
{
    const QString unavailable = QStringLiteral("Zajednički registar nije dostupan: ");
    switch (f.kind) {
    case PgFailureKind::None:
        return {};
    case PgFailureKind::NotDefined:
        return unavailable + QStringLiteral("servis \"%1\" nije podešen.").arg(kRegisterService);
    case PgFailureKind::ServiceFile:
        return unavailable + faultText(f);
    case PgFailureKind::DriverMissing:
        return unavailable +
            QStringLiteral("nije instaliran PostgreSQL upravljački program za Qt (paket libqt6sql6-psql).");
    case PgFailureKind::Unreachable:
        return unavailable +
            QStringLiteral("server baze podataka se ne može dosegnuti. Proverite mrežu i da li server radi.");
    case PgFailureKind::Authentication: {
        QString text = unavailable + QStringLiteral("server nije prihvatio prijavu");
        if (!f.user.isEmpty())
            text += QStringLiteral(" korisnika \"%1\"").arg(f.user);
        text += QStringLiteral(". Proverite korisnika u datoteci servisa");
        if (!f.passFile.isEmpty())
            text += QStringLiteral(" i lozinku u datoteci \"%1\"").arg(f.passFile);
        text += QLatin1Char('.');
        // Adds the reason a correct password may still be refused. Only open() sets this flag, and
        // only after a login failure.
        if (f.passFileIgnored)
            text += QStringLiteral(" Datoteka \"%1\" se ne koristi: mora biti obična datoteka koju samo vi "
                                   "možete da čitate (chmod 600).")
                        .arg(f.passFile);
        return text;
    }
    case PgFailureKind::DatabaseMissing:
        if (f.database.isEmpty())
            return unavailable + QStringLiteral("baza podataka servisa ne postoji na serveru.");
        return unavailable + QStringLiteral("baza podataka \"%1\" ne postoji na serveru.").arg(f.database);
    // Worded without the opening about the register being unavailable, because it can still be
    // read.
    case PgFailureKind::ReadOnly:
        return QStringLiteral("Zajednički registar je samo za čitanje: ovaj korisnik nema pravo upisa.");
    case PgFailureKind::Other:
        break;
    }
    return unavailable + f.detail;
}

// The object's address in the name keeps two objects for the same service from sharing, and
// closing, one registered connection.
PgConnection::PgConnection(QString service)
    : service_(std::move(service)),
      connection_(QStringLiteral("pg-%1-%2").arg(service_).arg(quintptr(this), 0, 16))
{}

PgConnection::~PgConnection()
{
    close();
}

bool PgConnection::open()
{
    return open(CurrentPgEnvironment());
}

// The common way out of a failed open(): masks passwords before the detail is stored, removes a
// connection that was registered but not opened, and returns false for the caller to pass on.
bool PgConnection::fail(PgFailure failure)
{
    failure.detail = WithoutPgPasswords(failure.detail);
    failure_ = std::move(failure);
    close();
    return false;
}

// Starts from nothing: an earlier connection and failure are dropped even if this attempt fails.
// Time limits are added only for keys the service lacks, so a service with its own keepalives_idle
// keeps it and still gets the other three.
bool PgConnection::open(const PgEnvironment& env)
{
    close();
    failure_ = {};
    passFile_ = PgPassFileFor(env);
    lookup_ = FindPgService(service_, PgServiceSourcesFor(env));

    // Filled in before the first check, so that whichever step fails can name the user, the
    // database and the password file.
    PgFailure f;
    f.user = lookup_.value(QStringLiteral("user"));
    f.database = lookup_.value(QStringLiteral("dbname"));
    f.passFile = passFile_;
    if (lookup_.outcome == PgServiceLookup::Outcome::NotDefined) {
        f.kind = PgFailureKind::NotDefined;
        return fail(f);
    }
    if (lookup_.outcome == PgServiceLookup::Outcome::Invalid) {
        f.kind = PgFailureKind::ServiceFile;
        f.file = lookup_.file;
        f.line = lookup_.line;
        f.fault = lookup_.fault;
        return fail(f);
    }
    if (!QSqlDatabase::isDriverAvailable(kDriver)) {
        f.kind = PgFailureKind::DriverMissing;
        return fail(f);
    }

    // Everything but the service stays empty: the driver then leaves it to libpq and the files.
    QStringList options{QStringLiteral("service=") + service_};
    // Without a timeout a host that drops packets holds the connect for minutes.
    if (!lookup_.has(QStringLiteral("connect_timeout")) && !env.connectTimeout)
        options << QStringLiteral("connect_timeout=%1").arg(kPgConnectTimeoutSeconds);
    // Only where the service names no application: shows in the server's list of sessions.
    options << QStringLiteral("fallback_application_name=zubo30");
    // A connection over a network that went quiet (a cable pulled, a laptop asleep) is given up
    // within a minute instead of the system's hours; the service's own values go first.
    for (const auto& [key, value] : {std::pair{"keepalives_idle", "30"}, std::pair{"keepalives_interval", "10"},
                                     std::pair{"keepalives_count", "3"}, std::pair{"tcp_user_timeout", "30000"}})
        if (!lookup_.has(QLatin1String(key)))
            options << QStringLiteral("%1=%2").arg(QLatin1String(key), QLatin1String(value));

    {
        // The block ends db before fail() runs, because close() removes the connection and Qt
        // warns when a copy of it is still alive. On success the registry keeps it open under
        // connection_.
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connection_);
        db.setConnectOptions(options.join(QLatin1Char(';')));
        if (db.open())
            return true;
        const QSqlError error = db.lastError();
        f.kind = ClassifyPgError(error);
        f.detail = error.databaseText().trimmed();
        if (f.kind == PgFailureKind::Authentication)
            f.passFileIgnored = passFileIgnored(passFile_);
    }
    return fail(f);
}

// Does nothing when no connection is registered, so it may be called repeatedly. The inner block
// lets the local copy go before removeDatabase(); false keeps the lookup from opening the
// connection.
void PgConnection::close()
{
    if (!QSqlDatabase::contains(connection_))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool PgConnection::isOpen() const
{
    if (!QSqlDatabase::contains(connection_))
        return false;
    // The driver asks libpq, so a connection the server dropped reads as closed.
    return QSqlDatabase::database(connection_, false).isOpen();
}

// Returns a copy that shares the connection. Callers must let it go before close() or another
// open(), and get an invalid one when nothing is registered.
QSqlDatabase PgConnection::database() const
{
    return QSqlDatabase::database(connection_, false);
}

// Describes a failed statement with the service values of the last open(), without touching
// failure_. A lost connection outranks the error's own words and gives Unreachable. None becomes
// Other, so that the caller does not end up with an empty sentence.
PgFailure PgConnection::failureOf(const QSqlError& error) const
{
    PgFailure f;
    f.user = lookup_.value(QStringLiteral("user"));
    f.database = lookup_.value(QStringLiteral("dbname"));
    f.passFile = passFile_;
    f.detail = WithoutPgPasswords(error.databaseText().trimmed());
    f.kind = isOpen() ? ClassifyPgError(error) : PgFailureKind::Unreachable;
    if (f.kind == PgFailureKind::None)
        f.kind = PgFailureKind::Other;
    return f;
}

}  // namespace store
