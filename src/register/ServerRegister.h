#pragma once
// The register on a PostgreSQL server, shared by the PCs of several administrators: the same
// tables as this PC's register (RegisterSchema.h), made and brought up to date by the program
// itself, with each PC's entries arriving from its outbox and each PC taking back what the others
// sent.
//
// Making the schema is the database owner's: a role that owns the database (or is a member of
// its owner) makes or migrates it, as the owner, in one transaction under an advisory lock, so
// that two PCs starting at once make it once and the owner's default privileges give the other
// roles their rights. Any other role finds the schema made or waits for it; a role that may read
// but not write every table reads only.
//
// Sending: one entry, one transaction. A record goes in by its UUID (ON CONFLICT DO NOTHING), so
// sending it twice stores it once. The checks that decide against what the server holds run there,
// under a lock of the controller's row, so that two PCs sending at once decide one after the
// other: a list identical to the controller's latest is not stored again but merged into it (its
// time of being found again carried over), and a second mark of a key already marked lost is
// merged into that mark. Both merges are kept (table merged), so that a later entry naming the
// merged record (found again, found) reaches the one it was merged into, and every PC drops its
// own copy.
//
// Taking back: everything written since the PC last looked (by the transaction ids the server's
// trigger keeps, up to the oldest transaction still running then, so that none committing late is
// missed), from one snapshot of the server, in pages, each page one write of the local register.
// Every value is checked before it reaches the local file.
//
// All of this blocks: it runs beside the windows, on the shared register's own thread.

#include <functional>
#include <optional>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "register/RegisterOutbox.h"
#include "store/PgConnection.h"
#include "store/SqliteFile.h"

namespace reg {

// The channel a PC notifies after sending: the others then take the news.
inline const QString kServerChannel = QStringLiteral("zubo30_register");

class ServerRegister {
public:
    explicit ServerRegister(store::PgConnection& connection);

    enum class Readiness {
        Ready,
        ReadOnly,     // the role may read but not write every table
        NotPrepared,  // no schema, or an older one, and this role does not own the database
        Newer,        // the schema of a newer program
        Failed,       // failure() says why
    };
    Readiness prepare();

    const QString& serverUuid() const { return uuid_; }
    const QString& owner() const { return owner_; }  // the database's owner
    int version() const { return version_; }
    const store::PgFailure& failure() const { return failure_; }
    // When failure() is None after a failed call: what failed on this PC's register.
    const QString& localFailure() const { return localFailure_; }

    enum class Sent {
        Stored,   // the server has it now (or had it already)
        Refused,  // nothing to send: the local record is gone or not one this program writes
        Failed,   // failure() says why, or localFailure()
    };
    // One entry, with the records it names read from the local register.
    Sent send(const OutboxEntry& entry, const QSqlDatabase& local);

    // Tells the PCs listening that entries have arrived (after a batch of sends).
    void tellOthers();

    struct Taken {
        int records = 0;  // new to the local register, or changed in it
        int refused = 0;  // values the local register does not take
    };
    // Everything since `since` (empty: all) into the local register; *upTo is where the next
    // pull starts. false: failure() says why, or localFailure().
    bool pull(store::SqliteFile& local, const QString& since, QString* upTo, Taken* taken);

    // A test's hook, called inside an entry's transaction once the controller's row is locked.
    std::function<void(const OutboxEntry& entry)> whileLocked;

private:
    std::optional<int> readServerVersion();
    bool makeSchema(bool asOwner);
    bool sendEvents(const OutboxEntry& entry, const QSqlDatabase& local, qint64 localArchive,
                    const QStringList& archiveFacts);
    bool pullEvents(store::SqliteFile& local, const QString& since, Taken* taken);
    bool fail(const QSqlError& error);
    bool failLocal(const QString& reason);
    bool begin(const QString& how = QStringLiteral("BEGIN"));
    bool commit();
    void rollback();

    store::PgConnection& connection_;
    QString uuid_;
    QString owner_;
    int version_ = 0;
    store::PgFailure failure_;
    QString localFailure_;
    QString lastState_;  // SQLSTATE of the last failed statement
    bool inTransaction_ = false;
};

// The register_info name under which a PC keeps how far it has taken a server's entries.
QString PulledMarkName(const QString& serverUuid);

}  // namespace reg
