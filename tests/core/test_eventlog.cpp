/*
 * Checks the download, decoding and display of a controller's event log against a scripted log
 * held in memory. RecordingLog answers raw request buffers with a status or up to three 16-byte
 * records, and its run() goes through status, starting point and event reads, either one exchange
 * at a time or as a job. The records it sends carry their own event number in the key bytes, so
 * the number the reader worked out from the slot can be compared with the bytes that arrived.
 * Further tests feed hand-built records to DecodeRecord and rows to LogTable. Logs, rows and
 * counters are built anew inside the tests, because a RecordingLog keeps its request history and
 * cancel token from one run to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>
#include <string>

#include "DeviceSideJob.h"
#include "eventlog/LogDownload.h"
#include "eventlog/LogTable.h"
#include "protocol/Bcd.h"

using namespace eventlog;

#include "Printers.h"

namespace {

// Seconds, minutes, hours, day of the week, day, month, year - 2000.
std::array<std::uint8_t, 7> Stamp(int h, int m, int s, int day, int month, int year)
{
    // The day of the week is fixed at 4, whatever the date, so expected texts must not depend on
    // it. The year is sent as two digits, which limits callers to 2000..2099.
    return {IntToBcd(s), IntToBcd(m), IntToBcd(h), 4, IntToBcd(day), IntToBcd(month), IntToBcd(year - 2000)};
}

// Lays out a 16-byte record: bytes 0..7 hold the key, or the old time for a clock setting, bytes
// 8..14 the time of the event and byte 15 the event code.
RawRecord Record(const std::array<std::uint8_t, 8>& first8, const std::array<std::uint8_t, 7>& when, std::uint8_t code)
{
    RawRecord r{};
    std::copy(first8.begin(), first8.end(), r.begin());
    std::copy(when.begin(), when.end(), r.begin() + 8);
    r[15] = code;
    return r;
}

// A clock setting puts the previous time where other events have their key. The stamp takes seven
// of the eight bytes, and the last one stays zero.
RawRecord ClockSetting(const std::array<std::uint8_t, 7>& old, const std::array<std::uint8_t, 7>& when)
{
    std::array<std::uint8_t, 8> first{};
    std::copy(old.begin(), old.end(), first.begin());
    return Record(first, when, kClockSet);
}

// Event r of the fake log: its number in serial bytes 1..3 of the key ID, so that every row tells
// which record it came from.
RawRecord Numbered(qint64 r)
{
    // The low byte comes first and bits above 24 are dropped. The ID text shows these bytes in
    // reverse order, so event 0x42 reads AA-000000000042-01.
    return Record({0x01, std::uint8_t(r), std::uint8_t(r >> 8), std::uint8_t(r >> 16), 0, 0, 0, 0xAA},
                  Stamp(13, 5, 9, 7, 3, 2019), kRelayOn);
}
// Undoes the packing done by Numbered. It gives back 24 bits at most, which is why a caller with
// large totals masks the row number with 0xFFFFFF before comparing.
qint64 NumberInRow(const LogRow& row)
{
    return row.raw[1] | row.raw[2] << 8 | row.raw[3] << 16;
}

// A controller's log: total T, event r in slot (r - 1) mod 8192, read straight from the request
// bytes. Each request can be scripted to go wrong.
struct RecordingLog {
    // The status answer carries three bytes of this, so a test total can go up to 0xFFFFFF.
    std::uint32_t total = 0;
    struct Request {
        int slot;
        int count;
        bool operator==(const Request&) const = default;
    };
    // The position in this list is the index that faults, recordsSent and countByte refer to.
    // Status requests are counted separately and do not shift it.
    std::vector<Request> requests;  // event reads only
    int statusRequests = 0;

    // Lost and WrongHeader act on event reads through faults, and the Status values act on the
    // status request through statusFault. A value put in the other place has no effect.
    enum class Fault { None, Lost, WrongHeader, StatusLost, StatusWrongLength, StatusOkButWrongCode };
    Fault statusFault = Fault::None;
    std::map<int, Fault> faults;     // by event request index
    // Sending fewer records also lowers the count byte, unless countByte overrides it for the same
    // index.
    std::map<int, int> recordsSent;  // by index: send this many records
    // Changes the claimed count alone; the records copied into the answer stay as they were.
    std::map<int, int> countByte;    // by index: claim this count

    qint64 numberInSlot(int slot) const
    {
        // The most recent event r <= T with (r - 1) mod 8192 == slot.
        const qint64 t = total;
        // Steps back from the newest event by the distance between its slot and the one asked for.
        // With T = 8195, slot 2 gives distance 0 and event 8195, while slot 3 gives 8191 and event
        // 4, the oldest one kept. Adding 8192 before the second remainder keeps the distance
        // positive when the slot lies beyond T - 1, since % in C++ keeps the sign of a negative
        // left side.
        qint64 r = t - ((t - 1 - slot) % 8192 + 8192) % 8192;
        return r;
    }

    ExchangeStatus exchange(const TMessageBuf& rq, TMessageBuf& a)
    {
        // Whatever is not written below reads as zero, including the places of records that a
        // short answer leaves out.
        a.fill(0);
        if (rq[0] == ZB30_GET_LOG_STATUS) {
            EXPECT_EQ(rq[1], 2);
            ++statusRequests;
            if (statusFault == Fault::StatusLost)
                return ExchangeStatus::Lost;
            a[0] = 30;
            a[1] = statusFault == Fault::StatusWrongLength ? 63 : 64;
            // The total goes out low byte first in bytes 21..23, so 10000 (0x2710) is sent as
            // 0x10, 0x27, 0x00.
            a[21] = std::uint8_t(total);
            a[22] = std::uint8_t(total >> 8);
            a[23] = std::uint8_t(total >> 16);
            // The exchange reports success although the code byte is 31 instead of 30, so the
            // reader has to look at the header itself. FailuresAndTheirTexts expects StatusRefused
            // for it.
            if (statusFault == Fault::StatusOkButWrongCode) {
                a[0] = 31;
                return ExchangeStatus::Ok;  // a callback that let a wrong header through
            }
            return a[1] == 64 ? ExchangeStatus::Ok : ExchangeStatus::Refused;
        }
        EXPECT_EQ(rq[0], ZB30_READ_EVENTS);
        EXPECT_EQ(rq[1], 6);
        // Taken before the request is stored, so the first event read has index 0.
        const int index = int(requests.size());
        const int slot = rq[2] | rq[3] << 8 | rq[4] << 16;
        const int count = rq[5];
        requests.push_back({slot, count});
        const Fault f = faults.count(index) ? faults[index] : Fault::None;
        // The request is already recorded here, so a lost exchange still counts among the requests
        // sent.
        if (f == Fault::Lost)
            return ExchangeStatus::Lost;
        a[0] = 32;
        // A full answer is 6 bytes of header and 3 records of 16 bytes, 54 in total. One less
        // makes the header wrong.
        a[1] = f == Fault::WrongHeader ? 53 : 54;
        const int n = recordsSent.count(index) ? recordsSent[index] : std::min(count, 3);
        for (int k = 0; k < n && k < 3; ++k) {
            // The slot wraps within a single answer: a request for three records from 8190 returns
            // slots 8190, 8191 and 0.
            const RawRecord rec = Numbered(numberInSlot((slot + k) % 8192));
            std::copy(rec.begin(), rec.end(), a.begin() + 6 + 16 * k);
        }
        // Byte 5 tells the reader how many records to take. It normally equals the number copied
        // above, and a scripted countByte makes the two disagree.
        a[5] = std::uint8_t(countByte.count(index) ? countByte[index] : n);
        return f == Fault::WrongHeader ? ExchangeStatus::Refused : ExchangeStatus::Ok;
    }

    // The returned function keeps a pointer to this object, so the log must outlive it and stay at
    // the same address while it is in use.
    ExchangeFn fn()
    {
        return [this](const TMessageBuf& rq, TMessageBuf& a) { return exchange(rq, a); };
    }

    // As the device's side runs the read: all requests at once, the caller told of the answers
    // only now and then; the operator's stop comes as the request cancelAt goes out.
    bool asJob = false;
    // The number of recorded requests is compared with this, so -1 can't match and means that no
    // stop is asked for.
    int cancelAt = -1;
    CancelToken cancel;
    JobOutcome runJob(const ExchangeJob& job)
    {
        // The last argument is a hook that looks at how many requests are recorded so far and sets
        // the token when that equals cancelAt. It asks for the stop but does not end the job
        // itself.
        return RunAsDeviceSide(job, fn(), [this] {
            if (int(requests.size()) == cancelAt)
                cancel.cancel();
        });
    }

    struct Run {
        LogStatus status;
        EventsOutcome events;
        std::vector<LogRow> rows;
        std::vector<int> gauge;
    };
    // The window's order: status, starting point, the reads.
    Run run(const OwnerIndex& owners = {}, const StopAsked& stop = {})
    {
        Run out;
        out.status = ReadLogStatus(fn());
        // A failed status or an empty log ends the run before any event read. The events part then
        // keeps its default value, which the test with total 0 expects to count as ok.
        if (!out.status.ok() || out.status.total == 0)
            return out;
        // Rows are kept in the order they are delivered, and the gauge keeps the values it was
        // called with, so tests can check the order and the running total as well as the end
        // result.
        const RowSink row = [&](LogRow&& r) { out.rows.push_back(std::move(r)); };
        const RecordsTaken gauge = [&](int received) { out.gauge.push_back(received); };
        // Both branches read from the same starting point into the same sinks, which lets a test
        // expect equal rows either way. The cancel token is passed to the job form alone; the
        // direct form is stopped through the stop function.
        if (asJob)
            out.events =
                ReadEvents(StartingPoint(out.status.total), owners,
                           JobRunner([this](const ExchangeJob& job) { return runJob(job); }), row, gauge, stop, cancel);
        else
            out.events = ReadEvents(StartingPoint(out.status.total), owners, fn(), row, gauge, stop);
        return out;
    }
};

// A row with nothing but its number set, enough for the table tests that count rows and signals.
LogRow RowNumbered(qint64 r)
{
    LogRow row;
    row.RefNo = r;
    return row;
}

std::vector<qint64> Numbers(const std::vector<LogRow>& rows)
{
    std::vector<qint64> out;
    for (const LogRow& r : rows)
        out.push_back(r.RefNo);
    return out;
}

// Both ends are included: Range(1809, 1826) holds 18 numbers.
std::vector<qint64> Range(qint64 first, qint64 last)
{
    std::vector<qint64> v(std::size_t(last - first + 1));
    std::iota(v.begin(), v.end(), first);
    return v;
}

}  // namespace

// ---------------------------------------------------------------- ring addressing

TEST(LogRing, StartingPointAndRequests)
{
    // The start is given as slot, first event number and count. For a total of 10000 the ring
    // holds the last 8192 events, so the first is 10000 - 8192 + 1 = 1809 and its slot is 1808.
    // The count takes 2730 requests of three and one for the remaining two, 2731 in all. The last
    // one starts at (1808 + 8190) mod 8192 = 1806.
    struct Case {
        std::uint32_t total;
        StartPoint start;
        int available;
        int requests;
        RecordingLog::Request first, last;
    };
    const Case cases[] = {
        {0, {0, 1, 0}, 0, 0, {}, {}},
        {5, {0, 1, 5}, 5, 2, {0, 3}, {3, 2}},
        {8191, {0, 1, 8191}, 8191, 2731, {0, 3}, {8190, 1}},
        {8192, {0, 1, 8192}, 8192, 2731, {0, 3}, {8190, 2}},
        {8195, {3, 4, 8192}, 8192, 2731, {3, 3}, {1, 2}},
        {10000, {1808, 1809, 8192}, 8192, 2731, {1808, 3}, {1806, 2}},
        {0xFFFFFF, {8191, 0xFFFFFF - 8191, 8192}, 8192, 2731, {8191, 3}, {8189, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(StartingPoint(c.total), c.start);
        EXPECT_EQ(AvailableEvents(c.total), c.available);
        EXPECT_EQ(ReadRequestCount(c.start.count), c.requests);

        RecordingLog log;
        // The same total now goes through the whole read, so the requests really sent are held
        // against the figures computed above.
        log.total = c.total;
        const auto run = log.run();
        ASSERT_TRUE(run.status.ok());
        EXPECT_EQ(run.status.total, c.total);
        EXPECT_EQ(log.statusRequests, 1);
        ASSERT_EQ(int(log.requests.size()), c.requests);
        EXPECT_TRUE(run.events.ok());
        // An empty log has no first or last request, row or gauge value to look at, and front()
        // and back() need at least one element.
        if (c.requests == 0)
            continue;
        EXPECT_EQ(log.requests.front(), c.first);
        EXPECT_EQ(log.requests.back(), c.last);
        EXPECT_EQ(Numbers(run.rows), Range(c.start.firstNumber, c.total));
        // The row number is counted up by the reader, while the number in the bytes comes from the
        // slot that was read. They agree just when slot and number advance together, also across
        // the end of the ring.
        for (const LogRow& r : run.rows)
            ASSERT_EQ(NumberInRow(r), r.RefNo & 0xFFFFFF) << "row " << r.RefNo << " came from another slot";
        EXPECT_EQ(run.gauge.back(), c.start.count);
        EXPECT_EQ(run.events.received, c.start.count);
    }
}

TEST(LogRing, SlotWrapsAt8192)
{
    RecordingLog log;
    // Three events past a full ring, so the oldest one left is event 4 in slot 3, and the read
    // must cross from slot 8191 to slot 0 before it ends.
    log.total = 8195;
    const auto run = log.run();
    ASSERT_TRUE(run.events.ok());
    // Slots 3, 6, ..., 8190 asked three at a time; from 8190 the next request starts at slot 1.
    const auto at8190 = std::find(log.requests.begin(), log.requests.end(), RecordingLog::Request{8190, 3});
    ASSERT_NE(at8190, log.requests.end());
    ASSERT_NE(at8190 + 1, log.requests.end());
    // Slots 8190, 8191 and 0 are covered by the request before, which leaves slots 1 and 2, the
    // newest two events.
    EXPECT_EQ(*(at8190 + 1), (RecordingLog::Request{1, 2}));
    EXPECT_EQ(at8190 + 2, log.requests.end());
    for (std::size_t i = 1; i < log.requests.size(); ++i)
        ASSERT_EQ(log.requests[i].slot, (log.requests[i - 1].slot + 3) % 8192) << i;
    // The records of slots 8190, 8191 and 0 are events 8191, 8192 and 8193.
    ASSERT_EQ(run.rows.size(), 8192u);
    // Rows start at event 4, so index 8187 is event 4 + 8187 = 8191.
    EXPECT_EQ(run.rows[8187].RefNo, 8191);
    EXPECT_EQ(run.rows[8189].RefNo, 8193);
    EXPECT_EQ(NumberInRow(run.rows[8189]), 8193);
}

TEST(LogRing, ShortAnswerSkipsTheMissingRecords)
{
    // The sent map gives a record count by request index. In "two of three" the first answer
    // brings events 1 and 2, event 3 is skipped, and the second request still starts at slot 3
    // with event 4. An empty numbers list marks the case that is too long to write out and is
    // checked by its ends.
    struct Case {
        const char* what;
        std::uint32_t total;
        std::map<int, int> sent;
        std::vector<qint64> numbers;
        std::vector<int> gauge;
    };
    const Case cases[] = {
        {"two of three", 5, {{0, 2}}, {1, 2, 4, 5}, {2, 4}},
        {"none of three", 5, {{0, 0}}, {4, 5}, {0, 2}},
        {"one of the last two", 5, {{1, 1}}, {1, 2, 3, 4}, {3, 4}},
        {"wrapped ring", 10000, {{0, 1}}, {}, {}},
    };
    // The same whether the answers come one by one or in bursts, as from a job.
    for (const bool asJob : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (asJob ? ", as a job" : ""));
            RecordingLog log;
            log.asJob = asJob;
            log.total = c.total;
            log.recordsSent = c.sent;
            const auto run = log.run();
            // A short answer is no failure: the read goes on and counts the records it received,
            // not those it asked for.
            ASSERT_TRUE(run.events.ok());
            for (const LogRow& r : run.rows)
                ASSERT_EQ(NumberInRow(r), r.RefNo) << "numbered by its slot";
            if (c.numbers.empty()) {
                // The first answer brings one record of three, so 8192 - 2 rows remain and event
                // 1809 is followed by 1812.
                EXPECT_EQ(run.rows.size(), 8190u);
                EXPECT_EQ(run.rows.front().RefNo, 1809);
                EXPECT_EQ(run.rows[1].RefNo, 1812);
                EXPECT_EQ(run.rows.back().RefNo, 10000);
                EXPECT_EQ(run.events.received, 8190);
                continue;
            }
            EXPECT_EQ(Numbers(run.rows), c.numbers);
            EXPECT_EQ(run.gauge, c.gauge);
            // The slot still advances by what was asked for.
            EXPECT_EQ(log.requests, (std::vector<RecordingLog::Request>{{0, 3}, {3, 2}}));
        }
}

TEST(LogRing, CountAboveWhatWasAskedIsRefused)
{
    // A total of 5 is read as 3 + 2, so index 1 is the request for two records, and a claim of 3
    // there is one too many. The broken answer adds no rows at all, not even the records that were
    // asked for, so rowsBefore is three times the index.
    struct Case {
        const char* what;
        std::uint32_t total;
        int index;
        int countByte;
        std::size_t rowsBefore;
    };
    const Case cases[] = {
        {"3 to a request for 2", 5, 1, 3, 3},
        {"2 to a request for 1", 4, 1, 2, 3},
        {"4 to a request for 3", 5, 0, 4, 0},
        {"255", 9, 2, 255, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLog log;
        log.total = c.total;
        log.countByte[c.index] = c.countByte;
        const auto run = log.run();
        EXPECT_EQ(run.events.failure, LogFailure::EventsRefused);
        EXPECT_EQ(LogFailureText(run.events.failure), QStringLiteral("USB ConnectError: E47-2"));
        EXPECT_EQ(int(log.requests.size()), c.index + 1) << "stops at the broken answer";
        EXPECT_EQ(run.rows.size(), c.rowsBefore) << "the rows before it stay";
    }
    for (int asked = 1; asked <= 3; ++asked)
        for (int n = 0; n < 256; ++n) {
            // The count is byte 5 of an otherwise valid header. A count from 0 up to what was
            // asked is returned as it is, and a larger one gives -1.
            TMessageBuf a{32, 54, 0, 0, 0, std::uint8_t(n)};
            EXPECT_EQ(AnswerRecordCount(a, asked), n <= asked ? n : -1) << asked << " " << n;
        }
}

TEST(LogRing, FailuresAndTheirTexts)
{
    using F = RecordingLog::Fault;
    // The expected request count includes the one that failed, but its rows are not delivered.
    // With the fault at index 100, 101 requests went out and 100 * 3 = 300 rows arrived; at index
    // 7 it is 8 requests and 21 rows.
    struct Case {
        const char* what;
        F status;
        std::map<int, F> faults;
        LogFailure failure;
        const char* text;
        int eventRequests;
        std::size_t rows;
    };
    const Case cases[] = {
        {"status lost", F::StatusLost, {}, LogFailure::StatusLost, "USB ConnectError: E05-3", 0, 0},
        {"status length 63", F::StatusWrongLength, {}, LogFailure::StatusRefused, "USB ConnectError: E06-3", 0, 0},
        {"status with another code",
         F::StatusOkButWrongCode,
         {},
         LogFailure::StatusRefused,
         "USB ConnectError: E06-3",
         0,
         0},
        {"first read lost", F::None, {{0, F::Lost}}, LogFailure::EventsLost, "USB ConnectError: E47-1", 1, 0},
        {"read lost midway", F::None, {{100, F::Lost}}, LogFailure::EventsLost, "USB ConnectError: E47-1", 101, 300},
        {"answer length 53",
         F::None,
         {{7, F::WrongHeader}},
         LogFailure::EventsRefused,
         "USB ConnectError: E47-2",
         8,
         21},
    };
    for (const bool asJob : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (asJob ? ", as a job" : ""));
            RecordingLog log;
            log.asJob = asJob;
            log.total = 10000;
            log.statusFault = c.status;
            log.faults = c.faults;
            const auto run = log.run();
            // When the status fails no events are read, and the failure left in the events part
            // says nothing, so the status has to be looked at first.
            const LogFailure failure = run.status.ok() ? run.events.failure : run.status.failure;
            EXPECT_EQ(failure, c.failure);
            EXPECT_EQ(LogFailureText(failure), QString::fromLatin1(c.text));
            EXPECT_EQ(int(log.requests.size()), c.eventRequests);
            EXPECT_EQ(run.rows.size(), c.rows);
            if (run.status.ok()) {
                EXPECT_EQ(run.events.requestsSent, c.eventRequests);
            }
        }
    EXPECT_TRUE(LogFailureText(LogFailure::None).isEmpty());
    // The link kind changes the name at the front of the text, while the error code stays the
    // same. The calls without a link kind expect the USB form.
    EXPECT_EQ(LogFailureText(LogFailure::EventsLost, LinkKind::Tcp), QStringLiteral("TCP ConnectError: E47-1"));
}

TEST(LogRing, StopsCleanlyBetweenExchanges)
{
    RecordingLog log;
    log.total = 10000;
    int asked = 0;
    // The function says yes on its sixth call. Five requests with 15 rows show that it is asked
    // once before each request, and that the answers already taken are kept.
    const auto run = log.run({}, [&] { return ++asked > 5; });
    EXPECT_TRUE(run.events.stopped);
    EXPECT_EQ(run.events.failure, LogFailure::None);
    // A stopped read is neither ok nor a failure, so callers have to look at stopped as well as at
    // failure.
    EXPECT_FALSE(run.events.ok());
    EXPECT_EQ(log.requests.size(), 5u);
    EXPECT_EQ(run.events.requestsSent, 5);
    EXPECT_EQ(run.rows.size(), 15u);
}

// Run beside the device, the read stops before the first request after the stop was asked for;
// the rows of the answers taken are all there.
TEST(LogRing, AJobStopsBeforeTheNextRequestOnceStopped)
{
    RecordingLog log;
    log.asJob = true;
    log.total = 10000;
    // The stop is asked for when five requests are recorded. The sixth is already on its way, so
    // its answer is still taken: 6 * 3 = 18 rows, events 1809 to 1826.
    log.cancelAt = 5;
    const auto run = log.run();
    EXPECT_TRUE(run.events.stopped);
    EXPECT_EQ(run.events.failure, LogFailure::None);
    EXPECT_EQ(log.requests.size(), 6u);
    EXPECT_EQ(run.events.requestsSent, 6);
    EXPECT_EQ(Numbers(run.rows), Range(1809, 1809 + 17));
    EXPECT_EQ(run.gauge.back(), 18);
}

TEST(LogRing, RequestLayout)
{
    // The mask leaves slot 0x0345, sent low byte first as 0x45, 0x03, 0x00 and followed by the
    // count. The rest of the buffer must be zero.
    const TMessageBuf rq = BuildReadEvents(0x012345 & 0x1FFF, 2);
    EXPECT_EQ((std::vector<int>(rq.begin(), rq.begin() + 6)), (std::vector<int>{32, 6, 0x45, 0x03, 0x00, 2}));
    EXPECT_TRUE(std::all_of(rq.begin() + 6, rq.end(), [](std::uint8_t b) { return b == 0; }));
    const TMessageBuf last = BuildReadEvents(8191, 1);
    EXPECT_EQ(last[2], 0xFF);
    EXPECT_EQ(last[3], 0x1F);
}

// ---------------------------------------------------------------- decoding

TEST(LogDecode, EachCode)
{
    // The table holds one ID twice, to show that the first row wins, and one owner of 40
    // characters, to show the cut to 36.
    const OwnerIndex owners({{"AF-000000598E15-01", "Pera Perić", 3, kStatusActive, {}},
                             {"12-00000000ABCD-01", "Prvi", 0, kStatusActive, {}},
                             {"12-00000000ABCD-01", "Drugi", 0, kStatusActive, {}},
                             {"34-0000000000EF-01", QString(40, QLatin1Char('x')), 0, {}, {}}});
    // The key bytes appear in the text from last to first: 0xAF, then the six serial bytes from
    // high to low as 000000598E15, then 0x01. A bit set in byte 6, as in the case with the
    // inactive mark, therefore becomes part of the ID text, and the lookup finds no row.
    const std::array<std::uint8_t, 8> pera{0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF};
    const auto when = Stamp(13, 5, 9, 7, 3, 2019);
    struct Case {
        const char* what;
        std::array<std::uint8_t, 8> key;
        std::uint8_t code;
        const char* id;
        const char* owner;
        const char* event;
        bool found;
    };
    const Case cases[] = {
        {"relay off", pera, 1, "AF-000000598E15-01", "Pera Perić", "Rele isključen", true},
        {"relay on", pera, 2, "AF-000000598E15-01", "Pera Perić", "Rele uključen", true},
        {"relay on, START", pera, 3, "AF-000000598E15-01", "Pera Perić", "Rele uključen (START)", true},
        {"relay off, STOP", pera, 4, "AF-000000598E15-01", "Pera Perić", "Rele isključen (STOP)", true},
        {"code 0", pera, 0, "AF-000000598E15-01", "Pera Perić", "???", true},
        {"code 7", pera, 7, "AF-000000598E15-01", "Pera Perić", "???", true},
        {"code 255", pera, 255, "AF-000000598E15-01", "Pera Perić", "???", true},
        {"key not in the table",
         {0x01, 0x16, 0x8E, 0x59, 0, 0, 0, 0xAF},
         2,
         "AF-000000598E16-01",
         "",
         "Rele uključen",
         false},
        {"inactive mark finds no row",
         {0x01, 0x15, 0x8E, 0x59, 0, 0, 0x80, 0xAF},
         2,
         "AF-800000598E15-01",
         "",
         "Rele uključen",
         false},
        {"first of two rows",
         {0x01, 0xCD, 0xAB, 0, 0, 0, 0, 0x12},
         2,
         "12-00000000ABCD-01",
         "Prvi",
         "Rele uključen",
         true},
        {"owner cut to 36",
         {0x01, 0xEF, 0, 0, 0, 0, 0, 0x34},
         1,
         "34-0000000000EF-01",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         "Rele isključen",
         true},
        {"empty key", {}, 2, "00-000000000000-00", "", "Rele uključen", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RawRecord rec = Record(c.key, when, c.code);
        // Starts as the opposite of what is expected, so the check fails if DecodeRecord leaves
        // the flag untouched, whether the key is found or not.
        bool found = !c.found;
        const LogRow row = DecodeRecord(rec.data(), 77, owners, &found);
        EXPECT_EQ(row.RefNo, 77);
        EXPECT_EQ(row.code, c.code);
        EXPECT_EQ(row.raw, rec);
        EXPECT_EQ(row.DateTime, QStringLiteral("13:05:09   07.03.2019"));
        ASSERT_TRUE(row.time.has_value());
        EXPECT_EQ(row.time->date(), QDate(2019, 3, 7));
        EXPECT_EQ(row.time->time(), QTime(13, 5, 9));
        EXPECT_FALSE(row.oldTime.has_value());
        EXPECT_EQ(row.ID, QString::fromUtf8(c.id));
        EXPECT_EQ(row.keyIdText(), QString::fromUtf8(c.id));
        EXPECT_EQ(row.Owner, QString::fromUtf8(c.owner));
        EXPECT_EQ(row.Event, QString::fromUtf8(c.event));
        EXPECT_EQ(found, c.found);
    }
}

TEST(LogDecode, ClockSetting)
{
    const RawRecord rec = ClockSetting(Stamp(10, 0, 0, 7, 3, 2019), Stamp(10, 0, 1, 7, 3, 2019));
    bool found = true;
    // For code 5 the ID column shows the old time and the Owner column the difference, so neither
    // holds key data. Code that needs a key must use keyIdText(), which is empty here.
    const LogRow row =
        DecodeRecord(rec.data(), 5, OwnerIndex({{"00-000000000000-00", "nije ključ", 0, {}, {}}}), &found);
    EXPECT_EQ(row.code, 5);
    EXPECT_EQ(row.Event, QStringLiteral("Sinhronizacija časovnika"));
    EXPECT_EQ(row.DateTime, QStringLiteral("10:00:01   07.03.2019"));
    EXPECT_EQ(row.ID, QStringLiteral("staro vreme:  10:00:00  07.03.2019"));
    EXPECT_EQ(row.Owner, QStringLiteral("Razlika u vremenima: 1 sekunda"));
    EXPECT_TRUE(row.keyIdText().isEmpty());
    EXPECT_FALSE(found) << "a clock setting carries no key";
    ASSERT_TRUE(row.oldTime.has_value());
    EXPECT_EQ(row.oldTime->time(), QTime(10, 0, 0));

    // Day 0 makes the old time invalid. Both the old time and the difference are then shown as
    // unknown, since the difference needs both times.
    const LogRow broken =
        DecodeRecord(ClockSetting(Stamp(10, 0, 0, 0, 3, 2019), Stamp(10, 0, 1, 7, 3, 2019)).data(), 6, {});
    EXPECT_EQ(broken.ID, QStringLiteral("staro vreme:  ??:??:??   ??.??.????"));
    EXPECT_EQ(broken.Owner, QStringLiteral("Razlika u vremenima: ???"));
    EXPECT_FALSE(broken.oldTime.has_value());

    // Hour 24 makes the time of the event invalid instead. The old time is still shown, but again
    // there is no difference.
    const LogRow noEventTime =
        DecodeRecord(ClockSetting(Stamp(10, 0, 0, 7, 3, 2019), Stamp(24, 0, 1, 7, 3, 2019)).data(), 7, {});
    EXPECT_EQ(noEventTime.DateTime, QStringLiteral("??:??:??   ??.??.????"));
    EXPECT_EQ(noEventTime.ID, QStringLiteral("staro vreme:  10:00:00  07.03.2019"));
    EXPECT_EQ(noEventTime.Owner, QStringLiteral("Razlika u vremenima: ???"));
}

TEST(LogDecode, InvalidDates)
{
    struct Case {
        const char* what;
        std::array<std::uint8_t, 7> stamp;
        const char* text;
    };
    // The stamps are raw bytes in the order second, minute, hour, weekday, day, month, year,
    // because Stamp takes plain numbers and fixes the weekday. One field out of range makes the
    // whole time unknown, not just that field. Nibbles are read as tens and units without a check
    // of their own, so 0x1A is 1 * 10 + 10 = 20, a valid day, while 0x13 as a month is 13 and is
    // refused.
    const Case cases[] = {
        {"month byte 0x13", {0x09, 0x05, 0x13, 4, 0x07, 0x13, 0x19}, "??:??:??   ??.??.????"},
        {"month 0", {0x09, 0x05, 0x13, 4, 0x07, 0x00, 0x19}, "??:??:??   ??.??.????"},
        {"day 0", {0x09, 0x05, 0x13, 4, 0x00, 0x03, 0x19}, "??:??:??   ??.??.????"},
        {"31 February", {0x09, 0x05, 0x13, 4, 0x31, 0x02, 0x19}, "??:??:??   ??.??.????"},
        {"29 February 2023", {0x00, 0x00, 0x00, 4, 0x29, 0x02, 0x23}, "??:??:??   ??.??.????"},
        {"29 February 2024", {0x00, 0x00, 0x00, 4, 0x29, 0x02, 0x24}, "00:00:00   29.02.2024"},
        {"hour 24", {0x00, 0x00, 0x24, 4, 0x07, 0x03, 0x19}, "??:??:??   ??.??.????"},
        {"minute 60", {0x00, 0x60, 0x10, 4, 0x07, 0x03, 0x19}, "??:??:??   ??.??.????"},
        {"second 60", {0x60, 0x00, 0x10, 4, 0x07, 0x03, 0x19}, "??:??:??   ??.??.????"},
        {"all 0xFF (erased memory)", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "??:??:??   ??.??.????"},
        {"nibble above 9 read as its value: day 0x1A is 20",
         {0x00, 0x00, 0x00, 4, 0x1A, 0x03, 0x19},
         "00:00:00   20.03.2019"},
        {"last second of 2099", {0x59, 0x59, 0x23, 4, 0x31, 0x12, 0x99}, "23:59:59   31.12.2099"},
        {"weekday ignored", {0x09, 0x05, 0x13, 0xEE, 0x07, 0x03, 0x19}, "13:05:09   07.03.2019"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LogRow row = DecodeRecord(Record({0x01}, c.stamp, 7).data(), 1, {});
        EXPECT_EQ(row.DateTime, QString::fromLatin1(c.text));
        // The expected text decides this too: one that starts with a question mark means that no
        // time may be stored.
        EXPECT_EQ(row.time.has_value(), c.text[0] != '?');
        EXPECT_EQ(row.Event, QStringLiteral("???"));
        EXPECT_EQ(row.ID, QStringLiteral("00-000000000000-01"));
    }
}

TEST(LogDecode, DifferenceTexts)
{
    // UTC has no daylight saving changes, so adding seconds moves the shown time by exactly that
    // much.
    const QDateTime base(QDate(2019, 3, 7), QTime(10, 0, 0), Qt::UTC);
    struct Case {
        qint64 seconds;  // event time minus old time
        const char* text;
    };
    // The word follows the size without its sign: 1 takes sekunda, 2 to 4 sekunde and the rest
    // sekundi, including 21 and 22. The text is cut at 36 characters. The part before the number
    // takes 21, so -999999 with a space and sekundi makes 21 + 7 + 1 + 7 = 36 and just fits, while
    // one more digit costs the last letter.
    const Case cases[] = {
        {0, "Razlika u vremenima: 0 sekundi"},
        {1, "Razlika u vremenima: 1 sekunda"},
        {2, "Razlika u vremenima: 2 sekunde"},
        {3, "Razlika u vremenima: 3 sekunde"},
        {4, "Razlika u vremenima: 4 sekunde"},
        {5, "Razlika u vremenima: 5 sekundi"},
        {21, "Razlika u vremenima: 21 sekundi"},
        {22, "Razlika u vremenima: 22 sekundi"},
        {-1, "Razlika u vremenima: -1 sekunda"},
        {-3, "Razlika u vremenima: -3 sekunde"},
        {-5, "Razlika u vremenima: -5 sekundi"},
        {-22, "Razlika u vremenima: -22 sekundi"},
        {86400 + 1, "Razlika u vremenima: 86401 sekundi"},
        {-999999, "Razlika u vremenima: -999999 sekundi"},   // 36 characters
        {-1000000, "Razlika u vremenima: -1000000 sekund"},  // cut
        {9999999, "Razlika u vremenima: 9999999 sekundi"},   // 36 characters
        {10000000, "Razlika u vremenima: 10000000 sekund"},  // cut
        {-100000000, "Razlika u vremenima: -100000000 seku"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The old time comes first and the time of the event second. Swapping them would turn the
        // sign around.
        const QString text = ClockDifferenceText(base, base.addSecs(c.seconds));
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        EXPECT_LE(text.size(), 36);
    }
    // Through a decoded record, across midnight and a year.
    const LogRow newYear =
        DecodeRecord(ClockSetting(Stamp(23, 59, 59, 31, 12, 2019), Stamp(0, 0, 1, 1, 1, 2020)).data(), 1, {});
    EXPECT_EQ(newYear.Owner, QStringLiteral("Razlika u vremenima: 2 sekunde"));
    // The old clock was five seconds ahead of the new time, so the difference is negative.
    const LogRow ahead =
        DecodeRecord(ClockSetting(Stamp(10, 0, 5, 7, 3, 2019), Stamp(10, 0, 0, 7, 3, 2019)).data(), 1, {});
    EXPECT_EQ(ahead.Owner, QStringLiteral("Razlika u vremenima: -5 sekundi"));
    const LogRow behind =
        DecodeRecord(ClockSetting(Stamp(10, 0, 0, 7, 3, 2019), Stamp(10, 0, 3, 7, 3, 2019)).data(), 1, {});
    EXPECT_EQ(behind.Owner, QStringLiteral("Razlika u vremenima: 3 sekunde"));
}

TEST(LogDecode, AnswerRecordsAreDecodedFromTheirOwnBytes)
{
    // Three different records in one answer, each from its own 16 bytes.
    RecordingLog log;
    // Three events fit in one request, so the rows all come from the same answer at offsets 6, 22
    // and 38.
    log.total = 3;
    std::vector<LogRow> rows;
    const auto out = ReadEvents(StartingPoint(3), {}, log.fn(), [&](LogRow&& r) { rows.push_back(std::move(r)); });
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(rows.size(), 3u);
    // The number is padded to six digits in base 10, while the ID is hexadecimal. The two look the
    // same here because the numbers stay below 10.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows[std::size_t(i)].ID, QStringLiteral("AA-000000%1-01").arg(i + 1, 6, 10, QLatin1Char('0')));
}

TEST(LogDecode, LastFoundKeyIsReported)
{
    RecordingLog log;
    log.total = 7;
    // Events 2 and 5 are keys of the table.
    const OwnerIndex owners({{"AA-000000000002-01", "Dva", 0, {}, {}}, {"AA-000000000005-01", "Pet", 0, {}, {}}});
    std::vector<LogRow> rows;
    const auto out = ReadEvents(StartingPoint(7), owners, log.fn(), [&](LogRow&& r) { rows.push_back(std::move(r)); });
    // Events 6 and 7 come after the match on event 5 and are not in the table, so a key that is
    // not found must leave the last found one in place.
    EXPECT_EQ(out.lastFoundKeyId, QStringLiteral("AA-000000000005-01"));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[1].Owner, QStringLiteral("Dva"));
    EXPECT_EQ(rows[4].Owner, QStringLiteral("Pet"));
    EXPECT_TRUE(rows[6].Owner.isEmpty());
}

// ---------------------------------------------------------------- the table

TEST(LogTableModel, TitlesAlignmentAndTexts)
{
    LogTable t;
    const char* titles[] = {"Abs.Br.", "Vreme", "ID ključa", "Vlasnik ključa", "Događaj"};
    ASSERT_EQ(t.columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(t.headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(titles[c]));
        const int align = t.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        // Only the flag for horizontal centring is compared, so the vertical alignment is free.
        // Column 3, the owner, is the one that is not centred, in the header as well as in the
        // cells.
        EXPECT_EQ(align & Qt::AlignHCenter, c == 3 ? 0 : int(Qt::AlignHCenter)) << c;
    }
    t.append(DecodeRecord(Numbered(0x42).data(), 0x42, OwnerIndex({{"AA-000000000042-01", "Vlasnik", 0, {}, {}}})));
    ASSERT_EQ(t.rowCount(), 1);
    EXPECT_EQ(t.data(t.index(0, 0)).toLongLong(), 0x42);
    EXPECT_EQ(t.data(t.index(0, 1)).toString(), QStringLiteral("13:05:09   07.03.2019"));
    EXPECT_EQ(t.data(t.index(0, 2)).toString(), QStringLiteral("AA-000000000042-01"));
    EXPECT_EQ(t.data(t.index(0, 3)).toString(), QStringLiteral("Vlasnik"));
    EXPECT_EQ(t.data(t.index(0, 4)).toString(), QStringLiteral("Rele uključen"));
    EXPECT_EQ(t.data(t.index(0, 3), Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter, 0);
    EXPECT_EQ(t.data(t.index(0, 2), Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter, int(Qt::AlignHCenter));
    // A row or column just past the end gives an invalid value, and row() past the end gives a row
    // numbered 0.
    EXPECT_FALSE(t.data(t.index(1, 0)).isValid());
    EXPECT_FALSE(t.data(t.index(0, 5)).isValid());
    EXPECT_EQ(t.row(5).RefNo, 0);
}

TEST(LogTableModel, SuspendedAppendsNotifyOnceOnTheLastResume)
{
    LogTable t;
    int inserted = 0, reset = 0;
    std::vector<int> counted;
    QObject::connect(&t, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&t, &QAbstractItemModel::modelReset, [&] { ++reset; });
    QObject::connect(&t, &LogTable::countChanged, [&](int n) { counted.push_back(n); });
    // Suspending is counted, so two calls need two resumes before the views hear of the new rows.
    t.disableControls();
    t.disableControls();
    for (int r = 1; r <= 8192; ++r)
        t.append(RowNumbered(r));
    t.enableControls();
    EXPECT_EQ(reset, 0) << "still suspended once";
    t.enableControls();
    // The 8192 appended rows are announced by a single reset and one count change, with no insert
    // signals for the single rows.
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(reset, 1);
    // The braces make a list with the one value 8192, not a vector of 8192 elements.
    EXPECT_EQ(counted, std::vector<int>{8192});
    EXPECT_EQ(t.rowCount(), 8192);
    EXPECT_FALSE(t.controlsDisabled());

    // A resume with nothing new, and one too many, change nothing.
    t.disableControls();
    t.enableControls();
    // The surplus resume must not push the suspend count below zero. The append that follows is
    // expected to notify at once, which shows that the count is back at rest.
    t.enableControls();
    EXPECT_EQ(reset, 1);

    t.append(RowNumbered(8193));
    EXPECT_EQ(inserted, 1);
    std::vector<LogRow> more{RowNumbered(8194), RowNumbered(8195)};
    // Appending a whole vector sends one insert signal for the batch, so the counter goes up by
    // one although two rows were added.
    t.append(std::move(more));
    EXPECT_EQ(inserted, 2);
    EXPECT_EQ(t.count(), 8195);
    EXPECT_EQ(t.row(8194).RefNo, 8195);
    t.clear();
    EXPECT_EQ(t.count(), 0);
    // The second reset comes from clear(), which announces the emptied table in the same way as a
    // resume with new rows.
    EXPECT_EQ(reset, 2);
}
