#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/SingleInstance.h"

// Other starts of the program are played by this test program itself, run again as a child in a
// helper role the parent names in the environment.

namespace {

const char* const kRoleVar = "ZUBO_SINGLEINSTANCE_ROLE";
const char* const kPathVar = "ZUBO_SINGLEINSTANCE_PATH";
const char* const kFolderVar = "ZUBO_SINGLEINSTANCE_FOLDER";
const QByteArray kReady = "SINGLEINSTANCE-READY";

const QString kProgram = QStringLiteral("/opt/zubo30/bin/zubo30");

struct Child {
    QProcess process;
    QByteArray output;

    Child(const char* role, const QString& programPath, const QString& folder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kRoleVar), QString::fromLatin1(role));
        env.insert(QString::fromLatin1(kPathVar), programPath);
        env.insert(QString::fromLatin1(kFolderVar), folder);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { output += process.readAll(); });
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=SingleInstanceHelper.Role")});
    }
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool ready() { return QTest::qWaitFor([this] { return output.contains(kReady); }, 15000); }
    // Exit code once the child ends by itself; -1 when it did not end or crashed.
    int finished()
    {
        if (!QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, 15000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

struct SingleInstanceTest : ::testing::Test {
    QTemporaryDir folder;
    int activations = 0;

    std::unique_ptr<SingleInstance> guard(const QString& programPath = kProgram)
    {
        auto g = std::make_unique<SingleInstance>(programPath, folder.path());
        QObject::connect(g.get(), &SingleInstance::activationRequested, [this] { ++activations; });
        return g;
    }
    bool activated(int count)
    {
        return QTest::qWaitFor([&] { return activations >= count; }, 15000) && activations == count;
    }
};

}  // namespace

// The child's side. Skipped when the program runs as the test suite.
TEST(SingleInstanceHelper, Role)
{
    const QByteArray role = qgetenv(kRoleVar);
    if (role.isEmpty())
        GTEST_SKIP() << "runs only as a child of the SingleInstanceTest cases";
    SingleInstance guard(qEnvironmentVariable(kPathVar), qEnvironmentVariable(kFolderVar));
    if (role == "second") {
        EXPECT_FALSE(guard.tryAcquire());
        EXPECT_TRUE(guard.errorString().isEmpty()) << guard.errorString().toStdString();
        EXPECT_TRUE(guard.notifyRunning());
        return;
    }
    // "first" holds the guard, "bystander" just lives; both wait to be killed.
    if (role == "first") {
        ASSERT_TRUE(guard.tryAcquire());
    }
    std::printf("%s\n", kReady.constData());
    std::fflush(stdout);
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(SingleInstanceTest, OneCopyPerProgramPath)
{
    auto first = guard();
    ASSERT_TRUE(first->tryAcquire());
    EXPECT_TRUE(first->tryAcquire()) << "asking again keeps what it has";

    auto sameCopy = guard();
    EXPECT_FALSE(sameCopy->tryAcquire());
    EXPECT_TRUE(sameCopy->errorString().isEmpty());
    auto sameCopySpeltDifferently = guard(QStringLiteral("/opt/zubo30/bin/../bin/zubo30"));
    EXPECT_FALSE(sameCopySpeltDifferently->tryAcquire());

    auto otherCopy = guard(QStringLiteral("/home/user/zubo30/zubo30"));
    EXPECT_TRUE(otherCopy->tryAcquire());
    EXPECT_NE(otherCopy->serverName(), first->serverName());

    first.reset();
    EXPECT_TRUE(sameCopy->tryAcquire()) << "the lock goes with the copy that held it";
}

TEST_F(SingleInstanceTest, SecondStartIsRefusedAndRaisesTheFirst)
{
    auto first = guard();
    ASSERT_TRUE(first->tryAcquire());
    Child second("second", kProgram, folder.path());
    EXPECT_TRUE(activated(1));
    EXPECT_EQ(second.finished(), 0) << second.output.toStdString();
}

TEST_F(SingleInstanceTest, KilledFirstCopyDoesNotLockTheUserOut)
{
    {
        Child first("first", kProgram, folder.path());
        ASSERT_TRUE(first.ready()) << first.output.toStdString();
        EXPECT_FALSE(guard()->tryAcquire());
        first.process.kill();
        ASSERT_TRUE(first.process.waitForFinished(5000));
    }
    // The killed copy left its socket behind; the new first copy must still be reachable.
    auto next = guard();
    ASSERT_TRUE(next->tryAcquire());
    Child second("second", kProgram, folder.path());
    EXPECT_TRUE(activated(1));
    EXPECT_EQ(second.finished(), 0) << second.output.toStdString();
}

TEST_F(SingleInstanceTest, ProcessesStartedByTheProgramDoNotKeepItsLock)
{
    auto first = guard();
    ASSERT_TRUE(first->tryAcquire());
    Child bystander("bystander", kProgram, folder.path());
    ASSERT_TRUE(bystander.ready()) << bystander.output.toStdString();
    first.reset();
    EXPECT_TRUE(guard()->tryAcquire());
}

TEST_F(SingleInstanceTest, OtherTalkOnTheSocketRaisesNothing)
{
    auto first = guard();
    ASSERT_TRUE(first->tryAcquire());
    for (const QByteArray& talk : {QByteArray("hello there, this is not it\n"), QByteArray("activat")}) {
        QLocalSocket socket;
        socket.connectToServer(first->serverName());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(talk);
        socket.flush();
        QTest::qWait(50);
        if (talk.size() > 8) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
        }
    }
    EXPECT_EQ(activations, 0);
    Child second("second", kProgram, folder.path());
    EXPECT_TRUE(activated(1));
    EXPECT_EQ(second.finished(), 0) << second.output.toStdString();
}

TEST_F(SingleInstanceTest, UnusableFolderIsAnErrorNotAnotherCopy)
{
    SingleInstance g(kProgram, folder.filePath(QStringLiteral("missing/folder")));
    EXPECT_FALSE(g.tryAcquire());
    EXPECT_FALSE(g.errorString().isEmpty());
    EXPECT_FALSE(g.notifyRunning(200));
}
