// A whole key-list write (64 pages, 1408 exchanges) through the main window on a simulated
// controller whose reports each take a modelled 1 ms, against the floor of 2 ms per exchange;
// at 0 us per report the time measured is the tool's own.
#include "BenchProgram.h"
#include "keys/KeyListWriter.h"

namespace {

const QString kDone = QStringLiteral("Lista ključeva uspešno upisana u uređaj!");

// Argument: modelled microseconds per report.
void BM_WriteKeyList(benchmark::State& st)
{
    const int latencyUs = int(st.range(0));
    BenchProgram p(BenchController());
    if (!p.connect()) {
        st.SkipWithError("could not connect to the simulated controller");
        return;
    }
    p.hid.setReportLatencyUs(latencyUs);

    double totalMs = 0;
    double exchanges = 0;
    int failures = 0;
    for (auto _ : st) {
        st.PauseTiming();
        p.controller->clearRequestLog();
        p.notifier.last.clear();
        st.ResumeTiming();

        QElapsedTimer t;
        t.start();
        p.main()->actWriteKeysTableExecute();
        totalMs += double(t.nsecsElapsed()) / 1e6;

        st.PauseTiming();
        exchanges += double(p.controller->requestLog().size());
        if (p.notifier.last != kDone || !p.connected())
            ++failures;
        st.ResumeTiming();
        if (failures)
            break;
    }
    if (failures) {
        st.SkipWithError("a write failed");
        return;
    }
    ReportAgainstFloor(st, "key-list write", "write_ms", latencyUs, totalMs, exchanges);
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
