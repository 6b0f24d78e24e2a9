#pragma once
// What passes between this PC's register and the shared one on a server, done in order on one
// thread: a connection of its own to the register file, the connection to the server that the
// libpq service names, the outbox sent entry by entry, and the other PCs' entries taken back.
// Every call blocks; SharedRegister runs them on a thread of their own.

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "store/PgConnection.h"
#include "store/SqliteFile.h"

namespace reg {

class ServerRegister;

enum class SyncState {
    Local,        // no shared register is set up: the service is not defined
    Connecting,   // not tried yet
    Offline,      // the server cannot be reached, or the connection was lost
    Ready,        // connected: entries are sent as they are written
    ReadOnly,     // the role may only read: entries stay in the outbox
    NotPrepared,  // no schema on the server yet (or an older one), and this role may not make it
    Newer,        // the server's schema is a newer program's
    Refused,      // the user's setup: the service file, the driver, the login, the database
    Failed,       // the server refused an entry or a read
    LocalFailed,  // this PC's register could not be opened, read or written
};

// The state's name, for the trace and the tests.
const char* SyncStateName(SyncState state);

class RegisterSync {
public:
    explicit RegisterSync(QString localPath, QString service = store::kRegisterService);
    ~RegisterSync();
    RegisterSync(const RegisterSync&) = delete;
    RegisterSync& operator=(const RegisterSync&) = delete;

    // This PC's register, made when missing.
    bool openLocal();
    // Connects (again) and checks the server's schema, making it where this role may.
    SyncState connect();
    void disconnect();
    // Whether the server still answers on the connection.
    bool alive();
    // The connection was found gone between calls.
    void lost();

    // The waiting entries in order, each once; false when sending stops (state() says why).
    bool sendWaiting();
    // The other PCs' entries since the last pull; *took says whether any reached this register.
    bool pull(bool* took = nullptr);

    std::optional<qint64> waiting();
    SyncState state() const { return state_; }
    bool connected() const;
    // What went wrong, for the operator; empty when nothing did.
    QString failureText() const;
    const store::PgFailure& failure() const { return failure_; }
    // The database's owner, once the server has been reached.
    QString owner() const;
    int serverVersion() const;
    int refusedRecords() const { return refused_; }
    qint64 sentEntries() const { return sent_; }

    store::PgConnection& connection() { return *connection_; }
    ServerRegister& server() { return *server_; }
    store::SqliteFile& local() { return local_; }

    // Asked between entries: true ends sending there (the program is closing).
    std::function<bool()> stopRequested;
    // A test's hook, after each entry the server has committed; false: its answer counts as lost
    // (the entry stays in the outbox, and sending stops as if the connection had gone).
    std::function<bool(int sentSoFar)> afterSent;

private:
    bool stop(SyncState state);
    bool failedOnServer(const store::PgFailure& failure);
    bool localFailed();

    QString localPath_;
    store::SqliteFile local_;
    std::unique_ptr<store::PgConnection> connection_;
    std::unique_ptr<ServerRegister> server_;
    SyncState state_ = SyncState::Connecting;
    store::PgFailure failure_;
    QString localFailure_;
    int refused_ = 0;
    qint64 sent_ = 0;
};

}  // namespace reg
