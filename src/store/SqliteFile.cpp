/*
 * Opens an SQLite file only after proving that it is this program's own and undamaged, creating or
 * upgrading it on the way, and then runs reads and writes on it as transactions. open() looks at
 * the path, creates a missing file when writing is allowed, connects, compares the schema with one
 * built in memory, and migrates older versions. Bodies passed to write() and read() report trouble
 * through failed() or refuse(), which leave it in shared members; the caller of the body turns
 * that into failure_. Every QSqlDatabase and QSqlQuery handle must be gone before the named
 * connection is removed, which explains the many inner scopes.
 */
#include "store/SqliteFile.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <tuple>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QUrl>

#include "store/LocalFile.h"

namespace store {

namespace {

// These are primary result codes, compared only after ResultCode() has cut off the extended part.
constexpr int kBusy = 5;    // SQLITE_BUSY
constexpr int kLocked = 6;  // SQLITE_LOCKED
constexpr int kCorrupt = 11;
constexpr int kNotADatabase = 26;
// A write that meets a busy file within the bound is run again, a few times at most.
constexpr int kWriteAttempts = 3;

bool isBusy(const QSqlError& error)
{
    const int code = ResultCode(error);
    return code == kBusy || code == kLocked;
}

// One row of sqlite_master. Order and equality take in all four fields, the SQL text included, so
// a lookup in a sorted list finds an object only if its definition is the same to the letter.
struct SchemaObject {
    QString type;
    QString name;
    QString table;
    QString sql;
    auto key() const { return std::tie(type, name, table, sql); }
    bool operator<(const SchemaObject& o) const { return key() < o.key(); }
    bool operator==(const SchemaObject& o) const { return key() == o.key(); }
};

bool readObjects(const QSqlDatabase& db, std::vector<SchemaObject>* out, QSqlError* error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master"))) {
        *error = q.lastError();
        return false;
    }
    out->clear();
    while (q.next())
        out->push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
    // checkOpened() runs binary searches on this list, which need it sorted by the same operator<.
    std::sort(out->begin(), out->end());
    return true;
}

// The word in the operator's language for a schema object; an unknown type from a foreign file
// becomes the general "objekat".
QString typeWord(const QString& type)
{
    if (type == QLatin1String("table"))
        return QStringLiteral("tabela");
    if (type == QLatin1String("index"))
        return QStringLiteral("indeks");
    if (type == QLatin1String("trigger"))
        return QStringLiteral("okidač");
    if (type == QLatin1String("view"))
        return QStringLiteral("pogled");
    return QStringLiteral("objekat");
}

// A name taken from the file, fit to stand in a sentence.
QString shownName(const QString& name)
{
    // The name may be long or hold control characters, so it is cut to 40 UTF-16 units and what
    // cannot be printed becomes '?'.
    QString out;
    for (const QChar c : name.left(40))
        out += c.isPrint() ? c : QChar(u'?');
    return QChar(0x201E) + out + QChar(0x201D);
}

QString uriFor(const QString& file, bool readOnly)
{
    // Opened by URI so that SQLite never makes a file that is not there (mode=rw), whatever
    // happened to the name since it was looked at.
    return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded) +
        (readOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw"));
}

// The objects that this program's steps up to the version make, in a database in memory.
bool referenceObjects(const QString& name, const Schema& schema, int version, std::vector<SchemaObject>* out,
                      QSqlError* error)
{
    // Needs version <= schema.version(), as it indexes steps[0] to steps[version - 1]. Only the
    // statements run, not convert or initialize, since just the resulting definitions are
    // compared.
    bool built = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        built = db.open();
        if (!built)
            *error = db.lastError();
        {
            QSqlQuery q(db);
            for (int step = 0; built && step < version; ++step)
                for (const QString& statement : schema.steps[std::size_t(step)].statements)
                    if (built && !q.exec(statement)) {
                        built = false;
                        *error = q.lastError();
                    }
        }
        built = built && readObjects(db, out, error);
        // The query has gone out of scope by now and db follows at the next brace;
        // removeDatabase() must find no handle still in use.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return built;
}

// Atomic, so that objects made on different threads still get different connection names.
std::atomic<quint64> connections{0};

}  // namespace

