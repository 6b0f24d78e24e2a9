// The whole connect through the main window (login, facts, settings, the 704 block reads of the
// key table as one job, the log status) over a simulated link whose reports each take a modelled
// time, against a raw one-thread client sending the same requests over the same kind of link.
// Also the program's CPU time during the connect and the turnaround between an answer and the
// next request on the program's side. At 0 us per report the time is the tool's own share.
#include <cstdio>

#include "BenchProgram.h"

namespace {

// Argument: modelled microseconds per report.
void BM_ConnectUsb(benchmark::State& st)
{
    const int latencyUs = int(st.range(0));
    bench::PairHid bus(BenchController(), latencyUs);
    BenchProgram p(nullptr, 0, &bus);
    if (!p.listed()) {
        st.SkipWithError("the controller was not listed");
        return;
    }
    bench::PairController rawLink(BenchController(), latencyUs);
    bench::JobFigures figures;
    std::vector<TMessageBuf> lastRequests;
    for (auto _ : st) {
        st.PauseTiming();
        const bench::RawRun before = lastRequests.empty() ? bench::RawRun{} : bench::RawClient(rawLink, lastRequests);
        p.list()->setCurrentRow(0);
        bus.far.clearRequestLog();
        bus.stamps.clear();
        st.ResumeTiming();

        const double cpu0 = bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID), far0 = bus.far.cpuMs();
        const auto t0 = bench::Clock::now();
        p.action("actConnectUSB")->trigger();
        const double ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - t0).count();
        const double cpuMs = bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (bus.far.cpuMs() - far0);

        st.PauseTiming();
        const bool connected = p.action("actDisconnect")->isEnabled();
        const std::vector<TMessageBuf> requests = bus.far.requestLog();
        const std::vector<double> turnaround = bench::Turnarounds(bus.stamps, 0);
        if (connected)
            p.action("actDisconnect")->trigger();
        const bench::RawRun raw = bench::AroundRun(before, bench::RawClient(rawLink, requests));
        lastRequests = requests;
        st.ResumeTiming();
        if (!connected || raw.failed) {
            st.SkipWithError("a connect failed");
            return;
        }
        figures.add(double(requests.size()), ms, cpuMs, raw, turnaround);
    }
    ReportAgainstRawClient(st, "connect", latencyUs, figures);
}
BENCHMARK(BM_ConnectUsb)->Arg(1000)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
