// The shared register's connection against a real server: found by its service, logged in with
// the password file, refused writes for a read-only role, and an outage of the server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include "PgTestCluster.h"
#include "Printers.h"
#include "store/PgConnection.h"

using namespace store;

namespace {

// The text goes in first and the permissions are set last, so the mode asked for is the file's
// final one whatever the umask gave it at creation. The size is compared in UTF-8 bytes, so a
// short write returns false.
bool writeFile(const QString& path, const QString& text, QFileDevice::Permissions permissions)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) != text.toUtf8().size())
        return false;
    f.close();
    return f.setPermissions(permissions);
}

// Mode 0600. libpq ignores a password file that the group or others can access, so a case that
// wants its password read has to use this.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Runs statements on a service's connection; the last one's failure, if any, is the answer.
PgFailureKind runAs(const QString& service, const QStringList& statements)
{
    // Each call has a connection of its own, so a session setting made by one list of statements
    // does not reach the next call.
    PgConnection c(service);
    if (!c.open()) {
        // The failure is recorded here with its text, so a login that went wrong is not taken for
        // a refused statement.
        ADD_FAILURE() << service.toStdString() << ": " << PgFailureText(c.failure()).toStdString();
        return PgFailureKind::Other;
    }
    QSqlQuery q(c.database());
    // The loop ends at the first statement that fails and the rest are not run; None means that
    // all of them went through.
    for (const QString& s : statements)
        if (!q.exec(s))
            return c.failureOf(q.lastError()).kind;
    return PgFailureKind::None;
}

}  // namespace

using PgRegisterServer = PgServerTest;

TEST_F(PgRegisterServer, ConnectsByServiceWithThePasswordFromThePassFile)
{
    PgConnection c;
    ASSERT_TRUE(c.open()) << PgFailureText(c.failure()).toStdString();
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.service().file, serviceFile());
    // The program names no database, user or password: libpq takes them from the files.
    EXPECT_EQ(c.database().databaseName(), QString());
    // A null and an empty QString compare equal, so this holds for either.
    EXPECT_EQ(c.database().userName(), QString());
    QSqlQuery q(c.database());
    // The server itself is asked, because Qt's own fields are empty when libpq fills in the
    // values.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT current_user, current_database(), current_setting('application_name')")))
        << q.lastError().text().toStdString();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("zubo_writer"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("zubo30"));
    EXPECT_EQ(q.value(2).toString(), QStringLiteral("zubo30"));
}

TEST_F(PgRegisterServer, LoginFailuresAreToldApart)
{
    const QString writer = passLine(QStringLiteral("zubo_writer"));
    // A password file line is host:port:database:user:password. Section 4, counted from 0, runs to
    // the end of the line, so "h:5432:db:u:pw" gives "pw".
    const QString password = writer.section(QLatin1Char(':'), 4);
    // Every string contains the empty one, so with an empty password the checks for leaked secrets
    // below would fail in each case for no reason.
    ASSERT_FALSE(password.isEmpty());
    // The "*" matches any database. The case asking for "nosuch" thus finds its password, gets
    // past the login and fails on the database itself.
    const QString anyDatabase = host() + QStringLiteral(":5432:*:zubo_writer:") + password;
    // libpq takes a host that begins with "/" as the folder of the server's socket. This folder
    // exists but holds no socket, so nothing answers there.
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());

    const struct {
        const char* name;
        // %H is replaced by host() in the loop, under the section line that is also added there.
        QString service;  // the lines of [zubo30]
        QString passFile;
        QFileDevice::Permissions permissions;
        PgFailureKind kind;
        // A piece the user's text must hold: the role, database or file at fault, or the command
        // that helps.
        const char* inText;
    } cases[] = {
        {"a wrong password", "host=%H\ndbname=zubo30\nuser=zubo_writer\n",
         host() + ":5432:zubo30:zubo_writer:Wrong-Pass-123\n", kOwnerOnly, PgFailureKind::Authentication,
         "zubo_writer"},
        {"no line for the role", "host=%H\ndbname=zubo30\nuser=zubo_writer\n",
         passLine(QStringLiteral("zubo_reader")) + "\n", kOwnerOnly, PgFailureKind::Authentication, ".pgpass\""},
        {"a password file others may read", "host=%H\ndbname=zubo30\nuser=zubo_writer\n", writer + "\n",
         kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther, PgFailureKind::Authentication, "chmod 600"},
        {"an unknown role", "host=%H\ndbname=zubo30\nuser=ghost\n", host() + ":5432:*:ghost:Ghost-123\n", kOwnerOnly,
         PgFailureKind::Authentication, "\"ghost\""},
        {"no such database", "host=%H\ndbname=nosuch\nuser=zubo_writer\n", anyDatabase + "\n", kOwnerOnly,
         PgFailureKind::DatabaseMissing, "\"nosuch\""},
        {"no server at the socket", "host=" + empty.path() + "\ndbname=zubo30\nuser=zubo_writer\n", anyDatabase + "\n",
         kOwnerOnly, PgFailureKind::Unreachable, "server"},
        // libpq itself refuses a keyword it does not know ("host " here).
        {"blanks around '='", "host = %H\n", anyDatabase + "\n", kOwnerOnly, PgFailureKind::ServiceFile,
         "pg_service.conf"},
    };
    // Each round writes both files into a new folder, so no case sees the files of another.
    for (const auto& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString services = dir.filePath(QStringLiteral("pg_service.conf"));
        const QString passwords = dir.filePath(QStringLiteral(".pgpass"));
        QString service = c.service;
        service.replace(QStringLiteral("%H"), host());
        ASSERT_TRUE(writeFile(services, QStringLiteral("[zubo30]\n") + service, kOwnerOnly));
        ASSERT_TRUE(writeFile(passwords, c.passFile, c.permissions));
        // Both variables are set before the connection is made and stay in scope to the end of the
        // round, since the lookup goes by them.
        const ScopedEnv serviceEnv("PGSERVICEFILE", services);
        const ScopedEnv passEnv("PGPASSFILE", passwords);

        PgConnection connection;
        EXPECT_FALSE(connection.open()) << c.name;
        EXPECT_EQ(connection.failure().kind, c.kind) << c.name << ": " << connection.failure().detail.toStdString();
        const QString text = PgFailureText(connection.failure());
        EXPECT_TRUE(text.contains(QLatin1String(c.inText))) << c.name << ": " << text.toStdString();
        // All three passwords are looked for in every case, both in the sentence for the user and
        // in the detail, which is a separate field.
        for (const QString& secret : {password, QStringLiteral("Wrong-Pass-123"), QStringLiteral("Ghost-123")}) {
            EXPECT_FALSE(text.contains(secret)) << c.name;
            EXPECT_FALSE(connection.failure().detail.contains(secret)) << c.name;
        }
        EXPECT_FALSE(connection.isOpen()) << c.name;
    }
}

