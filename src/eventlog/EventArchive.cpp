#include "eventlog/EventArchive.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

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
    return int(key >> kNumberBits);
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
const char* const kTables[] = {"archive", "eras", "events", "gaps", "downloads"};

QString dateText(const QDateTime& t)
{
    return t.toString(Qt::ISODate);
}

QString sqlError(const QSqlQuery& q)
{
    return q.lastError().text();
}

}  // namespace

QString ArchivePath(const QString& documentsFolder, const QString& serialNumber)
{
    if (documentsFolder.isEmpty() || serialNumber.trimmed().isEmpty())
        return {};
    return documentsFolder + QLatin1Char('/') + kArchiveFolderName + QLatin1Char('/') +
        text::FileNamePart(serialNumber.trimmed()) + QStringLiteral(".sqlite");
}

EventArchive::EventArchive() : connection_(QStringLiteral("event-archive-%1").arg(quintptr(this), 0, 16)) {}

EventArchive::~EventArchive()
{
    close();
}

bool EventArchive::isOpen() const
{
    return QSqlDatabase::contains(connection_) && QSqlDatabase::database(connection_, false).isOpen();
}

void EventArchive::close()
{
    if (!QSqlDatabase::contains(connection_))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool EventArchive::fail(Problem problem, const QString& detail)
{
    problem_ = problem;
    detail_ = detail;
    if (problem != Problem::WriteFailed)
        close();
    return false;
}

bool EventArchive::connectTo(const QString& file, bool readOnly)
{
    close();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    if (!db.isValid()) {
        const QString why = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
        problem_ = Problem::CannotOpen;
        detail_ = why.isEmpty() ? QStringLiteral("SQLite nije dostupan (paket libqt6sql6-sqlite).") : why;
        return false;
    }
    db.setDatabaseName(file);
    db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000")
                                  : QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open()) {
        const QString why = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
        problem_ = Problem::CannotOpen;
        detail_ = why;
        return false;
    }
    readOnly_ = readOnly;
    return true;
}

bool EventArchive::open(const QString& path, const QString& serialNumber, Mode mode)
{
    close();
    path_ = path;
    problem_ = Problem::None;
    detail_.clear();
    otherSerial_.clear();
    if (serialNumber.trimmed().isEmpty())
        return fail(Problem::NoSerial);
    if (path.isEmpty())
        return fail(Problem::NoFolder);
    const QFileInfo info(path);
    if (!info.exists()) {
        if (mode == Mode::ReadOnly)
            return fail(Problem::CannotOpen, QStringLiteral("Datoteka ne postoji."));
        return createNew(serialNumber.trimmed());
    }
    if (!info.isFile())
        return fail(Problem::CannotOpen, QStringLiteral("Nije obična datoteka."));
    if (!connectTo(path, mode == Mode::ReadOnly))
        return false;
    return checkExisting(serialNumber.trimmed());
}

bool EventArchive::checkExisting(const QString& serialNumber)
{
    // The queries end before a failure drops the connection.
    Problem problem = Problem::None;
    QString detail;
    [&] {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        auto failed = [&](Problem p, const QString& why = {}) {
            problem = p;
            detail = why;
        };
        // Reading the version is the first read of the file: a file that is no database, or one
        // whose first page is spoilt, fails here.
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
            const bool corrupt = q.lastError().nativeErrorCode() == QLatin1String("11");  // SQLITE_CORRUPT
            return failed(corrupt ? Problem::Damaged : Problem::NotAnArchive, sqlError(q));
        }
        const int version = q.value(0).toInt();
        if (version > kSchemaVersion)
            return failed(Problem::NewerVersion, QString::number(version));
        if (version < 1)
            return failed(Problem::NotAnArchive);

        if (!q.exec(QStringLiteral("PRAGMA quick_check")))
            return failed(Problem::Damaged, sqlError(q));
        QStringList report;
        while (q.next())
            report << q.value(0).toString();
        if (report != QStringList{QStringLiteral("ok")})
            return failed(Problem::Damaged, report.mid(0, 3).join(QLatin1Char('\n')));

        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
            return failed(Problem::Damaged, sqlError(q));
        QSet<QString> tables;
        while (q.next())
            tables.insert(q.value(0).toString());
        for (const char* t : kTables)
            if (!tables.contains(QLatin1String(t)))
                return failed(Problem::NotAnArchive);

        if (!q.exec(QStringLiteral("SELECT value FROM archive WHERE key = 'serial'")) || !q.next())
            return failed(Problem::NotAnArchive, sqlError(q));
        const QString archived = q.value(0).toString();
        if (archived != serialNumber) {
            otherSerial_ = archived;
            return failed(Problem::OtherController);
        }
    }();
    if (problem != Problem::None)
        return fail(problem, detail);
    return true;
}

