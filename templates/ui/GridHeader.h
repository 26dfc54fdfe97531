#pragma once

#include <QHeaderView>

/// The grid's fixed header row: row 0's cells as plain fixed cells, one row high, text 2 px from the left and top.
/// It handles the mouse itself: a left press near a section border resizes the column; a left press on a column's
/// cell, column 0's excepted, drags that column; every other press and release is reported for click sorting.
class GridHeader : public QHeaderView {
    Q_OBJECT
public:
    GridHeader(int rowHeight, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    /// Whether a left press at x (in the header's coordinates) starts a column resize.
    bool onResizeHandle(int x) const;
    /// The column a drag released at x lands on: never in front of column 0, the last one beyond the end.
    int dropColumn(int x) const;

signals:
    /// Every press, the second press of a double click included, after the header has handled it.
    void cellPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& position);
    /// A release that may sort: the press began no resize and no drag. column is the section under the pointer
    /// at the release, -1 when there is none.
    void cellReleased(int column, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, Qt::MouseButtons held);
    /// A column dragged by its header cell was dropped on another column.
    void columnDropped(int from, int to);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Press { None, Click, Resize, Drag };

    void press(QMouseEvent* event, bool doubleClick);

    int m_rowHeight;
    Press m_press = Press::None;
    int m_dragFrom = -1;
};
