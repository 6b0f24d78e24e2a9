// Exchanges through UsbLink on simulated controllers:
//   overhead: the tool's own time per exchange with answers queued at once (median, 99th pct);
//   key-table read: the 704 block reads of a connect with 1000 us modelled per report, one
//   exchange at a time and as one job, against the floor of 704 x 2 ms: the simulator's model of
//   the link's timing, which the demo shows.

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "BenchProgram.h"
#include "protocol/UsbLink.h"
#include "session/Notifier.h"
#include "sim/SimHid.h"

namespace {

using Clock = std::chrono::steady_clock;

// A link attached to one plugged-in simulated controller, with no window or session around it. The
// link's callback writes to notifier through this, so notifier is declared first and outlives link
// on destruction.
struct Bench {
    Bench()
    {
        path = hid.plug(std::make_shared<SimController>(QStringLiteral("ZUBO-30LOG")));
        device = hid.open({path, QString()});
        link.attach(device.get());
    }
    SilentNotifier notifier;
    SimHidController hid;
    UsbLink link{[this](const QString& text) { notifier.message(text); }};
    QString path;
    std::unique_ptr<HidDevice> device;
};

// The block reads of a connect: 128 of keys, 512 of owners, 64 of timers.
std::vector<TMessageBuf> KeyTableReads()
{
    std::vector<TMessageBuf> out;
    // Each request carries its first slot in two bytes from offset 2, low byte first. The steps
    // make all three tables cover the same 1024 slots: 128 * 8, 512 * 2 and 64 * 16. The last
    // owner read, for instance, starts at 511 * 2 = 1022, stored as FE 03.
    auto add = [&](ZB30Command code, int count, int slotsPer) {
        for (int i = 0; i < count; ++i) {
            TMessageBuf r = BuildRequest(code);
            PutLE16(r, 2, std::uint32_t(i * slotsPer));
            out.push_back(r);
        }
    };
    add(ZB30_READ_KEYS, 128, 8);
    add(ZB30_READ_OWNERS, 512, 2);
    add(ZB30_READ_TIMERS, 64, 16);
    return out;
}

void BM_ExchangeOverhead(benchmark::State& state)
{
    Bench b;
    const TMessageBuf request = BuildRequest(ZB30_GET_CONFIG_0_MESSAGE);
    TMessageBuf answer{};
    constexpr int kWarmUp = 200;
    constexpr int kSamples = 20000;
    std::vector<double> us;
    us.reserve(kSamples);
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp; ++i)
            b.link.SendReceiveMessage(b.device.get(), request, answer, 200);
        for (int i = 0; i < kSamples; ++i) {
            const auto t0 = Clock::now();
            const bool ok = b.link.SendReceiveMessage(b.device.get(), request, answer, 200);
            const auto t1 = Clock::now();
            if (!ok) {
                state.SkipWithError("exchange failed");
                return;
            }
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    const double median = Percentile(us, 0.5);
    const double p99 = Percentile(us, 0.99);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    std::printf(
        "exchange overhead: median %.1f us, 99th percentile %.1f us over %zu exchanges (target: median <= 100 us)\n",
        median, p99, us.size());
}

// Argument: 0 one exchange at a time, 1 as one job.
void BM_KeyTableRead(benchmark::State& state)
{
    Bench b;
    constexpr int kLatencyUs = 1000;
    const bool asJob = state.range(0) == 1;
    b.hid.setReportLatencyUs(kLatencyUs);
    const std::vector<TMessageBuf> requests = KeyTableReads();
    TMessageBuf answer{};
    double sumMs = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (asJob) {
            auto job = std::make_shared<HidJob>();
            job->job.requests = requests;
            job->timeoutsMs.assign(requests.size(), 200);
            if (!b.link.RunJob(b.device.get(), job)) {
                state.SkipWithError("the job failed");
                return;
            }
        } else {
            for (const auto& r : requests) {
                if (!b.link.SendReceiveMessage(b.device.get(), r, answer, 200)) {
                    state.SkipWithError("exchange failed");
                    return;
                }
            }
        }
        sumMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ++runs;
    }
    const double totalMs = sumMs / runs;  // one pass of 704, averaged over the runs
    const double floorMs = double(requests.size()) * 2.0 * kLatencyUs / 1000.0;
    const double over = (totalMs - floorMs) / floorMs * 100.0;
    state.counters["total_ms"] = totalMs;
    state.counters["floor_ms"] = floorMs;
    state.counters["over_floor_pct"] = over;
    std::printf(
        "key-table read on the simulator, %s: %zu exchanges in %.1f ms, floor %.1f ms, %.2f %% above the floor\n",
        asJob ? "as one job" : "one exchange at a time", requests.size(), totalMs, floorMs, over);
}

BENCHMARK(BM_ExchangeOverhead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyTableRead)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
