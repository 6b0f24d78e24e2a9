/*
 * Tests which events LogView shows over a LogTable, in what order, and where markers stand between
 * them. Row builds a raw record, runs it through DecodeRecord and then sets the owner; SomeRows
 * gives the eight-row set that the filter, marker and sort tests share. A test fills a table,
 * hands it to a view with setSource, then filters, sorts or appends, and Shown or Numbers flattens
 * the view into a list of numbers to compare. The expected lists depend on the exact days, codes,
 * keys and owners in SomeRows, so changing a row there means reworking them. The free functions
 * RowPasses, EventMatches, AlphabeticalRanks and MarkerText are also called directly.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "eventlog/LogView.h"
#include "Printers.h"
#include "protocol/Bcd.h"

using namespace eventlog;

namespace {

// A row numbered r on the given day (month 13: no valid time), with a key and owner.
LogRow Row(qint64 r, int day, std::uint8_t code, std::uint64_t serial, const char16_t* owner, int month = 3)
{
    // The serial goes in low byte first, so 0xC0FFEE becomes EE FF C0 00; bits above the lowest 32
    // are dropped. The clock fields are BCD in the order seconds, minutes, hours, which gives
    // every row the time 13:05:09 and leaves only the day to tell valid times apart. Month 13 is
    // written as 0x13, which no calendar date can have.
    std::uint8_t raw[kRecordSize] = {0x01,
                                     std::uint8_t(serial),
                                     std::uint8_t(serial >> 8),
                                     std::uint8_t(serial >> 16),
                                     std::uint8_t(serial >> 24),
                                     0,
                                     0,
                                     0xAA,
                                     IntToBcd(9),
                                     IntToBcd(5),
                                     IntToBcd(13),
                                     4,
                                     IntToBcd(day),
                                     month == 13 ? std::uint8_t(0x13) : IntToBcd(month),
                                     IntToBcd(24),
                                     code};
    LogRow row = DecodeRecord(raw, r, OwnerIndex{});
    // The record is decoded with an empty OwnerIndex, so the owner has to be put in by hand. A
    // clock setting keeps the Owner that DecodeRecord left, because the text search and the owner
    // sort below rely on it.
    if (code != kClockSet)
        row.Owner = QString::fromUtf16(owner);
    return row;
}

std::vector<LogRow> SomeRows()
{
    // Rows 3 and 4 share a day, as do 5 and 6, so sorting by time has ties to settle. Codes 7 and
    // 0 in rows 5 and 6 lie outside the known 1 to 5, and row 7 is the one without a valid time.
    return {
        Row(1, 1, kRelayOn, 0xC0FFEE, u"Saša Petrović"),
        Row(2, 2, kRelayOff, 0xC0FFEE, u"Saša Petrović"),
        Row(3, 3, kRelayOn, 0x123456, u"Đorđe Ilić"),
        Row(4, 3, kClockSet, 0, u""),
        Row(5, 4, 7, 0x123456, u"Đorđe Ilić"),
        Row(6, 4, 0, 0x777777, u""),
        Row(7, 5, kRelayOnStart, 0x123456, u"Đorđe Ilić", 13),
        Row(8, 5, kRelayOffStop, 0xC0FFEE, u"Saša Petrović"),
    };
}

// Flattens the view into one number per line: an event gives its RefNo, a marker the negated
// length of its column 0 text. The sign keeps the two apart, but two markers with texts of equal
// length would look the same.
std::vector<qint64> Shown(const LogView& view)
{
    std::vector<qint64> out;
    for (int i = 0; i < view.rowCount(); ++i)
        out.push_back(view.isMarker(i) ? -view.data(view.index(i, 0)).toString().size() : view.eventAt(i)->RefNo);
    return out;
}

// Like Shown but without markers: eventAt gives null for a marker line, and such lines are
// skipped.
std::vector<qint64> Numbers(const LogView& view)
{
    std::vector<qint64> out;
    for (int i = 0; i < view.rowCount(); ++i)
        if (const LogRow* r = view.eventAt(i))
            out.push_back(r->RefNo);
    return out;
}

}  // namespace

TEST(LogFilter, DateRangeEventTypeAndText)
{
    const QDate d3(2024, 3, 3), d4(2024, 3, 4);
    struct Case {
        const char* what;
        LogFilter filter;
        std::vector<qint64> shown;
    };
    // The filter fields are first day, last day, event choice and text; a null QDate leaves that
    // side open. Row 7 drops out as soon as either bound is set, since it has no valid time to
    // compare. It is also absent under kRelayOn, because its code is kRelayOnStart and the choice
    // matches one exact code.
    const Case cases[] = {
        {"no filter", {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"from, inclusive; an invalid time fails", {d3, {}, kAllEvents, {}}, {3, 4, 5, 6, 8}},
        {"to, inclusive", {{}, d3, kAllEvents, {}}, {1, 2, 3, 4}},
        {"one day", {d4, d4, kAllEvents, {}}, {5, 6}},
        {"an empty range", {d4, d3, kAllEvents, {}}, {}},
        {"relay on", {{}, {}, kRelayOn, {}}, {1, 3}},
        {"clock settings", {{}, {}, kClockSet, {}}, {4}},
        {"unknown codes", {{}, {}, kUnknownEvents, {}}, {5, 6}},
        {"owner, without diacritics", {{}, {}, kAllEvents, QStringLiteral("sasa")}, {1, 2, 8}},
        {"owner typed with dj", {{}, {}, kAllEvents, QStringLiteral("djordje")}, {3, 5, 7}},
        {"key ID, any case", {{}, {}, kAllEvents, QStringLiteral("c0ffee")}, {1, 2, 8}},
        {"a key not in the list", {{}, {}, kAllEvents, QStringLiteral("777777")}, {6}},
        {"a clock setting by its texts", {{}, {}, kAllEvents, QStringLiteral("staro razlika")}, {4}},
        {"all at once", {d3, {}, kRelayOn, QStringLiteral("ilic")}, {3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LogTable table;
        table.setRows(SomeRows());
        LogView view;
        view.setSource(&table);
        view.setFilter(k.filter);
        EXPECT_EQ(Numbers(view), k.shown);
        EXPECT_EQ(view.shownEvents(), int(k.shown.size()));
        EXPECT_EQ(view.totalEvents(), 8);
        // Only the default filter counts as inactive; one set field is enough to make it active.
        // The std::string makes this a comparison of contents, not of pointers.
        EXPECT_EQ(k.filter.active(), std::string(k.what) != "no filter");
        // The same verdicts row by row.
        const textfold::TextQuery query(k.filter.text);
        // RowPasses is given the query ready-made, so one TextQuery serves all the rows.
        std::vector<qint64> one;
        for (const LogRow& r : table.rows())
            if (RowPasses(r, k.filter, query))
                one.push_back(r.RefNo);
        EXPECT_EQ(one, k.shown);
    }
}

TEST(LogFilter, EventChoicesAreAllTheFiveAndTheRest)
{
    QStringList texts;
    std::vector<int> codes;
    for (const auto& [text, code] : EventChoices()) {
        texts << text;
        codes.push_back(code);
    }
    EXPECT_EQ(texts,
              (QStringList{u"Svi događaji"_qs, u"Rele isključen"_qs, u"Rele uključen"_qs, u"Rele uključen (START)"_qs,
                           u"Rele isključen (STOP)"_qs, u"Sinhronizacija časovnika"_qs, u"???"_qs}));
    EXPECT_EQ(codes, (std::vector<int>{kAllEvents, 1, 2, 3, 4, 5, kUnknownEvents}));
    // Both sides of the known range are tried, 0 below and 6 above, along with the largest value a
    // byte can hold.
    for (int code : {0, 6, 7, 255})
        EXPECT_TRUE(EventMatches(std::uint8_t(code), kUnknownEvents)) << code;
    for (int code = 1; code <= 5; ++code)
        EXPECT_FALSE(EventMatches(std::uint8_t(code), kUnknownEvents)) << code;
}

TEST(LogView, MarkersStayWhateverTheFilterAndRowsFollowTheTable)
{
    LogTable table;
    table.setRows(SomeRows());
    LogView view;
    LogMarker gap;
    // A marker's before is an index into the table's rows, not a RefNo: 0 puts it ahead of
    // everything, and 4 puts the era between RefNo 4 and 5.
    gap.before = 0;
    gap.kind = LogMarker::Kind::Overwritten;
    gap.first = 1;
    gap.last = 1808;
    LogMarker era;
    era.before = 4;
    era.kind = LogMarker::Kind::NewEra;
    // The markers are passed in the wrong order on purpose: the view must place them by before, so
    // gap still comes first.
    view.setSource(&table, {era, gap});
    const int gapText = -int(MarkerText(gap).size());
    const int eraText = -int(MarkerText(era).size());
    EXPECT_EQ(Shown(view), (std::vector<qint64>{gapText, 1, 2, 3, 4, eraText, 5, 6, 7, 8}));
    EXPECT_EQ(view.markerRows(), (std::vector<int>{0, 5}));
    EXPECT_TRUE(view.data(view.index(0, 0), LogView::MarkerRole).toBool());
    EXPECT_FALSE(view.data(view.index(1, 0), LogView::MarkerRole).toBool());
    EXPECT_EQ(view.data(view.index(0, 3)).toString(), QString());

    view.setFilter({{}, {}, kAllEvents, QStringLiteral("sasa")});
    // With rows 3 to 7 filtered out, the era marker still stands between the nearest events left
    // on either side, 2 and 8.
    EXPECT_EQ(Shown(view), (std::vector<qint64>{gapText, 1, 2, eraText, 8}));
    EXPECT_EQ(view.shownEvents(), 3);

    // Rows appended at the end are tested as they come, as a rebuild would.
    table.append(Row(9, 6, kRelayOn, 0xC0FFEE, u"Saša Petrović"));
    table.append(Row(10, 6, kRelayOn, 0x123456, u"Đorđe Ilić"));
    // Row 9 passes the "sasa" filter and appears; row 10 does not, yet it still counts in
    // totalEvents.
    EXPECT_EQ(Shown(view), (std::vector<qint64>{gapText, 1, 2, eraText, 8, 9}));
    EXPECT_EQ(view.totalEvents(), 10);

    // A new source, and the table's end.
    view.setSource(&table);
    EXPECT_EQ(Numbers(view), (std::vector<qint64>{1, 2, 8, 9}));
    {
        // This table dies before the view does. The view must let go of it at that moment and
        // report no rows, or later calls would reach a destroyed object.
        LogTable gone;
        gone.setRows(SomeRows());
        view.setSource(&gone);
        EXPECT_EQ(view.rowCount(), 3);
    }
    EXPECT_EQ(view.rowCount(), 0);
    EXPECT_EQ(view.totalEvents(), 0);
}

TEST(LogView, ColumnsSortByTheirValuesAndTheNumberKeepsTheMarkers)
{
    LogTable table;
    table.setRows(SomeRows());
    LogView view;
    LogMarker gap{0, LogMarker::Kind::Overwritten, 1, 1808, {}};
    LogMarker era{4, LogMarker::Kind::NewEra, 0, 0, {}};
    view.setSource(&table, {gap, era});
    // Same encoding as in Shown. The two lengths must differ, or the marker count at the end of
    // the loop would count each marker twice.
    const qint64 g = -MarkerText(gap).size();
    const qint64 e = -MarkerText(era).size();
    const auto down = Qt::DescendingOrder;
    const auto up = Qt::AscendingOrder;
    // Rows 1..8: days 1, 2, 3, 3, 4, 4, (7 has no valid time), 5, all at 13:05:09; owners Saša
    // (1, 2, 8), Đorđe (3, 5, 7), none (6), the clock setting's difference (4).
    const struct {
        const char* what;
        int column;
        Qt::SortOrder order;
        QString text;
        std::vector<qint64> shown;
    } cases[] = {
        {"reading order", -1, up, {}, {g, 1, 2, 3, 4, e, 5, 6, 7, 8}},
        {"number up", 0, up, {}, {g, 1, 2, 3, 4, e, 5, 6, 7, 8}},
        {"newest first, markers between the same rows", 0, down, {}, {8, 7, 6, 5, e, 4, 3, 2, 1, g}},
        {"time: no valid time first, equal times by number", 1, up, {}, {7, 1, 2, 3, 4, 5, 6, 8}},
        {"time down is the exact reverse", 1, down, {}, {8, 6, 5, 4, 3, 2, 1, 7}},
        {"key ID: digits before letters, the clock's text last", 2, up, {}, {3, 5, 7, 6, 1, 2, 8, 4}},
        {"owner in Serbian order: Đ before R before S", 3, up, {}, {6, 3, 5, 7, 4, 1, 2, 8}},
        {"owner down", 3, down, {}, {8, 2, 1, 4, 7, 5, 3, 6}},
        {"event text", 4, up, {}, {5, 6, 2, 8, 1, 3, 7, 4}},
        {"sorted and filtered", 1, down, u"sasa"_qs, {8, 2, 1}},
        {"filtered by number down keeps the markers", 0, down, u"sasa"_qs, {8, e, 2, 1, g}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // One view serves all the cases, so both filter and sort are set each time to replace what
        // the previous case left.
        view.setFilter({{}, {}, kAllEvents, k.text});
        view.sort(k.column, k.order);
        EXPECT_EQ(Shown(view), k.shown);
        EXPECT_EQ(int(view.markerRows().size()),
                  int(std::count(k.shown.begin(), k.shown.end(), g) + std::count(k.shown.begin(), k.shown.end(), e)));
    }
    // Rows that come in while sorted take their places.
    view.setFilter({});
    view.sort(1, down);
    table.append(Row(9, 1, kRelayOn, 0xC0FFEE, u"Saša Petrović"));
    // Row 9 has the same day and time as row 1, so the number decides, and going down puts 9 ahead
    // of 1. Row 7, without a valid time, stays last.
    EXPECT_EQ(Shown(view), (std::vector<qint64>{8, 6, 5, 4, 3, 2, 9, 1, 7}));
    // The first click on the number or the time asks for the newest first.
    EXPECT_EQ(view.headerData(0, Qt::Horizontal, Qt::InitialSortOrderRole).toInt(), int(down));
    EXPECT_EQ(view.headerData(1, Qt::Horizontal, Qt::InitialSortOrderRole).toInt(), int(down));
    EXPECT_EQ(view.headerData(3, Qt::Horizontal, Qt::InitialSortOrderRole).toInt(), int(up));
}

TEST(LogOrder, TextsSortInTheSerbianAlphabet)
{
    const std::vector<QString> texts = {u"Žika"_qs,   u"Zoran"_qs, u"Đorđe"_qs, u"Dejan"_qs, u"Čedo"_qs,  u"Ćira"_qs,
                                        u"Cvetko"_qs, u"Šaša"_qs,  u"Sasa"_qs,  u""_qs,      u"Dejan"_qs, u"Dž"_qs};
    // ranks[i] is the place of texts[i], so indices can be sorted by comparing integers. Plain
    // code point order would fail here: it puts Č and Ć after Z, and Ć before Č.
    const std::vector<int> ranks = AlphabeticalRanks(texts);
    std::vector<int> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ranks[a] < ranks[b]; });
    QStringList out;
    for (int i : order)
        out << texts[std::size_t(i)];
    EXPECT_EQ(out,
              (QStringList{u""_qs, u"Cvetko"_qs, u"Čedo"_qs, u"Ćira"_qs, u"Dejan"_qs, u"Dejan"_qs, u"Dž"_qs,
                           u"Đorđe"_qs, u"Sasa"_qs, u"Šaša"_qs, u"Zoran"_qs, u"Žika"_qs}));
    EXPECT_EQ(ranks[3], ranks[10]) << "equal texts share a place";
    // Sasa and Šaša must get different places, although the text filter treats such spellings as a
    // match.
    EXPECT_NE(ranks[7], ranks[8]) << "only equal texts do";
}

TEST(LogView, TitlesAreTheGridsAndMarkerTextsReadWell)
{
    LogView view;
    QStringList titles;
    // No source is set, so the columns and their titles must not depend on a table.
    for (int c = 0; c < view.columnCount(); ++c)
        titles << view.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{u"Abs.Br."_qs, u"Vreme"_qs, u"ID ključa"_qs, u"Vlasnik ključa"_qs, u"Događaj"_qs}));

    // Equal first and last give the singular wording with one number, while 7 to 9 gives the
    // plural with a range. The note in brackets belongs to Overwritten and is absent for Missing.
    LogMarker one{0, LogMarker::Kind::Overwritten, 7, 7, {}};
    EXPECT_EQ(MarkerText(one), QStringLiteral("… događaj 7 nije preuzet (prepisan u uređaju)"));
    LogMarker some{0, LogMarker::Kind::Missing, 7, 9, {}};
    EXPECT_EQ(MarkerText(some), QStringLiteral("… događaji 7–9 nisu preuzeti"));
}
