/*
 * Keeps controllers' event logs in SQLite, either one file for one controller or many archives
 * inside a shared register; ArchivePlace::sql turns one statement text into either form. Merges
 * and imports store raw records and, in the same transaction, the day, class, tallies, blocks and
 * runs made from them. The reading methods answer layouts, counts, pages and sort orders from
 * those tables and the events. Keys carry the era above the event number; the archive's base is
 * added when a key is bound and taken off when it is read back. Failures end in problem_ and
 * failure_, which problemText puts into words.
 */
#include "eventlog/EventArchive.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include <QDir>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "protocol/Bcd.h"
#include "text/FileName.h"

namespace eventlog {

namespace {

// The key is the events table's row id, the cheapest B-tree there is.
qint64 eventKey(int era, qint64 number)
{
    return ArchiveKey(era, number);
}
int eraOf(qint64 key)
{
    // With 24 bits for the number, key 33554437 is era 2, number 5: the shift drops the number and
    // leaves 2. The clamp keeps a key from outside the range from giving an era that the rest of
    // the code cannot hold.
    return int(std::clamp<qint64>(key >> kNumberBits, 0, kMaxEra));
}
qint64 numberOf(qint64 key)
{
    return KeyNumber(key);
}
constexpr qint64 kBlockSize = qint64(1) << kBlockBits;
qint64 blockOf(qint64 key)
{
    // Blocks are cut by key, not by count: all keys with the same upper bits share one, whether or
    // not each of them is archived. A block can so hold fewer than kBlockSize events, but not
    // more.
    return key >> kBlockBits;
}

// An event from a row of (id, raw, owner) whose id was read as key; a short record is padded.
ArchivedEvent EventOfRow(qint64 key, const QSqlQuery& row)
{
    ArchivedEvent e;
    e.era = eraOf(key);
    e.refNo = numberOf(key);
    const QByteArray raw = row.value(1).toByteArray();
    std::copy_n(raw.constData(), std::min<qsizetype>(raw.size(), kRecordSize), e.raw.begin());
    e.owner = row.value(2).toString();
    return e;
}

}  // namespace

QString ArchivePlace::sql(QString text) const
{
    // The tables whose names differ between the two forms. A new table used through sql() must be
    // listed here, or its braces stay in the statement and SQLite refuses it.
    static const char* const kTables[] = {"events",  "eras",    "gaps",   "downloads",
                                          "classes", "tallies", "blocks", "runs"};
    for (const char* table : kTables)
        text.replace(QLatin1Char('{') + QLatin1String(table) + QLatin1Char('}'),
                     shared ? QStringLiteral("log_") + QLatin1String(table) : QLatin1String(table));
    const QString n = QString::number(no);
    // {mine} extends a WHERE that is already there, while {where} makes one. With {acol} and
    // {aval}, archive 3 turns "INSERT INTO {eras} ({acol}era) VALUES ({aval}?)" into "INSERT INTO
    // log_eras (archive, era) VALUES (3, ?)". The number is written into the text, so the
    // positions of bound values are the same in both forms. Events, tallies, blocks and runs need
    // none of these marks, as the base in their keys tells the archives apart.
    text.replace(QStringLiteral("{mine}"), shared ? QStringLiteral(" AND archive = ") + n : QString());
    text.replace(QStringLiteral("{where}"), shared ? QStringLiteral(" WHERE archive = ") + n : QString());
    text.replace(QStringLiteral("{acol}"), shared ? QStringLiteral("archive, ") : QString());
    text.replace(QStringLiteral("{aval}"), shared ? n + QStringLiteral(", ") : QString());
    return text;
}

std::optional<qint64> ArchivePlace::key(const QVariant& value) const
{
    // The range is tested while the base is still on, so a key that belongs to a neighbouring
    // archive in the same table gives nothing instead of a wrong era and number.
    const auto stored = store::IntIn(value, base() + kFirstKey, base() + kLastKey);
    return stored ? std::optional<qint64>(*stored - base()) : std::nullopt;
}

std::optional<qint64> ArchivePlace::block(const QVariant& value) const
{
    // The bounds are those of key() moved down to blocks. What comes back has the block base taken
    // off, and so compares directly with blockOf() of a key from key().
    const qint64 first = (base() + kFirstKey) >> kBlockBits;
    const qint64 last = (base() + kLastKey) >> kBlockBits;
    const auto stored = store::IntIn(value, first, last);
    return stored ? std::optional<qint64>(*stored - blockBase()) : std::nullopt;
}

namespace {

// The first step of a file's schema; kIndexSchema is the second. openAs can cut the list of steps
// to read an older file as it stands, so a later change to the tables belongs in a further step
// and not in these statements.
const char* const kSchema[] = {
    "CREATE TABLE archive (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE eras (era INTEGER PRIMARY KEY, first_number INTEGER NOT NULL, started TEXT NOT NULL)",
    // id = era << 24 | number; raw: the 16 bytes as read; owner: as shown at the download.
    "CREATE TABLE events (id INTEGER PRIMARY KEY, raw BLOB NOT NULL, owner TEXT)",
    "CREATE TABLE gaps (era INTEGER NOT NULL, first_number INTEGER NOT NULL, last_number INTEGER NOT NULL,"
    " PRIMARY KEY (era, first_number)) WITHOUT ROWID",
    "CREATE TABLE downloads (id INTEGER PRIMARY KEY, at TEXT NOT NULL, era INTEGER NOT NULL,"
    " first_number INTEGER, last_number INTEGER, total INTEGER NOT NULL, added INTEGER NOT NULL,"
    " complete INTEGER NOT NULL)",
};

// What lets a view find its rows without reading the events (see the header).
const char* const kIndexSchema[] = {
    // day: the event's date as a Julian day number, NULL without a valid time.
    "ALTER TABLE events ADD COLUMN day INTEGER",
    "ALTER TABLE events ADD COLUMN class INTEGER",
    "CREATE TABLE classes (id INTEGER PRIMARY KEY, code INTEGER NOT NULL, shown TEXT NOT NULL, UNIQUE (code, shown))",
    "CREATE TABLE tallies (block INTEGER NOT NULL, class INTEGER NOT NULL, events INTEGER NOT NULL,"
    " PRIMARY KEY (block, class)) WITHOUT ROWID",
    "CREATE TABLE blocks (block INTEGER PRIMARY KEY, first_day INTEGER, last_day INTEGER, undated INTEGER NOT NULL)",
    "CREATE TABLE runs (first_id INTEGER PRIMARY KEY, last_id INTEGER NOT NULL)",
};

// A controller's clock counts years from 2000 in two digits.
const qint64 kFirstDay = QDate(2000, 1, 1).toJulianDay();
// Days outside these bounds make the file's check fail on opening, and are taken as no day when
// met in a later read. sortEvents also counts its days from kFirstDay.
const qint64 kLastDay = QDate(2099, 12, 31).toJulianDay();

// A text for a NOT NULL column: an empty QString binds as NULL.
QString filled(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString dateText(const QDateTime& t)
{
    return t.toString(Qt::ISODate);
}

QVariant dayOf(const LogRow& row)
{
    // An event without a time gives a null value that still has the integer type: it binds as
    // NULL, and IndexUpdate::add knows an undated event by it.
    return row.time ? QVariant(row.time->date().toJulianDay()) : QVariant(QMetaType::fromType<qint64>());
}

// The index tables' share of new events: each event's class (found or added), and what the
// tallies, blocks and runs gain, written once all events are in.
class IndexUpdate {
public:
    // The place is held by reference and read when a statement is made, so it must outlive this
    // object, and a shared archive must have its number before the first call.
    IndexUpdate(QSqlDatabase db, const ArchivePlace& place) : db_(std::move(db)), q_(db_), place_(place) {}

    // The class of an event as the view shows it; 0 and the error when it cannot be had.
    qint64 classOf(const LogRow& shown, QSqlError* error)
    {
        // A class is a code together with the text the view searches. It is looked for in the
        // cache, then in the table, and added when neither has it. This happens before the event
        // itself is inserted, so an event that proves to be archived already may leave a class
        // behind that no tally counts.
        const QString text = SearchKey(shown);
        const auto cached = classes_.constFind({shown.code, text});
        if (cached != classes_.constEnd())
            return cached.value();
        qint64 id = 0;
        if (!q_.prepare(place_.sql(QStringLiteral("SELECT id FROM {classes} WHERE code = ? AND shown = ?{mine}"))))
            return failed(error);
        q_.addBindValue(int(shown.code));
        q_.addBindValue(text);
        if (!q_.exec())
            return failed(error);
        if (q_.next()) {
            // An id outside the range becomes 0 and is reported below, as 0 is what callers take
            // for a failure.
            id = store::IntIn(q_.value(0), 1, std::numeric_limits<qint64>::max()).value_or(0);
            q_.finish();
        } else {
            if (!q_.prepare(
                    place_.sql(QStringLiteral("INSERT INTO {classes} ({acol}code, shown) VALUES ({aval}?, ?)"))))
                return failed(error);
            q_.addBindValue(int(shown.code));
            q_.addBindValue(text);
            if (!q_.exec())
                return failed(error);
            // The new row's id, which the event's class column and the tallies will hold.
            id = q_.lastInsertId().toLongLong();
        }
        // The statements themselves succeeded here, so lastError would say nothing; an error is
        // built for the caller to report.
        if (id <= 0) {
            *error = QSqlError(QStringLiteral("class"), {}, QSqlError::StatementError, QStringLiteral("1"));
            return 0;
        }
        classes_.insert({shown.code, text}, id);
        return id;
    }

    // An event now archived, keys in increasing order.
    void add(qint64 key, qint64 classId, const QVariant& day)
    {
        // To be called for events really inserted and not for those already there: the tallies and
        // undated counts gathered here are added to the archived ones, so a repeated event would
        // be counted twice.
        const qint64 block = blockOf(key);
        ++tallies_[{block, classId}];
        BlockDays& b = blocks_[block];
        if (day.isNull()) {
            ++b.undated;
        } else {
            const qint64 d = day.toLongLong();
            b.first = b.first ? std::min(*b.first, d) : d;
            b.last = b.last ? std::max(*b.last, d) : d;
        }
        // Keys 5, 6, 7 and 9 give the runs 5 to 7 and 9 to 9. Just the last run is compared, which
        // is why keys must come in increasing order.
        if (!runs_.empty() && runs_.back().last + 1 == key)
            runs_.back().last = key;
        else
            runs_.push_back({key, key});
    }

    bool write(QSqlError* error)
    {
        // Meant for one call after the last add. The gathered counts are not cleared, so a second
        // call would add the same tallies again.
        return writeTallies() && writeBlocks() && writeRuns() ? true : (*error = q_.lastError(), false);
    }

private:
    struct BlockDays {
        std::optional<qint64> first, last;
        qint64 undated = 0;
    };

    qint64 failed(QSqlError* error)
    {
        *error = q_.lastError();
        return 0;
    }

    bool writeTallies()
    {
        // The sum is made by the database: with 40 events archived for a block and class and 3
        // gathered here, the row ends at 43, and a pair not seen before starts at 3.
        if (!q_.prepare(place_.sql(
                QStringLiteral("INSERT INTO {tallies} (block, class, events) VALUES (?, ?, ?)"
                               " ON CONFLICT (block, class) DO UPDATE SET events = events + excluded.events"))))
            return false;
        for (const auto& [key, n] : tallies_) {
            q_.bindValue(0, key.first + place_.blockBase());
            q_.bindValue(1, key.second);
            q_.bindValue(2, n);
            if (!q_.exec())
                return false;
        }
        return true;
    }

    bool writeBlocks()
    {
        // A second query, as q_ holds the prepared insert while this one reads the archived row of
        // each block.
        QSqlQuery read(db_);
        if (!read.prepare(
                place_.sql(QStringLiteral("SELECT first_day, last_day, undated FROM {blocks} WHERE block = ?"))) ||
            !q_.prepare(place_.sql(QStringLiteral("INSERT INTO {blocks} (block, first_day, last_day, undated)"
                                                  " VALUES (?, ?, ?, ?) ON CONFLICT (block) DO UPDATE SET"
                                                  " first_day = excluded.first_day, last_day = excluded.last_day,"
                                                  " undated = excluded.undated"))))
            return false;
        // The entry is copied, so joining it with the archived row leaves blocks_ as it was
        // gathered.
        for (auto [block, days] : blocks_) {
            read.bindValue(0, block + place_.blockBase());
            if (!read.exec())
                return false;
            // The upsert replaces the whole row, so old and new are joined here first. A block
            // archived with days 3 to 9 and 2 undated events, given days 7 to 12 and 1 undated, is
            // written as 3 to 12 with 3. Without this the days of earlier events would be lost and
            // a date filter would pass over them.
            if (read.next()) {
                const auto first = store::IntIn(read.value(0), kFirstDay, kLastDay);
                const auto last = store::IntIn(read.value(1), kFirstDay, kLastDay);
                if (first)
                    days.first = days.first ? std::min(*days.first, *first) : *first;
                if (last)
                    days.last = days.last ? std::max(*days.last, *last) : *last;
                days.undated += store::IntIn(read.value(2), 0, kBlockSize).value_or(0);
            }
            read.finish();
            // A block whose events all lack a time has neither day; both are written as NULL,
            // which the range checks accept only as a pair.
            auto day = [](const std::optional<qint64>& d) {
                return d ? QVariant(*d) : QVariant(QMetaType::fromType<qint64>());
            };
            q_.bindValue(0, block + place_.blockBase());
            q_.bindValue(1, day(days.first));
            q_.bindValue(2, day(days.last));
            q_.bindValue(3, days.undated);
            if (!q_.exec())
                return false;
        }
        return true;
    }

    // The new runs joined with the archived ones they touch.
    bool writeRuns()
    {
        if (runs_.empty())
            return true;
        // Starts from the new runs; the archived ones that touch them are added below, and the
        // whole is sorted and joined in one pass.
        std::vector<ArchiveRun> all = runs_;
        std::vector<qint64> replaced;
        if (!q_.prepare(place_.sql(
                QStringLiteral("SELECT first_id, last_id FROM {runs} WHERE last_id >= ? AND first_id <= ?"))))
            return false;
        // One is taken off the front and added to the back so that runs which merely adjoin are
        // found as well: for new keys 101 to 150, an archived run 1 to 100 matches last_id >= 100.
        // Archived runs lying between the first and last new run match too and are rewritten
        // unchanged if nothing joins them.
        q_.addBindValue(runs_.front().first - 1 + place_.base());
        q_.addBindValue(runs_.back().last + 1 + place_.base());
        if (!q_.exec())
            return false;
        while (q_.next()) {
            const auto first = place_.key(q_.value(0));
            const auto lastKey = first ? place_.key(q_.value(1)) : std::nullopt;
            // A row whose end lies before its start, or outside this archive, is neither joined
            // nor deleted.
            const auto last = lastKey && *lastKey >= *first ? lastKey : std::nullopt;
            if (!last)
                continue;
            all.push_back({*first, *last});
            replaced.push_back(*first);
        }
        q_.finish();
        std::sort(all.begin(), all.end(), [](const ArchiveRun& a, const ArchiveRun& b) { return a.first < b.first; });
        std::vector<ArchiveRun> joined;
        // 1 to 100, 101 to 150 and 200 to 210 become 1 to 150 and 200 to 210. The larger end is
        // kept because a run may lie wholly inside the one before it. Runs of different eras stay
        // apart even where their keys would meet, since readers take a run to lie within one era.
        for (const ArchiveRun& r : all)
            if (!joined.empty() && r.first <= joined.back().last + 1 && KeyEra(r.first) == KeyEra(joined.back().last))
                joined.back().last = std::max(joined.back().last, r.last);
            else
                joined.push_back(r);
        // The old rows go before the joined ones are inserted: a joined run often begins at the
        // same first_id as one it replaces, and that is the primary key.
        if (!q_.prepare(place_.sql(QStringLiteral("DELETE FROM {runs} WHERE first_id = ?"))))
            return false;
        for (qint64 first : replaced) {
            q_.bindValue(0, first + place_.base());
            if (!q_.exec())
                return false;
        }
        if (!q_.prepare(place_.sql(QStringLiteral("INSERT INTO {runs} (first_id, last_id) VALUES (?, ?)"))))
            return false;
        for (const ArchiveRun& r : joined) {
            q_.bindValue(0, r.first + place_.base());
            q_.bindValue(1, r.last + place_.base());
            if (!q_.exec())
                return false;
        }
        return true;
    }

    QSqlDatabase db_;
    QSqlQuery q_;
    const ArchivePlace& place_;
    QHash<std::pair<int, QString>, qint64> classes_;
    std::map<std::pair<qint64, qint64>, qint64> tallies_;
    std::map<qint64, BlockDays> blocks_;
    std::vector<ArchiveRun> runs_;
};

// A file of the first version: every event gets its day and class, and the index tables are
// filled from them, a slice of events at a time.
bool IndexArchivedEvents(QSqlDatabase& db, QSqlError* error)
{
    constexpr int kSlice = 4096;
    // A place left at its defaults is that of a file for one controller, so the statements get the
    // plain table names.
    const ArchivePlace file;
    IndexUpdate index(db, file);
    QSqlQuery read(db), update(db);
    read.setForwardOnly(true);
    if (!read.prepare(QStringLiteral("SELECT id, raw, owner FROM events WHERE id > ? ORDER BY id LIMIT ?")) ||
        !update.prepare(QStringLiteral("UPDATE events SET day = ?, class = ? WHERE id = ?"))) {
        *error = read.lastError().isValid() ? read.lastError() : update.lastError();
        return false;
    }
    qint64 after = 0;
    for (;;) {
        read.bindValue(0, after);
        read.bindValue(1, kSlice);
        if (!read.exec()) {
            *error = read.lastError();
            return false;
        }
        std::vector<ArchivedEvent> slice;
        while (read.next()) {
            // Moved on before the key is tested, so that a row passed over is not read again by
            // the next slice.
            after = read.value(0).toLongLong();
            const auto key = store::IntIn(read.value(0), kFirstKey, kLastKey);
            if (!key || numberOf(*key) == 0)
                continue;
            slice.push_back(EventOfRow(*key, read));
        }
        if (read.lastError().isValid()) {
            *error = read.lastError();
            return false;
        }
        // The select is ended before its table is updated below.
        read.finish();
        if (slice.empty())
            break;
        for (const ArchivedEvent& e : slice) {
            // The class comes from the record decoded anew with the stored owner, as merge and
            // import do it, so that events indexed here share classes with those added later.
            const LogRow shown = ArchivedRow(e);
            const qint64 classId = index.classOf(shown, error);
            if (classId == 0)
                return false;
            const qint64 key = eventKey(e.era, e.refNo);
            update.bindValue(0, dayOf(shown));
            update.bindValue(1, classId);
            update.bindValue(2, key);
            if (!update.exec()) {
                *error = update.lastError();
                return false;
            }
            // Slices follow each other by id, which gives add the increasing keys it needs across
            // slice borders as well.
            index.add(key, classId, dayOf(shown));
        }
    }
    return index.write(error);
}

}  // namespace

QStringList SharedArchiveStatements()
{
    // The marks {id}, {key}, {ref}, {bytes} and {compact} are left for whoever runs these
    // statements; ArchivePlace::sql does not know them. log_events, log_tallies, log_blocks and
    // log_runs have no archive column, because their keys contain the archive's base. The other
    // tables of events data carry the number in a column of its own.
    return {
        QStringLiteral("CREATE TABLE log_archives (no {id}, serial TEXT NOT NULL UNIQUE, created TEXT NOT NULL,"
                       " model TEXT NOT NULL, identification TEXT NOT NULL, last_download TEXT)"),
        QStringLiteral(
            "CREATE TABLE log_eras (archive {ref} NOT NULL, era INTEGER NOT NULL, first_number INTEGER NOT NULL,"
            " started TEXT NOT NULL, PRIMARY KEY (archive, era)){compact}"),
        // id = the archive's base + era << 24 | number; raw: the 16 bytes as read; owner: as the
        // register knew it at the event's time (or as shown at an old download, when imported).
        QStringLiteral(
            "CREATE TABLE log_events (id {key}, raw {bytes} NOT NULL, owner TEXT, day INTEGER, class {ref})"),
        QStringLiteral(
            "CREATE TABLE log_gaps (archive {ref} NOT NULL, era INTEGER NOT NULL, first_number INTEGER NOT NULL,"
            " last_number INTEGER NOT NULL, PRIMARY KEY (archive, era, first_number)){compact}"),
        QStringLiteral(
            "CREATE TABLE log_downloads (id {id}, archive {ref} NOT NULL, at TEXT NOT NULL, era INTEGER NOT NULL,"
            " first_number INTEGER, last_number INTEGER, total INTEGER NOT NULL, added INTEGER NOT NULL,"
            " complete INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX log_downloads_by_archive ON log_downloads (archive)"),
        QStringLiteral(
            "CREATE TABLE log_classes (id {id}, archive {ref} NOT NULL, code INTEGER NOT NULL, shown TEXT NOT NULL,"
            " UNIQUE (archive, code, shown))"),
        QStringLiteral("CREATE TABLE log_tallies (block {ref} NOT NULL, class {ref} NOT NULL, events INTEGER NOT NULL,"
                       " PRIMARY KEY (block, class)){compact}"),
        QStringLiteral(
            "CREATE TABLE log_blocks (block {key}, first_day INTEGER, last_day INTEGER, undated INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE log_runs (first_id {key}, last_id {ref} NOT NULL)"),
        // The archive files of the layout before, each imported once (or refused once).
        QStringLiteral("CREATE TABLE log_imports (path TEXT PRIMARY KEY, size {ref} NOT NULL, modified TEXT NOT NULL,"
                       " serial TEXT NOT NULL, outcome TEXT NOT NULL, events {ref} NOT NULL, at TEXT NOT NULL)"),
    };
}

bool CheckSharedArchiveRanges(QSqlDatabase& db, store::Failure* failure)
{
    const QString era = QString::number(kMaxEra);
    const QString number = QString::number(kMaxEventNumber);
    // The lowest key of the first archive and the highest of the last one. Keys are checked here
    // against the span of all archives; that a key belongs to one archive is tested by
    // ArchivePlace::key when it is read.
    const qint64 firstKey = ArchiveBase(1) + kFirstKey;
    const qint64 lastKey = ArchiveBase(kMaxArchiveNo) + kLastKey;
    // A key's own bits: era and number, below the archive's base.
    const QString own = QStringLiteral("(%1 & %2)").arg(ArchiveBase(1) - 1);
    struct Check {
        const char* table;
        QString outside;
    };
    // Each condition describes the rows that break a bound. SQLite lets a column hold text or NULL
    // where the code expects a number, and a comparison with NULL is not true, so such a row would
    // slip past BETWEEN alone; the typeof tests catch it. For log_runs the shifted ends must be
    // equal, which keeps a run within one archive and one era.
    const Check checks[] = {
        {"log_archives", QStringLiteral("no NOT BETWEEN 1 AND %1 OR length(serial) > 40").arg(kMaxArchiveNo)},
        {"log_eras",
         QStringLiteral("typeof(archive) != 'integer' OR era NOT BETWEEN 1 AND %1 OR typeof(era) != 'integer'"
                        " OR typeof(first_number) != 'integer' OR first_number NOT BETWEEN 1 AND %2")
             .arg(era, number)},
        {"log_gaps",
         QStringLiteral("typeof(era) != 'integer' OR era NOT BETWEEN 1 AND %1"
                        " OR typeof(first_number) != 'integer' OR typeof(last_number) != 'integer'"
                        " OR first_number NOT BETWEEN 1 AND %2 OR last_number NOT BETWEEN first_number AND %2")
             .arg(era, number)},
        {"log_downloads", QStringLiteral("typeof(added) != 'integer' OR added NOT BETWEEN 0 AND %1").arg(number)},
        {"log_runs",
         QStringLiteral("first_id NOT BETWEEN %1 AND %2 OR typeof(last_id) != 'integer'"
                        " OR last_id NOT BETWEEN first_id AND %2 OR (last_id >> %3) != (first_id >> %3)"
                        " OR %4 < %5")
             .arg(firstKey)
             .arg(lastKey)
             .arg(kNumberBits)
             .arg(own.arg(QStringLiteral("first_id")))
             .arg(kFirstKey)},
        {"log_tallies",
         QStringLiteral("typeof(block) != 'integer' OR block NOT BETWEEN %1 AND %2"
                        " OR typeof(class) != 'integer' OR class < 1"
                        " OR typeof(events) != 'integer' OR events NOT BETWEEN 1 AND %3")
             .arg(firstKey >> kBlockBits)
             .arg(lastKey >> kBlockBits)
             .arg(kBlockSize)},
        {"log_blocks",
         QStringLiteral("block NOT BETWEEN %1 AND %2 OR typeof(undated) != 'integer'"
                        " OR undated NOT BETWEEN 0 AND %3"
                        " OR (first_day IS NULL) != (last_day IS NULL)"
                        " OR (first_day IS NOT NULL AND (typeof(first_day) != 'integer'"
                        " OR typeof(last_day) != 'integer' OR first_day NOT BETWEEN %4 AND %5"
                        " OR last_day NOT BETWEEN first_day AND %5))")
             .arg(firstKey >> kBlockBits)
             .arg(lastKey >> kBlockBits)
             .arg(kBlockSize)
             .arg(kFirstDay)
             .arg(kLastDay)},
        {"log_classes",
         QStringLiteral("code NOT BETWEEN 0 AND 255 OR typeof(code) != 'integer' OR length(shown) > 200"
                        " OR typeof(archive) != 'integer'")},
    };
    QSqlQuery q(db);
    auto refused = [failure](const char* table) {
        *failure = {store::Problem::OutOfRange,
                    QStringLiteral("U tabeli „%1” su brojevi van dozvoljenog opsega.").arg(QLatin1String(table)),
                    {}};
        return false;
    };
    for (const Check& c : checks) {
        // EXISTS ends at the first offending row, but a table without one is read through.
        if (!q.exec(
                QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE %2)").arg(QLatin1String(c.table), c.outside)) ||
            !q.next()) {
            *failure = {store::Problem::Damaged, store::ResultSentence(q.lastError()), q.lastError().text()};
            return false;
        }
        if (q.value(0).toLongLong() != 0)
            return refused(c.table);
    }
    // The events' keys are the table's row ids: their ends are found without a scan.
    if (!q.exec(QStringLiteral("SELECT (SELECT MIN(id) FROM log_events) NOT BETWEEN %1 AND %2"
                               " OR (SELECT MAX(id) FROM log_events) NOT BETWEEN %1 AND %2")
                    .arg(firstKey)
                    .arg(lastKey)) ||
        !q.next()) {
        *failure = {store::Problem::Damaged, store::ResultSentence(q.lastError()), q.lastError().text()};
        return false;
    }
    // An empty table gives NULL for both ends and so for the whole expression, which reads as 0
    // and passes.
    return q.value(0).toLongLong() == 0 || refused("log_events");
}

QString EventUuid(const QString& serialNumber, qint64 number, const RawRecord& raw)
{
    // The program's own namespace for events, fixed once.
    static const QUuid kEvents(QStringLiteral("6f1d3c7e-2a54-4b8e-9c1f-5e0a7d2b9c41"));
    // The name is the trimmed serial, the number and the raw bytes, with a separator between them
    // so that serial "12" with number 3 differs from "1" with 23. A version 5 UUID is computed
    // from its name, so the same event gets the same id on every computer. Any change to the
    // order, the separators or the namespace would give new ids to events that have one already.
    // The era is not part of the name.
    QByteArray name = serialNumber.trimmed().toUtf8();
    name += '\x1f';
    name += QByteArray::number(number);
    name += '\x1f';
    name += QByteArray(reinterpret_cast<const char*>(raw.data()), kRecordSize);
    return QUuid::createUuidV5(kEvents, name).toString(QUuid::WithoutBraces);
}

QString ArchivePath(const QString& documentsFolder, const QString& serialNumber)
{
    // Without a folder or a serial there is no path; openAs reports an empty path as NoFolder. The
    // serial passes through FileNamePart because it comes from a device and may hold characters
    // that a file name cannot.
    if (documentsFolder.isEmpty() || serialNumber.trimmed().isEmpty())
        return {};
    return documentsFolder + QLatin1Char('/') + kArchiveFolderName + QLatin1Char('/') +
        text::FileNamePart(serialNumber.trimmed()) + QStringLiteral(".sqlite");
}

namespace {

store::Schema ArchiveSchema(const QString& serialNumber)
{
    store::Schema schema;
    store::SchemaStep first;
    for (const char* statement : kSchema)
        first.statements << QLatin1String(statement);
    schema.steps.push_back(std::move(first));
    store::SchemaStep index;
    for (const char* statement : kIndexSchema)
        index.statements << QLatin1String(statement);
    index.convert = IndexArchivedEvents;
    schema.steps.push_back(std::move(index));
    // The serial is captured by value, since this is called from the file's open and not while
    // ArchiveSchema runs. Both rows go into the archive table of the first step, and openAs reads
    // the serial back from there.
    schema.initialize = [serialNumber](QSqlDatabase& db, QSqlError* error) {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("INSERT INTO archive (key, value) VALUES (?, ?)"))) {
            *error = q.lastError();
            return false;
        }
        for (const auto& [key, value] : {std::pair<QString, QString>{QStringLiteral("serial"), serialNumber},
                                         {QStringLiteral("created"), dateText(QDateTime::currentDateTime())}}) {
            q.addBindValue(key);
            q.addBindValue(value);
            if (!q.exec()) {
                *error = q.lastError();
                return false;
            }
        }
        return true;
    };
    return schema;
}

// Every number the archive reads back lies in its range; a file with one outside was not made by
// this program (or was spoilt), and an era or number beyond the counter's would overflow the key.
bool CheckRanges(QSqlDatabase& db, store::Failure* failure)
{
    // Given to the file's open as its check. It works on the tables of a single file, where keys
    // carry no base; CheckSharedArchiveRanges does the same for the register.
    const QString era = QString::number(kMaxEra);
    const QString number = QString::number(kMaxEventNumber);
    struct Check {
        const char* table;
        QString outside;  // the rows that break a bound
    };
    // Columns that are the INTEGER PRIMARY KEY, such as era in eras or first_id in runs, go
    // without a typeof test, as SQLite stores nothing but integers there.
    const Check checks[] = {
        {"eras",
         QStringLiteral("era NOT BETWEEN 1 AND %1 OR typeof(first_number) != 'integer'"
                        " OR first_number NOT BETWEEN 1 AND %2")
             .arg(era, number)},
        {"gaps",
         QStringLiteral("typeof(era) != 'integer' OR era NOT BETWEEN 1 AND %1"
                        " OR typeof(first_number) != 'integer' OR typeof(last_number) != 'integer'"
                        " OR first_number NOT BETWEEN 1 AND %2 OR last_number NOT BETWEEN first_number AND %2")
             .arg(era, number)},
        {"events",
         QStringLiteral("id NOT BETWEEN %1 AND %2").arg(eventKey(1, 1)).arg(eventKey(kMaxEra, kMaxEventNumber))},
        {"downloads", QStringLiteral("typeof(added) != 'integer' OR added NOT BETWEEN 0 AND %1").arg(number)},
        {"runs",
         QStringLiteral("first_id NOT BETWEEN %1 AND %2 OR typeof(last_id) != 'integer'"
                        " OR last_id NOT BETWEEN first_id AND %2 OR (last_id >> %3) != (first_id >> %3)")
             .arg(kFirstKey)
             .arg(kLastKey)
             .arg(kNumberBits)},
        {"tallies",
         QStringLiteral("typeof(block) != 'integer' OR block NOT BETWEEN %1 AND %2"
                        " OR typeof(class) != 'integer' OR class < 1"
                        " OR typeof(events) != 'integer' OR events NOT BETWEEN 1 AND %3")
             .arg(blockOf(kFirstKey))
             .arg(blockOf(kLastKey))
             .arg(kBlockSize)},
        {"blocks",
         QStringLiteral("block NOT BETWEEN %1 AND %2 OR typeof(undated) != 'integer'"
                        " OR undated NOT BETWEEN 0 AND %3"
                        " OR (first_day IS NULL) != (last_day IS NULL)"
                        " OR (first_day IS NOT NULL AND (typeof(first_day) != 'integer'"
                        " OR typeof(last_day) != 'integer' OR first_day NOT BETWEEN %4 AND %5"
                        " OR last_day NOT BETWEEN first_day AND %5))")
             .arg(blockOf(kFirstKey))
             .arg(blockOf(kLastKey))
             .arg(kBlockSize)
             .arg(kFirstDay)
             .arg(kLastDay)},
        {"classes", QStringLiteral("code NOT BETWEEN 0 AND 255 OR typeof(code) != 'integer' OR length(shown) > 200")},
    };
    QSqlQuery q(db);
    QStringList tables;
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        *failure = {store::Problem::Damaged, store::ResultSentence(q.lastError()), q.lastError().text()};
        return false;
    }
    while (q.next())
        tables << q.value(0).toString();
    for (const Check& c : checks) {
        // A file of the first version, read as it is for an import, has no index tables.
        if (!tables.contains(QLatin1String(c.table)))
            continue;
        // The events' keys are the table's row ids: their ends are found without a scan.
        const QString sql = QLatin1String(c.table) == QLatin1String("events")
            ? QStringLiteral("SELECT (SELECT MIN(id) FROM events) NOT BETWEEN %1 AND %2"
                             " OR (SELECT MAX(id) FROM events) NOT BETWEEN %1 AND %2")
                  .arg(eventKey(1, 1))
                  .arg(eventKey(kMaxEra, kMaxEventNumber))
            : QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE %2)").arg(QLatin1String(c.table), c.outside);
        if (!q.exec(sql) || !q.next()) {
            *failure = {store::Problem::Damaged, store::ResultSentence(q.lastError()), q.lastError().text()};
            return false;
        }
        // For an empty events table MIN and MAX are NULL, the value reads as 0 and a new archive
        // passes.
        if (q.value(0).toLongLong() != 0) {
            *failure = {store::Problem::OutOfRange,
                        QStringLiteral("U tabeli „%1” su brojevi van dozvoljenog opsega.").arg(QLatin1String(c.table)),
                        {}};
            return false;
        }
    }
    return true;
}

}  // namespace

