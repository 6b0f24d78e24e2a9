#include <gtest/gtest.h>

#include "protocol/iButton.h"

namespace {

const QString kSample = QStringLiteral("AF-000000598E15-01");
// The same key as the text above, read from its right end: family 01, then the serial from its
// lowest byte (15, 8E, 59, 00, 00, 00), then check byte AF.
const KeyWire kSampleWire{0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF};

TEST(CheckByte, KnownRegistrationNumbers)
{
    // Family 02, serial 00000001B81C: the classic worked example of this CRC.
    const std::uint8_t rom[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(OneWireCrc8(rom, 7), 0xA2);
    EXPECT_EQ(OneWireCrc8(kSampleWire.data(), 7), 0xAF);
    // A whole ROM including its check byte sums to zero.
    EXPECT_EQ(OneWireCrc8(kSampleWire.data(), 8), 0);
    // Null data and zero length both give 0, the CRC's starting value, instead of reading memory.
    EXPECT_EQ(OneWireCrc8(nullptr, 7), 0);
    EXPECT_EQ(OneWireCrc8(rom, 0), 0);

    // The number packs the seven bytes with the first wire byte lowest: 01 is the low byte, 15 the
    // next, so the CRC runs over the same sequence as in kSampleWire.
    EXPECT_TRUE(Do_CRC(0xAF, 0x000000598E1501ull));
    EXPECT_FALSE(Do_CRC(0xF6, 0x000000598E1501ull));
    EXPECT_TRUE(Do_CRC(0x00, 0));
    EXPECT_TRUE(Do_CRC(0x14, 0xFFFFFFFFFFFFFFull));
    // Only the seven low bytes take part.
    EXPECT_TRUE(Do_CRC(0xAF, 0xAB000000598E1501ull));
}

TEST(CheckKeyID, Texts)
{
    const std::pair<QString, bool> cases[] = {
        {kSample, true},
        {QStringLiteral("af-000000598e15-01"), true},
        {QStringLiteral("Af-000000598e15-01"), true},
        {QStringLiteral("A2-00000001B81C-02"), true},
        {kEmptyKeyId, true},
        {QStringLiteral("14-FFFFFFFFFFFF-FF"), true},
        {QStringLiteral("F6-000000598E15-01"), false},  // the help window's example
        {kAllOnesKeyId, false},
        {QString(), false},
        {QStringLiteral("AF-000000598E15-0"), false},
        {QStringLiteral("AF-000000598E15-011"), false},
        {QStringLiteral(" AF-000000598E15-01"), false},
        {QStringLiteral("AF+000000598E15-01"), false},
        {QStringLiteral("AF-000000598E15+01"), false},
        {QStringLiteral("AF0-00000598E15-01"), false},
        {QStringLiteral("AF-0000000598E1501"), false},
        {QStringLiteral("AG-000000598E15-01"), false},
        {QStringLiteral("AF-00000 598E15-01"), false},
        {QStringLiteral("AF-0x0000598E15-01"), false},
        {QStringLiteral("AF-000000598E15--1"), false},
        {QStringLiteral("-F-000000598E15-01"), false},
        {QString::fromUtf16(u"AF\u2010000000598E15-01"), false},            // hyphen look-alike
        {QString::fromUtf16(u"AF-000000598E15-0\u0661"), false},            // Arabic-Indic one
        {QString::fromUtf16(u"AF-000000598E15-0\uFF11"), false},            // full-width one
        {QString::fromUtf16(u"AF-000000598E15-\U0001F600"), false},         // surrogate pair, 18 units
        {QString::fromUtf16(u"AF-000000598E15-0") + QChar(0xD800), false},  // lone surrogate
        {QString::fromUtf16(u"AF-000000598E15-0") + QChar(0), false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(CheckKeyID(text), ok) << text.toStdString();
}

TEST(CheckKeyID, AnySingleDigitChangeIsCaught)
{
    // Sixteen digit positions with fifteen replacements each make 240 texts. A changed hex digit
    // alters at most four adjacent bits, and an 8-bit CRC detects every error burst that short, so
    // no exception is needed, even for the check byte's own digits.
    const QString digits = QStringLiteral("0123456789ABCDEF");
    for (int pos = 0; pos < kSample.size(); ++pos) {
        if (kSample[pos] == QLatin1Char('-'))
            continue;
        for (QChar d : digits) {
            // Putting the same digit back would leave the key valid.
            if (d == kSample[pos])
                continue;
            QString changed = kSample;
            changed[pos] = d;
            EXPECT_FALSE(CheckKeyID(changed)) << changed.toStdString();
        }
    }
}

TEST(KeyWire, TextAndWireForms)
{
    EXPECT_EQ(KeyIdFromWire(kSampleWire), kSample);
    EXPECT_EQ(KeyIdFromWire(kSampleWire.data()), kSample);
    EXPECT_TRUE(KeyIdFromWire(nullptr).isEmpty());
    // Eight different bytes, because the zeros in the sample's serial would hide a swap among
    // them. Byte 7 (89) leads the text, bytes 6 down to 1 form the serial, and byte 0 (AB) ends
    // it.
    const KeyWire mixed{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
    EXPECT_EQ(KeyIdFromWire(mixed), QStringLiteral("89-67452301EFCD-AB"));

    EXPECT_EQ(KeyWireFromText(kSample), kSampleWire);
    EXPECT_EQ(KeyWireFromText(QStringLiteral("89-67452301EFCD-AB")), mixed);
    EXPECT_EQ(KeyWireFromText(kEmptyKeyId), KeyWire{});
}

TEST(KeyWire, OnlyUpperCaseLayoutIsWireable)
{
    // Being wireable is a matter of layout only: upper-case hex digits and hyphens in place, with
    // the check byte not verified. It is therefore looser than CheckKeyID on the CRC and stricter
    // on letter case.
    const std::pair<QString, bool> cases[] = {
        {kSample, true},
        {kAllOnesKeyId, true},
        {QStringLiteral("F6-000000598E15-01"), true},  // wrong check byte is still wireable
        {QStringLiteral("af-000000598e15-01"), false},
        {QStringLiteral("AF-000000598E15-0"), false},
        {QStringLiteral("AF-000000598E15-0G"), false},
        {QStringLiteral("AF_000000598E15-01"), false},
        {QString::fromUtf16(u"AF-000000598E15-0\u0661"), false},  // a digit, but not ASCII
        {QString::fromUtf16(u"AF-000000598E15-\U0001F600"), false},
        {QString(), false},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(IsWireableKeyId(text), ok);
        // The conversion must refuse exactly what the predicate refuses, since a caller may rely
        // on either one.
        EXPECT_EQ(KeyWireFromText(text).has_value(), ok);
    }
}

TEST(Inactive, MarkingTravelsInTheSerialsTopDigit)
{
    // The mark replaces the character at index 3 with 8, which becomes 0x80 in wire byte 6. The
    // check byte stays AF and is not recalculated, so the marked text no longer passes CheckKeyID.
    const QString marked = MarkInactive(kSample);
    EXPECT_EQ(marked, QStringLiteral("AF-800000598E15-01"));
    const KeyWire expected{0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x80, 0xAF};
    EXPECT_EQ(KeyWireFromText(marked), expected);
    EXPECT_EQ(MarkInactive(kEmptyKeyId), kEmptyKeyId);
    // Too short to have a digit at index 3, so it comes back unchanged.
    EXPECT_EQ(MarkInactive(QStringLiteral("AF")), QStringLiteral("AF"));
}

TEST(Inactive, ReadingBack)
{
    struct Case {
        QString read;
        QString shown;
        bool active;
    };
    // Only the digit 8 itself counts as the mark. 9 and F also have the top bit set, yet they stay
    // active and unchanged, so a bit test would be wrong here.
    const Case cases[] = {
        {QStringLiteral("AF-800000598E15-01"), kSample, false},
        {kSample, kSample, true},
        {QStringLiteral("AF-900000598E15-01"), QStringLiteral("AF-900000598E15-01"), true},
        {QStringLiteral("AF-F00000598E15-01"), QStringLiteral("AF-F00000598E15-01"), true},
        {kEmptyKeyId, kEmptyKeyId, true},
        {QString(), QString(), true},
        {QStringLiteral("AF-"), QStringLiteral("AF-"), true},
    };
    for (const Case& c : cases) {
        const UnmarkedKeyId u = UnmarkInactive(c.read);
        EXPECT_EQ(u.keyId, c.shown) << c.read.toStdString();
        EXPECT_EQ(u.active, c.active) << c.read.toStdString();
    }
}

TEST(Inactive, SerialStartingWithEightComesBackInactiveWithZero)
{
    const QString id = QStringLiteral("12-8ABCDEF01234-01");
    // Written active: unchanged on the wire, yet the controller's form reads as inactive.
    EXPECT_EQ(UnmarkInactive(id).keyId, QStringLiteral("12-0ABCDEF01234-01"));
    EXPECT_FALSE(UnmarkInactive(id).active);
    // Written inactive: the same.
    EXPECT_EQ(UnmarkInactive(MarkInactive(id)).keyId, QStringLiteral("12-0ABCDEF01234-01"));
    // Another top digit survives only while active.
    const QString other = QStringLiteral("12-5ABCDEF01234-01");
    // The original digit is lost once marked: 5 is overwritten by 8, and unmarking can only put 0
    // in its place.
    EXPECT_EQ(UnmarkInactive(other).keyId, other);
    EXPECT_EQ(UnmarkInactive(MarkInactive(other)).keyId, QStringLiteral("12-0ABCDEF01234-01"));
}

TEST(KeyIdParts, SplitAndAssemble)
{
    const auto parts = SplitKeyId(kSample);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(*parts, (KeyIdParts{QStringLiteral("AF"), QStringLiteral("000000598E15"), QStringLiteral("01")}));
    EXPECT_EQ(AssembleKeyId(*parts), kSample);
    // Assembling just joins the parts with hyphens: no padding, no upper-casing and no validation,
    // so half-typed fields give a half-typed text.
    EXPECT_EQ(AssembleKeyId({QStringLiteral("a"), QString(), QStringLiteral("1")}), QStringLiteral("a--1"));
    for (const QString& bad : {QString(), QStringLiteral("AF-000000598E15-0"), QStringLiteral("AF-000000598E15-011")})
        EXPECT_FALSE(SplitKeyId(bad).has_value()) << bad.toStdString();
}

TEST(PresentKey, DigitsFromByteTenDownToThree)
{
    TMessageBuf answer;
    // A filler that does not occur in the key, so that a decoder reading outside bytes 3 to 10
    // gives visibly wrong digits.
    answer.fill(0xEE);
    answer[0] = 4;
    answer[1] = 11;
    answer[2] = 1;
    // The key lands in bytes 3 to 10: family at 3, serial at 4 to 9, check byte at 10.
    std::copy(kSampleWire.begin(), kSampleWire.end(), answer.begin() + 3);
    const PresentKeyAnswer a = DecodePresentKey(answer);
    EXPECT_TRUE(a.present);
    EXPECT_EQ(a.parts, (KeyIdParts{QStringLiteral("AF"), QStringLiteral("000000598E15"), QStringLiteral("01")}));

    // The presence flag is not compared with 1: FF means present too.
    answer[2] = 0xFF;
    EXPECT_TRUE(DecodePresentKey(answer).present);

    // The key bytes are still in the buffer, so this shows that the parts stay empty because of
    // the flag alone.
    answer[2] = 0;
    const PresentKeyAnswer none = DecodePresentKey(answer);
    EXPECT_FALSE(none.present);
    EXPECT_EQ(none.parts, KeyIdParts{});
}

}  // namespace
