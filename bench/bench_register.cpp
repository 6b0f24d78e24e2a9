// The register at the size of a large installer's PC: 1 000 controllers with 100 key lists each
// (100 keys a list, a few owners and statuses changed from one list to the next).
//   search: every controller's latest list searched as the grid searches (target < 50 ms); and
//     the same over 1 000 latest lists of 500 keys (one list each, a register of its own), as the
//     search's time grows with the keys in the latest lists, not with the history;
//   store at connect: what a list adds to the connect's write, a new list and the same list again
//     (target < 20 ms);
//   owners: a page of 200 events named from the lists in force at their times;
//   open: opening the big register with its integrity check, once per program run.
// The big register is built once into /tmp/zubo30-bench-register and used again while its shape
// stays the same; the store benchmark takes its rows out again.
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "register/Register.h"
#include "register/RegisterRows.h"
#include "register/RegisterSchema.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace reg;

// Filled controllers are numbered 0 to 999; the store benchmark generates its lists for number
// 1001, outside that range.
constexpr int kControllers = 1000;

// How many lists and keys a register gets, and the folder it lives in. The text is also the
// register's mark: Fill writes it into the file last and BigRegister compares it on the next run.
// A change to what List or Owner generates does not alter the text, so the folder must then be
// deleted by hand to get a new build.
struct Shape {
    int listsEach;
    int keysEach;
    const char* folder;
    QString text() const
    {
        // The schema version is part of the text so that a file built under an older schema is
        // rebuilt and not opened as it is.
        return QStringLiteral("%1 controllers, %2 lists of %3 keys each, schema %4d")
            .arg(kControllers)
            .arg(listsEach)
            .arg(keysEach)
            .arg(Register::kSchemaVersion);
    }
};
// 1000 controllers x 100 lists x 100 keys make 100 000 lists and 10 000 000 generated keys, of
// which 100 000 are in the latest lists.
const Shape kHistory{100, 100, "/tmp/zubo30-bench-register"};
const Shape kLongLists{1, 500, "/tmp/zubo30-bench-register-500"};
// Serial makes digits only, so this serial cannot meet a filled controller's, and RemoveBenchRows
// can delete by it.
const QString kBenchSerial = QStringLiteral("BENCH001");
// Fixed, and in UTC, because BM_OwnersForAPage works out its event times from it against a file
// that may have been built in an earlier run.
const QDateTime kStart(QDate(2015, 1, 1), QTime(8, 0), Qt::UTC);

