/*
 * Turns mouse presses on the header into a resize, a column drag or a plain click, and paints the
 * header cells. A press picks one of these and keeps it in m_press until the release, which
 * decides the outcome. Resizing is left to QHeaderView, while drags and clicks end in signals, so
 * moving and sorting are up to the receiver. Texts come from the model's headerData and use the
 * cell delegate's margin, which lines them up with the cells below.
 */
#include "templates/ui/GridHeader.h"

#include "templates/ui/GridCellDelegate.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <utility>

GridHeader::GridHeader(int rowHeight, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_rowHeight(rowHeight) {
    // Widths come from the texts, however narrow; the style's minimum would widen empty columns.
    setMinimumSectionSize(0);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
    // A header cell is a fixed cell: a click does not select its column. Columns move in the table itself, so
    // the header's own section moving stays off and its visual order is always the table's.
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
}

QSize GridHeader::sizeHint() const {
    return {QHeaderView::sizeHint().width(), m_rowHeight};
}

bool GridHeader::onResizeHandle(int x) const {
    const int visual = visualIndexAt(x);
    if (visual < 0) {
        return false;
    }
    const int logical = logicalIndex(visual);
    const int left = sectionViewportPosition(logical);
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    // The left edge of the first section is no handle, as no column lies before it. With a grip of
    // 4, a section from 64 to 128 resizes for x below 68 or from 124 on. A section narrower than
    // two grips is all handle and cannot be dragged.
    return (visual > 0 && x < left + grip) || x >= left + sectionSize(logical) - grip;
}

int GridHeader::dropColumn(int x) const {
    int column = logicalIndexAt(x);
    // No section lies at x, so its sign tells whether the pointer is before the first column or
    // past the last.
    if (column < 0) {
        column = x < 0 ? 0 : count() - 1;
    }
    return std::max(column, 1);
}

void GridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) {
        return;
    }
    painter->save();
    painter->fillRect(rect, palette().button());
    const QString text = model() != nullptr ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    if (!text.isEmpty()) {
        painter->setClipRect(rect);
        painter->setFont(font());
        painter->setPen(palette().buttonText().color());
        constexpr int margin = GridCellDelegate::kTextMargin;
        painter->drawText(rect.adjusted(margin, margin, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    painter->restore();
}

void GridHeader::press(QMouseEvent* event, bool doubleClick) {
    const QPoint pos = event->position().toPoint();
    const int column = logicalIndexAt(pos.x());
    // The handle is tested first, so near a border resizing wins over dragging. Other buttons,
    // column 0 away from its handle and the empty space past the last column fall through to a
    // click.
    if (event->button() == Qt::LeftButton && onResizeHandle(pos.x())) {
        m_press = Press::Resize;
        if (doubleClick) {
            QHeaderView::mouseDoubleClickEvent(event);
        } else {
            QHeaderView::mousePressEvent(event);
        }
    } else if (event->button() == Qt::LeftButton && column > 0) {
        m_press = Press::Drag;
        m_dragFrom = column;
    } else {
        m_press = Press::Click;
    }
    emit cellPressed(event->button(), event->modifiers(), pos);
}

void GridHeader::mousePressEvent(QMouseEvent* event) {
    press(event, false);
}

void GridHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    press(event, true);
}

void GridHeader::mouseMoveEvent(QMouseEvent* event) {
    // Moves during a drag or click are kept from QHeaderView, which never saw the press. With no
    // press pending it still needs them, to show the resize cursor over a border.
    if (m_press == Press::Resize || m_press == Press::None) {
        QHeaderView::mouseMoveEvent(event);
    }
}

void GridHeader::mouseReleaseEvent(QMouseEvent* event) {
    // The state is cleared before a signal goes out, so whatever a receiver does finds no press
    // pending. The first release of any button ends the press: letting go of the right button
    // during a left drag cancels the drag.
    const Press press = std::exchange(m_press, Press::None);
    const QPoint pos = event->position().toPoint();
    switch (press) {
    case Press::Resize:
        QHeaderView::mouseReleaseEvent(event);
        break;
    case Press::Drag:
        if (event->button() == Qt::LeftButton) {
            if (const int to = dropColumn(pos.x()); to != m_dragFrom) {
                emit columnDropped(m_dragFrom, to);
            }
        }
        break;
    case Press::Click: {
        // logicalIndexAt looks at x alone, so a release above or below the header has to be ruled
        // out separately.
        const int column = rect().contains(pos) ? logicalIndexAt(pos.x()) : -1;
        emit cellReleased(column, event->button(), event->modifiers(), event->buttons());
        break;
    }
    case Press::None:
        QHeaderView::mouseReleaseEvent(event);
        break;
    }
}
