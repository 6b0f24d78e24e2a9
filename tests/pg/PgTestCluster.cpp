/*
 * Puts a test on the shared server by way of the files in the cluster's folder. SetUp() reads them
 * to choose between skipping, failing and running, then points libpq at them through ScopedEnv
 * members, which give the old environment back when the fixture object is destroyed. stopServer()
 * and startServer() keep stopped_, from which TearDown() knows whether to bring the server back.
 */
#include "PgTestCluster.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>

ScopedEnv::ScopedEnv(const char* name, const std::optional<QString>& value) : name_(name)
{
    // A variable set to an empty text still gets a saved value; only one that was not set leaves
    // saved_ without, and the destructor then unsets it again.
    if (qEnvironmentVariableIsSet(name))
        saved_ = qgetenv(name);
    if (value)
        qputenv(name, QFile::encodeName(*value));
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (saved_)
        qputenv(name_.constData(), *saved_);
    else
        qunsetenv(name_.constData());
}

namespace {

QString readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// Runs scripts/pg-cluster on the fixture's folder; the script waits for the server itself.
bool runScript(const char* command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(ZUBO_PG_CLUSTER_SCRIPT),
            {QString::fromLatin1(command), QStringLiteral(ZUBO_PG_CLUSTER_DIR)});
    // False after three minutes, and also when the script could not be started; one still running
    // is killed as p goes out of scope.
    const bool finished = p.waitForFinished(180000);
    const QByteArray output = p.readAll();
    const bool ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << "pg-cluster " << command << " failed: " << output.toStdString();
    return ok;
}

}  // namespace

QString PgServerTest::clusterDir()
{
    return QStringLiteral(ZUBO_PG_CLUSTER_DIR);
}

QString PgServerTest::serviceFile()
{
    return clusterDir() + QStringLiteral("/pg_service.conf");
}

QString PgServerTest::passFile()
{
    return clusterDir() + QStringLiteral("/pgpass");
}

QString PgServerTest::host()
{
    return readAll(clusterDir() + QStringLiteral("/cluster")).trimmed();
}

QString PgServerTest::passLine(const QString& role)
{
    // The fields are host:port:database:user:password, so number 3, counted from 0, is the role.
    for (const QString& line : readAll(passFile()).split(QLatin1Char('\n')))
        if (line.section(QLatin1Char(':'), 3, 3) == role)
            return line;
    return {};
}

bool PgServerTest::stopServer()
{
    // Set before the script runs, so that a stop that fails halfway also makes TearDown() start
    // the server.
    stopped_ = true;
    return runScript("stop-server");
}

bool PgServerTest::startServer()
{
    const bool ok = runScript("start-server");
    stopped_ = !ok;
    return ok;
}

void PgServerTest::TearDown()
{
    if (stopped_)
        startServer();
}

QString PgServerTest::uniqueName(const char* prefix)
{
    // The process id keeps test programs apart, the counter the calls within one: prefix t in
    // process 4711 gives t_4711_0, then t_4711_1.
    static QAtomicInt counter;
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(prefix))
        .arg(QCoreApplication::applicationPid())
        .arg(counter.fetchAndAddRelaxed(1));
}

void PgServerTest::SetUp()
{
    // A missing file reads as empty and lets the test go on.
    const QString skipped = readAll(clusterDir() + QStringLiteral("/skipped")).trimmed();
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.toStdString();
    if (!QFile::exists(serviceFile()))
        FAIL() << "no test cluster in " << clusterDir().toStdString()
               << ": run the tests through ctest (fixture zubo_pg), or scripts/pg-cluster start on that folder";
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        GTEST_SKIP() << "Qt's QPSQL driver is not installed (Debian package libqt6sql6-psql)";
    serviceEnv_.emplace("PGSERVICEFILE", serviceFile());
    passEnv_.emplace("PGPASSFILE", passFile());
    // A password from the environment would be taken before the password file's.
    passwordEnv_.emplace("PGPASSWORD", std::nullopt);
}
