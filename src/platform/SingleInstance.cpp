#include "platform/SingleInstance.h"

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include "platform/SystemErrorText.h"

// Why flock() on a lock file and not a shared counter or QLockFile: the kernel drops a flock
// lock the moment its holder ends, however it ends (crash, kill, power-off of the session), so
// a dead copy can never lock the user out, and there is no stale-lock guessing to get wrong.
// QLockFile decides staleness from a PID and a program name, which a reused PID can fool, and
// counts a live lock as stale after 30 s unless told otherwise. The lock file itself is left in
// place at exit: removing it would race with a start that has just opened it.

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kAcknowledge = "ok\n";

// The runtime folder counts only when it is what it should be: the user's own, closed to others.
bool isPrivateFolder(const QString& path)
{
    struct stat st {};
    return QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

QString octal(mode_t mode)
{
    return QStringLiteral("%1").arg(unsigned(mode & 0777), 4, 8, QLatin1Char('0'));
}

QString guardKey(const QString& programPath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QDir::cleanPath(programPath).toUtf8());
    hash.addData(QByteArray::number(static_cast<qulonglong>(::getuid())));
    return QStringLiteral("zubo30-") + QString::fromLatin1(hash.result().toHex().left(24));
}

QString userName(uid_t uid)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(static_cast<qulonglong>(uid));
}

// A home shared by several computers (over the network) must not let a copy on one of them
// refuse a start on another, so the folder in the cache is one per computer.
QString hostPart()
{
    QString host = QSysInfo::machineHostName();
    for (QChar& c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'.' && c != u'_')
            c = u'_';
    return host.isEmpty() ? QStringLiteral("localhost") : host;
}

// Makes the missing folders on the way to path, each closed to others.
void makeMissingFolders(const QString& path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    makeMissingFolders(QFileInfo(path).path());
    ::mkdir(QFile::encodeName(path).constData(), 0700);
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent)
    : SingleInstance(QCoreApplication::applicationFilePath(), QString(), parent)
{}

SingleInstance::SingleInstance(const QString& programPath, const QString& folder, QObject* parent) : QObject(parent)
{
    if (folder.isEmpty()) {
        folder_ = DefaultFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                                QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
        makeParents_ = true;
    } else {
        folder_ = folder;
    }
    const QDir dir(folder_);
    const QString key = guardKey(programPath);
    lockPath_ = dir.filePath(key + QStringLiteral(".lock"));
    serverName_ = dir.filePath(key + QStringLiteral(".sock"));
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();  // removes the socket file
    if (lockFd_ >= 0)
        ::close(lockFd_);  // releases the lock
}

QString SingleInstance::DefaultFolder(const QString& runtimeDir, const QString& cacheDir)
{
    if (isPrivateFolder(runtimeDir))
        return QDir(runtimeDir).filePath(QStringLiteral("zubo30-%1").arg(static_cast<qulonglong>(::getuid())));
    // Never a shared folder such as /tmp: anybody could take the name there first.
    if (cacheDir.isEmpty() || !QDir::isAbsolutePath(cacheDir))
        return {};
    return QDir(cacheDir).filePath(QStringLiteral("zubo30-") + hostPart());
}

bool SingleInstance::PreparePrivateFolder(const QString& folder, QString* why)
{
    if (folder.isEmpty()) {
        *why = QStringLiteral("Program ne može da nađe direktorijum za zaštitu od ponovnog pokretanja: nije "
                              "zadat ni XDG_RUNTIME_DIR ni kućni direktorijum korisnika.");
        return false;
    }
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) == 0) {
        // The umask may have taken more than the mode asked for.
        ::chmod(name.constData(), 0700);
    } else if (errno != EEXIST) {
        *why = QStringLiteral("Neuspelo pravljenje direktorijuma: ") + folder + QStringLiteral("\r") +
            SystemErrorText(errno);
        return false;
    }
    // lstat, not stat: a link could lead anywhere, a folder of another user's choosing included.
    struct stat st {};
    QString problem;
    if (::lstat(name.constData(), &st) != 0)
        problem = SystemErrorText(errno);
    else if (S_ISLNK(st.st_mode))
        problem = QStringLiteral("to je simbolička veza, a ne direktorijum");
    else if (!S_ISDIR(st.st_mode))
        problem = QStringLiteral("to nije direktorijum");
    else if (st.st_uid != ::getuid())
        problem = QStringLiteral("vlasnik je drugi korisnik (%1)").arg(userName(st.st_uid));
    else if ((st.st_mode & 0777) != 0700)
        problem = QStringLiteral("dozvole su %1 umesto 0700").arg(octal(st.st_mode));
    if (problem.isEmpty())
        return true;
    *why = QStringLiteral("Direktorijum ") + folder +
        QStringLiteral(" ne može da čuva zaštitu od ponovnog pokretanja programa: ") + problem +
        QStringLiteral(".\rUklonite ga ili ispravite, pa pokrenite program ponovo.");
    return false;
}

bool SingleInstance::tryAcquire()
{
    if (lockFd_ >= 0)
        return true;
    error_.clear();
    if (makeParents_)
        makeMissingFolders(QFileInfo(folder_).path());
    if (!PreparePrivateFolder(folder_, &error_))
        return false;
    // O_CLOEXEC: a child process must not keep the lock alive after this one ends.
    // O_NOFOLLOW: don't lock (or create) a file a link points to.
    const int fd = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = QStringLiteral("Nije moguće otvoriti datoteku zaštite od ponovnog pokretanja: ") + lockPath_ +
            QStringLiteral("\r") + SystemErrorText(errno);
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EWOULDBLOCK)
            error_ = QStringLiteral("Nije moguće zaključati datoteku zaštite od ponovnog pokretanja: ") + lockPath_ +
                QStringLiteral("\r") + SystemErrorText(errno);
        ::close(fd);
        return false;
    }
    lockFd_ = fd;

    // We hold the lock, so a socket left by a copy that crashed is nobody's: clear it.
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(serverName_);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    // Without the socket this copy still runs; a second start then only fails to raise it.
    server_->listen(serverName_);
    return true;
}

bool SingleInstance::notifyRunning(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (answer.size() < kAcknowledge.size() && socket.waitForReadyRead(timeoutMs))
        answer += socket.read(kAcknowledge.size() - answer.size());
    return answer == kAcknowledge;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A caller that connects and says nothing must not hold a socket for the whole run.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < kActivate.size())
                return;
            const bool wanted = socket->read(kActivate.size()) == kActivate;
            if (wanted) {
                socket->write(kAcknowledge);
                socket->flush();
            }
            socket->disconnectFromServer();
            if (wanted)
                emit activationRequested();
        });
    }
}
