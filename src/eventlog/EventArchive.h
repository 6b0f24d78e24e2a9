#pragma once
// The local archive of a controller's events, beyond the 8192 its ring keeps: one SQLite file per
// controller (by serial number), to which every download is merged.
//
// Events are known by their absolute number; an archived number is never stored twice. Each
// event keeps its 16 bytes as read and the owner's name as it was at the download (the bytes do
// not hold it, and the key list changes); the texts are decoded again on reading, so the archive
// stays small and every row reads as the log window shows it.
//
// Beside the events the merge keeps what lets a view of millions of them open at once and answer
// a filter from a few thousand rows: the runs of numbers archived without a hole, the events'
// classes (the same code, key ID and owner texts: a building's log has a few thousand however
// long it grows, so a text is searched once per class), and per block of 65536 keys the count of
// each class and the days its events span. Every query names its table and a key range; when the
// events move into a database shared by many controllers, a controller column joins the keys.
//
// Numbers between the highest archived and the lowest downloaded were overwritten in the ring
// before anyone read them: the merge records them as a gap. The 24-bit counter can start again
// (it wraps, or the log pointers are rewritten at the factory): a download whose records differ
// from the archived ones under the same numbers opens a new era, and numbers count within an era.
//
// The archives of all controllers live in the register's file (its log_ tables): there every
// event's key lies above its archive's number (ArchiveBase), so a controller's events, runs and
// blocks are one range of keys and every query above works on it unchanged. A file of the layout
// of one archive per controller is only read, to be imported once into the register.
//
// A file that cannot be opened, is no archive of this program, has a newer schema, holds any
// schema object this program does not make or a number out of its range, or fails its check is
// reported and never written to, let alone replaced. A busy archive (another program merging
// into it) is waited for within a bound; when the bound runs out the merge is reported and can
// be tried again.

#include <functional>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

#include "eventlog/EventRecord.h"
#include "eventlog/LogView.h"
#include "store/SqliteFile.h"

