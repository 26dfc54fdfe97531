#pragma once

#include "templates/SortTable.h"

#include <QPersistentModelIndex>
#include <QStyle>
#include <QTableView>

#include <memory>
#include <string>

class GridHeader;
class QLineEdit;
class TemplateTable;

/// The template grid: a view of a TemplateTable that shows row 0 as its fixed header row while FixedRows is 1
/// and column 0 as the fixed marker column, whose text is never painted.
///
/// It tells its owner about the moments that the owner's handlers answer, by signals connected directly:
/// editor changes, the edit mask, cell validation, the drawing of cells and every mouse press. Rows are dragged
/// by their cell in column 0, columns by their header cell; both move the data in the table. A release over a
/// header cell sorts by that column (right button descending, the others ascending) unless the press began a
/// resize or a drag.
class TSortGrid : public QTableView {
    Q_OBJECT
public:
    static constexpr int kDefaultRowHeight = 17;

    explicit TSortGrid(QWidget* parent = nullptr);
    ~TSortGrid() override;

    void setTable(TemplateTable* table);
    TemplateTable* table() const { return m_table; }

    int DefaultRowHeight() const { return kDefaultRowHeight; }

    /// Current row and column in table coordinates (row 0 is the header row).
    int Row() const;
    void setRow(int row);
    int Col() const;
    void setCol(int col);

    int ColWidth(int col) const;
    void setColWidth(int col, int width);

    /// Width in pixels of the widest text in the column, all rows, the header included; 0 when all are empty.
    int ColumnTextWidth(int col) const;

    /// The cell (column, row) under a point of the grid's own coordinates; (-1, -1) outside every cell.
    QPoint MouseCoord(int x, int y) const;

    bool CaseSensitive() const { return m_caseSensitive; }
    void setCaseSensitive(bool caseSensitive) { m_caseSensitive = caseSensitive; }
    bool ClickSorting() const { return m_clickSorting; }
    void setClickSorting(bool clickSorting) { m_clickSorting = clickSorting; }

    /// Sorts the data rows by a column; nothing while a cell is edited in place. The current cell stays on its data.
    void SortByColumn(int col, TSortDirection direction);

    /// While false, cells are drawn by the drawCell handler instead of the grid.
    bool DefaultDrawing() const { return m_defaultDrawing; }
    void setDefaultDrawing(bool defaultDrawing) { m_defaultDrawing = defaultDrawing; }
    /// The painter of the cell being drawn; only valid in a drawCell handler.
    QPainter* Canvas() const { return m_canvas; }

    /// Validates the remembered cell now, as leaving it would.
    void ValidateCell();

    using QTableView::edit;

    // For the cell delegate.
    /// The in-place editor's text changed: it is stored in the cell at once.
    void storeEditText(const QModelIndex& index, const QString& text);
    /// The mask for an editor opening on a cell, as a Qt input mask; empty for free text.
    QString inputMaskFor(const QModelIndex& index);
    /// Draws a cell that the drawCell handler draws; false when the grid draws it itself.
    bool drawnByHandler(QPainter* painter, const QRect& rect, const QModelIndex& index, QStyle::State state);

signals:
    /// After a change of the in-place editor's text has been stored in the cell.
    void editTextStored(int col, int row);
    /// When the in-place editor opens on a cell. mask is in the grid's mask language (templates/EditMask.h);
    /// empty means free text.
    void editMaskWanted(int col, int row, std::string& mask);
    /// When the remembered cell is left with a text other than the remembered one, on Enter and on focus loss to
    /// another control of the window. valid starts true; false puts the remembered text and TableModified back.
    void cellValidate(int col, int row, std::string& value, bool& valid);
    /// Before a cell below the header row is drawn; a handler may switch DefaultDrawing off for it.
    void cellFormatWanted(int col, int row, QStyle::State state);
    /// For a cell drawn while DefaultDrawing is off, on Canvas(); the background is already filled.
    void drawCell(int col, int row, const QRect& rect, QStyle::State state);
    /// After the grid has handled a mouse press, every button, the second press of a double click too. x and y
    /// are in the grid's own coordinates (MouseCoord).
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

protected:
    void changeEvent(QEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class TextWidths;

    TextWidths& textWidths() const;
    void updateFixedRows();
    void rememberCurrentCell();
    void restoreCurrentCell();
    void rememberForValidation();
    void focusChanged(QWidget* old, QWidget* now);
    /// Handles a press on the viewport; true when it was one of the grid's own (column 0).
    bool pressOnMarkerColumn(QMouseEvent* event);
    void headerPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& position);
    void headerReleased(int column, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, Qt::MouseButtons held);
    int dropRow(int y) const;

    TemplateTable* m_table = nullptr;
    GridHeader* m_header = nullptr;
    int m_rememberedRow = 1;
    int m_rememberedCol = 1;
    // Text widths in the current font; dropped when the font changes.
    mutable std::unique_ptr<TextWidths> m_textWidths;

    bool m_caseSensitive = false;
    bool m_clickSorting = true;
    bool m_defaultDrawing = true;
    QPainter* m_canvas = nullptr;

    // The cell that validation compares with: where it stands (it follows its data when rows or columns move),
    // its text and TableModified when it became current or was last validated.
    QPersistentModelIndex m_validationCell;
    std::string m_validationText;
    bool m_validationModified = false;
    bool m_validating = false;

    int m_dragRow = -1; // the row dragged by its marker cell, -1 when none
};
