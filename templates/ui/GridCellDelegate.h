#pragma once

#include <QStyledItemDelegate>

/// Paints the grid's cells as the template grid shows them: text 2 px from the cell's left and top edges, and
/// nothing of the marker column's text.
class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTextMargin = 2;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
