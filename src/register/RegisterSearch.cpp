/*
 * Makes the folded texts that the search tables store, and the SQL conditions that match a query's
 * words against them. Stored texts and query words must be folded alike, so after a change to
 * SearchText or BlockSearchTexts the stored texts have to be made again before searches agree with
 * them.
 */
#include "register/RegisterSearch.h"

#include <algorithm>

#include <QStringList>

namespace reg {

QString SearchText(const KeyRow& row)
{
    QString joined = row.KeyID;
    joined += QLatin1Char('\n');
    joined += row.Owner;
    const textfold::FoldedText folded = textfold::FoldBoth(joined);
    // An empty dj means there is no second form to store.
    if (folded.dj.isEmpty())
        return folded.d;
    return folded.d + QLatin1Char('\n') + folded.dj;
}

// The added backslashes make wildcards in the text match literally: 5%_a becomes %5\%\_a%.
QString ContainsPattern(const QString& text)
{
    QString pattern;
    pattern.reserve(text.size() + 2);
    pattern += QLatin1Char('%');
    for (const QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\')
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    pattern += QLatin1Char('%');
    return pattern;
}

namespace {

// Values are added in the order of their question marks. A word with both forms and withFlat gives
// (folded LIKE ? OR folded LIKE ? OR flat = ?) and three values; the words are joined by AND.
SqlCondition condition(const textfold::TextQuery& query, const QString& table, int words, bool withFlat)
{
    SqlCondition out;
    const QString like = table + QStringLiteral(".folded LIKE ? ESCAPE '\\'");
    QStringList terms;
    for (int i = 0; i < std::min(query.wordCount(), words); ++i) {
        const textfold::FoldedText& w = query.word(i);
        // The folded texts hold the rows' "d" and "dj" forms already; a word typed with "đ"
        // is tried in both of its forms too.
        QString term = like;
        out.values << ContainsPattern(w.d);
        if (!w.dj.isEmpty()) {
            term += QStringLiteral(" OR ") + like;
            out.values << ContainsPattern(w.dj);
        }
        if (withFlat) {
            term += QStringLiteral(" OR ") + table + QStringLiteral(".flat = ?");
            out.values << w.d;
        }
        terms << QLatin1Char('(') + term + QLatin1Char(')');
    }
    out.sql = terms.join(QStringLiteral(" AND "));
    return out;
}

}  // namespace

// 40 rows give three texts, the last of 8 rows. A missing group counts as 0, as in TextsOf.
QStringList BlockSearchTexts(const std::vector<KeyRow>& rows)
{
    QStringList blocks;
    for (std::size_t from = 0; from < rows.size(); from += kSearchBlock) {
        QStringList lines;
        for (std::size_t i = from; i < std::min(rows.size(), from + kSearchBlock); ++i)
            lines << SearchText(rows[i]) << QString::number(rows[i].Group.value_or(0));
        blocks << lines.join(QLatin1Char('\n'));
    }
    return blocks;
}

SqlCondition RowCondition(const textfold::TextQuery& query, const QString& table, int words)
{
    return condition(query, table, words, true);
}

// Different rows of a block may each supply one of the words, so a block that passes still needs
// RowCondition on its rows.
SqlCondition BlockCondition(const textfold::TextQuery& query, const QString& table, int words)
{
    // A flat number is a line of the text, so the word's own LIKE finds it there.
    return condition(query, table, words, false);
}

}  // namespace reg
