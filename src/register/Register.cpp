/*
 * Keeps the register of controllers in one SQLite file: connects, key lists, master sets, journal
 * entries, lost keys and event archives. A recording method prepares what it can, then runs one
 * body through Impl::write, which stores the controller's facts, the data and the outbox entry for
 * the shared register together or not at all. Reads need an open file too, and a row that cannot
 * be parsed fails the read instead of being skipped. Both kinds leave their outcome in
 * Impl::failure, which failure() and failureText() tell until a later call replaces it. So open()
 * comes first, and a failure is asked for right after the call it belongs to.
 */
#include "register/Register.h"

#include <algorithm>
#include <limits>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QUuid>

#include "keys/KeyFilter.h"
#include "keys/KeyListWriter.h"
#include "platform/OsUser.h"
#include "protocol/Codecs.h"
#include "protocol/iButton.h"
#include "protocol/TimeSpan.h"
#include "register/RegisterDialect.h"
#include "register/RegisterOutbox.h"
#include "register/RegisterRecords.h"
#include "register/RegisterRows.h"
#include "register/RegisterSchema.h"
#include "register/RegisterSearch.h"
#include "settings/FactorySettings.h"

namespace reg {

using store::Failure;
using store::IntIn;
using store::Problem;

namespace {

// A query holds at most this many words for the database; the rest are checked here.
constexpr int kSqlWords = 16;
// No row's folded line is longer than an ID and a 30-character owner, each đ written "dj".
constexpr int kLongestWord = 128;
// Numbers a master from 1, in the journal's lines and as the owner's name ownersAt() gives to a
// master's event. The arrays count from 0, so the callers add 1.
const QString kMasterName = QStringLiteral("MASTER %1");

// These two words are stored in the source columns of snapshots and masters. history() refuses a
// row whose source is neither, so a changed word would make the lists already stored unreadable.
const QString kRead = QStringLiteral("read");
const QString kWritten = QStringLiteral("written");

// One table serves both directions, so a kind is written and read back by the same code.
struct KindCode {
    JournalKind kind;
    const char* code;
};
// The codes stand in stored journal rows. Renaming one would turn the older entries into Other
// when they are read.
const KindCode kKindCodes[] = {
    {JournalKind::KeyList, "key-list"},     {JournalKind::AccessControl, "access-control"},
    {JournalKind::LogOption, "log-option"}, {JournalKind::AccessPoint, "access-point"},
    {JournalKind::Masters, "masters"},      {JournalKind::WifiMasters, "wifi-masters"},
    {JournalKind::Password, "password"},    {JournalKind::Identification, "identification"},
    {JournalKind::Clock, "clock"},          {JournalKind::FactorySettings, "factory"},
};

// Gives the text stored in the journal's kind column, found by a walk through the table.
QString kindCode(JournalKind kind)
{
    for (const KindCode& k : kKindCodes)
        if (k.kind == kind)
            return QLatin1String(k.code);
    // A kind without a line in the table is stored as "other", which kindOf() finds nowhere either
    // and so gives back as Other.
    return QStringLiteral("other");
}

// The reverse of kindCode(). A code the table does not hold becomes Other and does not fail the
// read, so the journal can still be listed with the entry's text intact.
JournalKind kindOf(const QString& code)
{
    for (const KindCode& k : kKindCodes)
        if (code == QLatin1String(k.code))
            return k.kind;
    return JournalKind::Other;
}

// 36 characters, hex digits and hyphens; without the argument Qt would put braces around them. A
// caller keeps the text in a variable because the row and its outbox entry must carry the same
// one.
QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The low opening and the high closing quotation mark, given as code points: „Ulaz” for the name
// Ulaz.
QString quoted(const QString& s)
{
    return QChar(0x201E) + s + QChar(0x201D);
}

// The journal keeps this finished text and not the moment behind it, so an entry goes on showing
// the time in the zone of the PC that wrote it, wherever it is read.
QString localText(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("HH:mm:ss   dd.MM.yyyy"));
}

// 0 and 1 have their own names; whatever other number comes gets the third one.
QString modeText(int mode)
{
    if (mode == 0)
        return QStringLiteral("On/Off");
    return mode == 1 ? QStringLiteral("Impulsni") : QStringLiteral("Impulsni sa prekidom");
}

// One journal line for a setting. With modes 0 and 1 it reads "Način rada: On/Off → Impulsni";
// with 1 on both sides only "Način rada: Impulsni", so an unchanged setting is still listed, but
// without an arrow.
template <typename T>
QString line(const QString& label, const T& before, const T& after, const std::function<QString(const T&)>& shown)
{
    if (before == after)
        return label + QStringLiteral(": ") + shown(after);
    return label + QStringLiteral(": ") + shown(before) + QStringLiteral(" → ") + shown(after);
}

// An unused master may come as an empty text or as the empty key ID; both are shown in the same
// way.
QString masterText(const QString& id)
{
    return id == kEmptyKeyId || id.isEmpty() ? QStringLiteral("(prazno)") : id;
}

// A row as the register keeps it: what a read or the write's held form can give.
bool storable(const std::vector<KeyRow>& rows)
{
    // history() and controllers() accept a key count of at most kSlots, so a longer list could be
    // stored but not listed again.
    if (rows.size() > std::size_t(keylist::kSlots))
        return false;
    // Each row makes the round trip through its stored texts and back. One that RowFrom could not
    // rebuild is found here, before it is stored and would fail later reads. An empty list passes.
    return std::all_of(rows.begin(), rows.end(), [](const KeyRow& row) {
        const RowTexts t = TextsOf(row);
        return RowFrom(t.keyId, t.owner, t.flat, t.status, t.timer).has_value();
    });
}

// The form in which master and lost key IDs are stored and looked up. SQL and the hashes here
// compare texts exactly, so " 03ab" and "03AB" would otherwise count as two keys.
QString normalKeyId(const QString& keyId)
{
    return keyId.trimmed().toUpper();
}

}  // namespace

// Without a folder the path is empty too; joining the parts anyway would name a file at the root
// of the disk.
QString RegisterPath(const QString& documentsFolder)
{
    if (documentsFolder.isEmpty())
        return {};
    return documentsFolder + QLatin1Char('/') + kRegisterFileName;
}

// Takes over just the four values that recordAccessPoint() writes out; whatever else the settings
// hold does not reach the journal.
AccessPointValues AccessPointValuesOf(const accesspoint::Settings& settings)
{
    return {settings.ssid, settings.encryption, settings.channel, settings.timeLimitMinutes};
}

// The register's state and the steps the public methods are built from. The put methods, storeList
// and enqueue belong inside write()'s body: each hands its reason to file and returns false, the
// body passes that on, and write() copies the reason into failure. The helpers for single reads
// set failure themselves.
struct Register::Impl {
    explicit Impl(QString user) : osUser(std::move(user)) {}

    // Goes into connects, the journal and lost key marks as the person who did it; fixed for the
    // life of the object.
    QString osUser;
    store::SqliteFile file;
    // Converts times to their stored form and back. Times are bound and read through it, as the
    // queries order and compare the stored values.
    Dialect dialect{SqlDialect::Sqlite};
    // Mutable because the const reads report through it too.
    mutable Failure failure;
    mutable bool writeFailed = false;  // the failure is a write's: nothing of it was kept

    QSqlDatabase db() const { return file.database(); }

