#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <numeric>
#include <string>

#include "DeviceSideJob.h"
#include "keys/KeyListWriter.h"

using namespace keylist;

namespace {

KeyRow key(const QString& id, const QString& owner = {}, std::optional<int> group = {},
           const QString& status = kStatusActive, std::optional<qint32> timer = {})
{
    return KeyRow{id, owner, group, status, timer};
}

// Row i of a generated table: check byte i, serial 1122334455 followed by i, family 01.
QString generatedId(int i)
{
    return QString::asprintf("%02X-1122334455%02X-01", i, i);
}
// The same key as generatedId(i) in wire order, which is the reverse of the text: row 2 is
// 02-112233445502-01 and goes out as 01 02 55 44 33 22 11 02. The wire form holds i in one byte,
// so row numbers must stay below 256 for the two to agree.
KeyWire generatedWire(int i)
{
    return {0x01, std::uint8_t(i), 0x55, 0x44, 0x33, 0x22, 0x11, std::uint8_t(i)};
}

// What a controller would store, decoded straight from the request bytes by the slot table.
struct Slot {
    KeyWire id{};
    // These starting values differ from the zeros sent for a blank slot, so a slot whose owner or
    // timer never arrived shows up in the checks.
    int nameLength = -1;
    QByteArray name;
    int group = -1;
    std::uint32_t timer = 0xFFFFFFFF;
};

struct RecordingController {
    std::vector<TMessageBuf> requests;
    std::map<int, Slot> stored;
    int failAt = -1;  // index of the request that goes wrong
    // When set, the chosen request gets an answer with result 0; otherwise it gets no answer at
    // all. The writer reports the two as AnswerRefused and ExchangeFailed.
    bool failByRefusal = false;

    ExchangeStatus exchange(const TMessageBuf& rq, TMessageBuf& answer)
    {
        const int index = int(requests.size());
        requests.push_back(rq);
        if (index == failAt && !failByRefusal)
            return ExchangeStatus::Lost;
        const int sub = rq[2];
        const int unit = rq[3] | (rq[4] << 8);
        switch (rq[0]) {
        case ZB30_WRITE_KEYS:
            for (int i = 0; i < 4; ++i)
                std::copy_n(rq.begin() + 5 + 8 * i, 8, stored[unit * 8 + sub * 4 + i].id.begin());
            break;
        case ZB30_WRITE_OWNERS: {
            Slot& s = stored[unit * 8 + sub];
            s.nameLength = rq[5];
            s.name = QByteArray(reinterpret_cast<const char*>(rq.data()) + 6, std::min<int>(rq[5], 30));
            s.group = rq[36];
            break;
        }
        case ZB30_WRITE_TIMERS:
            for (int i = 0; i < 8; ++i)
                stored[unit * 16 + sub * 8 + i].timer = std::uint32_t(rq[5 + 4 * i]) | (rq[6 + 4 * i] << 8) |
                    (rq[7 + 4 * i] << 16) | (std::uint32_t(rq[8 + 4 * i]) << 24);
            break;
        }
        answer = {rq[0], 5, std::uint8_t(index == failAt ? 0 : 1), rq[3], rq[4]};
        return ExchangeStatus::Ok;
    }

    // As the device's side runs a job: the whole list at once, the caller told of the answers
    // only now and then (here every 100, and at the end).
    JobOutcome runJob(const ExchangeJob& job)
    {
        return RunAsDeviceSide(job, [this](const TMessageBuf& rq, TMessageBuf& a) { return exchange(rq, a); });
    }

    bool asJob = false;

    WriteOutcome run(const std::vector<KeyRow>& rows, bool withTimers, std::vector<int>* pages = nullptr)
    {
        const PageDone pageDone = [pages](int p) {
            if (pages)
                pages->push_back(p);
        };
        if (asJob)
            return WriteKeyList(rows, withTimers, JobRunner([this](const ExchangeJob& job) { return runJob(job); }),
                                pageDone);
        return WriteKeyList(
            rows, withTimers, [this](const TMessageBuf& rq, TMessageBuf& a) { return exchange(rq, a); }, pageDone);
    }
};

// Both ways of running the write: exchange by exchange, and as a job told of its answers in bursts.
struct Mode {
    const char* name;
    bool asJob;
};
const Mode kModes[] = {{"one exchange at a time", false}, {"as a job", true}};

}  // namespace

