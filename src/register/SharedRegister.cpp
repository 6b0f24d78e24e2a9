/*
 * One function, cycle(), makes a whole pass on the worker's thread: open the local file, connect,
 * send, take back, report. The file watcher, the server's notifications and retryNow() do no
 * traffic themselves: they note what is wanted and start a timer that leads to cycle(), so passes
 * never overlap. A step that fails ends the pass in retryLater(). The window side, SharedRegister,
 * shares no data with the worker; it gets a SharedStatus by signal, keeps the last one and builds
 * its texts from it. Where no service is defined or the path is empty, worker_ stays null and no
 * thread is started.
 */
#include "register/SharedRegister.h"

#include <algorithm>

#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QTimer>

#include "register/ServerRegister.h"
#include "store/PgService.h"

// zubo30.register: the shared register's connects, sends, news taken back and retries, at debug
// level like the rest of the trace; the texts carry no password.
Q_LOGGING_CATEGORY(lcRegister, "zubo30.register", QtWarningMsg)

namespace reg {

namespace {

constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 60000;
constexpr int kHeartbeatMs = 30000;

// Begins with a blank because it is appended to a finished sentence.
const QString kKeptHere = QStringLiteral(" Upisi se čuvaju na ovom računaru.");

}  // namespace

// Lives on the shared register's thread; everything it owns was made there.
class SharedRegisterWorker : public QObject {
    Q_OBJECT
public:
    // Runs on the caller's thread, before the move, so it only stores values; what must belong to
    // the worker's thread is made in start().
    SharedRegisterWorker(QString path, QString service, int heartbeatMs)
        : path_(std::move(path)),
          service_(std::move(service)),
          heartbeatMs_(heartbeatMs)
    {}

    void start()
    {
        sync_ = std::make_unique<RegisterSync>(path_, service_);
        // Asks the current thread, so it gives the right answer only when called on the worker's
        // thread; the flag is raised by ~SharedRegister.
        sync_->stopRequested = [] { return QThread::currentThread()->isInterruptionRequested(); };
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        connect(retry_, &QTimer::timeout, this, &SharedRegisterWorker::cycle);
        soon_ = new QTimer(this);
        soon_->setSingleShot(true);
        // Fires once the events already waiting are handled, and starting it again while it is
        // pending adds no second shot: a burst of file changes and notifications ends in one pass.
        soon_->setInterval(0);
        connect(soon_, &QTimer::timeout, this, &SharedRegisterWorker::cycle);
        heartbeat_ = new QTimer(this);
        heartbeat_->setInterval(heartbeatMs_);
        connect(heartbeat_, &QTimer::timeout, this, &SharedRegisterWorker::check);
        heartbeat_->start();
        watcher_ = new QFileSystemWatcher(this);
        connect(watcher_, &QFileSystemWatcher::fileChanged, this, &SharedRegisterWorker::fileChanged);
        cycle();
    }

    void retryNow()
    {
        // The timers are made together with sync_, so before start() there is nothing to restart.
        if (!sync_)
            return;
        // An attempt asked for by hand starts the doubling of the waits afresh, and the pending
        // retry is dropped so that it does not follow as an extra pass.
        backoffMs_ = kFirstRetryMs;
        retry_->stop();
        soon_->start();
    }

signals:
    void status(const reg::SharedStatus& status);
    void taken();

private:
    // A role that may only read is still served: cycle() skips the sending for it and goes on to
    // take back.
    bool usable() const { return sync_->state() == SyncState::Ready || sync_->state() == SyncState::ReadOnly; }

    void fileChanged()
    {
        // A file made anew (moved into place) is watched anew.
        if (!watcher_->files().contains(path_))
            watcher_->addPath(path_);
        sendWanted_ = true;
        // While the server cannot be used, a local write does not bring the next attempt forward,
        // since the retry timer sets that pace; only the count of waiting entries is told.
        if (usable())
            soon_->start();
        else
            report();
    }

    void cycle()
    {
        // The local file comes first, because the entries to send are read from it. Its path is
        // watched only after it has opened, since the watcher does not take a path that does not
        // exist.
        if (!sync_->local().isOpen()) {
            if (!sync_->openLocal())
                return retryLater();
            watcher_->addPath(path_);
        }
        // Both are asked, as the state may still say Ready from earlier when the connection itself
        // has gone.
        if (!usable() || !sync_->connected()) {
            // The count as it stands, before a connect that may take its whole time-out.
            report();
            sync_->connect();
            qCDebug(lcRegister) << "connect:" << SyncStateName(sync_->state()) << sync_->failureText();
            if (!usable())
                return retryLater();
            // Only a usable server resets the wait; a connect that ends in NotPrepared or Newer
            // keeps lengthening it.
            backoffMs_ = kFirstRetryMs;
            // Listening starts before the first pull, so an entry another PC sends in between is
            // either in that pull or announced after it. PostgreSQL keeps no notifications for a
            // session that was not listening, hence both marks are set on every new connection.
            listen();
            sendWanted_ = pullWanted_ = true;
        }
        if (sendWanted_ && sync_->state() == SyncState::Ready) {
            sendWanted_ = false;
            const qint64 before = sync_->sentEntries();
            const bool done = sync_->sendWaiting();
            qCDebug(lcRegister) << "sent" << sync_->sentEntries() - before << "entries" << sync_->failureText();
            if (!done)
                return retryLater();
        }
        if (pullWanted_) {
            pullWanted_ = false;
            bool took = false;
            const bool done = sync_->pull(&took);
            qCDebug(lcRegister) << "taken back:" << took << sync_->failureText();
            if (!done)
                return retryLater();
            // The windows are told only when the pull reports something taken, which spares them a
            // redraw after an empty one.
            if (took)
                emit taken();
        }
        report();
    }