EventArchive::EventArchive(int busyBoundMs) : busyBoundMs_(busyBoundMs), file_(&own_) {}

EventArchive::~EventArchive()
{
    close();
}

// The register belongs to the caller and must outlive this object, which keeps a pointer to it and
// does not close it. An archive is chosen afterwards with openShared.
EventArchive::EventArchive(store::SqliteFile& registerFile) : busyBoundMs_(0), file_(&registerFile)
{
    place_.shared = true;
}

bool EventArchive::isOpen() const
{
    // For a file, open means the file. In the register this archive must have been opened and the
    // register must still be open, as others can close it at any time.
    if (!place_.shared)
        return file_->isOpen();
    return opened_ && file_->isOpen();
}

void EventArchive::close()
{
    // The register stays open for its other users; this object just lets go of its archive.
    if (place_.shared)
        opened_ = false;
    else
        file_->close();
}

bool EventArchive::openShared(const QString& serialNumber, Mode mode)
{
    close();
    problem_ = Problem::None;
    failure_ = {};
    otherSerial_.clear();
    path_ = file_->path();
    mode_ = mode;
    // 0 means that the controller has no archive in the register yet. Opening for writing succeeds
    // like that, and ensureNumber makes the row with the first merge or import, so opening alone
    // writes nothing.
    place_.no = 0;
    // Cut to the 40 characters that CheckSharedArchiveRanges allows for a serial, and used in this
    // form both for the search here and for the insert in ensureNumber.
    serial_ = serialNumber.trimmed().left(40);
    if (serial_.isEmpty())
        return fail(Problem::NoSerial, {});
    if (!file_->isOpen())
        return fail(Problem::CannotOpen, {store::Problem::CannotOpen, QStringLiteral("Registar nije otvoren."), {}});
    QSqlQuery q(file_->database());
    if (!q.prepare(QStringLiteral("SELECT no FROM log_archives WHERE serial = ?")))
        return takeQueryFailure(q, Problem::ReadFailed);
    q.addBindValue(serial_);
    if (!q.exec())
        return takeQueryFailure(q, Problem::ReadFailed);
    if (q.next()) {
        const auto no = store::IntIn(q.value(0), 1, kMaxArchiveNo);
        if (!no)
            return fail(
                Problem::NotAnArchive,
                {store::Problem::OutOfRange, QStringLiteral("Broj arhive u registru je van dozvoljenog opsega."), {}});
        place_.no = *no;
    } else if (mode == Mode::ReadOnly) {
        return fail(Problem::CannotOpen,
                    {store::Problem::Missing, QStringLiteral("U registru još nema događaja ovog kontrolera."), {}});
    }
    opened_ = true;
    return true;
}

