#include "templates/TemplateTable.h"

#include "platform/Codec.h"
#include "platform/FileIo.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool readWholeFile(const std::string& fileName, std::string& content) {
    const int fd = fileio::openRegularFile(fileName.c_str());
    if (fd < 0) {
        return false;
    }
    // Straight into a buffer of the file's size; a file that grows meanwhile is read on to its end.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        content.resize(static_cast<std::size_t>(info.st_size));
        content.resize(fileio::readUpTo(fd, content.data(), content.size()));
    }
    const bool read = fileio::readAll(fd, content);
    ::close(fd);
    return read;
}

} // namespace

TemplateTable::TemplateTable(QObject* parent)
    : QAbstractTableModel(parent), m_cells(kDefaultRowCount, std::vector<std::string>(kDefaultColCount)) {}

void TemplateTable::setRowCount(int rows) {
    rows = std::max(rows, 1);
    const int old = RowCount();
    if (rows > old) {
        beginInsertRows({}, old, rows - 1);
        m_cells.resize(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(m_colCount)));
        endInsertRows();
    } else if (rows < old) {
        beginRemoveRows({}, rows, old - 1);
        m_cells.resize(static_cast<std::size_t>(rows));
        endRemoveRows();
    }
    if (RowCount() <= m_fixedRows) {
        setFixedRows(RowCount() - 1);
    }
}

void TemplateTable::setColCount(int cols) {
    cols = std::max(cols, FixedCols() + 1);
    const int old = m_colCount;
    if (cols > old) {
        beginInsertColumns({}, old, cols - 1);
    } else if (cols < old) {
        beginRemoveColumns({}, cols, old - 1);
    } else {
        return;
    }
    m_colCount = cols;
    for (auto& row : m_cells) {
        row.resize(static_cast<std::size_t>(cols));
    }
    if (cols > old) {
        endInsertColumns();
    } else {
        endRemoveColumns();
    }
}

void TemplateTable::setFixedRows(int rows) {
    // Row 0 is the only row the grid can show as a header.
    rows = std::clamp(rows, 0, std::min(1, RowCount() - 1));
    if (rows == m_fixedRows) {
        return;
    }
    m_fixedRows = rows;
    emit dataChanged(index(0, 0), index(0, m_colCount - 1));
    emit headerDataChanged(Qt::Horizontal, 0, m_colCount - 1);
    emit fixedRowsChanged(m_fixedRows);
}

const std::string& TemplateTable::cell(int col, int row) const {
    static const std::string empty;
    if (row < 0 || row >= RowCount() || col < 0 || col >= m_colCount) {
        return empty;
    }
    return m_cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

void TemplateTable::setCell(int col, int row, std::string text) {
    if (row < 0 || row >= RowCount() || col < 0 || col >= m_colCount) {
        return;
    }
    std::string& target = m_cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
    if (target == text) {
        return;
    }
    target = std::move(text);
    const QModelIndex changed = index(row, col);
    emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
    if (row < m_fixedRows) {
        emit headerDataChanged(Qt::Horizontal, col, col);
    }
}

void TemplateTable::LoadTable(const std::string& fileName, char separator) {
    std::string content;
    if (!readWholeFile(fileName, content)) {
        const bool special = errno == EINVAL;
        beginResetModel();
        clearCells();
        TableModified = false;
        endResetModel();
        throw std::runtime_error("Datei " + fileName +
                                 (special ? " ist keine gew\xF6hnliche Datei" : " kann nicht gelesen werden"));
    }
    loadText(content, separator);
}

void TemplateTable::SaveTable(const std::string& fileName, char separator) const {
    if (!fileio::replaceFile(fileName, saveText(separator))) {
        throw std::runtime_error("Datei " + fileName + " kann nicht erstellt werden");
    }
}

void TemplateTable::loadText(std::string_view content, char separator) {
    const int oldFixedRows = m_fixedRows;
    beginResetModel();
    clearCells();
    TableModified = false;
    try {
        fillFromText(content, separator);
    } catch (...) {
        // Refused: the table stays emptied, with its former size, as after a file that cannot be read.
        endResetModel();
        throw;
    }
    endResetModel();
    if (m_fixedRows != oldFixedRows) {
        emit fixedRowsChanged(m_fixedRows);
    }
}

std::string TemplateTable::saveText(char separator) const {
    std::string out;
    for (const auto& row : m_cells) {
        for (std::size_t col = 0; col < row.size(); ++col) {
            if (col > 0) {
                out += separator;
            }
            out += row[col];
        }
        out += "\r\n";
    }
    return out;
}

void TemplateTable::insertTableRow(int index) {
    index = std::clamp(index, 0, RowCount());
    beginInsertRows({}, index, index);
    m_cells.insert(m_cells.begin() + index, std::vector<std::string>(static_cast<std::size_t>(m_colCount)));
    endInsertRows();
}

void TemplateTable::deleteTableRow(int index) {
    if (index < 0 || index >= RowCount()) {
        return;
    }
    if (RowCount() == 1) {
        for (int col = 0; col < m_colCount; ++col) {
            setCell(col, index, {});
        }
        return;
    }
    beginRemoveRows({}, index, index);
    m_cells.erase(m_cells.begin() + index);
    endRemoveRows();
    if (RowCount() <= m_fixedRows) {
        setFixedRows(RowCount() - 1);
    }
}

int TemplateTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int TemplateTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_colCount;
}