    // Runs the body as one write of the file. A success clears the failure of an earlier call, and
    // a false from the body makes the whole write fail.
    bool write(const std::function<bool()>& body)
    {
        if (!file.isOpen()) {
            // Told as a register that is not open and not as a failed write, so
            // RegisterFailureText does not add its sentence about this write.
            notOpen();
            return false;
        }
        const bool ok = file.write(body);
        failure = ok ? Failure{} : file.failure();
        writeFailed = !ok;
        return ok;
    }
    // The failures of a read, each returning the nothing the read gives back.
    std::nullopt_t notOpen() const
    {
        // The return type is std::nullopt_t and not an optional, so that a read of whatever result
        // type can pass it straight on with one return.
        failure = {Problem::CannotOpen, QStringLiteral("Registar nije otvoren."), {}};
        writeFailed = false;
        return std::nullopt;
    }
    std::nullopt_t readFailed(const QSqlError& error) const
    {
        // SQLITE_BUSY and SQLITE_LOCKED: another program holds the file; SQLITE_CORRUPT.
        const int code = store::ResultCode(error);
        // Damaged is kept apart because RegisterFailureText adds for it that the file was not
        // changed; Busy and ReadFailed end with the reason alone.
        const Problem p = code == 5 || code == 6 ? Problem::Busy : code == 11 ? Problem::Damaged : Problem::ReadFailed;
        failure = {p, store::ResultSentence(error), error.text()};
        writeFailed = false;
        return std::nullopt;
    }
    // For a statement that ran well but gave a value the program cannot take. The detail stays
    // empty, since the database reported no error.
    std::nullopt_t outOfRange() const
    {
        failure = {Problem::OutOfRange, QStringLiteral("U registru su vrednosti van dozvoljenog opsega."), {}};
        writeFailed = false;
        return std::nullopt;
    }
    std::nullopt_t readFailed(const QSqlError& error, bool outOfRange) const
    {
        // For helpers such as ReadListRows that report either a database error or a value out of
        // range: the flag is looked at first, as the error says nothing then. The parameter hides
        // the method of the same name, hence this->.
        return outOfRange ? this->outOfRange() : readFailed(error);
    }
    // Reads of several statements, all from one state of the file.
    bool readTogether(const std::function<bool()>& body)
    {
        // The failure is copied from file, so the body has to report through file.failed() or
        // refuseOutOfRange(). A reason set directly in failure would be overwritten here.
        const bool ok = file.read(body);
        failure = ok ? Failure{} : file.failure();
        writeFailed = false;
        return ok;
    }
    // The counterpart of outOfRange() for bodies run by readTogether(): it leaves the reason with
    // file, from where it is copied afterwards.
    bool refuseOutOfRange()
    {
        return file.refuse(Problem::OutOfRange, QStringLiteral("U registru su vrednosti van dozvoljenog opsega."));
    }
    // A read that succeeded: no failure to tell.
    template <typename T>
    T read(T value) const
    {
        // Without this a read that worked would leave the reason of an earlier call standing, and
        // failureText() would tell of a failure that is over.
        failure = {};
        writeFailed = false;
        return value;
    }
    // Every row of an executed query through parse; a row it cannot take (nullopt) makes the
    // whole read out of range.
    template <typename T>
    std::optional<std::vector<T>> readRows(QSqlQuery& q, const std::function<std::optional<T>()>& parse) const
    {
        // The parser takes no argument: it captured q and reads the row q stands on, so it is
        // called once after each next().
        std::vector<T> out;
        while (q.next()) {
            std::optional<T> item = parse();
            // The rows collected so far are dropped with it. A list with a gap would look complete
            // to the caller.
            if (!item)
                return outOfRange();
            out.push_back(std::move(*item));
        }
        // next() returns false at the end and also when the database fails midway; only the error
        // tells them apart. Without the check a read broken off would pass for a short but whole
        // result.
        if (q.lastError().isValid())
            return readFailed(q.lastError());
        return read(std::move(out));
    }

    // --- inside a write's body ---
    bool refuse(const QString& reason) { return file.refuse(Problem::WriteFailed, reason); }

    // Queued for the shared register in the write that stores it.
    bool enqueue(EntryKind kind, const QString& uuid, const QDateTime& at, const QString& ref = {},
                 const QString& detail = {})
    {
        // A failed Enqueue fails the body, so no row is kept without its outbox entry and no entry
        // without its row.
        QSqlError error;
        return Enqueue(db(), {0, kind, uuid, at, ref, detail}, &error) || file.failed(error);
    }

    // A merge's or an import's new events go out as key ranges, one entry per era: the outbox
    // stays small whatever a download brings.
    eventlog::EventArchive::AddedHook queueEvents(const QString& serial)
    {
        // The serial is captured by value because the hook is called after this method has
        // returned; it also keeps this, so it must not be called once the Impl is gone. A key
        // range has no row of its own to name, which is why it gets a fresh uuid.
        return [this, serial](qint64 first, qint64 last) {
            return enqueue(EntryKind::Events, QUuid::createUuid().toString(QUuid::WithoutBraces),
                           QDateTime::currentDateTimeUtc(), serial, EventRangeText(first, last));
        };
    }

    // The first step of a body, before anything is stored. The serial is expected trimmed, as the
    // callers pass it.
    bool validArguments(const QString& serial, const QDateTime& when)
    {
        // Under an empty serial the records of different controllers would run together as those
        // of one.
        if (serial.isEmpty())
            return refuse(QStringLiteral("Kontroler nije prijavio serijski broj, pa se ne beleži u registar."));
        // The times decide which list is the latest and which masters were in force, and the reads
        // refuse a row whose time is not valid, so a record without one must not get in.
        if (!when.isValid())
            return refuse(QStringLiteral("Vreme upisa nije poznato."));
        return true;
    }

    // The controller's row: its facts when this is a connect (the newest connect's facts win,
    // in whatever order connects come in), else only made when missing.
    bool putController(const TConnectedDevice& facts, const QDateTime& when, bool connect)
    {
        // The row is needed even when no connect was recorded before: search() and
        // lostKeysHeldActive() join the lists to controllers, and a list without this row would
        // not be found.
        const Record controller = {facts.SerialNumber.trimmed(),
                                   NotNullText(facts.ModelName),
                                   NotNullText(facts.Identification),
                                   qint64(facts.VersionByte),
                                   NotNullText(facts.MaxKeys),
                                   when.toUTC(),
                                   when.toUTC()};
        QSqlError error;
        return PutController(db(), dialect, controller, connect, &error) || file.failed(error);
    }

