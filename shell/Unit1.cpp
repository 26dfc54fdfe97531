/*
 * Builds the form's timers, directory monitor and view, and implements the window, logging and
 * toolbar handlers that work on the template table. The form starts with a headless view, so
 * m_view can be used from the beginning; ensureWindow() later swaps in the real one and carries
 * the current row and status texts over. Handlers change m_table and go through m_view for what is
 * visible, with row 0 of the table as the header.
 */
#include "shell/Unit1.h"

#include "platform/Application.h"
#include "platform/Codec.h"
#include "platform/DirMon.h"
#include "shell/ActivityLog.h"
#include "shell/FormLibrary.h"

#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace {
constexpr int kDefaultTimerInterval = 5000;
constexpr int kMarkerColumnWidth = 18;
constexpr int kColumnMargin = 10;
} // namespace

TForm1::TForm1(const std::string& directory, QObject* parent)
    : TForm1(paths::FilePlaces{directory, directory}, parent) {}

TForm1::TForm1(paths::FilePlaces places, QObject* parent)
    : QObject(parent), m_places(std::move(places)), m_view(std::make_unique<HeadlessView>()) {
    setObjectName(QStringLiteral("Form1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kDefaultTimerInterval);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(kDefaultTimerInterval);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    DirMon1 = new TDirMon(this);
    DirMon1->setObjectName(QStringLiteral("DirMon1"));
    DirMon1->setNested(true);
    // Must come after Timer1 and DirMon1 are created, because it connects their signals.
    connectRequestCheck();
}

TForm1::~TForm1() {
    if (!m_destroyed) {
        FormDestroy();
    }
}

FormView& TForm1::ensureWindow() {
    if (m_view->window() != nullptr) {
        return *m_view;
    }
    // Without a usable GUI or form library the headless view stays in place, so callers get a
    // valid view either way.
    gui::FormLibrary* library = application::ensureGui() ? gui::loadForm() : nullptr;
    if (library == nullptr) {
        return *m_view;
    }
    std::unique_ptr<FormView> view = library->createFormView(*this);
    // The row is read from the old view before it is replaced. A row the table no longer has falls
    // back to 0.
    const int row = m_view->currentRow();
    view->setCurrentRow(row < m_table.RowCount() ? row : 0);
    for (int i = 0; i < 2; ++i) {
        view->setStatusPanel(i, m_statusPanels[static_cast<std::size_t>(i)]);
    }
    m_view = std::move(view);
    // Runs only after the swap, since it measures through m_view and would return at once with the
    // headless view.
    computeColumnWidths();
    return *m_view;
}

void TForm1::Show() {
    ensureWindow().show();
}

void TForm1::terminate() {
    // Set before the view closes, so that code running during the close already sees the end as
    // requested.
    m_endRequested = true;
    m_view->closeByProgram();
}

std::string TForm1::configFileName() const {
    return m_places.table + "Korvalo.cfg";
}

void TForm1::setCurrentRow(int row) {
    if (row < 0 || row >= m_table.RowCount()) {
        throw std::out_of_range("Ung\xFCltiger Gitterindex");
    }
    m_view->setCurrentRow(row);
}

// Text widths need the windowing platform; a run that never shows the window never measures them.
void TForm1::computeColumnWidths() {
    // The pending flag survives a call without a window, so the widths are worked out once
    // ensureWindow() has created one.
    if (!m_colWidthsPending || m_view->window() == nullptr) {
        return;
    }
    m_colWidthsPending = false;
    for (int c = 0; c < m_table.ColCount(); ++c) {
        // A text 80 wide gives a column of 90; a column that cannot be measured gets the margin
        // alone, 10.
        m_view->setColWidth(c, m_view->columnTextWidth(c).value_or(0) + kColumnMargin);
    }
    // Has to follow the loop, which also sets column 0 from its text.
    m_view->setColWidth(0, kMarkerColumnWidth);
}

void TForm1::setStatusPanel(int index, const QString& text) {
    // The form keeps its own copy so that a window created later can show it. An index outside the
    // two panels throws before the view is touched.
    m_statusPanels.at(static_cast<std::size_t>(index)) = text;
    m_view->setStatusPanel(index, text);
}

void TForm1::explain(const std::string& what, const std::string& description) {
    // Descriptions come from files and servers; control characters must not steer the terminal.
    QString line = codec::fromAnsi("korvalo: " + what + ": " + description);
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control) {
            c = QLatin1Char(' ');
        }
    }
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

void TForm1::WriteLog(const std::string& message) {
    // The listener comes before the write, so it hears the message even when writing fails. That
    // failure is explained on standard error and then passed on to the caller.
    if (m_logListener) {
        m_logListener(message);
    }
    try {
        activitylog::writeLog(m_places.log, message);
    } catch (const std::exception& failure) {
        explain("Protokoll nicht geschrieben", failure.what());
        throw;
    }
}

void TForm1::Button1Click() {
    // The user's own table directory comes with the first save; a failure to make it fails the save below.
    if (m_places.perUser) {
        paths::makeDirectories(m_places.table);
    }
    m_table.SaveTable(configFileName(), '\t');
    // Reached only when the save did not throw; after a failed save the table still counts as
    // modified.
    m_table.TableModified = false;
}

void TForm1::Button3Click() {
    m_view->close();
}

void TForm1::SpeedButton4Click() {
    const int rows = m_table.RowCount();
    // The count includes the header. With 5 rows one is deleted and row 3, the new last one, is
    // selected; with 2 the cells are emptied instead, so the table keeps a row to edit.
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
    // The new row goes directly below the current one: from row 3 it is inserted at 4 and
    // selected.
    const int row = currentRow() + 1;
    m_table.insertTableRow(row);
    setCurrentRow(row);
}

void TForm1::SpeedButton5Click() {
    // The button's state decides, and the hint then names what the next press will do.
    if (m_view->schedulerDown()) {
        Timer1->start();
        m_view->setSchedulerHint(QStringLiteral("Scheduler deaktivieren"));
    } else {
        Timer1->stop();
        m_view->setSchedulerHint(QStringLiteral("Scheduler aktivieren"));
    }
}

void TForm1::SpeedButton7Click() {
    try {
        m_view->showHelpContents();
    } catch (...) {
        // Help that cannot be shown is no failure of the program.
    }
}
