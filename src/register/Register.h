#pragma once
// The register: one SQLite file in the documents folder that remembers, across controllers and
// program runs, the controllers seen, every key list read from or written into them, the keys
// marked lost, and the operator's writes (the journal). It answers where a key is stored, which
// controllers still hold a lost key active, and whose key an event of the past was.
//
// Every entry that a shared register on a server will take (a connect with the controller's
// facts and masters, a key list, a journal entry, a lost-key mark and its clearing) carries a
// UUID made here, so that sending it again after a lost answer cannot store it twice; the write
// that stores an entry also queues it in the outbox (RegisterOutbox.h) for a shared register on a
// server (SharedRegister.h). Times are stored as UTC and come back as UTC.
//
// Two programs may use the file at once: every write is one transaction that takes the write
// lock first and waits for the other within a bound (store/SqliteFile). Reads see whole writes.
// Failures are values: a call returns false (or nothing) and failure() says why.
//
// No call takes a password, an access-point password or anything a key keeps secret: the
// password's entry knows only whether one was set or removed, the access point's values have no
// password field, and keys are known by their IDs alone.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "eventlog/EventArchive.h"
#include "keys/KeyTable.h"
#include "register/KeyListSnapshot.h"
#include "session/DeviceFacts.h"
#include "settings/AccessPoint.h"
#include "store/SqliteFile.h"

namespace reg {

inline const QString kRegisterFileName = QStringLiteral("Registar.sqlite");
// <documents folder>/Registar.sqlite; empty when the folder is unknown.
QString RegisterPath(const QString& documentsFolder);

enum class ListSource { Read, Written };

struct ControllerInfo {
    QString serial;
    QString model;
    QString identification;
    std::uint8_t versionByte = 0;
    QString firmware;  // "v1.03", from the version byte
    QString maxKeys;
    QDateTime firstConnect;
    QDateTime lastConnect;
    std::optional<ListCounts> latest;  // none before a list of it was stored
};

struct SnapshotInfo {
    qint64 id = 0;
    QString uuid;
    QString serial;
    QDateTime taken;  // when the list was first found (read) or made (written)
    QDateTime seen;   // the last time the same list was found again
    ListSource source = ListSource::Read;
    ListCounts counts;
};

// What storing a list did.
struct StoredList {
    qint64 snapshot = 0;
    bool added = false;  // false: the controller's last list was the same, now seen again
};

struct SearchHit {
    QString serial;
    QString identification;
    QString model;
    int position = 0;  // in the controller's list, from 0
    KeyRow row;
    QDateTime listSeen;  // when that list was last found in the controller
};
struct SearchResult {
    std::vector<SearchHit> hits;
    bool more = false;  // more rows matched than the limit
};

struct LostMark {
    QString uuid;
    QString keyId;
    QString note;
    QDateTime marked;
    QString markedBy;  // operating-system user
};

struct LostKeyHolder {
    LostMark mark;
    QString serial;
    QString identification;
    KeyRow row;  // as the controller's latest list holds it
};

enum class MarkResult { Marked, AlreadyLost, NotAKeyId, Failed };

enum class JournalKind {
    KeyList,
    AccessControl,  // operating mode, lock on-time, protective pause
    LogOption,
    AccessPoint,
    Masters,
    WifiMasters,
    Password,
    Identification,
    Clock,
    FactorySettings,
    Other,  // written by a newer program
};

struct JournalEntry {
    QString uuid;
    QString serial;
    QDateTime when;
    QString osUser;
    JournalKind kind = JournalKind::Other;
    QString change;  // what changed, as the operator reads it (Serbian)
};

struct AccessControlValues {
    int operatingMode = 0;
    std::uint32_t lockOnTime = 0;  // 0.1 s
    std::uint32_t protectivePause = 0;
    bool operator==(const AccessControlValues&) const = default;
};

// What the access point was configured with, less its password.
struct AccessPointValues {
    QString ssid;  // as entered; empty: the serial number stands in
    accesspoint::Encryption encryption = accesspoint::Encryption::Open;
    int channel = accesspoint::kChannelDefault;
    int timeLimitMinutes = accesspoint::kTimeLimitDefault;
};

// The values of the access point window's settings, its password left behind.
AccessPointValues AccessPointValuesOf(const accesspoint::Settings& settings);

enum class PasswordChange { Set, Removed };

// The factory page's writes; each one that was written has a value.
struct FactoryWrite {
    std::optional<int> deviceType;  // index of the choice (factory::DeviceTypeName)
    std::optional<int> serialNumber;
    std::optional<std::uint32_t> logTotal;  // the log pointers of this total
};

// How much of the file an open checks before the first write.
enum class OpenCheck {
    Whole,  // every page
    // The schema, the version and the small tables; the key lists' tables are left to
    // Register::CheckWhole on a thread of its own, so that a large register opens at once.
    Light,
};

// The operator's sentence for a failure of the register at path, as failureText() gives it.
QString RegisterFailureText(const QString& path, const store::Failure& failure, bool writeFailed = false);

// What became of one archive file of the layout before the register.
struct ArchiveImport {
    enum class Outcome {
        Imported,  // its events are in the register now
        Refused,   // damaged, foreign, hostile, newer: left as it was, not imported
        Kept,      // the register keeps this controller's archive already: the file was left alone
        Failed,    // the register could not take it now (busy, a write failed): tried again next time
        Stopped,   // the program ended first: taken up again next time
    };
    Outcome outcome = Outcome::Failed;
    QString path;
    QString serial;
    qint64 events = 0;  // imported by this run
    QString text;       // for the operator
};

// An event's key and time, for the owner the register knew then.
struct EventKey {
    QString keyId;
    QDateTime when;
};

class Register {
public:
    static constexpr int kSchemaVersion = 4;
    static constexpr int kDefaultSearchLimit = 1000;

