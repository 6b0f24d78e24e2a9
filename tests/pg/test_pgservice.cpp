// Finding the register's service as libpq does, and telling the user what went wrong, without a
// server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QTest>

#include "PgTestCluster.h"
#include "Printers.h"
#include "register/Register.h"
#include "register/SharedRegister.h"
#include "store/PgConnection.h"
#include "store/PgService.h"

using namespace store;
using Outcome = PgServiceLookup::Outcome;

namespace {

// The parser gets its text as an argument, so no such file has to exist. The path is only what a
// lookup must give back as its file.
const QString kFile = QStringLiteral("/f/pg_service.conf");

PgServiceLookup parse(const QByteArray& text, const QString& service = kRegisterService)
{
    return ParsePgServiceFile(text, service, kFile);
}

}  // namespace

TEST(PgServiceSources, FollowLibpqsVariablesAndHome)
{
    const struct {
        const char* name;
        // Filled in order: service file, system folder, password file, a value no case here sets,
        // and home. nullopt means the variable is not set and "" that it is set but empty, and the
        // two can lead to different files.
        PgEnvironment env;
        // Without a home this is empty, not "/.pg_service.conf", so no file in the root folder is
        // taken for the user's. The password file follows the same rule.
        QString userFile;
        // True as soon as PGSERVICEFILE is set, even to nothing. It tells a file the user asked
        // for from the default one, which may well be absent.
        bool named;
        // The folder plus "/pg_service.conf". A folder that is set but empty gives
        // "/pg_service.conf"; only an unset one gives the default under /etc.
        QString systemFile;
        QString passFile;
    } cases[] = {
        {"nothing set",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/home/ana"},
         "/home/ana/.pg_service.conf",
         false,
         "/etc/postgresql-common/pg_service.conf",
         "/home/ana/.pgpass"},
        {"PGSERVICEFILE and PGSYSCONFDIR",
         {"/srv/svc.conf", "/opt/pg/etc", "/srv/pass", std::nullopt, "/home/ana"},
         "/srv/svc.conf",
         true,
         "/opt/pg/etc/pg_service.conf",
         "/srv/pass"},
        // libpq takes a set but empty PGSERVICEFILE as a file name (that cannot be opened), while
        // an empty PGPASSFILE means the default.
        {"empty variables", {"", "", "", std::nullopt, "/home/ana"}, "", true, "/pg_service.conf", "/home/ana/.pgpass"},
        {"no home",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
         "",
         false,
         "/etc/postgresql-common/pg_service.conf",
         ""},
    };
    for (const auto& c : cases) {
        const PgServiceSources s = PgServiceSourcesFor(c.env);
        EXPECT_EQ(s.userFile, c.userFile) << c.name;
        EXPECT_EQ(s.userFileNamed, c.named) << c.name;
        EXPECT_EQ(s.systemFile, c.systemFile) << c.name;
        // The password file is worked out by a function of its own from the same environment, so
        // each case covers both.
        EXPECT_EQ(PgPassFileFor(c.env), c.passFile) << c.name;
    }
}

