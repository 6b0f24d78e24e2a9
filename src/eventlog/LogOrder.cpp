/*
 * Sorts row indexes, not the rows themselves, into the order the grid asks for. SortRows reverses
 * or keeps the list for number order, compares times directly, and for text columns collects
 * SortText, turns it into integer ranks with AlphabeticalRanks and sorts by those. The list must
 * come in reading order, because number order is taken from it as it stands and ties keep it.
 */
#include "eventlog/LogOrder.h"

#include <algorithm>
#include <numeric>

#include <QCollator>
#include <QHash>
#include <QLocale>

namespace eventlog {

namespace {

// The grid's columns: number, time, ID, owner, event.
constexpr int kTimeColumn = 1;
// The column numbers must agree with LogField in LogTable.h.
constexpr int kIdColumn = 2;
constexpr int kOwnerColumn = 3;
constexpr int kEventColumn = 4;

}  // namespace

QString SortText(const LogRow& row, int column)
{
    switch (column) {
    case kIdColumn:
        return row.ID;
    case kOwnerColumn:
        return row.Owner;
    case kEventColumn:
        return row.Event;
    default:
        return {};
    }
}

QString ClassSortText(std::uint8_t code, const QString& shown, int column)
{
    // An ID text never holds a line break; an owner read from a controller might.
    const qsizetype split = shown.indexOf(QLatin1Char('\n'));
    switch (column) {
    case kIdColumn:
        return split < 0 ? shown : shown.left(split);
    case kOwnerColumn:
        // Splits at the first line break, so an owner with breaks of its own stays whole:
        // "12\nA\nB" gives "A\nB".
        return split < 0 ? QString() : shown.mid(split + 1);
    case kEventColumn:
        return EventText(code);
    default:
        return {};
    }
}

// Sorts the distinct texts once, so a text repeated in thousands of rows is not collated again for
// each. For "Č", "C", "Č" the distinct texts are "Č" and "C", which holds 0, 1, 0, sorted is 1, 0,
// and the ranks come out as 1, 0, 1.
std::vector<int> AlphabeticalRanks(const std::vector<QString>& texts)
{
    QCollator collator(QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia));
    QHash<QString, int> distinctOf;
    std::vector<QString> distinct;
    std::vector<int> which(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto it = distinctOf.constFind(texts[i]);
        if (it == distinctOf.constEnd()) {
            it = distinctOf.insert(texts[i], int(distinct.size()));
            distinct.push_back(texts[i]);
        }
        which[i] = it.value();
    }
    std::vector<int> sorted(distinct.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        const int c = collator.compare(distinct[std::size_t(a)], distinct[std::size_t(b)]);
        // Different texts the collator takes as equal are told apart by plain string comparison,
        // which keeps their ranks distinct and independent of the input order.
        return c != 0 ? c < 0 : distinct[std::size_t(a)] < distinct[std::size_t(b)];
    });
    std::vector<int> rankOf(distinct.size());
    for (std::size_t r = 0; r < sorted.size(); ++r)
        rankOf[std::size_t(sorted[r])] = int(r);
    std::vector<int> ranks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ranks[i] = rankOf[std::size_t(which[i])];
    return ranks;
}

void SortRows(std::vector<int>& indexes, const std::vector<LogRow>& rows, const LogOrder& order)
{
    // By number the entries are not used as subscripts, so the negative marker entries of LogView
    // may be among them. The other orders need valid row indexes.
    if (order.byNumber()) {
        if (order.reversed())
            std::reverse(indexes.begin(), indexes.end());
        return;
    }
    if (order.column == kTimeColumn) {
        std::stable_sort(indexes.begin(), indexes.end(), [&](int a, int b) {
            const auto& ta = rows[std::size_t(a)].time;
            const auto& tb = rows[std::size_t(b)].time;
            // Two rows without a time compare as equal, which the sort needs for a consistent
            // ordering.
            if (!ta || !tb)
                return !ta && tb;
            return *ta < *tb;
        });
    } else {
        std::vector<QString> texts;
        texts.reserve(indexes.size());
        for (int i : indexes)
            texts.push_back(SortText(rows[std::size_t(i)], order.column));
        const std::vector<int> ranks = AlphabeticalRanks(texts);
        std::vector<int> place(indexes.size());
        std::iota(place.begin(), place.end(), 0);
        // Sorts positions within indexes, since ranks are stored by position. Indexes 4, 7, 9 with
        // ranks 1, 0, 1 give places 1, 0, 2 and so the order 7, 4, 9.
        std::stable_sort(place.begin(), place.end(),
                         [&](int a, int b) { return ranks[std::size_t(a)] < ranks[std::size_t(b)]; });
        std::vector<int> out;
        out.reserve(indexes.size());
        for (int p : place)
            out.push_back(indexes[std::size_t(p)]);
        indexes = std::move(out);
    }
    // The reversal turns ties round as well and puts rows without a time last.
    if (order.descending())
        std::reverse(indexes.begin(), indexes.end());
}

}  // namespace eventlog
