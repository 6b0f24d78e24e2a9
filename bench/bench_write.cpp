// A whole key-list write (64 pages, 1408 exchanges, one job) through the main window over a
// simulated link whose reports each take a modelled time, against a raw one-thread client
// sending the same requests over the same kind of link; with the program's CPU time and the
// turnaround on its side. At 0 us per report the time measured is the tool's own.
#include "BenchProgram.h"
#include "keys/KeyListWriter.h"

namespace {

const QString kDone = QStringLiteral("Lista ključeva uspešno upisana u uređaj!");

// Argument: modelled microseconds per report.
void BM_WriteKeyList(benchmark::State& st)
{
    const int latencyUs = int(st.range(0));
    bench::PairHid bus(BenchController(), 0);
    BenchProgram p(nullptr, 0, &bus);
    if (!p.connect()) {
        st.SkipWithError("could not connect to the simulated controller");
        return;
    }
    bus.far.setLatencyUs(latencyUs);
    bench::PairController rawLink(BenchController(), latencyUs);

    bench::JobFigures figures;
    std::vector<TMessageBuf> lastRequests;
    for (auto _ : st) {
        st.PauseTiming();
        const bench::RawRun before = lastRequests.empty() ? bench::RawRun{} : bench::RawClient(rawLink, lastRequests);
        bus.far.clearRequestLog();
        bus.stamps.clear();
        p.notifier.last.clear();
        st.ResumeTiming();

        const double cpu0 = bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID), far0 = bus.far.cpuMs();
        const auto t0 = bench::Clock::now();
        p.main()->actWriteKeysTableExecute();
        const double ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - t0).count();
        const double cpuMs = bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (bus.far.cpuMs() - far0);

        st.PauseTiming();
        const bool good = p.notifier.last == kDone && p.connected();
        const std::vector<TMessageBuf> requests = bus.far.requestLog();
        const std::vector<double> turnaround = bench::Turnarounds(bus.stamps, 0);
        const bench::RawRun raw = bench::AroundRun(before, bench::RawClient(rawLink, requests));
        lastRequests = requests;
        st.ResumeTiming();
        if (!good || raw.failed) {
            st.SkipWithError("a write failed");
            return;
        }
        figures.add(double(requests.size()), ms, cpuMs, raw, turnaround);
    }
    ReportAgainstRawClient(st, "key-list write", latencyUs, figures);
}
BENCHMARK(BM_WriteKeyList)->Arg(1000)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer alone, answering every request at once: requests and answer checks without any link.
void BM_WriterCore(benchmark::State& st)
{
    std::vector<KeyRow> rows;
    for (int i = 0; i < 500; ++i)
        rows.push_back({QStringLiteral("01-%1-01").arg(i, 12, 16, QLatin1Char('0')).toUpper(),
                        QStringLiteral("Vlasnik kljuca"), i % 250, i % 3 ? kStatusActive : QString(), i});
    const ExchangeFn echo = [](const TMessageBuf& rq, TMessageBuf& a) {
        a[0] = rq[0];
        a[1] = 5;
        a[2] = 1;
        a[3] = rq[3];
        a[4] = rq[4];
        return ExchangeStatus::Ok;
    };
    double requests = 0;
    QElapsedTimer t;
    t.start();
    for (auto _ : st) {
        const keylist::WriteOutcome out = keylist::WriteKeyList(rows, true, echo);
        requests += out.requestsSent;
        benchmark::DoNotOptimize(out);
    }
    const double us = double(t.nsecsElapsed()) / 1e3;
    st.counters["us_per_request"] = requests > 0 ? us / requests : 0.0;
}
BENCHMARK(BM_WriterCore)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