TEST(PgServiceFile, ReadsTheServiceSectionAsLibpqDoes)
{
    const struct {
        const char* name;
        // The case with a NUL passes its length, because a QByteArray made from a plain literal
        // would stop at the NUL. The 22 bytes are 9 for the section line, 7 for "host=db", 1 for
        // the NUL and 5 for "junk" with its line end.
        QByteArray text;
        Outcome outcome;
        int line;
        // In the order of the file. Blanks around the whole line are dropped, so "  host=db  "
        // gives "db", while those next to '=' stay in the keyword and the value.
        QList<QPair<QString, QString>> parameters;
    } cases[] = {
        {"plain",
         "[zubo30]\nhost=db.example\ndbname=registar\n",
         Outcome::Defined,
         1,
         {{"host", "db.example"}, {"dbname", "registar"}}},
        {"among others, comments and blanks",
         "# shared register\n\n[other]\nhost=elsewhere\n\n  [zubo30]  \n\t# the office server\n  host=db  \n\n"
         "user=ana\n[next]\nhost=not-ours\n",
         Outcome::Defined,
         6,
         {{"host", "db"}, {"user", "ana"}}},
        {"CRLF line ends", "[zubo30]\r\nhost=db\r\n", Outcome::Defined, 1, {{"host", "db"}}},
        {"text after the bracket", "[zubo30] # office\nport=5433\n", Outcome::Defined, 1, {{"port", "5433"}}},
        {"value holding '='",
         "[zubo30]\noptions=-c search_path=reg\n",
         Outcome::Defined,
         1,
         {{"options", "-c search_path=reg"}}},
        // No blanks are taken off around '=': libpq then refuses "host " as a keyword itself.
        {"blanks around '='", "[zubo30]\nhost = db\n", Outcome::Defined, 1, {{"host ", " db"}}},
        {"a NUL ends the line", QByteArray("[zubo30]\nhost=db\0junk\n", 22), Outcome::Defined, 1, {{"host", "db"}}},
        {"an LDAP line is libpq's to resolve",
         "[zubo30]\nldap://ldap.example/dc=ex?uniqueMember?one\nport=1\n",
         Outcome::Defined,
         1,
         {{"port", "1"}}},
        {"a malformed line in another service",
         "[other]\nthis is not a setting\n[zubo30]\nhost=db\n",
         Outcome::Defined,
         3,
         {{"host", "db"}}},
        {"only another service", "[zubo30-test]\nhost=db\n[zubo3]\nhost=db\n", Outcome::NotDefined, 0, {}},
        {"names differ in case", "[Zubo30]\nhost=db\n", Outcome::NotDefined, 0, {}},
        {"blanks inside the brackets", "[ zubo30 ]\nhost=db\n", Outcome::NotDefined, 0, {}},
        {"no closing bracket", "[zubo30\nhost=db\n", Outcome::NotDefined, 0, {}},
        {"settings before any section", "host=db\n", Outcome::NotDefined, 0, {}},
        {"empty", "", Outcome::NotDefined, 0, {}},
    };
    // The cases also fix how a name matches: whole, with case and inner blanks counting, so
    // neither "zubo30-test" nor "zubo3" is taken for "zubo30". An LDAP line is passed over and the
    // settings after it are still read.
    for (const auto& c : cases) {
        const PgServiceLookup r = parse(c.text);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.line, c.line) << c.name;
        EXPECT_EQ(r.parameters, c.parameters) << c.name;
        // No case here is a fault, not even the malformed line in another service: what is wrong
        // there does not concern this one.
        EXPECT_EQ(r.fault, PgServiceFault::None) << c.name;
    }
}

TEST(PgServiceFile, TheFirstValueAndTheFirstSectionWin)
{
    // The port stays 5433, as the second setting of a keyword is ignored. "[x]" ends the service's
    // section, and the later "[zubo30]" is not read, so its host is missing.
    const PgServiceLookup r = parse("[zubo30]\nport=5433\nport=5434\n[x]\n[zubo30]\nhost=second\n");
    EXPECT_EQ(r.value(QStringLiteral("port")), QStringLiteral("5433"));
    EXPECT_FALSE(r.has(QStringLiteral("host")));
    // A missing keyword and an empty value look the same through value(); has() is what tells them
    // apart.
    EXPECT_EQ(r.value(QStringLiteral("host")), QString());
}

TEST(PgServiceFile, LinesLibpqStopsAtAreReportedWithTheirNumber)
{
    const QByteArray longest(1021, 'x');  // with its line end, the most libpq's 1024 bytes hold
    const struct {
        const char* name;
        QByteArray text;
        // The line at fault, not the section's header: "port 5432" is the third line of its text,
        // so 3 is expected.
        int line;
        PgServiceFault fault;
    } cases[] = {
        {"no '=' in the service", "[zubo30]\nhost=db\nport 5432\n", 3, PgServiceFault::NotKeyValue},
        {"a service naming another", "[zubo30]\nservice=other\n", 2, PgServiceFault::NestedService},
        {"a line too long, even a comment elsewhere", "[a]\n#" + longest + "\n[zubo30]\nhost=db\n", 2,
         PgServiceFault::LineTooLong},
        {"a line too long without a line end", "[zubo30]\nhost=" + longest, 2, PgServiceFault::LineTooLong},
    };
    // A missing '=' counts only inside the service asked for, but a line that is too long stops
    // the reading wherever it is. The long comment under "[a]" is therefore an error even though a
    // good "[zubo30]" follows.
    for (const auto& c : cases) {
        const PgServiceLookup r = parse(c.text);
        EXPECT_EQ(r.outcome, Outcome::Invalid) << c.name;
        EXPECT_EQ(r.file, kFile) << c.name;
        EXPECT_EQ(r.line, c.line) << c.name;
        EXPECT_EQ(r.fault, c.fault) << c.name;
    }
    // The other side of the limit: '#', 1020 characters and the line end make 1022 bytes and are
    // accepted. With 1021 characters the same line has 1023 bytes and is refused above.
    EXPECT_TRUE(parse("[zubo30]\n#" + longest.left(1020) + "\nhost=db\n").defined());
}