    // A master set in force from `since`, unless the same set is in force then already.
    bool putMasters(const QString& serial, const std::array<QString, 3>& ids, const QString& source,
                    const QDateTime& since)
    {
        // Looks for the set in force at `since`, not for the newest one. With set A from 10:00 and
        // B from 12:00, a record for 11:00 that comes in late adds nothing if it brings A, but a
        // new row from 11:00 if it brings B. Between equal times the higher id wins.
        QSqlQuery q(db());
        if (!RunQuery(q,
                      QStringLiteral("SELECT master1, master2, master3 FROM masters WHERE serial = ? AND since <= ?"
                                     " ORDER BY since DESC, id DESC LIMIT 1"),
                      {serial, dialect.time(since)}))
            return file.failed(q);
        std::array<QString, 3> upper;
        // Brought to one form before the comparison, so a difference in letter case or spaces does
        // not start a new set. ownersAt() compares with these stored texts too.
        for (int i = 0; i < 3; ++i)
            upper[std::size_t(i)] = NotNullText(normalKeyId(ids[std::size_t(i)]));
        if (q.next() && q.value(0).toString() == upper[0] && q.value(1).toString() == upper[1] &&
            q.value(2).toString() == upper[2])
            return true;
        // Ends the SELECT before the same query object is used for the INSERT.
        q.finish();
        const QString uuid = newUuid();
        if (!RunQuery(q,
                      QStringLiteral("INSERT INTO masters (uuid, serial, since, source, master1, master2, master3)"
                                     " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                      {uuid, serial, dialect.time(since), source, upper[0], upper[1], upper[2]}))
            return file.failed(q);
        return enqueue(EntryKind::Masters, uuid, since);
    }

    // What storeList() needs to know of the list before: the digest tells whether anything
    // changed, seen whether the new list is the later one, and id and uuid name the row to touch.
    struct Latest {
        qint64 id = 0;
        QString uuid;
        QString digest;
        QDateTime seen;
    };
    // The controller's latest list, if it has one; false on a failed statement.
    bool latestOf(const QString& serial, std::optional<Latest>* latest)
    {
        // Latest goes by seen, the last time the list was met, and not by when it was first taken;
        // with equal times the higher id wins.
        QSqlQuery q(db());
        if (!RunQuery(q,
                      QStringLiteral("SELECT id, digest, seen, uuid FROM snapshots WHERE serial = ?"
                                     " ORDER BY seen DESC, id DESC LIMIT 1"),
                      {serial}))
            return file.failed(q);
        // A controller without a list is no failure: the result is true with *latest empty, and
        // callers have to look at both.
        latest->reset();
        if (!q.next())
            return true;
        // Checked here because the id is used to update and read the list, and seen is compared
        // with the time of the new one.
        const std::optional<qint64> id = IntIn(q.value(0), 1, std::numeric_limits<qint64>::max());
        const QDateTime seen = dialect.time(q.value(2));
        if (!id || !seen.isValid())
            return file.refuse(Problem::OutOfRange, QStringLiteral("U registru su vrednosti van dozvoljenog opsega."));
        *latest = Latest{*id, q.value(3).toString(), q.value(1).toString(), seen};
        return true;
    }

    // Stores a list only when it differs from the controller's latest; otherwise it just moves
    // that one's seen time. Lists A, A, B, A leave three snapshots, as the last A is compared with
    // B and not with the first A. `stored` may be null. It is filled inside the body, so it counts
    // only when the whole write has succeeded: a step after this one can still undo the row it
    // names.
    bool storeList(const QString& serial, const std::vector<KeyRow>& held, const QString& source, const QDateTime& when,
                   StoredList* stored)
    {
        if (!storable(held))
            return refuse(QStringLiteral("Lista ključeva nije u obliku u kome je kontroler drži."));
        // Equal digests stand for equal lists below, so the rows of the stored list need not be
        // read to compare them.
        const QString digest = ListDigest(held);
        std::optional<Latest> latest;
        if (!latestOf(serial, &latest))
            return false;
        QSqlQuery q(db());
        if (latest && latest->digest == digest) {
            // The seen time moves forward only. With 12:00 stored, the same list met at 10:00
            // changes no row.
            if (!RunQuery(q, QStringLiteral("UPDATE snapshots SET seen = ? WHERE id = ? AND seen < ?"),
                          {dialect.time(when), latest->id, dialect.time(when)}))
                return file.failed(q);
            // No row changed means nothing new to tell, so nothing is queued; the call still
            // succeeds and names the existing snapshot.
            if (q.numRowsAffected() > 0 && !enqueue(EntryKind::Seen, latest->uuid, when))
                return false;
            if (stored)
                *stored = {latest->id, false};
            return true;
        }
        // The counts are stored beside the list, so history() and controllers() show them without
        // reading its rows.
        const ListCounts counts = CountList(held);
        const QString uuid = newUuid();
        // RETURNING hands back the id the database gave the row. It has to be fetched with next(),
        // and the key rows below are filed under it.
        if (!RunQuery(
                q,
                QStringLiteral("INSERT INTO snapshots (uuid, serial, taken, seen, source, digest, key_count,"
                               " active_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"),
                {uuid, serial, dialect.time(when), dialect.time(when), source, digest, counts.keys, counts.active}) ||
            !q.next())
            return file.failed(q);
        const qint64 id = q.value(0).toLongLong();
        // The INSERT stays active while its returned row is held; it is ended before further
        // statements write.
        q.finish();
        QSqlError error;
        if (!InsertListRows(db(), id, held, &error))
            return file.failed(error);
        // A list older than the latest (a PC whose clock is behind) goes into the history only.
        if ((!latest || when.toUTC() >= latest->seen) && !SetLatestList(db(), serial, id, held, &error))
            return file.failed(error);
        if (!enqueue(EntryKind::List, uuid, when))
            return false;
        if (stored)
            *stored = {id, true};
        return true;
    }

    // detail: what the server needs beyond the entry (an identification entry's new name).
    bool putJournal(const QString& serial, const QDateTime& when, JournalKind kind, const QString& change,
                    const QString& detail = {})
    {
        // The entry keeps finished text and not the values behind it, so a later change of wording
        // touches new entries only. The kind is the exception: it is stored as a code and turned
        // back on reading.
        QSqlQuery q(db());
        const QString uuid = newUuid();
        if (!RunQuery(q,
                      QStringLiteral("INSERT INTO journal (uuid, serial, at, os_user, kind, change)"
                                     " VALUES (?, ?, ?, ?, ?, ?)"),
                      {uuid, serial, dialect.time(when), NotNullText(osUser), kindCode(kind), NotNullText(change)}))
            return file.failed(q);
        return enqueue(EntryKind::Journal, uuid, when, {}, detail);
    }

    // A journal entry of a write that changes nothing but the journal (and the controller's row).
    bool journalOnly(const TConnectedDevice& facts, const QDateTime& when, JournalKind kind, const QString& change,
                     const std::function<bool()>& more = {}, const QString& detail = {})
    {
        const QString serial = facts.SerialNumber.trimmed();
        // The steps run in this order, and the first false ends the chain and the write. `more`
        // comes last but inside the same write, so when it fails, the journal entry goes with it.
        return write([&] {
            return validArguments(serial, when) && putController(facts, when, false) &&
                putJournal(serial, when, kind, change, detail) && (!more || more());
        });
    }
};

Register::Register(QString osUser) : d(std::make_unique<Impl>(std::move(osUser))) {}
// Names the person by the account the operating system reports; the other constructor lets the
// caller give the name.
Register::Register() : Register(OsUserName()) {}
// Defined here because unique_ptr can delete Impl only where its type is complete.
Register::~Register() = default;

bool Register::open(const QString& path, int busyBoundMs, OpenCheck check)
{
    // A light open leaves the growing tables unchecked, and CheckWhole() can be run on them
    // afterwards. With another value of check the list of exceptions stays as it was made.
    store::SqliteFile::Options options;
    options.busyBoundMs = busyBoundMs;
    // The tables that grow with every list stored or event archived; the others are small
    // whatever the history.
    if (check == OpenCheck::Light)
        options.uncheckedAtOpen = {QStringLiteral("snapshot_keys"), QStringLiteral("latest_keys"),
                                   QStringLiteral("latest_blocks"), QStringLiteral("log_events")};
    options.check = eventlog::CheckSharedArchiveRanges;
    const bool ok = d->file.open(path, RegisterSqliteSchema(), options);
    d->failure = ok ? Failure{} : d->file.failure();
    // An open that failed is not a failed write. With false here the text can say, where the
    // problem calls for it, that the file was not changed.
    d->writeFailed = false;
    return ok;
}

bool Register::isOpen() const
{
    return d->file.isOpen();
}

void Register::close()
{
    d->file.close();
}

const QString& Register::path() const
{
    return d->file.path();
}

// A reference to the one place the calls report into: the next read or write overwrites it, so
// copy it to keep it.
const store::Failure& Register::failure() const
{
    return d->failure;
}

// Works from the path alone and leaves d untouched: the outcome is in the returned value only, and
// failure() of an open register does not change.
store::Failure Register::CheckWhole(const QString& path)
{
    return store::CheckWhole(path, RegisterSqliteSchema());
}

QString Register::failureText() const
{
    return RegisterFailureText(path(), d->failure, d->writeFailed);
}

// Puts together the path, the reason and, where it applies, what became of the file. It takes all
// it needs as arguments, so a result of CheckWhole() can be told in the same words. Without a
// failure the text is empty.
QString RegisterFailureText(const QString& path, const store::Failure& f, bool writeFailed)
{
    if (!f)
        return {};
    // The lines of this text are parted by \r, those of the journal's texts by \n.
    QString out = QStringLiteral("Registar: ") + QDir::toNativeSeparators(path) + QLatin1Char('\r') + f.reason;
    // Comes before the switch, so a write that failed on a damaged file tells of the lost record
    // and not that the file was left unchanged.
    if (writeFailed)
        return out + QLatin1Char('\r') + QStringLiteral("Ništa od ovog upisa nije zabeleženo u registar.");
    // The six cases are about what the path or the file turned out to be or hold. Others, Busy
    // among them, end with the reason.
    switch (f.problem) {
    case Problem::Link:
    case Problem::NotAFile:
    case Problem::NotOurs:
    case Problem::NewerVersion:
    case Problem::Damaged:
    case Problem::OutOfRange:
        out += QLatin1Char('\r') + QStringLiteral("Datoteka nije menjana.");
        break;
    default:
        break;
    }
    return out;
}

// Records one connect: a row in connects each time, the controller's facts, its masters, and the
// key list if one was read. A null keysRead means that no list was read, and the stored lists stay
// as they are; a pointer to an empty vector is stored as a list without keys.
bool Register::recordConnect(const TConnectedDevice& facts, const QDateTime& when, const std::vector<KeyRow>* keysRead,
                             StoredList* stored)
{
    const QString serial = facts.SerialNumber.trimmed();
    // Prepared outside the write, so the file is not held while the rows are converted.
    const std::vector<KeyRow> held = keysRead ? ListAsRead(*keysRead, facts.hasKeyTimers()) : std::vector<KeyRow>();
    return d->write([&] {
        if (!d->validArguments(serial, when))
            return false;
        QSqlQuery q(d->db());
        const QString uuid = newUuid();
        if (!RunQuery(q,
                      QStringLiteral("INSERT INTO connects (uuid, serial, at, os_user, model, identification, firmware,"
                                     " max_keys) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                      {uuid, serial, d->dialect.time(when), NotNullText(d->osUser), NotNullText(facts.ModelName),
                       NotNullText(facts.Identification), int(facts.VersionByte), NotNullText(facts.MaxKeys)}))
            return d->file.failed(q);
        // Each step runs only if the one before it worked. `stored` is left untouched when there
        // was no list.
        return d->enqueue(EntryKind::Connect, uuid, when) && d->putController(facts, when, true) &&
            d->putMasters(serial, facts.MasterKeyIds, kRead, when) &&
            (!keysRead || d->storeList(serial, held, kRead, when, stored));
    });
}

// Stores the list the controller holds after a write, and a journal entry telling how it differs
// from the one before. Both go into one write, so neither stands in the register without the
// other.
bool Register::recordKeyListWrite(const TConnectedDevice& facts, const std::vector<KeyRow>& rowsInWriteOrder,
                                  const QDateTime& when, StoredList* stored)
{
    const QString serial = facts.SerialNumber.trimmed();
    // storeList() compares digests, so the rows are brought from write order into the form the
    // controller holds; otherwise the same list read at the next connect could count as a new one.
    const std::vector<KeyRow> held = ListAsHeld(rowsInWriteOrder, facts.hasKeyTimers());
    const ListCounts counts = CountList(held);
    return d->write([&] {
        if (!d->validArguments(serial, when) || !d->putController(facts, when, false))
            return false;
        // Read before storeList(), which may make the new list the latest; looked up afterwards,
        // the list would be compared with itself.
        std::optional<Impl::Latest> latest;
        if (!d->latestOf(serial, &latest))
            return false;
        // Stays empty when the register has no earlier list. Every key then counts as new, and the
        // sentence added below tells the reader why.
        std::vector<KeyRow> before;
        if (latest) {
            QSqlError error;
            bool outOfRange = false;
            if (!ReadListRows(d->db(), latest->id, &before, &error, &outOfRange))
                return outOfRange ? d->file.refuse(Problem::OutOfRange,
                                                   QStringLiteral("U registru su vrednosti van dozvoljenog opsega."))
                                  : d->file.failed(error);
        }
        QString change = QStringLiteral("Upisano ključeva: %1 (aktivnih %2).").arg(counts.keys).arg(counts.active);
        if (!latest)
            change += QLatin1Char('\n') + QStringLiteral("Prethodna lista ovog kontrolera nije u registru.");
        change += QStringLiteral("\n\n") + KeyListDiffText(DiffKeyLists(before, held));
        // The journal gets its entry even when the list is the same as before and storeList() adds
        // no snapshot: the write itself took place.
        return d->storeList(serial, held, kWritten, when, stored) &&
            d->putJournal(serial, when, JournalKind::KeyList, change);
    });
}

// Only the journal is written. No list is stored, since what the controller now holds is not
// known, and the register goes on showing the list from before the failed write.
bool Register::recordKeyListWriteFailed(const TConnectedDevice& facts, const QDateTime& when)
{
    return d->journalOnly(facts, when, JournalKind::KeyList,
                          QStringLiteral("Upis liste ključeva nije završen: kontroler drži delimično upisanu listu."));
}

bool Register::recordAccessControl(const TConnectedDevice& facts, const AccessControlValues& before,
                                   const AccessControlValues& after, const QDateTime& when)
{
    // Spelled out as std::function because line() deduces its type from all its arguments, and a
    // bare lambda would not match the parameter. The argument types have to be those of the
    // compared fields.
    const std::function<QString(const int&)> mode = [](const int& m) { return modeText(m); };
    const std::function<QString(const std::uint32_t&)> span = [](const std::uint32_t& t) { return TimeSpanText(t); };
    // All three settings are listed whether they changed or not; line() shows an arrow only for
    // those that did.
    const QStringList lines = {
        line(QStringLiteral("Način rada"), before.operatingMode, after.operatingMode, mode),
        line(QStringLiteral("Vreme uključenosti"), before.lockOnTime, after.lockOnTime, span),
        line(QStringLiteral("Zaštitna pauza"), before.protectivePause, after.protectivePause, span),
    };
    return d->journalOnly(facts, when, JournalKind::AccessControl, lines.join(QLatin1Char('\n')));
}

// Tells the state after the write only; the value before it is not passed in.
bool Register::recordLogOption(const TConnectedDevice& facts, bool blockRelayOnLogError, const QDateTime& when)
{
    return d->journalOnly(facts, when, JournalKind::LogOption,
                          QStringLiteral("Blokiranje releja kada upis u dnevnik ne uspe: ") +
                              (blockRelayOnLogError ? QStringLiteral("uključeno") : QStringLiteral("isključeno")));
}

bool Register::recordAccessPoint(const TConnectedDevice& facts, const AccessPointValues& values, const QDateTime& when)
{
    // Indexed by the number of the encryption value, so the order here has to follow that of the
    // enum.
    static const char* const kEncryption[] = {"Open", "WPA_PSK", "WPA2_PSK", "WPA_WPA2_PSK"};
    // Keeps the index inside the four names. A value beyond them gets the nearest: 7 becomes 3,
    // WPA_WPA2_PSK.
    const int e = std::clamp(int(values.encryption), 0, 3);
    QStringList lines = {
        QStringLiteral("Naziv mreže: ") + accesspoint::SampleSsid(values.ssid, facts.SerialNumber.trimmed()),
        QStringLiteral("Enkripcija: ") + QLatin1String(kEncryption[e]),
        QStringLiteral("Kanal: %1").arg(values.channel),
        QStringLiteral("Vremensko ograničenje: %1 min").arg(values.timeLimitMinutes),
    };
    // An open network has no password, so the remark would make no sense there.
    if (values.encryption != accesspoint::Encryption::Open)
        lines << QStringLiteral("Lozinka mreže se ne beleži.");
    return d->journalOnly(facts, when, JournalKind::AccessPoint, lines.join(QLatin1Char('\n')));
}

// Both kinds of masters are journaled, but only the controller's own go into the masters table,
// from which ownersAt() names events.
bool Register::recordMasters(const TConnectedDevice& facts, bool wifi, const std::array<QString, 3>& before,
                             const std::array<QString, 3>& after, const QDateTime& when)
{
    const std::function<QString(const QString&)> shown = [](const QString& id) { return masterText(id); };
    QStringList lines;
    // Both sides are normalised before they are compared, so an ID typed in small letters is not
    // told as a change.
    for (int i = 0; i < 3; ++i)
        lines << line((wifi ? QStringLiteral("WiFi MASTER %1") : kMasterName).arg(i + 1),
                      normalKeyId(before[std::size_t(i)]), normalKeyId(after[std::size_t(i)]), shown);
    const QString serial = facts.SerialNumber.trimmed();
    // Runs as the last step of the same write. For WiFi masters it is true at once; for the others
    // the set comes into force at `when`.
    return d->journalOnly(facts, when, wifi ? JournalKind::WifiMasters : JournalKind::Masters,
                          lines.join(QLatin1Char('\n')),
                          [&] { return wifi || d->putMasters(serial, after, kWritten, when); });
}

// Tells only that a password was set or removed; the password itself is not handed to this method.
bool Register::recordPassword(const TConnectedDevice& facts, PasswordChange change, const QDateTime& when)
{
    return d->journalOnly(facts, when, JournalKind::Password,
                          change == PasswordChange::Set ? QStringLiteral("Postavljena je nova lozinka.")
                                                        : QStringLiteral("Lozinka je uklonjena."));
}

// The new name goes to three places in one write: the journal's text, the controller's row, and
// the detail of the outbox entry.
bool Register::recordIdentification(const TConnectedDevice& facts, const QString& before, const QString& after,
                                    const QDateTime& when)
{
    const QString serial = facts.SerialNumber.trimmed();
    return d->journalOnly(
        facts, when, JournalKind::Identification,
        QStringLiteral("Identifikacija: ") + quoted(before) + QStringLiteral(" → ") + quoted(after),
        [&] {
            // The register's controller list shows the name the controller now has.
            QSqlQuery q(d->db());
            // journalOnly() calls putController() without the connect flag, which only makes a
            // missing row, so a name already stored would stay the old one without this statement.
            return RunQuery(q, QStringLiteral("UPDATE controllers SET identification = ? WHERE serial = ?"),
                            {NotNullText(after), serial}) ||
                d->file.failed(q);
        },
        NotNullText(after));
}

// The earlier reading is optional: when the clock was not read, or gave no valid time, its line is
// left out and the entry tells the new time only.
bool Register::recordClock(const TConnectedDevice& facts, const QDateTime& setTo,
                           const std::optional<QDateTime>& before, const QDateTime& when)
{
    QString change = QStringLiteral("Časovnik podešen prema računaru: ") + localText(setTo);
    if (before && before->isValid())
        change += QLatin1Char('\n') + QStringLiteral("Časovnik je pre toga pokazivao: ") + localText(*before);
    return d->journalOnly(facts, when, JournalKind::Clock, change);
}

// Each part has a line only if it was written. The entry is filed under the serial in facts, not
// under the one in `written`, which appears in the text alone.
bool Register::recordFactory(const TConnectedDevice& facts, const FactoryWrite& written, const QDateTime& when)
{
    QStringList lines;
    if (written.deviceType) {
        // A type without a name is shown by its number, so the entry still tells what was written.
        const QString name = factory::DeviceTypeName(*written.deviceType);
        lines << QStringLiteral("Tip uređaja: ") + (name.isEmpty() ? QString::number(*written.deviceType) : name);
    }
    if (written.serialNumber)
        lines << QStringLiteral("Serijski broj: %1").arg(*written.serialNumber);
    if (written.logTotal)
        lines << QStringLiteral("Pokazivači dnevnika: ukupno %1 događaja").arg(*written.logTotal);
    return d->journalOnly(facts, when, JournalKind::FactorySettings, lines.join(QLatin1Char('\n')));
}

// Newest first; of entries with the same time, the one added later comes first. The order is fixed
// in the query, so callers can show the rows as they come.
std::optional<std::vector<JournalEntry>> Register::journal(const QString& serial) const
{
    if (!isOpen())
        return d->notOpen();
    QSqlQuery q(d->db());
    // The rows are read once from first to last, so Qt need not keep those already passed.
    q.setForwardOnly(true);
    if (!RunQuery(q,
                  QStringLiteral("SELECT uuid, serial, at, os_user, kind, change FROM journal WHERE serial = ?"
                                 " ORDER BY at DESC, id DESC"),
                  {serial.trimmed()}))
        return d->readFailed(q.lastError());
    return d->readRows<JournalEntry>(q, [&]() -> std::optional<JournalEntry> {
        JournalEntry e{q.value(0).toString(), q.value(1).toString(),         d->dialect.time(q.value(2)),
                       q.value(3).toString(), kindOf(q.value(4).toString()), q.value(5).toString()};
        // One entry without a valid time fails the whole journal as out of range.
        if (!e.when.isValid())
            return std::nullopt;
        return e;
    });
}

// One row for each controller, with the counts of its latest list if it has one. The LEFT JOINs
// keep a controller that has none; plain joins would drop it from the list.
std::optional<std::vector<ControllerInfo>> Register::controllers() const
{
    if (!isOpen())
        return d->notOpen();
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    if (!RunQuery(q,
                  QStringLiteral("SELECT c.serial, c.model, c.identification, c.firmware, c.max_keys, c.first_connect,"
                                 " c.last_connect, s.key_count, s.active_count FROM controllers c"
                                 " LEFT JOIN latest_lists t ON t.serial = c.serial"
                                 " LEFT JOIN snapshots s ON s.id = t.snapshot ORDER BY c.serial")))
        return d->readFailed(q.lastError());
    return d->readRows<ControllerInfo>(q, [&]() -> std::optional<ControllerInfo> {
        ControllerInfo c;
        c.serial = q.value(0).toString();
        c.model = q.value(1).toString();
        c.identification = q.value(2).toString();
        // Stored as a number but kept as one byte. Checked before the cast, which would turn 256
        // into 0.
        const std::optional<qint64> firmware = IntIn(q.value(3), 0, 255);
        c.maxKeys = q.value(4).toString();
        c.firstConnect = d->dialect.time(q.value(5));
        c.lastConnect = d->dialect.time(q.value(6));
        if (!firmware || !c.firstConnect.isValid() || !c.lastConnect.isValid())
            return std::nullopt;
        c.versionByte = std::uint8_t(*firmware);
        c.firmware = VersionText(c.versionByte);
        // NULL comes from the LEFT JOIN and means no list. `latest` then stays empty, which
        // differs from a list with 0 keys.
        if (!q.value(7).isNull()) {
            const std::optional<qint64> keys = IntIn(q.value(7), 0, keylist::kSlots);
            // The number of active keys is bounded by the number of keys: 5 keys with 6 active
            // fails the read. If the first count is already wrong, the second is not looked at and
            // the same test catches both.
            const std::optional<qint64> active = keys ? IntIn(q.value(8), 0, *keys) : std::nullopt;
            if (!active)
                return std::nullopt;
            c.latest = ListCounts{int(*keys), int(*active)};
        }
        return c;
    });
}

// The controller's lists by the time each was first taken, newest first. `seen` may be much later
// than `taken` when the same list was met again and again.
std::optional<std::vector<SnapshotInfo>> Register::history(const QString& serial) const
{
    if (!isOpen())
        return d->notOpen();
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    if (!RunQuery(q,
                  QStringLiteral("SELECT id, uuid, serial, taken, seen, source, key_count, active_count FROM snapshots"
                                 " WHERE serial = ? ORDER BY taken DESC, id DESC"),
                  {serial.trimmed()}))
        return d->readFailed(q.lastError());
    return d->readRows<SnapshotInfo>(q, [&]() -> std::optional<SnapshotInfo> {
        SnapshotInfo s;
        const std::optional<qint64> id = IntIn(q.value(0), 1, std::numeric_limits<qint64>::max());
        s.uuid = q.value(1).toString();
        s.serial = q.value(2).toString();
        s.taken = d->dialect.time(q.value(3));
        s.seen = d->dialect.time(q.value(4));
        const QString source = q.value(5).toString();
        const std::optional<qint64> keys = IntIn(q.value(6), 0, keylist::kSlots);
        const std::optional<qint64> active = keys ? IntIn(q.value(7), 0, *keys) : std::nullopt;
        // The source is tested against both words here because the assignment below takes anything
        // but "read" for "written".
        if (!id || !s.taken.isValid() || !s.seen.isValid() || !active || (source != kRead && source != kWritten))
            return std::nullopt;
        s.id = *id;
        s.source = source == kRead ? ListSource::Read : ListSource::Written;
        s.counts = {int(*keys), int(*active)};
        return s;
    });
}

// The rows of one stored list, by the id history() gives. This is a single read, so it reports
// through failure directly and not through file.
std::optional<std::vector<KeyRow>> Register::snapshotRows(qint64 snapshot) const
{
    if (!isOpen())
        return d->notOpen();
    std::vector<KeyRow> rows;
    QSqlError error;
    bool outOfRange = false;
    if (!ReadListRows(d->db(), snapshot, &rows, &error, &outOfRange))
        return d->readFailed(error, outOfRange);
    return d->read(std::move(rows));
}

// The order of the arguments gives the direction: keys that only `newer` holds count as added.
// When either list cannot be read, snapshotRows() has already set the failure.
std::optional<KeyListDiff> Register::diff(qint64 older, qint64 newer) const
{
    const std::optional<std::vector<KeyRow>> a = snapshotRows(older);
    if (!a)
        return std::nullopt;
    const std::optional<std::vector<KeyRow>> b = snapshotRows(newer);
    if (!b)
        return std::nullopt;
    return DiffKeyLists(*a, *b);
}

// Searches the latest lists of all controllers. The database narrows the blocks, then their rows;
// a query of more than kSqlWords words is checked again here in full. A hit carries the time its
// list was last seen, so the reader can judge how fresh it is.
std::optional<SearchResult> Register::search(const QString& typed, int limit) const
{
    if (!isOpen())
        return d->notOpen();
    const textfold::TextQuery query(typed);
    SearchResult out;
    // Nothing to look for is a successful search without hits, so an empty search box does not
    // raise a failure.
    if (query.isEmpty() || limit <= 0)
        return d->read(out);
    // No row can hold a word this long, and all words have to match, so the answer is known to be
    // empty without asking the database.
    for (int i = 0; i < query.wordCount(); ++i)
        if (query.word(i).d.size() > kLongestWord)
            return d->read(out);
    // The first words go to the database; a query of more is checked whole on what they find.
    const bool checkHere = query.wordCount() > kSqlWords;
    // The aliases b and l given here have to be those the statement uses for latest_blocks and
    // latest_keys.
    const SqlCondition blocks = BlockCondition(query, QStringLiteral("b"), kSqlWords);
    const SqlCondition rows = RowCondition(query, QStringLiteral("l"), kSqlWords);

    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    // Values are bound by position, so they follow the order of the placeholders: the blocks'
    // condition, the rows' condition, then the limit if there is one.
    QVariantList values = blocks.values + rows.values;
    // The blocks that can match first, then only their rows, in the tables' own order: the rows
    // come as they are found, and a search that finds much ends at its limit.
    QString sql =
        QStringLiteral("SELECT l.serial, c.identification, c.model, l.position, l.key_id, l.owner, l.flat,"
                       " l.status, l.timer, s.seen FROM latest_blocks b JOIN latest_keys l"
                       " ON l.serial = b.serial AND l.position >= b.block * %1 AND l.position < (b.block + 1) * %1"
                       " JOIN controllers c ON c.serial = l.serial JOIN snapshots s ON s.id = l.snapshot"
                       " WHERE ")
            .arg(kSearchBlock) +
        blocks.sql + QStringLiteral(" AND ") + rows.sql + QStringLiteral(" ORDER BY b.serial, b.block, l.position");
    // One row more than asked for shows whether there are others: for a limit of 100 the database
    // gives up to 101, and the last only sets `more`. A query checked here gets no LIMIT, since
    // rows the database finds may still drop out below and too few would be left.
    if (!checkHere) {
        sql += QStringLiteral(" LIMIT ?");
        values << limit + 1;
    }
    if (!RunQuery(q, sql, values))
        return d->readFailed(q.lastError());
    while (q.next()) {
        SearchHit hit;
        hit.serial = q.value(0).toString();
        hit.identification = q.value(1).toString();
        hit.model = q.value(2).toString();
        // Positions count from 0, so the last one allowed is kSlots - 1.
        const std::optional<qint64> position = IntIn(q.value(3), 0, keylist::kSlots - 1);
        std::optional<KeyRow> row = RowFrom(q.value(4), q.value(5), q.value(6), q.value(7), q.value(8));
        hit.listSeen = d->dialect.time(q.value(9));
        if (!position || !row || !hit.listSeen.isValid())
            return d->outOfRange();
        // For a query of 20 words the database tested the first 16; this tests the row against all
        // 20.
        if (checkHere && !KeyRowMatches(*row, query))
            continue;
        // Stands after the match and before the hit is added: `more` is set only by a row that
        // truly matches, and the result does not grow past the limit.
        if (int(out.hits.size()) == limit) {
            out.more = true;
            break;
        }
        hit.position = int(*position);
        hit.row = std::move(*row);
        out.hits.push_back(std::move(hit));
    }
    if (q.lastError().isValid())
        return d->readFailed(q.lastError());
    return d->read(std::move(out));
}

// Marks a key as lost, once. A text that is not a usable key ID, or is the empty or the all-ones
// ID, is turned away before the file is touched, so failure() says nothing about it.
MarkResult Register::markLost(const QString& keyId, const QString& note, const QDateTime& when)
{
    const QString id = normalKeyId(keyId);
    if (!IsWireableKeyId(id) || id == kEmptyKeyId || id == kAllOnesKeyId)
        return MarkResult::NotAKeyId;
    bool added = false;
    const bool ok = d->write([&] {
        if (!when.isValid())
            return d->refuse(QStringLiteral("Vreme upisa nije poznato."));
        QSqlQuery q(d->db());
        const QString uuid = newUuid();
        // A mark that conflicts with one already there adds nothing and is no error; the first
        // mark keeps its note, time and name.
        if (!RunQuery(
                q,
                QStringLiteral("INSERT INTO lost_keys (uuid, key_id, note, marked, marked_by) VALUES (?, ?, ?, ?, ?)"
                               " ON CONFLICT DO NOTHING"),
                {uuid, id, NotNullText(note), d->dialect.time(when), NotNullText(d->osUser)}))
            return d->file.failed(q);
        // The count tells a new mark from one that was there already, and only a new one is queued
        // for the shared register.
        added = q.numRowsAffected() > 0;
        return !added || d->enqueue(EntryKind::Lost, uuid, when);
    });
    // Looked at before `added`, which may already be true when queueing failed and the mark was
    // not kept.
    if (!ok)
        return MarkResult::Failed;
    return added ? MarkResult::Marked : MarkResult::AlreadyLost;
}

// Takes back the mark of a lost key. False means either that the write failed or that the key had
// no open mark; failure() tells which, as a write that worked clears it.
bool Register::clearLost(const QString& keyId, const QDateTime& when)
{
    const QString id = normalKeyId(keyId);
    bool cleared = false;
    const bool ok = d->write([&] {
        if (!when.isValid())
            return d->refuse(QStringLiteral("Vreme upisa nije poznato."));
        QSqlQuery q(d->db());
        const QString uuid = newUuid();
        // The row is kept and only closed, so the register still knows who marked the key and who
        // cleared it. RETURNING gives the mark's own uuid, which the outbox entry refers to beside
        // the new one for the clearing.
        if (!RunQuery(q,
                      QStringLiteral("UPDATE lost_keys SET cleared = ?, cleared_by = ?, cleared_uuid = ?"
                                     " WHERE key_id = ? AND cleared IS NULL RETURNING uuid"),
                      {d->dialect.time(when), NotNullText(d->osUser), uuid, id}))
            return d->file.failed(q);
        // No row and no error means there was nothing to clear: the write succeeds and queues
        // nothing.
        if (!q.next())
            return !q.lastError().isValid() || d->file.failed(q);
        cleared = true;
        const QString mark = q.value(0).toString();
        q.finish();
        return d->enqueue(EntryKind::Found, uuid, when, mark, NotNullText(d->osUser));
    });
    // Both are needed: `cleared` is already true when queueing the entry fails, though the mark
    // then stays open.
    return ok && cleared;
}

namespace {

// Reads the five columns of kMarkColumns, in that order, beginning at `from`. False means a time
// or a key ID the program cannot take, and the callers fail the whole read on it.
bool readMark(const QSqlQuery& q, int from, const Dialect& dialect, LostMark* mark)
{
    mark->uuid = q.value(from).toString();
    mark->keyId = q.value(from + 1).toString();
    mark->note = q.value(from + 2).toString();
    mark->marked = dialect.time(q.value(from + 3));
    mark->markedBy = q.value(from + 4).toString();
    return mark->marked.isValid() && IsWireableKeyId(mark->keyId);
}

// The order belongs to readMark(), and the alias k to the statements. A column added here shifts
// the numbers lostKeysHeldActive() uses for those after the mark.
const char* const kMarkColumns = "k.uuid, k.key_id, k.note, k.marked, k.marked_by";

}  // namespace

// The marks still open, newest first; cleared ones stay in the table but are not given.
std::optional<std::vector<LostMark>> Register::lostKeys() const
{
    if (!isOpen())
        return d->notOpen();
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    if (!RunQuery(q,
                  QStringLiteral("SELECT %1 FROM lost_keys k WHERE k.cleared IS NULL ORDER BY k.marked DESC, k.id DESC")
                      .arg(QLatin1String(kMarkColumns))))
        return d->readFailed(q.lastError());
    return d->readRows<LostMark>(q, [&]() -> std::optional<LostMark> {
        LostMark m;
        if (!readMark(q, 0, d->dialect, &m))
            return std::nullopt;
        return m;
    });
}

// Which controllers still let a lost key in, by the latest list of each. A key held active by two
// controllers gives two holders, each with the same mark.
std::optional<std::vector<LostKeyHolder>> Register::lostKeysHeldActive() const
{
    if (!isOpen())
        return d->notOpen();
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    if (!RunQuery(
            q,
            QStringLiteral("SELECT %1, l.serial, c.identification, l.key_id, l.owner, l.flat, l.status, l.timer"
                           " FROM lost_keys k JOIN latest_keys l ON l.key_id = k.key_id"
                           " JOIN controllers c ON c.serial = l.serial"
                           " WHERE k.cleared IS NULL AND l.status = ? ORDER BY k.key_id, c.identification, l.serial")
                .arg(QLatin1String(kMarkColumns)),
            {kStatusActive}))
        return d->readFailed(q.lastError());
    return d->readRows<LostKeyHolder>(q, [&]() -> std::optional<LostKeyHolder> {
        LostKeyHolder h;
        // The mark takes columns 0 to 4, the serial is 5, the identification 6, and the key's row
        // 7 to 11.
        std::optional<KeyRow> row = RowFrom(q.value(7), q.value(8), q.value(9), q.value(10), q.value(11));
        if (!readMark(q, 0, d->dialect, &h.mark) || !row)
            return std::nullopt;
        h.serial = q.value(5).toString();
        h.identification = q.value(6).toString();
        h.row = std::move(*row);
        return h;
    });
}

// Works on the rows it is given and not on stored lists, so a list can be tested that is not in
// the register. The marks come back in the order of the rows.
std::optional<std::vector<LostMark>> Register::lostKeysActiveIn(const std::vector<KeyRow>& rows) const
{
    const std::optional<std::vector<LostMark>> marks = lostKeys();
    if (!marks)
        return std::nullopt;
    // Points into *marks, which lives to the end of the method and is not changed meanwhile; what
    // goes into `out` is a copy.
    QHash<QString, const LostMark*> byId;
    for (const LostMark& m : *marks)
        byId.insert(m.keyId, &m);
    std::vector<LostMark> out;
    // A key that stands in two active slots is reported once.
    QSet<QString> named;
    for (const KeyRow& row : rows) {
        if (!RowActive(row))
            continue;
        const QString id = normalKeyId(row.KeyID);
        const auto it = byId.constFind(id);
        if (it != byId.constEnd() && !named.contains(id)) {
            named.insert(id);
            out.push_back(**it);
        }
    }
    return out;
}

// Names the holder of each event's key as of the event's time: a master if the set then in force
// has the ID, else the owner in the list then in force. The result has one entry per event, at the
// same index, and an empty text where no name was found. The names are settled in two passes, the
// first with the file and the second in memory.
std::optional<std::vector<QString>> Register::ownersAt(const QString& serial, const std::vector<EventKey>& events) const
{
    if (!isOpen())
        return d->notOpen();
    const QString s = serial.trimmed();
    // The controller's lists and master sets by the time each came into force.
    std::vector<std::pair<QDateTime, qint64>> lists;
    std::vector<std::pair<QDateTime, std::array<QString, 3>>> masters;
    // Both timelines are read in rising order of time, which the binary search in inForce()
    // depends on.
    auto readTimelines = [&] {
        QSqlQuery q(d->db());
        q.setForwardOnly(true);
        if (!RunQuery(q, QStringLiteral("SELECT taken, id FROM snapshots WHERE serial = ? ORDER BY taken, id"), {s}))
            return d->file.failed(q);
        while (q.next()) {
            const QDateTime taken = d->dialect.time(q.value(0));
            const std::optional<qint64> id = IntIn(q.value(1), 1, std::numeric_limits<qint64>::max());
            if (!taken.isValid() || !id)
                return d->refuseOutOfRange();
            lists.emplace_back(taken, *id);
        }
        if (!RunQuery(q,
                      QStringLiteral("SELECT since, master1, master2, master3 FROM masters WHERE serial = ?"
                                     " ORDER BY since, id"),
                      {s}))
            return d->file.failed(q);
        while (q.next()) {
            const QDateTime since = d->dialect.time(q.value(0));
            if (!since.isValid())
                return d->refuseOutOfRange();
            masters.push_back({since, {q.value(1).toString(), q.value(2).toString(), q.value(3).toString()}});
        }
        return !q.lastError().isValid() || d->file.failed(q);
    };

    // The entry in force at t: the last that came before it, or the first for times before any.
    auto inForce = [](const auto& timeline, const QDateTime& t) -> std::ptrdiff_t {
        // -1 stands for no entry at all, which is why the result is signed.
        if (timeline.empty())
            return -1;
        // Finds the first entry later than t; the one before it is in force. With lists from 08:00
        // and 12:00, an event at 10:00 gets index 0 and one at exactly 12:00 gets index 1. One at
        // 07:00 lies before both and gets 0, the earliest list known.
        const auto after = std::upper_bound(timeline.begin(), timeline.end(), t,
                                            [](const QDateTime& x, const auto& entry) { return x < entry.first; });
        return after == timeline.begin() ? 0 : std::distance(timeline.begin(), after) - 1;
    };

    std::vector<QString> owners(events.size());
    // The lists the events need, each read once.
    QHash<qint64, QHash<QString, QString>> ownersOf;
    // Stays -1 for an event that needs no list: its time is not valid, a master has named it, or
    // the controller has no lists.
    std::vector<std::ptrdiff_t> listOf(events.size(), -1);
    auto readLists = [&] {
        // nameEvents() has put in the ids with empty hashes; here each is filled with the owners
        // by key ID.
        for (auto it = ownersOf.begin(); it != ownersOf.end(); ++it) {
            std::vector<KeyRow> rows;
            QSqlError error;
            bool outOfRange = false;
            if (!ReadListRows(d->db(), it.key(), &rows, &error, &outOfRange))
                return outOfRange ? d->refuseOutOfRange() : d->file.failed(error);
            // An ID the list holds twice is named after its first slot.
            for (auto r = rows.rbegin(); r != rows.rend(); ++r)
                it.value().insert(r->KeyID, r->Owner);
        }
        return true;
    };
    // Passed whole to readTogether(), so the timelines and the lists they point to come from one
    // state of the file, even if another program writes meanwhile.
    auto nameEvents = [&] {
        if (!readTimelines())
            return false;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const EventKey& e = events[i];
            if (!e.when.isValid())
                continue;
            const QString id = normalKeyId(e.keyId);
            const std::ptrdiff_t m = inForce(masters, e.when);
            // The empty ID is left out because an unused master may be stored as that ID, and an
            // event without a key would then be named after it.
            if (m >= 0 && id != kEmptyKeyId) {
                const auto& set = masters[std::size_t(m)].second;
                const auto found = std::find(set.begin(), set.end(), id);
                if (found != set.end()) {
                    owners[i] = kMasterName.arg(std::distance(set.begin(), found) + 1);
                    continue;
                }
            }
            listOf[i] = inForce(lists, e.when);
            // Putting in the same id again replaces an empty hash with an empty one; nothing is
            // lost, as the lists are read only after this loop.
            if (listOf[i] >= 0)
                ownersOf.insert(lists[std::size_t(listOf[i])].second, {});
        }
        return readLists();
    };
    if (!d->readTogether(nameEvents))
        return std::nullopt;
    // The second pass needs no database: it looks up the events the masters did not name. A key
    // the list does not hold leaves the name empty.
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (listOf[i] < 0)
            continue;
        const QHash<QString, QString>& byId = ownersOf[lists[std::size_t(listOf[i])].second];
        const QString id = normalKeyId(events[i].keyId);
        // The ID is tried as it stands first, so a list that holds this very ID wins over one
        // reached by removing the mark.
        auto found = byId.constFind(id);
        // An event's ID with the inactive mark is the key the list holds unmarked.
        if (found == byId.constEnd())
            found = byId.constFind(UnmarkInactive(id).keyId);
        if (found != byId.constEnd())
            owners[i] = *found;
    }
    return d->read(std::move(owners));
}

// --- the event archive ----------------------------------------------------------------------

namespace {

// The controller's clock keeps wall-clock fields; the PC's zone tells the moment they meant.
QDateTime Moment(const std::optional<QDateTime>& wall)
{
    // No time, or one that is not valid, gives an invalid moment, and ownersAt() leaves such an
    // event without a name.
    if (!wall || !wall->isValid())
        return {};
    // Rebuilt from date and time alone, so the fields are read as local time whatever zone the
    // value carried. On a PC two hours ahead of UTC, 14:00 on the controller becomes 12:00 UTC.
    return QDateTime(wall->date(), wall->time()).toUTC();
}

// Translates the archive's problems into the register's, so one failure text serves both. What has
// no case of its own becomes WriteFailed.
Problem ArchiveProblem(eventlog::EventArchive::Problem p)
{
    using A = eventlog::EventArchive::Problem;
    switch (p) {
    case A::Busy:
        return Problem::Busy;
    case A::Damaged:
        return Problem::Damaged;
    case A::ReadFailed:
        return Problem::ReadFailed;
    // Told as out of range, which also brings the sentence that the file was not changed when no
    // write was under way.
    case A::NotAnArchive:
        return Problem::OutOfRange;
    default:
        return Problem::WriteFailed;
    }
}

}  // namespace

// Adds a download's events to the controller's archive, first replacing their owners with the
// names the register knows for the time of each event. The rows come by value because the names
// are changed in them.
eventlog::MergeOutcome Register::mergeEvents(const TConnectedDevice& facts, std::vector<eventlog::LogRow> rows,
                                             const eventlog::DownloadFacts& download)
{
    if (!isOpen()) {
        d->notOpen();
        return {};
    }
    const QString serial = facts.SerialNumber.trimmed();
    // Built in the order of the rows, so the names come back under the same indexes. A name that
    // is found is cut to the archive's width; an empty one leaves the download's own, and so does
    // an event of a clock being set.
    std::vector<EventKey> keys;
    keys.reserve(rows.size());
    for (const eventlog::LogRow& r : rows)
        keys.push_back({r.keyIdText(), Moment(r.time)});
    // A failed read leaves the download's own names: the merge is not to be lost for them.
    if (const std::optional<std::vector<QString>> owners = ownersAt(serial, keys))
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].code != eventlog::kClockSet && !(*owners)[i].isEmpty())
                rows[i].Owner = (*owners)[i].left(eventlog::kOwnerWidth);
    // Works on the register's own file. The hook is set before the merge, since it is called for
    // the events the merge adds.
    eventlog::EventArchive archive(d->file);
    archive.setAddedHook(d->queueEvents(serial));
    eventlog::MergeOutcome out;
    if (archive.openShared(serial, eventlog::EventArchive::Mode::ReadWrite))
        out = archive.merge(rows, download);
    if (!out.ok) {
        // Replaces whatever ownersAt() left in failure, so the caller hears of the merge and not
        // of the names.
        d->failure = {ArchiveProblem(archive.problem()), archive.problemText(), archive.problemDetail()};
        // A controller without a serial is no failed write, so the text leaves out that nothing of
        // it was kept.
        d->writeFailed = archive.problem() != eventlog::EventArchive::Problem::NoSerial;
        return out;
    }
    d->failure = {};
    d->writeFailed = false;
    return out;
}