double Ms(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// 40 first names and 60 surnames: a full name is held by about one key in 2 400, a surname by
// one in 60, as in a town's buildings.
const char16_t* const kFirst[] = {u"Đorđe",      u"Milan",   u"Jelena", u"Saša",     u"Ivana",   u"Dragan",   u"Marija",
                                  u"Nikola",     u"Ana",     u"Stefan", u"Čedomir",  u"Živko",   u"Ljiljana", u"Milica",
                                  u"Dušan",      u"Vesna",   u"Zoran",  u"Gordana",  u"Petar",   u"Snežana",  u"Miloš",
                                  u"Dragana",    u"Goran",   u"Tijana", u"Nenad",    u"Biljana", u"Vladimir", u"Jovana",
                                  u"Aleksandar", u"Mirjana", u"Branko", u"Danijela", u"Srđan",   u"Ksenija",  u"Marko",
                                  u"Tamara",     u"Uroš",    u"Sanja",  u"Đurađ",    u"Olga"};
const char16_t* const kLast[] = {
    u"Petrović",    u"Jovanović",    u"Nikolić",    u"Marković",   u"Đorđević",    u"Stojanović",  u"Ilić",
    u"Stanković",   u"Pavlović",     u"Milošević",  u"Čolić",      u"Šarić",       u"Živković",    u"Popović",
    u"Savić",       u"Kovačević",    u"Lazić",      u"Tomić",      u"Jovanov",     u"Kostić",      u"Mitrović",
    u"Ristić",      u"Vasić",        u"Simić",      u"Obradović",  u"Todorović",   u"Đukić",       u"Lukić",
    u"Stevanović",  u"Filipović",    u"Milenković", u"Krstić",     u"Radovanović", u"Božić",       u"Gajić",
    u"Nedeljković", u"Antić",        u"Zorić",      u"Mladenović", u"Bogdanović",  u"Perić",       u"Đurić",
    u"Janković",    u"Vuković",      u"Milić",      u"Spasić",     u"Ćirić",       u"Knežević",    u"Marjanović",
    u"Cvetković",   u"Šević",        u"Stojković",  u"Babić",      u"Pešić",       u"Milovanović", u"Aćimović",
    u"Mihajlović",  u"Dimitrijević", u"Rakić",      u"Jeremić"};
// These must equal the lengths of the two arrays, since Owner takes its indexes modulo them.
constexpr int kFirstNames = 40, kLastNames = 60;

QString Owner(std::uint32_t person)
{
    // The product wraps at 32 bits, which unsigned arithmetic allows. Person 1 gives 0x9E3779B1:
    // shifted by 8 and taken modulo 40 it is 9, shifted by 16 and taken modulo 60 it is 3, so the
    // name is kFirst[9] with kLast[3]. Person 0 gives the first entry of both, the name that the
    // owner searches look for.
    const std::uint32_t h = person * 2654435761u;  // spread residents over the names
    return QString::fromUtf16(kFirst[(h >> 8) % kFirstNames]) + QLatin1Char(' ') +
        QString::fromUtf16(kLast[(h >> 16) % kLastNames]);
}

// Counts from one and pads to eight digits: controller 0 is 00000001, controller 500 is 00000501.
QString Serial(int c)
{
    return QStringLiteral("%1").arg(c + 1, 8, 10, QLatin1Char('0'));
}

// List `version` of controller c. A building has three controllers (entrance, lift, garage)
// holding its residents' keys; from one version to the next a few keys change hands or status.
std::vector<KeyRow> List(int c, int version, int keys = kHistory.keysEach)
{
    // Integer division puts controllers 0, 1 and 2 in building 0, 3 to 5 in building 1, and so on;
    // the three get the same IDs and owners for a given version.
    const int building = c / 3;
    std::vector<KeyRow> rows;
    rows.reserve(std::size_t(keys));
    for (int k = 0; k < keys; ++k) {
        // Version 7 gives new persons to keys 7, 17, 27 and so on, and the keys changed by version
        // 6 go back to their usual person. The largest plain number, 333 * 1000 + 499, is below 1
        // << 20, so the version's bits do not run into it.
        const std::uint32_t person =
            std::uint32_t(building * 1000 + k) + (k % 10 == version % 10 ? std::uint32_t(version) << 20 : 0);
        // About one key in 23 is not active, and which ones moves with the version: in version 0
        // keys 0, 23, 46, 69 and 92, in version 1 keys 22, 45, 68 and 91.
        const bool active = (k + version) % 23 != 0;
        // The ID depends on building and key but not on the version, so a key can be followed
        // through the history. Building 1, key 0: 131 is 83 hex and 1000 is 3E8 hex, which gives
        // 83-0000000003E8-01.
        const QString id = QStringLiteral("%1-%2-01")
                               .arg((building * 131 + k) & 0xFF, 2, 16, QLatin1Char('0'))
                               .arg(qint64(building) * 1000 + k, 12, 16, QLatin1Char('0'))
                               .toUpper();
        // The number runs from 1 to 250 and then starts again, so in a list of 500 keys two keys
        // share each number.
        rows.push_back(KeyRow{id, Owner(person), k % 250 + 1, active ? kStatusActive : QString(), 0});
    }
    return rows;
}

// The same model, version and key limit that Fill writes as literals for its controllers; 0x13 is
// the 19 there.
TConnectedDevice Facts(const QString& serial)
{
    TConnectedDevice f;
    f.ModelName = QStringLiteral("ZUBO-30LOG");
    f.SerialNumber = serial;
    f.VersionByte = 0x13;
    f.MaxKeys = QStringLiteral("1024");
    f.Identification = QStringLiteral("Bench");
    return f;
}

// Values are bound by position, so they must be in the order of the question marks. On failure the
// reason stays in q.
bool Exec(QSqlQuery& q, const QString& sql, const QVariantList& values = {})
{
    if (!q.prepare(sql))
        return false;
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec();
}

// Returns an empty text when the file, the table or the row is missing. That equals no shape's
// text, so the caller builds the register anew.
QString ShapeOf(const QString& path)
{
    QString shape;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-shape"));
        db.setDatabaseName(path);
        // Without this option SQLite would create an empty database when the file does not exist.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT value FROM register_info WHERE name = 'bench'")) && q.next())
                shape = q.value(0).toString();
        }
    }
    // Qt wants every QSqlDatabase and QSqlQuery of a connection gone before it is removed; the
    // inner braces above see to that.
    QSqlDatabase::removeDatabase(QStringLiteral("bench-shape"));
    return shape;
}