// Files on disk, laid out as a user's home, a PGSERVICEFILE and the system's folder.
class PgServiceFiles : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. Only the folders are made, so each
    // test starts with no service file at all.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("home")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("etc")));
    }
    QString path(const char* name) const { return root.filePath(QLatin1String(name)); }
    // The ASSERTs need a function that returns void, and they leave only this function: the test
    // goes on with the failure recorded. Opening for writing empties an existing file, so a second
    // write replaces the first.
    void write(const char* name, const QByteArray& text) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(text), text.size());
    }
    // Both folders always lie under root, so the service files of the PC running the tests have no
    // part in the result. With no argument PGSERVICEFILE counts as unset; a null QString counts as
    // set but empty.
    PgEnvironment env(std::optional<QString> serviceFile = std::nullopt) const
    {
        PgEnvironment e;
        e.serviceFile = std::move(serviceFile);
        e.sysconfDir = path("etc");
        e.home = path("home");
        return e;
    }
    // Runs both steps as one: the environment is turned into file names, then those files are
    // searched in their order.
    PgServiceLookup find(const PgEnvironment& e) const
    {
        return FindPgService(kRegisterService, PgServiceSourcesFor(e));
    }

    // The folder is deleted with everything in it when the fixture is destroyed, after each test.
    QTemporaryDir root;
};

TEST_F(PgServiceFiles, UserFileFirstThenTheSystemsWithoutMerging)
{
    const struct {
        const char* name;
        QByteArray user;  // empty: no ~/.pg_service.conf
        QByteArray system;
        // The search goes on to the system's file only when the user's gives NotDefined. A bad
        // line inside the service gives Invalid and ends the search, so that the mistake is told
        // and not hidden by the other definition.
        Outcome outcome;
        // Relative to root; empty when no file is to be named.
        const char* from;
        QString host;
    } cases[] = {
        {"the user's", "[zubo30]\nhost=mine\n", "[zubo30]\nhost=theirs\nport=6000\n", Outcome::Defined,
         "home/.pg_service.conf", "mine"},
        {"the system's when the user's has none", "[other]\nhost=mine\n", "[zubo30]\nhost=theirs\n", Outcome::Defined,
         "etc/pg_service.conf", "theirs"},
        {"the system's when the user has no file", "", "[zubo30]\nhost=theirs\n", Outcome::Defined,
         "etc/pg_service.conf", "theirs"},
        {"the user's file is broken in the service", "[zubo30]\nhost\n", "[zubo30]\nhost=theirs\n", Outcome::Invalid,
         "home/.pg_service.conf", ""},
        {"broken elsewhere in the user's file", "[other]\nhost\n", "[zubo30]\nhost=theirs\n", Outcome::Defined,
         "etc/pg_service.conf", "theirs"},
        {"nowhere", "[other]\nhost=mine\n", "", Outcome::NotDefined, "", ""},
    };
    for (const auto& c : cases) {
        // A case with an empty text must find no file, so those of the round before are removed
        // first.
        QFile::remove(path("home/.pg_service.conf"));
        QFile::remove(path("etc/pg_service.conf"));
        if (!c.user.isEmpty())
            write("home/.pg_service.conf", c.user);
        if (!c.system.isEmpty())
            write("etc/pg_service.conf", c.system);
        const PgServiceLookup r = find(env());
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        // The first character tells whether a file is expected. path("") would give the folder
        // itself, not the empty name wanted for "nowhere".
        EXPECT_EQ(r.file, *c.from ? path(c.from) : QString()) << c.name;
        EXPECT_EQ(r.value(QStringLiteral("host")), c.host) << c.name;
        // In the first case the system's file sets port=6000. The user's file won, so that port
        // must not slip in beside its host.
        EXPECT_FALSE(r.has(QStringLiteral("port"))) << c.name;
    }
}

