#include "platform/SingleInstance.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

// Why flock() on a lock file and not a shared counter or QLockFile: the kernel drops a flock
// lock the moment its holder ends, however it ends (crash, kill, power-off of the session), so
// a dead copy can never lock the user out, and there is no stale-lock guessing to get wrong.
// QLockFile decides staleness from a PID and a program name, which a reused PID can fool, and
// counts a live lock as stale after 30 s unless told otherwise. The lock file itself is left in
// place at exit: removing it would race with a start that has just opened it.

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kAcknowledge = "ok\n";

QString guardFolder(const QString& folder)
{
    if (!folder.isEmpty())
        return folder;
    // The runtime folder is private to the user; the temp folder is shared, which is why the
    // name below carries the user id as well.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

QString guardKey(const QString& programPath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QDir::cleanPath(programPath).toUtf8());
    hash.addData(QByteArray::number(static_cast<qulonglong>(::getuid())));
    return QStringLiteral("zubo30-") + QString::fromLatin1(hash.result().toHex().left(24));
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent)
    : SingleInstance(QCoreApplication::applicationFilePath(), QString(), parent)
{
}

SingleInstance::SingleInstance(const QString& programPath, const QString& folder, QObject* parent)
    : QObject(parent)
{
    const QDir dir(guardFolder(folder));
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

bool SingleInstance::tryAcquire()
{
    if (lockFd_ >= 0)
        return true;
    error_.clear();
    // O_CLOEXEC: a child process must not keep the lock alive after this one ends.
    // O_NOFOLLOW: the temp folder is shared; don't lock (or create) a file a link points to.
    const int fd = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0) {
        error_ = lockPath_ + QStringLiteral(": ") + qt_error_string(errno);
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EWOULDBLOCK)
            error_ = lockPath_ + QStringLiteral(": ") + qt_error_string(errno);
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
