/*
 * Checks the protocol codecs against hand-built message buffers, with no controller involved.
 * Answers are laid out as raw bytes through PutText and PutWire, passed through one decoder and
 * compared field by field; the requests from BuildLoginPassword and BuildBlockRead are checked
 * byte by byte. The offsets written here are thus a second statement of the wire layout, and a
 * layout change has to be made on both sides. Multi-byte numbers travel low byte first, and key
 * ids are stored in the reverse of their printed order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/Codecs.h"
#include "protocol/iButton.h"

namespace {

// Writes a length-prefixed string: the count at pos, the characters from pos + 1, no terminator.
// Nothing is clipped, so the caller picks text that ends inside the buffer.
void PutText(TMessageBuf& buf, int pos, const char* text)
{
    const auto n = std::strlen(text);
    buf[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(n);
    std::memcpy(buf.data() + pos + 1, text, n);
}

void PutWire(TMessageBuf& buf, int pos, std::initializer_list<std::uint8_t> wire)
{
    std::copy(wire.begin(), wire.end(), buf.begin() + pos);
}

class Config0 : public ::testing::Test {
protected:
    void SetUp() override
    {
        answer[0] = 3;
        answer[1] = 64;
        PutText(answer, 2, "ZUBO-30LOG");
        PutText(answer, 18, "00012345");
        answer[27] = 0x13;
        // Three bytes, low first: 00 04 00 is 0x000400, the 1024 keys expected below.
        answer[28] = 0x00;
        answer[29] = 0x04;
        answer[30] = 0x00;
        PutText(answer, 31, "Ulaz A");
        answer[63] = LOGIN_RESULT_NEED_PASSWORD;
    }
    TMessageBuf answer{};
};

TEST_F(Config0, DecodesEveryField)
{
    const Config0Answer a = DecodeConfig0(answer);
    EXPECT_EQ(a.modelName, QStringLiteral("ZUBO-30LOG"));
    EXPECT_EQ(a.serialNumber, QStringLiteral("00012345"));
    EXPECT_EQ(a.versionByte, 0x13);
    EXPECT_EQ(a.maxKeys, 1024u);
    EXPECT_EQ(a.identification, QStringLiteral("Ulaz A"));
    EXPECT_EQ(a.loginState, LOGIN_RESULT_NEED_PASSWORD);
}

// A text field's capacity ends where the next field starts: model name in bytes 3 to 17, serial
// number in 19 to 26, identification in 32 to 62. A length byte one above the capacity gives an
// empty string, not a clipped one.
TEST_F(Config0, LengthAboveCapacityEmptiesOnlyThatField)
{
    struct Case {
        int lengthPos, lengthByte;
        QString Config0Answer::*field;
        int expectedSize;
    };
    const Case cases[] = {
        {2, 15, &Config0Answer::modelName, 15},       {2, 16, &Config0Answer::modelName, 0},
        {18, 8, &Config0Answer::serialNumber, 8},     {18, 9, &Config0Answer::serialNumber, 0},
        {31, 31, &Config0Answer::identification, 31}, {31, 32, &Config0Answer::identification, 0},
    };
    for (const Case& c : cases) {
        TMessageBuf buf;
        buf.fill('z');
        buf[2] = 1;
        buf[18] = 1;
        buf[31] = 1;
        buf[static_cast<std::size_t>(c.lengthPos)] = static_cast<std::uint8_t>(c.lengthByte);
        const Config0Answer a = DecodeConfig0(buf);
        SCOPED_TRACE(testing::Message() << "length byte " << c.lengthByte << " at " << c.lengthPos);
        EXPECT_EQ((a.*c.field).size(), c.expectedSize);
        // The neighbouring fields are unaffected.
        int others = 0;
        for (auto f : {&Config0Answer::modelName, &Config0Answer::serialNumber, &Config0Answer::identification})
            if (f != c.field)
                others += static_cast<int>((a.*f).size());
        // Both other fields were given length 1, so their sizes add up to 2 in each case.
        EXPECT_EQ(others, 2);
    }
}

// The high four bits are the major number and the low four the minor, printed in decimal: 0x2A
// gives 2 and 10, hence v2.10, while 0x13 pads its 3 to v1.03.
TEST(VersionText, MinorHasTwoDigits)
{
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0x13, "v1.03"}, {0x2A, "v2.10"}, {0x00, "v0.00"}, {0x10, "v1.00"}, {0xFF, "v15.15"},
    };
    for (const auto& [byte, text] : cases)
        EXPECT_EQ(VersionText(byte), QString::fromLatin1(text)) << int(byte);
}

TEST(Config1, DecodesMastersFlagsAndTimes)
{
    TMessageBuf answer{};
    answer[0] = 9;
    answer[1] = 64;
    // An id is printed from its last byte to its first: AF, then 00 00 00 59 8E 15, then 01.
    PutWire(answer, 2, {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF});
    PutWire(answer, 18, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89});
    answer[26] = 7;
    answer[27] = 2;
    PutWire(answer, 28, {0x56, 0x34, 0x12});
    // The pause is three bytes wide; with byte 34 also FF, a four-byte read would give 0xFFFFFFFF
    // and fail.
    PutWire(answer, 31, {0xFF, 0xFF, 0xFF});
    answer[34] = 0xFF;  // not part of the pause

    const Config1Answer a = DecodeConfig1(answer);
    EXPECT_EQ(a.masterKeyIds[0], QStringLiteral("AF-000000598E15-01"));
    EXPECT_EQ(a.masterKeyIds[1], QStringLiteral("00-000000000000-00"));
    EXPECT_EQ(a.masterKeyIds[2], QStringLiteral("89-67452301EFCD-AB"));
    EXPECT_TRUE(a.passwordSet);
    EXPECT_EQ(a.operatingMode, 2);
    EXPECT_EQ(a.lockOnTime, 0x123456u);
    EXPECT_EQ(a.protectivePause, 0xFFFFFFu);

    answer[26] = 0;
    EXPECT_FALSE(DecodeConfig1(answer).passwordSet);
}

// The ids sit at bytes 2, 10 and 18, as in the config 1 answer. The first is left zero and must
// come out as a printed all-zero id, not as an empty string.
TEST(Config2, DecodesTheThreeWifiMasters)
{
    TMessageBuf answer{};
    answer[0] = 18;
    answer[1] = 64;
    PutWire(answer, 10, {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF});
    PutWire(answer, 18, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    const auto ids = DecodeMasterKeyIds(answer);
    EXPECT_EQ(ids[0], QStringLiteral("00-000000000000-00"));
    EXPECT_EQ(ids[1], QStringLiteral("AF-000000598E15-01"));
    EXPECT_EQ(ids[2], QStringLiteral("08-070605040302-01"));
}

TEST(LogStatus, TotalIsTwentyFourBitsAtByte21)
{
    TMessageBuf answer;
    // EE on both sides of the three bytes exposes a read that starts too early or takes a fourth
    // byte.
    answer.fill(0xEE);
    PutWire(answer, 21, {0x01, 0x02, 0x03});
    EXPECT_EQ(DecodeLogStatusTotal(answer), 0x030201u);
}

// The second byte stays 34, which is 3 leading bytes plus a 31-byte text field, however short the
// password is. Byte 2 holds the length, cut at 31: 80 characters send 31, and the bytes past the
// text stay zero.
TEST(LoginPassword, LengthByteStaysAndTextIsBounded)
{
    struct Case {
        int chars;
        int expectedLength;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{30, 30}, Case{31, 31}, Case{32, 31}, Case{80, 31}}) {
        SCOPED_TRACE(c.chars);
        QString password;
        for (int i = 0; i < c.chars; ++i)
            password.append(QLatin1Char(static_cast<char>('A' + i % 26)));
        const TMessageBuf buf = BuildLoginPassword(password);
        EXPECT_EQ(buf[0], ZB30_LOGIN_PASSWORD);
        EXPECT_EQ(buf[1], 34);
        EXPECT_EQ(buf[2], c.expectedLength);
        for (int i = 0; i < c.expectedLength; ++i)
            EXPECT_EQ(buf[static_cast<std::size_t>(3 + i)], 'A' + i % 26);
        for (std::size_t i = static_cast<std::size_t>(3 + c.expectedLength); i < buf.size(); ++i)
            EXPECT_EQ(buf[i], 0) << i;
    }
}

TEST(LoginPassword, SendsEachCharacterAsItsWindows1250Byte)
{
    // A password set from a Windows PC holds ć as E6; its low Unicode bits (07) would never match.
    const TMessageBuf buf = BuildLoginPassword(QString::fromUtf16(u"\u0107\u00F6"));
    EXPECT_EQ(buf[2], 2);
    EXPECT_EQ(buf[3], 0xE6);
    EXPECT_EQ(buf[4], 0xF6);
}

TEST(BlockRead, AddressesSlotsLittleEndian)
{
    struct Case {
        ZB30Command command;
        std::uint16_t slot;
        std::uint8_t lo, hi;
    };
    // The slot is split into low byte and high byte: 1000 = 3 * 256 + 232 gives 232, 3.
    const Case cases[] = {
        {ZB30_READ_KEYS, 0, 0, 0},        {ZB30_READ_KEYS, 8, 8, 0},     {ZB30_READ_KEYS, 1000, 232, 3},
        {ZB30_READ_OWNERS, 1022, 254, 3}, {ZB30_READ_TIMERS, 256, 0, 1}, {ZB30_READ_TIMERS, 1008, 240, 3},
    };
    for (const Case& c : cases) {
        const TMessageBuf buf = BuildBlockRead(c.command, c.slot);
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(buf[0], c.command);
        EXPECT_EQ(buf[1], 4);
        EXPECT_EQ(buf[2], c.lo);
        EXPECT_EQ(buf[3], c.hi);
    }
}

// The block has no code or length in front: id i starts at byte 8 * i, so the last one fills bytes
// 56 to 63. All-zero and all-ones ids are passed on as they are, not dropped.
TEST(KeysBlock, EightIdsFromByteZero)
{
    TMessageBuf answer{};
    PutWire(answer, 0, {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF});
    PutWire(answer, 56, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const auto ids = DecodeKeysBlock(answer);
    EXPECT_EQ(ids[0], QStringLiteral("AF-000000598E15-01"));
    for (int i = 1; i < 7; ++i)
        EXPECT_EQ(ids[static_cast<std::size_t>(i)], kEmptyKeyId) << i;
    EXPECT_EQ(ids[7], kAllOnesKeyId);
}

// A record is a length byte, 30 characters and a group byte at offset 31. A length of 31 or more
// empties the name but leaves the group and the second record intact.
TEST(OwnersBlock, TwoRecordsOfThirtyTwoBytes)
{
    struct Case {
        std::uint8_t lengthByte;
        int expectedSize;
    };
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{30, 30}, Case{31, 0}, Case{255, 0}}) {
        SCOPED_TRACE(int(c.lengthByte));
        TMessageBuf answer;
        answer.fill('n');
        answer[0] = c.lengthByte;
        answer[31] = 12;
        answer[32] = 3;
        answer[63] = 250;
        const auto owners = DecodeOwnersBlock(answer);
        EXPECT_EQ(owners[0].name, QString(c.expectedSize, QLatin1Char('n')));
        EXPECT_EQ(owners[0].group, 12);
        EXPECT_EQ(owners[1].name, QStringLiteral("nnn"));
        EXPECT_EQ(owners[1].group, 250);
    }
}

TEST(OwnersBlock, ThirtyCharactersStopBeforeTheGroupByte)
{
    TMessageBuf answer{};
    answer[32] = 30;
    for (int i = 0; i < 30; ++i)
        answer[static_cast<std::size_t>(33 + i)] = static_cast<std::uint8_t>(0xC0 + i);
    answer[63] = 'G';
    const auto owners = DecodeOwnersBlock(answer);
    ASSERT_EQ(owners[1].name.size(), 30);
    EXPECT_EQ(owners[1].name.at(29).unicode(), 0xC0 + 29);
    EXPECT_EQ(owners[1].group, 'G');
}

TEST(TimersBlock, SixteenLittleEndianWords)
{
    TMessageBuf answer{};
    PutWire(answer, 0, {0x0A, 0x00, 0x00, 0x00});
    // Read low byte first, this is 0x000D2F00, which is 864000.
    PutWire(answer, 4, {0x00, 0x2F, 0x0D, 0x00});
    PutWire(answer, 60, {0x78, 0x56, 0x34, 0x12});
    const auto timers = DecodeTimersBlock(answer);
    EXPECT_EQ(timers[0], 10u);
    EXPECT_EQ(timers[1], 864000u);
    EXPECT_EQ(timers[2], 0u);
    EXPECT_EQ(timers[15], 0x12345678u);
}

}  // namespace
