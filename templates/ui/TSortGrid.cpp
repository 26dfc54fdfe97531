#include "templates/ui/TSortGrid.h"

#include "platform/Codec.h"
#include "templates/EditMask.h"
#include "templates/TemplateTable.h"
#include "templates/ui/GridCellDelegate.h"
#include "templates/ui/GridHeader.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kDefaultColWidth = 64;

} // namespace

/// Widths of Windows-1252 texts as the grid draws them, in the grid's font at the time of creation.
class TSortGrid::TextWidths {
public:
    explicit TextWidths(const QWidget* grid)
        : m_metrics(grid->font(), grid), m_metricsF(grid->font(), grid),
          m_marginPerChar(kKerningShare * m_metricsF.height()) {
        m_advances.fill(kUnknown);
    }

    /// The exact width, remembered per text: each keystroke in the editor measures its whole column again.
    int measured(const std::string& text) {
        if (const auto width = known(text)) {
            return *width;
        }
        const int width = shaped(text);
        entry(text).width = width;
        return width;
    }

    /// Whether the column's texts were measured before (then most are known); marks it as measured.
    bool seenBefore(int col) { return !m_seenColumns.insert(col).second; }

    std::optional<int> known(const std::string& text) const {
        const Known* found = find(text);
        return found != nullptr && found->width >= 0 ? std::optional<int>(found->width) : std::nullopt;
    }

    /// What is known of a text: its width (-1 when not measured) and its exact sum (NaN when not worked out).
    struct Known {
        int width = -1;
        double sum = std::numeric_limits<double>::quiet_NaN();
    };

    const Known* find(const std::string& text) const {
        const auto found = m_known.constFind(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        return found != m_known.cend() ? &*found : nullptr;
    }

    /// What is known of a text, an empty entry added when nothing is; valid until the next entry is added.
    Known& entry(const std::string& text) {
        auto found = m_known.find(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        if (found == m_known.end()) {
            found = m_known.insert(QByteArray(text.data(), qsizetype(text.size())), Known{});
        }
        return *found;
    }

    /// The width as shaping gives it, not remembered.
    int shaped(const std::string& text) const { return m_metrics.horizontalAdvance(codec::fromAnsi(text)); }

    /// The advances plus every neighbouring pair's kerning, unrounded, for a text upperBound() accepted.
    /// Shaping adds up just these, so of two texts the one with the smaller sum is not the wider. Remembered, so
    /// an edit does not work it out again for every text of the column.
    double exactSum(const std::string& text, Known& known) {
        if (std::isnan(known.sum)) {
            double sum = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                const auto byte = static_cast<unsigned char>(text[i]);
                sum += m_exactAdvances[byte];
                if (i > 0) {
                    sum += exactPairKerning(static_cast<unsigned char>(text[i - 1]), byte);
                }
            }
            known.sum = sum;
        }
        return known.sum;
    }

    /// Not below measured(text) in common fonts: the sum of the characters' own advances, plus room for kerning
    /// that widens a text and for rounding. None for texts with control characters (a TAB's width depends on its
    /// position). Cheap enough for every cell; loose by up to the kerning room.
    std::optional<double> upperBound(const std::string& text) {
        if (text.size() > kMaxEstimatedLength) {
            return std::nullopt;
        }
        std::int64_t sum = advanceSum(text);
        if (sum >= kUnknown) {
            for (const char c : text) {
                learnAdvance(static_cast<unsigned char>(c));
            }
            sum = advanceSum(text);
        }
        if (sum >= kControl) {
            return std::nullopt;
        }
        return 1.0 + static_cast<double>(sum) / kUnitsPerPixel + m_marginPerChar * static_cast<double>(text.size());
    }

    /// A tighter bound for a text upperBound() accepted: the advances plus the kerning of each neighbouring pair
    /// where it widens, each pair measured once. Texts of the same characters differ only there, so this leaves
    /// few of them to shape as a whole.
    double pairBound(const std::string& text) {
        std::int64_t sum = advanceSum(text);
        for (std::size_t i = 1; i < text.size(); ++i) {
            sum += pairKerning(static_cast<unsigned char>(text[i - 1]), static_cast<unsigned char>(text[i]));
        }
        return 1.0 + static_cast<double>(sum) / kUnitsPerPixel;
    }

    /// Edited texts pile up; the cache starts afresh once it is much larger than the table.
    void limitCache(qsizetype cells) {
        if (m_known.size() > 4 * cells + 4096) {
            m_known.clear();
            m_seenColumns.clear();
        }
    }

private:
    // Kerning mostly narrows a text; where it widens one, by far less than this share of the line height per
    // character in common fonts.
    static constexpr double kKerningShare = 0.01;
    // Advances in 1/64 pixel, rounded up; integer sums keep the loop over every character of a column fast.
    static constexpr double kUnitsPerPixel = 64.0;
    // Markers far above any real sum, yet summed over the longest estimated text without overflow.
    static constexpr std::size_t kMaxEstimatedLength = std::size_t(1) << 20;
    static constexpr std::int64_t kControl = std::int64_t(1) << 32;
    static constexpr std::int64_t kUnknown = std::int64_t(1) << 40;

    // Every byte of a column passes here at start-up: four bytes a round keep the loop's own cost small.
    std::int64_t advanceSum(const std::string& text) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t size = text.size();
        std::int64_t sum0 = 0;
        std::int64_t sum1 = 0;
        std::size_t i = 0;
        for (; i + 4 <= size; i += 4) {
            sum0 += m_advances[bytes[i]] + m_advances[bytes[i + 1]];
            sum1 += m_advances[bytes[i + 2]] + m_advances[bytes[i + 3]];
        }
        for (; i < size; ++i) {
            sum0 += m_advances[bytes[i]];
        }
        return sum0 + sum1;
    }

