// The event log of a full, wrapped ring (T = 10000: one status read and 2731 event reads of at
// most three records, 2732 exchanges):
//   download: the session's status read and its event reads as one job, over a simulated link
//     whose reports each take a modelled 1 ms, against a raw one-thread client sending the same
//     requests over the same kind of link (target: within 1 %), with the program's CPU time;
//     at 0 us per report the time measured is the tool's own;
//   per record: decoding, owner lookup and the row appended, without any link (target < 10 us);
//   shown: the 8192 rows handed to a visible grid at the last answer until it has been laid out
//     and painted (target < 50 ms), for the table and grid alone and through the log window.
#include <chrono>
#include <cstdio>
#include <memory>

#include <QPointer>
#include <QProgressBar>
#include <QTableView>

#include "BenchProgram.h"
#include "eventlog/forms/TfrmLogger.h"
#include "eventlog/LogDownload.h"
#include "eventlog/LogTable.h"
#include "protocol/Cp1250.h"
#include "protocol/iButton.h"
#include "session/ControllerSession.h"
#include "sim/DemoControllers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace eventlog;

constexpr int kTotal = kBuildingEvents;

// The demo's building controller: 42 keys with owners and a wrapped ring of its own passages.
std::shared_ptr<SimController> LogController()
{
    auto c = MakeBuildingController();
    c->state().clockRunning = false;
    if (c->state().totalActivations != std::uint32_t(kTotal))
        return nullptr;
    return c;
}

std::vector<KeyRow> KeyRowsOf(const SimController& c)
{
    std::vector<KeyRow> rows;
    for (const auto& s : c.state().keySlots)
        if (s.id != SimController::Id{})
            rows.push_back({KeyIdFromWire(s.id.data()),
                            DecodeCp1250(QByteArray(reinterpret_cast<const char*>(s.owner.data() + 1),
                                                    std::min<int>(s.owner[0], 30))),
                            0,
                            kStatusActive,
                            {}});
    return rows;
}

