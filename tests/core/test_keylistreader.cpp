// Reading the whole key table page by page over a recording stand-in for the controller, whose
// block answers are laid out by hand from the slot bytes (the tool's decoders take no part).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "keys/KeyListReader.h"
#include "Printers.h"

using namespace keylist;

namespace {

using Wire = std::array<std::uint8_t, 8>;  // family first, check byte last

// What one slot holds, in the controller's bytes.
struct StoredSlot {
    Wire id{};
    std::array<std::uint8_t, 32> owner{};  // length byte, 30 characters, flat number
    std::uint32_t timer = 0;
};

// Builds a slot from its parts. Copying stops at 30 characters, but the length byte takes the full
// size of the name, so a name of up to 30 characters is needed for a consistent slot.
StoredSlot slot(const Wire& id, const QByteArray& name, std::uint8_t group, std::uint32_t timer = 0)
{
    StoredSlot s;
    s.id = id;
    s.owner[0] = std::uint8_t(name.size());
    for (int i = 0; i < name.size() && i < 30; ++i)
        s.owner[std::size_t(1 + i)] = std::uint8_t(name[i]);
    s.owner[31] = group;
    s.timer = timer;
    return s;
}

// A distinct key for slot n: family 01, serial 00000000nnnn, check byte 33.
Wire idOfSlot(int n)
{
    // The serial is stored with its lowest byte first and written with its highest first. Slot
    // 1023 is 3FF, stored as FF 03, and its text is 33-0000000003FF-01: check byte, serial,
    // family.
    return {0x01, std::uint8_t(n & 0xFF), std::uint8_t(n >> 8), 0, 0, 0, 0, 0x33};
}
QString idTextOfSlot(int n)
{
    return QString::asprintf("33-00000000%04X-01", n);
}

struct Request {
    int code;
    int length;
    int slot;
    // Lets the whole recorded sequence be compared with the expected one.
    bool operator==(const Request&) const = default;
};
void PrintTo(const Request& r, std::ostream* os)
{
    *os << '{' << r.code << ", " << r.length << ", slot " << r.slot << '}';
}

// Answers requests from the stored slots and notes each one, so a test can check both what was
// asked and what was made of the answers. The same exchange serves single requests and whole jobs.
struct RecordingController {
    std::map<int, StoredSlot> stored;  // not "slots": a Qt macro
    std::vector<Request> requests;
    // Indexes start at 0, so with -1 no answer is lost.
    int lostAt = -1;  // index of the request that brings no answer

    ExchangeStatus exchange(const TMessageBuf& rq, TMessageBuf& answer)
    {
        const int index = int(requests.size());
        // The slot number travels low byte first: 1016 is 3F8 and comes as F8 03.
        const int first = rq[2] | (rq[3] << 8);
        // Noted before the loss is decided, so the lost request is part of the record too.
        requests.push_back({rq[0], rq[1], first});
        answer.fill(0);
        if (index == lostAt)
            return ExchangeStatus::Lost;
        // Asks with count first, because indexing the map would add the slot. A slot that was not
        // stored gives a default one, returned by value.
        auto at = [this](int n) { return stored.count(n) ? stored[n] : StoredSlot{}; };
        switch (rq[0]) {
        // Each kind of answer fills 64 bytes: 8 IDs of 8 bytes, 2 owners of 32, or 16 timers of 4.
        case ZB30_READ_KEYS:
            for (int i = 0; i < 8; ++i)
                std::copy_n(at(first + i).id.begin(), 8, answer.begin() + 8 * i);
            break;
        case ZB30_READ_OWNERS:
            for (int i = 0; i < 2; ++i)
                std::copy_n(at(first + i).owner.begin(), 32, answer.begin() + 32 * i);
            break;
        case ZB30_READ_TIMERS:
            for (int i = 0; i < 16; ++i) {
                const std::uint32_t t = at(first + i).timer;
                // Timers go out lowest byte first: 360000 is 57E40 and becomes 40 7E 05 00.
                for (int b = 0; b < 4; ++b)
                    answer[std::size_t(4 * i + b)] = std::uint8_t(t >> (8 * b));
            }
            break;
        }
        return ExchangeStatus::Ok;
    }

    struct Run {
        ReadOutcome outcome;
        std::vector<int> pages;
        std::map<int, std::vector<KeyRow>> rows;  // by page
    };
    // As the device's side runs the read: all requests at once, the caller told of the answers
    // only now and then (every 50, and at the end).
    bool asJob = false;
    JobOutcome runJob(const ExchangeJob& job)
    {
        JobOutcome out;
        for (const TMessageBuf& rq : job.requests) {
            TMessageBuf a{};
            if (exchange(rq, a) == ExchangeStatus::Lost) {
                out.end = JobEnd::Lost;
                break;
            }
            out.answers.push_back(a);
            // The callback gets the answers from the start, not just the new ones. Fifty answers
            // are four pages of 11 and six over, so the reader must cope with a page that is not
            // yet complete.
            if (out.answers.size() % 50 == 0)
                job.progress(out.answers);
        }
        // After a loss this is also the index of the request that failed.
        out.index = out.answers.size();
        // Reported after a loss as well; otherwise whole pages answered since the last report
        // would not be handed on.
        job.progress(out.answers);
        return out;
    }