bool EventArchive::createNew(const QString& serialNumber)
{
    const QFileInfo target(path_);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(Problem::CannotCreate, QStringLiteral("Neuspelo pravljenje direktorijuma: ") + folder);

    // Built under a name of its own, then moved to the archive's name, which a move never replaces.
    QString temp;
    {
        QTemporaryFile file(folder + QStringLiteral("/.novo-XXXXXX"));
        file.setAutoRemove(false);
        if (!file.open())
            return fail(Problem::CannotCreate, file.errorString());
        temp = file.fileName();
    }
    auto discard = [&temp] {
        QFile::remove(temp);
        QFile::remove(temp + QStringLiteral("-journal"));
    };
    if (!connectTo(temp, false)) {
        discard();
        problem_ = Problem::CannotCreate;
        return false;
    }
    bool built = false;
    QString why;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        QSqlQuery q(db);
        built = db.transaction();
        for (const char* statement : kSchema)
            built = built && q.exec(QLatin1String(statement));
        built = built && q.prepare(QStringLiteral("INSERT INTO archive (key, value) VALUES (?, ?)"));
        for (const auto& [key, value] : {std::pair<QString, QString>{QStringLiteral("serial"), serialNumber},
                                         {QStringLiteral("created"), dateText(QDateTime::currentDateTime())}}) {
            q.addBindValue(key);
            q.addBindValue(value);
            built = built && q.exec();
        }
        built = built && q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        if (!built)
            why = q.lastError().text();
        built = built && db.commit();
        if (!built && why.isEmpty())
            why = db.lastError().text();
    }
    close();
    if (!built) {
        discard();
        return fail(Problem::CannotCreate, why);
    }
    if (!QFile::rename(temp, path_)) {
        discard();
        // Someone else made it meanwhile: take it as any existing archive.
        if (!QFileInfo::exists(path_))
            return fail(Problem::CannotCreate, QStringLiteral("Premeštanje nove datoteke nije uspelo."));
    }
    if (!connectTo(path_, false))
        return false;
    return checkExisting(serialNumber);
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
    }
    if (!detail_.isEmpty() && problem_ != Problem::NewerVersion)
        text += QLatin1Char('\r') + detail_;
    return text;
}

