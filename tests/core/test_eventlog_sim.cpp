// The simulated controller's event ring, and the log read against it.
#include <gtest/gtest.h>

#include <set>

#include "eventlog/LogDownload.h"
#include "protocol/Cp1250.h"
#include "protocol/iButton.h"
#include "sim/DemoControllers.h"
#include "sim/SimController.h"

using namespace eventlog;

namespace {

// Event r carries r in serial bytes 1..3 of its key ID.
SimController::Event Numbered(int r)
{
    // The low byte goes first: event 8193 is 0x2001, so byte 1 is 0x01, byte 2 is 0x20 and byte 3
    // is 0. Three bytes keep the numbers distinct well past the 8192 slots of the ring.
    const SimController::Id id{0x01, std::uint8_t(r), std::uint8_t(r >> 8), std::uint8_t(r >> 16), 0, 0, 0, 0xAA};
    return SimController::makeEvent(id, QDateTime(QDate(2024, 3, 7), QTime(13, 5, 9)), 2);
}
// Reverses Numbered. It works on a stored event as well as on a record inside an answer, because
// both begin with the key ID.
int NumberIn(const std::uint8_t* record)
{
    return record[1] | record[2] << 8 | record[3] << 16;
}

// Numbers start at 1, so event r lands in slot (r - 1) % 8192: event 8192 in slot 8191, event 8193
// in slot 0 again. The expected numbers in the tests below follow from this.
SimController Filled(int events)
{
    SimController c(QStringLiteral("ZUBO-30LOG"));
    for (int r = 1; r <= events; ++r)
        c.addEvent(Numbered(r));
    return c;
}

// The slot takes bytes 2..4, low byte first, and the count byte 5. Slot 8190 (0x1FFE) goes out as
// 0xFE, 0x1F, 0.
TMessageBuf ReadRequest(int slot, int count)
{
    TMessageBuf rq{32, 6, std::uint8_t(slot), std::uint8_t(slot >> 8), std::uint8_t(slot >> 16), std::uint8_t(count)};
    return rq;
}

TMessageBuf Ask(SimController& c, const TMessageBuf& rq)
{
    const auto reports = c.handle(rq);
    // EXPECT, because gtest's ASSERT macros need a function that returns void. A missing answer is
    // recorded as a failure, and the zeroed buffer returned below lets callers go on indexing.
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? TMessageBuf{} : reports.front();
}

// Records are 16 bytes each and follow a 6-byte header, at offsets 6, 22 and 38.
std::vector<int> NumbersIn(const TMessageBuf& a)
{
    std::vector<int> out;
    // The count byte can claim more than the three records that fit, as overstateEventCount makes
    // it do, so it is capped before it is used for offsets.
    for (int k = 0; k < std::min<int>(a[5], 3); ++k)
        out.push_back(NumberIn(a.data() + 6 + 16 * k));
    return out;
}

// What the session hands a job: the answer with its header checked.
ExchangeFn Over(SimController& c)
{
    // The controller is captured by reference and must outlive the returned function.
    return [&c](const TMessageBuf& rq, TMessageBuf& a) {
        // Clears what an earlier exchange left, so a lost answer can't be mistaken for the
        // previous one.
        a.fill(0);
        const auto reports = c.handle(rq);
        if (reports.empty())
            return ExchangeStatus::Lost;
        a = reports.front();
        return AnswerHeaderMatches(a, ZB30Command(rq[0])) ? ExchangeStatus::Ok : ExchangeStatus::Refused;
    };
}

struct Read {
    LogStatus status;
    EventsOutcome events;
    std::vector<LogRow> rows;
};
// Reads the status first, since its total decides where the event read starts. If the status
// fails, no event request is sent, rows stays empty and events keeps its default value, so check
// status before events.
Read ReadAll(SimController& c, const OwnerIndex& owners = {})
{
    Read out;
    out.status = ReadLogStatus(Over(c));
    if (out.status.ok())
        out.events = ReadEvents(StartingPoint(out.status.total), owners, Over(c),
                                [&](LogRow&& r) { out.rows.push_back(std::move(r)); });
    return out;
}

// The key table a connect would build from the controller's slots.
std::vector<KeyRow> KeyRowsOf(const SimController& c)
{
    std::vector<KeyRow> rows;
    for (const auto& s : c.state().keySlots) {
        if (s.id == SimController::Id{})
            continue;
        // owner[0] is the length of the name and the text starts at owner[1]. A length above 30 is
        // treated as no name.
        const int n = s.owner[0] <= 30 ? s.owner[0] : 0;
        rows.push_back({UnmarkInactive(KeyIdFromWire(s.id.data())).keyId,
                        DecodeCp1250(QByteArray(reinterpret_cast<const char*>(s.owner.data() + 1), n)),
                        0,
                        kStatusActive,
                        {}});
    }
    return rows;
}

}  // namespace

