/*
 * Joins the main window to the form in both directions. Window signals go through dialogs::guarded
 * to TForm1's handlers, and the form's calls go through the FormView overrides to the widgets. The
 * form is the context object of the connections, so Qt drops them when it is destroyed and the
 * captured pointer is not used after that.
 */
#include "shell/ui/MainFormView.h"

#include "platform/Dialogs.h"
#include "platform/ui/HelpRouter.h"
#include "shell/Unit1.h"
#include "templates/ui/MainWindow.h"
#include "templates/ui/TSortGrid.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace {

using Handler = void (TForm1::*)();

// A new ToolButton needs a case here, because the click handler calls the result as it comes.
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

MainFormView::MainFormView(TForm1& form) : m_window(std::make_unique<TMainWindow>(form.table())) {
    TForm1* target = &form;
    QObject::connect(m_window.get(), &TMainWindow::toolButtonClicked, target, [target](TMainWindow::ToolButton button) {
        const Handler handler = handlerOf(button);
        dialogs::guarded([target, handler] { (target->*handler)(); });
    });
    QObject::connect(m_window.get(), &TMainWindow::closeRequested, target, [target](QCloseEvent* event) {
        // Starts as false so that an exception in FormClose, for instance while saving, leaves the
        // window open.
        bool mayClose = false;
        dialogs::guarded([target, &mayClose] { mayClose = target->FormClose(); });
        event->setAccepted(mayClose);
    });
    QObject::connect(m_window.get(), &TMainWindow::activated, target,
                     [target] { dialogs::guarded([target] { target->FormActivate(); }); });
}

// Defined here, where TMainWindow is a complete type, as the unique_ptr needs in order to delete
// it.
MainFormView::~MainFormView() = default;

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
    // Waits for the event loop, so the window is not minimised in the middle of the activation
    // event that asked for it. With the window as context, the call lapses if the window is
    // destroyed first.
    QTimer::singleShot(0, window, [window] { window->showMinimized(); });
}

int MainFormView::currentRow() const {
    return m_window->StringGrid1->Row();
}

void MainFormView::setCurrentRow(int row) {
    m_window->StringGrid1->setRow(row);
}

void MainFormView::setStatusPanel(int index, const QString& text) {
    // The index is not checked; it must name an existing panel.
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

bool MainFormView::schedulerDown() const {
    return m_window->SpeedButton5->isChecked();
}

void MainFormView::setSchedulerHint(const QString& hint) {
    m_window->SpeedButton5->setToolTip(hint);
}

void MainFormView::showHelpContents() {
    m_window->HTMLhelpRouter1->showContents();
}