bool EventArchive::takeQueryFailure(const QSqlQuery& query, Problem problem)
{
    const QSqlError error = query.lastError();
    // SQLite's result codes: 5 is busy, 6 locked and 11 corrupt. The first two mean that the read
    // may be tried again, so fail leaves the archive open, while a corrupt one is closed.
    const int code = store::ResultCode(error);
    if (code == 5 || code == 6)
        problem = Problem::Busy;
    else if (code == 11)
        problem = Problem::Damaged;
    return fail(problem,
                {problem == Problem::Busy ? store::Problem::Busy : store::Problem::ReadFailed,
                 store::ResultSentence(error), error.text()});
}

bool EventArchive::ensureNumber()
{
    if (place_.no > 0)
        return true;
    // The first events of this controller: its archive is made inside the merge's transaction.
    QSqlQuery q(file_->database());
    // The insert does nothing when the serial is there already, for instance because another
    // program added it since openShared looked. The number is therefore read back by serial and
    // not taken from the insert.
    if (!q.prepare(
            QStringLiteral("INSERT INTO log_archives (serial, created, model, identification) VALUES (?, ?, '', '')"
                           " ON CONFLICT (serial) DO NOTHING")))
        return file_->failed(q);
    q.addBindValue(serial_);
    q.addBindValue(dateText(QDateTime::currentDateTime()));
    if (!q.exec())
        return file_->failed(q);
    if (!q.prepare(QStringLiteral("SELECT no FROM log_archives WHERE serial = ?")))
        return file_->failed(q);
    q.addBindValue(serial_);
    if (!q.exec() || !q.next())
        return file_->failed(q);
    const auto no = store::IntIn(q.value(0), 1, kMaxArchiveNo);
    if (!no)
        return file_->refuse(store::Problem::WriteFailed,
                             QStringLiteral("Registar ne može da primi arhivu još jednog kontrolera."));
    // Set before the transaction is through, as the statements that follow need it. Callers keep
    // the earlier number and put it back when the write fails.
    place_.no = *no;
    return true;
}

