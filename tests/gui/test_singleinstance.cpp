#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/SingleInstance.h"
#include "Printers.h"

// Other starts of the program are played by this test program itself, run again as a child in a
// helper role the parent names in the environment.

namespace {

const char* const kRoleVar = "ZUBO_SINGLEINSTANCE_ROLE";
const char* const kPathVar = "ZUBO_SINGLEINSTANCE_PATH";
const char* const kFolderVar = "ZUBO_SINGLEINSTANCE_FOLDER";
// Printed by a waiting child once its setup is done. The parent searches for it inside the child's
// whole output, where gtest's own lines appear too.
const QByteArray kReady = "SINGLEINSTANCE-READY";

const QString kProgram = QStringLiteral("/opt/zubo30/bin/zubo30");

struct Child {
    QProcess process;
    // Grows with each read, since readAll() empties the process buffer. Searching the whole text
    // finds the marker even when it arrives in two pieces.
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
    bool ready()
    {
        return QTest::qWaitFor([this] { return output.contains(kReady); }, 15000);
    }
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

    // All guards of a test share the folder, so only the program path decides whether they
    // compete. The handler captures the fixture, which outlives guards held in local variables.
    std::unique_ptr<SingleInstance> guard(const QString& programPath = kProgram)
    {
        auto g = std::make_unique<SingleInstance>(programPath, folder.path());
        QObject::connect(g.get(), &SingleInstance::activationRequested, [this] { ++activations; });
        return g;
    }
    bool activated(int count)
    {
        // Waits for at least count signals, then insists on exactly that many. With count 1, two
        // signals arriving together end the wait at 2 and give false.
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
    // The refused start must see no error text, because that is how "another copy runs" differs
    // from "the lock could not be tried". The parent expects exit code 0 from this role.
    if (role == "second") {
        EXPECT_FALSE(guard.tryAcquire());
        EXPECT_TRUE(guard.errorString().isEmpty()) << guard.errorString().toStdString();
        EXPECT_TRUE(guard.notifyRunning());
        return;
    }
    // "first" holds the guard, "bystander" just lives; both wait to be killed.
    if (role == "first") {
        // A failed ASSERT returns before the marker is printed, so the parent's ready() gives
        // false instead of testing against a child without the lock.
        ASSERT_TRUE(guard.tryAcquire());
    }
    std::printf("%s\n", kReady.constData());
    // Standard output into a pipe is buffered in blocks; unflushed, the marker would sit there
    // during the loop below and ready() would time out.
    std::fflush(stdout);
    QEventLoop loop;
    // Ends an orphaned child by itself if the parent dies. The 30 seconds exceed the 15 the parent
    // waits for the marker.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(SingleInstanceTest, OneCopyPerProgramPath)
{
    auto first = guard();
    ASSERT_TRUE(first->tryAcquire());
    EXPECT_TRUE(first->tryAcquire()) << "asking again keeps what it has";

    // Kept alive after its refusal, since the end of the test asks the same object again.
    auto sameCopy = guard();
    EXPECT_FALSE(sameCopy->tryAcquire());
    EXPECT_TRUE(sameCopy->errorString().isEmpty());
    // Resolves to the same path once "bin/.." is folded, so the lock must follow the cleaned path
    // and not its spelling.
    auto sameCopySpeltDifferently = guard(QStringLiteral("/opt/zubo30/bin/../bin/zubo30"));
    EXPECT_FALSE(sameCopySpeltDifferently->tryAcquire());

    auto otherCopy = guard(QStringLiteral("/home/user/zubo30/zubo30"));
    EXPECT_TRUE(otherCopy->tryAcquire());
    // Distinct names keep a second start of one copy from raising the other.
    EXPECT_NE(otherCopy->serverName(), first->serverName());

    first.reset();
    EXPECT_TRUE(sameCopy->tryAcquire()) << "the lock goes with the copy that held it";
}

TEST_F(SingleInstanceTest, SecondStartIsRefusedAndRaisesTheFirst)
{
    auto first = guard();
    ASSERT_TRUE(first->tryAcquire());
    Child second("second", kProgram, folder.path());
    // Checked before the exit code: this wait runs the loop in which the first copy receives the
    // child's request.
    EXPECT_TRUE(activated(1));
    EXPECT_EQ(second.finished(), 0) << second.output.toStdString();
}

TEST_F(SingleInstanceTest, KilledFirstCopyDoesNotLockTheUserOut)
{
    {
        Child first("first", kProgram, folder.path());
        ASSERT_TRUE(first.ready()) << first.output.toStdString();
        // The temporary guard is destroyed at the end of the statement, so it cannot compete with
        // the one made after the kill.
        EXPECT_FALSE(guard()->tryAcquire());
        // On Unix this is SIGKILL: no destructor runs in the child, so nothing there can tidy up
        // the lock or socket.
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
    // Started while the lock is held, and still alive when it is released below. If the child had
    // inherited the open lock file, the last tryAcquire() could fail.
    Child bystander("bystander", kProgram, folder.path());
    ASSERT_TRUE(bystander.ready()) << bystander.output.toStdString();
    first.reset();
    EXPECT_TRUE(guard()->tryAcquire());
}

TEST_F(SingleInstanceTest, OtherTalkOnTheSocketRaisesNothing)
{
    auto first = guard();
    ASSERT_TRUE(first->tryAcquire());
    // One text is 28 bytes and plainly wrong; the other is 7 bytes, the beginning of a word that
    // never gets completed.
    for (const QByteArray& talk : {QByteArray("hello there, this is not it\n"), QByteArray("activat")}) {
        QLocalSocket socket;
        socket.connectToServer(first->serverName());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(talk);
        socket.flush();
        QTest::qWait(50);
        // Only the 28-byte text must make the guard hang up. The 7-byte one may still be waiting
        // for its rest, so here the client closes when socket leaves scope.
        if (talk.size() > 8) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
        }
    }
    EXPECT_EQ(activations, 0);
    // A proper second start afterwards shows that the stray connections did not stop the guard
    // from listening.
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

namespace {

mode_t modeOf(const QString& path)
{
    // lstat() looks at a link itself, not its target. The mask drops the file type, so 040700
    // becomes 0700; the 0 returned on failure can't pass for a private folder.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool makeFolder(const QString& path, mode_t mode)
{
    // mkdir() is subject to the umask: with 022, a wanted 0777 would come out as 0755. The chmod()
    // sets the exact mode.
    return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}  // namespace

// The lock and the socket live in a folder nobody else can enter: made so when missing, and
// refused with the reason when it is a link, no folder, another user's, or open to others.
TEST(SingleInstanceFolder, PrivateOrRefusedWithTheReason)
{
    QTemporaryDir root;
    const QDir dir(root.path());
    const bool asRoot = ::getuid() == 0;
    struct Case {
        const char* what;
        std::function<bool(const QString&)> make;  // prepares the path; false: case not possible here
        const char* reason;                        // nullptr: accepted
    } cases[] = {
        {"missing", [](const QString&) { return true; }, nullptr},
        {"already there, 0700", [](const QString& p) { return makeFolder(p, 0700); }, nullptr},
        {"open to the group", [](const QString& p) { return makeFolder(p, 0750); }, "0750"},
        {"open to all", [](const QString& p) { return makeFolder(p, 0777); }, "0777"},
        {"shared like the temporary folder", [](const QString& p) { return makeFolder(p, 01777); }, "0777"},
        {"closed even to the user", [](const QString& p) { return makeFolder(p, 0500); }, "0500"},
        {"a link to a private folder",
         [&](const QString& p) { return makeFolder(p + ".real", 0700) && QFile::link(p + ".real", p); },
         "simbolička veza"},
        {"a file",
         [](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly);
         },
         "nije direktorijum"},
        {"inside a missing folder", nullptr, "Neuspelo pravljenje direktorijuma"},
        {"another user's",
         [&](const QString& p) {
             return asRoot && makeFolder(p, 0700) && ::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0;
         },
         "drugi korisnik"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString path = dir.filePath(QStringLiteral("guard%1").arg(n++));
        if (!c.make)
            path = dir.filePath(QStringLiteral("missing/guard"));
        else if (!c.make(path)) {
            EXPECT_FALSE(asRoot) << "could not prepare the case";
            continue;
        }
        QString why;
        const bool ok = SingleInstance::PreparePrivateFolder(path, &why);
        if (!c.reason) {
            EXPECT_TRUE(ok) << why.toStdString();
            EXPECT_EQ(modeOf(path), mode_t(0700));
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(why.contains(path)) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();

        // The guard itself refuses to start there and says why; it is not taken for another copy.
        SingleInstance guard(kProgram, path);
        EXPECT_FALSE(guard.tryAcquire());
        EXPECT_FALSE(guard.errorString().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(guard.lockFilePath())) << "no lock file made there";
    }
}

namespace {

// Sets (or, with nullptr, unsets) an environment variable for the scope; the platform's
// conventions for the user's folders, not settings of the program.
struct EnvSet {
    QByteArray name, saved;
    bool had;
    EnvSet(const char* n, const QString* value) : name(n), saved(qgetenv(n)), had(qEnvironmentVariableIsSet(n))
    {
        if (value)
            qputenv(n, QFile::encodeName(*value));
        else
            qunsetenv(n);
    }
    ~EnvSet()
    {
        if (had)
            qputenv(name.constData(), saved);
        else
            qunsetenv(name.constData());
    }
};

// The environment of a session without a runtime folder (SSH, su): only a home, and a temporary
// folder of the fixture's, shared as /tmp is.
struct NoRuntimeFolder {
    QTemporaryDir root;
    QString home = QDir(root.path()).filePath("home");
    QString temp = QDir(root.path()).filePath("tmp");
    EnvSet runtime{"XDG_RUNTIME_DIR", nullptr};
    EnvSet cache{"XDG_CACHE_HOME", nullptr};
    EnvSet homeVar{"HOME", &home};
    EnvSet tmpdir{"TMPDIR", &temp};

    bool ready() { return makeFolder(home, 0755) && makeFolder(temp, 01777); }
    QString cacheFolder() const { return QDir(home).filePath(".cache"); }
    // Where the guard used to live: a name anyone can take first.
    QString oldFolder() const { return QDir(temp).filePath(QStringLiteral("zubo30-%1").arg(::getuid())); }
};

}  // namespace

// The default folder is one of the guard's own: in the runtime folder when that is private, else
// in the user's cache folder; never in a shared temporary folder.
TEST(SingleInstanceFolder, DefaultIsAFolderOfItsOwn)
{
    QTemporaryDir root;
    const QDir dir(root.path());
    const QString cache = dir.filePath("cache");
    const QString runtime = dir.filePath("run");
    const QString openRuntime = dir.filePath("run-open");
    const QString linkedRuntime = dir.filePath("run-link");
    ASSERT_TRUE(makeFolder(runtime, 0700) && makeFolder(openRuntime, 0755));
    ASSERT_TRUE(QFile::link(runtime, linkedRuntime));
    const QString inRuntime = QDir(runtime).filePath(QStringLiteral("zubo30-%1").arg(::getuid()));

    const QString inCache = SingleInstance::DefaultFolder(QString(), cache);
    EXPECT_EQ(QFileInfo(inCache).path(), cache);
    EXPECT_TRUE(QFileInfo(inCache).fileName().startsWith(QStringLiteral("zubo30-"))) << inCache.toStdString();
    const std::pair<QString, QString> cases[] = {
        {runtime, inRuntime},
        {openRuntime, inCache},
        {linkedRuntime, inCache},
        {QStringLiteral("run"), inCache},
        {dir.filePath("missing"), inCache},
    };
    for (const auto& [runtimeDir, expected] : cases)
        EXPECT_EQ(SingleInstance::DefaultFolder(runtimeDir, cache), expected) << runtimeDir.toStdString();
    // No home either: no folder at all, rather than a shared one.
    EXPECT_EQ(SingleInstance::DefaultFolder(QString(), QString()), QString());
    EXPECT_EQ(SingleInstance::DefaultFolder(QString(), QStringLiteral(".cache")), QString());

    // The program's own guard, without a runtime folder: in the home's cache, made private.
    NoRuntimeFolder env;
    ASSERT_TRUE(env.ready());
    SingleInstance guard;
    ASSERT_TRUE(guard.tryAcquire()) << guard.errorString().toStdString();
    const QString folder = QFileInfo(guard.lockFilePath()).absolutePath();
    EXPECT_EQ(QFileInfo(folder).path(), env.cacheFolder());
    EXPECT_EQ(QFileInfo(guard.serverName()).absolutePath(), folder);
    EXPECT_EQ(modeOf(env.cacheFolder()), mode_t(0700)) << "the cache folder it had to make";
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_FALSE(QFileInfo::exists(env.oldFolder()));
}

// Another local user's folder, or a link, where the guard used to live in the shared temporary
// folder no longer keeps the program from starting. The same planted in the user's own cache
// folder is refused, with the folder and the reason.
TEST(SingleInstanceFolder, WhatOthersLeaveInTheTemporaryFolderDoesNotMatter)
{
    const bool asRoot = ::getuid() == 0;
    const struct {
        const char* what;
        std::function<bool(const QString& path, const QString& elsewhere)> plant;
        const char* reason;
    } cases[] = {
        {"a link to a folder of another's choosing",
         [](const QString& p, const QString& elsewhere) { return QFile::link(elsewhere, p); }, "simbolička veza"},
        {"another user's folder",
         [&](const QString& p, const QString&) {
             return asRoot && makeFolder(p, 0700) && ::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0;
         },
         "vlasnik je drugi korisnik ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NoRuntimeFolder env;
        ASSERT_TRUE(env.ready());
        const QString elsewhere = QDir(env.root.path()).filePath("elsewhere");
        ASSERT_TRUE(makeFolder(elsewhere, 0700));
        if (!c.plant(env.oldFolder(), elsewhere)) {
            EXPECT_FALSE(asRoot) << "could not prepare the case";
            continue;
        }
        {
            SingleInstance guard;
            EXPECT_TRUE(guard.tryAcquire()) << guard.errorString().toStdString();
            EXPECT_TRUE(guard.lockFilePath().startsWith(env.cacheFolder() + u'/'))
                << guard.lockFilePath().toStdString();
        }
        EXPECT_TRUE(QDir(elsewhere).isEmpty());

        const QString own = SingleInstance::DefaultFolder(QString(), env.cacheFolder());
        ASSERT_TRUE(QDir(own).removeRecursively());
        ASSERT_TRUE(c.plant(own, elsewhere));
        SingleInstance guard;
        EXPECT_FALSE(guard.tryAcquire());
        const QString why = guard.errorString();
        EXPECT_TRUE(why.startsWith(u"Direktorijum "_qs + own + u" ne može da čuva zaštitu"_qs)) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
}
