// The simulated controller: every answer is checked against byte vectors written out by hand,
// so the tool's own encoders never take part.

#include <gtest/gtest.h>

#include <initializer_list>

#include "sim/SimController.h"
#include "SimRequests.h"

namespace {

// A 37-byte key-list write with its unit number.
TMessageBuf ListWrite(int code, int sub, int unit)
{
    // The unit is a 16-bit number with its low byte first, so unit 127 is sent as 127, 0. What sub
    // and unit select depends on the command. The payload from byte 5 on stays 0 until the caller
    // fills it.
    TMessageBuf b{};
    b[0] = std::uint8_t(code);
    b[1] = 37;
    b[2] = std::uint8_t(sub);
    b[3] = std::uint8_t(unit & 0xFF);
    b[4] = std::uint8_t(unit >> 8);
    return b;
}

TMessageBuf BlockRead(int code, int slot)
{
    return Msg({code, 4, slot & 0xFF, slot >> 8});
}

// Stored in wire order, which is the reverse of the text: byte 0 is the last group, 01, and byte 7
// the first, AF, with the six bytes between them reversed as well.
const SimController::Id kKeyA{0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF};  // AF-000000598E15-01

// An id that carries a slot or event number in bytes 1 and 2, so 1000 becomes E8 03. The fixed
// 0x01 and 0x33 at the ends keep Marked(0) apart from the all-zero id of an empty slot.
SimController::Id Marked(int n)
{
    return {0x01, std::uint8_t(n), std::uint8_t(n >> 8), 0, 0, 0, 0, 0x33};
}

}  // namespace

TEST(SimControllerConfig, Config0CarriesFactsAtTheirBytes)
{
    SimController c("ZUBO-30LOG");
    auto& st = c.state();
    st.serialNumber = "45001";
    st.versionByte = 0x13;
    st.maxKeys = 0x010400;
    st.identification = "Ulaz A";
    st.loginState = 2;

    const TMessageBuf a = Ask(c, Msg({3, 2}));
    EXPECT_EQ(a[0], 3);
    EXPECT_EQ(a[1], 64);
    EXPECT_EQ(a[2], 10);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&a[3]), 10), "ZUBO-30LOG");
    EXPECT_EQ(a[18], 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&a[19]), 5), "45001");
    EXPECT_EQ(a[27], 0x13);
    EXPECT_EQ(a[28], 0x00);
    EXPECT_EQ(a[29], 0x04);
    EXPECT_EQ(a[30], 0x01);
    EXPECT_EQ(a[31], 6);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&a[32]), 6), "Ulaz A");
    EXPECT_EQ(a[63], 2);
}

TEST(SimControllerConfig, OversizedTextsKeepTheirLengthByteButStayInTheirField)
{
    SimController c;
    // Each text is one character longer than its field, which holds 15 for the model, 8 for the
    // serial number and 31 for the name. The length byte still tells the full count, so a reader
    // of the answer cannot take it as the number of bytes in the field.
    c.state().model = QString(16, QLatin1Char('M'));
    c.state().serialNumber = QString(9, QLatin1Char('9'));
    c.state().identification = QString(32, QLatin1Char('I'));
    c.state().loginState = 0;

    const TMessageBuf a = Ask(c, Msg({3, 2}));
    EXPECT_EQ(a[2], 16);
    EXPECT_EQ(a[17], 'M');
    EXPECT_EQ(a[18], 9);  // not overwritten by a 16th model character
    EXPECT_EQ(a[26], '9');
    EXPECT_EQ(a[27], c.state().versionByte);
    EXPECT_EQ(a[31], 32);
    EXPECT_EQ(a[62], 'I');
    EXPECT_EQ(a[63], 0);  // login state survives a 32-character name
}

TEST(SimControllerConfig, Config1And2CarryMastersAndSettings)
{
    SimController c("ZUBO-30WiFi");
    auto& st = c.state();
    // The empty entry in the middle shows that each master keeps its own place: entries start at
    // bytes 2, 10 and 18 and are not moved up over a gap.
    st.masters = {kKeyA, SimController::Id{}, Marked(7)};
    st.wifiMasters = {SimController::Id{}, kKeyA, SimController::Id{}};
    st.password = "1234";
    st.operatingMode = 2;
    st.lockOnTime = 12960000;    // 00 C1 C5
    st.protectivePause = 72000;  // 40 19 01

    const TMessageBuf a = Ask(c, Msg({9, 2}));
    EXPECT_EQ(a[0], 9);
    EXPECT_EQ(a[1], 64);
    EXPECT_EQ(a[2], 0x01);
    EXPECT_EQ(a[9], 0xAF);
    EXPECT_EQ(a[10], 0);
    EXPECT_EQ(a[17], 0);
    EXPECT_EQ(a[19], 7);
    EXPECT_EQ(a[25], 0x33);
    EXPECT_NE(a[26], 0);
    EXPECT_EQ(a[27], 2);
    EXPECT_EQ(a[28], 0x00);
    EXPECT_EQ(a[29], 0xC1);
    EXPECT_EQ(a[30], 0xC5);
    EXPECT_EQ(a[31], 0x40);
    EXPECT_EQ(a[32], 0x19);
    EXPECT_EQ(a[33], 0x01);

    const TMessageBuf w = Ask(c, Msg({18, 2}));
    EXPECT_EQ(w[0], 18);
    EXPECT_EQ(w[1], 64);
    EXPECT_EQ(w[2], 0);
    EXPECT_EQ(w[10], 0x01);
    EXPECT_EQ(w[17], 0xAF);
    EXPECT_EQ(w[18], 0);

    st.password.clear();
    EXPECT_EQ(Ask(c, Msg({9, 2}))[26], 0);
}