TEST(SimEventRing, FillsAndWraps)
{
    // 8197 events are five more than the ring holds: events 8193..8197 replace 1..5 in slots 0..4,
    // and both pointers stop at slot 5, which holds the oldest event left, number 6.
    SimController c = Filled(8197);
    EXPECT_EQ(c.state().totalActivations, 8197u);
    EXPECT_EQ(c.state().events.size(), 8192u);
    EXPECT_EQ(c.state().logWritePointer, 5u);
    EXPECT_EQ(c.state().logReadPointer, 5u);
    for (int slot : {0, 4})
        EXPECT_EQ(NumberIn(c.eventInSlot(slot).raw.data()), 8193 + slot) << "overwritten by the newer event";
    for (int slot : {5, 8191})
        EXPECT_EQ(NumberIn(c.eventInSlot(slot).raw.data()), slot + 1);
    EXPECT_TRUE(c.slotHoldsEvent(8191));
    EXPECT_FALSE(c.slotHoldsEvent(8192));
    EXPECT_FALSE(c.slotHoldsEvent(-1));

    SimController few = Filled(5);
    EXPECT_EQ(few.state().events.size(), 5u);
    EXPECT_TRUE(few.slotHoldsEvent(4));
    EXPECT_FALSE(few.slotHoldsEvent(5));
    // A slot without an event reads as 16 zero bytes.
    EXPECT_EQ(few.eventInSlot(100).raw, (std::array<std::uint8_t, 16>{}));
}

TEST(SimEventRing, AnswersByRingSlot)
{
    struct Case {
        const char* what;
        int total;
        int slot, count;
        std::vector<int> numbers;
    };
    // Each case gives the events added, the slot and count asked for, and the numbers expected
    // back. With 10000 events the next write goes to slot 10000 - 8192 = 1808, so that slot holds
    // the oldest event, 1809.
    const Case cases[] = {
        {"empty ring", 0, 0, 3, {}},
        {"from the start", 5, 0, 3, {1, 2, 3}},
        {"the newest end: fewer than asked", 5, 3, 3, {4, 5}},
        {"past the newest", 5, 5, 1, {}},
        {"full ring, not yet wrapped", 8192, 8190, 3, {8191, 8192, 1}},
        {"wrapped ring goes on past slot 8191", 8195, 8190, 3, {8191, 8192, 8193}},
        {"oldest of a wrapped ring", 10000, 1808, 3, {1809, 1810, 1811}},
        {"never more than three", 10000, 0, 7, {8193, 8194, 8195}},
        {"none asked", 10000, 0, 0, {}},
        {"slot beyond the ring", 10000, 8192, 3, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SimController c = Filled(k.total);
        const TMessageBuf a = Ask(c, ReadRequest(k.slot, k.count));
        EXPECT_EQ(a[0], 32);
        // 54 is the 6-byte header plus three 16-byte records. It stays the same when fewer
        // records, or none, come back.
        EXPECT_EQ(a[1], 54);
        EXPECT_EQ(a[2], std::uint8_t(k.slot));
        EXPECT_EQ(a[3], std::uint8_t(k.slot >> 8));
        EXPECT_EQ(NumbersIn(a), k.numbers);
        EXPECT_EQ(a[5], k.numbers.size());
    }
}

TEST(SimEventRing, FaultOptions)
{
    SimController c = Filled(20);
    // One record fewer, after one untouched answer, for two answers: the counts run 3, 2, 2, 3.
    // Twenty events leave enough records for all four reads, so only the option can lower a count.
    c.shortenEventAnswers(1, 1, 2);
    std::vector<int> counts;
    for (int i = 0; i < 4; ++i)
        counts.push_back(Ask(c, ReadRequest(3 * i, 3))[5]);
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 2, 3}));

    c.shortenEventAnswers(3);
    const TMessageBuf none = Ask(c, ReadRequest(0, 3));
    EXPECT_EQ(none[5], 0);
    EXPECT_TRUE(std::all_of(none.begin() + 6, none.end(), [](std::uint8_t b) { return b == 0; }));

    c.overstateEventCount(4, 0, -1);
    for (int i = 0; i < 3; ++i) {
        const TMessageBuf a = Ask(c, ReadRequest(0, 2));
        EXPECT_EQ(a[5], 4);
        // Two records were asked for, yet the third place, at offset 6 + 2 * 16, is filled with
        // event 3.
        EXPECT_EQ(NumberIn(a.data() + 6 + 32), 3) << "the answer carries as many records as fit";
    }
    c.overstateEventCount(3, 0, 0);
    EXPECT_EQ(Ask(c, ReadRequest(0, 2))[5], 2) << "times 0 disarms";
}

