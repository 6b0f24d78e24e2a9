#pragma once
// The local archive of a controller's events, beyond the 8192 its ring keeps: one SQLite file per
// controller (by serial number), to which every download is merged.
//
// Events are known by their absolute number; an archived number is never stored twice. Each
// event keeps its 16 bytes as read and the owner's name as it was at the download (the bytes do
// not hold it, and the key list changes); the texts are decoded again on reading, so the archive
// stays small and every row reads as the log window shows it.
//
// Numbers between the highest archived and the lowest downloaded were overwritten in the ring
// before anyone read them: the merge records them as a gap. The 24-bit counter can start again
// (it wraps, or the log pointers are rewritten at the factory): a download whose records differ
// from the archived ones under the same numbers opens a new era, and numbers count within an era.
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

struct ArchivedEvent {
    int era = 0;
    qint64 refNo = 0;
    RawRecord raw{};
    QString owner;  // as shown at the download; empty for a clock setting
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
    static constexpr int kSchemaVersion = 1;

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
    };

    explicit EventArchive(int busyBoundMs = store::SqliteFile::kDefaultBusyBoundMs);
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
    bool isOpen() const;
    void close();
    const QString& path() const { return path_; }

    Problem problem() const { return problem_; }
    // A plain sentence for the operator: what is wrong, the file, and that it was left as it was.
    QString problemText() const;
    // SQLite's own words about the problem, where it gave any (for a tooltip, not a message).
    QString problemDetail() const { return failure_.detail; }

    // Merges the rows of one download (any order; rows of another number range are ignored) in
    // one transaction; on failure nothing of it stays and problem() is WriteFailed or Busy, and
    // the archive stays open for another try.
    MergeOutcome merge(const std::vector<LogRow>& rows, const DownloadFacts& facts);

    qint64 eventCount() const;
    // Every event by era and number, then the gaps and eras; false when the reading failed.
    bool read(const std::function<void(ArchivedEvent&&)>& event, std::vector<ArchiveGap>* gaps = nullptr,
              std::vector<ArchiveEra>* eras = nullptr) const;

private:
    bool fail(Problem problem, const store::Failure& failure);
    bool takeFailure(Problem otherwise);

    store::SqliteFile file_;
    int busyBoundMs_;
    QString path_;
    Problem problem_ = Problem::None;
    store::Failure failure_;
    QString otherSerial_;
};

// The archive as log rows (decoded as a download decodes them, the owner as archived) and the
// markers among them: an era's missing numbers (overwritten when a gap records them) and the
// start of each era after the first.
struct ArchiveRows {
    bool ok = false;
    std::vector<LogRow> rows;
    std::vector<LogMarker> markers;
};
ArchiveRows LoadArchiveRows(const EventArchive& archive);

// Puts an archived event into a row as the log window shows it.
LogRow ArchivedRow(const ArchivedEvent& event);

}  // namespace eventlog
