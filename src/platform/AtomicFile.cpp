#include "platform/AtomicFile.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/SystemErrorText.h"

// Why not QSaveFile: it buffers what is written, and in Qt 6.4 the write that meets a full disk
// happens inside commit(), which then still renames the short file over the old one and reports
// success. Here every write(2) is checked before anything is renamed.

namespace {

struct Failure {
    QString cause;
    bool oldFileKept = false;  // a file was there and the rename has not happened yet
};

Failure fromErrno(int errnum)
{
    return {SystemErrorText(errnum)};
}

// Where a chain of links ends, so that saving through a link updates the file it leads to (as
// editors do) instead of replacing the link. A dangling link still names where the file belongs.
bool followLinks(QByteArray* path, Failure* failure)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path->constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path->constData(), target, sizeof target);
        if (n < 0 || n == static_cast<ssize_t>(sizeof target))
            return true;  // the steps below meet the same trouble and name it
        QByteArray next(target, n);
        if (!next.startsWith('/')) {
            const qsizetype slash = path->lastIndexOf('/');
            next = (slash < 0 ? QByteArray() : path->left(slash + 1)) + next;
        }
        *path = next;
    }
    *failure = fromErrno(ELOOP);
    return false;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Errors of fsync that mean the file system cannot force data out (some network and FUSE
// mounts), not that the data is lost: the write then counts as done as far as it can be.
bool cannotForce(int errnum)
{
    return errnum == EINVAL || errnum == ENOSYS || errnum == EOPNOTSUPP;
}

int syncFd(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || cannotForce(errno) ? 0 : errno;
}

// 0, or the errno of the write that failed.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A regular file never takes nothing without an error; don't wait for it to.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        left -= n;
    }
    return 0;
}

using Producer = std::function<bool(const FileChunkWriter& write, QString* cause)>;

bool save(const QByteArray& requested, const Producer& produce, Failure* failure)
{
    QByteArray target = requested;
    if (!followLinks(&target, failure))
        return false;

    struct stat old {};
    const bool exists = ::lstat(target.constData(), &old) == 0;
    const bool oldFile = exists && S_ISREG(old.st_mode);
    const auto fail = [&](int errnum) {
        *failure = fromErrno(errnum);
        failure->oldFileKept = oldFile;
        return false;
    };
    if (!exists && errno != ENOENT)
        return fail(errno);
    if (exists && S_ISDIR(old.st_mode))
        return fail(EISDIR);
    if (exists && !oldFile) {
        // A device or a pipe would be replaced by a plain file, never written.
        *failure = {QStringLiteral("Pod tim imenom postoji nešto što nije obična datoteka.")};
        return false;
    }
    // A file its owner made read-only stays protected, as it is for any program that opens it.
    if (oldFile && ::access(target.constData(), W_OK) != 0)
        return fail(errno);

    // A short name of its own, so that a name near the length limit still gets a temporary file.
    const QByteArray folder = folderOf(target);
    const mode_t mode = exists ? (old.st_mode & 07777) : 0666;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = folder + "/.zubo30-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".tmp";
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
    }
    if (fd < 0)
        return fail(EEXIST);
    // The umask may have taken bits the old file had; putting them back never widens them
    // beyond the old file's, so a failure here costs nothing but those bits.
    if (exists)
        (void)::fchmod(fd, mode);

    const auto discard = [&] { ::unlink(temp.constData()); };
    int writeError = 0;
    QString cause;
    const bool produced = produce(
        [&](const QByteArray& chunk) {
            if (writeError == 0)
                writeError = writeAll(fd, chunk);
            return writeError == 0;
        },
        &cause);
    if (writeError || !produced) {
        ::close(fd);
        discard();
        if (writeError)
            return fail(writeError);
        *failure = {cause};
        failure->oldFileKept = oldFile;
        return false;
    }
    // Before the rename: a crash after it must find the new content, not an empty file.
    if (const int err = syncFd(fd)) {
        ::close(fd);
        discard();
        return fail(err);
    }
    // Network file systems report some write errors only here. EINTR still closes the file.
    if (::close(fd) != 0 && errno != EINTR) {
        const int err = errno;
        discard();
        return fail(err);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        discard();
        return fail(err);
    }
    // The rename lasts only once the folder's entry is on the disk. A folder that cannot be
    // opened for reading (write and search rights only) cannot be forced; the rename stands.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        const int err = syncFd(dirFd);
        ::close(dirFd);
        if (err) {
            *failure = fromErrno(err);  // the old file is gone already
            return false;
        }
    }
    return true;
}

}  // namespace

bool SaveFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    return SaveFileInPieces(
        path, [&bytes](const FileChunkWriter& write, QString*) { return write(bytes); }, error);
}

bool SaveFileInPieces(const QString& path, const Producer& produce, QString* error)
{
    Failure failure;
    const QByteArray name = QFile::encodeName(path);
    if (!name.isEmpty() && save(name, produce, &failure))
        return true;
    if (name.isEmpty())
        failure = fromErrno(ENOENT);
    if (error) {
        *error = QStringLiteral("Nije moguće sačuvati datoteku: ") +
            QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) + QStringLiteral("\r") + failure.cause +
            (failure.oldFileKept ? QStringLiteral("\rRanija datoteka pod tim imenom je ostala nepromenjena.")
                                 : QString());
    }
    return false;
}