namespace eventlog {

inline const QString kArchiveFolderName = QStringLiteral("Arhiva dnevnika");
// <documents folder>/Arhiva dnevnika/<serial number>.sqlite, the serial made safe as a file name.
QString ArchivePath(const QString& documentsFolder, const QString& serialNumber);

constexpr qint64 kMaxEventNumber = 0xFFFFFF;  // the controller counts in 24 bits
// Eras open when the counter starts again (a wrap after 16 million events, log pointers
// rewritten at the factory): far more than any controller lives through, and era << 24 stays
// well inside an integer key.
constexpr int kMaxEra = 0xFFFF;

struct ArchiveGap {
    int era = 0;
    qint64 first = 0;
    qint64 last = 0;
    bool operator==(const ArchiveGap&) const = default;
};

struct ArchiveEra {
    int era = 0;
    qint64 firstNumber = 1;  // 1 when the counter started again; later when it went on from an
                             // earlier era's events (log pointers rewritten among kept records)
    QDateTime started;       // the download that opened it (local time)
};

// An event's key: its era above the 24 bits of its number, so that one integer orders the
// archive by era and number. Blocks are runs of 65536 keys.
constexpr int kNumberBits = 24;
constexpr int kBlockBits = 16;
constexpr qint64 ArchiveKey(qint64 era, qint64 number)
{
    return (era << kNumberBits) | (number & kMaxEventNumber);
}
constexpr int KeyEra(qint64 key)
{
    return int(key >> kNumberBits);
}
constexpr qint64 KeyNumber(qint64 key)
{
    return key & kMaxEventNumber;
}
constexpr qint64 kFirstKey = ArchiveKey(1, 1);
constexpr qint64 kLastKey = ArchiveKey(kMaxEra, kMaxEventNumber);

// In the register's file: the archive numbered no keeps its keys from ArchiveBase(no) on.
constexpr int kArchiveBits = kNumberBits + 16;
constexpr qint64 kMaxArchiveNo = (qint64(1) << (62 - kArchiveBits)) - 1;
constexpr qint64 ArchiveBase(qint64 no)
{
    return no << kArchiveBits;
}
static_assert(kLastKey < ArchiveBase(1), "an archive's keys stay below the next archive's");

// Where an archive's rows are: its own file (the tables by their plain names), or the register's
// file (the log_ tables, every key above the archive's base, the per-controller tables with an
// archive column).
struct ArchivePlace {
    bool shared = false;
    qint64 no = 0;
    qint64 base() const { return shared ? ArchiveBase(no) : 0; }
    qint64 blockBase() const { return base() >> kBlockBits; }
    // A statement with {events}, {eras}, ... named for the place; {mine} (" AND archive = n"),
    // {where}, {acol} and {aval} narrow the per-controller tables to this archive.
    QString sql(QString text) const;
    // A key or block read back, made local again; nothing when it is not this archive's.
    std::optional<qint64> key(const QVariant& value) const;
    std::optional<qint64> block(const QVariant& value) const;
};

// The register's tables of the archives, in the register's portable words ({id}, {ref}, {key},
// {bytes}, {compact}; RegisterDialect fills them in).
QStringList SharedArchiveStatements();
// The numbers of those tables within their ranges, checked when the register is opened.
bool CheckSharedArchiveRanges(QSqlDatabase& db, store::Failure* failure);

// An event's idempotent key for a shared register: a name-based UUID of the controller's serial
// number, the event's number and its 16 bytes, so that two PCs downloading the same event name it
// alike (the era is each PC's own count and stays out).
QString EventUuid(const QString& serialNumber, qint64 number, const RawRecord& raw);

// Keys first to last, every one of them archived.
struct ArchiveRun {
    qint64 first = 0;
    qint64 last = 0;
    bool operator==(const ArchiveRun&) const = default;
};

// A block's days (Julian day numbers), no value while none of its events has a valid time, and
// the count of those without one.
struct ArchiveBlock {
    qint64 block = 0;
    std::optional<qint64> firstDay;
    std::optional<qint64> lastDay;
    qint64 undated = 0;
};

// What a view needs of the archive before its first row: read in one go, so that they agree.
struct ArchiveLayout {
    std::vector<ArchiveEra> eras;
    std::vector<ArchiveGap> gaps;
    std::vector<ArchiveRun> runs;
    std::vector<ArchiveBlock> blocks;
};

// Events that look alike to the filter: their code, and their ID and owner texts as shown
// (SearchKey).
struct ArchiveClass {
    qint64 id = 0;
    std::uint8_t code = 0;
    QString shown;
};

// What a view narrows the events to: days (Julian day numbers, inclusive), and the classes
// chosen with chooseClasses() when classes is set.
struct EventQuery {
    std::optional<qint64> fromDay;
    std::optional<qint64> toDay;
    bool chosenClasses = false;
    bool narrowed() const { return fromDay || toDay || chosenClasses; }
};

struct ArchivedEvent {
    int era = 0;
    qint64 refNo = 0;
    RawRecord raw{};
    QString owner;  // as shown at the download; empty for a clock setting
};

// Where the archive's newest era ends, for a download of only what came after: its highest
// number and that event's record as archived, and the numbers below it within one ring's reach
// that it lacks (left out by short answers; a whole-ring download would bring them).
struct ArchiveEnd {
    bool empty = true;  // no event archived in the newest era
    int era = 0;
    qint64 highest = 0;
    RawRecord last{};
    std::vector<std::pair<qint64, qint64>> holes;  // first..last, in order
};

// What an archive file says of itself, for a list of archives.
struct ArchiveFacts {
    QString serialNumber;
    QString model;
    QString identification;  // at the last download
    QDateTime lastDownload;  // invalid: none yet
    qint64 events = 0;
};

struct MergeOutcome {
    bool ok = false;
    int added = 0;                  // events new to the archive
    int era = 0;                    // the era the newest event went to
    bool newEra = false;            // the counter had started again
    std::optional<ArchiveGap> gap;  // numbers overwritten before this download
    qint64 archived = 0;            // events in the archive afterwards
};

// Facts of the download, kept with the archive.
struct DownloadFacts {
    QDateTime when;  // the PC's local time of the download
    QString model;
    QString identification;
    std::uint32_t total = 0;  // T of the log status
    bool complete = true;     // false: the read failed part-way
};

class EventArchive {
public:
    enum class Problem {
        None,
        NoFolder,  // the documents folder is unknown
        NoSerial,  // the controller reported no serial number
        CannotCreate,
        CannotOpen,
        NotAnArchive,     // not a database, or one without this program's tables
        NewerVersion,     // a newer program's schema
        Damaged,          // the integrity check fails
        OtherController,  // the file names another serial number
        WriteFailed,      // a merge failed and was rolled back
        Busy,             // another program kept the archive longer than the bound; nothing changed
        ReadFailed,       // a read of a view failed (a page found damaged, the disk)
    };