    // osUser names the operator in the journal and the lost-key marks.
    explicit Register(QString osUser);
    Register();  // the user the program runs as
    ~Register();
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    // Opens the register at path, made on first use (a missing folder too); an older one is
    // brought up to date. Damaged, foreign, hostile and newer files are refused and never written.
    bool open(const QString& path, int busyBoundMs = store::SqliteFile::kDefaultBusyBoundMs,
              OpenCheck check = OpenCheck::Whole);
    // Every page and the schema of the register at path, read on a connection of the calling
    // thread: what a light open left out. An empty failure when all is well.
    static store::Failure CheckWhole(const QString& path);
    bool isOpen() const;
    void close();
    const QString& path() const;

    const store::Failure& failure() const;
    // A plain sentence for the operator: what went wrong, with the file.
    QString failureText() const;

    // --- at a connect ------------------------------------------------------------------------
    // The controller's facts and masters; with keysRead, the list of a complete key read (give
    // none when the read did not complete). One write.
    bool recordConnect(const TConnectedDevice& facts, const QDateTime& when,
                       const std::vector<KeyRow>* keysRead = nullptr, StoredList* stored = nullptr);

    // --- the journal: every write into a controller -----------------------------------------
    // A key list written in full: the list the controller now holds, and its journal entry with
    // the difference from the controller's last list in the register.
    bool recordKeyListWrite(const TConnectedDevice& facts, const std::vector<KeyRow>& rowsInWriteOrder,
                            const QDateTime& when, StoredList* stored = nullptr);
    // A key-list write that stopped part-way: the controller holds a mixed list.
    bool recordKeyListWriteFailed(const TConnectedDevice& facts, const QDateTime& when);
    bool recordAccessControl(const TConnectedDevice& facts, const AccessControlValues& before,
                             const AccessControlValues& after, const QDateTime& when);
    bool recordLogOption(const TConnectedDevice& facts, bool blockRelayOnLogError, const QDateTime& when);
    bool recordAccessPoint(const TConnectedDevice& facts, const AccessPointValues& values, const QDateTime& when);
    // Masters written and read back; from `when` on, events of these keys are named after them.
    bool recordMasters(const TConnectedDevice& facts, bool wifi, const std::array<QString, 3>& before,
                       const std::array<QString, 3>& after, const QDateTime& when);
    bool recordPassword(const TConnectedDevice& facts, PasswordChange change, const QDateTime& when);
    // The name as the controller holds it (IdentificationAsStored).
    bool recordIdentification(const TConnectedDevice& facts, const QString& before, const QString& after,
                              const QDateTime& when);
    // The clock set from the PC's time; before: the controller's time it replaced, when known.
    bool recordClock(const TConnectedDevice& facts, const QDateTime& setTo, const std::optional<QDateTime>& before,
                     const QDateTime& when);
    bool recordFactory(const TConnectedDevice& facts, const FactoryWrite& written, const QDateTime& when);