// Argument: modelled microseconds per report.
void BM_DownloadFullRing(benchmark::State& st)
{
    const int latencyUs = int(st.range(0));
    auto controller = LogController();
    if (!controller) {
        st.SkipWithError("the demo controller's ring is not the expected one");
        return;
    }
    const OwnerIndex owners(KeyRowsOf(*controller));
    SessionBench b(controller, latencyUs);
    bench::PairController rawLink(LogController(), latencyUs);
    if (!b.connected) {
        st.SkipWithError("no connection");
        return;
    }

    bench::JobFigures figures;
    std::vector<TMessageBuf> lastRequests;
    for (auto _ : st) {
        st.PauseTiming();
        const bench::RawRun before = lastRequests.empty() ? bench::RawRun{} : bench::RawClient(rawLink, lastRequests);
        b.bus.far.clearRequestLog();
        b.bus.stamps.clear();
        LogTable table;
        table.reserve(kRingSlots);
        st.ResumeTiming();

        const double cpu0 = bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID), far0 = b.bus.far.cpuMs();
        const auto t0 = Clock::now();
        const SessionTicket ticket = b.session.ticket();
        const LogStatus status = ReadLogStatus(b.session.exchanger(ticket, 200));
        table.disableControls();
        const EventsOutcome out = ReadEvents(StartingPoint(status.total), owners, b.session.jobRunner(ticket, 200),
                                             [&table](LogRow&& r) { table.append(std::move(r)); });
        table.enableControls();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const double cpuMs = bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (b.bus.far.cpuMs() - far0);

        st.PauseTiming();
        const std::vector<TMessageBuf> requests = b.bus.far.requestLog();
        const std::vector<double> turnaround = bench::Turnarounds(b.bus.stamps, 0);
        const bench::RawRun raw = bench::AroundRun(before, bench::RawClient(rawLink, requests));
        lastRequests = requests;
        const bool good = status.ok() && status.total == std::uint32_t(kTotal) && out.ok() &&
            table.count() == kRingSlots && raw.failed == 0;
        st.ResumeTiming();
        if (!good) {
            st.SkipWithError("the download failed");
            return;
        }
        figures.add(double(requests.size()), ms, cpuMs, raw, turnaround);
    }
    ReportAgainstRawClient(st, "log download", latencyUs, figures);
}
BENCHMARK(BM_DownloadFullRing)->Arg(1000)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tool's own share per record: the job over answers that come back at once from memory.
void BM_PerRecord(benchmark::State& st)
{
    auto controller = LogController();
    if (!controller) {
        st.SkipWithError("the demo controller's ring is not the expected one");
        return;
    }
    // The answers of the whole read, taken once from the simulator, replayed by slot.
    std::vector<TMessageBuf> answers(kRingSlots);
    for (int slot = 0; slot < kRingSlots; ++slot) {
        const auto reports = controller->handle(BuildReadEvents(slot, 3));
        if (reports.empty()) {
            st.SkipWithError("no answer");
            return;
        }
        answers[std::size_t(slot)] = reports.front();
    }
    const ExchangeFn replay = [&answers](const TMessageBuf& rq, TMessageBuf& a) {
        a = answers[std::size_t(GetLE24(rq, 2) % kRingSlots)];
        a[5] = std::min(a[5], rq[5]);
        return ExchangeStatus::Ok;
    };
    const std::vector<KeyRow> keys = KeyRowsOf(*controller);

    double ns = 0;
    for (auto _ : st) {
        LogTable table;
        const auto t0 = Clock::now();
        const OwnerIndex owners(keys);  // built once per download, so it counts
        table.reserve(kRingSlots);
        table.disableControls();
        const EventsOutcome out =
            ReadEvents(StartingPoint(kTotal), owners, replay, [&table](LogRow&& r) { table.append(std::move(r)); });
        table.enableControls();
        ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        if (!out.ok() || table.count() != kRingSlots) {
            st.SkipWithError("the read failed");
            return;
        }
    }
    const double perRecordUs = ns / double(st.iterations()) / kRingSlots / 1000.0;
    st.counters["us_per_record"] = perRecordUs;
    std::printf("per record (decode, owner lookup, row): %.2f us (target < 10 us)\n", perRecordUs);
}
BENCHMARK(BM_PerRecord)->Iterations(50)->Unit(benchmark::kMillisecond);

// From the last answer to the 8192 rows on the screen: the suspended table resumed under a
// visible grid, then laid out and painted.
void BM_RowsShown(benchmark::State& st)
{
    auto controller = LogController();
    if (!controller) {
        st.SkipWithError("the demo controller's ring is not the expected one");
        return;
    }
    std::vector<LogRow> rows;
    rows.reserve(kRingSlots);
    const OwnerIndex owners(KeyRowsOf(*controller));
    for (int i = 0; i < kRingSlots; ++i) {
        const int slot = (1808 + i) % kRingSlots;
        const LogRow r = DecodeRecord(controller->eventInSlot(slot).raw.data(), 1809 + i, owners);
        rows.push_back(r);
    }

    double worstMs = 0;
    double sumMs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        LogTable table;
        QTableView grid;
        grid.resize(1024, 600);
        grid.setModel(&table);
        grid.show();
        QApplication::processEvents();
        table.disableControls();
        for (const LogRow& r : rows) {
            LogRow copy = r;
            table.append(std::move(copy));
        }
        st.ResumeTiming();

        const auto t0 = Clock::now();
        table.enableControls();
        grid.viewport()->repaint();
        QApplication::processEvents();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        sumMs += ms;
        worstMs = std::max(worstMs, ms);

        st.PauseTiming();
        const bool good = table.count() == kRingSlots && grid.model()->rowCount() == kRingSlots;
        st.ResumeTiming();
        if (!good) {
            st.SkipWithError("the grid does not hold the rows");
            return;
        }
    }
    st.counters["shown_ms"] = sumMs / double(st.iterations());
    st.counters["worst_ms"] = worstMs;
    std::printf("8192 rows shown: %.2f ms on average, %.2f ms at worst (target < 50 ms)\n",
                sumMs / double(st.iterations()), worstMs);
}
BENCHMARK(BM_RowsShown)->Iterations(10)->Unit(benchmark::kMillisecond);

