// Editing the template grid: the grid's handlers that draw nothing.
#include "shell/Unit1.h"

#include "platform/Codec.h"
#include "platform/Dialogs.h"
#include "platform/Executable.h"
#include "templates/CellConversion.h"
#include "templates/CellValidation.h"
#include "templates/Columns.h"
#include "templates/EditMask.h"

namespace {
constexpr int kEditedColumnMargin = 5;
constexpr const char* kDisabledMarker = "#";
} // namespace

void TForm1::StringGrid1SetEditText(int col, int) {
    if (const auto width = m_view->columnTextWidth(col)) {
        m_view->setColWidth(col, *width + kEditedColumnMargin);
    }
}

void TForm1::StringGrid1GetEditMask(int col, int, std::string& value) {
    if (m_table.cell(col, 0) == cellvalidation::kDateTimeCaption) {
        value = editmask::kDateTimeMask;
    }
}

void TForm1::StringGrid1CellValidate(int col, int, std::string& value, bool& valid) {
    const auto question = cellvalidation::questionFor(m_table.cell(col, 0), value, cellconv::systemConventions(),
                                                      executable::IsExecutable);
    if (question) {
        valid =
            dialogs::ask(codec::fromAnsi(question->caption), codec::fromAnsi(question->text)) == dialogs::Answer::Yes;
    }
}

void TForm1::StringGrid1GetCellFormat(int col, int) {
    if (col == columns::kMarker) {
        m_view->setDefaultDrawing(false);
    }
}

void TForm1::StringGrid1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    const QPoint cell = m_view->mouseCoord(x, y);
    const int col = cell.x();
    const int row = cell.y();
    if (col < 0 || row < 0) {
        return;
    }
    // Any row, the header row too: a toggle there is invisible but sorts like any marker.
    if (col == columns::kMarker) {
        m_table.setCell(col, row, m_table.cell(col, row) == kDisabledMarker ? std::string() : kDisabledMarker);
    }
    // The dialog writes the cell directly, so the table does not count as edited.
    if (row >= 1 && col != columns::kMarker && m_table.cell(col, 0) == cellvalidation::kCycleCaption) {
        if (auto text = m_view->editCycle(m_table.cell(col, row))) {
            m_table.setCell(col, row, std::move(*text));
        }
    }
}