TEST_F(PgServiceFiles, PgServiceFileReplacesTheUsersAndMustBeReadable)
{
    // Each definition of the service has a host of its own, so the value found tells which file it
    // was read from.
    write("home/.pg_service.conf", "[zubo30]\nhost=home\n");
    write("etc/pg_service.conf", "[zubo30]\nhost=system\n");
    write("named.conf", "[zubo30]\nhost=named\n");
    write("other.conf", "[other]\nhost=named\n");

    EXPECT_EQ(find(env(path("named.conf"))).value(QStringLiteral("host")), QStringLiteral("named"));
    // other.conf takes the place of the file in the home folder. As it lacks the service, the
    // search goes on to the system's file and "home" is not considered.
    EXPECT_EQ(find(env(path("other.conf"))).value(QStringLiteral("host")), QStringLiteral("system"));

    // libpq stops at a named file it cannot open, so the system's definition is never reached.
    for (const QString& missing : {path("missing.conf"), QString()}) {
        const PgServiceLookup r = find(env(missing));
        EXPECT_EQ(r.outcome, Outcome::Invalid) << missing.toStdString();
        EXPECT_EQ(r.fault, PgServiceFault::Unreadable) << missing.toStdString();
        // The file is named as it was given, so a variable set to nothing gives an empty name
        // here.
        EXPECT_EQ(r.file, missing);
    }
}

TEST_F(PgServiceFiles, AnEndlessFileIsRefusedInsteadOfReadForever)
{
    // A device that gives zero bytes without end and never a line end. A reader waiting for either
    // the end of the file or of the line would not return.
    if (!QFile::exists(QStringLiteral("/dev/zero")))
        GTEST_SKIP() << "no /dev/zero";
    const PgServiceLookup r = find(env(QStringLiteral("/dev/zero")));
    EXPECT_EQ(r.outcome, Outcome::Invalid);
    // The limit on the size of the whole file has to stop the reading, so the fault is TooLarge
    // and not LineTooLong.
    EXPECT_EQ(r.fault, PgServiceFault::TooLarge);
}

TEST(PgErrorKind, TellsTheFailuresAUserMeets)
{
    const auto connect = QSqlError::ConnectionError;
    const auto statement = QSqlError::StatementError;
    // libpq puts this before a refused password as well as before a server that is not running.
    // The kind can therefore be told only from the words that follow.
    const QString socket = QStringLiteral("connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed: ");
    const struct {
        QSqlError::ErrorType type;
        // Where this is empty, the message is all there is to go by; the last "permission denied"
        // case checks that for a statement too.
        const char* state;
        QString text;
        // Other is for a server that was reached but failed in a way with no kind of its own, such
        // as a duplicate key. It must not be mixed up with Unreachable, which is about the server
        // or the link to it.
        PgFailureKind kind;
    } cases[] = {
        // As libpq words them at connect, where Qt gives no SQLSTATE.
        {connect, "", socket + "FATAL:  password authentication failed for user \"zubo_writer\"",
         PgFailureKind::Authentication},
        {connect, "", socket + "fe_sendauth: no password supplied", PgFailureKind::Authentication},
        {connect, "",
         "connection to server at \"10.0.0.5\", port 5432 failed: FATAL:  no pg_hba.conf entry for host "
         "\"10.0.0.9\", user \"ana\", database \"zubo30\", no encryption",
         PgFailureKind::Authentication},
        {connect, "", socket + "FATAL:  role \"ana\" does not exist", PgFailureKind::Authentication},
        {connect, "", socket + "FATAL:  database \"zubo30\" does not exist", PgFailureKind::DatabaseMissing},
        {connect, "",
         socket +
             "No such file or directory\n\tIs the server running locally and accepting connections "
             "on that socket?",
         PgFailureKind::Unreachable},
        {connect, "", "connection to server at \"db\" (10.0.0.5), port 5432 failed: Connection refused",
         PgFailureKind::Unreachable},
        {connect, "", "could not translate host name \"db.office\" to address: Name or service not known",
         PgFailureKind::Unreachable},
        {connect, "", "connection to server at \"db\" (10.0.0.5), port 5432 failed: timeout expired",
         PgFailureKind::Unreachable},
        {connect, "", socket + "FATAL:  the database system is shutting down", PgFailureKind::Unreachable},
        {connect, "", "syntax error in service file \"/home/ana/.pg_service.conf\", line 3",
         PgFailureKind::ServiceFile},
        {connect, "", "definition of service \"zubo30\" not found", PgFailureKind::ServiceFile},
        {connect, "", socket + "FATAL:  database \"template0\" is not currently accepting connections",
         PgFailureKind::Other},
        // Statements carry the server's SQLSTATE.
        {statement, "42501", "ERROR:  permission denied for table snapshots", PgFailureKind::ReadOnly},
        {statement, "25006", "ERROR:  cannot execute INSERT in a read-only transaction", PgFailureKind::ReadOnly},
        {statement, "57P01", "FATAL:  terminating connection due to administrator command", PgFailureKind::Unreachable},
        {statement, "08006", "server closed the connection unexpectedly", PgFailureKind::Unreachable},
        {statement, "",
         "server closed the connection unexpectedly\n\tThis probably means the server terminated "
         "abnormally",
         PgFailureKind::Unreachable},
        {statement, "23505", "ERROR:  duplicate key value violates unique constraint \"journal_pkey\"",
         PgFailureKind::Other},
        {statement, "", "ERROR:  permission denied for schema public", PgFailureKind::ReadOnly},
        {QSqlError::NoError, "", "", PgFailureKind::None},
    };
    for (const auto& c : cases) {
        // The driver's text is the same in every case, so it cannot help to tell them apart. The
        // NoError case carries it as well and must still give None: there the type decides.
        const QSqlError error(QStringLiteral("QPSQL: Unable to connect"), c.text, c.type, QLatin1String(c.state));
        EXPECT_EQ(ClassifyPgError(error), c.kind) << c.text.toStdString();
    }
}