TEST(SimEventRing, FaultOptionsCountRefusedReadsToo)
{
    // A refused read is not carried out, but it still uses up one shortened answer.
    SimController c = Filled(20);
    c.shortenEventAnswers(1);
    c.injectFault({ZB30_READ_EVENTS, 0, SimController::FaultKind::ResultZero, 1});
    // Slot 3 rather than 0, so that the zero expected in byte 2 differs from the slot echoed by a
    // normal answer.
    const TMessageBuf refused = Ask(c, ReadRequest(3, 3));
    EXPECT_EQ(refused[2], 0);
    EXPECT_EQ(refused[5], 2);
    EXPECT_EQ(Ask(c, ReadRequest(3, 3))[5], 3);
    EXPECT_EQ(c.pendingFaults(), 0);
}

TEST(SimEventRing, DownloadOfAWrappedRing)
{
    SimController c = Filled(10000);
    const Read read = ReadAll(c);
    ASSERT_TRUE(read.status.ok());
    ASSERT_TRUE(read.events.ok());
    EXPECT_EQ(read.status.total, 10000u);
    // 8192 events at three a request take 2730 full requests and one for the last two. The
    // simulator's own count below must agree, which rules out repeated requests.
    EXPECT_EQ(read.events.requestsSent, 2731);
    EXPECT_EQ(c.requestCount(ZB30_READ_EVENTS), 2731);
    EXPECT_EQ(c.requestCount(ZB30_GET_LOG_STATUS), 1);
    ASSERT_EQ(read.rows.size(), 8192u);
    for (std::size_t i = 0; i < read.rows.size(); ++i) {
        // The oldest event left is 10000 - 8192 + 1 = 1809. RefNo is worked out by the reader and
        // the number in raw comes from the controller, so both checks together show that the
        // numbering fits the records.
        ASSERT_EQ(read.rows[i].RefNo, qint64(1809 + i));
        ASSERT_EQ(NumberIn(read.rows[i].raw.data()), 1809 + int(i));
    }
}

TEST(SimEventRing, DownloadWithBrokenAnswers)
{
    {
        SimController c = Filled(8195);
        // The read starts at slot 8195 - 8192 = 3, so after 2729 requests it has reached slot 3 +
        // 3 * 2729 = 8190. The dropped record is the one in slot 0, event 8193.
        c.shortenEventAnswers(1, 2729);  // the request for slots 8190, 8191 and 0
        const Read read = ReadAll(c);
        ASSERT_TRUE(read.events.ok());
        ASSERT_EQ(read.rows.size(), 8191u);
        // Row 0 is event 4, so row 8188 is event 8192.
        EXPECT_EQ(read.rows[8188].RefNo, 8192);
        EXPECT_EQ(read.rows[8189].RefNo, 8194) << "event 8193 did not come; later numbers stay right";
        EXPECT_EQ(NumberIn(read.rows[8189].raw.data()), 8194);
    }
    {
        SimController c = Filled(8195);
        c.overstateEventCount(4, 10);
        const Read read = ReadAll(c);
        EXPECT_EQ(LogFailureText(read.events.failure), QStringLiteral("USB ConnectError: E47-2"));
        // The ten good answers before the fault gave three rows each. They are kept, and the
        // failing answer adds none.
        EXPECT_EQ(read.rows.size(), 30u);
    }
    {
        SimController c = Filled(8195);
        c.injectFault({ZB30_READ_EVENTS, 5, SimController::FaultKind::NoAnswer, 1});
        const Read read = ReadAll(c);
        EXPECT_EQ(LogFailureText(read.events.failure), QStringLiteral("USB ConnectError: E47-1"));
        EXPECT_EQ(read.rows.size(), 15u);
    }
    {
        SimController c = Filled(8195);
        c.injectFault({ZB30_GET_LOG_STATUS, 0, SimController::FaultKind::WrongLength, 1});
        EXPECT_EQ(LogFailureText(ReadAll(c).status.failure), QStringLiteral("USB ConnectError: E06-3"));
    }
}

