/*
 * Shows a LogTable through a filter and an order, with marker lines set between the events.
 * LogGridModel holds what its grids share: titles, the chosen order, marker cells and the walk
 * over rows. LogView keeps shown_, one entry per grid row: a table row index, or -1 - m for marker
 * m. Source, filter and table resets lead to rebuild, while rows added at the end of the table
 * take the shorter way through appendRows. Text matches are remembered per distinct text, and
 * indexRows must have covered a row before passes tests it against a query.
 */
#include "eventlog/LogView.h"

#include <algorithm>

using eventlog::LogFilter;
using eventlog::LogMarker;
using eventlog::LogRow;

namespace eventlog {

QString MarkerText(const LogMarker& m)
{
    // A single event shows as its number, a range as both ends joined by an en dash.
    const QString numbers = m.first == m.last ? QString::number(m.first)
                                              : QString::number(m.first) + QChar(0x2013) + QString::number(m.last);
    const bool one = m.first == m.last;
    switch (m.kind) {
    case LogMarker::Kind::Overwritten:
        return one ? QStringLiteral("… događaj %1 nije preuzet (prepisan u uređaju)").arg(numbers)
                   : QStringLiteral("… događaji %1 nisu preuzeti (prepisani u uređaju)").arg(numbers);
    case LogMarker::Kind::Missing:
        return one ? QStringLiteral("… događaj %1 nije preuzet").arg(numbers)
                   : QStringLiteral("… događaji %1 nisu preuzeti").arg(numbers);
    case LogMarker::Kind::NewEra:
        break;
    }
    // Reached for NewEra, whose text uses the time and not the event numbers.
    const QString when = m.when.isValid() ? m.when.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QStringLiteral("?");
    return QStringLiteral("… brojač događaja kontrolera krenuo je ispočetka (primećeno pri preuzimanju %1)").arg(when);
}

}  // namespace eventlog

int LogGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LogTable::kColumns;
}

QVariant LogGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The first click on the number or the time puts the newest first.
    if (role == Qt::InitialSortOrderRole)
        return section == int(LogField::RefNo) || section == int(LogField::DateTime) ? Qt::DescendingOrder
                                                                                     : Qt::AscendingOrder;
    return LogTable::ColumnTitle(section, role);
}

void LogGridModel::sort(int column, Qt::SortOrder order)
{
    eventlog::LogOrder wanted{column >= 0 && column < LogTable::kColumns ? column : -1, order};
    // Without a column the direction means nothing; one fixed value lets repeated requests for
    // reading order compare equal and return below.
    if (wanted.column < 0)
        wanted.order = Qt::AscendingOrder;
    if (wanted == order_)
        return;
    order_ = wanted;
    applyOrder();
}

// Hands the visitor either a marker's text or an event, with the other pointer null, until it
// returns false. Both point to locals of the loop, so a visitor must copy what it wants to keep.
// The result is true even when the visitor ended the walk.
bool LogGridModel::visitRows(const RowVisitor& visit) const
{
    for (int r = 0; r < rowCount(); ++r) {
        if (isMarker(r)) {
            const QString text = data(index(r, 0)).toString();
            if (!visit(&text, nullptr))
                break;
        } else if (const auto row = event(r); row && !visit(nullptr, &*row)) {
            break;
        }
    }
    return true;
}

QVariant LogGridModel::MarkerData(const LogMarker& marker, int column, int role)
{
    if (role == MarkerRole)
        return true;
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    // The text sits in the first column alone; the other cells of a marker row show nothing.
    if (role == Qt::DisplayRole && column == 0)
        return eventlog::MarkerText(marker);
    return {};
}

LogView::LogView(QObject* parent) : LogGridModel(parent) {}

int LogView::totalEvents() const
{
    return table_ ? table_->count() : 0;
}

