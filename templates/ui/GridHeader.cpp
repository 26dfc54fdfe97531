#include "templates/ui/GridHeader.h"

#include "templates/ui/GridCellDelegate.h"

#include <QPainter>

GridHeader::GridHeader(int rowHeight, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_rowHeight(rowHeight) {
    // Widths come from the texts, however narrow; the style's minimum would widen empty columns.
    setMinimumSectionSize(0);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
    // A header cell is a fixed cell: a click does not select its column.
    setSectionsClickable(false);
    setHighlightSections(false);
}

QSize GridHeader::sizeHint() const {
    return {QHeaderView::sizeHint().width(), m_rowHeight};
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