    // What a pair adds to its two advances when it widens, rounded up; 0 where kerning narrows it.
    std::int64_t pairKerning(unsigned char first, unsigned char second) {
        const std::size_t pair = std::size_t(first) << 8 | second;
        if (m_pairKerning[pair] < 0) {
            measurePair(first, second);
        }
        return m_pairKerning[pair];
    }

    // What a pair adds to its two advances, negative where kerning narrows it.
    double exactPairKerning(unsigned char first, unsigned char second) {
        const std::size_t pair = std::size_t(first) << 8 | second;
        if (m_pairKerning[pair] < 0) {
            measurePair(first, second);
        }
        return m_exactPairKerning[pair];
    }

    void measurePair(unsigned char first, unsigned char second) {
        const std::size_t index = std::size_t(first) << 8 | second;
        const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
        const qreal width = m_metricsF.horizontalAdvance(codec::fromAnsi(std::string_view(pair, 2)));
        const double extra = width - m_exactAdvances[first] - m_exactAdvances[second];
        m_exactPairKerning[index] = extra;
        m_pairKerning[index] = static_cast<std::int32_t>(std::max(0.0, std::ceil(extra * kUnitsPerPixel)));
    }

    void learnAdvance(unsigned char byte) {
        std::int64_t& advance = m_advances[byte];
        if (advance != kUnknown) {
            return;
        }
        if (byte < 0x20) {
            advance = kControl;
            return;
        }
        const char c = static_cast<char>(byte);
        const qreal width = m_metricsF.horizontalAdvance(codec::fromAnsi(std::string_view(&c, 1)));
        m_exactAdvances[byte] = width;
        advance = static_cast<std::int64_t>(std::ceil(width * kUnitsPerPixel));
    }

    QFontMetrics m_metrics;
    QFontMetricsF m_metricsF;
    double m_marginPerChar;
    std::array<std::int64_t, 256> m_advances{};
    std::array<qreal, 256> m_exactAdvances{};
    // Per pair of bytes, -1 until measured.
    std::vector<std::int32_t> m_pairKerning = std::vector<std::int32_t>(256 * 256, -1);
    std::vector<double> m_exactPairKerning = std::vector<double>(256 * 256);
    QHash<QByteArray, Known> m_known;
    std::set<int> m_seenColumns;
};