TEST(DemoEventRing, BuildingControllerHasAWrappedMixedLog)
{
    const auto c = MakeBuildingController();
    ASSERT_EQ(c->state().totalActivations, std::uint32_t(kBuildingEvents));
    // The log must exceed the ring, or the 8192 rows expected below would not come from a wrapped
    // one.
    ASSERT_GT(kBuildingEvents, 8192);
    std::vector<KeyRow> keys = KeyRowsOf(*c);
    const OwnerIndex owners(keys);
    std::set<QString> masters;
    for (const auto& m : c->state().masters)
        if (m != SimController::Id{})
            masters.insert(KeyIdFromWire(m.data()));

    const Read read = ReadAll(*c, owners);
    ASSERT_TRUE(read.events.ok());
    ASSERT_EQ(read.rows.size(), 8192u);
    std::map<int, int> codes;
    int withOwner = 0;
    for (const LogRow& r : read.rows) {
        ++codes[r.code];
        ASSERT_TRUE(r.time.has_value()) << r.RefNo;
        if (r.code == kClockSet) {
            ASSERT_TRUE(r.oldTime.has_value());
            // A clock-set row carries the time difference in Owner instead of a name, so it is
            // left out of the tenant count.
            EXPECT_TRUE(r.Owner.startsWith(QStringLiteral("Razlika u vremenima: "))) << r.Owner.toStdString();
            continue;
        }
        if (!r.Owner.isEmpty())
            ++withOwner;
        else
            EXPECT_TRUE(masters.count(r.keyIdText()))
                << r.keyIdText().toStdString() << " is neither a tenant nor a master";
    }
    for (int code = 1; code <= 5; ++code)
        EXPECT_GT(codes[code], 0) << "code " << code;
    EXPECT_GT(withOwner, 8192 * 9 / 10);
    for (std::size_t i = 1; i < read.rows.size(); ++i)
        ASSERT_LE(*read.rows[i - 1].time, *read.rows[i].time) << read.rows[i].RefNo;
}

TEST(DemoEventRing, AddDemoEventsAddsExactlyWithinTheSpan)
{
    const QDateTime until(QDate(2024, 6, 1), QTime(12, 0));
    for (int n : {1, 2, 3, 100}) {
        auto c = MakeBlankController(QStringLiteral("ZUBO-30WiFi"), 45100);
        // The span allows ten minutes per event: n = 3 gives 11:30 to 12:00.
        AddDemoEvents(*c, n, until.addSecs(-600 * n), until);
        EXPECT_EQ(c->state().totalActivations, std::uint32_t(n));
        for (int slot = 0; slot < n; ++slot) {
            const auto& raw = c->eventInSlot(slot).raw;
            // The time bytes are binary-coded decimal, tens in the high four bits: 0x24 in raw[14]
            // gives 2 * 10 + 4, the year 2024. Month and day are in raw[13] and raw[12]; hour,
            // minute and second in raw[10], raw[9] and raw[8].
            const QDateTime t(QDate(2000 + (raw[14] >> 4) * 10 + (raw[14] & 15), (raw[13] >> 4) * 10 + (raw[13] & 15),
                                    (raw[12] >> 4) * 10 + (raw[12] & 15)),
                              QTime((raw[10] >> 4) * 10 + (raw[10] & 15), (raw[9] >> 4) * 10 + (raw[9] & 15),
                                    (raw[8] >> 4) * 10 + (raw[8] & 15)));
            ASSERT_TRUE(t.isValid()) << n << " " << slot;
            EXPECT_LE(t, until.addSecs(1));
            EXPECT_GE(t, until.addSecs(-600 * n));
        }
    }
}