std::optional<qint64> IntIn(const QVariant& value, qint64 min, qint64 max)
{
    if (value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
        break;
    case QMetaType::ULongLong:
        // Tested before the conversion below, which would turn a larger unsigned value into a
        // negative one.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    const qint64 v = value.toLongLong();
    if (v < min || v > max)
        return std::nullopt;
    return v;
}

// Reduces an extended code to its primary one, kept in the low byte: 261 (a busy file during
// recovery) & 0xFF is 5. Without a number in the error the result is 0, which matches none of the
// codes tested here.
int ResultCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xFF : 0;
}

// The sentence shown to the operator. SQLite's own wording is not in it; callers pass that on
// separately as the detail.
QString ResultSentence(const QSqlError& error)
{
    switch (ResultCode(error)) {
    case kBusy:
    case kLocked:
        return QStringLiteral("Datoteku trenutno koristi drugi program.");
    case 3:   // SQLITE_PERM
    case 8:   // SQLITE_READONLY
    case 23:  // SQLITE_AUTH
        return QStringLiteral("Nema dozvole za upis u datoteku.");
    case 10:  // SQLITE_IOERR
        return QStringLiteral("Greška pri čitanju ili upisu na disk.");
    case kCorrupt:
        return QStringLiteral("Datoteka je oštećena.");
    case 13:  // SQLITE_FULL
        return QStringLiteral("Nema dovoljno prostora na disku.");
    case 14:  // SQLITE_CANTOPEN
        return QStringLiteral("Datoteku nije moguće otvoriti.");
    case kNotADatabase:
        return QStringLiteral("Datoteka nije baza podataka.");
    default:
        return QStringLiteral("Baza podataka je prijavila grešku.");
    }
}

SqliteFile::SqliteFile() : connection_(QStringLiteral("store-%1").arg(++connections)) {}

SqliteFile::~SqliteFile()
{
    close();
}

bool SqliteFile::isOpen() const
{
    // contains() comes first because asking for an unknown connection makes Qt print a warning;
    // false keeps database() from opening a closed one.
    return QSqlDatabase::contains(connection_) && QSqlDatabase::database(connection_, false).isOpen();
}

QSqlDatabase SqliteFile::database() const
{
    return QSqlDatabase::database(connection_, false);
}

// Can be called at any time, also when nothing is open. failure_ is left alone, so the reason for
// a failed open outlives the cleanup.
void SqliteFile::close()
{
    readOnly_ = false;
    // Negative means that no data version has been seen, so the next file starts without a
    // comparison to this one.
    dataVersion_ = -1;
    if (!QSqlDatabase::contains(connection_))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool SqliteFile::fail(Problem problem, const QString& reason, const QString& detail)
{
    // Recorded only: the connection is dropped by open() once no query of it is left.
    failure_ = {problem, reason, detail};
    return false;
}

// The result code can override the caller's problem. Busy always wins; a corrupt file becomes
// Damaged and a foreign one NotOurs, unless the caller said WriteFailed.
bool SqliteFile::failWith(Problem problem, const QSqlError& error)
{
    if (isBusy(error))
        problem = Problem::Busy;
    else if (problem != Problem::WriteFailed && ResultCode(error) == kCorrupt)
        problem = Problem::Damaged;
    else if (problem != Problem::WriteFailed && ResultCode(error) == kNotADatabase)
        problem = Problem::NotOurs;
    return fail(problem, ResultSentence(error), error.text());
}

bool SqliteFile::setBusyTimeout(int ms)
{
    QSqlQuery q(database());
    return q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(std::max(ms, 0)));
}

bool SqliteFile::connect(const QString& file, bool readOnly)
{
    // The connection name is reused for each file, so the old connection has to be removed before
    // addDatabase() registers it again.
    close();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    if (!db.isValid()) {
        // Lets go of the handle first, as removeDatabase() expects none to be in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
        return fail(Problem::CannotOpen, QStringLiteral("SQLite nije dostupan (paket libqt6sql6-sqlite)."));
    }
    db.setDatabaseName(uriFor(file, readOnly));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyBoundMs_));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        return failWith(Problem::CannotOpen, error);
    }
    readOnly_ = readOnly;
    QSqlQuery q(db);
    // Functions in the file's schema run only when harmless; cells are checked as pages are read;
    // a connection's own tables stay in memory, never in a file beside.
    for (const char* pragma :
         {"PRAGMA trusted_schema = OFF", "PRAGMA cell_size_check = ON", "PRAGMA temp_store = MEMORY"})
        if (!q.exec(QLatin1String(pragma)))
            return failWith(Problem::CannotOpen, q.lastError());
    return true;
}

