#include <gtest/gtest.h>

#include "protocol/TimeSpan.h"

namespace {

TEST(TimeSpanText, Cases)
{
    // The last row is the largest 32-bit count, 4294967295: 4971 days take 4294944000 ticks, and
    // the 23295 left are 38 minutes 49.5 seconds.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00:00:00.000"},
        {2, "00:00:00.200"},
        {35, "00:00:03.500"},
        {50, "00:00:05.000"},
        {599, "00:00:59.900"},
        {600, "00:01:00.000"},
        {36000, "01:00:00.000"},
        {863999, "23:59:59.900"},
        {864000, "1dan  00:00:00.000"},
        {864000 + 2 * 36000, "1dan  02:00:00.000"},
        {1728000, "2dana  00:00:00.000"},
        {12960000, "15dana  00:00:00.000"},
        {13823999, "15dana  23:59:59.900"},
        {0xFFFFFFFF, "4971dana  00:38:49.500"},
    };
    for (const auto& [ticks, text] : cases)
        EXPECT_EQ(TimeSpanText(ticks), QString::fromLatin1(text)) << ticks;
}

TEST(TimeSpan, EncodeAndDecodeAgree)
{
    struct Case {
        TimeSpanParts parts;
        std::uint32_t ticks;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 0},      {{0, 0, 0, 0, 9}, 9},         {{0, 0, 0, 1, 0}, 10},
        {{0, 0, 1, 0, 0}, 600},    {{0, 1, 0, 0, 0}, 36000},     {{1, 0, 0, 0, 0}, 864000},
        {{1, 2, 0, 0, 0}, 936000}, {{15, 0, 0, 0, 0}, 12960000}, {{15, 23, 59, 59, 9}, 13823999},
    };
    for (const Case& c : cases) {
        const TimeSpanParts& p = c.parts;
        EXPECT_EQ(EncodeTimeSpan(p.days, p.hours, p.minutes, p.seconds, p.tenths), c.ticks);
        EXPECT_EQ(DecodeTimeSpan(c.ticks), p) << c.ticks;
    }
}

TEST(TimeSpan, DaysAreNotReduced)
{
    // Days are the top unit, so 100 days stay 100 instead of carrying into something larger.
    EXPECT_EQ(DecodeTimeSpan(100 * 864000 + 5).days, 100u);
    EXPECT_EQ(DecodeTimeSpan(100 * 864000 + 5).tenths, 5u);
}

}  // namespace
