#pragma once

#include <QHeaderView>

/// The grid's fixed header row: row 0's cells as plain fixed cells, one row high, text 2 px from the left and top.
class GridHeader : public QHeaderView {
    Q_OBJECT
public:
    GridHeader(int rowHeight, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int m_rowHeight;
};
