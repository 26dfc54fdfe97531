/*
 * Backs a table editor that can run with or without its window. The table, current row and status
 * texts live in the form, and ensureWindow copies the row and texts into the widgets when it first
 * creates them. From then on the grid decides which row is current, while the setters update both
 * sides. Button handlers change the table first and move the current row afterwards, because the
 * row is checked against the new row count.
 */
#include "templates/ui/Unit1.h"

#include "platform/Codec.h"
#include "platform/DirMon.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/HelpRouter.h"
#include "shell/ActivityLog.h"
#include "shell/ProgramVariables.h"
#include "templates/ui/MainWindow.h"
#include "templates/ui/TSortGrid.h"

#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <stdexcept>

namespace {
constexpr int kDefaultTimerInterval = 5000;
constexpr int kMarkerColumnWidth = 18;
} // namespace

TForm1::TForm1(std::string programDirectory, QObject* parent)
    : QObject(parent), m_programDirectory(std::move(programDirectory)) {
    setObjectName(QStringLiteral("Form1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kDefaultTimerInterval);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(kDefaultTimerInterval);
    DirMon1 = new TDirMon(this);
    DirMon1->setObjectName(QStringLiteral("DirMon1"));
    DirMon1->setNested(true);
}

TForm1::~TForm1() {
    if (!m_destroyed) {
        FormDestroy();
    }
}

// m_window stays null until the TMainWindow constructor has returned, so code called from that
// constructor still gets the stored row and a column width of 0. The GUI must be set up first,
// since Qt widgets cannot exist without an application object.
TMainWindow& TForm1::ensureWindow() {
    if (!m_window) {
        application::ensureGui();
        m_window = std::make_unique<TMainWindow>(*this);
        // The table may have shrunk since the row was stored: with one row left, a stored row 1
        // falls back to header row 0.
        m_window->StringGrid1->setRow(m_currentRow < m_table.RowCount() ? m_currentRow : 0);
        for (int i = 0; i < 2; ++i) {
            m_window->statusPanels[i]->setText(m_statusPanels[static_cast<std::size_t>(i)]);
        }
        computeColumnWidths();
    }
    return *m_window;
}

void TForm1::Show() {
    ensureWindow().show();
}

void TForm1::terminate() {
    // Set before the window closes, so whatever the close triggers already sees the request.
    m_endRequested = true;
    if (m_window) {
        m_window->closeByProgram();
    }
}

std::string TForm1::configFileName() const {
    return m_programDirectory + "Korvalo.cfg";
}

int TForm1::currentRow() const {
    return m_window ? m_window->StringGrid1->Row() : m_currentRow;
}

void TForm1::setCurrentRow(int row) {
    if (row < 0 || row >= m_table.RowCount()) {
        // Windows-1252 text; the hex escape ends at the "l", which is no hex digit.
        throw std::out_of_range("Ung\xFCltiger Gitterindex");
    }
    m_currentRow = row;
    if (m_window) {
        m_window->StringGrid1->setRow(row);
    }
}

int TForm1::colWidth(int col) const {
    // Widths exist only with the window: measuring them needs its fonts.
    return m_window ? m_window->StringGrid1->ColWidth(col) : 0;
}

// Text widths need the windowing platform; a run that never shows the window never measures them.
void TForm1::computeColumnWidths() {
    // Without a window the request stays pending, and ensureWindow meets it later.
    if (!m_colWidthsPending || !m_window) {
        return;
    }
    m_colWidthsPending = false;
    TSortGrid* grid = m_window->StringGrid1;
    for (int c = 0; c < m_table.ColCount(); ++c) {
        // The text width plus 10 pixels: 60 gives 70, an empty column 10.
        grid->setColWidth(c, grid->ColumnTextWidth(c) + 10);
    }
    // Must follow the loop, which also sizes column 0 by its text.
    grid->setColWidth(0, kMarkerColumnWidth);
}

void TForm1::setStatusPanel(int index, const QString& text) {
    // An index other than 0 or 1 throws here, before the widget array is touched.
    m_statusPanels.at(static_cast<std::size_t>(index)) = text;
    if (m_window) {
        m_window->statusPanels[index]->setText(text);
    }
}

void TForm1::WriteLog(const std::string& message) {
    activitylog::writeLog(m_programDirectory, message);
}

void TForm1::Button1Click() {
    m_table.SaveTable(configFileName(), '\t');
    // Reached only if saving did not throw, so a failed save leaves the table marked as modified.
    m_table.TableModified = false;
}

void TForm1::Button3Click() {
    if (m_window) {
        m_window->close();
    }
}

void TForm1::SpeedButton4Click() {
    const int rows = m_table.RowCount();
    // With 5 rows and row 2 current, 4 remain and row 3 becomes current. At exactly 2 rows the
    // current row is emptied instead, so the table keeps a row below its header.
    if (rows > 2) {
        m_table.deleteTableRow(currentRow());
        setCurrentRow(m_table.RowCount() - 1);
    } else if (rows == 2) {
        const int row = currentRow();
        for (int c = 0; c < m_table.ColCount(); ++c) {
            m_table.setCell(c, row, std::string());
        }
    }
}

void TForm1::SpeedButton6Click() {
    const int row = currentRow() + 1;
    m_table.insertTableRow(row);
    // Inserting below the last of 4 rows gives row 4, which passes the range check only once the
    // table has grown.
    setCurrentRow(row);
}

void TForm1::SpeedButton5Click() {
    QToolButton* toggle = ensureWindow().SpeedButton5;
    if (toggle->isChecked()) {
        Timer1->start();
        toggle->setToolTip(QStringLiteral("Scheduler deaktivieren"));
    } else {
        Timer1->stop();
        toggle->setToolTip(QStringLiteral("Scheduler aktivieren"));
    }
}

void TForm1::SpeedButton7Click() {
    try {
        ensureWindow().HTMLhelpRouter1->showContents();
    } catch (...) {
        // Help that cannot be shown is no failure of the program.
    }
}

// Reads the newest inbox message through a session of its own and discards what it reads.
void TForm1::SpeedButton8Click() {
    try {
        SendSession = mapi::CreateOleObject("Mapi.Session");
        SendSession->Logon(kProfile);
        CurrentFolder = SendSession->Inbox();
        CurrentMessage = SendSession->Inbox()->Messages()->Getlast();
        LastSender = CurrentMessage->Sender();
        (void)LastSender->Address();
        (void)CurrentMessage->Text();
        (void)CurrentFolder->name();
        // The folder's message list takes the place of the message here; the list itself is not kept.
        CurrentMessage.release();
        LastMessage = CurrentFolder->Messages()->Getlast();
        (void)LastMessage->TimeReceived();
        (void)LastMessage->Folderid();
        (void)LastMessage->type();
        (void)LastMessage->Subject();
    } catch (const std::exception&) {
        dialogs::message(dialogs::Kind::Error, QStringLiteral("Logon gescheitert"));
        return;
    }
    // Outside the try block, so a failing logoff is not reported as a failed logon.
    logoffSendSession();
}
