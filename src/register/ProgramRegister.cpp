/*
 * Holds the program's connection to the register and has a background thread check the whole file
 * and import old archives. The outcome returns as a queued call to wholeChecked, which runs in
 * this object's thread, ends the checker and either closes the register or reports the imports.
 * Writes pass through record, which announces success and hands failures to failed. Apart from the
 * stop_ flag, the thread works on its own copies and its own connection.
 */
#include "register/ProgramRegister.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/OsUser.h"

namespace reg {

ProgramRegister::ProgramRegister(QObject* parent)
    : ProgramRegister(
          OsUserName(), [] { return QDateTime::currentDateTimeUtc(); }, parent)
{}

// The name is copied into osUser_ and then moved into reg_. Members are initialised in the order
// of their declaration, so osUser_ must stay declared before reg_.
ProgramRegister::ProgramRegister(QString osUser, Clock now, QObject* parent)
    : QObject(parent),
      osUser_(osUser),
      reg_(std::move(osUser)),
      now_(std::move(now))
{
    unavailable_ = QStringLiteral("Registar nije otvoren.");
}

ProgramRegister::~ProgramRegister()
{
    // The check's outcome, posted or not, goes with this object; an import stops at its next slice.
    stop_ = true;
    if (checker_) {
        // The thread reads stop_ through this object, so it must have ended before the members go;
        // destroying a QThread that still runs is fatal as well.
        checker_->wait();
        delete checker_;
    }
}

bool ProgramRegister::open(const QString& documentsFolder)
{
    // Lets the earlier check finish and deliver its outcome while the old register is still in
    // place, so that it cannot be applied to the new one. stop_ is not set here, so a running
    // import is completed, and this call lasts as long as it does.
    if (checker_)
        waitForCheck();
    reg_.close();
    failing_ = false;
    documents_ = documentsFolder;
    const QString path = RegisterPath(documentsFolder);
    if (path.isEmpty()) {
        // The documents folder is unknown; that was said already at start-up.
        unavailable_ = QStringLiteral("Direktorijum dokumenata nije poznat, pa registar nije otvoren.");
        return false;
    }
    if (!reg_.open(path, store::SqliteFile::kDefaultBusyBoundMs, OpenCheck::Light)) {
        makeUnavailable(reg_.failureText());
        return false;
    }
    unavailable_.clear();
    startWholeCheck();
    return true;
}

void ProgramRegister::startWholeCheck()
{
    // Path, user and folder are copied into the thread's function, because open may change the
    // members.
    const QString path = reg_.path();
    stop_ = false;
    checker_ = QThread::create([this, path, user = osUser_, documents = documents_] {
        const store::Failure found = Register::CheckWhole(path);
        std::vector<ArchiveImport> imports;
        if (!found) {
            // A connection of this thread's own: the program's writes go on meanwhile.
            Register worker(user);
            if (worker.open(path, store::SqliteFile::kDefaultBusyBoundMs, OpenCheck::Light))
                imports = worker.importArchiveFiles(documents, [this] { return stop_.load(); });
        }
        // Queued because wholeChecked deletes the thread object and emits signals, which belongs
        // in this object's thread and not in the checker.
        QMetaObject::invokeMethod(
            this, [this, found, imports] { wholeChecked(found, imports); }, Qt::QueuedConnection);
    });
    checker_->setObjectName(QStringLiteral("register-check"));
    checker_->start(QThread::LowPriority);
}

bool ProgramRegister::checking() const
{
    // Stays true after the thread has finished, until wholeChecked has run.
    return checker_ != nullptr;
}

void ProgramRegister::waitForCheck()
{
    if (!checker_)
        return;
    checker_->wait();
    // Waiting alone is not enough: the outcome is still a posted event. Delivering it here runs
    // wholeChecked, which clears checker_, before this call returns. It must be called from this
    // object's thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void ProgramRegister::wholeChecked(const store::Failure& found, const std::vector<ArchiveImport>& imports)
{
    if (checker_) {
        // The outcome is posted from inside the thread, which may still be winding down when it
        // arrives.
        checker_->wait();
        delete checker_;
        checker_ = nullptr;
    }
    // A failed write may have closed the register while the check ran; the outcome is then
    // dropped.
    if (!reg_.isOpen())
        return;
    // A register that another program holds busy is only not checked this time.
    if (found && found.problem != store::Problem::Busy) {
        makeUnavailable(RegisterFailureText(reg_.path(), found));
        return;
    }
    QStringList lines;
    bool allWell = true;
    int controllers = 0;
    qint64 events = 0;
    for (const ArchiveImport& i : imports) {
        // Two imports of 120 and 30 events and one refusal give controllers 2, events 150 and
        // allWell false. A stopped import adds no line and does not count against allWell.
        switch (i.outcome) {
        case ArchiveImport::Outcome::Imported:
            ++controllers;
            events += i.events;
            break;
        case ArchiveImport::Outcome::Stopped:
            break;
        case ArchiveImport::Outcome::Refused:
        case ArchiveImport::Outcome::Kept:
        case ArchiveImport::Outcome::Failed:
            allWell = false;
            lines << QString(i.text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            break;
        }
    }
    if (controllers > 0) {
        // The summary goes above the lines collected for archives that were not imported.
        lines.prepend(QStringLiteral("Arhive dnevnika iz ranijih datoteka uvezene su u registar: kontrolera %1, "
                                     "događaja %2. Datoteke su ostale u direktorijumu „%3“.")
                          .arg(controllers)
                          .arg(events)
                          .arg(eventlog::kArchiveFolderName));
        // The imports went in through the thread's own connection and not through record, so the
        // change is announced here.
        emit changed();
    }
    if (!lines.isEmpty())
        emit archivesImported(lines.join(QLatin1Char('\n')), allWell);
}

void ProgramRegister::makeUnavailable(const QString& text)
{
    // Read before closing, so that availabilityChanged is emitted only when an open register goes
    // away. The state and its text are set before either signal, so handlers already see them.
    const bool was = reg_.isOpen();
    reg_.close();
    unavailable_ = text;
    emit problem(text);
    if (was)
        emit availabilityChanged(false);
}

bool ProgramRegister::available() const
{
    return reg_.isOpen();
}

Register* ProgramRegister::store()
{
    return available() ? &reg_ : nullptr;
}

QString ProgramRegister::path() const
{
    return reg_.path();
}

QDateTime ProgramRegister::now() const
{
    // The clock is supplied by the caller of the constructor and may give local time.
    return now_().toUTC();
}

bool ProgramRegister::record(const std::function<bool(Register& reg, const QDateTime& now)>& write)
{
    if (!available())
        return false;
    // The clock is read once, so everything one write stores can carry the same time. A false
    // result may be a failure or just nothing to do; failed tells them apart by reg_.failure().
    if (!write(reg_, now())) {
        failed();
        return false;
    }
    failing_ = false;
    emit changed();
    return true;
}

void ProgramRegister::failed()
{
    // A call that only found nothing to do (a mark already cleared) has nothing to tell.
    if (!reg_.failure())
        return;
    if (reg_.failure().problem == store::Problem::Damaged) {
        // SQLite found a page spoilt: nothing more goes into the file.
        makeUnavailable(reg_.failureText());
        return;
    }
    // A run of failures is reported once, and a successful record resets the flag. Failure,
    // failure, success, failure gives two messages.
    if (failing_)
        return;
    failing_ = true;
    emit problem(reg_.failureText());
}

std::vector<LostMark> ProgramRegister::lostKeysActiveIn(const std::vector<KeyRow>& rows)
{
    const std::optional<std::vector<LostMark>> found =
        read<std::vector<LostMark>>([&rows](Register& r) { return r.lostKeysActiveIn(rows); });
    // A read without a result becomes an empty list, which the caller cannot tell from no lost
    // keys found.
    return found.value_or(std::vector<LostMark>{});
}

}  // namespace reg