bool EventArchive::fail(Problem problem, const store::Failure& failure)
{
    // Returns false in all cases, so that callers can end with it. The problem is recorded before
    // a possible close, which does not clear it, and problemText can still tell it afterwards.
    problem_ = problem;
    failure_ = failure;
    // A failed write or read left the file as it was: it can be tried again.
    if (problem != Problem::WriteFailed && problem != Problem::Busy && problem != Problem::ReadFailed)
        close();
    return false;
}

bool EventArchive::takeFailure(Problem otherwise)
{
    const store::Failure& f = file_->failure();
    switch (f.problem) {
    case store::Problem::None:
    case store::Problem::NoPath:
        return fail(Problem::NoFolder, f);
    case store::Problem::Missing:
    case store::Problem::Link:
    case store::Problem::NotAFile:
    case store::Problem::CannotOpen:
        return fail(Problem::CannotOpen, f);
    case store::Problem::CannotCreate:
        return fail(Problem::CannotCreate, f);
    case store::Problem::NotOurs:
    case store::Problem::OutOfRange:
        return fail(Problem::NotAnArchive, f);
    case store::Problem::NewerVersion:
        return fail(Problem::NewerVersion, f);
    case store::Problem::Damaged:
        return fail(Problem::Damaged, f);
    case store::Problem::Busy:
        return fail(Problem::Busy, f);
    // A failed write means something else to each caller: openAs passes CannotOpen as otherwise,
    // while merge and import pass WriteFailed.
    case store::Problem::WriteFailed:
        return fail(otherwise, f);
    case store::Problem::ReadFailed:
        return fail(Problem::ReadFailed, f);
    }
    return fail(otherwise, f);
}

bool EventArchive::open(const QString& path, const QString& serialNumber, Mode mode)
{
    return openAs(path, serialNumber, mode, false);
}

bool EventArchive::openToList(const QString& path)
{
    // The question mark just has to be a serial that is not empty; with anySerial set it is not
    // compared with the one in the file.
    return openAs(path, QStringLiteral("?"), Mode::ReadOnly, true);
}

bool EventArchive::openToImport(const QString& path)
{
    // Read as the version it is: first as the oldest layout, then as the next.
    for (int version = 1; version <= kSchemaVersion; ++version) {
        // A file of version 2 fails the first try with NewerVersion and opens at the second. Any
        // other failure ends the search, since a different version would not mend it, and so does
        // NewerVersion at the last version known here.
        if (openAs(path, QStringLiteral("?"), Mode::ReadOnly, true, version))
            return true;
        if (failure_.problem != store::Problem::NewerVersion || version == kSchemaVersion)
            return false;
    }
    return false;
}

bool EventArchive::openAs(const QString& path, const QString& serialNumber, Mode mode, bool anySerial, int version)
{
    // Everything left from an earlier open is cleared first, so that a failure below cannot leave
    // the serial or the problem of another archive behind.
    close();
    path_ = path;
    problem_ = Problem::None;
    failure_ = {};
    otherSerial_.clear();
    serial_.clear();
    mode_ = mode;
    const QString serial = serialNumber.trimmed();
    if (serial.isEmpty())
        return fail(Problem::NoSerial, {});
    if (path.isEmpty())
        return fail(Problem::NoFolder, {});

    store::SqliteFile::Options options;
    options.access =
        mode == Mode::ReadOnly ? store::SqliteFile::Access::ReadOnly : store::SqliteFile::Access::ReadWrite;
    options.busyBoundMs = busyBoundMs_;
    // A view opens at once however large the archive: its events' pages are checked by SQLite as
    // they are read; a merge checks the whole file before it writes.
    options.uncheckedWhenReading = {QStringLiteral("events")};
    options.check = CheckRanges;
    store::Schema schema = ArchiveSchema(serial);
    // Keeping the first steps alone makes the file's open take that version as the newest. 0
    // leaves all steps in place.
    if (version > 0)
        schema.steps.resize(std::size_t(version));
    if (!file_->open(path, schema, options))
        return takeFailure(Problem::CannotOpen);

    QSqlQuery q(file_->database());
    if (!q.exec(QStringLiteral("SELECT value FROM archive WHERE key = 'serial'")) || !q.next())
        return fail(Problem::NotAnArchive,
                    {store::Problem::NotOurs, QStringLiteral("U datoteci nije zapisan serijski broj kontrolera."),
                     q.lastError().text()});
    const QString archived = q.value(0).toString();
    q.finish();
    if (archived.trimmed().isEmpty())
        return fail(Problem::NotAnArchive,
                    {store::Problem::NotOurs, QStringLiteral("U datoteci nije zapisan serijski broj kontrolera."), {}});
    // The serial written in the file is kept, so that a caller who opened it without naming one
    // learns whose it is. The cut limits what is shown; the comparison below uses the whole text.
    serial_ = archived.left(40);
    if (anySerial)
        return true;
    if (archived != serial) {
        otherSerial_ = archived.left(40);
        return fail(Problem::OtherController, {});
    }
    return true;
}

QString EventArchive::problemText() const
{
    return problemText(QStringLiteral("Datoteka nije menjana; preuzeti događaji nisu dodati u arhivu."));
}

QString EventArchive::importProblemText() const
{
    return problemText(QStringLiteral("Datoteka nije menjana i nije uvezena u registar."));
}

QString EventArchive::problemText(const QString& untouched) const
{
    // A carriage return parts the lines of the message. The untouched sentence is the caller's, as
    // a download and an import end differently; the cause found by the file is added at the end
    // when there is one.
    const QString file = QDir::toNativeSeparators(path_);
    QString text;
    switch (problem_) {
    case Problem::None:
        return {};
    // This case and the next return at once: no file was reached, so there is neither a path to
    // show nor a cause to add.
    case Problem::NoFolder:
        return QStringLiteral("Arhiva dnevnika se ne vodi: direktorijum dokumenata nije poznat.");
    case Problem::NoSerial:
        return QStringLiteral("Arhiva dnevnika se ne vodi: kontroler nije prijavio serijski broj.");
    case Problem::CannotCreate:
        text = QStringLiteral("Nije moguće napraviti arhivu dnevnika: ") + file;
        break;
    case Problem::CannotOpen:
        text = QStringLiteral("Nije moguće otvoriti arhivu dnevnika: ") + file;
        break;
    case Problem::NotAnArchive:
        text = QStringLiteral("Datoteka nije ispravna arhiva dnevnika (oštećena je ili nije arhiva ovog programa): ") +
            file + QLatin1Char('\r') + untouched;
        break;
    case Problem::NewerVersion:
        text = QStringLiteral("Arhivu dnevnika je napravila novija verzija programa: ") + file + QLatin1Char('\r') +
            untouched;
        break;
    case Problem::Damaged:
        text = QStringLiteral("Arhiva dnevnika je oštećena: ") + file + QLatin1Char('\r') + untouched;
        break;
    case Problem::OtherController:
        text = QStringLiteral("Arhiva dnevnika pripada drugom kontroleru (serijski broj %1): ").arg(otherSerial_) +
            file + QLatin1Char('\r') + untouched;
        break;
    case Problem::WriteFailed:
        text = QStringLiteral("Upis u arhivu dnevnika nije uspeo: ") + file + QLatin1Char('\r') +
            QStringLiteral("Arhiva je ostala kakva je bila pre ovog preuzimanja.");
        break;
    case Problem::Busy:
        text = QStringLiteral("Arhivu dnevnika je predugo zauzimao drugi program: ") + file + QLatin1Char('\r') +
            QStringLiteral("Arhiva je ostala kakva je bila; preuzeti događaji još nisu dodati u nju.");
        break;
    case Problem::ReadFailed:
        text = QStringLiteral("Čitanje arhive dnevnika nije uspelo: ") + file;
        break;
    }
    if (!failure_.reason.isEmpty())
        text += QLatin1Char('\r') + failure_.reason;
    return text;
}

