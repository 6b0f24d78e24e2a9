#pragma once
// Reading the controller's event log: the log status (total T), where the most recent events
// (at most 8192) start in the ring, the ZB30_READ_EVENTS requests of three records and the rule
// their answers must meet, and the whole read as one job.

#include <cstdint>
#include <functional>

#include <QString>

#include "eventlog/EventRecord.h"
#include "protocol/Exchange.h"
#include "protocol/ExchangeJob.h"
#include "protocol/MessageBuf.h"

namespace eventlog {

constexpr int kRingSlots = 8192;
constexpr int kRecordsPerRead = 3;

// Event number r lives in slot (r - 1) mod 8192. Up to 8191 events the ring holds 1..T from
// slot 0; from 8192 on it holds T - 8191 .. T, the oldest in slot T mod 8192.
struct StartPoint {
    int firstSlot = 0;
    qint64 firstNumber = 1;
    int count = 0;  // events to read
    bool operator==(const StartPoint&) const = default;
};
StartPoint StartingPoint(std::uint32_t total);
// What the ring holds: T, at most 8192.
int AvailableEvents(std::uint32_t total);
// Requests needed for count events: ceil(count / 3).
int ReadRequestCount(int count);

// [32, 6, slot (24-bit LE), count].
TMessageBuf BuildReadEvents(int slot, int count);
// Records that follow in an answer (header already checked) to a request for `asked`; -1 when
// the count byte claims more than was asked for or more than an answer holds.
int AnswerRecordCount(const TMessageBuf& answer, int asked);

enum class LogFailure {
    None,
    StatusLost,     // "... ConnectError: E05-3"
    StatusRefused,  // "... ConnectError: E06-3"
    EventsLost,     // "... ConnectError: E47-1"
    EventsRefused,  // "... ConnectError: E47-2"
};
// The numbered text of a failure; empty for None.
QString LogFailureText(LogFailure failure, LinkKind link = LinkKind::Usb);

struct LogStatus {
    LogFailure failure = LogFailure::None;
    std::uint32_t total = 0;  // T, bytes 21..23
    bool ok() const { return failure == LogFailure::None; }
};
LogStatus ReadLogStatus(const ExchangeFn& exchange);

struct EventsOutcome {
    LogFailure failure = LogFailure::None;
    bool stopped = false;  // ended on request between two exchanges
    int requestsSent = 0;
    int received = 0;        // records taken, the gauge's position
    QString lastFoundKeyId;  // ID of the last record whose owner was found (empty: none)
    bool ok() const { return failure == LogFailure::None && !stopped; }
};

using RowSink = std::function<void(LogRow&& row)>;
// After each accepted answer, with the records taken so far.
using RecordsTaken = std::function<void(int received)>;
// Asked before the read and as answers come in; true ends the read before its next request.
using StopAsked = std::function<bool()>;

// The event reads of from, in order: three records per request (fewer for the last), the slot
// wrapping at 8192.
std::vector<TMessageBuf> EventReadRequests(const StartPoint& from);

// Reads from.count events from from.firstSlot on as one job (EventReadRequests), each answer's
// header and record count checked. Each record becomes a row numbered by its slot, so the
// records a short answer leaves out are skipped and later numbers stay right. Rows and progress
// follow the answers as they come in. Stops at the first failure, or before the next request
// once `cancel` is set (the operator's stop).
EventsOutcome ReadEvents(const StartPoint& from, const OwnerIndex& owners, const JobRunner& run, const RowSink& row,
                         const RecordsTaken& progress = {}, const StopAsked& stop = {}, const CancelToken& cancel = {});
// The same, one exchange at a time over a callback.
EventsOutcome ReadEvents(const StartPoint& from, const OwnerIndex& owners, const ExchangeFn& exchange,
                         const RowSink& row, const RecordsTaken& progress = {}, const StopAsked& stop = {});

}  // namespace eventlog