TSortGrid::TSortGrid(QWidget* parent) : QTableView(parent) {
    m_header = new GridHeader(kDefaultRowHeight, this);
    setHorizontalHeader(m_header);
    m_header->setDefaultSectionSize(kDefaultColWidth);
    connect(m_header, &GridHeader::cellPressed, this, &TSortGrid::headerPressed);
    connect(m_header, &GridHeader::cellReleased, this, &TSortGrid::headerReleased);
    connect(m_header, &GridHeader::columnDropped, this, [this](int from, int to) {
        if (m_table != nullptr) {
            m_table->moveTableColumn(from, to);
        }
    });
    connect(qApp, &QApplication::focusChanged, this, &TSortGrid::focusChanged);

    // Column 0 is the fixed column at the left; there is no row header besides it.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(0);
    rows->setDefaultSectionSize(kDefaultRowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);

    setItemDelegate(new GridCellDelegate(this, this));
    setShowGrid(false);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // TAB leaves the grid for the next control instead of moving between cells.
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
}

TSortGrid::~TSortGrid() {
    // ~QWidget gives up the focus and so reports a focus change, by then to a widget no longer a grid.
    if (qApp != nullptr) {
        disconnect(qApp, &QApplication::focusChanged, this, &TSortGrid::focusChanged);
    }
}

void TSortGrid::setTable(TemplateTable* table) {
    if (m_table != nullptr) {
        disconnect(m_table, nullptr, this, nullptr);
    }
    m_table = table;
    setModel(table);
    if (table == nullptr) {
        return;
    }
    connect(table, &TemplateTable::modelAboutToBeReset, this, &TSortGrid::rememberCurrentCell);
    connect(table, &TemplateTable::modelReset, this, [this] {
        updateFixedRows();
        restoreCurrentCell();
    });
    connect(table, &TemplateTable::fixedRowsChanged, this, &TSortGrid::updateFixedRows);
    // Header sections carry their hidden state along when rows are inserted or removed before them.
    connect(table, &TemplateTable::rowsInserted, this, &TSortGrid::updateFixedRows);
    connect(table, &TemplateTable::rowsRemoved, this, &TSortGrid::updateFixedRows);
    connect(table, &TemplateTable::rowsMoved, this, &TSortGrid::updateFixedRows);
    updateFixedRows();
    restoreCurrentCell();
    rememberForValidation();
}

int TSortGrid::Row() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : m_rememberedRow;
}

void TSortGrid::setRow(int row) {
    if (m_table == nullptr || row < 0 || row >= m_table->RowCount()) {
        return;
    }
    selectionModel()->setCurrentIndex(m_table->index(row, Col()), QItemSelectionModel::ClearAndSelect);
}

int TSortGrid::Col() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.column() : m_rememberedCol;
}

void TSortGrid::setCol(int col) {
    if (m_table == nullptr || col < 0 || col >= m_table->ColCount()) {
        return;
    }
    selectionModel()->setCurrentIndex(m_table->index(Row(), col), QItemSelectionModel::ClearAndSelect);
}

int TSortGrid::ColWidth(int col) const {
    return columnWidth(col);
}

void TSortGrid::setColWidth(int col, int width) {
    setColumnWidth(col, width);
}

