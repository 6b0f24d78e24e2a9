#pragma once
// What the operator narrows the event log to: a date range, an event type and a text found in
// the key ID or owner column, and the test of one row against it.

#include <optional>
#include <utility>
#include <vector>

#include <QDate>
#include <QString>

#include "eventlog/EventRecord.h"
#include "text/TextFold.h"

namespace eventlog {

// The event type choice: every event, one of the five codes, or any other code ("???").
constexpr int kAllEvents = -1;
constexpr int kUnknownEvents = 0;

struct LogFilter {
    std::optional<QDate> from;  // inclusive; no value: no limit
    std::optional<QDate> to;    // inclusive
    int event = kAllEvents;     // kAllEvents, 1..5, or kUnknownEvents
    QString text;               // words, all of which the ID or owner column must hold
    bool active() const;
    bool operator==(const LogFilter&) const = default;
};

// "Svi događaji" with kAllEvents, the five event texts with their codes, "???" with kUnknownEvents.
std::vector<std::pair<QString, int>> EventChoices();

// Whether the code is the choice's: every code for kAllEvents, any code without a text of its
// own for kUnknownEvents.
bool EventMatches(std::uint8_t code, int choice);

// The text a row is searched in: its ID and owner columns as shown (for a clock setting the old
// time and the difference), joined by '\n'; SearchText is it folded.
QString SearchKey(const LogRow& row);
textfold::FoldedText SearchText(const LogRow& row);

// The tests apart from the text, which needs the row's folded text: a row without a valid time
// fails any date limit.
bool DatePasses(const LogRow& row, const LogFilter& filter);
bool RowPasses(const LogRow& row, const LogFilter& filter, const textfold::TextQuery& query);

}  // namespace eventlog
