#pragma once
// The search over the controllers' latest lists, matched as the key grid's search matches a row
// (keys/KeyFilter's KeyRowMatches): every word occurs in the key ID or the owner, without regard
// to case or diacritics, or equals the flat number. The database does the matching, over texts
// folded here once per stored list, so a search never folds a row again.
//
// Reading rows costs the database more than matching them, so a search first asks the texts of
// blocks of 16 rows, one text a block, and reads only the rows of the blocks that can match.

#include <climits>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariantList>

#include "keys/KeyTable.h"
#include "text/TextFold.h"

namespace reg {

// The row's key ID and owner folded as the grid folds them: both forms of "đ", each on its own
// line, so a word (which never holds a blank) matches a line exactly where the grid finds it.
QString SearchText(const KeyRow& row);

constexpr int kSearchBlock = 16;
// The texts of the list's blocks (rows 0-15, 16-31, ...): each row's text and flat number, a
// line each, so a block holding a row that matches a word holds the word.
QStringList BlockSearchTexts(const std::vector<KeyRow>& rows);

// A LIKE pattern that finds the text anywhere, with '\' as the escape character.
QString ContainsPattern(const QString& text);

struct SqlCondition {
    QString sql;  // empty for a query without words: no condition
    QVariantList values;
};
// The grid's match on a row of a table with the columns <table>.folded (SearchText) and
// <table>.flat (the flat number as decimal text), for the query's first `words` words.
SqlCondition RowCondition(const textfold::TextQuery& query, const QString& table, int words = INT_MAX);
// What every block holding a matching row meets, on <table>.folded (BlockSearchTexts).
SqlCondition BlockCondition(const textfold::TextQuery& query, const QString& table, int words = INT_MAX);

}  // namespace reg