    static constexpr int kSchemaVersion = 2;

    // An archive of its own file (the layout before the register), opened by open().
    explicit EventArchive(int busyBoundMs = store::SqliteFile::kDefaultBusyBoundMs);
    // An archive in the register's file, opened by openShared(); the file stays open meanwhile.
    explicit EventArchive(store::SqliteFile& registerFile);
    ~EventArchive();
    EventArchive(const EventArchive&) = delete;
    EventArchive& operator=(const EventArchive&) = delete;

    enum class Mode {
        ReadWrite,  // for merging; a missing file is created
        ReadOnly,   // for reading; a missing file is a problem (CannotOpen)
    };

    // Opens the archive of the controller at path. A new file is built aside and moved into
    // place, so a half-made file is never left under the name; an existing one is checked
    // first and written to only when every check passes.
    bool open(const QString& path, const QString& serialNumber, Mode mode = Mode::ReadWrite);
    // Opens an archive for reading whatever controller it is of, to tell what it holds.
    bool openToList(const QString& path);
    // The controller's archive in the register's file. ReadWrite: made by the first merge when
    // there is none yet; ReadOnly: none yet is CannotOpen.
    bool openShared(const QString& serialNumber, Mode mode = Mode::ReadWrite);
    // An archive file of the layout before, opened for reading as it is: an older version is
    // read in its own form, never brought up to date (the file stays as it was).
    bool openToImport(const QString& path);
    bool shared() const { return place_.shared; }
    ArchiveFacts facts() const;
    bool isOpen() const;
    void close();
    const QString& path() const { return path_; }

    Problem problem() const { return problem_; }
    // A plain sentence for the operator: what is wrong, the file, and that it was left as it was
    // (a file to import: and that it was not imported).
    QString problemText() const;
    QString importProblemText() const;
    // SQLite's own words about the problem, where it gave any (for a tooltip, not a message).
    QString problemDetail() const { return failure_.detail; }

    // Merges the rows of one download (any order; rows of another number range are ignored) in
    // one transaction; on failure nothing of it stays and problem() is WriteFailed or Busy, and
    // the archive stays open for another try.
    MergeOutcome merge(const std::vector<LogRow>& rows, const DownloadFacts& facts);

    qint64 eventCount() const;
    bool readEnd(ArchiveEnd* end);
    // Every event by era and number, then the gaps and eras; false when the reading failed.
    bool read(const std::function<void(ArchivedEvent&&)>& event, std::vector<ArchiveGap>* gaps = nullptr,
              std::vector<ArchiveEra>* eras = nullptr) const;

    // Reads of a view. Numbers outside their ranges (another program may have written since the
    // file was checked) are passed over; false when the reading failed (problemText() says why).
    // Runs several reads as one, so that another program's merge falls before or after them all.
    bool readTogether(const std::function<bool()>& reads);
    bool readLayout(ArchiveLayout* layout);
    // Classes from the id after `after` on.
    bool readClasses(qint64 after, std::vector<ArchiveClass>* classes);
    // The classes an EventQuery with chosenClasses means, until chosen again.
    bool chooseClasses(const std::vector<qint64>& ids);
    // Per block, how many events of the chosen classes it holds.
    bool chosenPerBlock(std::vector<std::pair<qint64, qint64>>* counts);
    // Events with keys first to last that the query lets through: how many, their keys, or the
    // events themselves from the offset-th on, at most limit of them.
    bool countEvents(qint64 first, qint64 last, const EventQuery& query, qint64* count);
    bool eventKeys(qint64 first, qint64 last, const EventQuery& query, std::vector<qint64>* keys);
    bool readEvents(qint64 first, qint64 last, const EventQuery& query, qint64 offset, int limit,
                    std::vector<ArchivedEvent>* events);
    // The same events streamed in key order (descending: the other way), for an export; false
    // from the visitor stops there.
    bool visitEvents(qint64 first, qint64 last, const EventQuery& query, bool descending,
                     const std::function<bool(ArchivedEvent&&)>& visit);

