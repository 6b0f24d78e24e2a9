#include "text/TextFold.h"

#include <array>

namespace textfold {

namespace {

constexpr char16_t kTableEnd = 0x0250;  // Latin letters up to IPA extensions
constexpr char16_t kDropped = 0xFFFF;   // combining marks leave nothing

bool isDj(char16_t c)
{
    // Đ đ, and the eth Ð that looks the same and stands in for it in some fonts and keyboards.
    return c == 0x0110 || c == 0x0111 || c == 0x00D0;
}

char16_t foldOne(char16_t c)
{
    const QChar ch(c);
    if (ch.category() == QChar::Mark_NonSpacing)
        return kDropped;
    // The base letter of the canonical decomposition (a letter with several marks decomposes
    // into its base first), then without case.
    QString nfd = QString(ch).normalized(QString::NormalizationForm_D);
    const char16_t base = nfd.isEmpty() ? c : nfd.at(0).unicode();
    return QChar(base).toCaseFolded().unicode();
}

const std::array<char16_t, kTableEnd>& table()
{
    static const std::array<char16_t, kTableEnd> t = [] {
        std::array<char16_t, kTableEnd> out{};
        for (char16_t c = 0; c < kTableEnd; ++c)
            out[c] = foldOne(c);
        return out;
    }();
    return t;
}

}  // namespace

QString Fold(QStringView text, bool dj)
{
    const auto& t = table();
    QString out;
    out.reserve(text.size() + (dj ? 4 : 0));
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isDj(c)) {
            out += QLatin1Char('d');
            if (dj)
                out += QLatin1Char('j');
            continue;
        }
        if (c < 0x80) {
            out += QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c);
            continue;
        }
        // Surrogates pass as they are: no letter outside the basic plane has a Latin base.
        const char16_t f = c < kTableEnd ? t[c] : (ch.isSurrogate() ? c : foldOne(c));
        if (f != kDropped)
            out += QChar(f);
    }
    return out;
}

FoldedText FoldBoth(QStringView text)
{
    FoldedText out;
    out.d = Fold(text);
    for (const QChar ch : text)
        if (isDj(ch.unicode())) {
            out.dj = Fold(text, true);
            break;
        }
    return out;
}

bool Occurs(const FoldedText& word, const FoldedText& text)
{
    if (text.d.contains(word.d))
        return true;
    if (!text.dj.isEmpty() && text.dj.contains(word.d))
        return true;
    if (word.dj.isEmpty())
        return false;
    return text.d.contains(word.dj) || (!text.dj.isEmpty() && text.dj.contains(word.dj));
}

TextQuery::TextQuery(QStringView typed)
{
    qsizetype start = -1;
    for (qsizetype i = 0; i <= typed.size(); ++i) {
        const bool blank = i == typed.size() || typed[i].isSpace();
        if (!blank && start < 0)
            start = i;
        if (blank && start >= 0) {
            FoldedText f = FoldBoth(typed.sliced(start, i - start));
            if (!f.isEmpty())
                words_.push_back(std::move(f));
            start = -1;
        }
    }
}

bool TextQuery::matches(const FoldedText& text) const
{
    for (const FoldedText& w : words_)
        if (!Occurs(w, text))
            return false;
    return true;
}

}  // namespace textfold