    // Newest first.
    std::optional<std::vector<JournalEntry>> journal(const QString& serial) const;

    // --- controllers and their lists ---------------------------------------------------------
    std::optional<std::vector<ControllerInfo>> controllers() const;
    // The controller's lists, newest first.
    std::optional<std::vector<SnapshotInfo>> history(const QString& serial) const;
    // The rows of a list in slot order.
    std::optional<std::vector<KeyRow>> snapshotRows(qint64 snapshot) const;
    // older to newer.
    std::optional<KeyListDiff> diff(qint64 older, qint64 newer) const;

    // Every controller's latest list, searched as the key grid searches (RegisterSearch.h);
    // ordered by serial number and slot. An empty query finds nothing.
    std::optional<SearchResult> search(const QString& typed, int limit = kDefaultSearchLimit) const;

    // --- lost keys ---------------------------------------------------------------------------
    MarkResult markLost(const QString& keyId, const QString& note, const QDateTime& when);
    // false when the key was not marked lost (or the write failed: see failure()).
    bool clearLost(const QString& keyId, const QDateTime& when);
    // The keys marked lost now, newest mark first.
    std::optional<std::vector<LostMark>> lostKeys() const;
    // Lost keys that a controller's latest list holds active, by key ID then controller.
    std::optional<std::vector<LostKeyHolder>> lostKeysHeldActive() const;
    // The lost keys that this list (as read at a connect) holds active, in the list's order.
    std::optional<std::vector<LostMark>> lostKeysActiveIn(const std::vector<KeyRow>& rows) const;

    // --- owners in the event history ---------------------------------------------------------
    // For each event (same order): "MASTER 1" to "MASTER 3" for a master in force then, else the
    // owner in the list in force then (the last one found or written before it; the first one
    // for events older than any), else empty. An event without a valid time gets no owner.
    std::optional<std::vector<QString>> ownersAt(const QString& serial, const std::vector<EventKey>& events) const;

    // --- the event archive --------------------------------------------------------------------
    // A download of the controller's log merged into its archive (eventlog::EventArchive::merge),
    // each event named after the owner the register knew at its time (ownersAt), the download's
    // own name where the register knows none. On failure nothing of it is kept and failure() says
    // why (Busy: another program holds the register; try again).
    eventlog::MergeOutcome mergeEvents(const TConnectedDevice& facts, std::vector<eventlog::LogRow> rows,
                                       const eventlog::DownloadFacts& download);
    // The controller's archive for reading, on the register's connection: valid while the
    // register stays open. Nothing while it has no events (failure() then Missing) or on a failed read.
    std::unique_ptr<eventlog::EventArchive> archive(const QString& serial);
    // The archived controllers, by serial number.
    std::optional<std::vector<eventlog::ArchiveFacts>> archives();
    // The archive files of the layout before (the documents folder's "Arhiva dnevnika"), each
    // imported once: checked as they were when they were the archive, refused ones left as they
    // are, imported ones left where they are. A file already done (imported, refused or left)
    // that has not changed since is passed over silently; stop() ends the work between slices.
    std::vector<ArchiveImport> importArchiveFiles(const QString& documentsFolder,
                                                  const std::function<bool()>& stop = {});

    // Whether another program has written to the register since the last call.
    bool changedElsewhere();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace reg