TEST(SimControllerLogin, PasswordIsJudgedByteForByte)
{
    struct Case {
        const char* stored;
        QByteArray sent;
        int result;
    };
    // Result 0 accepts and 2 refuses. A shared beginning is not enough in either direction: 123
    // and 12345 both fail against 1234. With no password stored, an empty one is accepted and x is
    // refused. 31 characters fill the request's field, bytes 3 to 33.
    const Case cases[] = {
        {"1234", "1234", 0},
        {"1234", "123", 2},
        {"1234", "12345", 2},
        {"1234", "1235", 2},
        {"1234", "", 2},
        {"", "", 0},
        {"", "x", 2},
        {"abcdefghijklmnopqrstuvwxyz01234", "abcdefghijklmnopqrstuvwxyz01234", 0},  // 31 characters
    };
    for (const Case& k : cases) {
        SimController c;
        c.state().password = QString::fromLatin1(k.stored);
        TMessageBuf rq = Msg({2, 34, int(k.sent.size())});
        for (int i = 0; i < k.sent.size(); ++i)
            rq[3 + i] = std::uint8_t(k.sent[i]);
        const TMessageBuf a = Ask(c, rq);
        EXPECT_EQ(a[0], 2);
        EXPECT_EQ(a[1], 3);
        EXPECT_EQ(a[2], k.result) << k.stored << " / " << k.sent.constData();
        EXPECT_EQ(c.state().loggedIn, k.result == 0);
    }
}

TEST(SimControllerTexts, TravelAsTheWindows1250BytesTheControllerHolds)
{
    // č E8, š 9A, Č C8, đ F0, ž 9E; a Latin-1 reading would give other bytes for all of them.
    const QString name = QString::fromUtf16(u"\u010Ca\u010Dak \u0111\u017E");
    const QByteArray bytes("\xC8"
                           "a"
                           "\xE8"
                           "ak "
                           "\xF0\x9E");

    SimController c;
    c.state().identification = name;
    const TMessageBuf config0 = Ask(c, Msg({3, 2}));
    EXPECT_EQ(config0[31], bytes.size());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&config0[32]), int(bytes.size())), bytes);

    // Builds a request from two header bytes, the byte count at 2 and the encoded text from byte 3
    // on. The same shape serves the name (5), password (12) and login (2) commands.
    auto withText = [&](std::initializer_list<int> head) {
        TMessageBuf rq = Msg(head);
        rq[2] = std::uint8_t(bytes.size());
        std::copy(bytes.begin(), bytes.end(), rq.begin() + 3);
        return rq;
    };
    // Cleared first, since the name left from above would let the next check pass without a write.
    c.state().identification.clear();
    Ask(c, withText({5, 34}));
    EXPECT_EQ(c.state().identification, name);

    Ask(c, withText({12, 34}));
    EXPECT_EQ(c.state().password, name);
    EXPECT_EQ(Ask(c, withText({2, 34}))[2], 0);
    // Each character is cut to the low byte of its Unicode number: č, U+010D, becomes 0x0D where
    // the controller holds 0xE8. The length is still 8, so the refusal comes from the bytes and
    // not from the count.
    TMessageBuf lowBytes = withText({2, 34});
    for (int i = 0; i < name.size(); ++i)
        lowBytes[3 + i] = std::uint8_t(name[i].unicode() & 0xFF);
    EXPECT_EQ(Ask(c, lowBytes)[2], 2);
}

TEST(SimControllerLogin, LengthBeyondTheFieldIsRefusedWithoutReadingPastIt)
{
    SimController c;
    c.state().password = "1234";
    // The four characters match the stored password, so a controller that ignored the length would
    // accept them. 255 reaches past the end of the 64-byte message, and the answer must be a
    // refusal.
    TMessageBuf rq = Msg({2, 34, 255, '1', '2', '3', '4'});
    EXPECT_EQ(Ask(c, rq)[2], 2);
}

