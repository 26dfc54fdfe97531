// Moving rows and columns of the template table: sorting, and the rows and columns the user drags.
#include "templates/TemplateTable.h"

#include <algorithm>
#include <utility>

// order[i] is the old position, counted from first, of the row that ends up at first + i. It must
// be a permutation of 0 to count - 1, since a repeated entry would take a row whose cells were
// already moved out. With first 1 and order {2, 0, 1}, old row 3 comes to row 1 and newRowOf
// becomes {1, 2, 0}.
void TemplateTable::reorderRows(int first, const std::vector<int>& order) {
    const int count = static_cast<int>(order.size());
    if (first < 0 || first + count > RowCount() || count < 2) {
        return;
    }
    std::vector<int> newRowOf(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // at() throws for an entry out of range, here still before a signal has gone out or a row
        // has moved.
        newRowOf.at(static_cast<std::size_t>(order[static_cast<std::size_t>(i)])) = i;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<std::vector<std::string>> rows;
    rows.reserve(order.size());
    for (const int from : order) {
        rows.push_back(std::move(m_cells[static_cast<std::size_t>(first + from)]));
    }
    std::move(rows.begin(), rows.end(), m_cells.begin() + first);

    // Read only after layoutAboutToBeChanged, because receivers may create persistent indexes in
    // answer to it, and these must be remapped too.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const int row = index.row();
        const int moved =
            row >= first && row < first + count ? first + newRowOf[static_cast<std::size_t>(row - first)] : row;
        after.push_back(this->index(moved, index.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TemplateTable::moveTableRow(int from, int to) {
    if (from < 0 || to < 0 || from >= RowCount() || to >= RowCount() || from == to) {
        return;
    }
    // Qt names the destination as the row before which the moved one lands, counted before the move.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    auto row = std::move(m_cells[static_cast<std::size_t>(from)]);
    m_cells.erase(m_cells.begin() + from);
    // After the erase, to is already the final position: moving row 2 to 4 inserts at 4, although
    // Qt was told 5.
    m_cells.insert(m_cells.begin() + to, std::move(row));
    endMoveRows();
}

void TemplateTable::moveTableColumn(int from, int to) {
    if (from < 0 || to < 0 || from >= m_colCount || to >= m_colCount || from == to) {
        return;
    }
    beginMoveColumns({}, from, from, {}, to > from ? to + 1 : to);
    for (auto& row : m_cells) {
        auto text = std::move(row[static_cast<std::size_t>(from)]);
        row.erase(row.begin() + from);
        row.insert(row.begin() + to, std::move(text));
    }
    endMoveColumns();
    // With a fixed row the header shows row 0's texts, and each column between the two positions
    // has shifted by one.
    if (m_fixedRows > 0) {
        emit headerDataChanged(Qt::Horizontal, std::min(from, to), std::max(from, to));
    }
}
