#pragma once
// Draws the summary tree's lines in two columns: the label, and the value at one column shared
// by the lines of a level. The items keep the lines' texts, blanks and all; only the drawing
// changes, so that the values line up in the window's proportional font.

#include <QHash>
#include <QStyledItemDelegate>

class QTreeView;

class SummaryTreeDelegate : public QStyledItemDelegate {
public:
    // Installs itself on the view and follows its model.
    explicit SummaryTreeDelegate(QTreeView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a line's label and value are drawn, in the coordinates of option.rect; both empty for
    // a line drawn as it is.
    struct Layout {
        QRect label, value;
    };
    Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    struct Level {
        int labelWidth = 0;  // the widest label of the level
        int valueWidth = 0;  // the widest value
    };
    const Level& level(int depth, const QFontMetrics& metrics) const;
    int valueColumn(int depth, const QFontMetrics& metrics) const;
    int textMargin() const;
    void forget();

    QTreeView* view_;
    mutable QHash<int, Level> levels_;  // by depth, in levelsFont_
    mutable QFont levelsFont_;
};