TEST(SimControllerLogin, ChangingThePasswordSetsTheNextLoginState)
{
    SimController c;
    // Login state 0 goes with no password and 2 with one that is set; a password write moves
    // between the two. State 1 is left alone, as the end of the test shows.
    c.state().loginState = 0;
    Ask(c, Msg({12, 34, 4, 'a', 'b', 'c', 'd'}));
    EXPECT_EQ(c.state().password, "abcd");
    EXPECT_EQ(Ask(c, Msg({3, 2}))[63], 2);

    const TMessageBuf a = Ask(c, Msg({12, 34, 0}));
    EXPECT_EQ(a[0], 12);
    EXPECT_EQ(a[1], 2);
    EXPECT_TRUE(c.state().password.isEmpty());
    EXPECT_EQ(Ask(c, Msg({3, 2}))[63], 0);

    // A controller waiting for its master key keeps waiting.
    c.state().loginState = 1;
    Ask(c, Msg({12, 34, 3, 'x', 'y', 'z'}));
    EXPECT_EQ(Ask(c, Msg({3, 2}))[63], 1);
}

TEST(SimControllerRequests, UnknownOrMisframedRequestsGetNoAnswer)
{
    SimController c;
    const TMessageBuf requests[] = {
        Msg({17, 2}),                      // not in the table
        Msg({202, 2}),                     // sent by the controller, never to it
        Msg({0, 0}),         Msg({3, 3}),  // config 0 with a wrong length byte
        Msg({14, 36, 0, 0}),               // key write one byte short
        Msg({2, 33, 0}),
    };
    for (const auto& rq : requests)
        EXPECT_TRUE(c.handle(rq).empty()) << int(rq[0]) << "," << int(rq[1]);
    // Requests are logged and counted even when they get no answer: the misframed {3, 3} is the
    // one counted for command 3.
    EXPECT_EQ(c.requestLog().size(), std::size(requests));
    EXPECT_EQ(c.requestCount(3), 1);
}

TEST(SimControllerRequests, EveryTableCommandIsAnsweredWithItsHeader)
{
    struct Case {
        int code, requestLength, answerLength;
    };
    // Commands 13, 15 and 35 have no row, as their answers are raw table data without a code and
    // length in front.
    const Case cases[] = {
        {1, 2, 3},   {2, 34, 3},  {3, 2, 64},  {4, 2, 11},  {5, 34, 2},  {6, 10, 3},  {7, 11, 2},  {8, 7, 2},
        {9, 2, 64},  {10, 10, 2}, {11, 26, 2}, {12, 34, 2}, {14, 37, 5}, {16, 37, 5}, {18, 2, 64}, {20, 26, 2},
        {23, 40, 2}, {30, 2, 64}, {31, 3, 2},  {32, 6, 54}, {36, 37, 5}, {230, 3, 2}, {251, 2, 2},
    };
    for (const Case& k : cases) {
        SimController c("ZUBO-30WiFi");
        const TMessageBuf a = Ask(c, Msg({k.code, k.requestLength, 0, 0, 0, 0, 1, 1, 0x24}));
        EXPECT_EQ(a[0], k.code);
        EXPECT_EQ(a[1], k.answerLength) << "command " << k.code;
    }
}

TEST(SimControllerKeys, PresentKeyAnswer)
{
    SimController c;
    TMessageBuf a = Ask(c, Msg({4, 2}));
    EXPECT_EQ(a[0], 4);
    EXPECT_EQ(a[1], 11);
    EXPECT_EQ(a[2], 0);

    c.state().presentKey = kKeyA;
    a = Ask(c, Msg({4, 2}));
    EXPECT_NE(a[2], 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a[3 + i], kKeyA[i]);
}

// The three key-list writes, each as the slots one request fills and what a slot then holds.
struct SlotWrite {
    int code;
    int slotsPerRequest;
    void (*fill)(TMessageBuf& rq, int firstSlot);           // the payload from byte 5
    bool (*holds)(const SimController::Slot& s, int slot);  // what fill put there
    // True for a slot this write has not reached. It looks at the write's own field alone, which
    // is enough because each row starts a new controller and sends one request.
    bool (*untouched)(const SimController::Slot& s);
};

// Command 14 carries four ids of 8 bytes in bytes 5 to 36, which fills the request exactly.
// Marked(first + e) ties each id to its slot, so ids in the wrong order fail as well as ids in the
// wrong place.
const SlotWrite kKeyWrite{14, 4,
                          [](TMessageBuf& rq, int first) {
                              for (int e = 0; e < 4; ++e) {
                                  const auto id = Marked(first + e);
                                  std::copy(id.begin(), id.end(), rq.begin() + 5 + 8 * e);
                              }
                          },
                          [](const SimController::Slot& s, int slot) { return s.id == Marked(slot); },
                          [](const SimController::Slot& s) { return s.id == SimController::Id{}; }};

