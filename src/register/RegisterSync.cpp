/*
 * Runs the exchange between the local register file and the server: connecting, emptying the
 * outbox in batches, and pulling what lies above a stored mark. ServerRegister handles single
 * entries and tables; the code here decides what its answers mean, keeps state_, failure_ and
 * localFailure_ in step, and closes the connection after a server failure. openLocal and connect
 * come before sendWaiting and pull, which return false unless state_ allows them. An empty server
 * failure after a failed call is taken as a failure of this PC's own file.
 */
#include "register/RegisterSync.h"

#include <QSqlQuery>

#include "register/RegisterOutbox.h"
#include "register/RegisterSchema.h"
#include "register/ServerRegister.h"

namespace reg {

namespace {

// Entries read from the outbox at a time, and dropped from it together once sent.
constexpr int kBatch = 64;

// Kinds without a case of their own end as Failed. None gives Ready, so a caller reporting a
// failure must not pass it.
SyncState stateOf(const store::PgFailure& f)
{
    switch (f.kind) {
    case store::PgFailureKind::None:
        return SyncState::Ready;
    case store::PgFailureKind::Unreachable:
        return SyncState::Offline;
    case store::PgFailureKind::ReadOnly:
        return SyncState::ReadOnly;
    case store::PgFailureKind::NotDefined:
        return SyncState::Local;
    case store::PgFailureKind::ServiceFile:
    case store::PgFailureKind::DriverMissing:
    case store::PgFailureKind::Authentication:
    case store::PgFailureKind::DatabaseMissing:
        return SyncState::Refused;
    case store::PgFailureKind::Other:
        break;
    }
    return SyncState::Failed;
}

}  // namespace

const char* SyncStateName(SyncState state)
{
    // Indexed by the enum's value, so the order must stay that of SyncState: Ready is 3 and
    // names[3] is "Ready". A new state needs its name at the same place, or the lookup shifts or
    // runs past the end.
    static const char* const names[] = {"Local",       "Connecting", "Offline", "Ready",  "ReadOnly",
                                        "NotPrepared", "Newer",      "Refused", "Failed", "LocalFailed"};
    return names[int(state)];
}

RegisterSync::RegisterSync(QString localPath, QString service)
    : localPath_(std::move(localPath)),
      connection_(std::make_unique<store::PgConnection>(std::move(service))),
      server_(std::make_unique<ServerRegister>(*connection_))
{}

RegisterSync::~RegisterSync()
{
    disconnect();
}

bool RegisterSync::openLocal()
{
    if (local_.open(localPath_, RegisterSqliteSchema(), {}))
        return true;
    return localFailed();
}

// failure_ is emptied so that just the local reason is left; failureText picks between the two by
// state_.
bool RegisterSync::localFailed()
{
    localFailure_ = local_.failure().reason;
    failure_ = {};
    state_ = SyncState::LocalFailed;
    return false;
}

bool RegisterSync::stop(SyncState state)
{
    state_ = state;
    return false;
}

bool RegisterSync::failedOnServer(const store::PgFailure& failure)
{
    failure_ = failure;
    // stateOf turns None into Ready, so a failure without a kind would leave the state looking
    // connected.
    if (failure_.kind == store::PgFailureKind::None)
        failure_.kind = store::PgFailureKind::Other;
    // Opened afresh next time: a failed transaction can leave prepared statements behind on the
    // server, which only the end of the session frees.
    disconnect();
    return stop(stateOf(failure_));
}

SyncState RegisterSync::connect()
{
    disconnect();
    failure_ = {};
    localFailure_.clear();
    if (!connection_->open()) {
        failure_ = connection_->failure();
        state_ = stateOf(failure_);
        return state_;
    }
    switch (server_->prepare()) {
    case ServerRegister::Readiness::Ready:
        state_ = SyncState::Ready;
        break;
    case ServerRegister::Readiness::ReadOnly:
        // Set by hand: prepare reports missing rights without a failure, and failureText needs a
        // kind to word.
        failure_.kind = store::PgFailureKind::ReadOnly;
        state_ = SyncState::ReadOnly;
        break;
    case ServerRegister::Readiness::NotPrepared:
        state_ = SyncState::NotPrepared;
        break;
    case ServerRegister::Readiness::Newer:
        state_ = SyncState::Newer;
        break;
    case ServerRegister::Readiness::Failed:
        failedOnServer(server_->failure());
        break;
    }
    return state_;
}

void RegisterSync::disconnect()
{
    connection_->close();
}

// Makes a round trip to the server instead of going by isOpen alone. state_ is left as it is;
// lost() records the loss.
bool RegisterSync::alive()
{
    if (!connection_->isOpen())
        return false;
    QSqlQuery q(connection_->database());
    return q.exec(QStringLiteral("SELECT 1"));
}

void RegisterSync::lost()
{
    disconnect();
    failure_ = {};
    failure_.kind = store::PgFailureKind::Unreachable;
    state_ = SyncState::Offline;
}

bool RegisterSync::connected() const
{
    return connection_->isOpen();
}

QString RegisterSync::owner() const
{
    return server_->owner();
}

int RegisterSync::serverVersion() const
{
    return server_->version();
}

std::optional<qint64> RegisterSync::waiting()
{
    if (!local_.isOpen())
        return std::nullopt;
    QSqlError error;
    return OutboxSize(local_.database(), &error);
}

// Works in rounds of at most kBatch until a read finds the outbox empty: 100 entries take reads of
// 64, 36 and 0. An entry is dropped after the server has answered for it, so a break in between
// means sending it again, not losing it.
bool RegisterSync::sendWaiting()
{
    if (state_ != SyncState::Ready)
        return false;
    const QSqlDatabase db = local_.database();
    int sent = 0;
    for (;;) {
        std::vector<OutboxEntry> entries;
        QSqlError error;
        bool outOfRange = false;
        const bool read = local_.read([&] { return ReadOutbox(db, kBatch, &entries, &error, &outOfRange); });
        if (!read) {
            if (outOfRange)
                localFailure_ = QStringLiteral("U redu za slanje su vrednosti van dozvoljenog opsega.");
            else
                localFailure_ = local_.failure().reason;
            return stop(SyncState::LocalFailed);
        }
        if (entries.empty())
            return true;
        // The seq of the last entry settled in this batch, sent or refused; 0 while there is none.
        // If the tenth entry fails, done holds the ninth's seq and drop goes up to there.
        qint64 done = 0;
        // What the server has is dropped from the outbox even when sending stops half-way.
        auto drop = [&] {
            if (done == 0)
                return true;
            QSqlError dropError;
            return local_.write([&] { return DropSent(db, done, &dropError) || local_.failed(dropError); });
        };
        for (const OutboxEntry& e : entries) {
            // state_ stays Ready on this way out: nothing failed, and the rest waits for the next
            // call.
            if (stopRequested && stopRequested()) {
                drop();
                return false;
            }
            const ServerRegister::Sent result = server_->send(e, db);
            if (result == ServerRegister::Sent::Failed) {
                drop();
                if (server_->failure().kind == store::PgFailureKind::None) {
                    localFailure_ = server_->localFailure();
                    return stop(SyncState::LocalFailed);
                }
                return failedOnServer(server_->failure());
            }
            if (result == ServerRegister::Sent::Refused) {
                // Counted and passed over: done moves on below, so an entry that cannot be sent
                // does not hold up those behind it.
                ++refused_;
            } else {
                ++sent_;
                if (afterSent && !afterSent(++sent)) {
                    drop();
                    failure_.kind = store::PgFailureKind::Unreachable;
                    disconnect();
                    return stop(SyncState::Offline);
                }
            }
            done = e.seq;
        }
        if (!drop()) {
            localFailure_ = local_.failure().reason;
            return stop(SyncState::LocalFailed);
        }
        server_->tellOthers();
    }
}

bool RegisterSync::pull(bool* took)
{
    if (took)
        *took = false;
    if (state_ != SyncState::Ready && state_ != SyncState::ReadOnly)
        return false;
    // One mark per server: on a server not met before there is no mark, so everything is taken,
    // and the old server's mark stays for a return to it.
    const QString mark = PulledMarkName(server_->serverUuid());
    QString since;
    {
        QSqlQuery q(local_.database());
        q.prepare(QStringLiteral("SELECT value FROM register_info WHERE name = ?"));
        q.addBindValue(mark);
        if (!q.exec()) {
            localFailure_ = store::ResultSentence(q.lastError());
            return stop(SyncState::LocalFailed);
        }
        if (q.next())
            since = q.value(0).toString();
    }
    QString upTo;
    ServerRegister::Taken taken;
    if (!server_->pull(local_, since, &upTo, &taken)) {
        if (server_->failure().kind == store::PgFailureKind::None) {
            localFailure_ = server_->localFailure();
            return stop(SyncState::LocalFailed);
        }
        return failedOnServer(server_->failure());
    }
    refused_ += taken.refused;
    if (took)
        *took = taken.records > 0;
    if (upTo == since)
        return true;
    // Stored after the records themselves. If the program ends between the two, the next pull
    // starts from the old mark and meets records it already has, which the inserts there pass
    // over.
    const bool kept = local_.write([&] {
        QSqlQuery q(local_.database());
        if (!q.prepare(QStringLiteral("INSERT INTO register_info (name, value) VALUES (?, ?)"
                                      " ON CONFLICT (name) DO UPDATE SET value = excluded.value")))
            return local_.failed(q);
        q.addBindValue(mark);
        q.addBindValue(upTo);
        return q.exec() || local_.failed(q);
    });
    if (!kept) {
        localFailure_ = local_.failure().reason;
        return stop(SyncState::LocalFailed);
    }
    return true;
}

QString RegisterSync::failureText() const
{
    if (state_ == SyncState::LocalFailed)
        return QStringLiteral("Registar na ovom računaru nije dostupan: ") + localFailure_;
    return store::PgFailureText(failure_);
}

}  // namespace reg
