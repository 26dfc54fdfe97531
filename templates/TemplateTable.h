#pragma once

#include <QAbstractTableModel>

#include <string>
#include <string_view>
#include <vector>

/// The template table: a rectangle of Windows-1252 byte cells, ColCount columns by RowCount rows.
/// Row 0 is the header row while FixedRows is 1; column 0 is the marker column ("#" = disabled).
/// As a Qt model it shows every cell, row 0 and column 0 included; the grid view decides what is fixed.
class TemplateTable : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kDefaultColCount = 6;
    static constexpr int kDefaultRowCount = 2;
    static constexpr int kMaxLineItems = 10;

    explicit TemplateTable(QObject* parent = nullptr);

    int RowCount() const { return static_cast<int>(m_cells.size()); }
    int ColCount() const { return m_colCount; }
    void setRowCount(int rows);
    void setColCount(int cols);
    int FixedRows() const { return m_fixedRows; }
    void setFixedRows(int rows);
    int FixedCols() const { return 1; }

    /// Out-of-range cells read as empty.
    const std::string& cell(int col, int row) const;
    /// Writes a cell directly; does not touch TableModified. Cells outside the table are ignored.
    void setCell(int col, int row, std::string text);

    bool TableModified = false;

    /// Empties every cell, then fills the table from the file. Throws std::runtime_error when the file cannot
    /// be read or is no regular file, std::range_error ("Fehler bei Bereichspr\xFCfung") when a line has more
    /// than kMaxLineItems fields; the table stays emptied then.
    void LoadTable(const std::string& fileName, char separator);
    /// Replaces the file whole, safely (a new file renamed over the old one). Throws std::runtime_error with
    /// "Datei <fileName> kann nicht erstellt werden" when it cannot; the old file is left as it was.
    void SaveTable(const std::string& fileName, char separator) const;

    /// The load and save formats on bytes; loadText refuses a table wider than kMaxLineItems as LoadTable does.
    void loadText(std::string_view content, char separator);
    std::string saveText(char separator) const;

    /// A new empty row at index (0..RowCount). Deleting the only row empties it instead.
    void insertTableRow(int index);
    void deleteTableRow(int index);

    /// One row's cells, for moving rows while sorting.
    const std::vector<std::string>& rowCells(int row) const { return m_cells.at(static_cast<std::size_t>(row)); }

    /// Puts rows first .. first + order.size() - 1 into a new order: row first + i takes the cells of row
    /// first + order[i]. Views keep their current cell on its data. (TemplateTableOrder.cpp)
    void reorderRows(int first, const std::vector<int>& order);
    /// Moves one row or column to index to, the ones between closing up; views keep their current cell on its data.
    void moveTableRow(int from, int to);
    void moveTableColumn(int from, int to);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// Row 0's cells while it is the header row; column 0 has no caption.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    /// Emitted whenever FixedRows changes, a load included.
    void fixedRowsChanged(int rows);

private:
    void clearCells();
    /// Empties every cell in one model reset, for a file that cannot be used.
    void emptyCells();
    /// Replaces the cells by rows read from a file, none longer than colCount, in one model reset.
    void storeRows(std::vector<std::vector<std::string>>&& rows, std::size_t colCount);
    bool inTable(const QModelIndex& index) const {
        return index.isValid() && index.model() == this && index.row() < RowCount() && index.column() < m_colCount;
    }
    bool isFixed(int col, int row) const { return row < m_fixedRows || col < FixedCols(); }

    std::vector<std::vector<std::string>> m_cells; // [row][col], each row ColCount long
    int m_colCount = kDefaultColCount;
    int m_fixedRows = 1;
};