// Command 16 carries one owner record of 32 bytes, from request byte 5 on: the name's length at
// record byte 0, the name from 1, and a number in the last byte, which is request byte 36 and
// record byte 31.
const SlotWrite kOwnerWrite{16, 1,
                            [](TMessageBuf& rq, int) {
                                rq[5] = 5;
                                for (int i = 0; i < 5; ++i)
                                    rq[6 + i] = std::uint8_t("Petar"[i]);
                                rq[36] = 42;
                            },
                            [](const SimController::Slot& s, int) {
                                return s.owner[0] == 5 && s.owner[1] == 'P' && s.owner[5] == 'r' && s.owner[31] == 42;
                            },
                            [](const SimController::Slot& s) { return s.owner[0] == 0 && s.owner[31] == 0; }};

const SlotWrite kTimerWrite{
    36, 8,
    [](TMessageBuf& rq, int first) {
        for (int e = 0; e < 8; ++e) {
            // The four bytes of a value differ, so a swapped byte order cannot pass: slot 1000 is
            // 0x010206E8 and goes out as E8 06 02 01.
            const std::uint32_t v = 0x01020300u + std::uint32_t(first + e);
            rq[5 + 4 * e] = v & 0xFF;
            rq[6 + 4 * e] = (v >> 8) & 0xFF;
            rq[7 + 4 * e] = (v >> 16) & 0xFF;
            rq[8 + 4 * e] = v >> 24;
        }
    },
    [](const SimController::Slot& s, int slot) { return s.timer == 0x01020300u + std::uint32_t(slot); },
    [](const SimController::Slot& s) { return s.timer == 0; }};

// Keys: block of 8 slots, half of 4. Owners: block of 8, position 0..7. Timers: page of 16,
// half of 8.
TEST(SimControllerKeys, ListWritesLandInTheSlotsTheirAddressNames)
{
    struct Case {
        const char* what;
        const SlotWrite& table;
        int sub, unit, firstSlot;
    };
    // Keys start at block * 8 + half * 4, so block 127, half 1 is 1020. Owners are at block * 8 +
    // position, so 3 and 5 give 29. Timers start at page * 16 + half * 8, so 62 and 1 give 1000.
    // The last row of each kind reaches slot 1023, the end of the table.
    const Case cases[] = {
        {"keys, block 0, half 0", kKeyWrite, 0, 0, 0},
        {"keys, block 0, half 1", kKeyWrite, 1, 0, 4},
        {"keys, block 1, half 0", kKeyWrite, 0, 1, 8},
        {"keys, block 2, half 1", kKeyWrite, 1, 2, 20},
        {"keys, block 125, half 0", kKeyWrite, 0, 125, 1000},
        {"keys, last block, half 1", kKeyWrite, 1, 127, 1020},
        {"owner, block 0, position 0", kOwnerWrite, 0, 0, 0},
        {"owner, block 0, position 7", kOwnerWrite, 7, 0, 7},
        {"owner, block 1, position 0", kOwnerWrite, 0, 1, 8},
        {"owner, block 3, position 5", kOwnerWrite, 5, 3, 29},
        {"owner, last block, position 7", kOwnerWrite, 7, 127, 1023},
        {"timers, page 0, half 0", kTimerWrite, 0, 0, 0},
        {"timers, page 0, half 1", kTimerWrite, 1, 0, 8},
        {"timers, page 1, half 0", kTimerWrite, 0, 1, 16},
        {"timers, page 62, half 1", kTimerWrite, 1, 62, 1000},
        {"timers, last page, half 1", kTimerWrite, 1, 63, 1016},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SimController c;
        TMessageBuf rq = ListWrite(k.table.code, k.sub, k.unit);
        k.table.fill(rq, k.firstSlot);
        const TMessageBuf a = Ask(c, rq);
        EXPECT_EQ(a[0], k.table.code);
        EXPECT_EQ(a[1], 5);
        EXPECT_NE(a[2], 0);
        EXPECT_EQ(a[3], k.unit & 0xFF);
        EXPECT_EQ(a[4], k.unit >> 8);
        // The whole table is searched, not just the target, so a write that also touches a
        // neighbour fails. For keys at 1020 the slots 1020 to 1023 must hold the payload and the
        // rest must be empty.
        for (int s = 0; s < SimController::kSlots; ++s) {
            const SimController::Slot& slot = c.state().keySlots[std::size_t(s)];
            const bool written = s >= k.firstSlot && s < k.firstSlot + k.table.slotsPerRequest;
            EXPECT_TRUE(written ? k.table.holds(slot, s) : k.table.untouched(slot)) << "slot " << s;
        }
    }
}

