#include "shell/ui/MainFormView.h"

#include "platform/Dialogs.h"
#include "platform/ui/HelpRouter.h"
#include "shell/Unit1.h"
#include "templates/StateIcon.h"
#include "templates/ui/MainWindow.h"
#include "templates/ui/TSortGrid.h"
#include "templates/ui/Unit2.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace {

using Handler = void (TForm1::*)();

Handler handlerOf(TMainWindow::ToolButton button) {
    switch (button) {
    case TMainWindow::ToolButton::Save:
        return &TForm1::Button1Click;
    case TMainWindow::ToolButton::Exit:
        return &TForm1::Button3Click;
    case TMainWindow::ToolButton::RemoveRow:
        return &TForm1::SpeedButton4Click;
    case TMainWindow::ToolButton::AddRow:
        return &TForm1::SpeedButton6Click;
    case TMainWindow::ToolButton::Send:
        return &TForm1::Button2Click;
    case TMainWindow::ToolButton::Scheduler:
        return &TForm1::SpeedButton5Click;
    case TMainWindow::ToolButton::Help:
        return &TForm1::SpeedButton7Click;
    case TMainWindow::ToolButton::DiagnosticRead:
        return &TForm1::SpeedButton8Click;
    }
    return nullptr;
}

} // namespace

MainFormView::MainFormView(TForm1& form)
    : m_table(form.table()), m_window(std::make_unique<TMainWindow>(form.table())) {
    TForm1* target = &form;
    connectGrid(form);
    QObject::connect(m_window.get(), &TMainWindow::toolButtonClicked, target, [target](TMainWindow::ToolButton button) {
        const Handler handler = handlerOf(button);
        dialogs::guarded([target, handler] { (target->*handler)(); });
    });
    QObject::connect(m_window.get(), &TMainWindow::closeRequested, target, [target](QCloseEvent* event) {
        bool mayClose = false;
        dialogs::guarded([target, &mayClose] { mayClose = target->FormClose(); });
        event->setAccepted(mayClose);
    });
    QObject::connect(m_window.get(), &TMainWindow::activated, target,
                     [target] { dialogs::guarded([target] { target->FormActivate(); }); });
}

MainFormView::~MainFormView() = default;

void MainFormView::connectGrid(TForm1& form) {
    TForm1* target = &form;
    TSortGrid* grid = m_window->StringGrid1;
    QObject::connect(grid, &TSortGrid::editTextStored, target, [target](int col, int row) {
        dialogs::guarded([&] { target->StringGrid1SetEditText(col, row); });
    });
    QObject::connect(grid, &TSortGrid::editMaskWanted, target, [target](int col, int row, std::string& mask) {
        dialogs::guarded([&] { target->StringGrid1GetEditMask(col, row, mask); });
    });
    QObject::connect(grid, &TSortGrid::cellValidate, target,
                     [target](int col, int row, std::string& value, bool& valid) {
                         dialogs::guarded([&] { target->StringGrid1CellValidate(col, row, value, valid); });
                     });
    QObject::connect(grid, &TSortGrid::cellFormatWanted, target, [target](int col, int row, QStyle::State) {
        dialogs::guarded([&] { target->StringGrid1GetCellFormat(col, row); });
    });
    QObject::connect(grid, &TSortGrid::drawCell, grid, [this](int col, int row, const QRect& rect, QStyle::State) {
        StringGrid1DrawCell(col, row, rect);
    });
    QObject::connect(grid, &TSortGrid::mouseDown, target,
                     [target](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
                         dialogs::guarded([&] { target->StringGrid1MouseDown(button, shift, x, y); });
                     });
}

void MainFormView::StringGrid1DrawCell(int col, int row, const QRect& rect) {
    TSortGrid* grid = m_window->StringGrid1;
    grid->setDefaultDrawing(true);
    if (stateicon::showsDisabled(col, row, m_table.cell(col, row)) &&
        m_window->ilImages->count() > stateicon::kDisabledImage) {
        grid->Canvas()->drawPixmap(stateicon::topLeft(rect), m_window->ilImages->image(stateicon::kDisabledImage));
    }
}

QObject* MainFormView::window() const {
    return m_window.get();
}

void MainFormView::show() {
    m_window->show();
}

void MainFormView::close() {
    m_window->close();
}

void MainFormView::closeByProgram() {
    m_window->closeByProgram();
}

void MainFormView::minimize() {
    TMainWindow* window = m_window.get();
    QTimer::singleShot(0, window, [window] { window->showMinimized(); });
}

int MainFormView::currentRow() const {
    return m_window->StringGrid1->Row();
}

void MainFormView::setCurrentRow(int row) {
    m_window->StringGrid1->setRow(row);
}

void MainFormView::setStatusPanel(int index, const QString& text) {
    m_window->statusPanels[index]->setText(text);
}

int MainFormView::colWidth(int col) const {
    return m_window->StringGrid1->ColWidth(col);
}

void MainFormView::setColWidth(int col, int width) {
    m_window->StringGrid1->setColWidth(col, width);
}

std::optional<int> MainFormView::columnTextWidth(int col) const {
    return m_window->StringGrid1->ColumnTextWidth(col);
}

QPoint MainFormView::mouseCoord(int x, int y) const {
    return m_window->StringGrid1->MouseCoord(x, y);
}

void MainFormView::setDefaultDrawing(bool on) {
    m_window->StringGrid1->setDefaultDrawing(on);
}

std::optional<std::string> MainFormView::editCycle(const std::string& text) {
    if (!m_cycleDialog) {
        m_cycleDialog = std::make_unique<TOKHelpBottomDlg>(m_window.get());
    }
    return m_cycleDialog->editCycle(text);
}

bool MainFormView::schedulerDown() const {
    return m_window->SpeedButton5->isChecked();
}

void MainFormView::setSchedulerHint(const QString& hint) {
    m_window->SpeedButton5->setToolTip(hint);
}

void MainFormView::showHelpContents() {
    m_window->HTMLhelpRouter1->showContents();
}
