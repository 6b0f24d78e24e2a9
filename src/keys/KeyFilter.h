#pragma once
// The search over the key grid: a proxy between the key table and its grid that shows the rows
// whose key ID, owner or flat number match what the operator typed, in the table's own order.
// The table itself is never filtered: counting, writing and saving always see every row.

#include <QSortFilterProxyModel>

#include "keys/KeyTable.h"
#include "text/TextFold.h"

// Every word of the query occurs in the key ID or the owner, or equals the flat number. Case
// and diacritics do not count.
bool KeyRowMatches(const KeyRow& row, const textfold::TextQuery& query);

class KeyFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit KeyFilter(QObject* parent = nullptr);

    void setTable(KeyTable* table);
    KeyTable* table() const { return table_; }

    // Filters at once; an empty or blank text shows every row.
    void setSearchText(const QString& typed);
    bool filtering() const { return !query_.isEmpty(); }

    // The table row of a shown row, or -1.
    int tableRow(int shownRow) const;
    // The shown row of a table row, or -1 when the search hides it.
    int shownRow(int tableRow) const;
    // The shown table row nearest to tableRow: itself, the first shown after it, else the last
    // shown before it; -1 when nothing is shown.
    int nearestShownTableRow(int tableRow) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    KeyTable* table_ = nullptr;
    textfold::TextQuery query_;
};
