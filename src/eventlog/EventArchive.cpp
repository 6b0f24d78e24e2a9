#include "eventlog/EventArchive.h"

#include <algorithm>
#include <limits>

#include <QDir>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "text/FileName.h"

namespace eventlog {

namespace {

// An event's key: its era above the 24 bits of its number, so that one integer key (the table's
// row id, the cheapest B-tree there is) orders the archive by era and number.
constexpr int kNumberBits = 24;
qint64 eventKey(int era, qint64 number)
{
    return (qint64(era) << kNumberBits) | (number & kMaxEventNumber);
}
int eraOf(qint64 key)
{
    return int(std::clamp<qint64>(key >> kNumberBits, 0, kMaxEra));
}
qint64 numberOf(qint64 key)
{
    return key & kMaxEventNumber;
}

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

QString dateText(const QDateTime& t)
{
    return t.toString(Qt::ISODate);
}

}  // namespace

QString ArchivePath(const QString& documentsFolder, const QString& serialNumber)
{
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
    const QString era = QString::number(kMaxEra);
    const QString number = QString::number(kMaxEventNumber);
    struct Check {
        const char* table;
        QString outside;  // the rows that break a bound
    };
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
    };
    QSqlQuery q(db);
    for (const Check& c : checks) {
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

EventArchive::EventArchive(int busyBoundMs) : busyBoundMs_(busyBoundMs) {}

EventArchive::~EventArchive()
{
    close();
}

bool EventArchive::isOpen() const
{
    return file_.isOpen();
}

void EventArchive::close()
{
    file_.close();
}

bool EventArchive::fail(Problem problem, const store::Failure& failure)
{
    problem_ = problem;
    failure_ = failure;
    if (problem != Problem::WriteFailed && problem != Problem::Busy)
        close();
    return false;
}

bool EventArchive::takeFailure(Problem otherwise)
{
    const store::Failure& f = file_.failure();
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
    case store::Problem::WriteFailed:
        return fail(otherwise, f);
    }
    return fail(otherwise, f);
}

bool EventArchive::open(const QString& path, const QString& serialNumber, Mode mode)
{
    close();
    path_ = path;
    problem_ = Problem::None;
    failure_ = {};
    otherSerial_.clear();
    const QString serial = serialNumber.trimmed();
    if (serial.isEmpty())
        return fail(Problem::NoSerial, {});
    if (path.isEmpty())
        return fail(Problem::NoFolder, {});

    store::SqliteFile::Options options;
    options.access =
        mode == Mode::ReadOnly ? store::SqliteFile::Access::ReadOnly : store::SqliteFile::Access::ReadWrite;
    options.busyBoundMs = busyBoundMs_;
    options.check = CheckRanges;
    if (!file_.open(path, ArchiveSchema(serial), options))
        return takeFailure(Problem::CannotOpen);

    QSqlQuery q(file_.database());
    if (!q.exec(QStringLiteral("SELECT value FROM archive WHERE key = 'serial'")) || !q.next())
        return fail(Problem::NotAnArchive,
                    {store::Problem::NotOurs, QStringLiteral("U datoteci nije zapisan serijski broj kontrolera."),
                     q.lastError().text()});
    const QString archived = q.value(0).toString();
    q.finish();
    if (archived != serial) {
        otherSerial_ = archived.left(40);
        return fail(Problem::OtherController, {});
    }
    return true;
}

QString EventArchive::problemText() const
{
    const QString file = QDir::toNativeSeparators(path_);
    const QString untouched = QStringLiteral("Datoteka nije menjana; preuzeti događaji nisu dodati u arhivu.");
    QString text;
    switch (problem_) {
    case Problem::None:
        return {};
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

// One merge inside its write transaction; every step reports a failed statement to the file.
class MergeRun {
public:
    MergeRun(store::SqliteFile& file, const Numbered& events, const DownloadFacts& facts, MergeOutcome& out)
        : file_(file),
          db_(file.database()),
          q_(db_),
          insert_(db_),
          events_(events),
          facts_(facts),
          out_(out),
          started_(dateText(facts.when))
    {}

    bool run()
    {
        out_ = {};
        std::size_t newFrom = 0;
        if (!readEnd() || !findRestart())
            return false;
        if (!insert_.prepare(QStringLiteral("INSERT OR IGNORE INTO events (id, raw, owner) VALUES (?, ?, ?)")))
            return file_.failed(insert_);
        if (restart_ < events_.size()) {
            // What came before the first difference is the old era's still: it may fill holes there.
            if (!store(era_, 0, restart_))
                return false;
            // Counting from 1 again when the difference is the download's first record; else it
            // went on from the records kept (log pointers rewritten among them).
            const qint64 firstNumber = restart_ == 0 ? 1 : events_[restart_].first;
            if (era_ >= kMaxEra)
                return file_.refuse(store::Problem::WriteFailed,
                                    QStringLiteral("Brojač događaja je krenuo ispočetka više puta nego što arhiva "
                                                   "može da zapiše (%1).")
                                        .arg(kMaxEra));
            ++era_;
            if (!openEra(era_, firstNumber))
                return false;
            highest_ = firstNumber - 1;
            newFrom = restart_;
            out_.newEra = true;
        }
        if (!recordGap(newFrom) || !store(era_, newFrom, events_.size()))
            return false;
        out_.era = era_;
        if (!recordDownload())
            return false;
        insert_.finish();
        q_.finish();
        return true;
    }

private:
    // The newest era and its highest number archived (first number - 1 while it has none).
    bool readEnd()
    {
        std::optional<qint64> value;
        if (!scalar(QStringLiteral("SELECT MAX(era) FROM eras"), {}, &value))
            return false;
        if (!value) {
            era_ = 1;
            highest_ = 0;
            return openEra(era_, 1);
        }
        era_ = int(*value);
        std::optional<qint64> first, top;
        if (!scalar(QStringLiteral("SELECT first_number FROM eras WHERE era = ?"), {era_}, &first) ||
            !scalar(QStringLiteral("SELECT MAX(id) FROM events WHERE id BETWEEN ? AND ?"),
                    {eventKey(era_, 0), eventKey(era_, kMaxEventNumber)}, &top))
            return false;
        highest_ = top ? numberOf(*top) : first.value_or(1) - 1;
        return true;
    }

    // Under numbers the era holds already, the download must bring the same records; the first
    // that differs shows the counter has started again since.
    bool findRestart()
    {
        restart_ = events_.size();
        if (events_.empty() || events_.front().first > highest_)
            return true;
        const qint64 upTo = std::min(events_.back().first, highest_);
        if (!q_.prepare(QStringLiteral("SELECT id, raw FROM events WHERE id BETWEEN ? AND ? ORDER BY id")))
            return file_.failed(q_);
        q_.addBindValue(eventKey(era_, events_.front().first));
        q_.addBindValue(eventKey(era_, upTo));
        if (!q_.exec())
            return file_.failed(q_);
        int compared = 0;
        std::size_t i = 0;
        while (restart_ == events_.size() && q_.next()) {
            const qint64 number = numberOf(q_.value(0).toLongLong());
            while (i < events_.size() && events_[i].first < number)
                ++i;
            if (i == events_.size())
                break;
            if (events_[i].first != number)
                continue;
            ++compared;
            const QByteArray raw = q_.value(1).toByteArray();
            const RawRecord& now = events_[i].second->raw;
            if (raw.size() != kRecordSize ||
                !std::equal(now.begin(), now.end(), raw.constData(),
                            [](std::uint8_t a, char b) { return a == std::uint8_t(b); }))
                restart_ = i;
        }
        if (q_.lastError().isValid())
            return file_.failed(q_);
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
            insert_.bindValue(0, eventKey(era, events_[i].first));
            insert_.bindValue(1, QByteArray(reinterpret_cast<const char*>(r.raw.data()), kRecordSize));
            // No owner (a clock setting, a key not in the list) takes no room: NULL.
            insert_.bindValue(2, r.code == kClockSet || r.Owner.isEmpty() ? QVariant() : QVariant(r.Owner));
            if (!insert_.exec())
                return file_.failed(insert_);
            out_.added += insert_.numRowsAffected() > 0 ? 1 : 0;
        }
        return true;
    }

    bool openEra(int era, qint64 firstNumber)
    {
        if (!q_.prepare(QStringLiteral("INSERT INTO eras (era, first_number, started) VALUES (?, ?, ?)")))
            return file_.failed(q_);
        q_.addBindValue(era);
        q_.addBindValue(firstNumber);
        q_.addBindValue(started_);
        return q_.exec() || file_.failed(q_);
    }

    // Numbers between the era's highest and the download's lowest were overwritten unread.
    bool recordGap(std::size_t newFrom)
    {
        if (newFrom >= events_.size() || events_[newFrom].first <= highest_ + 1)
            return true;
        const ArchiveGap gap{era_, highest_ + 1, events_[newFrom].first - 1};
        if (!q_.prepare(QStringLiteral("INSERT OR IGNORE INTO gaps (era, first_number, last_number) VALUES (?, ?, ?)")))
            return file_.failed(q_);
        q_.addBindValue(gap.era);
        q_.addBindValue(gap.first);
        q_.addBindValue(gap.last);
        if (!q_.exec())
            return file_.failed(q_);
        out_.gap = gap;
        return true;
    }

    bool recordDownload()
    {
        if (!q_.prepare(QStringLiteral("INSERT INTO downloads (at, era, first_number, last_number, total, added,"
                                       " complete) VALUES (?, ?, ?, ?, ?, ?, ?)")))
            return file_.failed(q_);
        q_.addBindValue(started_);
        q_.addBindValue(era_);
        q_.addBindValue(events_.empty() ? QVariant() : QVariant(events_.front().first));
        q_.addBindValue(events_.empty() ? QVariant() : QVariant(events_.back().first));
        q_.addBindValue(qint64(facts_.total));
        q_.addBindValue(out_.added);
        q_.addBindValue(facts_.complete ? 1 : 0);
        if (!q_.exec())
            return file_.failed(q_);
        if (!q_.prepare(QStringLiteral("INSERT OR REPLACE INTO archive (key, value) VALUES (?, ?)")))
            return file_.failed(q_);
        for (const auto& [key, text] : {std::pair<QString, QString>{QStringLiteral("model"), facts_.model},
                                        {QStringLiteral("identification"), facts_.identification},
                                        {QStringLiteral("last download"), started_}}) {
            q_.bindValue(0, key);
            q_.bindValue(1, text);
            if (!q_.exec())
                return file_.failed(q_);
        }
        return true;
    }

    bool scalar(const QString& sql, const QVariantList& values, std::optional<qint64>* value)
    {
        if (!q_.prepare(sql))
            return file_.failed(q_);
        for (const QVariant& v : values)
            q_.addBindValue(v);
        if (!q_.exec())
            return file_.failed(q_);
        // Numbers were bounded when the file was opened; another program may have written since.
        *value = q_.next() ? store::IntIn(q_.value(0), 0, eventKey(kMaxEra, kMaxEventNumber)) : std::nullopt;
        q_.finish();
        return true;
    }

    store::SqliteFile& file_;
    QSqlDatabase db_;
    QSqlQuery q_;
    QSqlQuery insert_;
    const Numbered& events_;
    const DownloadFacts& facts_;
    MergeOutcome& out_;
    const QString started_;
    int era_ = 1;
    qint64 highest_ = 0;
    std::size_t restart_ = 0;
};

}  // namespace

MergeOutcome EventArchive::merge(const std::vector<LogRow>& rows, const DownloadFacts& facts)
{
    MergeOutcome out;
    if (!isOpen() || file_.readOnly())
        return out;
    const Numbered events = NumberedEvents(rows);
    if (!file_.write([&] { return MergeRun(file_, events, facts, out).run(); })) {
        takeFailure(Problem::WriteFailed);
        return MergeOutcome{};
    }
    problem_ = Problem::None;
    failure_ = {};
    out.ok = true;
    out.archived = eventCount();
    return out;
}

qint64 EventArchive::eventCount() const
{
    if (!isOpen())
        return 0;
    // Every event comes in through a merge, which counts what it added: no scan of the events.
    QSqlQuery q(file_.database());
    if (!q.exec(QStringLiteral("SELECT COALESCE(SUM(added), 0) FROM downloads")) || !q.next())
        return 0;
    return store::IntIn(q.value(0), 0, std::numeric_limits<qint64>::max()).value_or(0);
}

bool EventArchive::read(const std::function<void(ArchivedEvent&&)>& event, std::vector<ArchiveGap>* gaps,
                        std::vector<ArchiveEra>* eras) const
{
    if (!isOpen())
        return false;
    QSqlQuery q(file_.database());
    q.setForwardOnly(true);
    // Rows whose numbers fall outside their ranges (written by another program since the file
    // was checked) are passed over.
    if (eras) {
        eras->clear();
        if (!q.exec(QStringLiteral("SELECT era, first_number, started FROM eras ORDER BY era")))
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
        if (!q.exec(QStringLiteral("SELECT era, first_number, last_number FROM gaps ORDER BY era, first_number")))
            return false;
        while (q.next()) {
            const auto era = store::IntIn(q.value(0), 1, kMaxEra);
            const auto first = store::IntIn(q.value(1), 1, kMaxEventNumber);
            const auto last = first ? store::IntIn(q.value(2), *first, kMaxEventNumber) : std::nullopt;
            if (era && last)
                gaps->push_back({int(*era), *first, *last});
        }
    }
    if (!q.exec(QStringLiteral("SELECT id, raw, owner FROM events ORDER BY id")))
        return false;
    while (q.next()) {
        const auto key = store::IntIn(q.value(0), eventKey(1, 1), eventKey(kMaxEra, kMaxEventNumber));
        if (!key || numberOf(*key) == 0)
            continue;
        ArchivedEvent e;
        e.era = eraOf(*key);
        e.refNo = numberOf(*key);
        const QByteArray raw = q.value(1).toByteArray();
        std::copy_n(raw.constData(), std::min<qsizetype>(raw.size(), kRecordSize), e.raw.begin());
        e.owner = q.value(2).toString();
        if (event)
            event(std::move(e));
    }
    return q.lastError().type() == QSqlError::NoError;
}

LogRow ArchivedRow(const ArchivedEvent& event)
{
    static const OwnerIndex noOwners;
    LogRow row = DecodeRecord(event.raw.data(), event.refNo, noOwners);
    if (row.code != kClockSet)
        row.Owner = event.owner.left(kOwnerWidth);
    return row;
}

namespace {

// Whether one recorded gap holds all of first..last: gaps sorted by era and first number, and
// for each the highest last number of its era up to it, so that a lookup is one bisection.
class GapIndex {
public:
    explicit GapIndex(std::vector<ArchiveGap> gaps) : gaps_(std::move(gaps))
    {
        reach_.reserve(gaps_.size());
        for (std::size_t i = 0; i < gaps_.size(); ++i)
            reach_.push_back(i > 0 && gaps_[i - 1].era == gaps_[i].era ? std::max(reach_[i - 1], gaps_[i].last)
                                                                       : gaps_[i].last);
    }
    bool holds(int era, qint64 first, qint64 last) const
    {
        const auto after = std::upper_bound(
            gaps_.begin(), gaps_.end(), std::pair(era, first),
            [](const std::pair<int, qint64>& k, const ArchiveGap& g) { return k < std::pair(g.era, g.first); });
        if (after == gaps_.begin())
            return false;
        const std::size_t i = std::size_t(after - gaps_.begin()) - 1;
        return gaps_[i].era == era && reach_[i] >= last;
    }

private:
    std::vector<ArchiveGap> gaps_;
    std::vector<qint64> reach_;
};

}  // namespace

ArchiveRows LoadArchiveRows(const EventArchive& archive)
{
    ArchiveRows out;
    std::vector<ArchiveGap> gaps;
    std::vector<ArchiveEra> eras;
    // Owners and key IDs repeat through a log: one string each.
    QSet<QString> shared;
    auto share = [&shared](QString& s) {
        const auto it = shared.constFind(s);
        if (it != shared.constEnd())
            s = *it;
        else
            shared.insert(s);
    };
    std::optional<GapIndex> recorded;
    auto eraInfo = [&eras](int era) -> const ArchiveEra* {
        const auto it = std::lower_bound(eras.begin(), eras.end(), era,
                                         [](const ArchiveEra& e, int wanted) { return e.era < wanted; });
        return it != eras.end() && it->era == era ? &*it : nullptr;
    };

    // The eras and gaps are read before the events, which come in order of era and number.
    int era = -1;
    qint64 expected = 1;
    out.ok = archive.read(
        [&](ArchivedEvent&& e) {
            if (!recorded)
                recorded.emplace(std::move(gaps));
            const int before = int(out.rows.size());
            if (e.era != era) {
                const ArchiveEra* info = eraInfo(e.era);
                if (era >= 0) {
                    LogMarker m;
                    m.before = before;
                    m.kind = LogMarker::Kind::NewEra;
                    m.when = info ? info->started : QDateTime();
                    out.markers.push_back(m);
                }
                era = e.era;
                expected = info ? std::max<qint64>(info->firstNumber, 1) : 1;
            }
            if (e.refNo > expected) {
                LogMarker m;
                m.before = before;
                m.first = expected;
                m.last = e.refNo - 1;
                m.kind =
                    recorded->holds(era, m.first, m.last) ? LogMarker::Kind::Overwritten : LogMarker::Kind::Missing;
                out.markers.push_back(m);
            }
            expected = std::max(expected, e.refNo + 1);
            share(e.owner);
            LogRow row = ArchivedRow(e);
            if (row.code != kClockSet)
                share(row.ID);
            out.rows.push_back(std::move(row));
        },
        &gaps, &eras);
    if (!out.ok) {
        out.rows.clear();
        out.markers.clear();
    }
    return out;
}

}  // namespace eventlog