namespace {

// The numbers the controller can give, each once, in order, with their rows.
using Numbered = std::vector<std::pair<qint64, const LogRow*>>;

Numbered NumberedEvents(const std::vector<LogRow>& rows)
{
    // Numbers 7, 5, 7 and 0 give 5 and 7: 0 is outside the range, and of the two rows numbered 7
    // the one that came first stays, which the stable sort ensures. The result points into rows,
    // which must stay unchanged while it is used.
    Numbered events;
    events.reserve(rows.size());
    for (const LogRow& r : rows)
        if (r.RefNo >= 1 && r.RefNo <= kMaxEventNumber)
            events.emplace_back(r.RefNo, &r);
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    events.erase(
        std::unique(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        events.end());
    return events;
}

// The keys a write added, first and last per era, for the added hook.
class AddedKeys {
public:
    void note(qint64 key)
    {
        // One range per era rather than a list of keys. It covers the first to the last key added,
        // so keys between them may have been archived before.
        auto [at, isNew] = eras_.try_emplace(KeyEra(key), key, key);
        if (!isNew) {
            at->second.first = std::min(at->second.first, key);
            at->second.second = std::max(at->second.second, key);
        }
    }
    bool report(const EventArchive::AddedHook& hook) const
    {
        // No hook counts as success. A false from the hook ends the write in progress, which takes
        // the new events back with it.
        if (!hook)
            return true;
        for (const auto& [era, range] : eras_)
            if (!hook(range.first, range.second))
                return false;
        return true;
    }

private:
    std::map<int, std::pair<qint64, qint64>> eras_;
};

// One merge inside its write transaction; every step reports a failed statement to the file.
class MergeRun {
public:
    // The arguments are kept by reference and must live until run() returns. One text made from
    // facts.when serves both as the start of a new era and as the time of the download.
    MergeRun(store::SqliteFile& file, const ArchivePlace& place, const Numbered& events, const DownloadFacts& facts,
             MergeOutcome& out, const EventArchive::AddedHook& hook)
        : target_(file),
          place_(place),
          db_(file.database()),
          q_(db_),
          insert_(db_),
          index_(db_, place),
          events_(events),
          facts_(facts),
          out_(out),
          hook_(hook),
          started_(dateText(facts.when))
    {}

    bool run()
    {
        // The outcome is emptied first, so that nothing of an earlier run is counted. In the plain
        // case the archive ends at 500 and the download brings 450 to 600 with the same records up
        // to 500: no restart is found, all rows are offered for storing, those up to 500 are
        // ignored as duplicates, and added becomes 100.
        out_ = {};
        std::size_t newFrom = 0;
        if (!readEnd() || !findRestart())
            return false;
        if (!insert_.prepare(place_.sql(QStringLiteral("INSERT INTO {events} (id, raw, owner, day, class)"
                                                       " VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"))))
            return target_.failed(insert_);
        if (restart_ < events_.size()) {
            // What came before the first difference is the old era's still: it may fill holes there.
            if (!store(era_, 0, restart_))
                return false;
            // Counting from 1 again when the difference is the download's first record; else it
            // went on from the records kept (log pointers rewritten among them).
            const qint64 firstNumber = restart_ == 0 ? 1 : events_[restart_].first;
            // Refused before era_ is raised, as a larger era would not fit the key's range and the
            // next opening would turn the file down.
            if (era_ >= kMaxEra)
                return target_.refuse(store::Problem::WriteFailed,
                                      QStringLiteral("Brojač događaja je krenuo ispočetka više puta nego što arhiva "
                                                     "može da zapiše (%1).")
                                          .arg(kMaxEra));
            ++era_;
            if (!openEra(era_, firstNumber))
                return false;
            // The new era starts as if the number before its first were the highest archived.
            // After a restart found at the download's first record, a download of 40 to 90 has 0
            // here, and recordGap then notes 1 to 39 as missing.
            highest_ = firstNumber - 1;
            newFrom = restart_;
            out_.newEra = true;
        }
        // The gap is taken before the events go in, and highest_ is not moved by store. For a new
        // era, storing goes on from the first record that differed.
        if (!recordGap(newFrom) || !store(era_, newFrom, events_.size()))
            return false;
        out_.era = era_;
        // The hook runs inside the transaction and after all events are in, so it can read them,
        // and a false from it undoes the merge.
        if (!added_.report(hook_))
            return false;
        if (QSqlError error; !index_.write(&error))
            return target_.failed(error);
        if (!recordDownload())
            return false;
        // Both statements are ended here, so that none is still active when the transaction is
        // committed.
        insert_.finish();
        q_.finish();
        return true;
    }

private:
    // The newest era and its highest number archived (first number - 1 while it has none).
    bool readEnd()
    {
        std::optional<qint64> value;
        // MAX over no rows gives NULL, which scalar turns into no value: the first merge opens era
        // 1 beginning at number 1.
        if (!scalar(place_.sql(QStringLiteral("SELECT MAX(era) FROM {eras}{where}")), {}, &value))
            return false;
        if (!value) {
            era_ = 1;
            highest_ = 0;
            return openEra(era_, 1);
        }
        era_ = int(*value);
        std::optional<qint64> first, top;
        if (!scalar(place_.sql(QStringLiteral("SELECT first_number FROM {eras} WHERE era = ?{mine}")), {era_},
                    &first) ||
            !scalar(place_.sql(QStringLiteral("SELECT MAX(id) FROM {events} WHERE id BETWEEN ? AND ?")),
                    {eventKey(era_, 0) + place_.base(), eventKey(era_, kMaxEventNumber) + place_.base()}, &top))
            return false;
        // An era opened at number 1 that has no events yet gives 0, so that number 1 counts as the
        // next expected and no gap is noted.
        highest_ = top ? numberOf(*top - place_.base()) : first.value_or(1) - 1;
        return true;
    }

    // Under numbers the era holds already, the download must bring the same records; the first
    // that differs shows the counter has started again since.
    bool findRestart()
    {
        // The number of events stands for no restart; an index below it is the first record of the
        // new era.
        restart_ = events_.size();
        if (events_.empty() || events_.front().first > highest_)
            return true;
        // Nothing above the era's highest can be compared, and nothing above the download's last
        // needs to be.
        const qint64 upTo = std::min(events_.back().first, highest_);
        if (!q_.prepare(
                place_.sql(QStringLiteral("SELECT id, raw FROM {events} WHERE id BETWEEN ? AND ? ORDER BY id"))))
            return target_.failed(q_);
        q_.addBindValue(eventKey(era_, events_.front().first) + place_.base());
        q_.addBindValue(eventKey(era_, upTo) + place_.base());
        if (!q_.exec())
            return target_.failed(q_);
        // Counts the numbers found on both sides, whether or not the records agree. It stays 0
        // when the archive holds 300 to 500 and the download 1 to 40: nothing met, yet 40 lies
        // below 500, so the counter must have started again and restart_ becomes 0.
        int compared = 0;
        std::size_t i = 0;
        while (restart_ == events_.size() && q_.next()) {
            const qint64 number = numberOf(q_.value(0).toLongLong() - place_.base());
            // Both sides are sorted by number, so one pass is enough: the download is moved up to
            // the archived number, and if it lacks that number the archive moves on.
            while (i < events_.size() && events_[i].first < number)
                ++i;
            if (i == events_.size())
                break;
            if (events_[i].first != number)
                continue;
            ++compared;
            const QByteArray raw = q_.value(1).toByteArray();
            const RawRecord& now = events_[i].second->raw;
            // An archived record of another length counts as a difference too, and the length test
            // keeps the comparison from reading past its end.
            if (raw.size() != kRecordSize ||
                !std::equal(now.begin(), now.end(), raw.constData(),
                            [](std::uint8_t a, char b) { return a == std::uint8_t(b); }))
                restart_ = i;
        }
        if (q_.lastError().isValid())
            return target_.failed(q_);
        q_.finish();
        // The counter never goes down within an era: numbers below the era's highest that meet
        // none of its records come from a counter that started again.
        if (compared == 0 && events_.back().first < highest_)
            restart_ = 0;
        return true;
    }

    bool store(int era, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i) {
            const LogRow& r = *events_[i].second;
            const qint64 key = eventKey(era, events_[i].first);
            // No owner (a clock setting, a key not in the list) takes no room: NULL.
            const QString owner = r.code == kClockSet ? QString() : r.Owner;
            // Classed as the archive view will show it, texts decoded again from what is stored.
            ArchivedEvent stored{era, events_[i].first, r.raw, owner};
            const LogRow shown = ArchivedRow(stored);
            QSqlError error;
            const qint64 classId = index_.classOf(shown, &error);
            if (classId == 0)
                return target_.failed(error);
            const QVariant day = dayOf(shown);
            // The base is added for the statement only; index_ and added_ take the key without it.
            insert_.bindValue(0, key + place_.base());
            insert_.bindValue(1, QByteArray(reinterpret_cast<const char*>(r.raw.data()), kRecordSize));
            insert_.bindValue(2, owner.isEmpty() ? QVariant() : QVariant(owner));
            insert_.bindValue(3, day);
            insert_.bindValue(4, classId);
            if (!insert_.exec())
                return target_.failed(insert_);
            // A key that is there already affects no row. Its archived owner, day and class stay
            // as they were, and it is left out of the tallies and of the added count, which
            // therefore match the rows of the table.
            if (insert_.numRowsAffected() > 0) {
                ++out_.added;
                index_.add(key, classId, day);
                added_.note(key);
            }
        }
        return true;
    }

    bool openEra(int era, qint64 firstNumber)
    {
        // There is no conflict clause, so opening an era that exists fails the merge instead of
        // changing where that era begins.
        if (!q_.prepare(place_.sql(QStringLiteral("INSERT INTO {eras} ({acol}era, first_number, started)"
                                                  " VALUES ({aval}?, ?, ?)"))))
            return target_.failed(q_);
        q_.addBindValue(era);
        q_.addBindValue(firstNumber);
        q_.addBindValue(started_);
        return q_.exec() || target_.failed(q_);
    }

    // Numbers between the era's highest and the download's lowest were overwritten unread.
    bool recordGap(std::size_t newFrom)
    {
        if (newFrom >= events_.size() || events_[newFrom].first <= highest_ + 1)
            return true;
        // With 500 as the highest and 520 as the first new number, the gap is 501 to 519. Holes
        // further inside the download are not looked at here; the runs show them.
        const ArchiveGap gap{era_, highest_ + 1, events_[newFrom].first - 1};
        if (!q_.prepare(place_.sql(QStringLiteral("INSERT INTO {gaps} ({acol}era, first_number, last_number)"
                                                  " VALUES ({aval}?, ?, ?) ON CONFLICT DO NOTHING"))))
            return target_.failed(q_);
        q_.addBindValue(gap.era);
        q_.addBindValue(gap.first);
        q_.addBindValue(gap.last);
        if (!q_.exec())
            return target_.failed(q_);
        // Set after the insert succeeded; MergeSummary tells the operator about it.
        out_.gap = gap;
        return true;
    }

    bool recordDownload()
    {
        if (!q_.prepare(place_.sql(QStringLiteral("INSERT INTO {downloads} ({acol}at, era, first_number, last_number,"
                                                  " total, added, complete) VALUES ({aval}?, ?, ?, ?, ?, ?, ?)"))))
            return target_.failed(q_);
        q_.addBindValue(started_);
        q_.addBindValue(era_);
        // A download without events still gets its row, with NULL for both ends.
        q_.addBindValue(events_.empty() ? QVariant() : QVariant(events_.front().first));
        q_.addBindValue(events_.empty() ? QVariant() : QVariant(events_.back().first));
        q_.addBindValue(qint64(facts_.total));
        // eventCount adds up this column, so it must hold the rows really inserted and not the
        // number of rows downloaded.
        q_.addBindValue(out_.added);
        q_.addBindValue(facts_.complete ? 1 : 0);
        if (!q_.exec())
            return target_.failed(q_);
        // The register keeps these facts in the archive's own row, whereas a file has them as key
        // and value pairs that each download replaces.
        if (place_.shared) {
            if (!q_.prepare(QStringLiteral("UPDATE log_archives SET model = ?, identification = ?, last_download = ?"
                                           " WHERE no = ?")))
                return target_.failed(q_);
            q_.addBindValue(filled(facts_.model.left(64)));
            q_.addBindValue(filled(facts_.identification.left(64)));
            q_.addBindValue(started_);
            q_.addBindValue(place_.no);
            return q_.exec() || target_.failed(q_);
        }
        if (!q_.prepare(QStringLiteral("INSERT OR REPLACE INTO archive (key, value) VALUES (?, ?)")))
            return target_.failed(q_);
        for (const auto& [key, text] : {std::pair<QString, QString>{QStringLiteral("model"), facts_.model},
                                        {QStringLiteral("identification"), facts_.identification},
                                        {QStringLiteral("last download"), started_}}) {
            q_.bindValue(0, key);
            q_.bindValue(1, filled(text));
            if (!q_.exec())
                return target_.failed(q_);
        }
        return true;
    }

    bool scalar(const QString& sql, const QVariantList& values, std::optional<qint64>* value)
    {
        // No row, a NULL and a number out of range all leave no value and still return true; false
        // means that a statement failed.
        if (!q_.prepare(sql))
            return target_.failed(q_);
        for (const QVariant& v : values)
            q_.addBindValue(v);
        if (!q_.exec())
            return target_.failed(q_);
        // Numbers were bounded when the file was opened; another program may have written since.
        *value =
            q_.next() ? store::IntIn(q_.value(0), 0, place_.base() + eventKey(kMaxEra, kMaxEventNumber)) : std::nullopt;
        q_.finish();
        return true;
    }

    store::SqliteFile& target_;
    const ArchivePlace& place_;
    // The queries and index_ below are built from this connection, so it has to be declared before
    // them.
    QSqlDatabase db_;
    QSqlQuery q_;
    QSqlQuery insert_;
    IndexUpdate index_;
    const Numbered& events_;
    const DownloadFacts& facts_;
    MergeOutcome& out_;
    const EventArchive::AddedHook& hook_;
    AddedKeys added_;
    const QString started_;
    int era_ = 1;
    qint64 highest_ = 0;
    std::size_t restart_ = 0;
};

}  // namespace