// Cleans up after openChecked() has returned: its local queries and handles are destroyed by then,
// so close() can remove the connection whichever step failed.
bool SqliteFile::open(const QString& path, const Schema& schema, const Options& options)
{
    if (openChecked(path, schema, options))
        return true;
    close();
    return false;
}

bool SqliteFile::openChecked(const QString& path, const Schema& schema, const Options& options)
{
    close();
    path_ = path;
    failure_ = {};
    busyBoundMs_ = std::max(options.busyBoundMs, 0);
    const bool forReading = options.access == Access::ReadOnly;
    if (path.isEmpty())
        return fail(Problem::NoPath, QStringLiteral("Ime datoteke nije poznato."));

    PathFacts facts = Inspect(path);
    // create() also succeeds when another program took the name first, so the path is inspected
    // again and what is there goes through the same checks as any existing file.
    if (facts.kind == PathKind::Missing) {
        if (forReading)
            return fail(Problem::Missing, QStringLiteral("Datoteka ne postoji."));
        if (!create(schema))
            return false;
        facts = Inspect(path);
    }
    switch (facts.kind) {
    case PathKind::Regular:
        break;
    case PathKind::Link:
        return fail(Problem::Link, QStringLiteral("Na mestu datoteke je simbolička veza; program je ne prati."));
    case PathKind::Missing:
        return fail(Problem::CannotOpen, QStringLiteral("Datoteka je uklonjena dok je otvarana."));
    case PathKind::Other:
        return fail(facts.error ? Problem::CannotOpen : Problem::NotAFile,
                    facts.error ? ErrnoSentence(facts.error) : QStringLiteral("Nije obična datoteka."));
    }

    // What was opened must be the file that was looked at, not one swapped in meanwhile.
    auto openAs = [&](bool readOnly) {
        if (!connect(path, readOnly))
            return false;
        // Inspected after connecting; the same device and inode as before show that the name still
        // leads to the file inspected earlier.
        const PathFacts now = Inspect(path);
        if (now.kind != PathKind::Regular || now.device != facts.device || now.inode != facts.inode)
            return fail(Problem::CannotOpen, QStringLiteral("Datoteka je zamenjena dok je otvarana."));
        return true;
    };
    int version = 0;
    if (!openAs(forReading) || !checkOpened(schema, options, &version))
        return false;
    // Opening for reading can therefore write: an old file is reopened read-write, checked whole,
    // migrated, and reopened read-only. When writing with no tables exempt, the first check
    // already covered the whole file and migration follows directly. Each further checkOpened()
    // also reads the version again.
    if (version < schema.version()) {
        // Brought up to date under the write lock, after the whole file has been checked.
        if ((forReading || !options.uncheckedAtOpen.isEmpty()) &&
            (!openAs(false) || !checkOpened(schema, options, &version, true)))
            return false;
        if (!migrate(schema, version))
            return false;
        if (forReading && (!openAs(true) || !checkOpened(schema, options, &version)))
            return false;
    }
    if (options.check) {
        QSqlDatabase db = database();
        Failure refused;
        // The caller's own check runs last, on a file whose schema is known to match. If it
        // returns false without filling in refused, the general out-of-range reason stands in.
        if (!options.check(db, &refused)) {
            if (!refused)
                refused = {Problem::OutOfRange, QStringLiteral("U datoteci su brojevi van dozvoljenog opsega."), {}};
            return fail(refused.problem, refused.reason, refused.detail);
        }
    }
    // Called for its side effect: it stores the current data version, so later calls report only
    // changes made after this open.
    changedElsewhere();
    return true;
}

