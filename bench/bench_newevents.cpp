// A download of only what is new into the archive, against the whole ring the log window reads:
// the demo's building controller (a wrapped ring of 10 000 events) archived once, then 300 new
// passages, read through the session's job runner over a simulated link whose reports each take
// a modelled 1 ms (at 0 us the time is the tool's own). Target: at most 110 event reads (the
// overlap record and the 300 new, three to a read), about 0.25 s at 1 ms per report.
#include <chrono>
#include <cstdio>
#include <memory>

#include <QTemporaryDir>

#include "BenchProgram.h"
#include "eventlog/EventArchive.h"
#include "eventlog/NewEventsDownload.h"
#include "PairLink.h"
#include "session/ControllerSession.h"
#include "sim/DemoControllers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace eventlog;

constexpr int kNew = 300;
const QString kSerial = QStringLiteral("00004711");

DownloadFacts Facts(std::uint32_t total)
{
    return {QDateTime::currentDateTime(), QStringLiteral("ZUBO-30LOG"), QStringLiteral("Ulaz A"), total, true};
}

double Ms(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Argument: modelled microseconds per report; second: 1 for the whole ring instead.
void BM_NewEvents(benchmark::State& st)
{
    const int latencyUs = int(st.range(0));
    const bool wholeRing = st.range(1) != 0;
    double sumMs = 0;
    double reads = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto controller = MakeBuildingController();
        controller->state().clockRunning = false;
        // Archived once, then the new passages (records of the ring again, under new numbers).
        QTemporaryDir dir;
        EventArchive archive;
        std::vector<LogRow> rows;
        for (int i = 0; i < kRingSlots; ++i) {
            const std::uint32_t r = controller->state().totalActivations - kRingSlots + 1 + std::uint32_t(i);
            rows.push_back(DecodeRecord(controller->eventInSlot(int((r - 1) % kRingSlots)).raw.data(), r, {}));
        }
        if (!archive.open(dir.filePath(QStringLiteral("a.sqlite")), kSerial) ||
            !archive.merge(rows, Facts(controller->state().totalActivations)).ok) {
            st.SkipWithError("no archive");
            return;
        }
        const std::uint32_t t = controller->state().totalActivations;
        for (int k = 0; k < kNew; ++k)
            controller->addEvent(controller->eventInSlot(int((t + std::uint32_t(k)) % kRingSlots)));
        ArchiveEnd end;
        if (!archive.readEnd(&end)) {
            st.SkipWithError("the archive's end could not be read");
            return;
        }
        if (wholeRing)
            end = {};
        SessionBench b(controller, latencyUs);
        if (!b.connected) {
            st.SkipWithError("no connection");
            return;
        }
        const SessionTicket ticket = b.session.ticket();
        b.bus.far.clearRequestLog();
        st.ResumeTiming();

        const auto t0 = Clock::now();
        const NewEventsOutcome out =
            DownloadNewEvents(end, OwnerIndex{}, b.session.exchanger(ticket, 200), b.session.jobRunner(ticket, 200));
        const MergeOutcome merged = archive.merge(out.rows, Facts(out.total));
        sumMs += Ms(t0);

        st.PauseTiming();
        reads += out.eventReads;
        if (!out.ok() || !merged.ok || (!wholeRing && merged.added != kNew)) {
            st.SkipWithError("the download failed");
            return;
        }
        st.ResumeTiming();
    }
    const double perRun = sumMs / double(st.iterations());
    st.counters["event_reads"] = reads / double(st.iterations());
    st.counters["ms"] = perRun;
    std::printf("%s, %d new of a wrapped ring, %d us per report: %.0f event reads, %.0f ms with the merge%s\n",
                wholeRing ? "whole ring" : "only what is new", kNew, latencyUs, reads / double(st.iterations()), perRun,
                wholeRing ? "" : " (target <= 110 reads, about 250 ms at 1000 us)");
}
BENCHMARK(BM_NewEvents)
    ->Args({1000, 0})
    ->Args({0, 0})
    ->Args({1000, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