    // The keys of the events the query lets through in an order other than their own (ties by
    // key): by time (those without a valid time first), or by a rank given per class (classes
    // without one first). The archive sorts; the caller keeps 8 bytes per event.
    enum class Sort { Time, ClassRank };
    bool sortEvents(Sort by, bool descending, const EventQuery& query,
                    const std::vector<std::pair<qint64, qint64>>& classRanks, std::vector<qint64>* keys);
    // The events of the given keys, in that order (a key no longer there is left out).
    bool readKeys(const qint64* keys, int count, std::vector<ArchivedEvent>* events);

    // Takes the events, eras and gaps of an archive file (openToImport) into this shared archive
    // (ReadWrite), a few thousand events per transaction so that other writes of the register are
    // not kept waiting; what is there already is passed over, so an import stopped part-way is
    // simply run again. The owners stay as the file has them.
    struct Import {
        bool ok = false;
        bool complete = false;  // stop() did not end it early
        qint64 added = 0;
    };
    static constexpr int kImportSlice = 20000;
    Import importFrom(EventArchive& source, const std::function<bool()>& stop = {});

    // Called inside the write of a merge or an import slice that added events: per era, the keys
    // (era and number, without the archive's base) of the first and the last event added. False
    // (the hook having told the file why) undoes the write. The register queues them so for a
    // shared register.
    using AddedHook = std::function<bool(qint64 firstKey, qint64 lastKey)>;
    void setAddedHook(AddedHook hook) { addedHook_ = std::move(hook); }

    // Whether another program has written to the archive since the last call.
    bool changedElsewhere();

private:
    bool fail(Problem problem, const store::Failure& failure);
    bool takeFailure(Problem otherwise);
    bool readFailed(const QSqlQuery& query);
    bool openAs(const QString& path, const QString& serialNumber, Mode mode, bool anySerial, int version = 0);
    QString problemText(const QString& untouched) const;
    bool read(const std::function<void(ArchivedEvent&&)>& event, std::vector<ArchiveGap>* gaps,
              std::vector<ArchiveEra>* eras, bool events) const;
    bool narrowedQuery(QSqlQuery& q, const QString& what, qint64 first, qint64 last, const EventQuery& query,
                       const QString& tail = {});
    // Runs a prepared query of (id, raw, owner) rows, each handed over as an event.
    bool visitQuery(QSqlQuery& q, const std::function<bool(ArchivedEvent&&)>& visit);

    bool takeQueryFailure(const QSqlQuery& query, Problem problem);
    bool ensureNumber();

    store::SqliteFile own_;
    int busyBoundMs_;
    store::SqliteFile* file_;  // own_, or the register's
    ArchivePlace place_;
    bool opened_ = false;  // shared: openShared() found or may make the archive
    Mode mode_ = Mode::ReadWrite;
    qint64 dataVersion_ = -1;  // shared: the register's connection is not this archive's alone
    QString path_;
    Problem problem_ = Problem::None;
    store::Failure failure_;
    QString otherSerial_;
    QString serial_;  // as the file records it
    AddedHook addedHook_;
};

// "Arhiva: 8292 događaja, novih 8192; nisu preuzeti 101–1908." and the like.
QString MergeSummary(const MergeOutcome& merged);

// Puts an archived event into a row as the log window shows it.
LogRow ArchivedRow(const ArchivedEvent& event);

}  // namespace eventlog
