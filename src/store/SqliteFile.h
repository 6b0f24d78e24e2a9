#pragma once
// A SQLite file of record: a file this program keeps for the operator (the event archive, and
// later the register) and trusts only after looking at it, since anyone can put a file there.
//
// Opening checks, in order: nothing but a regular file stands at the path (a symbolic link is
// refused, never followed); the file is a database whose version (user_version) this program
// knows; its schema holds exactly the objects that this program's steps make, the same tables,
// indexes, triggers and views with the same definitions, so that no trigger or foreign view of
// a planted file ever runs; the integrity check passes; the caller's own checks (which bound every
// number it reads back) pass. Schema functions run untrusted (trusted_schema=OFF). A file of an
// older version is brought up to date in one write transaction before the caller sees it.
//
// New files are built aside (mode 0600) and moved to a name that nothing holds, so that a
// half-made file never stands under the name.
//
// Writes take the write lock at their start (BEGIN IMMEDIATE): two programs writing one file
// wait for each other within a bound instead of failing half-way, and a write that meets a busy
// file is run again while the bound lasts.
//
// Failures are values: a kind, a plain sentence for the operator and SQLite's own words.

#include <functional>
#include <optional>
#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

class QSqlQuery;

namespace store {

enum class Problem {
    None,
    NoPath,        // no file name was given
    Missing,       // opening an existing file only, and there is none
    Link,          // a symbolic link stands at the path
    NotAFile,      // a folder or something else that is no regular file
    CannotCreate,  // a new file could not be made
    CannotOpen,
    NotOurs,       // no database, or one whose version or schema this program did not make
    NewerVersion,  // made by a newer program
    Damaged,       // the integrity check fails, or SQLite finds the file malformed
    OutOfRange,    // a number read back lies outside its range
    Busy,          // another program kept the file longer than the bound
    WriteFailed,
    ReadFailed,
};

struct Failure {
    Problem problem = Problem::None;
    QString reason;  // a plain Serbian sentence: what is wrong
    QString detail;  // SQLite's own words, where it gave any
    explicit operator bool() const { return problem != Problem::None; }
};

// One step of a schema's history: what brings a file from version n - 1 to n.
struct SchemaStep {
    QStringList statements;  // creating or altering objects; also what a new file is made of
    // Converts the data of a file that had the older version (not run on new files).
    std::function<bool(QSqlDatabase& db, QSqlError* error)> convert;
};

struct Schema {
    std::vector<SchemaStep> steps;  // steps[0] makes version 1 from nothing
    // Fills a new file before it is moved into place (whose it is, when it was made).
    std::function<bool(QSqlDatabase& db, QSqlError* error)> initialize;
    int version() const { return int(steps.size()); }
};

// Whether another connection has committed to db since last was read (PRAGMA data_version);
// last is -1 before the first call, which only notes the version.
bool DataVersionChanged(QSqlDatabase& db, qint64& last);

class SqliteFile {
public:
    static constexpr int kDefaultBusyBoundMs = 5000;

    enum class Access {
        ReadWrite,  // a missing file is made
        ReadOnly,   // a missing file is a problem (Missing); an older one is still brought up to date
    };

    struct Options {
        Access access = Access::ReadWrite;
        int busyBoundMs = kDefaultBusyBoundMs;
        // Tables left out of the integrity check when opening for reading: large ones, whose
        // pages SQLite checks as it reads them. Opening for writing always checks the whole file.
        QStringList uncheckedWhenReading;
        // Tables left out of the integrity check at any open, writing included, so that a large
        // file opens at once; the caller has them checked later (CheckWhole, on a thread of its
        // own). A file that is brought up to date is still checked whole first.
        QStringList uncheckedAtOpen;
        // The caller's checks of an opened file, each number read back bounded; false with the
        // failure filled (OutOfRange and the like) refuses the file.
        std::function<bool(QSqlDatabase& db, Failure* failure)> check;
    };

    SqliteFile();
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    bool open(const QString& path, const Schema& schema, const Options& options);
    bool isOpen() const;
    void close();
    bool readOnly() const { return readOnly_; }
    const QString& path() const { return path_; }
    // The connection; only valid while open.
    QSqlDatabase database() const;

    const Failure& failure() const { return failure_; }

    // Runs body as one write transaction; true when it was committed. The body reports a failed
    // statement through failed() or a refusal of its own through refuse(), and returns false;
    // a body that met a busy file is run again while the bound lasts, so it must read what it
    // needs inside itself.
    bool write(const std::function<bool()>& body);
    bool failed(const QSqlQuery& query);
    bool failed(const QSqlError& error);
    bool refuse(Problem problem, const QString& reason);

    // Runs body as one read transaction, so that all it reads comes from one state of the file
    // (another program's write falls before or after it); reports as write() does.
    bool read(const std::function<bool()>& body);

    // Whether another connection has committed since the last call (PRAGMA data_version).
    bool changedElsewhere();

private:
    bool openChecked(const QString& path, const Schema& schema, const Options& options);
    bool fail(Problem problem, const QString& reason, const QString& detail = {});
    bool failWith(Problem problem, const QSqlError& error);
    bool connect(const QString& file, bool readOnly);
    bool create(const Schema& schema);
    bool checkOpened(const Schema& schema, const Options& options, int* version, bool whole = false);
    bool migrate(const Schema& schema, int from);
    bool setBusyTimeout(int ms);

    QString connection_;
    QString path_;
    Failure failure_;
    bool readOnly_ = false;
    int busyBoundMs_ = kDefaultBusyBoundMs;
    qint64 dataVersion_ = -1;
    bool inTransaction_ = false;
    // What failed inside a write's body.
    std::optional<QSqlError> bodyError_;
    std::optional<Failure> bodyRefusal_;
};

// Opens the file at path read only on a connection of this thread and checks every page and the
// schema; an empty failure when all is well. For a thread of its own, after an open that left
// tables unchecked.
Failure CheckWhole(const QString& path, const Schema& schema);

// A number read back: only an integer within [min, max] is one.
std::optional<qint64> IntIn(const QVariant& value, qint64 min, qint64 max);

// SQLite's primary result code of a failed statement (0 when it gave none).
int ResultCode(const QSqlError& error);

// A plain sentence for a failed statement's result code.
QString ResultSentence(const QSqlError& error);

}  // namespace store
