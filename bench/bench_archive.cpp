// The event archive, kept in the register beside other controllers' archives, and the log filter:
//   merge: a full ring (8192 events) merged into an archive of 1 000 000 events, new events and a
//     download that overlaps the archive by half, each event named after its owner of the time
//     (target < 1 s); opening the register (its light check) is timed apart;
//   size: the register holding the 1 000 000 events (target < 100 MB);
//   filter: 8192 rows narrowed per keystroke under a visible grid, laid out and painted, the
//     first keystroke after a download (which folds the search texts) included (target < 20 ms);
//   archive view: an archive of 10 000 000 events (built once into a register under /tmp and
//     used again by later runs) shown in the log grid: opened, laid out and painted (target < 0.5 s,
//     < 200 MB), each filter keystroke answered and painted (target < 200 ms), and a jump to the
//     middle and to the end of the grid; a title click (sorted by number, time and owner) and the
//     CSV export of the whole archive, with the memory it takes.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include "BenchProgram.h"
#include "eventlog/ArchiveView.h"
#include "eventlog/CsvExport.h"
#include "eventlog/EventArchive.h"
#include "eventlog/LogTable.h"
#include "eventlog/LogView.h"
#include "protocol/Bcd.h"
#include "register/Register.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace eventlog;

constexpr int kArchived = 1'000'000;
constexpr int kKeys = 500;
const QString kSerial = QStringLiteral("00004711");