// The rows written straight, the way the register writes them, in one transaction per
// controller and without waiting for the disk: a build, not what is measured.
bool Fill(const QString& path, const Shape& shape)
{
    // Carries the result through every step: after the first failure the rest is skipped,
    // including the row that marks the register as complete.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        const Dialect sqlite(SqlDialect::Sqlite);
        // Holds for this connection only, so the connections that are measured later keep their
        // own setting.
        ok = ok && q.exec(QStringLiteral("PRAGMA synchronous = OFF"));
        for (int c = 0; ok && c < kControllers; ++c) {
            const QString serial = Serial(c);
            ok = db.transaction();
            // Controllers start a minute apart and take a list a day: controller 500 begins at
            // 16:20 on 1 January 2015, and its list v is taken v days later.
            const QDateTime first = kStart.addSecs(qint64(c) * 60);
            const QDateTime last = first.addDays(shape.listsEach - 1);
            ok = ok &&
                Exec(q, QStringLiteral("INSERT INTO controllers VALUES (?, 'ZUBO-30LOG', ?, 19, '1024', ?, ?)"),
                     {serial, QStringLiteral("Zgrada %1, ulaz %2").arg(c / 3 + 1).arg(QChar(u'A' + c % 3)),
                      sqlite.time(first), sqlite.time(last)});
            std::vector<KeyRow> rows;
            // After the loop this and rows still hold the last list, which SetLatestList needs.
            qint64 id = 0;
            for (int v = 0; ok && v < shape.listsEach; ++v) {
                rows = List(c, v, shape.keysEach);
                const QDateTime taken = first.addDays(v);
                const ListCounts counts = CountList(rows);
                // The new row's id comes back as a result row, so next() must succeed before it
                // can be read. Every third list, beginning with the first, counts as written and
                // the others as read.
                ok = Exec(q,
                          QStringLiteral("INSERT INTO snapshots (uuid, serial, taken, seen, source, digest, key_count,"
                                         " active_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"),
                          {QUuid::createUuid().toString(QUuid::WithoutBraces), serial, sqlite.time(taken),
                           sqlite.time(taken), v % 3 ? QStringLiteral("read") : QStringLiteral("written"),
                           ListDigest(rows), counts.keys, counts.active}) &&
                    q.next();
                id = ok ? q.value(0).toLongLong() : 0;
                // Ends the statement, as SQLite refuses to commit while a writing statement is
                // still in progress.
                q.finish();
                QSqlError error;
                ok = ok && InsertListRows(db, id, rows, &error);
            }
            QSqlError error;
            // Called once per controller, after its whole history, because only the last list is
            // the latest one.
            ok = ok && SetLatestList(db, serial, id, rows, &error);
            ok = ok && db.commit();
        }
        // Written after all controllers: a build that stopped halfway has no such row, and the
        // next run starts it again.
        ok = ok && Exec(q, QStringLiteral("INSERT INTO register_info VALUES ('bench', ?)"), {shape.text()});
        if (!ok)
            std::printf("building the register failed: %s\n", q.lastError().text().toUtf8().constData());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    return ok;
}