    Run run()
    {
        Run r;
        const PageRead pageRead = [&r](int page, std::vector<KeyRow>&& rows) {
            r.pages.push_back(page);
            r.rows[page] = std::move(rows);
        };
        // Naming JobRunner selects the reading by job; the other branch passes a function for
        // single requests.
        if (asJob)
            r.outcome = ReadKeyList(JobRunner([this](const ExchangeJob& job) { return runJob(job); }), pageRead);
        else
            r.outcome =
                ReadKeyList([this](const TMessageBuf& rq, TMessageBuf& a) { return exchange(rq, a); }, pageRead);
        return r;
    }
};

}  // namespace

// A page has 16 slots and takes 11 requests: 2 for keys, 8 for owners, 1 for timers. With 64 pages
// that makes 704, and the empty table shows that empty slots are not skipped.
TEST(ReadKeyList, SevenHundredFourRequestsPageByPage)
{
    RecordingController c;
    const RecordingController::Run r = c.run();
    EXPECT_TRUE(r.outcome.ok);
    EXPECT_EQ(r.outcome.requestsSent, 704);

    std::vector<Request> expected;
    for (int page = 0; page < 64; ++page) {
        expected.push_back({ZB30_READ_KEYS, 4, 16 * page});
        expected.push_back({ZB30_READ_KEYS, 4, 16 * page + 8});
        for (int pair = 0; pair < 8; ++pair)
            expected.push_back({ZB30_READ_OWNERS, 4, 16 * page + 2 * pair});
        expected.push_back({ZB30_READ_TIMERS, 4, 16 * page});
    }
    EXPECT_EQ(c.requests, expected);

    // Every page is reported once, in order, even when it holds no key.
    std::vector<int> pages(64);
    for (int p = 0; p < 64; ++p)
        pages[std::size_t(p)] = p;
    EXPECT_EQ(r.pages, pages);
    for (const auto& [page, rows] : r.rows)
        EXPECT_TRUE(rows.empty()) << "page " << page;
}

TEST(ReadKeyList, EachSlotLandsInItsPageInSlotOrder)
{
    RecordingController c;
    // The first and last slot of each block read, and slots of the last page.
    const int filled[] = {0, 1, 7, 8, 9, 14, 15, 16, 31, 500, 1016, 1022, 1023};
    // The remainder keeps the flat number below 200, within the range that is kept as it is.
    for (int n : filled)
        c.stored[n] = slot(idOfSlot(n), "S" + QByteArray::number(n), std::uint8_t(n % 200), std::uint32_t(n));

    const RecordingController::Run r = c.run();
    ASSERT_TRUE(r.outcome.ok);
    std::map<int, std::vector<KeyRow>> expected;
    // The numbers ascend, so each page's expected rows build up in slot order.
    for (int n : filled)
        expected[n / 16].push_back(KeyRow{idTextOfSlot(n), QStringLiteral("S%1").arg(n), n % 200, kStatusActive, n});
    for (int page = 0; page < 64; ++page) {
        SCOPED_TRACE(page);
        const auto it = r.rows.find(page);
        // An empty page must be present in the map as well, since the reader reports it with no
        // rows.
        ASSERT_NE(it, r.rows.end());
        EXPECT_EQ(it->second, expected.count(page) ? expected[page] : std::vector<KeyRow>{});
    }
}