TEST_F(PgRegisterServer, AReadOnlyRoleViewsButIsRefusedWrites)
{
    const QString table = uniqueName("readonly");
    // The owner makes the table, so the SELECT below can succeed on it. A refused INSERT or DELETE
    // then cannot be put down to a missing table.
    ASSERT_EQ(runAs(QStringLiteral("zubo30-owner"), {QStringLiteral("CREATE TABLE %1 (id integer)").arg(table)}),
              PgFailureKind::None);
    const QString insert = QStringLiteral("INSERT INTO %1 VALUES (1)").arg(table);
    // In the last case the role that has just inserted makes its session read-only, which applies
    // from the next transaction on. The same INSERT must then come out as ReadOnly, although the
    // role's rights have not changed.
    const struct {
        const char* service;
        QStringList statements;
        PgFailureKind kind;
    } cases[] = {
        {"zubo30-readonly", {QStringLiteral("SELECT count(*) FROM %1").arg(table)}, PgFailureKind::None},
        {"zubo30-readonly", {insert}, PgFailureKind::ReadOnly},
        {"zubo30-readonly", {QStringLiteral("DELETE FROM %1").arg(table)}, PgFailureKind::ReadOnly},
        {"zubo30-readonly", {QStringLiteral("CREATE TABLE %1_mine (id integer)").arg(table)}, PgFailureKind::ReadOnly},
        {"zubo30", {insert}, PgFailureKind::None},
        {"zubo30",
         {QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"), insert},
         PgFailureKind::ReadOnly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runAs(QLatin1String(c.service), c.statements), c.kind)
            << c.service << ": " << c.statements.last().toStdString();
    // The loop above only EXPECTs, so this is reached after a failed case too. Dropping is left to
    // the owner, as PostgreSQL does not let just any role drop a table.
    EXPECT_EQ(runAs(QStringLiteral("zubo30-owner"), {QStringLiteral("DROP TABLE %1").arg(table)}), PgFailureKind::None);
}

TEST_F(PgRegisterServer, AServerStoppedAndStartedAgainIsReachedByANewConnection)
{
    PgConnection c;
    ASSERT_TRUE(c.open()) << PgFailureText(c.failure()).toStdString();
    {
        // The query has a block of its own, so it is gone before c is opened again further down.
        QSqlQuery q(c.database());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT 1")));

        ASSERT_TRUE(stopServer());
        // The first statement meets the closed connection, the next one finds it gone.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(q.exec(QStringLiteral("SELECT 1"))) << attempt;
            // The two attempts may fail with different errors, but both have to be classed as
            // Unreachable.
            EXPECT_EQ(c.failureOf(q.lastError()).kind, PgFailureKind::Unreachable) << attempt;
        }
        // No one closed c here: the failed statements alone must make it report that it is not
        // open.
        EXPECT_FALSE(c.isOpen());
    }
    // This one fails while connecting, not in a statement, so it checks the other way to
    // Unreachable.
    PgConnection meanwhile;
    EXPECT_FALSE(meanwhile.open());
    EXPECT_EQ(meanwhile.failure().kind, PgFailureKind::Unreachable);

    ASSERT_TRUE(startServer());
    EXPECT_FALSE(c.isOpen()) << "a connection the server dropped does not come back by itself";
    // The same object is opened a second time, so open() must replace the dead link and not take
    // it for a live one.
    ASSERT_TRUE(c.open()) << PgFailureText(c.failure()).toStdString();
    QSqlQuery q(c.database());
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT 1"))) << q.lastError().text().toStdString();
}