TEST(SimControllerKeys, WritesOutsideTheTableAreRefusedAndChangeNothing)
{
    struct Case {
        int code, sub, unit;
    };
    // One step past each limit: 2 halves or 8 positions for sub, 128 blocks or 64 pages for unit.
    // The last row tries the largest address two bytes can hold.
    const Case cases[] = {{14, 2, 0}, {14, 0, 128}, {16, 8, 0}, {16, 0, 128}, {36, 2, 0}, {36, 0, 64}, {14, 0, 0xFFFF}};
    for (const Case& k : cases) {
        SimController c;
        TMessageBuf rq = ListWrite(k.code, k.sub, k.unit);
        // A payload of 0x5A bytes makes a stray write visible, since zeros would look like an
        // empty slot. The fill also wipes the header ListWrite made, so it is set again below.
        rq.fill(0x5A);
        rq[0] = std::uint8_t(k.code);
        rq[1] = 37;
        rq[2] = std::uint8_t(k.sub);
        rq[3] = std::uint8_t(k.unit & 0xFF);
        rq[4] = std::uint8_t(k.unit >> 8);
        const TMessageBuf a = Ask(c, rq);
        EXPECT_EQ(a[1], 5);
        EXPECT_EQ(a[2], 0) << k.code << " sub " << k.sub << " unit " << k.unit;
        for (const auto& slot : c.state().keySlots) {
            ASSERT_EQ(slot.id, SimController::Id{});
            ASSERT_EQ(slot.owner[0], 0);
            ASSERT_EQ(slot.timer, 0u);
        }
    }
}

TEST(SimControllerKeys, BlockReadsReturnRawTableDataFromTheAddressedSlot)
{
    SimController c;
    for (int s = 0; s < SimController::kSlots; ++s)
        c.setSlot(s, Marked(s), QByteArray("N") + QByteArray::number(s), std::uint8_t(s % 251), 1000u + s);
    // An owner record of 30 characters and one whose length byte is out of range.
    c.setSlot(3, Marked(3), QByteArray(30, 'x'), 250, 0);
    c.state().keySlots[2].owner[0] = 31;

    TMessageBuf a = Ask(c, BlockRead(13, 8));  // second half of the first page: bytes 8, 0
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a[8 * i], 0x01);
        EXPECT_EQ(a[8 * i + 1], 8 + i);
        EXPECT_EQ(a[8 * i + 7], 0x33);
    }

    a = Ask(c, BlockRead(13, 1000));  // bytes 232, 3
    EXPECT_EQ(a[1], 1000 & 0xFF);
    EXPECT_EQ(a[2], 1000 >> 8);
    EXPECT_EQ(a[8 * 7 + 1], 1007 & 0xFF);

    // An owner read returns two 32-byte records: slot 2 from byte 0 and slot 3 from byte 32. The
    // 30 characters of slot 3 take bytes 33 to 62, which leaves byte 63 for the number 250.
    a = Ask(c, BlockRead(15, 2));
    EXPECT_EQ(a[0], 31);
    EXPECT_EQ(a[32], 30);
    EXPECT_EQ(a[32 + 30], 'x');
    EXPECT_EQ(a[32 + 31], 250);

    a = Ask(c, BlockRead(35, 16));
    for (int i = 0; i < 16; ++i) {
        // The top byte is widened to 32 bits unsigned before the shift; as an int, a value of 0x80
        // or more moved up by 24 would not fit.
        const std::uint32_t v = a[4 * i] | a[4 * i + 1] << 8 | a[4 * i + 2] << 16 | std::uint32_t(a[4 * i + 3]) << 24;
        EXPECT_EQ(v, 1016u + i);
    }

    // Reads that run past slot 1023 give zeros there.
    a = Ask(c, BlockRead(13, 1020));
    // Slots 1020 to 1023 are the first four ids, bytes 0 to 31. The four ids beyond the table come
    // as zeros, so a read across the end is answered and not refused.
    EXPECT_EQ(a[8 * 3 + 1], 1023 & 0xFF);
    for (int i = 32; i < 64; ++i)
        EXPECT_EQ(a[i], 0) << i;
    a = Ask(c, BlockRead(35, 0xFFFF));
    EXPECT_EQ(a, TMessageBuf{});
}

TEST(SimControllerKeys, IdTextHelpersFollowTheWireOrder)
{
    EXPECT_EQ(SimController::idFromText("AF-000000598E15-01"), kKeyA);
    EXPECT_EQ(SimController::idToText(kKeyA), "AF-000000598E15-01");
    EXPECT_EQ(SimController::idToText(SimController::idFromText("0A-80FF00000001-1B")), "0A-80FF00000001-1B");
    // The last byte, AF, is not passed in: makeKeyId works it out from its two arguments. For
    // zeros it comes out as 0, which makes that key the same as the id of an empty slot.
    EXPECT_EQ(SimController::makeKeyId(0x01, 0x000000598E15), kKeyA);
    EXPECT_EQ(SimController::makeKeyId(0x00, 0), SimController::Id{});
    EXPECT_EQ(SimController::makeKeyId(0xFF, 0xFFFFFFFFFFFF)[7], 0x14);
}

