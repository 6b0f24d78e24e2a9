#include "eventlog/NewEventsDownload.h"

#include <algorithm>

namespace eventlog {

namespace {

NumberRanges WholeRing(std::uint32_t total)
{
    const StartPoint start = StartingPoint(total);
    if (start.count == 0)
        return {};
    return {{start.firstNumber, start.firstNumber + start.count - 1}};
}

StartPoint From(qint64 first, qint64 last)
{
    return {int((first - 1) % kRingSlots), first, int(last - first + 1)};
}

}  // namespace

int NewEventsPlan::count() const
{
    qint64 n = 0;
    for (const auto& [first, last] : ranges)
        n += last - first + 1;
    return int(n);
}

NewEventsPlan PlanNewEvents(std::uint32_t total, const ArchiveEnd& end)
{
    NewEventsPlan plan;
    const qint64 t = qint64(total);
    const qint64 oldest = std::max<qint64>(1, t - (kRingSlots - 1));
    // Nothing to compare with: no archive, a counter below it, or a last record overwritten.
    if (end.empty || t < end.highest || end.highest < oldest) {
        plan.wholeRing = true;
        plan.ranges = WholeRing(total);
        return plan;
    }
    plan.overlap = true;
    plan.ranges.emplace_back(end.highest, t);
    for (const auto& [first, last] : end.holes) {
        const qint64 from = std::max(first, oldest);
        const qint64 to = std::min(last, end.highest - 1);
        if (from <= to)
            plan.ranges.emplace_back(from, to);
    }
    return plan;
}

NewEventsOutcome DownloadNewEvents(const ArchiveEnd& end, const OwnerIndex& owners, const ExchangeFn& exchange,
                                   const NewEventsProgress& progress, const StopAsked& stop)
{
    return DownloadNewEvents(end, owners, exchange, SequentialRunner(exchange), progress, stop);
}

NewEventsOutcome DownloadNewEvents(const ArchiveEnd& end, const OwnerIndex& owners, const ExchangeFn& exchange,
                                   const JobRunner& run, const NewEventsProgress& progress, const StopAsked& stop,
                                   const CancelToken& cancel)
{
    NewEventsOutcome out;
    const LogStatus status = ReadLogStatus(exchange);
    if (!status.ok()) {
        out.failure = status.failure;
        return out;
    }
    out.total = status.total;
    NewEventsPlan plan = PlanNewEvents(status.total, end);
    // The overlap's request alone first: the rest only once it is known to be the archive's.
    if (plan.overlap && plan.ranges.front().second - plan.ranges.front().first >= kRecordsPerRead) {
        const qint64 first = plan.ranges.front().first;
        const qint64 last = plan.ranges.front().second;
        plan.ranges.front().second = first + kRecordsPerRead - 1;
        plan.ranges.insert(plan.ranges.begin() + 1, {first + kRecordsPerRead, last});
    }
    int planned = plan.count();
    int taken = 0;  // records of the ranges read before

    enum class Overlap { None, Pending, Same, Differs };
    Overlap overlap = plan.overlap ? Overlap::Pending : Overlap::None;
    // One range; false when the download ends there (a failure, or the operator's stop).
    const auto read = [&](qint64 first, qint64 last) {
        const EventsOutcome got = ReadEvents(
            From(first, last), owners, run,
            [&](LogRow&& row) {
                if (overlap == Overlap::Pending) {
                    // The first record taken must be the archived last one, as it was archived;
                    // an answer that left it out leaves nothing to compare with either.
                    overlap = row.RefNo == end.highest && row.raw == end.last ? Overlap::Same : Overlap::Differs;
                    return;  // archived already
                }
                if (overlap != Overlap::Differs)
                    out.rows.push_back(std::move(row));
            },
            [&](int received) {
                if (progress)
                    progress(taken + received, planned);
            },
            stop, cancel);
        out.eventReads += got.requestsSent;
        taken += got.received;
        if (got.failure != LogFailure::None) {
            out.failure = got.failure;
            return false;
        }
        if (got.stopped) {
            out.stopped = true;
            return false;
        }
        return true;
    };

    for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
        if (!read(plan.ranges[i].first, plan.ranges[i].second))
            return out;
        if (overlap == Overlap::Pending || overlap == Overlap::Differs)
            break;
    }
    if (overlap != Overlap::Pending && overlap != Overlap::Differs)
        return out;

    // Another history than the archive's: the whole ring, as the log window reads it.
    out.fellBack = true;
    out.rows.clear();
    overlap = Overlap::None;
    const NumberRanges ring = WholeRing(status.total);
    for (const auto& [first, last] : ring)
        planned = taken + int(last - first + 1);
    for (const auto& [first, last] : ring)
        if (!read(first, last))
            break;
    return out;
}

}  // namespace eventlog
