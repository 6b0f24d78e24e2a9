#include <gtest/gtest.h>

#include "keys/KeyFilter.h"
#include "Printers.h"

namespace {

KeyRow Key(const char* id, const char16_t* owner, std::optional<int> flat)
{
    return {QString::fromLatin1(id), QString::fromUtf16(owner), flat, kStatusActive, 0};
}

struct Fixture {
    Fixture()
    {
        // The order counts: the tests name rows by number, Petrović 0, Jovana 1, Ilić 2, Marko 3.
        // Marko has no flat number, so a typed number can reach him through his ID alone.
        table.setRows({Key("AF-000000598E15-01", u"Saša Petrović", 12), Key("A3-00000123ABCD-01", u"Jovana", 3),
                       Key("11-000000000003-01", u"Đorđe Ilić", 120), Key("22-000000000012-01", u"Marko", {})});
        filter.setTable(&table);
    }
    QStringList shownOwners() const
    {
        QStringList out;
        for (int i = 0; i < filter.rowCount(); ++i)
            out << filter.data(filter.index(i, int(KeyField::Owner))).toString();
        return out;
    }
    KeyTable table;
    KeyFilter filter;
};

}  // namespace

TEST(KeyFilter, MatchesKeyIdOwnerOrFlatNumber)
{
    struct Case {
        const char16_t* typed;
        QStringList owners;
    };
    // Typing 12 finds flat 12 and the IDs with 0123 and 0012 in them, but not flat 120. A further
    // word narrows: of those three rows, "12 sasa" leaves one.
    const Case cases[] = {
        {u"", {u"Saša Petrović"_qs, u"Jovana"_qs, u"Đorđe Ilić"_qs, u"Marko"_qs}},
        {u"sasa", {u"Saša Petrović"_qs}},
        {u"djordje", {u"Đorđe Ilić"_qs}},
        {u"598e15", {u"Saša Petrović"_qs}},  // part of an ID, any case
        {u"af-000000598e15-01", {u"Saša Petrović"_qs}},
        {u"a3-00000123", {u"Jovana"_qs}},
        // A number is a flat number as a whole, and any part of an ID.
        {u"3", {u"Jovana"_qs, u"Đorđe Ilić"_qs}},
        {u"120", {u"Đorđe Ilić"_qs}},
        {u"12", {u"Saša Petrović"_qs, u"Jovana"_qs, u"Marko"_qs}},
        {u"12 sasa", {u"Saša Petrović"_qs}},
        {u"nobody", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(QString::fromUtf16(k.typed).toStdString());
        Fixture f;
        f.filter.setSearchText(QString::fromUtf16(k.typed));
        EXPECT_EQ(f.shownOwners(), k.owners);
        EXPECT_EQ(f.table.count(), 4) << "the table keeps every row";
    }
}

TEST(KeyFilter, RowsMapBothWaysAndFollowTheTable)
{
    Fixture f;
    f.filter.setSearchText(QStringLiteral("o"));   // Petrović, Jovana, Đorđe, Marko
    f.filter.setSearchText(QStringLiteral("ov"));  // Petrović, Jovana
    ASSERT_EQ(f.filter.rowCount(), 2);
    EXPECT_EQ(f.filter.tableRow(0), 0);
    EXPECT_EQ(f.filter.tableRow(1), 1);
    EXPECT_EQ(f.filter.tableRow(2), -1);
    EXPECT_EQ(f.filter.shownRow(1), 1);
    EXPECT_EQ(f.filter.shownRow(2), -1);
    // Nearest shown: itself, else the next shown, else the last one shown.
    EXPECT_EQ(f.filter.nearestShownTableRow(1), 1);
    EXPECT_EQ(f.filter.nearestShownTableRow(3), 1);

    // The table's sort order is the grid's; an edit that no longer matches leaves the view.
    f.table.setSortFields(KeyTable::SortFieldsForColumn(1));
    EXPECT_EQ(f.shownOwners(), (QStringList{u"Jovana"_qs, u"Saša Petrović"_qs}));
    const int sasa = f.table.locateKeyId(QStringLiteral("AF-000000598E15-01"));
    KeyRow edited = f.table.row(sasa);
    edited.Owner = QStringLiteral("Saša Ilić");
    f.table.update(sasa, edited);
    EXPECT_EQ(f.shownOwners(), QStringList{u"Jovana"_qs});
    f.table.append(Key("33-000000000033-01", u"Novak", 7));
    EXPECT_EQ(f.shownOwners(), (QStringList{u"Jovana"_qs, u"Novak"_qs}));

    f.filter.setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(f.filter.rowCount(), 0);
    EXPECT_EQ(f.filter.nearestShownTableRow(0), -1);
    EXPECT_TRUE(f.filter.filtering());
    f.filter.setSearchText(QStringLiteral("  "));
    EXPECT_FALSE(f.filter.filtering());
    EXPECT_EQ(f.filter.rowCount(), 5);
}