MergeOutcome EventArchive::merge(const std::vector<LogRow>& rows, const DownloadFacts& facts)
{
    MergeOutcome out;
    // An archive that is closed or read-only gives an outcome whose ok is unset, without recording
    // a problem.
    if (!isOpen() || file_->readOnly() || mode_ == Mode::ReadOnly)
        return out;
    const Numbered events = NumberedEvents(rows);
    const qint64 numberBefore = place_.no;
    if (!file_->write([&] {
            // The number comes first because the statements of MergeRun contain it and the base
            // derived from it.
            return (!place_.shared || ensureNumber()) && MergeRun(*file_, place_, events, facts, out, addedHook_).run();
        })) {
        place_.no = numberBefore;  // a number made in the transaction went with it
        takeFailure(Problem::WriteFailed);
        return MergeOutcome{};
    }
    // A success clears what an earlier failed try left, or problemText would go on telling it.
    problem_ = Problem::None;
    failure_ = {};
    out.ok = true;
    out.archived = eventCount();
    return out;
}

ArchiveFacts EventArchive::facts() const
{
    ArchiveFacts out;
    if (!isOpen())
        return out;
    out.serialNumber = serial_;
    out.events = eventCount();
    QSqlQuery q(file_->database());
    if (place_.shared) {
        // Without a number nothing has been archived yet, and the serial and the count are all
        // there is to tell.
        if (place_.no == 0 ||
            !q.exec(QStringLiteral("SELECT model, identification, last_download FROM log_archives"
                                   " WHERE no = %1")
                        .arg(place_.no)) ||
            !q.next())
            return out;
        out.model = q.value(0).toString().left(64);
        out.identification = q.value(1).toString().left(64);
        out.lastDownload = QDateTime::fromString(q.value(2).toString(), Qt::ISODate);
        return out;
    }
    if (!q.exec(QStringLiteral("SELECT key, value FROM archive")))
        return out;
    // Texts of the file are shown, never trusted beyond their length.
    while (q.next()) {
        const QString key = q.value(0).toString();
        const QString value = q.value(1).toString().left(64);
        if (key == QLatin1String("model"))
            out.model = value;
        else if (key == QLatin1String("identification"))
            out.identification = value;
        else if (key == QLatin1String("last download"))
            out.lastDownload = QDateTime::fromString(value, Qt::ISODate);
    }
    return out;
}

bool EventArchive::readEnd(ArchiveEnd* end)
{
    *end = {};
    // The newest era, its last event and its runs are read within one call to the file's read, so
    // that they describe the same state of the archive.
    return readTogether([&] {
        QSqlQuery q(file_->database());
        q.setForwardOnly(true);
        if (!q.exec(place_.sql(QStringLiteral("SELECT MAX(era) FROM {eras}{where}"))) || !q.next())
            return readFailed(q);
        const auto era = store::IntIn(q.value(0), 1, kMaxEra);
        q.finish();
        // No era means nothing is archived, and the end stays as it was reset above. An era
        // without events leaves the end empty too, but with the era's number set.
        if (!era)
            return true;
        end->era = int(*era);
        if (!q.prepare(place_.sql(
                QStringLiteral("SELECT id, raw FROM {events} WHERE id BETWEEN ? AND ? ORDER BY id DESC LIMIT 1"))))
            return readFailed(q);
        q.addBindValue(eventKey(end->era, 1) + place_.base());
        q.addBindValue(eventKey(end->era, kMaxEventNumber) + place_.base());
        if (!q.exec())
            return readFailed(q);
        if (!q.next())
            return !q.lastError().isValid() || readFailed(q);
        const auto key = place_.key(q.value(0));
        const QByteArray raw = q.value(1).toByteArray();
        q.finish();
        if (!key || KeyEra(*key) != end->era || numberOf(*key) < 1 || raw.size() != kRecordSize)
            return true;  // a spoilt end: read the whole ring, as with no archive
        // The event's own number gives the highest. With 10000 as the highest, the reach below
        // becomes 1809, and 1809 to 10000 are exactly 8192 numbers; near the start of an era it is
        // held at 1.
        const qint64 topKey = *key;
        end->empty = false;
        end->highest = numberOf(topKey);
        std::copy_n(raw.constData(), kRecordSize, end->last.begin());

        // A ring holds 8192 events, so nothing below highest - 8191 can come again.
        const qint64 reach = std::max<qint64>(1, end->highest - 8191);
        if (!q.prepare(place_.sql(QStringLiteral("SELECT first_id, last_id FROM {runs} WHERE first_id <= ? AND"
                                                 " last_id >= ? ORDER BY first_id"))))
            return readFailed(q);
        q.addBindValue(topKey + place_.base());
        q.addBindValue(eventKey(end->era, reach) + place_.base());
        if (!q.exec())
            return readFailed(q);
        // The next number that should be archived. With reach 1809 and runs 1 to 2000 and 2100 to
        // 10000, the first run moves it to 2001, the second begins at 2100 and leaves the hole
        // 2001 to 2099, and then it stands at 10001.
        qint64 expected = reach;
        while (q.next()) {
            const auto first = place_.key(q.value(0));
            const auto lastKey = first ? place_.key(q.value(1)) : std::nullopt;
            const auto last = lastKey && *lastKey >= *first ? lastKey : std::nullopt;
            if (!last || KeyEra(*first) != end->era)
                continue;
            const qint64 from = std::max(numberOf(*first), reach);
            if (from > expected)
                end->holes.emplace_back(expected, from - 1);
            expected = std::max(expected, numberOf(*last) + 1);
        }
        if (q.lastError().isValid())
            return readFailed(q);
        // What remains open after the last run. It ends one below the highest, as the highest
        // itself was just read from the events.
        if (expected <= end->highest - 1)
            end->holes.emplace_back(expected, end->highest - 1);
        return true;
    });
}

qint64 EventArchive::eventCount() const
{
    if (!isOpen())
        return 0;
    // Every event comes in through a merge, which counts what it added: no scan of the events.
    QSqlQuery q(file_->database());
    // Each merge and each imported slice writes a row with its added count, also when that is 0.
    // COALESCE covers an archive without downloads; a failed read gives 0 as well.
    if (!q.exec(place_.sql(QStringLiteral("SELECT COALESCE(SUM(added), 0) FROM {downloads}{where}"))) || !q.next())
        return 0;
    return store::IntIn(q.value(0), 0, std::numeric_limits<qint64>::max()).value_or(0);
}

bool EventArchive::read(const std::function<void(ArchivedEvent&&)>& event, std::vector<ArchiveGap>* gaps,
                        std::vector<ArchiveEra>* eras) const
{
    return read(event, gaps, eras, true);
}

bool EventArchive::read(const std::function<void(ArchivedEvent&&)>& event, std::vector<ArchiveGap>* gaps,
                        std::vector<ArchiveEra>* eras, bool events) const
{
    // Eras, gaps and events are each read when asked for. A null pointer leaves out the first two,
    // and events set to false the third, which is how readLayout avoids going through the events.
    if (!isOpen())
        return false;
    QSqlQuery q(file_->database());
    q.setForwardOnly(true);
    // Rows whose numbers fall outside their ranges (written by another program since the file
    // was checked) are passed over.
    if (eras) {
        eras->clear();
        if (!q.exec(place_.sql(QStringLiteral("SELECT era, first_number, started FROM {eras}{where} ORDER BY era"))))
            return false;
        while (q.next()) {
            const auto era = store::IntIn(q.value(0), 1, kMaxEra);
            const auto first = store::IntIn(q.value(1), 1, kMaxEventNumber);
            if (era && first)
                eras->push_back({int(*era), *first, QDateTime::fromString(q.value(2).toString(), Qt::ISODate)});
        }
    }
    if (gaps) {
        gaps->clear();
        if (!q.exec(place_.sql(
                QStringLiteral("SELECT era, first_number, last_number FROM {gaps}{where} ORDER BY era, first_number"))))
            return false;
        while (q.next()) {
            const auto era = store::IntIn(q.value(0), 1, kMaxEra);
            const auto first = store::IntIn(q.value(1), 1, kMaxEventNumber);
            // The end is tested against the start just read, so a gap that runs backwards is
            // passed over and the caller can count its numbers without a check.
            const auto last = first ? store::IntIn(q.value(2), *first, kMaxEventNumber) : std::nullopt;
            if (era && last)
                gaps->push_back({int(*era), *first, *last});
        }
    }
    if (!events)
        return true;
    if (!q.prepare(
            place_.sql(QStringLiteral("SELECT id, raw, owner FROM {events} WHERE id BETWEEN ? AND ? ORDER BY id"))))
        return false;
    // In the register all archives share one events table, and this range is what keeps the others
    // out.
    q.addBindValue(place_.base() + kFirstKey);
    q.addBindValue(place_.base() + kLastKey);
    if (!q.exec())
        return false;
    while (q.next()) {
        const auto key = place_.key(q.value(0));
        if (!key || numberOf(*key) == 0)
            continue;
        if (event)
            event(EventOfRow(*key, q));
    }
    // next() returns false at the end and on a failure alike; the error type tells them apart.
    return q.lastError().type() == QSqlError::NoError;
}

bool EventArchive::readFailed(const QSqlQuery& query)
{
    // Told to a read in progress as well; the archive stays open either way.
    file_->failed(query);
    problem_ = Problem::ReadFailed;
    failure_ = {store::Problem::ReadFailed, store::ResultSentence(query.lastError()), query.lastError().text()};
    return false;
}

bool EventArchive::readTogether(const std::function<bool()>& reads)
{
    // readFailed hands its error to the file, so after a failed read the file's failure holds the
    // cause, and takeFailure turns it into this archive's problem, or into Busy or Damaged where
    // it was that.
    if (file_->read(reads))
        return true;
    takeFailure(Problem::ReadFailed);
    return false;
}