TEST(SimControllerSettings, WritesAreKept)
{
    SimController c("ZUBO-30WiFi");
    auto& st = c.state();

    Ask(c, Msg({10, 10, 2, 0x00, 0xC1, 0xC5, 0x40, 0x19, 0x01, 0}));
    EXPECT_EQ(st.operatingMode, 2);
    EXPECT_EQ(st.lockOnTime, 12960000u);
    EXPECT_EQ(st.protectivePause, 72000u);

    TMessageBuf masters = Msg({11, 26});
    std::copy(kKeyA.begin(), kKeyA.end(), masters.begin() + 18);
    Ask(c, masters);
    EXPECT_EQ(st.masters[0], SimController::Id{});
    EXPECT_EQ(st.masters[2], kKeyA);
    // The same payload under command 20 goes to the other list, wifiMasters.
    masters[0] = 20;
    Ask(c, masters);
    EXPECT_EQ(st.wifiMasters[2], kKeyA);

    Ask(c, Msg({5, 34, 6, 'M', 'a', 'g', 'a', 'c', 'i'}));
    EXPECT_EQ(st.identification, "Magaci");
    Ask(c, Msg({5, 34, 32, 'x'}));  // longer than the field: an empty name
    EXPECT_TRUE(st.identification.isEmpty());

    Ask(c, Msg({7, 11, 5, '4', '5', '0', '0', '1', 0, 0, 0}));
    EXPECT_EQ(st.serialNumber, "45001");
    EXPECT_EQ(Ask(c, Msg({3, 2}))[18], 5);

    Ask(c, Msg({31, 3, 1}));
    EXPECT_EQ(st.logFlags, 1);
    EXPECT_EQ(Ask(c, Msg({30, 2}))[25], 1);

    // Name length 6 is at byte 2 and password length 8 at byte 18, then channel 7 at 34,
    // encryption 3 at 35 and the time limit from 36 on: A0 BB 0D 00 is 0x0DBBA0, or 900000 ms.
    Ask(c, Msg({23,  40,  6,   'L', 'i', 'f', 't', '_', '1', 0, 0, 0, 0, 0, 0, 0, 0,    0,    8,    '1',
                '2', '3', '4', '5', '6', '7', '8', 0,   0,   0, 0, 0, 0, 0, 7, 3, 0xA0, 0xBB, 0x0D, 0x00}));
    EXPECT_EQ(st.apSsid, "Lift_1");
    EXPECT_EQ(st.apPassword, "12345678");
    EXPECT_EQ(st.apChannel, 7);
    EXPECT_EQ(st.apEncryption, 3);
    EXPECT_EQ(st.apTimeLimitMs, 900000u);
}

TEST(SimControllerSettings, DeviceTypeRenamesTheModel)
{
    const char* names[] = {"ZUBO-30USB", "ZUBO-30LOG", "ZUBO-30WiFi", "ZUBO-30ACC"};
    for (int t = 0; t < 4; ++t) {
        SimController c("ZUBO-30LOG");
        Ask(c, Msg({230, 3, t}));
        EXPECT_EQ(c.state().deviceType, t);
        EXPECT_EQ(c.state().model, names[t]);
    }
    SimController c("ZUBO-30LOG");
    Ask(c, Msg({230, 3, 9}));
    EXPECT_EQ(c.state().model, "ZUBO-30LOG");
}

TEST(SimControllerLog, ClockSettingIsReportedAndLogged)
{
    SimController c("ZUBO-30LOG");
    // A known time is set before the write, because the event must record the old time next to the
    // new one. This call itself logs nothing: the write below is expected to be event 1.
    c.setClock(QDateTime(QDate(2025, 12, 31), QTime(23, 0, 5)));

    // 31 December 2025, 23:59:58
    const TMessageBuf a = Ask(c, Msg({6, 10, 0x58, 0x59, 0x23, 0x01, 0x31, 0x12, 0x25, 0}));
    EXPECT_EQ(a[0], 6);
    EXPECT_EQ(a[1], 3);
    EXPECT_EQ(a[2], 252);
    const QDateTime set(QDate(2025, 12, 31), QTime(23, 59, 58));
    EXPECT_EQ(c.clockNow(), set);
    EXPECT_EQ(c.state().lastSync, set);

    const TMessageBuf s = Ask(c, Msg({30, 2}));
    const int clock[] = {0x58, 0x59, 0x23, -1, 0x31, 0x12, 0x25};
    for (int i = 0; i < 7; ++i) {
        if (clock[i] < 0)
            continue;
        EXPECT_EQ(s[2 + i], clock[i]) << i;
        EXPECT_EQ(s[10 + i], clock[i]) << i;
    }
    EXPECT_EQ(s[21], 1);  // the setting is the first event
    EXPECT_EQ(s[22], 0);

    ASSERT_EQ(c.state().events.size(), 1u);
    // The event holds two stamps, the old time from byte 0 and the new one from byte 8, both from
    // seconds to year, and the value 5 in byte 15.
    const auto& raw = c.state().events[0].raw;
    EXPECT_EQ(raw[0], 0x05);  // old time: 23:00:05
    EXPECT_EQ(raw[1], 0x00);
    EXPECT_EQ(raw[2], 0x23);
    EXPECT_EQ(raw[8], 0x58);
    EXPECT_EQ(raw[14], 0x25);
    EXPECT_EQ(raw[15], 5);
}