// Identifies the file by version and schema, then checks its pages. Sets *version once the number
// is accepted; whole overrides both lists of exempt tables.
bool SqliteFile::checkOpened(const Schema& schema, const Options& options, int* version, bool whole)
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The first read of the file: one that is no database, or whose first page is spoilt, fails here.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        const QSqlError error = q.lastError();
        // failWith() sorts these codes into Damaged, NotOurs or Busy; any other failure to read
        // the version counts as NotOurs.
        return ResultCode(error) == kCorrupt || ResultCode(error) == kNotADatabase || isBusy(error)
            ? failWith(Problem::NotOurs, error)
            : fail(Problem::NotOurs, QStringLiteral("Datoteka nije baza podataka."), error.text());
    }
    // user_version is 0 in a database where nobody set it, so 0 is refused like a negative number.
    // With a schema at version 3, a file with 4 is NewerVersion, 0 is NotOurs, and 1 to 3 go on.
    const std::optional<qint64> found = IntIn(q.value(0), 0, std::numeric_limits<int>::max());
    q.finish();
    if (found && *found > schema.version())
        return fail(Problem::NewerVersion,
                    QStringLiteral("Datoteku je napravila novija verzija programa (verzija šeme %1).").arg(*found));
    if (!found || *found < 1)
        return fail(Problem::NotOurs, QStringLiteral("Datoteka nije baza podataka ovog programa."));
    *version = int(*found);

    // The schema a file of this version has, made the way this program makes it.
    std::vector<SchemaObject> expected, present;
    QSqlError error;
    if (!referenceObjects(connection_ + QStringLiteral("-reference"), schema, *version, &expected, &error))
        return fail(Problem::CannotOpen, QStringLiteral("Šema ovog programa se ne može napraviti."), error.text());
    if (!readObjects(db, &present, &error))
        return failWith(Problem::Damaged, error);
    // Each object in the file must match one of the reference exactly. When type and name match
    // but not the rest, the message says the object differs instead of calling it unknown.
    for (const SchemaObject& o : present)
        if (!std::binary_search(expected.begin(), expected.end(), o)) {
            const bool ours = std::any_of(expected.begin(), expected.end(),
                                          [&o](const SchemaObject& e) { return e.type == o.type && e.name == o.name; });
            const QString what = typeWord(o.type) + QLatin1Char(' ') + shownName(o.name);
            return fail(Problem::NotOurs,
                        ours ? QStringLiteral("U datoteci je %1 drugačija od one koju pravi ovaj program.").arg(what)
                             : QStringLiteral("U datoteci je %1 koju ovaj program ne pravi.").arg(what));
        }
    // Altered objects were caught by the loop above, so whatever is not found here is truly
    // absent.
    for (const SchemaObject& e : expected)
        if (!std::binary_search(present.begin(), present.end(), e))
            return fail(Problem::NotOurs,
                        QStringLiteral("U datoteci nedostaje %1 %2.").arg(typeWord(e.type), shownName(e.name)));

    // A file opened for writing is checked whole unless the caller checks its large tables later;
    // for reading, the large tables are left to the reads, which SQLite checks page by page.
    QStringList unchecked;
    if (!whole) {
        unchecked = options.uncheckedAtOpen;
        if (readOnly_)
            unchecked += options.uncheckedWhenReading;
    }
    QStringList checks;
    if (unchecked.isEmpty()) {
        checks << QStringLiteral("PRAGMA quick_check");
    } else {
        // Table by table, the names come from the reference schema rather than from the file.
        for (const SchemaObject& e : expected)
            if (e.type == QLatin1String("table") && !unchecked.contains(e.name))
                checks << QStringLiteral("PRAGMA quick_check(\"%1\")").arg(e.name);
    }
    for (const QString& check : checks) {
        if (!q.exec(check))
            return failWith(Problem::Damaged, q.lastError());
        QStringList report;
        while (q.next())
            report << q.value(0).toString();
        // quick_check gives the single row "ok" for a sound file and otherwise a row per problem,
        // of which the first three go into the detail.
        if (report != QStringList{QStringLiteral("ok")})
            return fail(Problem::Damaged, QStringLiteral("Datoteka je oštećena."),
                        report.mid(0, 3).join(QLatin1Char('\n')));
    }
    return true;
}

