#pragma once

#include <QTableView>

#include <memory>

class TemplateTable;

/// The template grid: a view of a TemplateTable that shows row 0 as its fixed header row while FixedRows is 1
/// and column 0 as the fixed marker column, whose text is never painted.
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

protected:
    void changeEvent(QEvent* event) override;

private:
    class TextWidths;

    TextWidths& textWidths() const;
    void updateFixedRows();
    void rememberCurrentCell();
    void restoreCurrentCell();

    TemplateTable* m_table = nullptr;
    int m_rememberedRow = 1;
    int m_rememberedCol = 1;
    // Text widths in the current font; dropped when the font changes.
    mutable std::unique_ptr<TextWidths> m_textWidths;
};