TEST(ReadKeyList, WhatASlotHoldsBecomesTheRow)
{
    struct Case {
        const char* what;
        StoredSlot stored;
        std::optional<KeyRow> row;  // nullopt: no row
    };
    const Wire keyA{0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF};  // AF-000000598E15-01
    const QString idA = QStringLiteral("AF-000000598E15-01");
    // A length of 31 exceeds the 30 characters there is room for. The owner is dropped, but the
    // flat number, which has its own byte, is kept.
    StoredSlot badLength = slot(keyA, "Mara", 7);
    badLength.owner[0] = 31;
    // In the inactive key the top serial byte is 8A: the 8 is shown as 0 and the status stays
    // empty. With 90 the digit is kept and the key is active, so the digit 8 counts, not the top
    // bit. The timer of -1 is passed on unchanged; this reader does not limit it as the file
    // reader does.
    const Case cases[] = {
        {"active key", slot(keyA, "Petar", 12, 0), KeyRow{idA, "Petar", 12, kStatusActive, 0}},
        {"inactive: 8 as the first serial digit, check byte as stored",
         slot({0x01, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x8A, 0x12}, "Mara", 3),
         KeyRow{"12-0ABCDEF01234-01", "Mara", 3, QString(), 0}},
        {"9 as the first serial digit stays active", slot({0x01, 0xAA, 0, 0, 0, 0, 0x90, 0x33}, "Ana", 0),
         KeyRow{"33-9000000000AA-01", "Ana", 0, kStatusActive, 0}},
        {"flat number 250 is kept", slot(keyA, "x", 250), KeyRow{idA, "x", 250, kStatusActive, 0}},
        {"flat number 251 reads as 0", slot(keyA, "x", 251), KeyRow{idA, "x", 0, kStatusActive, 0}},
        {"flat number 255 reads as 0", slot(keyA, "x", 255), KeyRow{idA, "x", 0, kStatusActive, 0}},
        {"owner of 30 characters", slot(keyA, QByteArray(30, 'Z'), 1),
         KeyRow{idA, QString(30, QLatin1Char('Z')), 1, kStatusActive, 0}},
        {"owner length byte 31 gives no owner", badLength, KeyRow{idA, QString(), 7, kStatusActive, 0}},
        {"Windows-1250 letters",
         slot(keyA,
              "\xD0or\xF0"
              "e \xE8",
              0),
         KeyRow{idA, QStringLiteral("Đorđe č"), 0, kStatusActive, 0}},
        {"timer as a signed number", slot(keyA, "x", 1, 0xFFFFFFFFu), KeyRow{idA, "x", 1, kStatusActive, -1}},
        {"timer of ten hours", slot(keyA, "x", 1, 360000), KeyRow{idA, "x", 1, kStatusActive, 360000}},
        {"empty slot with leftovers gives no row", slot({}, "Stari", 9, 77), std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RecordingController c;
        c.stored[21] = k.stored;  // page 1, second block, an odd slot
        const RecordingController::Run r = c.run();
        ASSERT_TRUE(r.outcome.ok);
        // Slot 21 lies on page 1, which holds slots 16 to 31. A page that was not reported would
        // make at() throw.
        const std::vector<KeyRow>& rows = r.rows.at(1);
        if (!k.row) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], *k.row);
    }
}

TEST(ReadKeyList, StopsAtTheFirstLostAnswerAndNamesItsTable)
{
    struct Case {
        const char* what;
        int lostAt;  // request index: 11 per page, keys 0-1, owners 2-9, timers 10
        ReadTable table;
    };
    const Case cases[] = {
        {"first keys request", 0, ReadTable::Keys},
        {"second keys request of page 30", 30 * 11 + 1, ReadTable::Keys},
        {"first owners request of page 30", 30 * 11 + 2, ReadTable::Owners},
        {"last owners request of page 63", 63 * 11 + 9, ReadTable::Owners},
        {"timers of page 0", 10, ReadTable::Timers},
        {"the very last request", 703, ReadTable::Timers},
    };
    // Both ways of reading must give the same result, although a job hears of its answers in
    // batches.
    for (const bool asJob : {false, true})
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (asJob ? ", as a job" : ""));
            RecordingController c;
            c.asJob = asJob;
            c.stored[0] = slot(idOfSlot(0), "Prvi", 1);
            // Slot 479 is the last one of page 29, the last whole page when page 30 fails.
            c.stored[16 * 29 + 15] = slot(idOfSlot(16 * 29 + 15), "Zadnji pre", 2);
            c.lostAt = k.lostAt;
            const RecordingController::Run r = c.run();
            EXPECT_FALSE(r.outcome.ok);
            EXPECT_EQ(r.outcome.table, k.table);
            // The lost request counts as sent.
            EXPECT_EQ(r.outcome.requestsSent, k.lostAt + 1);
            EXPECT_EQ(int(c.requests.size()), k.lostAt + 1) << "asked on after the failure";
            // Only whole pages are handed on, in order, each with its own rows.
            std::vector<int> pages(std::size_t(k.lostAt / 11));
            // The division gives the whole pages before the loss: 10 / 11 is 0, so no page; 331 /
            // 11 is 30, so pages 0 to 29; 703 / 11 is 63, so the last page is not handed on.
            std::iota(pages.begin(), pages.end(), 0);
            EXPECT_EQ(r.pages, pages);
            // Below 11 requests page 0 is not complete, and there is nothing to look up.
            if (k.lostAt >= 11) {
                ASSERT_EQ(r.rows.at(0).size(), 1u);
                EXPECT_EQ(r.rows.at(0)[0].Owner, QStringLiteral("Prvi"));
            }
            if (k.lostAt >= 30 * 11) {
                ASSERT_EQ(r.rows.at(29).size(), 1u);
                EXPECT_EQ(r.rows.at(29)[0].Owner, QStringLiteral("Zadnji pre"));
            }
        }
}
