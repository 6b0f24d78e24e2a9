#pragma once
// The ID column of the key grids: a problem ID's mark goes into the room the centred ID leaves
// at the left, so that the ID itself is not cut short in its 160 pixels; the ID moves right only
// when it must.

#include <QStyledItemDelegate>

class KeyIdDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