// Opens a controller's archive for reading only. nullptr means failure() has the reason.
std::unique_ptr<eventlog::EventArchive> Register::archive(const QString& serial)
{
    if (!isOpen()) {
        d->notOpen();
        return nullptr;
    }
    auto archive = std::make_unique<eventlog::EventArchive>(d->file);
    if (!archive->openShared(serial, eventlog::EventArchive::Mode::ReadOnly)) {
        // The register itself is open at this point, so an archive that cannot be opened is told
        // as missing and not as a register that cannot be opened.
        d->failure = {archive->problem() == eventlog::EventArchive::Problem::CannotOpen
                          ? Problem::Missing
                          : ArchiveProblem(archive->problem()),
                      archive->problemText(), archive->problemDetail()};
        d->writeFailed = false;
        return nullptr;
    }
    d->failure = {};
    d->writeFailed = false;
    return archive;
}

// The facts of the archives in the register, in the order of their serials. One that cannot be
// opened is left out and the others are still given.
std::optional<std::vector<eventlog::ArchiveFacts>> Register::archives()
{
    if (!isOpen())
        return d->notOpen();
    // Collected first, with the query in a block of its own, so the SELECT is over before the
    // archives are opened on the same file.
    std::vector<QString> serials;
    {
        QSqlQuery q(d->db());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT serial FROM log_archives ORDER BY serial")))
            return d->readFailed(q.lastError());
        while (q.next())
            serials.push_back(q.value(0).toString().left(40));
        if (q.lastError().isValid())
            return d->readFailed(q.lastError());
    }
    std::vector<eventlog::ArchiveFacts> out;
    bool ok = true;
    d->readTogether([&] {
        for (const QString& serial : serials) {
            eventlog::EventArchive a(d->file);
            if (!a.openShared(serial, eventlog::EventArchive::Mode::ReadOnly))
                continue;
            out.push_back(a.facts());
        }
        return ok;
    });
    return d->read(std::move(out));
}