TEST(SimControllerLog, ImpossibleClockIsRefusedAndModelsWithoutLogDoNotLog)
{
    SimController c("ZUBO-30LOG");
    const QDateTime before = c.clockNow();
    // The month byte 0x13 reads as 13. A refused clock must leave the time and the event list as
    // they were, and the result must differ from 252, the value for a clock that was taken.
    EXPECT_NE(Ask(c, Msg({6, 10, 0x00, 0x00, 0x10, 0x01, 0x01, 0x13, 0x25, 0}))[2], 252);
    EXPECT_EQ(c.clockNow(), before);
    EXPECT_TRUE(c.state().events.empty());

    SimController usb("ZUBO-30USB");
    EXPECT_EQ(Ask(usb, Msg({6, 10, 0x00, 0x00, 0x10, 0x01, 0x01, 0x12, 0x25, 0}))[2], 252);
    EXPECT_TRUE(usb.state().events.empty());
}

TEST(SimControllerLog, RawClockBytesAreSentVerbatimAndNoSyncReadsAsNoDate)
{
    SimController c("ZUBO-30LOG");
    // rawClock replaces the computed stamp in the answer, so bytes that form no date can be sent.
    // The month is the sixth byte of a stamp: 2 + 5 = 7 for the clock and 10 + 5 = 15 for the last
    // synchronisation.
    c.state().rawClock = std::array<std::uint8_t, 7>{0x00, 0x00, 0x10, 0x01, 0x01, 0x13, 0x25};
    const TMessageBuf s = Ask(c, Msg({30, 2}));
    EXPECT_EQ(s[7], 0x13);
    EXPECT_EQ(s[15], 0);  // never synchronised: month 0
}

TEST(SimControllerLog, EventsAreReadByRingSlot)
{
    SimController c("ZUBO-30LOG");
    // Three more events than the ring's 8192 slots. Event r goes to slot (r - 1) % 8192, so 8193
    // to 8195 overwrite 1 to 3 in slots 0 to 2, and event 4 in slot 3 is the oldest left.
    // Marked(r) puts the number into the id, where it can be read back.
    for (int r = 1; r <= 8195; ++r)
        c.addEvent(SimController::makeEvent(Marked(r), QDateTime(QDate(2024, 3, 7), QTime(13, 5, 9)), 2));
    EXPECT_EQ(c.state().totalActivations, 8195u);
    EXPECT_EQ(c.state().events.size(), 8192u);

    const TMessageBuf st = Ask(c, Msg({30, 2}));
    EXPECT_EQ(st[21], 8195 & 0xFF);
    EXPECT_EQ(st[22], (8195 >> 8) & 0xFF);
    EXPECT_EQ(st[23], 0);

    auto number = [](const TMessageBuf& a, int k) { return a[6 + 16 * k + 1] | a[6 + 16 * k + 2] << 8; };
    struct Case {
        int slot, count;
        std::vector<int> events;
    };
    // Reading goes by slot and not by age: from slot 8190 it runs over the end to slot 0 and gives
    // 8191, 8192 and 8193.
    const Case cases[] = {
        {3, 3, {4, 5, 6}},     // the oldest event kept
        {2, 3, {8195, 4, 5}},  // the newest, then the ring goes on
        {8190, 3, {8191, 8192, 8193}},
        {1, 2, {8194, 8195}},
        {0, 5, {8193, 8194, 8195}},  // never more than three
    };
    for (const Case& k : cases) {
        const TMessageBuf a = Ask(c, Msg({32, 6, k.slot & 0xFF, (k.slot >> 8) & 0xFF, k.slot >> 16, k.count}));
        EXPECT_EQ(a[0], 32);
        EXPECT_EQ(a[1], 54);
        // ASSERT, as the loop would otherwise check records that the answer does not have. Room
        // for three records of 16 bytes follows byte 5, which gives the length 6 + 48 = 54.
        ASSERT_EQ(a[5], k.events.size()) << "slot " << k.slot;
        for (std::size_t i = 0; i < k.events.size(); ++i) {
            EXPECT_EQ(number(a, int(i)), k.events[i]) << "slot " << k.slot;
            EXPECT_EQ(a[6 + 16 * i + 8], 0x09);   // seconds
            EXPECT_EQ(a[6 + 16 * i + 13], 0x03);  // month
            EXPECT_EQ(a[6 + 16 * i + 15], 2);
        }
    }
}

