/*
 * Turns the controller's event total into a list of read requests, runs them as one job and hands
 * the decoded records on as numbered rows. ReadLogStatus fetches the total, StartingPoint maps it
 * to a slot, a first event number and a count, and ReadEvents builds the requests from these and
 * decodes answers as the runner reports them. A start point belongs to the total it was computed
 * from: once the ring is full, a further event moves the oldest slot.
 */
#include "eventlog/LogDownload.h"

#include <algorithm>

#include "protocol/Codecs.h"

namespace eventlog {

namespace {

constexpr int kFirstRecord = 6;
constexpr int kCountByte = 5;

// Records an answer of [32, 54] has room for: (54 - 6) / 16.
constexpr int kRecordsPerAnswer = 3;
// Ties the count to the layout: 6 + 3 * 16 = 54 bytes just fits, and a larger record or count
// fails to compile instead of letting ReadEvents decode past the answer.
static_assert(kFirstRecord + kRecordsPerAnswer * kRecordSize <= kMessageSize);

}  // namespace

StartPoint StartingPoint(std::uint32_t total)
{
    if (total < std::uint32_t(kRingSlots))
        return {0, 1, int(total)};
    // With T = 8195 the oldest event sits in slot 8195 mod 8192 = 3 and has number 8195 - 8191 =
    // 4. At T = 8192 this gives slot 0 and number 1.
    return {int(total % kRingSlots), qint64(total) - (kRingSlots - 1), kRingSlots};
}

int AvailableEvents(std::uint32_t total)
{
    return int(std::min<std::uint32_t>(total, kRingSlots));
}

int ReadRequestCount(int count)
{
    return count <= 0 ? 0 : (count + kRecordsPerRead - 1) / kRecordsPerRead;
}

TMessageBuf BuildReadEvents(int slot, int count)
{
    TMessageBuf buf = BuildRequest(ZB30_READ_EVENTS);
    // The slot fills bytes 2 to 4, low byte first: 8191 goes out as FF 1F 00.
    PutLE24(buf, 2, std::uint32_t(slot));
    buf[5] = std::uint8_t(count);
    return buf;
}

int AnswerRecordCount(const TMessageBuf& answer, int asked)
{
    const int n = answer[kCountByte];
    if (n > asked || n > kRecordsPerAnswer)
        return -1;
    return n;
}

QString LogFailureText(LogFailure failure, LinkKind link)
{
    const char* code = nullptr;
    switch (failure) {
    case LogFailure::None:
        return {};
    case LogFailure::StatusLost:
        code = "E05-3";
        break;
    case LogFailure::StatusRefused:
        code = "E06-3";
        break;
    case LogFailure::EventsLost:
        code = "E47-1";
        break;
    case LogFailure::EventsRefused:
        code = "E47-2";
        break;
    }
    return LinkPrefix(link) + QStringLiteral("ConnectError: ") + QLatin1String(code);
}

LogStatus ReadLogStatus(const ExchangeFn& exchange)
{
    LogStatus out;
    TMessageBuf answer{};
    switch (exchange(BuildRequest(ZB30_GET_LOG_STATUS), answer)) {
    case ExchangeStatus::Lost:
        out.failure = LogFailure::StatusLost;
        return out;
    case ExchangeStatus::Refused:
        out.failure = LogFailure::StatusRefused;
        return out;
    case ExchangeStatus::Ok:
        break;
    }
    // An Ok exchange may still carry another command's answer. That counts as refused and leaves
    // total at 0, so callers must look at ok() before using the total.
    if (!AnswerHeaderMatches(answer, ZB30_GET_LOG_STATUS)) {
        out.failure = LogFailure::StatusRefused;
        return out;
    }
    out.total = DecodeLogStatusTotal(answer);
    return out;
}

std::vector<TMessageBuf> EventReadRequests(const StartPoint& from)
{
    std::vector<TMessageBuf> out;
    int slot = std::clamp(from.firstSlot, 0, kRingSlots - 1);
    int remaining = std::clamp(from.count, 0, kRingSlots);
    out.reserve(std::size_t(ReadRequestCount(remaining)));
    while (remaining > 0) {
        const int asked = std::min(remaining, kRecordsPerRead);
        remaining -= asked;
        out.push_back(BuildReadEvents(slot, asked));
        slot += asked;
        // One subtraction is enough, since a step is at most three slots: after a read of three at
        // slot 8191 the next starts at 8194 - 8192 = 2.
        if (slot >= kRingSlots)
            slot -= kRingSlots;
    }
    return out;
}

namespace {

// The header again (a callback may let a wrong one through), then the count byte.
bool EventAnswerAccepted(const TMessageBuf& request, const TMessageBuf& answer)
{
    // Byte 5 holds the count in both directions, so the request itself tells how many records were
    // asked for.
    return AnswerHeaderMatches(answer, ZB30_READ_EVENTS) && AnswerRecordCount(answer, request[kCountByte]) >= 0;
}

}  // namespace

EventsOutcome ReadEvents(const StartPoint& from, const OwnerIndex& owners, const JobRunner& run, const RowSink& row,
                         const RecordsTaken& progress, const StopAsked& stop, const CancelToken& cancel)
{
    EventsOutcome out;
    if (stop && stop()) {
        out.stopped = true;
        return out;
    }
    ExchangeJob job;
    job.requests = EventReadRequests(from);
    job.accept = EventAnswerAccepted;
    job.cancel = cancel;
    if (job.requests.empty())
        return out;

    // Both carry over between progress calls: the span is read as the answers from the first
    // request on, and taken marks where the previous call stopped.
    std::size_t taken = 0;
    qint64 number = from.firstNumber;
    job.progress = [&](std::span<const TMessageBuf> answers) {
        for (; taken < answers.size(); ++taken) {
            const TMessageBuf& answer = answers[taken];
            const int asked = job.requests[taken][kCountByte];
            const int n = AnswerRecordCount(answer, asked);
            // Relies on accept having passed the answer: a count of -1 would lower received.
            out.received += n;
            if (progress)
                progress(out.received);
            for (int k = 0; k < n; ++k) {
                bool found = false;
                LogRow r = DecodeRecord(answer.data() + kFirstRecord + kRecordSize * k, number + k, owners, &found);
                // The ID has to be taken here, before the row is moved into the sink.
                if (found)
                    out.lastFoundKeyId = r.keyIdText();
                if (row)
                    row(std::move(r));
            }
            // Advances by the records asked for, not those received: if the read starting at event
            // 10 brings two of three, the next one still starts at 13.
            number += asked;
        }
        if (stop && stop())
            job.cancel.cancel();
    };
    // Without a runner the read ends as EventsLost instead of calling an empty function.
    const JobOutcome done = run ? run(job) : JobOutcome{JobEnd::Lost, 0, {}};

    switch (done.end) {
    case JobEnd::Done:
        out.requestsSent = int(job.requests.size());
        break;
    case JobEnd::Cancelled:
        // The index is that of the request no longer sent, so it equals the number sent before it.
        // In the failures below that request did go out, hence the + 1.
        out.requestsSent = int(done.index);
        out.stopped = true;
        break;
    case JobEnd::Lost:
        out.requestsSent = int(done.index) + 1;
        out.failure = LogFailure::EventsLost;
        break;
    case JobEnd::Refused:
    case JobEnd::Rejected:
        out.requestsSent = int(done.index) + 1;
        out.failure = LogFailure::EventsRefused;
        break;
    }
    return out;
}

EventsOutcome ReadEvents(const StartPoint& from, const OwnerIndex& owners, const ExchangeFn& exchange,
                         const RowSink& row, const RecordsTaken& progress, const StopAsked& stop)
{
    return ReadEvents(from, owners, SequentialRunner(exchange), row, progress, stop);
}

}  // namespace eventlog