MergeOutcome EventArchive::merge(const std::vector<LogRow>& rows, const DownloadFacts& facts)
{
    MergeOutcome out;
    if (!isOpen() || readOnly_)
        return out;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);

    // The numbers the controller can give, each once, in order.
    std::vector<std::pair<qint64, const LogRow*>> events;
    events.reserve(rows.size());
    for (const LogRow& r : rows)
        if (r.RefNo >= 1 && r.RefNo <= kMaxEventNumber)
            events.emplace_back(r.RefNo, &r);
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    events.erase(
        std::unique(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        events.end());

    if (!db.transaction()) {
        fail(Problem::WriteFailed, db.lastError().text());
        return out;
    }
    QSqlQuery q(db);
    auto failed = [&](const QSqlQuery& query) {
        const QString why = query.lastError().text();
        db.rollback();
        fail(Problem::WriteFailed, why);
        return MergeOutcome{};
    };
    auto scalar = [&q](const QString& sql, const QVariantList& values, qint64* value) {
        if (!q.prepare(sql))
            return false;
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            return false;
        *value = q.next() && !q.value(0).isNull() ? q.value(0).toLongLong() : -1;
        return true;
    };
    const QString started = dateText(facts.when);
    auto openEra = [&](int era, qint64 firstNumber) {
        if (!q.prepare(QStringLiteral("INSERT INTO eras (era, first_number, started) VALUES (?, ?, ?)")))
            return false;
        q.addBindValue(era);
        q.addBindValue(firstNumber);
        q.addBindValue(started);
        return q.exec();
    };

    qint64 value = -1;
    if (!scalar(QStringLiteral("SELECT MAX(era) FROM eras"), {}, &value))
        return failed(q);
    int era = int(std::max<qint64>(value, 0));
    qint64 highest = 0;  // the era's highest number archived (first number - 1 while it has none)
    if (era == 0) {
        era = 1;
        if (!openEra(era, 1))
            return failed(q);
    } else {
        qint64 first = 1;
        if (!scalar(QStringLiteral("SELECT first_number FROM eras WHERE era = ?"), {era}, &first))
            return failed(q);
        if (!scalar(QStringLiteral("SELECT MAX(id) FROM events WHERE id BETWEEN ? AND ?"),
                    {eventKey(era, 0), eventKey(era, kMaxEventNumber)}, &value))
            return failed(q);
        highest = value >= 0 ? numberOf(value) : std::max<qint64>(first, 1) - 1;
    }

    // Under numbers the era holds already, the download must bring the same records; the first
    // that differs shows the counter has started again since.
    std::size_t restart = events.size();
    int compared = 0;
    if (!events.empty() && events.front().first <= highest) {
        const qint64 upTo = std::min(events.back().first, highest);
        if (!q.prepare(QStringLiteral("SELECT id, raw FROM events WHERE id BETWEEN ? AND ? ORDER BY id")))
            return failed(q);
        q.addBindValue(eventKey(era, events.front().first));
        q.addBindValue(eventKey(era, upTo));
        if (!q.exec())
            return failed(q);
        std::size_t i = 0;
        while (restart == events.size() && q.next()) {
            const qint64 number = numberOf(q.value(0).toLongLong());
            while (i < events.size() && events[i].first < number)
                ++i;
            if (i == events.size())
                break;
            if (events[i].first != number)
                continue;
            ++compared;
            const QByteArray raw = q.value(1).toByteArray();
            const RawRecord& now = events[i].second->raw;
            if (raw.size() != kRecordSize ||
                !std::equal(now.begin(), now.end(), raw.constData(),
                            [](std::uint8_t a, char b) { return a == std::uint8_t(b); }))
                restart = i;
        }
        q.finish();
        // The counter never goes down within an era: numbers below the era's highest that meet
        // none of its records come from a counter that started again.
        if (compared == 0 && events.back().first < highest)
            restart = 0;
    }

    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral("INSERT OR IGNORE INTO events (id, raw, owner) VALUES (?, ?, ?)")))
        return failed(insert);
    auto store = [&](int intoEra, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const LogRow& r = *events[i].second;
            insert.bindValue(0, eventKey(intoEra, events[i].first));
            insert.bindValue(1, QByteArray(reinterpret_cast<const char*>(r.raw.data()), kRecordSize));
            // No owner (a clock setting, a key not in the list) takes no room: NULL.
            insert.bindValue(2, r.code == kClockSet || r.Owner.isEmpty() ? QVariant() : QVariant(r.Owner));
            if (!insert.exec())
                return false;
            out.added += insert.numRowsAffected() > 0 ? 1 : 0;
        }
        return true;
    };

    std::size_t newFrom = 0;
    if (restart < events.size()) {
        // What came before the first difference is the old era's still: it may fill holes there.
        if (!store(era, 0, restart))
            return failed(insert);
        // Counting from 1 again when the difference is the download's first record; else it went
        // on from the records kept (log pointers rewritten among them).
        const qint64 firstNumber = restart == 0 ? 1 : events[restart].first;
        ++era;
        if (!openEra(era, firstNumber))
            return failed(q);
        highest = firstNumber - 1;
        newFrom = restart;
        out.newEra = true;
    }
    if (newFrom < events.size() && events[newFrom].first > highest + 1) {
        const ArchiveGap gap{era, highest + 1, events[newFrom].first - 1};
        if (!q.prepare(QStringLiteral("INSERT OR IGNORE INTO gaps (era, first_number, last_number) VALUES (?, ?, ?)")))
            return failed(q);
        q.addBindValue(gap.era);
        q.addBindValue(gap.first);
        q.addBindValue(gap.last);
        if (!q.exec())
            return failed(q);
        out.gap = gap;
    }
    if (!store(era, newFrom, events.size()))
        return failed(insert);
    out.era = era;

    if (!q.prepare(QStringLiteral("INSERT INTO downloads (at, era, first_number, last_number, total, added, complete)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?)")))
        return failed(q);
    q.addBindValue(started);
    q.addBindValue(era);
    q.addBindValue(events.empty() ? QVariant() : QVariant(events.front().first));
    q.addBindValue(events.empty() ? QVariant() : QVariant(events.back().first));
    q.addBindValue(qint64(facts.total));
    q.addBindValue(out.added);
    q.addBindValue(facts.complete ? 1 : 0);
    if (!q.exec())
        return failed(q);
    if (!q.prepare(QStringLiteral("INSERT OR REPLACE INTO archive (key, value) VALUES (?, ?)")))
        return failed(q);
    for (const auto& [key, text] : {std::pair<QString, QString>{QStringLiteral("model"), facts.model},
                                    {QStringLiteral("identification"), facts.identification},
                                    {QStringLiteral("last download"), started}}) {
        q.bindValue(0, key);
        q.bindValue(1, text);
        if (!q.exec())
            return failed(q);
    }
    insert.finish();
    q.finish();
    if (!db.commit()) {
        const QString why = db.lastError().text();
        db.rollback();
        fail(Problem::WriteFailed, why);
        return MergeOutcome{};
    }
    out.ok = true;
    out.archived = eventCount();
    return out;
}