bool EventArchive::readLayout(ArchiveLayout* layout)
{
    return readTogether([&] {
        *layout = {};
        if (!read({}, &layout->gaps, &layout->eras, false))
            return false;
        QSqlQuery q(file_->database());
        q.setForwardOnly(true);
        if (!q.prepare(place_.sql(QStringLiteral(
                "SELECT first_id, last_id FROM {runs} WHERE first_id BETWEEN ? AND ? ORDER BY first_id"))))
            return readFailed(q);
        q.addBindValue(place_.base() + kFirstKey);
        q.addBindValue(place_.base() + kLastKey);
        if (!q.exec())
            return readFailed(q);
        // Runs that overlap one before them (a file spoilt since it was checked) are cut.
        while (q.next()) {
            const auto first = place_.key(q.value(0));
            const auto lastKey = first ? place_.key(q.value(1)) : std::nullopt;
            const auto last = lastKey && *lastKey >= *first ? lastKey : std::nullopt;
            if (!last || KeyEra(*first) != KeyEra(*last) || numberOf(*first) == 0)
                continue;
            // Runs 1 to 100 and 80 to 150 are given as 1 to 100 and 101 to 150, and a run wholly
            // inside the one before is dropped. The runs handed out are so ascending and without
            // overlap, and a key cannot take two positions in the view.
            const qint64 from = layout->runs.empty() ? *first : std::max(*first, layout->runs.back().last + 1);
            if (from <= *last)
                layout->runs.push_back({from, *last});
        }
        if (q.lastError().isValid())
            return readFailed(q);
        if (!q.prepare(place_.sql(QStringLiteral("SELECT block, first_day, last_day, undated FROM {blocks} WHERE block "
                                                 "BETWEEN ? AND ? ORDER BY block"))))
            return readFailed(q);
        q.addBindValue(place_.blockBase() + blockOf(kFirstKey));
        q.addBindValue(place_.blockBase() + blockOf(kLastKey));
        if (!q.exec())
            return readFailed(q);
        while (q.next()) {
            const auto block = place_.block(q.value(0));
            if (!block)
                continue;
            ArchiveBlock b;
            b.block = *block;
            b.firstDay = store::IntIn(q.value(1), kFirstDay, kLastDay);
            // The two days are kept as a pair: if the last is missing, out of range or before the
            // first, both are dropped.
            b.lastDay = b.firstDay ? store::IntIn(q.value(2), *b.firstDay, kLastDay) : std::nullopt;
            if (!b.lastDay)
                b.firstDay.reset();
            // An undated count that cannot be read is taken as the largest possible, so that the
            // block does not pass for one whose events all have a day.
            b.undated = store::IntIn(q.value(3), 0, kBlockSize).value_or(kBlockSize);
            layout->blocks.push_back(b);
        }
        return !q.lastError().isValid() || readFailed(q);
    });
}

bool EventArchive::readClasses(qint64 after, std::vector<ArchiveClass>* classes)
{
    // Adds to the vector without clearing it. With the last id read as after, a caller gets just
    // the classes made since; ids come in increasing order.
    QSqlQuery q(file_->database());
    q.setForwardOnly(true);
    if (!q.prepare(place_.sql(QStringLiteral("SELECT id, code, shown FROM {classes} WHERE id > ?{mine} ORDER BY id"))))
        return readFailed(q);
    q.addBindValue(after);
    if (!q.exec())
        return readFailed(q);
    while (q.next()) {
        const auto id = store::IntIn(q.value(0), 1, std::numeric_limits<qint64>::max());
        const auto code = store::IntIn(q.value(1), 0, 255);
        if (id && code)
            classes->push_back({*id, std::uint8_t(*code), q.value(2).toString().left(kIdWidth + 1 + kOwnerWidth)});
    }
    if (q.lastError().isValid()) {
        return readFailed(q);
    }
    return true;
}

bool EventArchive::chooseClasses(const std::vector<qint64>& ids)
{
    // Fills the table that chosenPerBlock and queries with chosenClasses set refer to, so it must
    // run before either of them. The table belongs to the connection and each call replaces its
    // content, also for other archives reading through the same register.
    QSqlDatabase db = file_->database();
    QSqlQuery q(db);
    // A table of this connection alone: also an archive opened for reading has it.
    bool done = q.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS chosen (class INTEGER PRIMARY KEY)")) &&
        q.exec(QStringLiteral("DELETE FROM temp.chosen")) &&
        q.prepare(QStringLiteral("INSERT OR IGNORE INTO temp.chosen (class) VALUES (?)"));
    // An empty list leaves the table empty, and a query on chosen classes then finds no events
    // rather than all of them.
    if (done && !ids.empty()) {
        QVariantList values;
        values.reserve(qsizetype(ids.size()));
        for (qint64 id : ids)
            values << id;
        // Bound as a list, the one placeholder is run once for each id by execBatch.
        q.addBindValue(values);
        done = q.execBatch();
    }
    if (!done) {
        return readFailed(q);
    }
    return true;
}

bool EventArchive::chosenPerBlock(std::vector<std::pair<qint64, qint64>>* counts)
{
    QSqlQuery q(file_->database());
    q.setForwardOnly(true);
    // Answered from the tallies without touching the events. A block that has none of the chosen
    // classes gives no row, so a caller must take a missing block as 0.
    if (!q.prepare(place_.sql(QStringLiteral("SELECT block, SUM(events) FROM {tallies} WHERE class IN temp.chosen"
                                             " AND block BETWEEN ? AND ? GROUP BY block")))) {
        return readFailed(q);
    }
    q.addBindValue(place_.blockBase() + blockOf(kFirstKey));
    q.addBindValue(place_.blockBase() + blockOf(kLastKey));
    if (!q.exec())
        return readFailed(q);
    counts->clear();
    while (q.next()) {
        const auto block = place_.block(q.value(0));
        const auto n = store::IntIn(q.value(1), 0, std::numeric_limits<qint64>::max());
        if (block && n)
            counts->emplace_back(*block, std::min(*n, kBlockSize));
    }
    if (q.lastError().isValid()) {
        return readFailed(q);
    }
    return true;
}

bool EventArchive::narrowedQuery(QSqlQuery& q, const QString& what, qint64 first, qint64 last, const EventQuery& query,
                                 const QString& tail)
{
    // The keys first and last come without the base. The conditions on days leave out undated
    // events by themselves, as a comparison with NULL is not true.
    QString sql = place_.sql(QStringLiteral("SELECT %1 FROM {events} WHERE id BETWEEN ? AND ?")).arg(what);
    if (query.fromDay)
        sql += QStringLiteral(" AND day >= ?");
    if (query.toDay)
        sql += QStringLiteral(" AND day <= ?");
    if (query.chosenClasses)
        sql += QStringLiteral(" AND class IN temp.chosen");
    q.setForwardOnly(true);
    if (!q.prepare(sql + tail))
        return false;
    // Values are bound by position in the order their conditions were added: the two keys, then
    // the days that are set. Callers whose tail has placeholders bind those after this returns,
    // and a new condition needs its value at the matching place here.
    q.addBindValue(first + place_.base());
    q.addBindValue(last + place_.base());
    if (query.fromDay)
        q.addBindValue(*query.fromDay);
    if (query.toDay)
        q.addBindValue(*query.toDay);
    return true;
}

bool EventArchive::countEvents(qint64 first, qint64 last, const EventQuery& query, qint64* count)
{
    QSqlQuery q(file_->database());
    if (!narrowedQuery(q, QStringLiteral("COUNT(*)"), first, last, query) || !q.exec() || !q.next()) {
        return readFailed(q);
    }
    *count = store::IntIn(q.value(0), 0, last - first + 1).value_or(0);
    return true;
}

bool EventArchive::eventKeys(qint64 first, qint64 last, const EventQuery& query, std::vector<qint64>* keys)
{
    QSqlQuery q(file_->database());
    if (!narrowedQuery(q, QStringLiteral("id"), first, last, query, QStringLiteral(" ORDER BY id")) || !q.exec()) {
        return readFailed(q);
    }
    keys->clear();
    // The keys are handed out without the base, ready to be given back to the other methods; one
    // outside the range is left out.
    while (q.next())
        if (const auto key = place_.key(q.value(0)))
            keys->push_back(*key);
    if (q.lastError().isValid()) {
        return readFailed(q);
    }
    return true;
}

bool EventArchive::readEvents(qint64 first, qint64 last, const EventQuery& query, qint64 offset, int limit,
                              std::vector<ArchivedEvent>* events)
{
    QSqlQuery q(file_->database());
    const QString tail = query.narrowed() || offset > 0 ? QStringLiteral(" ORDER BY id LIMIT ? OFFSET ?")
                                                        : QStringLiteral(" ORDER BY id LIMIT ?");
    if (!narrowedQuery(q, QStringLiteral("id, raw, owner"), first, last, query, tail)) {
        return readFailed(q);
    }
    q.addBindValue(limit);
    // The same test as for the tail above; if the two differed, the number of bound values would
    // not match the placeholders.
    if (query.narrowed() || offset > 0)
        q.addBindValue(offset);
    events->clear();
    return visitQuery(q, [events](ArchivedEvent&& e) {
        events->push_back(std::move(e));
        return true;
    });
}

bool EventArchive::visitQuery(QSqlQuery& q, const std::function<bool(ArchivedEvent&&)>& visit)
{
    // The query must select id, raw and owner in this order, as EventOfRow reads them by position.
    if (!q.exec())
        return readFailed(q);
    while (q.next()) {
        const auto key = place_.key(q.value(0));
        if (!key)
            continue;
        // A visitor that returns false has had enough: the query is ended and the result is still
        // true, since false is kept for a read that failed.
        if (!visit(EventOfRow(*key, q))) {
            q.finish();
            return true;
        }
    }
    if (q.lastError().isValid())
        return readFailed(q);
    return true;
}

bool EventArchive::visitEvents(qint64 first, qint64 last, const EventQuery& query, bool descending,
                               const std::function<bool(ArchivedEvent&&)>& visit)
{
    QSqlQuery q(file_->database());
    // Both directions follow the table's row id, so SQLite needs no sorter and the first event
    // comes at once even from a long range.
    if (!narrowedQuery(q, QStringLiteral("id, raw, owner"), first, last, query,
                       descending ? QStringLiteral(" ORDER BY id DESC") : QStringLiteral(" ORDER BY id")))
        return readFailed(q);
    return visitQuery(q, visit);
}

