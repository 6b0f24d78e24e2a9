/*
 * Draws a tree line that SummaryTree::SplitLine can split as two texts, with the values of one
 * depth starting at a shared column; other lines go to the base class unchanged. Painting and size
 * hints both start from layout(), which asks valueColumn() for the column, which in turn takes the
 * widest label and value of the depth from level(). Those widths are cached per depth in levels_,
 * and a model change or a new view font empties the cache, so the next layout() measures again.
 */
#include "shell/forms/SummaryTreeDelegate.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QTreeView>

#include "shell/SummaryTree.h"

namespace {

// Counts the valid ancestors: 0 for a top-level line, 1 for its children.
int Depth(QModelIndex index)
{
    int depth = 0;
    while ((index = index.parent()).isValid())
        ++depth;
    return depth;
}

}  // namespace

SummaryTreeDelegate::SummaryTreeDelegate(QTreeView* view) : QStyledItemDelegate(view), view_(view)
{
    // The view does not take ownership through this call; the delegate is deleted with the view
    // because the constructor passes it as parent.
    view->setItemDelegate(this);
    // Only the model present now is followed, so the view must have its model before the delegate
    // is created.
    if (QAbstractItemModel* model = view->model()) {
        connect(model, &QAbstractItemModel::dataChanged, this, &SummaryTreeDelegate::forget);
        connect(model, &QAbstractItemModel::rowsInserted, this, &SummaryTreeDelegate::forget);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &SummaryTreeDelegate::forget);
        connect(model, &QAbstractItemModel::modelReset, this, &SummaryTreeDelegate::forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, &SummaryTreeDelegate::forget);
    }
}

void SummaryTreeDelegate::forget()
{
    levels_.clear();
}

// layout(), valueColumn() and sizeHint() must use the same margin, or the measured width and the
// drawn texts drift apart.
int SummaryTreeDelegate::textMargin() const
{
    // As the style pads an item's text on either side.
    return view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
}

// The reference points into levels_, so use it before the next call that may insert or clear.
const SummaryTreeDelegate::Level& SummaryTreeDelegate::level(int depth, const QFontMetrics& metrics) const
{
    // A font change sends no model signal, so it is noticed here.
    if (levelsFont_ != view_->font()) {
        levels_.clear();
        levelsFont_ = view_->font();
    }
    if (const auto it = levels_.constFind(depth); it != levels_.constEnd())
        return *it;
    Level found;
    const QAbstractItemModel* model = view_->model();
    // Every line of the level, whether shown yet or not: the tree holds a few dozen at most.
    std::vector<std::pair<QModelIndex, int>> stack{{QModelIndex(), -1}};
    // The invisible root counts as depth -1. For depth 1, top-level rows (0) are pushed and their
    // children (1) measured, without descending further.
    while (model && !stack.empty()) {
        const auto [parent, parentDepth] = stack.back();
        stack.pop_back();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (parentDepth + 1 == depth) {
                const SummaryTree::LineParts parts = SummaryTree::SplitLine(index.data(Qt::DisplayRole).toString());
                if (parts.split) {
                    found.labelWidth = std::max(found.labelWidth, metrics.horizontalAdvance(parts.label));
                    found.valueWidth = std::max(found.valueWidth, metrics.horizontalAdvance(parts.value));
                }
            } else if (parentDepth + 1 < depth) {
                stack.push_back({index, parentDepth + 1});
            }
        }
    }
    // A level without split lines is stored too, with both widths 0, so it is not walked again.
    return *levels_.insert(depth, found);
}

int SummaryTreeDelegate::valueColumn(int depth, const QFontMetrics& metrics) const
{
    const Level& l = level(depth, metrics);
    const int wanted = l.labelWidth + 3 * metrics.horizontalAdvance(QLatin1Char(' '));
    // In a narrow view the column moves left so that the widest value still shows whole; a
    // label longer than that pushes its own value on.
    const int room = view_->viewport()->width() - depth * view_->indentation() -
        (view_->rootIsDecorated() ? view_->indentation() : 0) - 2 * textMargin();
    // With labels up to 80 wide, a blank of 4 and values up to 60, wanted is 92. Room 200 leaves
    // 140, so the column is 92; room 120 moves it to 60, and room below 60 gives 0, not a negative
    // column.
    return std::max(0, std::min(wanted, room - l.valueWidth));
}

SummaryTreeDelegate::Layout SummaryTreeDelegate::layout(const QStyleOptionViewItem& option,
                                                        const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const SummaryTree::LineParts parts = SummaryTree::SplitLine(opt.text);
    // The null rectangles are the sign by which paint() and sizeHint() fall back to the base
    // class.
    if (!parts.split)
        return {};
    const QFontMetrics metrics(opt.font);
    const QRect text = opt.rect.adjusted(textMargin(), 0, -textMargin(), 0);
    const int labelWidth = metrics.horizontalAdvance(parts.label);
    // At least one blank stays after the label: with column 60 and a label of 80, a blank of 4
    // puts this value at 84.
    const int valueLeft =
        std::max(valueColumn(Depth(index), metrics), labelWidth + metrics.horizontalAdvance(QLatin1Char(' ')));
    return {QRect(text.left(), text.top(), labelWidth, text.height()),
            QRect(text.left() + valueLeft, text.top(), metrics.horizontalAdvance(parts.value), text.height())};
}

void SummaryTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Layout where = layout(option, index);
    if (where.label.isNull()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Split before the text is cleared below; left in place, the style would draw the whole line
    // under the two parts.
    const SummaryTree::LineParts parts = SummaryTree::SplitLine(opt.text);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The item's background, selection and focus as the style draws them, then the two texts.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    // Disabled wins over the active state.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (opt.state & QStyle::State_Active)                                ? QPalette::Normal
                                                                            : QPalette::Inactive;
    const QPalette::ColorRole role = (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, role));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter->drawText(where.label, flags, parts.label);
    painter->drawText(where.value, flags, parts.value);
    painter->restore();
}

// right() is the last pixel inside, hence the + 1. With the item at 20, margin 3, column 92 and
// value width 60, the value ends at 174 and the hint is 158, which is 3 + 92 + 60 + 3.
QSize SummaryTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize hint = QStyledItemDelegate::sizeHint(option, index);
    const Layout where = layout(option, index);
    if (where.label.isNull())
        return hint;
    // From the left of the item's rectangle to the end of the value, and the margin after it.
    return {where.value.right() + 1 - option.rect.left() + textMargin(), hint.height()};
}
