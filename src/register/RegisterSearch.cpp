#include "register/RegisterSearch.h"

#include <QStringList>

namespace reg {

QString SearchText(const KeyRow& row)
{
    QString joined = row.KeyID;
    joined += QLatin1Char('\n');
    joined += row.Owner;
    const textfold::FoldedText folded = textfold::FoldBoth(joined);
    if (folded.dj.isEmpty())
        return folded.d;
    return folded.d + QLatin1Char('\n') + folded.dj;
}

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

SqlCondition SearchCondition(const textfold::TextQuery& query)
{
    SqlCondition out;
    QStringList words;
    for (int i = 0; i < query.wordCount(); ++i) {
        const textfold::FoldedText& w = query.word(i);
        // The folded text holds the row's "d" and "dj" forms already; a word typed with "đ"
        // is tried in both of its forms too.
        QString term = QStringLiteral("folded LIKE ? ESCAPE '\\'");
        out.values << ContainsPattern(w.d);
        if (!w.dj.isEmpty()) {
            term += QStringLiteral(" OR folded LIKE ? ESCAPE '\\'");
            out.values << ContainsPattern(w.dj);
        }
        term += QStringLiteral(" OR flat = ?");
        out.values << w.d;
        words << QLatin1Char('(') + term + QLatin1Char(')');
    }
    out.sql = words.join(QStringLiteral(" AND "));
    return out;
}

}  // namespace reg