TEST(PgErrorText, NamesWhatToFixAndNoPassword)
{
    const auto text = [](PgFailure f) { return PgFailureText(f); };
    PgFailure f;
    // A new PgFailure is of kind None, for which there is nothing to tell, so the text is empty.
    EXPECT_EQ(text(f), QString());

    f.kind = PgFailureKind::DriverMissing;
    EXPECT_TRUE(text(f).contains(QStringLiteral("libqt6sql6-psql")));

    // Set back to its defaults before each kind, so that a file, line or user left from the one
    // before cannot make a check pass.
    f = {};
    f.kind = PgFailureKind::ServiceFile;
    f.file = QStringLiteral("/home/ana/.pg_service.conf");
    f.line = 7;
    f.fault = PgServiceFault::NotKeyValue;
    EXPECT_TRUE(text(f).contains(QStringLiteral("\"/home/ana/.pg_service.conf\"")));
    // The text is in the user's language, where "red" is the line.
    EXPECT_TRUE(text(f).contains(QStringLiteral("red 7")));

    f = {};
    f.kind = PgFailureKind::Authentication;
    f.user = QStringLiteral("ana");
    f.passFile = QStringLiteral("/home/ana/.pgpass");
    EXPECT_TRUE(text(f).contains(QStringLiteral("\"ana\"")));
    EXPECT_TRUE(text(f).contains(QStringLiteral("\"/home/ana/.pgpass\"")));
    // The advice on permissions is given only when the file was ignored because of them. After a
    // plain wrong password it would send the user the wrong way, so the same failure is checked
    // with the flag off and then on.
    EXPECT_FALSE(text(f).contains(QStringLiteral("chmod 600")));
    f.passFileIgnored = true;
    EXPECT_TRUE(text(f).contains(QStringLiteral("chmod 600")));

    f = {};
    f.kind = PgFailureKind::DatabaseMissing;
    f.database = QStringLiteral("registar");
    EXPECT_TRUE(text(f).contains(QStringLiteral("\"registar\"")));

    // Every kind has a sentence of its own.
    QStringList seen;
    // None is left out, since its text is empty.
    for (PgFailureKind k : {PgFailureKind::NotDefined, PgFailureKind::ServiceFile, PgFailureKind::DriverMissing,
                            PgFailureKind::Unreachable, PgFailureKind::Authentication, PgFailureKind::DatabaseMissing,
                            PgFailureKind::ReadOnly, PgFailureKind::Other}) {
        PgFailure one;
        one.kind = k;
        // The detail is the same for all, so two texts can differ only by what the kind itself
        // adds.
        one.detail = QStringLiteral("server words");
        const QString t = text(one);
        EXPECT_FALSE(t.isEmpty());
        EXPECT_FALSE(seen.contains(t)) << t.toStdString();
        seen << t;
    }
}

