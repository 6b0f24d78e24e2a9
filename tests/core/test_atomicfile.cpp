#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/AtomicFile.h"
#include "platform/SystemErrorText.h"
#include "Printers.h"

namespace {

const QString kHeading = QStringLiteral("Nije moguće sačuvati datoteku: ");
const QString kOldKept = QStringLiteral("\rRanija datoteka pod tim imenom je ostala nepromenjena.");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writePlain(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Checks made in a child process, where gtest's assertions would not reach the parent.
struct Checks {
    std::string failures;
    void operator()(bool ok, const std::string& what)
    {
        if (!ok)
            failures += what + "\n";
    }
};

std::string str(const QString& s)
{
    return s.toStdString();
}

struct ChildResult {
    enum { Passed, Failed, Unavailable } outcome;
    std::string report;
};

bool writeProc(const char* file, const std::string& text)
{
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A mount namespace of the process's own, so that it can mount a small file system that nobody
// else sees and that goes away with it. Through a user namespace when that is allowed, so that
// no root is needed; as root a mount namespace alone does.
std::string enterOwnMountNamespace()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        // Files made in there must belong to this user, or their creation fails.
        if (!writeProc("/proc/self/setgroups", "deny") ||
            !writeProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return std::string("user namespace id maps: ") + std::strerror(errno);
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("no mount namespace of our own: ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    return {};
}

// Runs body in a forked child (this test program has no other threads to lose), after setup;
// setup's non-empty answer means the fixture is not possible on this machine.
ChildResult inChild(const std::function<std::string()>& setup, const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {ChildResult::Failed, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report = setup();
        int code = 2;
        if (report.empty()) {
            report = body();
            code = report.empty() ? 0 : 1;
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status))
        return {ChildResult::Failed, "the child did not end normally: " + report};
    const int code = WEXITSTATUS(status);
    return {code == 0 ? ChildResult::Passed : code == 2 ? ChildResult::Unavailable : ChildResult::Failed, report};
}

// A tmpfs of a few pages on folder, in a namespace of the child's own.
std::function<std::string()> smallDiskOn(const QString& folder)
{
    return [folder] {
        std::string why = enterOwnMountNamespace();
        if (why.empty() &&
            ::mount("zubo30-test", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64k,mode=0700") != 0)
            why = std::string("tmpfs: ") + std::strerror(errno);
        return why;
    };
}

#define EXPECT_CHILD_PASSED(result)                                                                                    \
    do {                                                                                                               \
        const ChildResult r_ = (result);                                                                               \
        if (r_.outcome == ChildResult::Unavailable)                                                                    \
            GTEST_SKIP() << "a file system of the test's own: " << r_.report;                                          \
        EXPECT_EQ(r_.outcome, ChildResult::Passed) << r_.report;                                                       \
    } while (0)

}  // namespace

// The disk fills up while the new content is written: the save fails and says so, the old file
// keeps every byte, and neither a short file nor a temporary one is left.
TEST(AtomicFileOnItsOwnDisk, FullDiskFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    EXPECT_CHILD_PASSED(inChild(smallDiskOn(folder), [folder] {
        Checks check;
        const QString path = folder + QStringLiteral("/Lista.zbk");
        const QByteArray before(3000, 'o');
        QString error;
        if (!SaveFileAtomically(path, before, &error))
            return "the first save failed: " + str(error);

        // Fill every page that is left.
        const int filler = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray chunk(4096, 'f');
        while (::write(filler, chunk.constData(), chunk.size()) > 0) {}
        check(errno == ENOSPC, std::string("the filler stopped with ") + std::strerror(errno));
        ::close(filler);

        const struct {
            const char* what;
            QString path;
            QByteArray bytes;
            bool oldFile;
        } cases[] = {
            {"over the old file", path, QByteArray(20000, 'n'), true},
            {"over the old file, a few bytes", path, QByteArray("n"), true},
            {"a new file", folder + QStringLiteral("/Nova.zbk"), QByteArray(20000, 'n'), false},
        };
        for (const auto& c : cases) {
            error.clear();
            check(!SaveFileAtomically(c.path, c.bytes, &error), std::string(c.what) + ": reported as saved");
            const QString expected = kHeading + c.path + QStringLiteral("\rNema dovoljno prostora na disku.") +
                (c.oldFile ? kOldKept : QString());
            check(error == expected, std::string(c.what) + ": the message was " + str(error));
            check(readAll(path) == before, std::string(c.what) + ": the old file changed");
            check(entries(folder) == QStringList({QStringLiteral("Lista.zbk"), QStringLiteral("filler")}),
                  std::string(c.what) + ": left behind " + str(entries(folder).join(u' ')));
        }
        return check.failures;
    }));
}

TEST(AtomicFileOnItsOwnDisk, ReadOnlyDiskFailsAndSaysSo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    EXPECT_CHILD_PASSED(inChild(smallDiskOn(folder), [folder] {
        Checks check;
        const QString path = folder + QStringLiteral("/Lista.zbk");
        QString error;
        if (!SaveFileAtomically(path, "old", &error))
            return "the first save failed: " + str(error);
        if (::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("remount read-only: ") + std::strerror(errno);
        check(!SaveFileAtomically(path, "new", &error), "reported as saved");
        check(error == kHeading + path + QStringLiteral("\rDisk je dostupan samo za čitanje.") + kOldKept,
              "the message was " + str(error));
        check(readAll(path) == "old", "the old file changed");
        return check.failures;
    }));
}

// The same fault as a full disk, met by the same write(2), where no file system of the test's
// own can be mounted: a file size limit makes the write fail with EFBIG.
TEST(AtomicFile, WriteBeyondTheFileSizeLimitFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    const QString path = folder + QStringLiteral("/Dnevnik.csv");
    ASSERT_TRUE(writePlain(path, "old export"));
    const ChildResult r = inChild(
        [] {
            // Without this the limit ends the process instead of failing the write.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{8192, 8192};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::string("setrlimit failed");
        },
        [&] {
            Checks check;
            QString error;
            check(SaveFileAtomically(path, QByteArray(8000, 's'), &error), "under the limit: " + str(error));
            check(!SaveFileAtomically(path, QByteArray(100000, 'b'), &error), "reported as saved");
            check(error == kHeading + path + QStringLiteral("\rDatoteka je prevelika za taj disk.") + kOldKept,
                  "the message was " + str(error));
            check(readAll(path) == QByteArray(8000, 's'), "the old file changed");
            check(entries(folder) == QStringList{QStringLiteral("Dnevnik.csv")},
                  "left behind " + str(entries(folder).join(u' ')));
            return check.failures;
        });
    EXPECT_EQ(r.outcome, ChildResult::Passed) << r.report;
}

// Each cause is named in the message, below the file's full path; an old file, where there is
// one, is untouched, and nothing is left in the folder.
TEST(AtomicFile, FailureNamesTheFileAndTheCause)
{
    const bool asRoot = ::getuid() == 0;  // root writes where the mode says no
    struct Case {
        const char* what;
        std::function<QString(const QString& folder)> prepare;  // the path to save to
        const char16_t* cause;
        bool oldFile;
    };
    const Case cases[] = {
        {"folder missing", [](const QString& d) { return d + "/nema/Lista.zbk"; }, u"Direktorijum ne postoji.", false},
        {"a file where a folder should be",
         [](const QString& d) { return writePlain(d + "/datoteka", "x") ? d + "/datoteka/Lista.zbk" : QString(); },
         u"Deo putanje nije direktorijum.", false},
        {"name too long", [](const QString& d) { return d + "/" + QString(300, u'a') + ".zbk"; },
         u"Ime datoteke je predugačko.", false},
        {"a folder in the way",
         [](const QString& d) { return QDir(d).mkdir("Lista.zbk") ? d + "/Lista.zbk" : QString(); },
         u"Pod tim imenom već postoji direktorijum.", false},
        {"a pipe in the way",
         [](const QString& d) {
             return ::mkfifo(QFile::encodeName(d + "/Lista.zbk").constData(), 0600) == 0 ? d + "/Lista.zbk" : QString();
         },
         u"Pod tim imenom postoji nešto što nije obična datoteka.", false},
        {"a file made read-only",
         [&](const QString& d) {
             const QString p = d + "/Lista.zbk";
             return !asRoot && writePlain(p, "old") && ::chmod(QFile::encodeName(p).constData(), 0444) == 0 ? p
                                                                                                            : QString();
         },
         u"Nemate dozvolu za upis na tom mestu.", true},
        {"a folder closed to writing",
         [&](const QString& d) {
             const QString sub = d + "/zatvoren";
             return !asRoot && QDir(d).mkdir("zatvoren") && writePlain(sub + "/Lista.zbk", "old") &&
                     ::chmod(QFile::encodeName(sub).constData(), 0555) == 0
                 ? sub + "/Lista.zbk"
                 : QString();
         },
         u"Nemate dozvolu za upis na tom mestu.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = c.prepare(dir.path());
        if (path.isEmpty()) {
            EXPECT_TRUE(asRoot) << "could not prepare the case";
            continue;
        }
        const QStringList before = entries(QFileInfo(path).absolutePath());
        QString error;
        EXPECT_FALSE(SaveFileAtomically(path, "new", &error));
        EXPECT_EQ(error, kHeading + path + u'\r' + QString::fromUtf16(c.cause) + (c.oldFile ? kOldKept : QString()));
        if (c.oldFile) {
            EXPECT_EQ(readAll(path), "old");
        }
        EXPECT_EQ(entries(QFileInfo(path).absolutePath()), before);
        // So that the temporary folder can go.
        ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    }
}

TEST(AtomicFile, ReplacesTheWholeFileAndKeepsItsPermissionsAndLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir d(dir.path());
    const mode_t umaskWas = ::umask(022);
    QString error;

    // A shorter content replaces a longer one whole; an empty one is a file too.
    const QString list = d.filePath("Lista.zbk");
    ASSERT_TRUE(SaveFileAtomically(list, QByteArray(5000, 'l'), &error)) << error.toStdString();
    EXPECT_EQ(modeOf(list), mode_t(0644)) << "a new file gets the usual mode";
    ASSERT_TRUE(SaveFileAtomically(list, "kratko", &error)) << error.toStdString();
    EXPECT_EQ(readAll(list), "kratko");
    ASSERT_TRUE(SaveFileAtomically(d.filePath("prazna.zbk"), {}, &error));
    EXPECT_TRUE(QFileInfo(d.filePath("prazna.zbk")).isFile());
    EXPECT_EQ(readAll(d.filePath("prazna.zbk")), "");

    // A file the owner keeps private stays private; bits the umask would take stay too.
    for (const mode_t mode : {mode_t(0600), mode_t(0664)}) {
        ASSERT_EQ(::chmod(QFile::encodeName(list).constData(), mode), 0);
        ASSERT_TRUE(SaveFileAtomically(list, "nova", &error));
        EXPECT_EQ(modeOf(list), mode);
    }

    // Through a link the file it leads to is written, and the link stays; a dangling link makes
    // the file it names.
    ASSERT_TRUE(d.mkdir("stvarno"));
    ASSERT_TRUE(QFile::link(d.filePath("stvarno/Lista.zbk"), d.filePath("veza.zbk")));
    ASSERT_TRUE(QFile::link(QStringLiteral("stvarno/Lista.zbk"), d.filePath("relativna.zbk")));
    ASSERT_TRUE(SaveFileAtomically(d.filePath("veza.zbk"), "preko veze", &error)) << error.toStdString();
    EXPECT_EQ(readAll(d.filePath("stvarno/Lista.zbk")), "preko veze");
    ASSERT_TRUE(SaveFileAtomically(d.filePath("relativna.zbk"), "relativno", &error)) << error.toStdString();
    EXPECT_EQ(readAll(d.filePath("stvarno/Lista.zbk")), "relativno");
    EXPECT_TRUE(QFileInfo(d.filePath("veza.zbk")).isSymLink());
    EXPECT_TRUE(QFileInfo(d.filePath("relativna.zbk")).isSymLink());

    ::umask(umaskWas);
    EXPECT_EQ(entries(d.path()), QStringList({"Lista.zbk", "prazna.zbk", "relativna.zbk", "stvarno", "veza.zbk"}));
    EXPECT_EQ(entries(d.filePath("stvarno")), QStringList{"Lista.zbk"});
}

// The causes an operator is likely to meet each get a sentence of their own, never the
// numbered fallback nor the C library's English.
TEST(SystemErrorText, LikelyCausesHaveASentenceOfTheirOwn)
{
    for (const int e : {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, ENAMETOOLONG, ENOENT, ENOTDIR, EISDIR, EIO, EFBIG}) {
        const QString text = SystemErrorText(e);
        EXPECT_TRUE(text.endsWith(u'.')) << e;
        EXPECT_FALSE(text.contains(QString::number(e))) << e << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromLocal8Bit(std::strerror(e)), Qt::CaseInsensitive)) << e;
    }
    EXPECT_TRUE(SystemErrorText(EDQUOT).startsWith(QStringLiteral("Nema dovoljno prostora na disku")));
    EXPECT_EQ(SystemErrorText(EHWPOISON), QStringLiteral("Neočekivana sistemska greška (broj %1).").arg(EHWPOISON));
}