int TSortGrid::ColumnTextWidth(int col) const {
    if (m_table == nullptr || col < 0 || col >= m_table->ColCount()) {
        return 0;
    }
    // Measuring every text of a big table takes long, so each text first gets a cheap upper bound, and texts are
    // taken from the highest bound down until no bound can beat the widest text found. Of those, a text whose
    // exact sum does not exceed that of a measured one is no wider than it, and as wide when the sums are equal;
    // only the rest are measured. Many texts tie the widest, and they are left unmeasured this way.
    TextWidths& widths = textWidths();
    widths.limitCache(qsizetype(m_table->RowCount()) * m_table->ColCount());
    struct Candidate {
        double bound;
        const std::string* text;
        bool operator<(const Candidate& other) const { return bound < other.bound; }
    };
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<std::size_t>(m_table->RowCount()));
    const bool editing = widths.seenBefore(col);
    int widest = 0;
    // The greatest exact sum of the texts measured, and the width of a text with that sum.
    double widestSum = -std::numeric_limits<double>::infinity();
    int widestSumWidth = 0;
    const auto raiseSum = [&](double sum, int width) {
        if (sum > widestSum) {
            widestSum = sum;
            widestSumWidth = width;
        }
    };
    const auto column = static_cast<std::size_t>(col);
    for (int row = 0; row < m_table->RowCount(); ++row) {
        // Straight from the row: cell() checks both indexes, for every cell of a big table.
        const std::vector<std::string>& cells = m_table->rowCells(row);
        if (column >= cells.size() || cells[column].empty()) {
            continue;
        }
        const std::string& text = cells[column];
        const auto bound = widths.upperBound(text);
        if (!bound) {
            widest = std::max(widest, widths.measured(text));
        } else if (*bound >= widest) {
            // While editing, all but one text are known and raise the bar at once; at start-up none is.
            const TextWidths::Known* known = editing ? widths.find(text) : nullptr;
            if (known != nullptr && known->width >= 0) {
                widest = std::max(widest, known->width);
                if (!std::isnan(known->sum)) {
                    raiseSum(known->sum, known->width);
                }
            } else if (known == nullptr || std::isnan(known->sum) || known->sum > widestSum) {
                candidates.push_back({*bound, &text});
            }
        }
    }
    const auto examine = [&](const Candidate& next) {
        const std::string& text = *next.text;
        // One look-up per text: the entry stays valid as nothing is added meanwhile.
        TextWidths::Known& known = widths.entry(text);
        const double sum = widths.exactSum(text, known);
        if (known.width >= 0) {
            widest = std::max(widest, known.width);
            raiseSum(sum, known.width);
        } else if (sum == widestSum) {
            // The same advances and kerning as a measured text, so the same width: known for the next keystroke,
            // which then finds the widest width as soon as it meets one of these texts.
            known.width = widestSumWidth;
        } else if (sum > widestSum && widths.pairBound(text) >= widest) {
            known.width = widths.shaped(text);
            widest = std::max(widest, known.width);
            raiseSum(sum, known.width);
        }
    };
    // The highest bound first: its width rules out most texts before the rest become a heap.
    if (const auto top = std::max_element(candidates.begin(), candidates.end()); top != candidates.end()) {
        const Candidate first = *top;
        *top = candidates.back();
        candidates.pop_back();
        if (first.bound >= widest) {
            examine(first);
        }
        std::erase_if(candidates, [widest](const Candidate& candidate) { return candidate.bound < widest; });
    }
    std::make_heap(candidates.begin(), candidates.end());
    while (!candidates.empty()) {
        std::pop_heap(candidates.begin(), candidates.end());
        const Candidate next = candidates.back();
        candidates.pop_back();
        if (next.bound < widest) {
            break;
        }
        examine(next);
    }
    return widest;
}

TSortGrid::TextWidths& TSortGrid::textWidths() const {
    if (!m_textWidths) {
        m_textWidths = std::make_unique<TextWidths>(this);
    }
    return *m_textWidths;
}

void TSortGrid::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        m_textWidths.reset();
    }
    QTableView::changeEvent(event);
}

void TSortGrid::updateFixedRows() {
    if (m_table == nullptr) {
        return;
    }
    const bool headerRow = m_table->FixedRows() > 0;
    if (verticalHeader()->hiddenSectionCount() > (isRowHidden(0) ? 1 : 0)) {
        for (int row = 1; row < m_table->RowCount(); ++row) {
            setRowHidden(row, false);
        }
    }
    setRowHidden(0, headerRow);
    horizontalHeader()->setVisible(headerRow);
}