// Event r of a building's life: one of 500 keys, a passage a minute from 2020 on, relay on and
// off by turns, a clock setting now and then.
LogRow BuildingEvent(qint64 r)
{
    static const QDateTime base(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime t = base.addSecs(r * 60);
    std::uint8_t raw[kRecordSize] = {};
    const int key = int((r * 7919) % kKeys);
    raw[0] = 0x01;
    raw[1] = std::uint8_t(key);
    raw[2] = std::uint8_t(key >> 8);
    raw[3] = 0x5A;
    raw[7] = 0xAA;
    DateTimeToBcdStamp(t, raw + 8);
    raw[15] = r % 5000 == 0 ? kClockSet : (r % 2 ? kRelayOn : kRelayOff);
    if (raw[15] == kClockSet)
        std::copy(raw + 8, raw + 15, raw);
    LogRow row = DecodeRecord(raw, r, OwnerIndex{});
    if (row.code != kClockSet)
        row.Owner = QStringLiteral("Stanar %1, ulaz %2").arg(key).arg(key % 4 + 1);
    return row;
}

std::vector<LogRow> Ring(qint64 first, int count = 8192)
{
    std::vector<LogRow> rows;
    rows.reserve(std::size_t(count));
    for (qint64 r = first; r < first + count; ++r)
        rows.push_back(BuildingEvent(r));
    return rows;
}

DownloadFacts Facts()
{
    return {QDateTime::currentDateTime(), QStringLiteral("ZUBO-30LOG"), QStringLiteral("Ulaz A"), 0, true};
}

TConnectedDevice Controller(const QString& serial)
{
    TConnectedDevice f;
    f.ModelName = QStringLiteral("ZUBO-30LOG");
    f.SerialNumber = serial;
    f.VersionByte = 0x13;
    f.Identification = QStringLiteral("Ulaz A");
    return f;
}

// Two other controllers' archives in the same register, around the one measured.
bool Neighbours(reg::Register& r)
{
    for (const QString& serial : {QStringLiteral("00000001"), QStringLiteral("99999999")})
        if (!r.mergeEvents(Controller(serial), Ring(1, 8192), Facts()).ok)
            return false;
    return true;
}

double Ms(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

long RssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// One archive of a million events for the whole run, built by merging rings of 8192 into a
// register that keeps two other controllers' archives too.
struct BigArchive {
    BigArchive()
    {
        path = reg::RegisterPath(dir.path());
        reg::Register r(QStringLiteral("bench"));
        if (!r.open(path) || !Neighbours(r))
            return;
        const auto t0 = Clock::now();
        for (qint64 first = 1; first <= kArchived; first += 8192) {
            const int n = int(std::min<qint64>(8192, kArchived - first + 1));
            if (!r.mergeEvents(Controller(kSerial), Ring(first, n), Facts()).ok)
                return;
        }
        buildS = Ms(t0) / 1000.0;
        next = kArchived + 1;
        const std::unique_ptr<EventArchive> a = r.archive(kSerial);
        ok = a && a->eventCount() == kArchived;
        r.close();
        bytes = QFileInfo(path).size();
        std::printf("register with an archive of %d events (and two of 8192) built in %.1f s: %.1f MB (%.1f bytes"
                    " per event; target < 100 MB)\n",
                    kArchived, buildS, double(bytes) / 1e6, double(bytes) / (kArchived + 2 * 8192));
    }
    QTemporaryDir dir;
    QString path;
    bool ok = false;
    double buildS = 0;
    qint64 bytes = 0;
    qint64 next = 0;
};

BigArchive& Big()
{
    static BigArchive big;
    return big;
}

// Argument: how many of the ring's 8192 events the archive holds already (0 or 4096).
void BM_MergeRingIntoMillion(benchmark::State& st)
{
    BigArchive& big = Big();
    if (!big.ok) {
        st.SkipWithError("the archive could not be built");
        return;
    }
    const int overlap = int(st.range(0));
    double openSum = 0, mergeSum = 0, worst = 0;
    int added = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const std::vector<LogRow> ring = Ring(big.next - overlap);
        st.ResumeTiming();

        const auto t0 = Clock::now();
        reg::Register r(QStringLiteral("bench"));
        const bool opened = r.open(big.path, store::SqliteFile::kDefaultBusyBoundMs, reg::OpenCheck::Light);
        const double openMs = Ms(t0);
        const auto t1 = Clock::now();
        const MergeOutcome out = opened ? r.mergeEvents(Controller(kSerial), ring, Facts()) : MergeOutcome{};
        const double mergeMs = Ms(t1);
        if (!out.ok || out.added != 8192 - overlap || out.gap) {
            st.SkipWithError("the merge failed");
            return;
        }
        big.next += 8192 - overlap;
        openSum += openMs;
        mergeSum += mergeMs;
        worst = std::max(worst, mergeMs);
        added = out.added;
    }
    const double n = double(st.iterations());
    st.counters["open_ms"] = openSum / n;
    st.counters["merge_ms"] = mergeSum / n;
    st.counters["merge_worst_ms"] = worst;
    std::printf("full ring into %d+ events in the register, %d already archived: merge %.1f ms (worst %.1f ms, %d"
                " added), the register's open %.1f ms; together %.1f ms (target < 1000 ms)\n",
                kArchived, overlap, mergeSum / n, worst, added, openSum / n, (openSum + mergeSum) / n);
}
BENCHMARK(BM_MergeRingIntoMillion)->Arg(0)->Arg(4096)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per keystroke: what the operator types into the search, then an event type and a date range,
// each applied to 8192 rows under a visible grid until it has been laid out and painted.
void BM_FilterPerKeystroke(benchmark::State& st)
{
    const std::vector<LogRow> rows = Ring(1809);
    const QStringList typed = {QStringLiteral("s"),         QStringLiteral("st"),        QStringLiteral("sta"),
                               QStringLiteral("stan"),      QStringLiteral("stanar"),    QStringLiteral("stanar "),
                               QStringLiteral("stanar 1"),  QStringLiteral("stanar 12"), QStringLiteral("stanar 123"),
                               QStringLiteral("stanar 12"), QStringLiteral("šta"),       QString()};
    double sum = 0, worst = 0, first = 0;
    int steps = 0;
    for (auto _ : st) {
        st.PauseTiming();
        LogTable table;
        table.setRows(rows);
        LogView view;
        view.setSource(&table);
        QTableView grid;
        grid.resize(1024, 600);
        grid.setModel(&view);
        grid.show();
        QApplication::processEvents();
        st.ResumeTiming();

        auto step = [&](const LogFilter& filter) {
            const auto t0 = Clock::now();
            view.setFilter(filter);
            grid.viewport()->repaint();
            QApplication::processEvents();
            const double ms = Ms(t0);
            if (steps == 0)
                first = std::max(first, ms);
            sum += ms;
            worst = std::max(worst, ms);
            ++steps;
        };
        LogFilter filter;
        for (const QString& t : typed) {
            filter.text = t;
            step(filter);
        }
        filter.event = kRelayOn;
        step(filter);
        filter.from = QDate(2020, 1, 2);
        step(filter);
        filter.to = QDate(2020, 1, 4);
        step(filter);
        steps = 0;
    }
    const double perStep = sum / double(st.iterations()) / double(typed.size() + 3);
    st.counters["per_keystroke_ms"] = perStep;
    st.counters["worst_ms"] = worst;
    std::printf("8192 rows filtered and painted: %.2f ms per keystroke, %.2f ms at worst, first keystroke"
                " after a download %.2f ms (target < 20 ms)\n",
                perStep, worst, first);
}
BENCHMARK(BM_FilterPerKeystroke)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The archive of ten million events, built by merging downloads of 65536 events into a register
// (beside two other controllers' archives) that later runs find and use again.
constexpr qint64 kHuge = 10'000'000;
const QString kHugeFolder = QDir::tempPath() + QStringLiteral("/zubo30-bench-archive-register-10M");
const QString kHugePath = reg::RegisterPath(kHugeFolder);

bool HugeArchive()
{
    {
        reg::Register r(QStringLiteral("bench"));
        if (QFileInfo::exists(kHugePath) &&
            r.open(kHugePath, store::SqliteFile::kDefaultBusyBoundMs, reg::OpenCheck::Light))
            if (const std::unique_ptr<EventArchive> a = r.archive(kSerial); a && a->eventCount() == kHuge)
                return true;
    }
    QFile::remove(kHugePath);
    std::printf("building the archive of %lld events in %s (once; later runs use it again)\n", kHuge,
                qPrintable(kHugePath));
    const auto t0 = Clock::now();
    reg::Register r(QStringLiteral("bench"));
    if (!r.open(kHugePath, 60000) || !Neighbours(r))
        return false;
    for (qint64 first = 1; first <= kHuge; first += 65536) {
        const int n = int(std::min<qint64>(65536, kHuge - first + 1));
        if (!r.mergeEvents(Controller(kSerial), Ring(first, n), Facts()).ok)
            return false;
    }
    std::printf("built in %.0f s: %.0f MB\n", Ms(t0) / 1000.0, double(QFileInfo(kHugePath).size()) / 1e6);
    const std::unique_ptr<EventArchive> a = r.archive(kSerial);
    return a && a->eventCount() == kHuge;
}

// The log window's grid over the archive: the register opened as the program opens it, the
// archive shown, laid out and painted.
struct HugeView {
    QTableView grid;
    reg::Register reg{QStringLiteral("bench")};
    std::unique_ptr<EventArchive> archive;
    ArchiveView view;
    ~HugeView() { view.setArchive(nullptr); }
    bool open()
    {
        if (!reg.open(kHugePath, store::SqliteFile::kDefaultBusyBoundMs, reg::OpenCheck::Light))
            return false;
        archive = reg.archive(kSerial);
        if (!archive || !view.setArchive(archive.get()))
            return false;
        grid.resize(1024, 600);
        grid.verticalHeader()->hide();
        grid.setModel(&view);
        grid.show();
        paint();
        return view.totalEvents() == kHuge;
    }
    void paint()
    {
        grid.viewport()->repaint();
        QApplication::processEvents();
    }
};

void BM_ArchiveViewOpens(benchmark::State& st)
{
    if (!HugeArchive()) {
        st.SkipWithError("the archive could not be built");
        return;
    }
    double sum = 0, worst = 0;
    long grownKb = 0;
    for (auto _ : st) {
        const long before = RssKb();
        const auto t0 = Clock::now();
        HugeView v;
        if (!v.open()) {
            st.SkipWithError("the archive could not be shown");
            return;
        }
        const double ms = Ms(t0);
        sum += ms;
        worst = std::max(worst, ms);
        grownKb = std::max(grownKb, RssKb() - before);
    }
    const double perOpen = sum / double(st.iterations());
    st.counters["open_ms"] = perOpen;
    st.counters["grown_mb"] = double(grownKb) / 1024.0;
    std::printf("archive view of %lld events opened, laid out and painted: %.0f ms (worst %.0f ms), memory grown"
                " by %.0f MB (targets < 500 ms, < 200 MB)\n",
                kHuge, perOpen, worst, double(grownKb) / 1024.0);
}
BENCHMARK(BM_ArchiveViewOpens)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per keystroke in the archive of ten million: the search typed, then an event type and dates.
void BM_ArchiveFilterPerKeystroke(benchmark::State& st)
{
    if (!HugeArchive()) {
        st.SkipWithError("the archive could not be built");
        return;
    }
    HugeView v;
    if (!v.open()) {
        st.SkipWithError("the archive could not be shown");
        return;
    }
    const QStringList typed = {QStringLiteral("s"),         QStringLiteral("st"),        QStringLiteral("sta"),
                               QStringLiteral("stan"),      QStringLiteral("stanar"),    QStringLiteral("stanar "),
                               QStringLiteral("stanar 1"),  QStringLiteral("stanar 12"), QStringLiteral("stanar 123"),
                               QStringLiteral("stanar 12"), QStringLiteral("šta"),       QString()};
    std::vector<double> steps;
    double jumpSum = 0;
    int jumps = 0;
    long grownKb = 0;
    const long before = RssKb();
    for (auto _ : st) {
        auto step = [&](const LogFilter& filter) {
            const auto t0 = Clock::now();
            v.view.setFilter(filter);
            v.paint();
            steps.push_back(Ms(t0));
        };
        LogFilter filter;
        for (const QString& t : typed) {
            filter.text = t;
            step(filter);
        }
        filter.event = kRelayOn;
        step(filter);
        filter.from = QDate(2025, 1, 2);
        step(filter);
        filter.to = QDate(2025, 1, 4);
        step(filter);
        filter.text = QStringLiteral("ulaz 3");
        step(filter);
        filter = {};
        step(filter);
        // The operator drags the scroll bar to the middle and to the end.
        for (int at : {v.grid.verticalScrollBar()->maximum() / 2, v.grid.verticalScrollBar()->maximum()}) {
            const auto t0 = Clock::now();
            v.grid.verticalScrollBar()->setValue(at);
            v.paint();
            jumpSum += Ms(t0);
            ++jumps;
        }
        v.grid.verticalScrollBar()->setValue(0);
        grownKb = std::max(grownKb, RssKb() - before);
    }
    st.counters["per_keystroke_ms"] = std::accumulate(steps.begin(), steps.end(), 0.0) / double(steps.size());
    st.counters["worst_ms"] = *std::max_element(steps.begin(), steps.end());
    std::printf("archive of %lld events filtered and painted: %.0f ms per keystroke, median %.0f ms, %.0f ms at"
                " worst (target < 200 ms); a jump of the scroll bar %.0f ms; memory grown by %.0f MB\n",
                kHuge, std::accumulate(steps.begin(), steps.end(), 0.0) / double(steps.size()), Percentile(steps, 0.5),
                *std::max_element(steps.begin(), steps.end()), jumpSum / jumps, double(grownKb) / 1024.0);
}
BENCHMARK(BM_ArchiveFilterPerKeystroke)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A title click in the archive of ten million: newest first by number (read the other way), then
// by time and by owner (sorted by the archive), each laid out and painted.
void BM_ArchiveSorted(benchmark::State& st)
{
    if (!HugeArchive()) {
        st.SkipWithError("the archive could not be built");
        return;
    }
    HugeView v;
    if (!v.open()) {
        st.SkipWithError("the archive could not be shown");
        return;
    }
    const struct {
        const char* what;
        int column;
        Qt::SortOrder order;
    } orders[] = {{"number, newest first", 0, Qt::DescendingOrder},
                  {"time, newest first", 1, Qt::DescendingOrder},
                  {"owner", 3, Qt::AscendingOrder}};
    std::vector<double> sums(std::size(orders));
    long grownKb = 0;
    const long before = RssKb();
    for (auto _ : st) {
        for (std::size_t i = 0; i < std::size(orders); ++i) {
            const auto t0 = Clock::now();
            v.view.sort(orders[i].column, orders[i].order);
            v.paint();
            sums[i] += Ms(t0);
            grownKb = std::max(grownKb, RssKb() - before);
            v.view.sort(-1);
        }
    }
    for (std::size_t i = 0; i < std::size(orders); ++i) {
        std::printf("archive of %lld events sorted by %s and painted: %.0f ms\n", kHuge, orders[i].what,
                    sums[i] / double(st.iterations()));
        st.counters[orders[i].what] = sums[i] / double(st.iterations());
    }
    std::printf("memory grown by %.0f MB while sorted (8 bytes a row kept)\n", double(grownKb) / 1024.0);
}
BENCHMARK(BM_ArchiveSorted)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CSV export of the whole archive of ten million, as the log window writes it.
void BM_ArchiveExport(benchmark::State& st)
{
    if (!HugeArchive()) {
        st.SkipWithError("the archive could not be built");
        return;
    }
    HugeView v;
    if (!v.open()) {
        st.SkipWithError("the archive could not be shown");
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Dnevnik.csv"));
    double sum = 0;
    long grownKb = 0;
    const long before = RssKb();
    for (auto _ : st) {
        const auto t0 = Clock::now();
        QString error;
        if (!csv::SaveLog(path, v.view, &error)) {
            st.SkipWithError(qPrintable(error));
            return;
        }
        sum += Ms(t0);
        grownKb = std::max(grownKb, RssKb() - before);
    }
    std::printf("archive of %lld events exported as CSV: %.1f s, %.0f MB written, memory grown by %.0f MB\n", kHuge,
                sum / double(st.iterations()) / 1000.0, double(QFileInfo(path).size()) / 1e6, double(grownKb) / 1024.0);
    st.counters["grown_mb"] = double(grownKb) / 1024.0;
}
BENCHMARK(BM_ArchiveExport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
