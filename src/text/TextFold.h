#pragma once
// Search without regard to case and diacritics, as operators type names: "sasa" finds "Saša",
// "CACAK" finds "Čačak". Latin letters lose their marks (č ć → c, š → s, ž → z, é → e, ...).
// "đ" has no mark to drop and is typed two ways, "d" and "dj": a folded text keeps both forms,
// and a word matches when either form of it occurs in either form of the text, so "dorde",
// "djordje" and "đorđe" all find "Đorđe", and "đorđe" finds a name typed "Djordje".

#include <QString>
#include <QStringView>
#include <vector>

namespace textfold {

// Lower case without marks; đ becomes "d" (or "dj" with dj set).
QString Fold(QStringView text, bool dj = false);

// A text in both forms; dj stays empty when the text holds no đ (both forms are the same then).
struct FoldedText {
    QString d;
    QString dj;
    bool isEmpty() const { return d.isEmpty(); }
    bool operator==(const FoldedText&) const = default;
};
FoldedText FoldBoth(QStringView text);

// Whether the folded word occurs in the folded text, trying the forms of both.
bool Occurs(const FoldedText& word, const FoldedText& text);

// What the operator typed: words separated by blanks, each folded. A row matches when every word
// occurs in one of its texts (in any order, in any of its fields).
class TextQuery {
public:
    TextQuery() = default;
    explicit TextQuery(QStringView typed);

    bool isEmpty() const { return words_.empty(); }
    int wordCount() const { return int(words_.size()); }
    const FoldedText& word(int i) const { return words_[std::size_t(i)]; }
    // Every word occurs in the text (texts of several fields may be joined with '\n': a word never
    // holds a blank, so it cannot match across two of them).
    bool matches(const FoldedText& text) const;
    // The same words in the same order (blanks around them do not count).
    bool operator==(const TextQuery&) const = default;

private:
    std::vector<FoldedText> words_;
};

}  // namespace textfold