TEST(SimControllerLog, PointerWriteSetsTheCounter)
{
    SimController c("ZUBO-30LOG");
    Ask(c, Msg({8, 7, 0, 0x10, 0x27, 0x00, 1}));  // total 10000
    EXPECT_EQ(c.state().totalActivations, 10000u);
    EXPECT_EQ(c.state().logCircularFlag, 1);
    // 10000 % 8192 = 1808. The request does not carry this position, so the controller derives it
    // from the total.
    EXPECT_EQ(c.state().logWritePointer, 10000u % 8192);
    const TMessageBuf s = Ask(c, Msg({30, 2}));
    EXPECT_EQ(s[21], 0x10);
    EXPECT_EQ(s[22], 0x27);
}

TEST(SimControllerFaults, FireOnTheirCommandAfterSkipForTimes)
{
    SimController c;
    // The fields are command, requests to let through, kind and number of times. Two reads pass,
    // two go unanswered and then the fault is used up. Command 1 in each round would shift this
    // pattern if the count ran over other commands too.
    c.injectFault({ZB30_READ_KEYS, 2, SimController::FaultKind::NoAnswer, 2});
    std::vector<bool> answered;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c.handle(Msg({1, 2})).size(), 1u);  // other commands unaffected
        answered.push_back(!c.handle(BlockRead(13, 0)).empty());
    }
    EXPECT_EQ(answered, (std::vector<bool>{true, true, false, false, true, true}));
}

TEST(SimControllerFaults, AnyCommandAndForever)
{
    SimController c;
    // Command 0 matches any request and -1 does not run out. The request on the next line is the
    // one that is let through.
    c.injectFault({0, 1, SimController::FaultKind::NoAnswer, -1});
    EXPECT_EQ(c.handle(Msg({1, 2})).size(), 1u);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(c.handle(Msg({i % 2 ? 3 : 9, 2})).empty());
    c.clearFaults();
    EXPECT_EQ(c.handle(Msg({3, 2})).size(), 1u);
}

TEST(SimControllerFaults, CorruptTheAnswerAsNamed)
{
    using K = SimController::FaultKind;
    struct Case {
        K kind;
        int byte, value;
    };
    // Each fault changes one byte of the answer to command 16 for unit 5: code 16 becomes 17,
    // length 5 becomes 4, the result becomes 0, or unit 5 becomes 6.
    const Case cases[] = {
        {K::WrongCode, 0, 17},
        {K::WrongLength, 1, 4},
        {K::ResultZero, 2, 0},
        {K::WrongUnit, 3, 6},
    };
    for (const Case& k : cases) {
        SimController c;
        c.injectFault({ZB30_WRITE_OWNERS, 0, k.kind, 1});
        // Block 5, position 1 is slot 5 * 8 + 1 = 41, the one checked below.
        TMessageBuf rq = ListWrite(16, 1, 5);
        rq[5] = 1;
        rq[6] = 'A';
        const TMessageBuf a = Ask(c, rq);
        EXPECT_EQ(a[k.byte], k.value) << int(k.kind);
        // Only a refused write leaves the table as it was.
        EXPECT_EQ(c.state().keySlots[41].owner[0], k.kind == K::ResultZero ? 0 : 1) << int(k.kind);
        EXPECT_EQ(Ask(c, rq)[2], 1);  // once only
    }
}

TEST(SimControllerFaults, SwallowedRequestChangesNothing)
{
    SimController c;
    c.injectFault({ZB30_WRITE_CONFIG, 0, SimController::FaultKind::NoAnswer, 1});
    // The request asks for mode 0 while a new controller is in mode 1, so a write that got through
    // would show. The request still counts, although it was swallowed.
    EXPECT_TRUE(c.handle(Msg({10, 10, 0, 9, 0, 0, 10, 0, 0, 0})).empty());
    EXPECT_EQ(c.state().operatingMode, 1);
    EXPECT_EQ(c.requestCount(ZB30_WRITE_CONFIG), 1);
}

TEST(SimControllerFaults, EspDataComesAheadOfTheAnswer)
{
    SimController c;
    c.injectFault({ZB30_LOGIN, 0, SimController::FaultKind::EspDataFirst, 1});
    const auto out = c.handle(Msg({1, 2}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], 202);
    EXPECT_GE(out[0][1], 2);
    EXPECT_EQ(out[1][0], 1);
    EXPECT_EQ(out[1][1], 3);

    // Two header bytes leave room for 62 of the 100 characters; the report is cut there and its
    // length byte says 64.
    const TMessageBuf esp = c.espDataReport(QByteArray(100, 'z'));
    EXPECT_EQ(esp[0], 202);
    EXPECT_EQ(esp[1], 64);
    EXPECT_EQ(esp[63], 'z');
}