void LogView::setSource(const LogTable* table, std::vector<LogMarker> markers)
{
    // The old table's signals are cut first, so that none can reach the view once it works on the
    // new one.
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    table_ = table;
    markers_ = std::move(markers);
    // rebuild walks the markers once alongside the rows and needs them ascending by before;
    // markers with the same place keep the order given.
    std::stable_sort(markers_.begin(), markers_.end(),
                     [](const LogMarker& a, const LogMarker& b) { return a.before < b.before; });
    // The stored texts and matches are tied to row positions of the old table and must go with it.
    rowText_.clear();
    texts_.clear();
    textIds_.clear();
    textMatch_.clear();
    if (table) {
        connections_.push_back(connect(table, &QAbstractItemModel::modelReset, this, [this] {
            rowText_.clear();
            texts_.clear();
            textIds_.clear();
            textMatch_.clear();
            rebuild();
        }));
        connections_.push_back(connect(table, &QAbstractItemModel::rowsInserted, this,
                                       [this](const QModelIndex&, int first, int last) { appendRows(first, last); }));
        // The table is not owned. When it is destroyed the view drops its pointer and shows no
        // events, instead of reading freed rows.
        connections_.push_back(connect(table, &QObject::destroyed, this, [this] { setSource(nullptr); }));
    }
    rebuild();
}

void LogView::setFilter(const LogFilter& filter)
{
    if (filter == filter_)
        return;
    filter_ = filter;
    textfold::TextQuery query(filter.text);
    // Matches belong to the old query and become unknown again. The folded texts depend on the
    // rows alone and are kept, so a new query costs no folding for rows already indexed.
    std::fill(textMatch_.begin(), textMatch_.end(), -1);
    query_ = std::move(query);
    rebuild();
}

void LogView::indexRows(int from)
{
    // Nothing is folded while there is no query; rebuild catches up on the rows passed over once
    // one is set.
    if (!table_ || query_.isEmpty())
        return;
    const auto& rows = table_->rows();
    rowText_.resize(rows.size(), -1);
    for (std::size_t i = std::size_t(std::max(from, 0)); i < rows.size(); ++i) {
        const LogRow& r = rows[i];
        const QString key = eventlog::SearchKey(r);
        // Rows with the same ID and owner share one text number, so a key used a thousand times is
        // folded once and matched once per query. texts_ and textMatch_ grow together, as that
        // number is the subscript into both.
        auto it = textIds_.constFind(key);
        if (it == textIds_.constEnd()) {
            it = textIds_.insert(key, int(texts_.size()));
            texts_.push_back(textfold::FoldBoth(key));
            textMatch_.push_back(-1);
        }
        rowText_[i] = it.value();
    }
}

bool LogView::passes(int tableRow) const
{
    const LogRow& r = table_->row(tableRow);
    // The cheap tests go first, and a row they turn down needs no text match.
    if (!eventlog::EventMatches(r.code, filter_.event) || !eventlog::DatePasses(r, filter_))
        return false;
    if (query_.isEmpty())
        return true;
    const int text = rowText_[std::size_t(tableRow)];
    signed char& known = textMatch_[std::size_t(text)];
    // -1 means not yet tested. The first row with this text settles it as 0 or 1 and the others
    // reuse the answer.
    if (known < 0)
        known = query_.matches(texts_[std::size_t(text)]) ? 1 : 0;
    return known == 1;
}

void LogView::rebuild()
{
    beginResetModel();
    shown_.clear();
    shownEvents_ = 0;
    const int n = totalEvents();
    // Rows that arrived without a query are still unindexed: if 100 were indexed, the query
    // cleared and 50 more added, indexing resumes at row 100.
    if (!query_.isEmpty() && int(rowText_.size()) < n)
        indexRows(int(rowText_.size()));
    shown_.reserve(std::size_t(n) + markers_.size());
    std::size_t m = 0;
    for (int i = 0; i < n; ++i) {
        // A marker with before = 3 goes ahead of table row 3, even when the filter hides that row.
        // Marker 0 is stored as -1 and marker 2 as -3, so no marker can be mistaken for row 0.
        for (; m < markers_.size() && markers_[m].before <= i; ++m)
            shown_.push_back(-1 - int(m));
        if (passes(i)) {
            shown_.push_back(i);
            ++shownEvents_;
        }
    }
    // Markers placed at or beyond the end of the table follow the last row.
    for (; m < markers_.size(); ++m)
        shown_.push_back(-1 - int(m));
    // This has to come before SortRows, which uses the entries as subscripts into the rows when it
    // sorts by time or text.
    if (!order_.byNumber())
        std::erase_if(shown_, [](int v) { return v < 0; });
    if (table_)
        eventlog::SortRows(shown_, table_->rows(), order_);
    endResetModel();
    emit shownChanged(shownEvents_, n);
}

