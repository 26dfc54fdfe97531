#pragma once

#include <QStyledItemDelegate>

class TSortGrid;

/// Paints the grid's cells as the template grid shows them: text 2 px from the cell's left and top edges, and
/// nothing of the marker column's text. Its in-place editor stores every change in the cell at once and takes
/// the edit mask the grid asks its owner for.
class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTextMargin = 2;

    explicit GridCellDelegate(TSortGrid* grid, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    TSortGrid* m_grid;
};