bool EventArchive::sortEvents(Sort by, bool descending, const EventQuery& query,
                              const std::vector<std::pair<qint64, qint64>>& classRanks, std::vector<qint64>* keys)
{
    keys->clear();
    // Read in key order (no sorter), each event's sort key packed above its place in that order,
    // so that one sort of 8-byte values orders them with ties by key. A SQL sort of millions kept
    // them all in memory (this connection's temporary store is memory) several times over.
    std::unordered_map<qint64, quint32> rankOf;
    // Ranks are raised by one, so that 0 is left for an event whose class has no rank; the clamp
    // makes sure the raised rank still fits in 32 bits.
    for (const auto& [id, rank] : classRanks)
        rankOf.emplace(id, quint32(std::clamp<qint64>(rank, 0, std::numeric_limits<quint32>::max() - 1)) + 1);
    // SQLite counts bytes from 1, so these are the record's bytes at offsets 8, 9 and 10: seconds,
    // minutes and hours. Taking three bytes spares reading the whole record of every event.
    QString what = by == Sort::ClassRank ? QStringLiteral("id, class") : QStringLiteral("id, day, substr(raw, 9, 3)");
    QSqlQuery q(file_->database());
    if (!narrowedQuery(q, what, kFirstKey, kLastKey, query, QStringLiteral(" ORDER BY id")))
        return readFailed(q);
    if (!q.exec())
        return readFailed(q);
    std::vector<quint64> packed;
    while (q.next()) {
        const auto key = place_.key(q.value(0));
        if (!key || numberOf(*key) == 0)
            continue;
        quint64 sortKey = 0;  // nothing known sorts first
        if (by == Sort::ClassRank) {
            if (const auto cls = store::IntIn(q.value(1), 1, std::numeric_limits<qint64>::max()))
                if (const auto it = rankOf.find(*cls); it != rankOf.end())
                    sortKey = it->second;
        } else if (const auto day = store::IntIn(q.value(1), kFirstDay, kLastDay)) {
            // The time of day from the record's packed-decimal seconds, minutes and hours.
            const QByteArray t = q.value(2).toByteArray();
            if (t.size() == 3) {
                const int seconds = BcdToInt(std::uint8_t(t[2])) * 3600 + BcdToInt(std::uint8_t(t[1])) * 60 +
                    BcdToInt(std::uint8_t(t[0]));
                // Seconds since the start of kFirstDay, plus one. For bytes 09 05 13 (13:05:09) on
                // the fourth day this is 3 * 86400 + 47109 + 1 = 306310. The 36525 days up to
                // kLastDay give 3155760000 seconds, which still fits in 32 bits.
                sortKey = quint64(*day - kFirstDay) * 86400 + quint64(std::clamp(seconds, 0, 86399)) + 1;
            }
        }
        // The place below has 32 bits; beyond that it would run into the sort key, so reading
        // stops.
        if (keys->size() >= std::numeric_limits<quint32>::max())
            break;
        // An event with sort key 7 at place 2 is stored as 7 in the upper half and 2 in the lower.
        // Comparing whole values compares the sort keys first and then the places, and places
        // follow the keys.
        packed.push_back(sortKey << 32 | quint64(keys->size()));
        keys->push_back(*key);
    }
    if (q.lastError().isValid()) {
        keys->clear();
        return readFailed(q);
    }
    q.finish();
    std::sort(packed.begin(), packed.end());
    // keys[i] = old keys[place of the i-th], in place along the permutation's cycles; a place
    // taken is marked in the high bits, which the sort no longer needs.
    constexpr quint64 kTaken = quint64(1) << 63;
    // Each round follows one cycle, so no second array of keys is needed. With keys A, B, C and
    // sorted places 2, 0, 1, it starts at 0 holding A, moves C into 0 and B into 2, and closes by
    // putting A into 1: C, A, B. The later starts find their places marked and are skipped.
    for (std::size_t i = 0; i < packed.size(); ++i) {
        if (packed[i] & kTaken)
            continue;
        const qint64 first = (*keys)[i];
        std::size_t j = i;
        for (;;) {
            const std::size_t from = std::size_t(packed[j] & 0xFFFFFFFFu);
            packed[j] |= kTaken;
            // The cycle is back at its start, whose key was overwritten at the first move; the
            // copy kept in first fills the last place.
            if (from == i) {
                (*keys)[j] = first;
                break;
            }
            (*keys)[j] = (*keys)[from];
            j = from;
        }
    }
    // Turning the whole list round also reverses the order of ties, and puts the events with
    // nothing known last.
    if (descending)
        std::reverse(keys->begin(), keys->end());
    return true;
}

bool EventArchive::readKeys(const qint64* keys, int count, std::vector<ArchivedEvent>* events)
{
    events->clear();
    if (count <= 0)
        return true;
    // One placeholder for each key, so count has to stay within the number of bound values SQLite
    // allows in a statement.
    QStringList marks;
    marks.reserve(count);
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    QSqlQuery q(file_->database());
    q.setForwardOnly(true);
    if (!q.prepare(
            place_.sql(QStringLiteral("SELECT id, raw, owner FROM {events} WHERE id IN (%1)")).arg(marks.join(u','))))
        return readFailed(q);
    for (int i = 0; i < count; ++i)
        q.addBindValue(keys[i] + place_.base());
    // IN gives the rows in no promised order, so they are gathered by key and then handed out in
    // the order asked for.
    std::unordered_map<qint64, ArchivedEvent> found;
    if (!visitQuery(q, [&found](ArchivedEvent&& e) {
            const qint64 key = eventKey(e.era, e.refNo);
            found.emplace(key, std::move(e));
            return true;
        }))
        return false;
    events->reserve(std::size_t(count));
    // A key that has no event is left out, so the result may be shorter than count and its
    // positions need not match those of keys. Events are copied from the map, so a key given twice
    // brings its event twice.
    for (int i = 0; i < count; ++i)
        if (const auto it = found.find(keys[i]); it != found.end())
            events->push_back(it->second);
    return true;
}

EventArchive::Import EventArchive::importFrom(EventArchive& source, const std::function<bool()>& stop)
{
    Import out;
    // Imports go from a file into an opened, writable register. Anything else returns with ok
    // unset and records no problem.
    if (!place_.shared || !isOpen() || mode_ == Mode::ReadOnly || !source.isOpen() || source.shared())
        return out;
    std::vector<ArchiveGap> gaps;
    std::vector<ArchiveEra> eras;
    if (!source.read({}, &gaps, &eras, false)) {
        fail(Problem::ReadFailed,
             {store::Problem::ReadFailed, QStringLiteral("Datoteku arhive nije moguće pročitati."), {}});
        return out;
    }
    const ArchiveFacts facts = source.facts();
    const qint64 numberBefore = place_.no;
    // The number, eras, gaps and facts go in first, in a transaction of their own; the events
    // follow slice by slice. Rows that are there already are kept, so an import that was
    // interrupted can be run again.
    const bool begun = file_->write([&] {
        if (!ensureNumber())
            return false;
        QSqlQuery q(file_->database());
        if (!q.prepare(place_.sql(QStringLiteral("INSERT INTO {eras} ({acol}era, first_number, started)"
                                                 " VALUES ({aval}?, ?, ?) ON CONFLICT DO NOTHING"))))
            return file_->failed(q);
        for (const ArchiveEra& e : eras) {
            q.bindValue(0, e.era);
            q.bindValue(1, e.firstNumber);
            q.bindValue(2, dateText(e.started.isValid() ? e.started : QDateTime::currentDateTime()));
            if (!q.exec())
                return file_->failed(q);
        }
        if (!q.prepare(place_.sql(QStringLiteral("INSERT INTO {gaps} ({acol}era, first_number, last_number)"
                                                 " VALUES ({aval}?, ?, ?) ON CONFLICT DO NOTHING"))))
            return file_->failed(q);
        for (const ArchiveGap& g : gaps) {
            q.bindValue(0, g.era);
            q.bindValue(1, g.first);
            q.bindValue(2, g.last);
            if (!q.exec())
                return file_->failed(q);
        }
        // The file's facts, unless a download has brought newer ones already.
        if (!q.prepare(QStringLiteral("UPDATE log_archives SET model = ?, identification = ?, last_download = ?"
                                      " WHERE no = ? AND last_download IS NULL")))
            return file_->failed(q);
        q.addBindValue(filled(facts.model.left(64)));
        q.addBindValue(filled(facts.identification.left(64)));
        q.addBindValue(facts.lastDownload.isValid() ? QVariant(dateText(facts.lastDownload)) : QVariant());
        q.addBindValue(place_.no);
        return q.exec() || file_->failed(q);
    });
    if (!begun) {
        // Taken back here alone: once this first write is through, the number is in the register
        // and stays valid even if a slice fails later.
        place_.no = numberBefore;
        takeFailure(Problem::WriteFailed);
        return out;
    }

    qint64 after = 0;
    for (;;) {
        // Asked between slices. Stopping keeps what has been imported and returns ok without
        // complete, so a caller must look at both.
        if (stop && stop())
            break;
        std::vector<ArchivedEvent> slice;
        // Goes on from the key after the last one read instead of using a growing offset, which
        // would make SQLite step over all earlier events again for each slice.
        if (!source.readEvents(after + 1, kLastKey, EventQuery{}, 0, kImportSlice, &slice)) {
            fail(Problem::ReadFailed, {store::Problem::ReadFailed, source.problemText(), {}});
            return out;
        }
        if (slice.empty()) {
            out.complete = true;
            break;
        }
        after = ArchiveKey(slice.back().era, slice.back().refNo);
        qint64 added = 0;
        const bool written = file_->write([&] {
            // Counted from nothing whenever the write starts, and added to the total after it went
            // through, so a slice that is undone is not counted.
            added = 0;
            AddedKeys keys;
            QSqlDatabase db = file_->database();
            // A new one for each slice: its counts belong to this transaction, and so do the ids
            // of classes it has just made, which a failed write takes back.
            IndexUpdate index(db, place_);
            QSqlQuery insert(db);
            if (!insert.prepare(place_.sql(QStringLiteral("INSERT INTO {events} (id, raw, owner, day, class)"
                                                          " VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"))))
                return file_->failed(insert);
            for (const ArchivedEvent& e : slice) {
                // Day and class are worked out from the record and not copied, as a source of the
                // first version has neither and class ids differ between archives.
                const LogRow shown = ArchivedRow(e);
                QSqlError error;
                const qint64 classId = index.classOf(shown, &error);
                if (classId == 0)
                    return file_->failed(error);
                const qint64 key = eventKey(e.era, e.refNo);
                const QVariant day = dayOf(shown);
                insert.bindValue(0, key + place_.base());
                insert.bindValue(1, QByteArray(reinterpret_cast<const char*>(e.raw.data()), kRecordSize));
                insert.bindValue(2, e.owner.isEmpty() ? QVariant() : QVariant(e.owner));
                insert.bindValue(3, day);
                insert.bindValue(4, classId);
                if (!insert.exec())
                    return file_->failed(insert);
                if (insert.numRowsAffected() > 0) {
                    ++added;
                    index.add(key, classId, day);
                    keys.note(key);
                }
            }
            if (!keys.report(addedHook_))
                return false;
            if (QSqlError error; !index.write(&error))
                return file_->failed(error);
            // Counted like a download, so that the archive's count needs no scan.
            QSqlQuery q(db);
            if (!q.prepare(
                    place_.sql(QStringLiteral("INSERT INTO {downloads} ({acol}at, era, first_number, last_number,"
                                              " total, added, complete) VALUES ({aval}?, ?, ?, ?, 0, ?, 1)"))))
                return file_->failed(q);
            q.addBindValue(dateText(QDateTime::currentDateTime()));
            // The era is that of the slice's last event. A slice that crosses into a new era has
            // its first number from the older one.
            q.addBindValue(slice.back().era);
            q.addBindValue(slice.front().refNo);
            q.addBindValue(slice.back().refNo);
            q.addBindValue(added);
            return q.exec() || file_->failed(q);
        });
        if (!written) {
            takeFailure(Problem::WriteFailed);
            return out;
        }
        out.added += added;
    }
    problem_ = Problem::None;
    failure_ = {};
    out.ok = true;
    return out;
}

bool EventArchive::changedElsewhere()
{
    if (!place_.shared)
        return file_->changedElsewhere();
    if (!isOpen())
        return false;
    QSqlDatabase db = file_->database();
    // The version last seen is kept by each archive, since several of them may read through the
    // one connection of the register and each has to notice a change for itself.
    return store::DataVersionChanged(db, dataVersion_);
}

QString MergeSummary(const MergeOutcome& out)
{
    // For 1200 archived and 35 new events with a gap, the text reads "Arhiva: 1200 događaja, novih
    // 35; nisu preuzeti 501–519."
    QString text = QStringLiteral("Arhiva: %1 događaja, novih %2").arg(out.archived).arg(out.added);
    if (out.gap)
        text += QStringLiteral("; nisu preuzeti %1–%2").arg(out.gap->first).arg(out.gap->last);
    if (out.newEra)
        text += QStringLiteral("; brojač događaja krenuo je ispočetka");
    return text + QLatin1Char('.');
}

LogRow ArchivedRow(const ArchivedEvent& event)
{
    static const OwnerIndex noOwners;
    // Decoding with an empty owner index leaves the names to the stored owner, which shows what
    // was known when the event was archived. Merge, import, the indexing of older files and the
    // classes all depend on this one function; if its texts changed, new events would get other
    // classes than equal ones archived before. A clock setting keeps what the decoder gave.
    LogRow row = DecodeRecord(event.raw.data(), event.refNo, noOwners);
    if (row.code != kClockSet)
        row.Owner = event.owner.left(kOwnerWidth);
    return row;
}

}  // namespace eventlog