// The same through the log window of the program, over the simulated link: the whole read from
// the action to the end against the raw client, and from the last answer (the gauge at its end)
// until the window has resumed its grid, shown its counters and painted. Argument: modelled
// microseconds per report.
void BM_LogWindow(benchmark::State& st)
{
    const int latencyUs = int(st.range(0));
    auto makeController = [] {
        auto c = BenchController();
        const QDateTime until(QDate(2024, 6, 1), QTime(12, 0));
        AddDemoEvents(*c, kTotal, until.addDays(-120), until);
        return c;
    };
    bench::PairHid bus(makeController(), 0);
    BenchProgram p(nullptr, 0, &bus);
    if (!p.connect()) {
        st.SkipWithError("could not connect to the simulated controller");
        return;
    }
    bus.far.setLatencyUs(latencyUs);
    bench::PairController rawLink(makeController(), latencyUs);
    bench::JobFigures figures;
    double shownSum = 0, shownWorst = 0;
    std::vector<TMessageBuf> lastRequests;
    for (auto _ : st) {
        const bench::RawRun before = lastRequests.empty() ? bench::RawRun{} : bench::RawClient(rawLink, lastRequests);
        bus.far.clearRequestLog();
        bus.stamps.clear();
        Clock::time_point lastAnswer{};
        double shownMs = -1;
        const double cpu0 = bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID), far0 = bus.far.cpuMs();
        double cpuMs = 0;
        const auto t0 = Clock::now();
        Clock::time_point t1{};
        p.action("actLogs")->trigger();
        QPointer<TfrmLogger> logger;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* l = qobject_cast<TfrmLogger*>(w); l && l->isVisible())
                logger = l;
        if (!logger) {
            st.SkipWithError("the log window did not open");
            return;
        }
        QObject::connect(logger->Gauge1(), &QProgressBar::valueChanged, logger, [&](int v) {
            if (v == logger->Gauge1()->maximum())
                lastAnswer = Clock::now();
        });
        QObject::connect(logger, &TfrmLogger::readFinished, logger, [&] {
            logger->dbgrdLogs()->viewport()->repaint();
            QApplication::processEvents();
            t1 = Clock::now();
            cpuMs = bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (bus.far.cpuMs() - far0);
            shownMs = std::chrono::duration<double, std::milli>(t1 - lastAnswer).count();
        });
        QElapsedTimer wait;
        wait.start();
        while (shownMs < 0 && wait.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const bool good = shownMs >= 0 && logger && logger->cdsLogs()->count() == kRingSlots && p.connected();
        if (logger)
            logger->close();
        while (logger && wait.elapsed() < 65000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const std::vector<TMessageBuf> requests = bus.far.requestLog();
        const bench::RawRun raw = bench::AroundRun(before, bench::RawClient(rawLink, requests));
        lastRequests = requests;
        if (!good || raw.failed) {
            st.SkipWithError("the log was not read");
            return;
        }
        shownSum += shownMs;
        shownWorst = std::max(shownWorst, shownMs);
        figures.add(double(requests.size()), std::chrono::duration<double, std::milli>(t1 - t0).count(), cpuMs, raw,
                    bench::Turnarounds(bus.stamps, 0));
    }
    const double n = double(st.iterations());
    st.counters["shown_ms"] = shownSum / n;
    st.counters["shown_worst_ms"] = shownWorst;
    ReportAgainstRawClient(st, "log window", latencyUs, figures);
    std::printf("  last answer to 8192 rows on the screen %.2f ms, at worst %.2f ms (target < 50 ms)\n", shownSum / n,
                shownWorst);
}
BENCHMARK(BM_LogWindow)->Arg(1000)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
