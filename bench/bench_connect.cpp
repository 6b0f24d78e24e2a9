// The whole connect through the main window on a simulated controller whose reports each take
// a modelled 1 ms, against the floor of 2 ms per exchange.
#include <cstdio>

#include "BenchProgram.h"

namespace {

// Argument: modelled microseconds per report. With 0 the time is the tool's own share.
void BM_ConnectUsb(benchmark::State& st)
{
    const int latencyUs = int(st.range(0));
    const double floorMsPerExchange = 2.0 * latencyUs / 1000.0;
    // The program is built and listed once, before the loop, so window creation and the device
    // search stay out of each connect's time.
    BenchProgram p(BenchController(), latencyUs);
    if (!p.listed()) {
        st.SkipWithError("the controller was not listed");
        return;
    }
    double totalMs = 0;
    double exchanges = 0;
    int failures = 0;
    for (auto _ : st) {
        // The request log must be empty before the trigger, because its size afterwards is taken
        // as the exchange count of this connect alone.
        st.PauseTiming();
        p.list()->setCurrentRow(0);
        p.controller->clearRequestLog();
        st.ResumeTiming();

        QElapsedTimer t;
        t.start();
        p.action("actConnectUSB")->trigger();
        totalMs += double(t.nsecsElapsed()) / 1e6;

        st.PauseTiming();
        exchanges += double(p.controller->requestLog().size());
        // An enabled disconnect action is the sign that the connect succeeded. Triggering it here,
        // with the timing paused, lets the next iteration start from a disconnected program.
        if (!p.action("actDisconnect")->isEnabled())
            ++failures;
        else
            p.action("actDisconnect")->trigger();
        st.ResumeTiming();
    }
    const double n = double(st.iterations());
    const double perConnectMs = totalMs / n;
    const double floorMs = exchanges / n * floorMsPerExchange;
    // For example, 5 connects of 700 exchanges at 1000 us taking 7210 ms in all give 1442 ms per
    // connect against a floor of 1400 ms, so 3.00 % over. At 0 us the floor is zero and the guard
    // reports 0 instead of dividing by it.
    const double overheadPct = floorMs > 0 ? (perConnectMs / floorMs - 1.0) * 100.0 : 0.0;
    st.counters["exchanges"] = exchanges / n;
    st.counters["connect_ms"] = perConnectMs;
    st.counters["floor_ms"] = floorMs;
    st.counters["over_floor_pct"] = overheadPct;
    // What exceeds the floor, spread over the exchanges of all iterations: in the same example
    // (7210 - 7000) * 1000 / 3500 = 60 us.
    st.counters["own_us_per_exchange"] = exchanges > 0 ? (totalMs - floorMs * n) * 1000.0 / exchanges : 0.0;
    st.counters["failed"] = failures;
    std::printf("connect at %d us per report: %.0f exchanges, %.1f ms, floor %.1f ms, %.2f %% over the floor"
                " (target 5 %%), %.1f us of own time per exchange%s\n",
                latencyUs, exchanges / n, perConnectMs, floorMs, overheadPct,
                exchanges > 0 ? (totalMs - floorMs * n) * 1000.0 / exchanges : 0.0,
                failures ? ", SOME CONNECTS FAILED" : "");
}
BENCHMARK(BM_ConnectUsb)->Arg(1000)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