void TSortGrid::rememberCurrentCell() {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        m_rememberedRow = current.row();
        m_rememberedCol = current.column();
    }
}

void TSortGrid::restoreCurrentCell() {
    if (m_table == nullptr) {
        return;
    }
    const int row = std::clamp(m_rememberedRow, m_table->FixedRows(), m_table->RowCount() - 1);
    const int col = std::clamp(m_rememberedCol, m_table->FixedCols(), m_table->ColCount() - 1);
    selectionModel()->setCurrentIndex(m_table->index(row, col), QItemSelectionModel::ClearAndSelect);
}

QPoint TSortGrid::MouseCoord(int x, int y) const {
    const QPoint point(x, y);
    if (m_header->isVisible() && m_header->geometry().contains(point)) {
        const int col = m_header->logicalIndexAt(x - m_header->x());
        return col >= 0 ? QPoint(col, 0) : QPoint(-1, -1);
    }
    if (!viewport()->geometry().contains(point)) {
        return {-1, -1};
    }
    const QModelIndex index = indexAt(viewport()->mapFrom(this, point));
    return index.isValid() ? QPoint(index.column(), index.row()) : QPoint(-1, -1);
}

void TSortGrid::SortByColumn(int col, TSortDirection direction) {
    if (m_table == nullptr || state() == QAbstractItemView::EditingState) {
        return;
    }
    const TSortOptions options{TSortStyle::Automatic, direction, m_caseSensitive};
    // The current cell and the remembered one are persistent indexes: they follow their rows.
    SortTableByColumn(*m_table, col, options, Row());
}

void TSortGrid::ValidateCell() {
    if (m_table == nullptr || m_validating) {
        return;
    }
    if (m_validationCell.isValid()) {
        const int col = m_validationCell.column();
        const int row = m_validationCell.row();
        std::string value = m_table->cell(col, row);
        if (value != m_validationText) {
            bool valid = true;
            {
                // The handler's question box runs an event loop; a nested leave must not ask again.
                m_validating = true;
                const auto done = qScopeGuard([this] { m_validating = false; });
                emit cellValidate(col, row, value, valid);
            }
            if (!valid) {
                m_table->setCell(col, row, m_validationText);
                m_table->TableModified = m_validationModified;
            } else if (value != m_table->cell(col, row)) {
                m_table->setCell(col, row, std::move(value));
            }
        }
    }
    rememberForValidation();
}

void TSortGrid::rememberForValidation() {
    const QModelIndex current = currentIndex();
    m_validationCell = current;
    m_validationText =
        m_table != nullptr && current.isValid() ? m_table->cell(current.column(), current.row()) : std::string();
    m_validationModified = m_table != nullptr && m_table->TableModified;
}

void TSortGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (m_validating || QModelIndex(m_validationCell) == current) {
        return;
    }
    if (!m_validationCell.isValid()) {
        rememberForValidation();
        return;
    }
    ValidateCell();
}

void TSortGrid::focusChanged(QWidget* old, QWidget* now) {
    // Only a move to another control of the same window counts; a dialog or another window taking the focus
    // does not leave the cell.
    const auto inGrid = [this](QWidget* widget) { return widget == this || isAncestorOf(widget); };
    if (old != nullptr && now != nullptr && inGrid(old) && !inGrid(now) && now->window() == window()) {
        ValidateCell();
    }
}

void TSortGrid::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        state() != QAbstractItemView::EditingState) {
        ValidateCell();
        const QModelIndex current = currentIndex();
        if (current.isValid() && (current.flags() & Qt::ItemIsEditable)) {
            edit(current);
        }
        return;
    }
    QTableView::keyPressEvent(event);
}

void TSortGrid::storeEditText(const QModelIndex& index, const QString& text) {
    if (m_table == nullptr || !index.isValid()) {
        return;
    }
    m_table->setData(index, text, Qt::EditRole);
    emit editTextStored(index.column(), index.row());
}