// A register on disk of the given shape, built if needed and then held open for the benchmarks. If
// a step fails, ok stays false, and each benchmark checks it before using reg.
struct BigRegister {
    explicit BigRegister(const Shape& shape) : keysEach(shape.keysEach)
    {
        const QString folder = QString::fromLatin1(shape.folder);
        path = RegisterPath(folder);
        // The whole folder is deleted when the shape differs, so nothing else may be kept in it.
        if (ShapeOf(path) != shape.text()) {
            QDir(folder).removeRecursively();
            const auto t0 = Clock::now();
            {
                // Opening creates the tables that Fill inserts into. The object goes out of scope
                // before Fill opens its own connection to the file.
                Register made(QStringLiteral("bench"));
                if (!made.open(path))
                    return;
            }
            if (!Fill(path, shape))
                return;
            std::printf("register built in %.1f s\n", Ms(t0) / 1000.0);
        }
        const auto t0 = Clock::now();
        ok = reg.open(path);
        openMs = Ms(t0);
        if (!ok)
            std::printf("opening the register failed: %s\n", reg.failureText().toUtf8().constData());
        std::printf("register of %s: %.0f MB, opened and checked in %.0f ms\n", shape.text().toUtf8().constData(),
                    double(QFileInfo(path).size()) / 1e6, openMs);
    }
    int keysEach = 0;
    QString path;
    Register reg{QStringLiteral("bench")};
    bool ok = false;
    double openMs = 0;
};

// Built on the first call and shared from then on. The benchmarks call it ahead of their timing
// loops, so neither the build nor the first open is in their figures.
BigRegister& Big()
{
    static BigRegister big(kHistory);
    return big;
}
BigRegister& LongLists()
{
    static BigRegister big(kLongLists);
    return big;
}

