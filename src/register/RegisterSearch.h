#pragma once
// The search over the controllers' latest lists, matched as the key grid's search matches a row
// (keys/KeyFilter's KeyRowMatches): every word occurs in the key ID or the owner, without regard
// to case or diacritics, or equals the flat number. The database does the matching, over a text
// folded here once per stored row, so a search never folds a row again.

#include <QString>
#include <QVariantList>

#include "keys/KeyTable.h"
#include "text/TextFold.h"

namespace reg {

// The row's key ID and owner folded as the grid folds them: both forms of "đ", each on its own
// line, so a word (which never holds a blank) matches a line exactly where the grid finds it.
QString SearchText(const KeyRow& row);

// A LIKE pattern that finds the text anywhere, with '\' as the escape character.
QString ContainsPattern(const QString& text);

struct SqlCondition {
    QString sql;  // empty for a query without words: no condition
    QVariantList values;
};
// The condition for a query over a table with the columns `folded` (SearchText) and `flat` (the
// flat number as decimal text).
SqlCondition SearchCondition(const textfold::TextQuery& query);

}  // namespace reg