TEST(SlotRecord, FromRow)
{
    struct Case {
        const char* what;
        KeyRow row;
        KeyWire id;
        QByteArray name;
        std::uint8_t group;
        std::uint32_t timer;
    };
    const QString thirtyOne = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    const Case cases[] = {
        {"active key",
         key("AF-000000598E15-01", "Pera", 12, kStatusActive, 35),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "Pera",
         12,
         35},
        {"inactive key: high serial digit 8, check byte unchanged",
         key("AF-000000598E15-01", "", 0, ""),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x80, 0xAF},
         "",
         0,
         0},
        {"unusual status written inactive",
         key("AF-000000598E15-01", "", 0, "Blokiran"),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x80, 0xAF},
         "",
         0,
         0},
        {"inactive key already marked",
         key("AF-800000598E15-01", "", 0, ""),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x80, 0xAF},
         "",
         0,
         0},
        {"inactive empty-slot ID stays empty", key(kEmptyKeyId, "", 0, ""), {}, "", 0, 0},
        {"owner of 31 characters sent with 30",
         key("AF-000000598E15-01", thirtyOne),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         thirtyOne.left(30).toLatin1(),
         0,
         0},
        {"names in Windows-1250",
         key("AF-000000598E15-01", QStringLiteral("Đorđe č")),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         QByteArray("\xD0or\xF0"
                    "e \xE8"),
         0,
         0},
        // Values beyond what the key dialog gives (from a file, or a controller that holds them)
        // go out as the nearest limit: no low byte of a flat number, no negative lock time.
        {"flat number 300 sent as 250",
         key("AF-000000598E15-01", "", 300),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         250,
         0},
        {"flat number 251 sent as 250",
         key("AF-000000598E15-01", "", 251),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         250,
         0},
        {"negative flat number sent as 0",
         key("AF-000000598E15-01", "", -1),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         0,
         0},
        {"lowest flat number sent as 0",
         key("AF-000000598E15-01", "", std::numeric_limits<int>::min()),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         0,
         0},
        {"flat number 250 and the longest lock time as they are",
         key("AF-000000598E15-01", "", 250, kStatusActive, 13'823'999),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         250,
         13'823'999},
        {"lock time a tenth too long sent as the longest",
         key("AF-000000598E15-01", "", 0, kStatusActive, 13'824'000),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         0,
         13'823'999},
        {"negative lock time sent as the global one",
         key("AF-000000598E15-01", "", 0, kStatusActive, -1),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         0,
         0},
        {"lowest lock time sent as the global one",
         key("AF-000000598E15-01", "", 0, kStatusActive, std::numeric_limits<qint32>::min()),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         0,
         0},
        {"no flat number, no timer",
         key("AF-000000598E15-01", "", std::nullopt, kStatusActive, std::nullopt),
         {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF},
         "",
         0,
         0},
        {"ID without wire form becomes the empty slot", key("af-000000598e15-01", "x"), {}, "x", 0, 0},
        {"too short an ID becomes the empty slot", key("AF-00", "x"), {}, "x", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SlotRecord s = SlotRecordFromRow(&c.row);
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.group, c.group);
        EXPECT_EQ(s.timer, c.timer);
    }
    EXPECT_EQ(SlotRecordFromRow(nullptr), SlotRecord{});
}