void LogView::appendRows(int first, int last)
{
    // Rows come at the end of the table during a read; markers past the end stay last.
    const int n = totalEvents();
    // The short way holds just for rows at the very end in plain reading order: with 10 rows now
    // and 8 to 9 new, 10 - 2 = 8 matches first. A chosen column may put new rows anywhere, so
    // everything is built again.
    if (!table_ || first != n - (last - first + 1) || order_.column >= 0) {
        rebuild();
        return;
    }
    // passes looks up the text number of each new row, so they must be indexed before the loop.
    if (!query_.isEmpty())
        indexRows(first);
    std::vector<int> added;
    for (int i = first; i <= last; ++i)
        if (passes(i))
            added.push_back(i);
    std::size_t at = shown_.size();
    while (at > 0 && shown_[at - 1] < 0 && markers_[std::size_t(-1 - shown_[at - 1])].before >= first)
        --at;
    // When the filter hides the new rows no insertion is announced, as an empty range is not
    // allowed. The signal below still goes out because the total has changed.
    if (!added.empty()) {
        beginInsertRows({}, int(at), int(at + added.size()) - 1);
        shown_.insert(shown_.begin() + qsizetype(at), added.begin(), added.end());
        shownEvents_ += int(added.size());
        endInsertRows();
    }
    emit shownChanged(shownEvents_, n);
}

bool LogView::isMarker(int row) const
{
    return row >= 0 && row < rowCount() && shown_[std::size_t(row)] < 0;
}

std::vector<int> LogView::markerRows() const
{
    std::vector<int> out;
    out.reserve(markers_.size());
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i] < 0)
            out.push_back(int(i));
    return out;
}

int LogView::tableRow(int row) const
{
    // A row outside the grid and a marker both give -1, so callers need one test for "no event
    // here".
    if (row < 0 || row >= rowCount())
        return -1;
    const int v = shown_[std::size_t(row)];
    return v >= 0 ? v : -1;
}

const LogRow* LogView::eventAt(int row) const
{
    const int t = tableRow(row);
    // Points into the table's own rows and goes stale when they change; event() returns a copy
    // instead.
    return t >= 0 && table_ ? &table_->row(t) : nullptr;
}

std::optional<LogRow> LogView::event(int row) const
{
    const LogRow* r = eventAt(row);
    return r ? std::optional<LogRow>(*r) : std::nullopt;
}

std::optional<std::pair<QDate, QDate>> LogView::dateSpan() const
{
    if (!table_)
        return std::nullopt;
    std::optional<std::pair<QDate, QDate>> span;
    // Spans the whole table, whatever the filter hides. Rows without a time are passed over, and
    // if none has one the result stays empty.
    for (const LogRow& r : table_->rows())
        if (r.time) {
            const QDate d = r.time->date();
            span = span ? std::pair(std::min(span->first, d), std::max(span->second, d)) : std::pair(d, d);
        }
    return span;
}

int LogView::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant LogView::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() < 0 || index.column() >= LogTable::kColumns)
        return {};
    const int v = shown_[std::size_t(index.row())];
    // An event cell is asked of the table under its own row index, since grid rows and table rows
    // differ once a filter, a marker or an order applies. The table knows display and alignment,
    // so MarkerRole comes back empty for events.
    if (v >= 0)
        return table_ ? table_->data(table_->index(v, index.column()), role) : QVariant();
    return MarkerData(markers_[std::size_t(-1 - v)], index.column(), role);
}