QVariant TemplateTable::data(const QModelIndex& index, int role) const {
    if (!inTable(index)) {
        return {};
    }
    const int col = index.column();
    if (role == Qt::DisplayRole && col == 0) {
        // The marker's text is never shown; the grid draws its state instead.
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        return codec::fromAnsi(cell(col, index.row()));
    }
    return {};
}

bool TemplateTable::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !inTable(index) || isFixed(index.column(), index.row())) {
        return false;
    }
    std::string text = codec::toAnsi(value.toString());
    if (text == cell(index.column(), index.row())) {
        return true;
    }
    setCell(index.column(), index.row(), std::move(text));
    TableModified = true;
    return true;
}

Qt::ItemFlags TemplateTable::flags(const QModelIndex& index) const {
    if (!inTable(index)) {
        return Qt::NoItemFlags;
    }
    // Fixed cells never become the current cell nor open an editor, so they are not even enabled.
    if (isFixed(index.column(), index.row())) {
        return Qt::ItemNeverHasChildren;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

QVariant TemplateTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || m_fixedRows < 1 || section < FixedCols() ||
        section >= m_colCount) {
        return {};
    }
    return codec::fromAnsi(cell(section, 0));
}

void TemplateTable::clearCells() {
    for (auto& row : m_cells) {
        for (auto& text : row) {
            text.clear();
        }
    }
}

void TemplateTable::fillFromText(std::string_view content, char separator) {
    content = content.substr(0, content.find('\0'));

    // One pass over the content, line ends and separators found by memchr rather than byte by byte. The rows are
    // built aside, so a table too wide for LineItems is refused before anything is stored, and padding never costs
    // more than ten cells a line.
    const char* const begin = content.data();
    const std::size_t size = content.size();
    // Where the next CR or LF is at or after a position; size when there is none (or it is the separator).
    const auto nextOf = [&](char c, std::size_t from) {
        if (c == separator || from >= size) {
            return size;
        }
        const void* found = std::memchr(begin + from, c, size - from);
        return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : size;
    };
    std::size_t nextCr = nextOf('\r', 0);
    std::size_t nextLf = nextOf('\n', 0);

    std::vector<std::vector<std::string>> rows;
    std::size_t colCount = static_cast<std::size_t>(FixedCols() + 1);
    std::size_t start = 0;
    while (start < size) {
        const std::size_t end = std::min(nextCr, nextLf);
        std::vector<std::string>& row = rows.emplace_back();
        row.reserve(colCount);
        std::size_t field = start;
        for (;;) {
            if (row.size() == static_cast<std::size_t>(kMaxLineItems)) {
                throw std::range_error("Fehler bei Bereichspr\xFC"
                                       "fung");
            }
            const void* found = std::memchr(begin + field, separator, end - field);
            const std::size_t fieldEnd =
                found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : end;
            row.emplace_back(begin + field, fieldEnd - field);
            if (found == nullptr) {
                break;
            }
            field = fieldEnd + 1;
        }
        colCount = std::max(colCount, row.size());
        if (end == size) {
            break;
        }
        // A line ends at CR, at LF or at the pair CR LF.
        start = end + 1;
        if (begin[end] == '\r' && start < size && begin[start] == '\n') {
            ++start;
        }
        if (nextCr < start) {
            nextCr = nextOf('\r', start);
        }
        if (nextLf < start) {
            nextLf = nextOf('\n', start);
        }
    }
    if (rows.empty()) {
        rows.emplace_back();
    }
    for (auto& row : rows) {
        row.resize(colCount);
    }
    m_cells = std::move(rows);
    m_colCount = static_cast<int>(colCount);
    if (RowCount() <= m_fixedRows) {
        m_fixedRows = RowCount() - 1;
    }
}
