#include "keys/forms/KeyIdDelegate.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>

namespace {

constexpr int kMarkSize = 14;
constexpr int kGap = 2;

}  // namespace

void KeyIdDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    if (!(opt.features & QStyleOptionViewItem::HasDecoration)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QIcon mark = opt.icon;
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    const QRect cell = opt.rect;
    const int side = std::min(kMarkSize, cell.height() - 2);
    const int room = kGap + side + kGap;
    const int freeLeft = (cell.width() - opt.fontMetrics.horizontalAdvance(opt.text)) / 2;
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    if (freeLeft < room)
        opt.rect.setLeft(cell.left() + room);
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QIcon::Mode mode = !(opt.state & QStyle::State_Enabled) ? QIcon::Disabled
        : (opt.state & QStyle::State_Selected)                    ? QIcon::Selected
                                                                  : QIcon::Normal;
    mark.paint(painter, QRect(cell.left() + kGap, cell.top() + (cell.height() - side) / 2, side, side), Qt::AlignCenter,
               mode);
}