TEST(WriteRequests, Layout)
{
    const TMessageBuf keys =
        BuildWriteKeys(0x0102, 1, {generatedWire(1), generatedWire(2), generatedWire(3), generatedWire(4)});
    EXPECT_EQ(keys[0], 14);
    EXPECT_EQ(keys[1], 37);
    EXPECT_EQ(keys[2], 1);
    EXPECT_EQ(keys[3], 0x02);
    EXPECT_EQ(keys[4], 0x01);
    for (int i = 0; i < 4; ++i) {
        const KeyWire w = generatedWire(i + 1);
        EXPECT_TRUE(std::equal(w.begin(), w.end(), keys.begin() + 5 + 8 * i)) << i;
    }
    EXPECT_TRUE(std::all_of(keys.begin() + 37, keys.end(), [](std::uint8_t b) { return b == 0; }));

    const TMessageBuf timers = BuildWriteTimers(63, 1, {1, 0x01020304, 0, 0, 0, 0, 0, 0xFFFFFFFF});
    EXPECT_EQ(timers[0], 36);
    EXPECT_EQ(timers[1], 37);
    EXPECT_EQ(timers[2], 1);
    EXPECT_EQ(timers[3], 63);
    EXPECT_EQ(timers[4], 0);
    EXPECT_EQ(timers[5], 1);
    EXPECT_EQ((std::vector<int>(timers.begin() + 9, timers.begin() + 13)), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ((std::vector<int>(timers.begin() + 33, timers.begin() + 37)), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_TRUE(std::all_of(timers.begin() + 37, timers.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(WriteRequests, OwnerBytesAfterTheNameCarryOver)
{
    TMessageBuf buf{};
    SlotRecord longer;
    longer.name = "Aleksandar Petrovic";
    longer.group = 7;
    BuildWriteOwners(buf, 5, 3, longer);
    EXPECT_EQ((std::vector<int>(buf.begin(), buf.begin() + 6)), (std::vector<int>{16, 37, 3, 5, 0, 19}));
    EXPECT_EQ(buf[36], 7);

    SlotRecord shorter;
    shorter.name = "Ana";
    BuildWriteOwners(buf, 5, 4, shorter);
    EXPECT_EQ(buf[2], 4);
    EXPECT_EQ(buf[5], 3);
    // Only the first three of the 19 bytes are overwritten, and the rest of the longer name stays.
    // The length byte, now 3, is what tells where the name ends. The flat number has a fixed place
    // and is written even when it is 0, so the old 7 is gone.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf.data()) + 6, 19), QByteArray("Anaksandar Petrovic"));
    EXPECT_EQ(buf[36], 0);
}

TEST(WriteAnswer, Rules)
{
    // An answer is matched to this request by command and unit. The unit has two different nonzero
    // bytes, so that each can be spoilt alone in the cases below.
    const TMessageBuf rq = BuildWriteKeys(0x0105, 0, {});
    struct Case {
        const char* what;
        TMessageBuf answer;
        bool accepted;
    };
    const Case cases[] = {
        {"echo", {14, 5, 1, 0x05, 0x01}, true},
        {"any result but 0", {14, 5, 0xFF, 0x05, 0x01}, true},
        {"result 0", {14, 5, 0, 0x05, 0x01}, false},
        {"other command", {16, 5, 1, 0x05, 0x01}, false},
        {"length not 5", {14, 37, 1, 0x05, 0x01}, false},
        {"other unit, low byte", {14, 5, 1, 0x04, 0x01}, false},
        {"other unit, high byte", {14, 5, 1, 0x05, 0x00}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WriteAnswerAccepted(rq, c.answer), c.accepted) << c.what;
}

TEST(WriteKeyList, SeventeenRowsSlotBySlot)
{
    std::vector<KeyRow> rows;
    for (int i = 0; i < 17; ++i)
        rows.push_back(key(generatedId(i), QStringLiteral("Owner %1").arg(i), i + 1, kStatusActive, 10 * i));

    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        RecordingController ctl;
        ctl.asJob = m.asJob;
        std::vector<int> pages;
        const WriteOutcome out = ctl.run(rows, true, &pages);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.requestsSent, 1408);
        EXPECT_EQ(ctl.requests.size(), 1408u);
        ASSERT_EQ(ctl.stored.size(), 1024u);

        for (int s = 0; s < 1024; ++s) {
            SCOPED_TRACE(s);
            const Slot& slot = ctl.stored.at(s);
            if (s < 17) {
                EXPECT_EQ(slot.id, generatedWire(s));
                EXPECT_EQ(slot.name, QStringLiteral("Owner %1").arg(s).toLatin1());
                EXPECT_EQ(slot.group, s + 1);
                EXPECT_EQ(slot.timer, std::uint32_t(10 * s));
            } else {
                EXPECT_EQ(slot.id, KeyWire{});
                EXPECT_EQ(slot.nameLength, 0);
                EXPECT_EQ(slot.group, 0);
                EXPECT_EQ(slot.timer, 0u);
            }
        }

        // Every page once, in order, however the answers were told.
        std::vector<int> expectedPages(64);
        std::iota(expectedPages.begin(), expectedPages.end(), 0);
        EXPECT_EQ(pages, expectedPages);
    }
}

TEST(WriteKeyList, RequestOrderOfAPage)
{
    RecordingController ctl;
    ASSERT_TRUE(ctl.run({}, true).ok());
    // Page 5: four key requests, sixteen owner requests, two timer requests.
    std::vector<std::array<int, 4>> page;
    // Page 5 begins at request 110 and slot 80. Its key and owner requests therefore name units 10
    // and 11, and its timer requests unit 5.
    for (int i = 5 * 22; i < 6 * 22; ++i) {
        const TMessageBuf& rq = ctl.requests[std::size_t(i)];
        page.push_back({rq[0], rq[2], rq[3] | (rq[4] << 8), rq[1]});
    }
    std::vector<std::array<int, 4>> expected = {{14, 0, 10, 37}, {14, 1, 10, 37}, {14, 0, 11, 37}, {14, 1, 11, 37}};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 8; ++j)
            expected.push_back({16, j, 10 + k, 37});
    expected.push_back({36, 0, 5, 37});
    expected.push_back({36, 1, 5, 37});
    EXPECT_EQ(page, expected);
}

TEST(WriteKeyList, OldFirmwareSendsNoTimers)
{
    RecordingController ctl;
    const WriteOutcome out = ctl.run({key(generatedId(1), "A", 1, kStatusActive, 99)}, false);
    ASSERT_TRUE(out.ok());
    // Without the two timer requests a page takes 20, and 64 * 20 is 1280. The row's own timer of
    // 99 is dropped without an error.
    EXPECT_EQ(out.requestsSent, 1280);
    EXPECT_TRUE(std::none_of(ctl.requests.begin(), ctl.requests.end(),
                             [](const TMessageBuf& rq) { return rq[0] == ZB30_WRITE_TIMERS; }));
}

TEST(WriteKeyList, RowsPastTheLastSlotAreNotSent)
{
    std::vector<KeyRow> rows;
    for (int i = 0; i < 1030; ++i)
        rows.push_back(key(QString::asprintf("%02X-0000000%05X-01", i & 0xFF, i), "x"));
    RecordingController ctl;
    ASSERT_TRUE(ctl.run(rows, true).ok());
    EXPECT_EQ(ctl.requests.size(), 1408u);
    const KeyWire last = *KeyWireFromText(rows[1023].KeyID);
    EXPECT_EQ(ctl.stored.at(1023).id, last);
    EXPECT_EQ(ctl.stored.size(), 1024u);
}

TEST(WriteKeyList, StopsAtTheFirstFailure)
{
    struct Case {
        int failAt;
        bool refused;
        WriteTable table;
        WriteOutcome::Status status;
    };
    const Case cases[] = {
        {0, false, WriteTable::Keys, WriteOutcome::Status::ExchangeFailed},
        {3, true, WriteTable::Keys, WriteOutcome::Status::AnswerRefused},
        {4, false, WriteTable::Owners, WriteOutcome::Status::ExchangeFailed},
        {19, true, WriteTable::Owners, WriteOutcome::Status::AnswerRefused},
        {20, false, WriteTable::Timers, WriteOutcome::Status::ExchangeFailed},
        {21, true, WriteTable::Timers, WriteOutcome::Status::AnswerRefused},
        {22, true, WriteTable::Keys, WriteOutcome::Status::AnswerRefused},
        {1407, true, WriteTable::Timers, WriteOutcome::Status::AnswerRefused},
    };
    for (const Mode& m : kModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ", request " + std::to_string(c.failAt));
            RecordingController ctl;
            ctl.asJob = m.asJob;
            ctl.failAt = c.failAt;
            ctl.failByRefusal = c.refused;
            std::vector<int> pages;
            const WriteOutcome out = ctl.run({}, true, &pages);
            EXPECT_EQ(out.status, c.status);
            EXPECT_EQ(out.table, c.table);
            EXPECT_EQ(out.requestsSent, c.failAt + 1);
            EXPECT_EQ(ctl.requests.size(), std::size_t(c.failAt + 1));
            EXPECT_EQ(int(pages.size()), c.failAt / 22);
        }
}

TEST(WriteKeyList, FirstUnwireableRow)
{
    struct Case {
        std::vector<QString> ids;
        int expected;
    };
    // The empty-slot ID has a wire form, and the check byte is not compared with the rest, as AF
    // and F6 with the same serial both pass. Lowercase digits, other separators and wrong lengths
    // do not pass.
    const Case cases[] = {
        {{}, -1},
        {{"AF-000000598E15-01", kEmptyKeyId, "F6-000000598E15-01"}, -1},
        {{"AF-000000598E15-01", "af-000000598e15-01"}, 1},
        {{"AF-000000598E15-0"}, 0},
        {{"AF-000000598E15-01", "AF-000000598E15-01X"}, 1},
        {{"AF 000000598E15 01"}, 0},
        {{"AF-00000G598E15-01"}, 0},
        {{""}, 0},
    };
    for (const Case& c : cases) {
        std::vector<KeyRow> rows;
        for (const QString& id : c.ids)
            rows.push_back(key(id));
        EXPECT_EQ(FirstUnwireableRow(rows), c.expected) << (c.ids.empty() ? QString() : c.ids.back()).toStdString();
    }
}
