/*
 * Draws the grid's cells and runs their in-place line editor, with the grid as the partner for
 * masks, storage, custom drawing and validation. Typed text goes from the editor's textEdited
 * signal to the grid's storeEditText, so the usual commit at closing has nothing left to do. Text
 * loaded from the model takes the opposite way through setEditorData, which leaves an editor that
 * already agrees untouched. Enter is caught in the event filter, which closes the editor first and
 * then has the grid validate the cell.
 */
#include "templates/ui/GridCellDelegate.h"

#include "templates/ui/TSortGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QStyle>

GridCellDelegate::GridCellDelegate(TSortGrid* grid, QObject* parent) : QStyledItemDelegate(parent), m_grid(grid) {}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    // A cell without ItemIsEnabled counts as fixed: it gets the button colours and never looks
    // selected, even when it lies inside a selected range.
    const bool fixed = !(index.flags() & Qt::ItemIsEnabled);
    const bool selected = !fixed && option.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    painter->fillRect(option.rect, fixed      ? option.palette.button()
                                   : selected ? option.palette.brush(group, QPalette::Highlight)
                                              : option.palette.base());
    // Asked after the background is filled, so a handler draws on top of it. When it returns true,
    // the text and the focus frame below are skipped.
    if (m_grid != nullptr && m_grid->drawnByHandler(painter, option.rect, index, option.state)) {
        painter->restore();
        return;
    }

    // Column 0 holds the marker, whose text is never painted.
    const QString text = index.column() > 0 ? index.data(Qt::DisplayRole).toString() : QString();
    if (!text.isEmpty()) {
        // Without the clip, a text wider than its cell would run into the neighbouring one, as
        // drawText does not cut it off here.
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
        // Copies just the base part, such as rectangle, state and palette; the background colour
        // belongs to the focus option itself and is set separately.
        focus.QStyleOption::operator=(option);
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
    }
    painter->restore();
}

QWidget* GridCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    if (m_grid != nullptr) {
        editor->setInputMask(m_grid->inputMaskFor(index));
        // Every change goes into the cell at once, as the user types.
        const QPersistentModelIndex cell(index);
        TSortGrid* grid = m_grid;
        // textEdited reports only the user's changes, so the setText in setEditorData does not
        // come back here as an edit. The persistent index follows the cell when rows or columns
        // move and turns invalid when it is removed, which the check catches. The grid as context
        // ends the connection if the grid goes first.
        connect(editor, &QLineEdit::textEdited, grid, [grid, cell](const QString& text) {
            if (cell.isValid()) {
                grid->storeEditText(cell, text);
            }
        });
    }
    return editor;
}

void GridCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    // The cell changes with every keystroke; writing it back would move the editor's cursor.
    if (line != nullptr && line->text() != text) {
        line->setText(text);
    }
}

void GridCellDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {
    // The cell already holds every change. Writing the editor's text again would store what a mask made of a
    // text that was never edited.
}

bool GridCellDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor != nullptr && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter closes the editor whatever the mask says, and validates the cell.
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            // Validation may put the old text back into the cell, so it runs once the editor has
            // been told to close.
            if (m_grid != nullptr) {
                m_grid->ValidateCell();
            }
            // Consuming the key keeps the base filter from handling Enter a second time.
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
