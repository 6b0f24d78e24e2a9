#pragma once
// A download of only the events the archive does not have yet: the records after the last one
// archived, that last one again as an overlap check, and the numbers the archive lacks that the
// ring still holds. When the overlap record differs from the archived one (another history
// behind the same serial number, log pointers rewritten at the factory), or the counter is below
// the archive's, the whole ring is read as the log window reads it; the merge then starts a new
// era. Either way the archive ends up holding what a whole-ring download would have added.

#include <cstdint>
#include <functional>
#include <vector>

#include "eventlog/EventArchive.h"
#include "eventlog/LogDownload.h"

namespace eventlog {

// The event numbers to read, first to last, each range in order.
using NumberRanges = std::vector<std::pair<qint64, qint64>>;

// What to read given the log status's total and the archive's end; the overlap record is the
// first of the first range unless the whole ring is read.
struct NewEventsPlan {
    bool wholeRing = false;
    bool overlap = false;  // the first record read is the archived last one
    NumberRanges ranges;
    int count() const;  // records to read
};
NewEventsPlan PlanNewEvents(std::uint32_t total, const ArchiveEnd& end);

struct NewEventsOutcome {
    LogFailure failure = LogFailure::None;
    bool stopped = false;
    bool fellBack = false;  // the overlap record differed: the whole ring was read
    std::uint32_t total = 0;
    int eventReads = 0;  // ZB30_READ_EVENTS requests sent
    std::vector<LogRow> rows;
    bool ok() const { return failure == LogFailure::None && !stopped; }
};

// With the records taken so far and those planned (which grow when it falls back).
using NewEventsProgress = std::function<void(int received, int planned)>;

// The status over exchange, then the plan's records as jobs of run, three to a request: the
// overlap's request on its own, so that a differing record costs no more; on a differing
// overlap the whole ring. Stops at the first failure (the rows read so far kept), or between
// two exchanges once cancel is set or stop() says so.
NewEventsOutcome DownloadNewEvents(const ArchiveEnd& end, const OwnerIndex& owners, const ExchangeFn& exchange,
                                   const JobRunner& run, const NewEventsProgress& progress = {},
                                   const StopAsked& stop = {}, const CancelToken& cancel = {});
// The same, one exchange at a time over the callback.
NewEventsOutcome DownloadNewEvents(const ArchiveEnd& end, const OwnerIndex& owners, const ExchangeFn& exchange,
                                   const NewEventsProgress& progress = {}, const StopAsked& stop = {});

}  // namespace eventlog