    void retryLater()
    {
        // Reported before the wait, so that the operator sees the reason during it. A thread asked
        // to stop arms no further timer.
        report();
        if (QThread::currentThread()->isInterruptionRequested())
            return;
        qCDebug(lcRegister) << "next attempt in" << backoffMs_ << "ms";
        retry_->start(backoffMs_);
        // Doubled after use: the waits run 1000, 2000, 4000 and so on to 32000 ms; the next would
        // be 64000 and is cut to 60000, where it stays.
        backoffMs_ = std::min(backoffMs_ * 2, kLastRetryMs);
    }

    // Other PCs' news, as the server tells of it.
    void listen()
    {
        QSqlDriver* driver = sync_->connection().database().driver();
        // Without the subscription the register still works, but other PCs' entries then arrive
        // only with the pull that follows a connect.
        if (!driver || !driver->subscribeToNotification(kServerChannel))
            return;
        connect(driver, &QSqlDriver::notification, this,
                [this](const QString&, QSqlDriver::NotificationSource source, const QVariant&) {
                    // PostgreSQL delivers a notification to the session that sent it too; taking
                    // that one up would start a pull after each batch of this PC's own.
                    if (source == QSqlDriver::SelfSource)
                        return;
                    pullWanted_ = true;
                    soon_->start();
                });
    }

    // The driver does not tell when the server has gone, and a connection left alone says
    // nothing either: it is asked now and then while nothing else uses it.
    void check()
    {
        // With no usable connection the retry timer is already in charge, and a check would only
        // disturb its waits.
        if (!usable())
            return;
        if (!sync_->alive())
            connectionLost();
    }

    void connectionLost()
    {
        qCDebug(lcRegister) << "the connection is gone";
        sync_->lost();
        // The reconnect is not immediate: the first attempt comes after one second, the later ones
        // at doubling waits.
        backoffMs_ = kFirstRetryMs;
        retryLater();
    }

    void report()
    {
        SharedStatus s;
        s.state = sync_->state();
        // A count that cannot be read is shown as 0, which leaves it out of the status line.
        s.waiting = sync_->waiting().value_or(0);
        s.failure = sync_->failureText();
        s.owner = sync_->owner();
        s.serverVersion = sync_->serverVersion();
        s.refused = sync_->refusedRecords();
        s.sent = sync_->sentEntries();
        // Equality covers every field, the sent count included, so a batch that was sent is told
        // even when the state stays the same.
        if (s == last_)
            return;
        last_ = s;
        emit status(s);
    }

    QString path_;
    QString service_;
    int heartbeatMs_;
    std::unique_ptr<RegisterSync> sync_;
    QTimer* retry_ = nullptr;
    QTimer* soon_ = nullptr;
    QTimer* heartbeat_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    int backoffMs_ = kFirstRetryMs;
    bool sendWanted_ = true;
    bool pullWanted_ = true;
    // The same state the SharedRegister constructor sets on its side, so a first report that adds
    // nothing to it raises no signal.
    SharedStatus last_ = [] {
        SharedStatus s;
        s.state = SyncState::Connecting;
        return s;
    }();
};

SharedRegister::SharedRegister(const QString& registerPath, QObject* parent)
    : SharedRegister(registerPath, store::kRegisterService, kHeartbeatMs, parent)
{}

SharedRegister::SharedRegister(const QString& registerPath, const QString& service, int heartbeatMs, QObject* parent)
    : QObject(parent)
{
    const store::PgServiceLookup lookup =
        store::FindPgService(service, store::PgServiceSourcesFor(store::CurrentPgEnvironment()));
    // A broken service file still means a shared register was meant: the thread says what is wrong.
    if (lookup.outcome == store::PgServiceLookup::Outcome::NotDefined || registerPath.isEmpty())
        return;
    // Set before the thread starts, so shared() is true as soon as the constructor returns.
    status_.state = SyncState::Connecting;
    qRegisterMetaType<reg::SharedStatus>();
    // Made without a parent, because a QObject that has one cannot be moved to another thread. It
    // is deleted through finished, in its own thread, together with its timers and connections.
    worker_ = new SharedRegisterWorker(registerPath, service, heartbeatMs);
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::started, worker_, &SharedRegisterWorker::start);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &SharedRegisterWorker::status, this, &SharedRegister::received);
    connect(worker_, &SharedRegisterWorker::taken, this, &SharedRegister::takenFromServer);
    thread_.setObjectName(QStringLiteral("shared register"));
    thread_.start();
}