QString TSortGrid::inputMaskFor(const QModelIndex& index) {
    std::string mask;
    emit editMaskWanted(index.column(), index.row(), mask);
    if (mask.empty()) {
        return {};
    }
    // Unfilled positions show as '_'.
    return QString::fromStdString(editmask::toInputMask(mask, cellconv::systemConventions())) + QStringLiteral(";_");
}

bool TSortGrid::drawnByHandler(QPainter* painter, const QRect& rect, const QModelIndex& index, QStyle::State state) {
    emit cellFormatWanted(index.column(), index.row(), state);
    if (m_defaultDrawing) {
        return false;
    }
    painter->save();
    m_canvas = painter;
    const auto done = qScopeGuard([this, painter] {
        m_canvas = nullptr;
        painter->restore();
    });
    emit drawCell(index.column(), index.row(), rect, state);
    return true;
}

bool TSortGrid::pressOnMarkerColumn(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (m_table == nullptr || !index.isValid() || index.column() >= m_table->FixedCols()) {
        return false;
    }
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton && index.row() >= m_table->FixedRows()) {
        m_dragRow = index.row();
    }
    return true;
}

void TSortGrid::mousePressEvent(QMouseEvent* event) {
    if (!pressOnMarkerColumn(event)) {
        QTableView::mousePressEvent(event);
    }
    const QPoint at = viewport()->mapTo(this, event->position().toPoint());
    emit mouseDown(event->button(), event->modifiers(), at.x(), at.y());
}

void TSortGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!pressOnMarkerColumn(event)) {
        QTableView::mouseDoubleClickEvent(event);
    }
    const QPoint at = viewport()->mapTo(this, event->position().toPoint());
    emit mouseDown(event->button(), event->modifiers(), at.x(), at.y());
}

void TSortGrid::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragRow >= 0) {
        viewport()->setCursor(dropRow(event->position().toPoint().y()) != m_dragRow ? Qt::SizeVerCursor
                                                                                    : Qt::ArrowCursor);
        return;
    }
    QTableView::mouseMoveEvent(event);
}

void TSortGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragRow >= 0) {
        if (event->button() == Qt::LeftButton) {
            const int from = std::exchange(m_dragRow, -1);
            viewport()->unsetCursor();
            if (const int to = dropRow(event->position().toPoint().y()); to != from && m_table != nullptr) {
                m_table->moveTableRow(from, to);
            }
        }
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

int TSortGrid::dropRow(int y) const {
    if (m_table == nullptr) {
        return -1;
    }
    int row = rowAt(y);
    if (row < 0) {
        row = y < 0 ? 0 : m_table->RowCount() - 1;
    }
    return std::max(row, m_table->FixedRows());
}

bool TSortGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool editing = QTableView::edit(index, trigger, event);
    if (editing && state() == QAbstractItemView::EditingState) {
        // A press on a header cell would otherwise move the focus from the editor to the grid, and the editor
        // closes when it loses the focus. The cell is not left by such a press: the editor stays open with its
        // text, and the grid, without the focus, does not sort on the release. Qt forgets the proxy when the
        // editor is deleted.
        m_header->setFocusProxy(indexWidget(index));
    }
    return editing;
}

void TSortGrid::headerPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& position) {
    if (state() != QAbstractItemView::EditingState) {
        setFocus(Qt::MouseFocusReason);
    }
    const QPoint at = m_header->viewport()->mapTo(this, position);
    emit mouseDown(button, modifiers, at.x(), at.y());
}

void TSortGrid::headerReleased(int column, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                               Qt::MouseButtons held) {
    const Qt::KeyboardModifiers keys = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (!m_clickSorting || column < 0 || m_table == nullptr || m_table->FixedRows() < 1 || !hasFocus() ||
        keys != Qt::NoModifier || held != Qt::NoButton) {
        return;
    }
    SortByColumn(column, button == Qt::RightButton ? TSortDirection::Descending : TSortDirection::Ascending);
}
