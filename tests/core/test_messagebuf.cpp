/*
 * Checks the 64-byte protocol frame, from the command table up to the numbers and texts inside it.
 * The table is the common source: requests take their header from it, answers are judged by it,
 * and the simulated controller serves as a second opinion on its codes and lengths. The remaining
 * tests put little-endian numbers and length-prefixed Windows-1250 texts into a frame and read
 * them back. Near the frame's end the two kinds differ: a number that does not fit whole is not
 * written, while a text is cut to the room left.
 */
#include <gtest/gtest.h>

#include <set>

#include "protocol/MessageBuf.h"
#include "sim/SimController.h"

namespace {

// Bytes not given stay zero. Nothing here checks that the head fits the frame; the callers pass at
// most three bytes.
TMessageBuf Frame(std::initializer_list<std::uint8_t> head)
{
    TMessageBuf buf{};
    std::size_t i = 0;
    for (std::uint8_t b : head)
        buf[i++] = b;
    return buf;
}

// Kept by hand. A command added to the table but not here, or here but not to the table, fails the
// first test.
const ZB30Command kAllCommands[] = {
    ZB30_LOGIN,
    ZB30_LOGIN_PASSWORD,
    ZB30_GET_CONFIG_0_MESSAGE,
    ZB30_GET_PRESENT_KEY,
    ZB30_WRITE_IDENTIFICATION,
    ZB30_SET_CLOCK,
    ZB30_WRITE_SERIAL_NUMBER,
    ZB30_WRITE_LOG_POINTERS,
    ZB30_GET_CONFIG_1_MESSAGE,
    ZB30_WRITE_CONFIG,
    ZB30_WRITE_MASTERS,
    ZB30_CHANGE_PASSWORD,
    ZB30_READ_KEYS,
    ZB30_WRITE_KEYS,
    ZB30_READ_OWNERS,
    ZB30_WRITE_OWNERS,
    ZB30_GET_CONFIG_2_MESSAGE,
    ZB30_WRITE_WIFI_MASTERS,
    ZB30_CONFIGURE_AP,
    ZB30_GET_LOG_STATUS,
    ZB30_WRITE_LOG_FLAGS,
    ZB30_READ_EVENTS,
    ZB30_READ_TIMERS,
    ZB30_WRITE_TIMERS,
    ZB30_ESP_DATA,
    ZB30_WRITE_DEVICE_TYPE,
    ZB30_DISCONNECT,
};

// The code order itself is a static_assert beside the table.
TEST(CommandTable, EveryCommandHasOneRow)
{
    // The set drops duplicates, so two table rows with the same code make the table longer than
    // the set and fail the size comparison.
    std::set<int> seen;
    for (ZB30Command c : kAllCommands) {
        const CommandInfo* info = FindCommand(c);
        ASSERT_NE(info, nullptr) << int(c);
        EXPECT_EQ(info->code, c);
        seen.insert(c);
    }
    EXPECT_EQ(static_cast<std::size_t>(CommandTableEnd() - CommandTableBegin()), seen.size());
}

TEST(CommandTable, UnusedCodesAreNotFound)
{
    // Gaps between the used codes and both ends of the byte range. 250 and 252, for example, lie
    // on either side of the disconnect code 251.
    for (int code : {0, 17, 19, 21, 22, 24, 29, 33, 34, 37, 201, 203, 229, 231, 250, 252, 255})
        EXPECT_EQ(FindCommand(static_cast<std::uint8_t>(code)), nullptr) << code;
}

TEST(CommandTable, FlagsAndTimeoutsFollowTheCommandSet)
{
    const std::set<int> withResult{ZB30_LOGIN_PASSWORD, ZB30_GET_PRESENT_KEY, ZB30_SET_CLOCK,
                                   ZB30_WRITE_KEYS,     ZB30_WRITE_OWNERS,    ZB30_WRITE_TIMERS};
    const std::set<int> raw{ZB30_READ_KEYS, ZB30_READ_OWNERS, ZB30_READ_TIMERS};
    const std::set<int> listed{ZB30_LOGIN, ZB30_GET_CONFIG_0_MESSAGE};
    for (const CommandInfo* it = CommandTableBegin(); it < CommandTableEnd(); ++it) {
        SCOPED_TRACE(it->name);
        EXPECT_EQ(it->resultByte, withResult.count(it->code) == 1);
        EXPECT_EQ(it->rawAnswer, raw.count(it->code) == 1);
        EXPECT_EQ(it->listingTimeoutMs, listed.count(it->code) ? 500 : 0);
        // A raw answer starts with data, so it has no length byte to compare and its row holds 0.
        if (it->rawAnswer) {
            EXPECT_EQ(it->answerLength, 0);
        }
        // TCP always sends exactly the request's length byte.
        if (it->tcpSendLen != 0) {
            EXPECT_EQ(it->tcpSendLen, it->requestLength);
            EXPECT_EQ(it->tcpRecvLen, it->answerLength);
        }
        EXPECT_LE(it->requestLength, kMessageSize);
        EXPECT_LE(it->answerLength, kMessageSize);
        // Answers are awaited 200 ms, most writes 300 ms, the access point's setup 5 s.
        EXPECT_TRUE(it->usbTimeoutMs == 200 || it->usbTimeoutMs == 300 || it->code == ZB30_CONFIGURE_AP ||
                    it->requestLength == 0 || it->code == ZB30_DISCONNECT)
            << it->usbTimeoutMs;
        // Narrows the check above: a row that reads a block or a full 64-byte answer may not use
        // the 300 ms of a write.
        if (it->rawAnswer || it->answerLength == 64) {
            EXPECT_EQ(it->usbTimeoutMs, 200);  // reads
        }
    }
    // The loop accepts this row with whatever timeout it holds, so its value is pinned here.
    EXPECT_EQ(FindCommand(ZB30_CONFIGURE_AP)->usbTimeoutMs, 5000);
}

// The table against the simulated controller, which knows the commands from the controller's
// own answer tables: each request built from the table is answered, with the header the table
// expects.
TEST(CommandTable, AgreesWithTheSimulatedController)
{
    for (const CommandInfo* it = CommandTableBegin(); it < CommandTableEnd(); ++it) {
        SCOPED_TRACE(it->name);
        if (it->requestLength == 0)
            continue;  // sent by the controller only
        // A fresh controller for each row, so that no command depends on what an earlier one left
        // behind.
        SimController c(QStringLiteral("ZUBO-30WiFi"));
        TMessageBuf rq = BuildRequest(ZB30Command(it->code));
        rq[6] = rq[7] = 1;  // a clock request with a valid day and month
        const std::vector<TMessageBuf> answers = c.handle(rq);
        // Must stop the test on failure, because answers[0] is read below.
        ASSERT_EQ(answers.size(), 1u);
        if (it->rawAnswer)
            continue;
        EXPECT_EQ(answers[0][1], it->answerLength);
        EXPECT_TRUE(AnswerHeaderMatches(answers[0], ZB30Command(it->code)));
    }
}

TEST(BuildRequest, SetsHeaderAndClearsPayload)
{
    const TMessageBuf buf = BuildRequest(ZB30_CONFIGURE_AP);
    EXPECT_EQ(buf[0], ZB30_CONFIGURE_AP);
    // The length comes from the command's table row; the caller names just the command.
    EXPECT_EQ(buf[1], 40);
    for (std::size_t i = 2; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0) << i;
}

TEST(AnswerHeaderMatches, JudgesCodeAndLength)
{
    struct Case {
        const char* what;
        TMessageBuf answer;
        ZB30Command code;
        bool accepted;
    };
    // Code and length must both match, so one byte less than 64 is refused. For a raw block read
    // the first two bytes are data, which is why even an all-zero frame passes. WiFi data expects
    // no answer, so a frame with its own code and length 0 is still refused.
    const Case cases[] = {
        {"config 0 answer", Frame({3, 64}), ZB30_GET_CONFIG_0_MESSAGE, true},
        {"length 63 instead of 64", Frame({3, 63}), ZB30_GET_CONFIG_0_MESSAGE, false},
        {"answer of another command", Frame({9, 64}), ZB30_GET_CONFIG_0_MESSAGE, false},
        {"unasked WiFi data", Frame({202, 64}), ZB30_GET_CONFIG_1_MESSAGE, false},
        {"present key", Frame({4, 11, 1}), ZB30_GET_PRESENT_KEY, true},
        {"present key, short", Frame({4, 10, 1}), ZB30_GET_PRESENT_KEY, false},
        {"write keys", Frame({14, 5, 1}), ZB30_WRITE_KEYS, true},
        {"disconnect", Frame({251, 2}), ZB30_DISCONNECT, true},
        {"block read takes raw data", Frame({0x01, 0x15, 0x8E}), ZB30_READ_KEYS, true},
        {"block read of zeros", Frame({}), ZB30_READ_TIMERS, true},
        {"nothing answers WiFi data", Frame({202, 0}), ZB30_ESP_DATA, false},
        {"code outside the table", Frame({17, 2}), static_cast<ZB30Command>(17), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerHeaderMatches(c.answer, c.code), c.accepted) << c.what;
}

TEST(LittleEndian, ReadsAndWritesLowByteFirst)
{
    TMessageBuf buf{};
    // 1000 is 3 * 256 + 232, so the low byte 232 comes first.
    PutLE16(buf, 2, 1000);
    EXPECT_EQ(buf[2], 232);
    EXPECT_EQ(buf[3], 3);
    PutLE24(buf, 28, 0x123456);
    EXPECT_EQ(buf[28], 0x56);
    EXPECT_EQ(buf[29], 0x34);
    EXPECT_EQ(buf[30], 0x12);
    EXPECT_EQ(GetLE24(buf, 28), 0x123456u);
    // 60 is the last position where four bytes fit, taking 60 to 63.
    PutLE32(buf, 60, 0xDEADBEEF);
    EXPECT_EQ(buf[60], 0xEF);
    EXPECT_EQ(buf[63], 0xDE);
    EXPECT_EQ(GetLE32(buf, 60), 0xDEADBEEFu);
    // Only the field's width is written.
    PutLE24(buf, 10, 0xFFFFFFFF);
    // The three bytes go to 10, 11 and 12; the value's top byte must not spill into 13.
    EXPECT_EQ(buf[13], 0);
    EXPECT_EQ(GetLE16(buf, 2), 1000u);
}

TEST(LittleEndian, OutsideTheFrameReadsZeroAndWritesNothing)
{
    TMessageBuf buf;
    // A non-zero fill tells a refused read, which gives 0, from one that took bytes of the frame.
    buf.fill(0xAA);
    const TMessageBuf before = buf;
    // At 61 the fourth byte would be number 64, one past the end. The whole field is then refused,
    // not just the part outside.
    for (int pos : {-1, -4, 61, 63, 64, 1000}) {
        EXPECT_EQ(GetLE32(buf, pos), 0u) << pos;
        PutLE32(buf, pos, 0x01020304);
    }
    for (int pos : {-1, 62, 64}) {
        EXPECT_EQ(GetLE24(buf, pos), 0u) << pos;
        PutLE24(buf, pos, 0x010203);
    }
    for (int pos : {-1, 63}) {
        EXPECT_EQ(GetLE16(buf, pos), 0u) << pos;
        PutLE16(buf, pos, 0x0102);
    }
    EXPECT_EQ(buf, before);
    // 62 is the last position where two bytes fit, so the limit is not too strict either.
    EXPECT_EQ(GetLE16(buf, 62), 0xAAAAu);
}

TEST(TextField, LengthUpToCapacityReadsThatManyBytes)
{
    struct Case {
        int lengthPos, capacity, lengthByte;
        int expectedSize;
    };
    // A length above the capacity gives an empty text, not a shortened one. With the length byte
    // at 31, a length of 32 would still end inside the frame at byte 63, so there it is the
    // capacity of 31 that refuses it.
    const Case cases[] = {
        {2, 15, 15, 15}, {2, 15, 16, 0},  {18, 8, 8, 8},  {18, 8, 9, 0}, {31, 31, 31, 31},
        {31, 31, 32, 0}, {0, 30, 30, 30}, {0, 30, 31, 0}, {2, 15, 0, 0}, {2, 15, 255, 0},
    };
    for (const Case& c : cases) {
        TMessageBuf buf;
        buf.fill('x');
        buf[static_cast<std::size_t>(c.lengthPos)] = static_cast<std::uint8_t>(c.lengthByte);
        const QString text = DecodeTextField(buf, c.lengthPos, c.capacity);
        EXPECT_EQ(text.size(), c.expectedSize) << c.lengthPos << "/" << c.lengthByte;
        // The length byte differs from 'x' in each case, so this also shows that the text starts
        // after it.
        EXPECT_EQ(text, QString(c.expectedSize, QLatin1Char('x')));
    }
}

TEST(TextField, BytesReadAsWindows1250)
{
    // Owner names and identifications written by Serbian-Latin Windows PCs: č is E8, š is 9A.
    TMessageBuf buf{};
    const std::uint8_t bytes[] = {5, 'A', 0xE8, 0x9A, 0xD0, 0x00};
    std::copy(std::begin(bytes), std::end(bytes), buf.begin() + 10);
    // The fifth byte is zero and still belongs to the text, since the length byte decides where it
    // ends. The explicit 5 is needed because fromUtf16 would otherwise stop at that zero.
    EXPECT_EQ(DecodeTextField(buf, 10, 30), QString::fromUtf16(u"A\u010D\u0161\u0110\u0000", 5));
}

TEST(TextField, BadPlacementNeverLeavesTheFrame)
{
    TMessageBuf buf;
    // Whatever position is taken as the length byte, it says 3.
    buf.fill(3);
    EXPECT_TRUE(DecodeTextField(buf, -1, 30).isEmpty());
    EXPECT_TRUE(DecodeTextField(buf, 64, 30).isEmpty());
    EXPECT_TRUE(DecodeTextField(buf, 2, -5).isEmpty());
    // Capacity reaching past byte 63: a length that would leave the frame reads as empty.
    EXPECT_EQ(DecodeTextField(buf, 60, 30).size(), 3);
    // From 60 the three bytes are 61 to 63; from 61 they would be 62 to 64, one too far.
    EXPECT_TRUE(DecodeTextField(buf, 61, 30).isEmpty());
    EXPECT_TRUE(DecodeTextField(buf, 63, 30).isEmpty());
}

TEST(TextField, EncodeWritesWindows1250Bytes)
{
    TMessageBuf buf{};
    // š and é are in the code page; ñ is not and travels as "?".
    EncodeTextField(buf, 2, 31, QString::fromUtf16(u"\u0161ifra\u00E9\u00F1"));
    // The length counts encoded bytes, with the replacement "?" among them.
    EXPECT_EQ(buf[2], 7);
    const std::uint8_t expected[] = {0x9A, 'i', 'f', 'r', 'a', 0xE9, '?'};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(buf[static_cast<std::size_t>(3 + i)], expected[i]) << i;
    // The text takes bytes 3 to 9, so this one must stay untouched.
    EXPECT_EQ(buf[10], 0);
}

TEST(TextField, SerbianLettersRoundTrip)
{
    // Takes 21 bytes at one byte a letter, so the capacity of 30 cuts nothing and any difference
    // comes from the encoding.
    const QString name = QString::fromUtf16(u"\u0110or\u0111e \u0106ir\u0107i\u0107 \u017Dak \u010Ca\u0161a");
    TMessageBuf buf{};
    EncodeTextField(buf, 0, 30, name);
    EXPECT_EQ(DecodeTextField(buf, 0, 30), name);
}

TEST(TextField, EncodeStopsAtCapacityAndAtTheFrameEnd)
{
    TMessageBuf buf{};
    // 40 letters are cut to 31: they fill bytes 3 to 33 and leave 34 alone.
    EncodeTextField(buf, 2, 31, QString(40, QLatin1Char('p')));
    EXPECT_EQ(buf[2], 31);
    EXPECT_EQ(buf[33], 'p');
    EXPECT_EQ(buf[34], 0);

    buf.fill(0);
    EncodeTextField(buf, 60, 30, QStringLiteral("abcdef"));
    // The capacity is 30, but just bytes 61 to 63 are left. The length byte must hold the
    // shortened count, or the text would decode as empty.
    EXPECT_EQ(buf[60], 3);
    EXPECT_EQ(buf[63], 'c');
    EXPECT_EQ(DecodeTextField(buf, 60, 30), QStringLiteral("abc"));

    buf.fill(0);
    // Without a place for the length byte inside the frame, nothing is written at all.
    EncodeTextField(buf, -1, 30, QStringLiteral("abc"));
    EncodeTextField(buf, 64, 30, QStringLiteral("abc"));
    EXPECT_EQ(buf, TMessageBuf{});
}

}  // namespace
