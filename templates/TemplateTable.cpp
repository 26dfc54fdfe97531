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
#include <unistd.h>

namespace {

// Rows from the bytes of a table file, a piece at a time: complete lines become rows at once, a line cut off by
// the end of a piece waits for the next. A line ends at CR, at LF or at the pair CR LF.
class RowReader {
public:
    RowReader(char separator, std::size_t colCount) : m_separator(separator), m_colCount(colCount) {}

    /// Makes rows of the complete lines at the start of text and returns how many bytes they took; with last,
    /// the rest is the last line. Throws std::range_error for a line of more than kMaxLineItems fields.
    std::size_t take(std::string_view text, bool last) {
        const char* const begin = text.data();
        const std::size_t size = text.size();
        // Line ends and separators are found by memchr rather than byte by byte.
        const auto nextOf = [&](char c, std::size_t from) {
            if (c == m_separator || from >= size) {
                return size;
            }
            const void* found = std::memchr(begin + from, c, size - from);
            return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : size;
        };
        std::size_t nextCr = nextOf('\r', 0);
        std::size_t nextLf = nextOf('\n', 0);
        std::size_t start = 0;
        while (start < size) {
            const std::size_t end = std::min(nextCr, nextLf);
            // The line, or a CR's LF, may go on in the next piece.
            if (!last && (end == size || (end + 1 == size && begin[end] == '\r'))) {
                break;
            }
            addRow(text.substr(start, end - start));
            if (end == size) {
                return size;
            }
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
        return start;
    }

    std::vector<std::vector<std::string>>& rows() { return m_rows; }
    std::size_t colCount() const { return m_colCount; }

private:
    void addRow(std::string_view line) {
        std::vector<std::string>& row = m_rows.emplace_back();
        row.reserve(m_colCount);
        for (;;) {
            if (row.size() == static_cast<std::size_t>(TemplateTable::kMaxLineItems)) {
                throw std::range_error("Fehler bei Bereichspr\xFC"
                                       "fung");
            }
            const auto end = line.find(m_separator);
            row.emplace_back(line.substr(0, end));
            if (end == std::string_view::npos) {
                break;
            }
            line.remove_prefix(end + 1);
        }
        m_colCount = std::max(m_colCount, row.size());
    }

    char m_separator;
    std::size_t m_colCount;
    std::vector<std::vector<std::string>> m_rows;
};

// Reads the file into the reader in pieces of one reused buffer: the whole content is never held, so a big
// table does not touch megabytes of fresh memory that is used once (each new page costs a fault). The content
// ends at the file's end or at its first NUL. false (errno set) when the file cannot be read.
bool readRows(const std::string& fileName, RowReader& reader) {
    const int fd = fileio::openRegularFile(fileName.c_str());
    if (fd < 0) {
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    constexpr std::size_t kPiece = 64 * 1024;
    std::string buffer(kPiece, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) {
            // A line longer than the buffer.
            buffer.resize(2 * buffer.size());
        }
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        const std::string_view added(buffer.data() + filled, static_cast<std::size_t>(got));
        const auto nul = added.find('\0');
        filled += nul == std::string_view::npos ? added.size() : nul;
        const bool last = got == 0 || nul != std::string_view::npos;
        const std::size_t taken = reader.take(std::string_view(buffer.data(), filled), last);
        if (last) {
            return true;
        }
        std::memmove(buffer.data(), buffer.data() + taken, filled - taken);
        filled -= taken;
    }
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
    RowReader reader(separator, static_cast<std::size_t>(FixedCols() + 1));
    bool read = false;
    try {
        read = readRows(fileName, reader);
    } catch (...) {
        // Refused: the table stays emptied, with its former size, as after a file that cannot be read.
        emptyCells();
        throw;
    }
    if (!read) {
        const bool special = errno == EINVAL;
        emptyCells();
        throw std::runtime_error("Datei " + fileName +
                                 (special ? " ist keine gew\xF6hnliche Datei" : " kann nicht gelesen werden"));
    }
    storeRows(std::move(reader.rows()), reader.colCount());
}

void TemplateTable::SaveTable(const std::string& fileName, char separator) const {
    if (!fileio::replaceFile(fileName, saveText(separator))) {
        throw std::runtime_error("Datei " + fileName + " kann nicht erstellt werden");
    }
}

void TemplateTable::loadText(std::string_view content, char separator) {
    RowReader reader(separator, static_cast<std::size_t>(FixedCols() + 1));
    try {
        reader.take(content.substr(0, content.find('\0')), true);
    } catch (...) {
        emptyCells();
        throw;
    }
    storeRows(std::move(reader.rows()), reader.colCount());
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

void TemplateTable::emptyCells() {
    beginResetModel();
    clearCells();
    TableModified = false;
    endResetModel();
}

void TemplateTable::storeRows(std::vector<std::vector<std::string>>&& rows, std::size_t colCount) {
    const int oldFixedRows = m_fixedRows;
    beginResetModel();
    TableModified = false;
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
    endResetModel();
    if (m_fixedRows != oldFixedRows) {
        emit fixedRowsChanged(m_fixedRows);
    }
}
