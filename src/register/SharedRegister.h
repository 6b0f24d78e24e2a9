#pragma once
// Which register the program uses, and the shared one's traffic. When a libpq service named
// "zubo30" is defined (PGSERVICEFILE, ~/.pg_service.conf or the system's pg_service.conf), the
// register lives on that PostgreSQL server and is shared by every PC set up so; otherwise it is
// this PC's register alone, as it always was, and nothing here runs.
//
// The windows keep reading and writing this PC's register file (Register), which is then the
// shared register's copy on this PC: its own entries go to the server from the outbox, the other
// PCs' entries come back into it. So the windows never wait for the network, answer from what the
// PC has when the server is away, and behave the same either way.
//
// The server is used only from a thread of the shared register's own, with its own connections
// to the server and to the file (a QSqlDatabase belongs to the thread that opened it); what the
// windows see comes back by queued signals. The thread sends when the file changes (a write of
// this program or of another on the same PC) and takes back when the server says another PC sent
// something (LISTEN). An idle connection is asked every 30 s whether it still stands, since the
// driver tells nothing of a server gone. A server it cannot reach is tried again after 1 s, then
// 2, 4, ... up to a minute apart.

#include <memory>

#include <QObject>
#include <QString>
#include <QThread>

#include "register/RegisterSync.h"

namespace reg {

class SharedRegisterWorker;

struct SharedStatus {
    SyncState state = SyncState::Local;
    qint64 waiting = 0;  // entries in the outbox
    QString failure;     // what went wrong, for the operator (RegisterSync::failureText)
    QString owner;       // the database's owner
    int serverVersion = 0;
    int refused = 0;  // records the server holds that this program does not take
    qint64 sent = 0;  // entries sent since the program started
    bool operator==(const SharedStatus&) const = default;
};

class SharedRegister : public QObject {
    Q_OBJECT
public:
    // Looks the service up now (in the files libpq reads, nothing more) and, when it is defined,
    // starts the thread that connects. Without a path, this PC's register alone.
    explicit SharedRegister(const QString& registerPath, QObject* parent = nullptr);
    // Another service, and how often an idle connection is checked (tests).
    SharedRegister(const QString& registerPath, const QString& service, int heartbeatMs, QObject* parent = nullptr);
    ~SharedRegister() override;

    bool shared() const { return status_.state != SyncState::Local; }
    const SharedStatus& status() const { return status_; }
    // The status bar's line: which register is in use and how many entries wait to be sent.
    QString statusLine() const;
    // What the line means, and what stands in the way where something does.
    QString statusDetail() const;

    // Tries the server now rather than at the next attempt.
    void retryNow();

signals:
    void statusChanged();
    // Other PCs' entries reached this PC's register.
    void takenFromServer();
    // Said once a run for each: the role may only read, the server has no schema yet, or a
    // newer program's.
    void notice(const QString& text);

private:
    void received(const reg::SharedStatus& status);

    SharedStatus status_;
    QThread thread_;
    SharedRegisterWorker* worker_ = nullptr;
    bool told_[3] = {false, false, false};
};

}  // namespace reg