namespace {

// Stored as the outcome in log_imports and compared on the next run, so the words must not change.
// The first three settle a file; "importing" marks one that was begun and not finished.
const QString kImported = QStringLiteral("imported");
const QString kRefused = QStringLiteral("refused");
const QString kKept = QStringLiteral("kept");
const QString kImporting = QStringLiteral("importing");

}  // namespace

// Takes the archive files of the folder into the register, each judged by the outcome noted for
// its path. A settled file that has not changed is passed over in silence, so the result names
// only the files something was done about. A file refused or kept does not stop the others; a
// register that cannot be read or written, or a request to stop, ends the run.
std::vector<ArchiveImport> Register::importArchiveFiles(const QString& documentsFolder,
                                                        const std::function<bool()>& stop)
{
    std::vector<ArchiveImport> out;
    if (!isOpen() || documentsFolder.isEmpty())
        return out;
    const QDir folder(documentsFolder + QLatin1Char('/') + eventlog::kArchiveFolderName);
    // Links and other things under the name too: opening refuses them, and the operator hears it.
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.sqlite")}, QDir::Files | QDir::System, QDir::Name);
    // The files come by name. Of two for the same controller the first is taken in, and the second
    // then finds the archive there and is kept out.
    for (const QFileInfo& file : files) {
        if (stop && stop())
            break;
        const QString path = file.absoluteFilePath();
        const qint64 size = file.size();
        // Held as the text the register stores, so it can be compared with the earlier note
        // without converting back.
        const QString modified = d->dialect.time(file.lastModified().toUTC()).toString();
        ArchiveImport one;
        one.path = path;

        // What an earlier run made of it.
        QString before;
        {
            QSqlQuery q(d->db());
            if (!RunQuery(q, QStringLiteral("SELECT outcome, size, modified FROM log_imports WHERE path = ?"),
                          {path})) {
                d->readFailed(q.lastError());
                break;
            }
            if (q.next()) {
                before = q.value(0).toString();
                // Size and time together stand for an unchanged file. IntIn gives an optional, and
                // an empty one equals no size, so a note that cannot be read counts as different.
                const bool same = IntIn(q.value(1), 0, std::numeric_limits<qint64>::max()) == size &&
                    q.value(2).toString() == modified;
                if (before != kImporting && same)
                    continue;
                // A settled file that has changed since is judged anew, as if never met. The
                // "importing" mark is kept even then, as it alone lets the import go on into an
                // archive that is already there.
                if (!same && before != kImporting)
                    before.clear();
            }
        }
        // Writes one row for each path, replacing the one before, in a write of its own and apart
        // from the events. The captured size and time are those read at the start of this file's
        // turn.
        auto note = [&](const QString& outcome, const QString& serial, qint64 events) {
            return d->write([&] {
                QSqlQuery q(d->db());
                return RunQuery(
                           q,
                           QStringLiteral("INSERT INTO log_imports (path, size, modified, serial, outcome, events, at)"
                                          " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (path) DO UPDATE SET"
                                          " size = excluded.size, modified = excluded.modified,"
                                          " serial = excluded.serial, outcome = excluded.outcome,"
                                          " events = excluded.events, at = excluded.at"),
                           {path, size, modified, NotNullText(serial), outcome, events,
                            d->dialect.time(QDateTime::currentDateTimeUtc())}) ||
                    d->file.failed(q);
            });
        };

        eventlog::EventArchive source;
        // Noted as refused, so the operator hears of the file once and not at each start, until it
        // changes. The controller is named after the file, as no facts can be had from one that
        // was not opened.
        if (!source.openToImport(path)) {
            one.outcome = ArchiveImport::Outcome::Refused;
            one.serial = file.completeBaseName();
            one.text = source.importProblemText();
            note(kRefused, one.serial, 0);
            out.push_back(std::move(one));
            continue;
        }
        one.serial = source.facts().serialNumber.trimmed();

        // Taken up only when the register has no archive of that controller yet, or this very
        // file's import was under way.
        bool present = false;
        {
            QSqlQuery q(d->db());
            if (!RunQuery(q, QStringLiteral("SELECT COUNT(*) FROM log_archives WHERE serial = ?"), {one.serial}) ||
                !q.next()) {
                d->readFailed(q.lastError());
                break;
            }
            present = q.value(0).toLongLong() > 0;
        }
        // An archive already there may hold events merged since, so a file is let into it only if
        // its own import was under way.
        if (present && before != kImporting) {
            one.outcome = ArchiveImport::Outcome::Kept;
            one.text = QStringLiteral("Arhiva dnevnika kontrolera %1 nije uvezena iz datoteke %2: registar već vodi "
                                      "arhivu tog kontrolera. Datoteka je ostala na mestu.")
                           .arg(one.serial, QDir::toNativeSeparators(path));
            note(kKept, one.serial, 0);
            out.push_back(std::move(one));
            continue;
        }
        // The mark has to be kept before the first events go in. If the program ends midway, the
        // next run finds both the archive and "importing" and goes on; without the mark it would
        // take the archive for a finished one and keep the file out.
        if (before != kImporting && !note(kImporting, one.serial, 0)) {
            one.text = failureText();
            out.push_back(std::move(one));
            break;
        }
        eventlog::EventArchive target(d->file);
        target.setAddedHook(d->queueEvents(one.serial));
        eventlog::EventArchive::Import imported;
        if (target.openShared(one.serial, eventlog::EventArchive::Mode::ReadWrite))
            imported = target.importFrom(source, stop);
        // What this run added, while the note and the text below give the number of events in the
        // whole file. After an import in two runs the figures can differ.
        one.events = imported.added;
        // The note stays at "importing", so the next run tries this file again.
        if (!imported.ok) {
            one.outcome = ArchiveImport::Outcome::Failed;
            one.text = target.problemText();
            out.push_back(std::move(one));
            break;  // the register cannot take more now
        }
        // Stopped on request: what went in stays, the mark stays too, and the next run continues.
        // There is no text, as nothing went wrong.
        if (!imported.complete) {
            one.outcome = ArchiveImport::Outcome::Stopped;
            out.push_back(std::move(one));
            break;
        }
        // Settles the file only after the last event is in; from here on it is passed over while
        // its size and time stay the same.
        note(kImported, one.serial, source.eventCount());
        one.outcome = ArchiveImport::Outcome::Imported;
        one.text = QStringLiteral("Arhiva dnevnika kontrolera %1 (%2 događaja) uvezena je u registar iz datoteke %3. "
                                  "Datoteka je ostala na mestu.")
                       .arg(one.serial)
                       .arg(source.eventCount())
                       .arg(QDir::toNativeSeparators(path));
        out.push_back(std::move(one));
    }
    return out;
}

bool Register::changedElsewhere()
{
    return d->file.changedElsewhere();
}

}  // namespace reg