// The library reports the mean time, so the slowest search is tracked here with a clock of its
// own. The library may call the function several times while it settles the number of iterations,
// and the line is printed for each call.
void Search(benchmark::State& st, BigRegister& big, const char* typed)
{
    if (!big.ok) {
        st.SkipWithError("no register");
        return;
    }
    const QString query = QString::fromUtf8(typed);
    std::size_t hits = 0;
    bool more = false;
    double worst = 0;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        const auto found = big.reg.search(query);
        worst = std::max(worst, Ms(t0));
        // An empty result means that the search failed; a search that finds nothing still returns
        // a result, with no hits in it.
        if (!found) {
            st.SkipWithError("the search failed");
            return;
        }
        hits = found->hits.size();
        more = found->more;
    }
    st.counters["hits"] = double(hits);
    st.counters["worst_ms"] = worst;
    std::printf("search \"%s\" over %d latest lists of %d keys: %zu hits%s, worst %.1f ms (target < 50 ms)\n", typed,
                kControllers, big.keysEach, hits, more ? " (cut at the limit)" : "", worst);
}
void BM_Search(benchmark::State& st, const char* typed)
{
    Search(st, Big(), typed);
}
void BM_SearchLongLists(benchmark::State& st, const char* typed)
{
    Search(st, LongLists(), typed);
}
BENCHMARK_CAPTURE(BM_Search, owner, "đorđe petrović")->Unit(benchmark::kMillisecond)->UseRealTime();
// The same owner as above in plain letters, with dj for đ, to compare the two ways of typing.
BENCHMARK_CAPTURE(BM_Search, owner_typed_plain, "djordje petrovic")->Unit(benchmark::kMillisecond)->UseRealTime();
// Fits key 0 of building 1, whose number 1000 is 3E8 hex, but the text also begins longer numbers:
// 256000 is 3E800 hex, so building 256's keys contain it too.
BENCHMARK_CAPTURE(BM_Search, key_id, "00000003E8")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Search, flat_and_name, "17 savić")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Search, surname, "petrović")->Unit(benchmark::kMillisecond)->UseRealTime();
// No generated name or ID contains a q.
BENCHMARK_CAPTURE(BM_Search, nothing, "qqq")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Search, everything, "a")->Unit(benchmark::kMillisecond)->UseRealTime();
// The same texts over 500 000 latest keys in place of 100 000.
BENCHMARK_CAPTURE(BM_SearchLongLists, owner, "đorđe petrović")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchLongLists, flat_and_name, "17 savić")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchLongLists, nothing, "qqq")->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: the connect alone; 1: with a new list; 2: with the same list as the last.
void BM_StoreAtConnect(benchmark::State& st)
{
    BigRegister& big = Big();
    if (!big.ok) {
        st.SkipWithError("no register");
        return;
    }
    const int kind = int(st.range(0));
    const TConnectedDevice facts = Facts(kBenchSerial);
    // Kept between calls, so that argument 2 sends the list that argument 1 stored last. Argument
    // 1 must therefore have run before it; otherwise the list is new and the check below ends the
    // benchmark.
    static int version = 0;
    QDateTime when = QDateTime::currentDateTimeUtc();
    double sum = 0, worst = 0;
    for (auto _ : st) {
        st.PauseTiming();
        // Made while the timing is paused. Controller 1001 falls in building 333, so these keys
        // have the IDs of controller 999's, stored under the bench serial.
        const std::vector<KeyRow> keys = List(kControllers + 1, kind == 1 ? ++version : version);
        when = when.addSecs(1);
        st.ResumeTiming();
        const auto t0 = Clock::now();
        StoredList stored;
        const bool ok = big.reg.recordConnect(facts, when, kind ? &keys : nullptr, &stored);
        const double ms = Ms(t0);
        // Makes sure that the intended path was measured: a new list must be added, and a repeated
        // one must not be.
        if (!ok || (kind == 1 && !stored.added) || (kind == 2 && stored.added)) {
            st.SkipWithError("the connect was not stored as expected");
            return;
        }
        sum += ms;
        worst = std::max(worst, ms);
    }
    const char* what[] = {"the connect alone", "with a new list", "with the list it had"};
    st.counters["worst_ms"] = worst;
    std::printf("storing %s: %.1f ms on average, worst %.1f ms\n", what[kind], sum / double(st.iterations()), worst);
}
// The count is fixed because each pass writes to the register; the arguments run in the order
// given here, which the shared version relies on.
BENCHMARK(BM_StoreAtConnect)->Arg(0)->Arg(1)->Arg(2)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page of the archive view: 200 events over a controller's 100 lists.
void BM_OwnersForAPage(benchmark::State& st)
{
    BigRegister& big = Big();
    if (!big.ok) {
        st.SkipWithError("no register");
        return;
    }
    const int c = 500;
    std::vector<EventKey> events;
    // Version 0 will do for any time, since the IDs are the same in all of a controller's lists.
    const std::vector<KeyRow> list = List(c, 0);
    for (int i = 0; i < 200; ++i) {
        // The events start at the moment list 40 was taken and come ten minutes apart. Events 0 to
        // 143 fill that day, and 144 to 199 fall under list 41, so the page spans two lists. Each
        // of the 100 keys occurs twice.
        events.push_back(
            {list[std::size_t(i) % list.size()].KeyID, kStart.addSecs(qint64(c) * 60).addDays(40).addSecs(i * 600)});
    }
    std::size_t named = 0;
    for (auto _ : st) {
        const auto owners = big.reg.ownersAt(Serial(c), events);
        if (!owners) {
            st.SkipWithError("the lookup failed");
            return;
        }
        // Every event's key is in the list in force at its time, so a count below 200 means that
        // owners were missed.
        named =
            std::size_t(std::count_if(owners->begin(), owners->end(), [](const QString& o) { return !o.isEmpty(); }));
    }
    st.counters["named"] = double(named);
}
BENCHMARK(BM_OwnersForAPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening again, as a program start does.
void BM_Open(benchmark::State& st)
{
    // Makes sure the file is built before the timing starts; this register stays open while the
    // others open the same file.
    BigRegister& big = Big();
    if (!big.ok) {
        st.SkipWithError("no register");
        return;
    }
    for (auto _ : st) {
        Register again(QStringLiteral("bench"));
        if (!again.open(big.path)) {
            st.SkipWithError("the open failed");
            return;
        }
    }
}
BENCHMARK(BM_Open)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows the store benchmark added go again, so that the next run measures the same register.
void RemoveBenchRows(const QString& path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-clean"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            const QVariantList serial = {kBenchSerial};
            db.transaction();
            // These rows have no serial of their own and are found through snapshots, so they must
            // go before the snapshots do.
            Exec(q,
                 QStringLiteral(
                     "DELETE FROM snapshot_keys WHERE snapshot IN (SELECT id FROM snapshots WHERE serial = ?)"),
                 serial);
            // A table name cannot be bound as a value, so it is put into the text; the serial is
            // bound.
            for (const char* table : {"snapshots", "latest_keys", "connects", "masters", "controllers"})
                Exec(q, QStringLiteral("DELETE FROM %1 WHERE serial = ?").arg(QLatin1String(table)), serial);
            db.commit();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-clean"));
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object to find and load its SQLite driver.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closed first, so that the cleaning connection has the file to itself. If no benchmark has
    // used the big register, this call builds or opens it.
    Big().reg.close();
    RemoveBenchRows(Big().path);
    return 0;
}
