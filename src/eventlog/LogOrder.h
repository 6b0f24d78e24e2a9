#pragma once
// The order the log grid shows its rows in: reading order (numbers up) until the operator clicks
// a column title. Numbers and times sort as such, texts in Serbian alphabetical order. Sorted by
// number, the markers keep their places among the rows; sorted otherwise they say nothing and
// are left out.

#include <vector>

#include <QString>

#include "eventlog/EventRecord.h"

namespace eventlog {

struct LogOrder {
    int column = -1;  // a LogField; -1: reading order
    Qt::SortOrder order = Qt::AscendingOrder;

    // Reading order or its reverse: by number, markers kept.
    bool byNumber() const { return column < 0 || column == 0; }
    bool reversed() const { return column == 0 && order == Qt::DescendingOrder; }
    bool descending() const { return column >= 0 && order == Qt::DescendingOrder; }
    bool operator==(const LogOrder&) const = default;
};

// The column's text a row sorts by (ID, owner or event); empty for the others.
QString SortText(const LogRow& row, int column);
// The same for an archive's class of events (its code and the ID and owner texts joined by '\n').
QString ClassSortText(std::uint8_t code, const QString& shown, int column);

// Each text's place in Serbian alphabetical order ("Č" after "C", "Đ" after "D"); only equal
// texts share a place, so that the order is the same on every reading.
std::vector<int> AlphabeticalRanks(const std::vector<QString>& texts);

// The rows in the order (not by number: those need no sort), ties kept in reading order, the
// whole reversed when descending. Rows without a valid time come before the others.
void SortRows(std::vector<int>& indexes, const std::vector<LogRow>& rows, const LogOrder& order);

}  // namespace eventlog
