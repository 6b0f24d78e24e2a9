#include <gtest/gtest.h>

#include "Printers.h"
#include "text/TextFold.h"

using namespace textfold;

TEST(TextFold, FoldDropsCaseAndMarks)
{
    EXPECT_EQ(Fold(u"Saša ČAČAK Ćevap Živko Đorđe"), QStringLiteral("sasa cacak cevap zivko dorde"));
    // The flag picks the spelling of đ: the default gives dorde, true gives djordje.
    EXPECT_EQ(Fold(u"Đorđe", true), QStringLiteral("djordje"));
    EXPECT_EQ(Fold(u"Éé Üü Ñ ÅÖ"), QStringLiteral("ee uu n ao"));
    // Typed with combining marks instead of the letters that hold them.
    EXPECT_EQ(Fold(u"S\u030Caz\u030C"), QStringLiteral("saz"));
    EXPECT_EQ(Fold(u"AF-000000598E15-01"), QStringLiteral("af-000000598e15-01"));
    EXPECT_EQ(Fold(u""), QString());
}

TEST(TextFold, WordsMatchWithoutCaseOrDiacritics)
{
    struct Case {
        const char16_t* typed;
        const char16_t* text;
        bool found;
    };
    const Case cases[] = {
        {u"sasa", u"Saša Petrović", true},
        {u"SASA", u"saša", true},
        {u"šaša", u"Sasa", true},
        {u"petrovic", u"Saša Petrović", true},
        {u"cacak", u"Čačak", true},
        {u"cevap", u"ĆEVAP", true},
        {u"zivko", u"Živko", true},
        // đ as it is typed: d, dj or đ, against names written either way.
        {u"dorde", u"Đorđe", true},
        {u"djordje", u"Đorđe", true},
        {u"đorđe", u"Đorđe", true},
        {u"đorđe", u"Djordje", true},
        {u"đorđe", u"Dorde", true},
        {u"DJ", u"đ", true},
        {u"djorde", u"Đorđe", false},  // half one way, half the other
        // Every word somewhere, in any order.
        {u"petrovic sasa", u"Saša Petrović", true},
        {u"  sasa\tpetr  ", u"Saša Petrović", true},
        {u"sasa jovic", u"Saša Petrović", false},
        {u"sasha", u"Saša", false},
        {u"", u"anything", true},
        {u"   ", u"", true},
    };
    for (const Case& k : cases) {
        const QString typed = QString::fromUtf16(k.typed);
        const QString text = QString::fromUtf16(k.text);
        SCOPED_TRACE(typed.toStdString() + " / " + text.toStdString());
        EXPECT_EQ(TextQuery(typed).matches(FoldBoth(text)), k.found);
    }
}

TEST(TextFold, WordsNeverSpanTwoJoinedFields)
{
    // The newline keeps the two fields apart. "01 sasa" is two words, each found in its own field,
    // while "01sasa" is one word that would match only if folding dropped the break.
    const FoldedText joined = FoldBoth(u"AF-000000598E15-01\nSaša");
    EXPECT_TRUE(TextQuery(u"01 sasa").matches(joined));
    EXPECT_FALSE(TextQuery(u"01sasa").matches(joined));
}