// Runs the missing steps in one transaction: from version 1 to 3 these are steps[1] and steps[2].
// The new version number is part of the same transaction, so a failure leaves both the old schema
// and the old number.
bool SqliteFile::migrate(const Schema& schema, int from)
{
    QSqlDatabase db = database();
    const bool done = write([&] {
        QSqlQuery q(db);
        for (int step = from; step < schema.version(); ++step) {
            const SchemaStep& s = schema.steps[std::size_t(step)];
            for (const QString& statement : s.statements)
                if (!q.exec(statement))
                    return failed(q);
            QSqlError error;
            // Converts rows after the step's own statements and before the next step, which may
            // build on the result.
            if (s.convert && !s.convert(db, &error))
                return failed(error);
        }
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(schema.version())))
            return failed(q);
        return true;
    });
    if (!done) {
        // A copy, since fail() replaces failure_ with the text made from it.
        const Failure f = failure_;
        return fail(f.problem == Problem::Busy ? Problem::Busy : Problem::CannotOpen,
                    f.problem == Problem::Busy
                        ? f.reason
                        : QStringLiteral("Datoteku starije verzije nije moguće prevesti u novu: %1").arg(f.reason),
                    f.detail);
    }
    return true;
}

// Makes a complete database beside the target and moves it into place at the end, so path_ never
// names a half-built file.
bool SqliteFile::create(const Schema& schema)
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(Problem::CannotCreate,
                    QStringLiteral("Nije moguće napraviti direktorijum: %1").arg(QDir::toNativeSeparators(folder)));
    // Built under a name of its own (QTemporaryFile makes it 0600), then moved to the final name.
    QString temp;
    {
        QTemporaryFile file(folder + QStringLiteral("/.novo-XXXXXX"));
        // The file must stay after this object is gone; from here on discard() has to remove it on
        // failure.
        file.setAutoRemove(false);
        if (!file.open())
            return fail(Problem::CannotCreate,
                        QStringLiteral("Nije moguće napraviti datoteku u direktorijumu: %1")
                            .arg(QDir::toNativeSeparators(folder)),
                        file.errorString());
        temp = file.fileName();
    }
    auto discard = [&temp] {
        QFile::remove(temp);
        QFile::remove(temp + QStringLiteral("-journal"));
    };
    // The connection does not create files, so it relies on the empty one just made, which SQLite
    // takes as a new database.
    if (!connect(temp, false)) {
        close();
        discard();
        failure_.problem = Problem::CannotCreate;
        return false;
    }
    const bool built = write([&] {
        QSqlDatabase db = database();
        QSqlQuery q(db);
        // All steps run from the first, without convert, as there are no old rows; initialize then
        // adds the starting content.
        for (const SchemaStep& step : schema.steps)
            for (const QString& statement : step.statements)
                if (!q.exec(statement))
                    return failed(q);
        QSqlError error;
        if (schema.initialize && !schema.initialize(db, &error))
            return failed(error);
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(schema.version())))
            return failed(q);
        return true;
    });
    const Failure why = failure_;
    // Closed before the move, so that no connection is left on the temporary name; openChecked()
    // connects anew under the final one.
    close();
    if (!built) {
        discard();
        return fail(Problem::CannotCreate, why.reason, why.detail);
    }
    const int error = MoveToFreeName(temp, path_);
    if (error != 0) {
        discard();
        // Someone else made it meanwhile: it is then taken as any existing file.
        if (error != EEXIST)
            return fail(Problem::CannotCreate, ErrnoSentence(error));
    }
    return true;
}

