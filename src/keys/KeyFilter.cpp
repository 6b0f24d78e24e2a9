#include "keys/KeyFilter.h"

using textfold::FoldBoth;
using textfold::FoldedText;
using textfold::TextQuery;

bool KeyRowMatches(const KeyRow& row, const TextQuery& query)
{
    if (query.isEmpty())
        return true;
    // One text per row; '\n' keeps a word from matching across two fields.
    QString joined = row.KeyID;
    joined += QLatin1Char('\n');
    joined += row.Owner;
    const FoldedText text = FoldBoth(joined);
    const QString flat = row.Group ? QString::number(*row.Group) : QString();
    for (int i = 0; i < query.wordCount(); ++i) {
        const FoldedText& w = query.word(i);
        if (!textfold::Occurs(w, text) && (flat.isEmpty() || w.d != flat))
            return false;
    }
    return true;
}

KeyFilter::KeyFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    // Rows keep the table's order: the table sorts itself, and that order is the write's.
    setDynamicSortFilter(true);
}

void KeyFilter::setTable(KeyTable* table)
{
    table_ = table;
    setSourceModel(table);
}

void KeyFilter::setSearchText(const QString& typed)
{
    TextQuery query(typed);
    // Another blank at the end changes nothing shown.
    if (query == query_)
        return;
    query_ = std::move(query);
    invalidateFilter();
}

bool KeyFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (sourceParent.isValid() || !table_)
        return false;
    return KeyRowMatches(table_->row(sourceRow), query_);
}

int KeyFilter::tableRow(int shown) const
{
    if (!table_ || shown < 0 || shown >= rowCount())
        return -1;
    return mapToSource(index(shown, 0)).row();
}

int KeyFilter::shownRow(int tableRow) const
{
    if (!table_ || tableRow < 0 || tableRow >= table_->rowCount())
        return -1;
    const QModelIndex shown = mapFromSource(table_->index(tableRow, 0));
    return shown.isValid() ? shown.row() : -1;
}

int KeyFilter::nearestShownTableRow(int tableRow) const
{
    const int shown = rowCount();
    if (!table_ || shown == 0)
        return -1;
    if (shownRow(tableRow) >= 0)
        return tableRow;
    // Shown rows keep the table's order: the first one past tableRow, by bisection.
    int lo = 0;
    int hi = shown;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (this->tableRow(mid) < tableRow)
            lo = mid + 1;
        else
            hi = mid;
    }
    return this->tableRow(lo < shown ? lo : shown - 1);
}
