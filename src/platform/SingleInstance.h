#pragma once
// One running copy per installation path. The first start holds a lock named after the program
// file's full path and listens on a local socket of the same name; a second start finds the lock
// taken and asks the first, over the socket, to bring its window to the front. Both live in a
// folder of the user's own that nobody else can enter (in the runtime folder, else in the cache
// folder of the user's home), so another local user can neither take the lock first nor listen
// in the first copy's place.

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Guard of this program file (QCoreApplication::applicationFilePath()).
    explicit SingleInstance(QObject* parent = nullptr);
    // Guard of another path, lock and socket kept in folder (empty: DefaultFolder of this
    // user's runtime and cache folders, the cache made when missing).
    SingleInstance(const QString& programPath, const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "zubo30-<user id>" in runtimeDir when that is an absolute path to a real folder of this
    // user closed to everybody else, else "zubo30-<host name>" in cacheDir (the user's own, in the
    // home folder); empty when cacheDir is not absolute either. Never a shared temporary folder.
    static QString DefaultFolder(const QString& runtimeDir, const QString& cacheDir);
    // Makes folder (mode 0700) unless it exists, then checks that it is a folder and no link, that
    // this user owns it and that its mode is 0700. False with the reason, for the operator.
    static bool PreparePrivateFolder(const QString& folder, QString* why);

    // Prepares the folder, then takes the lock; true when no other process of this path holds
    // it. Then listens for activation requests. Calling it again after success returns true.
    // False with an empty errorString() means another copy runs; with a text, the folder is not
    // safe or the lock could not be checked.
    bool tryAcquire();
    QString errorString() const { return error_; }
    // Asks the running copy to show its window; true when it acknowledged within timeoutMs.
    bool notifyRunning(int timeoutMs = 2000);

    bool isPrimary() const { return lockFd_ >= 0; }
    QString lockFilePath() const { return lockPath_; }
    QString serverName() const { return serverName_; }

signals:
    // Another start of this program wants the window restored, raised and activated.
    void activationRequested();

private:
    void onNewConnection();

    QString folder_;
    QString lockPath_;
    QString serverName_;
    QString error_;
    bool makeParents_ = false;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};