SharedRegister::~SharedRegister()
{
    if (!worker_)
        return;
    // Sending stops after the entry it is at; a connect under way ends by its own time-out.
    thread_.requestInterruption();
    // quit() takes effect only when the running pass returns to the event loop, so the
    // interruption is requested first to shorten that pass. wait() is needed because a QThread
    // must not be destroyed while it runs.
    thread_.quit();
    thread_.wait();
}

void SharedRegister::retryNow()
{
    if (worker_)
        QMetaObject::invokeMethod(worker_, &SharedRegisterWorker::retryNow, Qt::QueuedConnection);
}

void SharedRegister::received(const SharedStatus& status)
{
    // Stored before anything is emitted: the slots of statusChanged() and statusDetail() below
    // read it. The values 0 to 2 index told_, and -1 marks a state without a notice. NotPrepared
    // reported again after each failed attempt thus gives one notice, not one per attempt.
    status_ = status;
    emit statusChanged();
    const int told = status.state == SyncState::ReadOnly ? 0
        : status.state == SyncState::NotPrepared         ? 1
        : status.state == SyncState::Newer               ? 2
                                                         : -1;
    if (told >= 0 && !told_[told]) {
        told_[told] = true;
        emit notice(statusDetail());
    }
}

QString SharedRegister::statusLine() const
{
    if (!shared())
        return QStringLiteral("Registar: lokalni");
    QString where;
    switch (status_.state) {
    // Local has already returned above; it is listed to keep the switch complete.
    case SyncState::Local:
    case SyncState::Ready:
        where = QStringLiteral("server");
        break;
    case SyncState::Connecting:
        where = QStringLiteral("povezivanje…");
        break;
    case SyncState::Offline:
        where = QStringLiteral("server nedostupan");
        break;
    case SyncState::ReadOnly:
        where = QStringLiteral("samo za čitanje");
        break;
    case SyncState::NotPrepared:
        where = QStringLiteral("nije pripremljen na serveru");
        break;
    case SyncState::Newer:
        where = QStringLiteral("novija verzija na serveru");
        break;
    case SyncState::Refused:
    case SyncState::Failed:
    case SyncState::LocalFailed:
        where = QStringLiteral("greška");
        break;
    }
    QString line = QStringLiteral("Registar: zajednički (%1)").arg(where);
    // With three entries waiting and no server the line reads "Registar: zajednički (server
    // nedostupan), čeka slanje: 3".
    if (status_.waiting > 0)
        line += QStringLiteral(", čeka slanje: %1").arg(status_.waiting);
    return line;
}

QString SharedRegister::statusDetail() const
{
    switch (status_.state) {
    case SyncState::Local:
        return QStringLiteral("Registar je samo na ovom računaru.");
    case SyncState::Connecting:
        return QStringLiteral("Program se povezuje sa serverom zajedničkog registra.") + kKeptHere;
    case SyncState::Ready: {
        QString text = QStringLiteral("Zajednički registar na serveru: upisi se šalju čim nastanu.");
        if (status_.refused > 0)
            text += QStringLiteral(" Zapisa na serveru koje ovaj program ne prihvata: %1.").arg(status_.refused);
        return text;
    }
    case SyncState::Offline:
        return status_.failure + kKeptHere + QStringLiteral(" Biće poslati kada server ponovo bude dostupan.");
    case SyncState::ReadOnly:
        return status_.failure + QStringLiteral(" Upisi ovog računara ostaju na njemu i ne šalju se na server.");
    case SyncState::NotPrepared:
        return QStringLiteral("Zajednički registar još nije pripremljen na serveru: pravi ga (i prevodi u novu "
                              "verziju) program pokrenut kao vlasnik baze („%1”).")
                   .arg(status_.owner) +
            kKeptHere;
    case SyncState::Newer:
        return QStringLiteral("Zajednički registar na serveru je napravila novija verzija programa (verzija šeme "
                              "%1); ovaj program ga ne menja.")
                   .arg(status_.serverVersion) +
            kKeptHere;
    case SyncState::Refused:
    case SyncState::Failed:
        return status_.failure + kKeptHere;
    // The promise that entries are kept on this PC is left out here, since it is the local
    // register that failed.
    case SyncState::LocalFailed:
        return status_.failure;
    }
    return {};
}

}  // namespace reg

#include "SharedRegister.moc"
