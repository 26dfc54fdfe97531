#include "templates/ui/GridCellDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const bool fixed = !(index.flags() & Qt::ItemIsEnabled);
    const bool selected = !fixed && option.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    painter->fillRect(option.rect, fixed      ? option.palette.button()
                                   : selected ? option.palette.brush(group, QPalette::Highlight)
                                              : option.palette.base());

    // Column 0 holds the marker, whose text is never painted.
    const QString text = index.column() > 0 ? index.data(Qt::DisplayRole).toString() : QString();
    if (!text.isEmpty()) {
        painter->setClipRect(option.rect);
        painter->setFont(option.font);
        painter->setPen(selected ? option.palette.color(group, QPalette::HighlightedText)
                        : fixed  ? option.palette.color(group, QPalette::ButtonText)
                                 : option.palette.color(group, QPalette::Text));
        painter->drawText(option.rect.adjusted(kTextMargin, kTextMargin, 0, 0),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }

    if (option.state.testFlag(QStyle::State_HasFocus)) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
    }
    painter->restore();
}