TEST(PgErrorText, PasswordsAreTakenOut)
{
    // A plain value ends at the next blank. A quoted one runs to its closing quote, past an
    // escaped one, so all of 'it\'s secret' becomes ***. The keyword is found in any case and with
    // blanks around '=', while the word "password" with no '=' after it is left as it is.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"missing \"=\" after \"x\" in connection info string host=db password=S3cret user=a",
         "missing \"=\" after \"x\" in connection info string host=db password=*** user=a"},
        {"host=db password = 'it\\'s secret' port=1", "host=db password = *** port=1"},
        {"PASSWORD=abc", "PASSWORD=***"},
        {"password authentication failed for user \"ana\"", "password authentication failed for user \"ana\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutPgPasswords(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    PgFailure f;
    f.kind = PgFailureKind::Other;
    // The password is taken out on the way into detail, so the text made from the failure has
    // nothing left to give away.
    f.detail = WithoutPgPasswords(QStringLiteral("bad option password=S3cret"));
    EXPECT_FALSE(PgFailureText(f).contains(QStringLiteral("S3cret")));
}

// Qt finds no QPSQL plugin when its plugin folders hold none, as on a PC without
// libqt6sql6-psql. Nothing else in this program loads a database plugin before it.
TEST_F(PgServiceFiles, AMissingDriverIsToldByItsPackage)
{
    // The service has to be found, or open() would end at the lookup and not get as far as the
    // driver. The host is of no account, as no connection can be tried without a driver.
    write("named.conf", "[zubo30]\nhost=/nowhere\n");
    const QStringList paths = QCoreApplication::libraryPaths();
    // The "etc" folder is empty in this test, so Qt has no place left where it could find a
    // plugin.
    QCoreApplication::setLibraryPaths({path("etc")});
    PgConnection connection;
    // The result is kept and checked only after the plugin folders are put back. An ASSERT here
    // would leave the test at once, and later tests in the program would look for their plugins in
    // the wrong place.
    const bool opened = connection.open(env(path("named.conf")));
    QCoreApplication::setLibraryPaths(paths);
    ASSERT_FALSE(opened);
    EXPECT_EQ(connection.failure().kind, PgFailureKind::DriverMissing);
    EXPECT_TRUE(PgFailureText(connection.failure()).contains(QStringLiteral("libqt6sql6-psql")));
}

// Which register the program uses follows libpq's files alone, read as the program starts.
TEST_F(PgServiceFiles, TheRegisterIsThisPcsAloneUnlessTheServiceIsDefined)
{
    const struct {
        const char* name;
        QByteArray userFile;  // ~/.pg_service.conf; empty: none
        // True as soon as the service is meant to be there, even if its definition cannot be used.
        bool shared;
        QString line;
        QString detailHas;
    } cases[] = {
        {"no service file", "", false, "Registar: lokalni", "samo na ovom računaru"},
        {"another service only", "[other]\nhost=/nowhere\n", false, "Registar: lokalni", "samo na ovom računaru"},
        // Meant to be shared: it says what is wrong instead of falling back in silence.
        {"the service broken", "[zubo30]\nhost\n", true, "Registar: zajednički (greška)", "red 2 datoteke servisa"},
    };
    // SharedRegister is given no PgEnvironment here, so the variables of the process itself are
    // changed. PGSERVICEFILE is unset because it would replace the file in the home folder.
    const ScopedEnv home("HOME", path("home"));
    const ScopedEnv system("PGSYSCONFDIR", path("etc"));
    const ScopedEnv named("PGSERVICEFILE", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("home/.pg_service.conf"));
        if (!c.userFile.isEmpty())
            write("home/.pg_service.conf", c.userFile);
        // A new folder for each round, so the check at the end that no register file exists is not
        // upset by an earlier round.
        QTemporaryDir docs;
        const QString file = reg::RegisterPath(docs.path());
        reg::SharedRegister shared(file);
        EXPECT_EQ(shared.shared(), c.shared);
        if (c.shared) {
            // The refusal arrives while events are handled, so the test waits for it, for a minute
            // at most. The local register has its line from the start and needs no wait.
            ASSERT_TRUE(QTest::qWaitFor([&] { return shared.status().state == reg::SyncState::Refused; }, 60000));
        }
        EXPECT_EQ(shared.statusLine(), c.line);
        // In the broken case "host" without '=' is the second line of the file, hence "red 2".
        EXPECT_TRUE(shared.statusDetail().contains(c.detailHas)) << shared.statusDetail().toStdString();
        // This PC's register alone is not even opened by it.
        if (!c.shared) {
            EXPECT_FALSE(QFile::exists(file));
        }
    }
}