qint64 EventArchive::eventCount() const
{
    if (!isOpen())
        return 0;
    // Every event comes in through a merge, which counts what it added: no scan of the events.
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT COALESCE(SUM(added), 0) FROM downloads")) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

bool EventArchive::read(const std::function<void(ArchivedEvent&&)>& event, std::vector<ArchiveGap>* gaps,
                        std::vector<ArchiveEra>* eras) const
{
    if (!isOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    if (eras) {
        eras->clear();
        if (!q.exec(QStringLiteral("SELECT era, first_number, started FROM eras ORDER BY era")))
            return false;
        while (q.next())
            eras->push_back({q.value(0).toInt(), q.value(1).toLongLong(),
                             QDateTime::fromString(q.value(2).toString(), Qt::ISODate)});
    }
    if (gaps) {
        gaps->clear();
        if (!q.exec(QStringLiteral("SELECT era, first_number, last_number FROM gaps ORDER BY era, first_number")))
            return false;
        while (q.next())
            gaps->push_back({q.value(0).toInt(), q.value(1).toLongLong(), q.value(2).toLongLong()});
    }
    if (!q.exec(QStringLiteral("SELECT id, raw, owner FROM events ORDER BY id")))
        return false;
    while (q.next()) {
        ArchivedEvent e;
        const qint64 key = q.value(0).toLongLong();
        e.era = eraOf(key);
        e.refNo = numberOf(key);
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
    auto eraInfo = [&eras](int era) -> const ArchiveEra* {
        for (const ArchiveEra& e : eras)
            if (e.era == era)
                return &e;
        return nullptr;
    };
    auto recorded = [&gaps](int era, qint64 first, qint64 last) {
        return std::any_of(gaps.begin(), gaps.end(),
                           [&](const ArchiveGap& g) { return g.era == era && g.first <= first && last <= g.last; });
    };

    // The eras and gaps are read before the events, which come in order of era and number.
    int era = -1;
    qint64 expected = 1;
    out.ok = archive.read(
        [&](ArchivedEvent&& e) {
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
                m.kind = recorded(era, m.first, m.last) ? LogMarker::Kind::Overwritten : LogMarker::Kind::Missing;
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
