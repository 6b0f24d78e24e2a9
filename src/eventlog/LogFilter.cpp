/*
 * Tests log rows against the operator's filter and builds the list of event choices; RowPasses
 * joins the event, date and text tests, the last on the folded form of SearchKey.
 */
#include "eventlog/LogFilter.h"

namespace eventlog {

bool LogFilter::active() const
{
    return from || to || event != kAllEvents || !textfold::TextQuery(text).isEmpty();
}

std::vector<std::pair<QString, int>> EventChoices()
{
    std::vector<std::pair<QString, int>> out;
    out.emplace_back(QStringLiteral("Svi događaji"), kAllEvents);
    for (int code = kRelayOff; code <= kClockSet; ++code)
        out.emplace_back(EventText(std::uint8_t(code)), code);
    out.emplace_back(EventText(kUnknownEvents), kUnknownEvents);
    return out;
}

bool EventMatches(std::uint8_t code, int choice)
{
    if (choice == kAllEvents)
        return true;
    // With the five codes 1 to 5 this takes 0 and 6 to 255.
    if (choice == kUnknownEvents)
        return code < kRelayOff || code > kClockSet;
    return code == choice;
}

QString SearchKey(const LogRow& row)
{
    // The line break keeps the columns apart: ID "12" with owner "3" and ID "1" with owner "23"
    // give different keys, which LogView needs when it shares results by key.
    QString joined = row.ID;
    joined += QLatin1Char('\n');
    joined += row.Owner;
    return joined;
}

textfold::FoldedText SearchText(const LogRow& row)
{
    return textfold::FoldBoth(SearchKey(row));
}

bool DatePasses(const LogRow& row, const LogFilter& filter)
{
    if (!filter.from && !filter.to)
        return true;
    if (!row.time)
        return false;
    const QDate day = row.time->date();
    // Days are compared, not times, so an event at 23:59 on the last day still passes.
    return (!filter.from || day >= *filter.from) && (!filter.to || day <= *filter.to);
}

bool RowPasses(const LogRow& row, const LogFilter& filter, const textfold::TextQuery& query)
{
    // The text comes last because folding it is the costly part. LogView::passes makes the same
    // three tests with stored texts, so a change here belongs there too.
    return EventMatches(row.code, filter.event) && DatePasses(row, filter) &&
        (query.isEmpty() || query.matches(SearchText(row)));
}

}  // namespace eventlog