// Runs body between BEGIN IMMEDIATE and COMMIT and rolls back if either it or the commit fails.
// After a busy error body may run again from the start, up to three times in all, so it must not
// leave effects outside the database that cannot be repeated.
bool SqliteFile::write(const std::function<bool()>& body)
{
    if (!isOpen())
        return fail(Problem::WriteFailed, QStringLiteral("Datoteka nije otvorena."));
    if (readOnly_)
        return fail(Problem::WriteFailed, QStringLiteral("Datoteka je otvorena samo za čitanje."));
    QSqlDatabase db = database();
    QElapsedTimer clock;
    clock.start();
    for (int attempt = 1;; ++attempt) {
        bodyError_.reset();
        bodyRefusal_.reset();
        // All attempts share one clock: with a bound of 5000 ms and 3200 spent, SQLite may wait
        // 1800 more for each lock.
        setBusyTimeout(int(std::max<qint64>(busyBoundMs_ - clock.elapsed(), 0)));
        bool begun = false;
        bool done = false;
        {
            QSqlQuery q(db);
            // IMMEDIATE takes the write lock at once, so a competing writer is met here, before
            // body has done any work.
            begun = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            if (!begun)
                bodyError_ = q.lastError();
        }
        if (begun && body()) {
            QSqlQuery q(db);
            done = q.exec(QStringLiteral("COMMIT"));
            if (!done)
                bodyError_ = q.lastError();
        }
        if (begun && !done) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("ROLLBACK"));  // fails harmlessly when SQLite rolled back already
        }
        // Statements outside write() get the full waiting time back.
        setBusyTimeout(busyBoundMs_);
        if (done) {
            failure_ = {};
            return true;
        }
        const bool busy = bodyError_ && isBusy(*bodyError_);
        // With a bound of 0 the time test fails at once, so there is a single attempt.
        if (busy && attempt < kWriteAttempts && clock.elapsed() < busyBoundMs_)
            continue;
        // A refusal is body's own decision and is reported in its words, ahead of any SQL error.
        if (bodyRefusal_)
            return fail(bodyRefusal_->problem, bodyRefusal_->reason, bodyRefusal_->detail);
        if (busy)
            return fail(Problem::Busy, ResultSentence(*bodyError_), bodyError_->text());
        // Body may return false without recording anything; then a general sentence is used.
        const QSqlError error = bodyError_.value_or(QSqlError());
        return fail(Problem::WriteFailed, bodyError_ ? ResultSentence(error) : QStringLiteral("Upis nije uspeo."),
                    error.text());
    }
}

// Runs body in one transaction, so that its queries see the same state of the file even if another
// program commits in between.
bool SqliteFile::read(const std::function<bool()>& body)
{
    if (!isOpen())
        return fail(Problem::ReadFailed, QStringLiteral("Datoteka nije otvorena."));
    // A nested call joins the transaction under way; whatever it records is judged by the
    // outermost read().
    if (inTransaction_)
        return body();
    bodyError_.reset();
    bodyRefusal_.reset();
    QSqlDatabase db = database();
    bool done = false;
    {
        QSqlQuery q(db);
        inTransaction_ = q.exec(QStringLiteral("BEGIN"));
        if (!inTransaction_)
            bodyError_ = q.lastError();
    }
    if (inTransaction_) {
        done = body();
        QSqlQuery q(db);
        q.exec(done ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
        inTransaction_ = false;
    }
    if (done)
        return true;
    if (bodyRefusal_)
        return fail(bodyRefusal_->problem, bodyRefusal_->reason, bodyRefusal_->detail);
    const QSqlError error = bodyError_.value_or(QSqlError());
    const int code = ResultCode(error);
    return fail(isBusy(error)          ? Problem::Busy
                    : code == kCorrupt ? Problem::Damaged
                                       : Problem::ReadFailed,
                bodyError_ ? ResultSentence(error) : QStringLiteral("Čitanje nije uspelo."), error.text());
}

// Opens the file for reading and names no tables to skip, so the check covers all of it. As with
// any such open, a file of an older version is migrated first.
Failure CheckWhole(const QString& path, const Schema& schema)
{
    SqliteFile file;
    SqliteFile::Options options;
    options.access = SqliteFile::Access::ReadOnly;
    if (!file.open(path, schema, options))
        return file.failure();
    return {};
}

bool SqliteFile::failed(const QSqlQuery& query)
{
    return failed(query.lastError());
}

// Returns false so that a body can end with "return failed(q)". The error goes to bodyError_ and
// not straight to failure_, because write() must first decide whether to try again.
bool SqliteFile::failed(const QSqlError& error)
{
    bodyError_ = error;
    return false;
}

// For a body that stops for a reason other than SQL. With no error recorded, write() does not take
// it for a busy file and does not retry.
bool SqliteFile::refuse(Problem problem, const QString& reason)
{
    bodyRefusal_ = Failure{problem, reason, {}};
    return false;
}

// SQLite changes data_version when another connection commits, not for commits on this one. With
// last at -1, a reading of 2 is stored and gives false; a later 3 gives true once, then false
// again. If the query fails, last stays, so the change can still be noticed next time.
bool DataVersionChanged(QSqlDatabase& db, qint64& last)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
        return false;
    const qint64 now = q.value(0).toLongLong();
    const bool changed = last >= 0 && now != last;
    last = now;
    return changed;
}

bool SqliteFile::changedElsewhere()
{
    if (!isOpen())
        return false;
    QSqlDatabase db = database();
    return DataVersionChanged(db, dataVersion_);
}

}  // namespace store
