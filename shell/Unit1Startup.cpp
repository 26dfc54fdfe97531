/*
 * Brings the form up, carries out the command line and takes the form down again. FormCreate runs
 * startUp and then dispatch under one guard, because dispatch sends from the table that startUp
 * has loaded. After ApplyParameters, an empty RequestFile means a mail is sent at once, and
 * BatchMode means the run ends by itself. The explain functions give the reason for a run that
 * sent nothing, and FormDestroy ends the session that startUp left open.
 */
#include "shell/Unit1.h"

#include "platform/Codec.h"
#include "platform/Dialogs.h"
#include "platform/DirMon.h"
#include "platform/Termination.h"
#include "shell/ProgramVariables.h"
#include "templates/Columns.h"

#include <QTimer>

#include <stdexcept>
#include <unistd.h>

namespace {

void setCaptions(TemplateTable& table) {
    static const char* const captions[] = {"Beschreibung", "Empf\xE4nger", "Betreff", "Text", "Parameter"};
    for (int c = columns::kDescription; c <= columns::kKey; ++c) {
        table.setCell(c, 0, captions[c - columns::kDescription]);
    }
}

// A table written with blanks instead of tabs loads as one column: each line in the marker cell.
bool hasSecondColumn(const TemplateTable& table) {
    // Row 0 is left out because the captions there would count as a filled second column.
    for (int row = 1; row < table.RowCount(); ++row) {
        for (int col = 1; col < table.ColCount(); ++col) {
            if (!table.cell(col, row).empty()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void TForm1::FormCreate(const std::vector<std::string>& commandLine) {
    // Cleared as the last guarded step, so an exception from startUp or dispatch leaves it set.
    m_createFailed = true;
    dialogs::guarded([&] {
        startUp();
        dispatch(commandLine);
        m_createFailed = false;
    });
}

void TForm1::startUp() {
    LastReceived = 0;
    Polling = true;
    Sending = true;
    // The first session just proves that the profile can log on; the second stays open until
    // FormDestroy. A failure in the first skips the second, but startup goes on and still loads
    // the table.
    try {
        SendSession = mapi::CreateOleObject("Mapi.Session");
        SendSession->Logon(kProfile);
        SendSession->Logoff();
        SendSession.release();
        MonitorSession = mapi::CreateOleObject("Mapi.Session");
        MonitorSession->Logon(kProfile);
    } catch (const std::exception& failure) {
        dialogs::message(dialogs::Kind::Error, QStringLiteral("Korvalo: Logon gescheitert!"));
        explain("Logon gescheitert", failure.what());
    }
    Polling = false;
    Sending = false;

    // The state icons come with the window: painting them is all they are for.
    setCaptions(m_table);
    try {
        m_table.LoadTable(configFileName(), '\t');
    } catch (const std::range_error&) {
        // Refused before it was read in full; a key named later must still learn why nothing can be sent.
        m_tableTooWide = true;
        setCaptions(m_table);
    } catch (const std::exception&) {
        setCaptions(m_table);
    }
    m_colWidthsPending = true;
    computeColumnWidths();

    BatchMode = false;
    RequestFile.clear();
}

void TForm1::dispatch(const std::vector<std::string>& commandLine) {
    if (commandLine.empty()) {
        return;
    }
    // Parameters beyond the size of Parameterlist are not stored, though ApplyParameters is given
    // the full count.
    const std::size_t captured = std::min<std::size_t>(commandLine.size(), Parameterlist.size());
    for (std::size_t i = 0; i < captured; ++i) {
        Parameterlist[i] = commandLine[i];
    }
    try {
        ApplyParameters(static_cast<int>(commandLine.size()));
    } catch (const std::invalid_argument&) {
        // Set before exitCode() is called, which prefers this value to the send's outcome. The
        // rethrow reaches the guard in FormCreate, so nothing is sent.
        m_dispatchFailure = RunOutcome::EmptyKey;
        termination::setStatus(exitCode());
        explain("kein Schl\xFCssel", "der erste Parameter nennt keinen Schl\xFC"
                                     "ssel");
        throw;
    } catch (const std::exception&) {
        m_dispatchFailure = RunOutcome::TableUnusable;
        termination::setStatus(exitCode());
        explainUnusableTable();
        throw;
    }
    if (RequestFile.empty()) {
        // From the send on, a signal ends the run with the send's status, even when a report of it fails.
        struct KeepStatus {
            TForm1& form;
            // Runs on an exception too; a run outside batch mode leaves status 0, whatever became
            // of its mail.
            ~KeepStatus() { termination::setStatus(form.BatchMode ? form.exitCode() : 0); }
        } keepStatus{*this};
        SendCurrentMail();
        if (BatchMode && m_outcome == sendmail::Outcome::NothingToSend) {
            explainNothingToSend();
        }
    }
    if (BatchMode) {
        terminate();
    }
}

void TForm1::explainUnusableTable() {
    const std::string table = codec::pathText(configFileName());
    // startUp sets the flag when loading was refused for width; the count covers a table that did
    // load. With ten LineItems, eleven columns are too many.
    if (m_tableTooWide || m_table.ColCount() > static_cast<int>(LineItems.size())) {
        explain("Tabelle unbrauchbar", table + " hat mehr als " + std::to_string(LineItems.size()) + " Spalten");
    } else {
        explain("Tabelle unbrauchbar", table + " enth\xE4lt keine Vorlagen");
    }
}

void TForm1::explainNothingToSend() {
    const std::string key = "\x84" + Parameterlist[0] + "\x93";
    const std::string table = codec::pathText(configFileName());
    // A template that can be selected here was found by its key, so what it lacked was the text.
    // The quotes around the key are Windows-1252 bytes, like the rest of the message.
    if (parameters::selectTemplate(m_table, Parameterlist[0])) {
        explain("Vorlage ohne Text", "die Vorlage " + key + " in " + table + " hat keinen Text");
        return;
    }
    std::string description = "keine aktivierte Vorlage mit dem Schl\xFCssel " + key + " in " + table;
    // Existence is tested first, so the hint about tabs is given just for a file that is there.
    if (::access(configFileName().c_str(), F_OK) != 0) {
        description += " (Tabelle fehlt)";
    } else if (!hasSecondColumn(m_table)) {
        description += " (die Tabelle hat nur eine Spalte: nicht durch Tabulatoren getrennt?)";
    }
    explain("keine Vorlage", description);
}

bool TForm1::FormClose() {
    if (m_endRequested || !m_table.TableModified) {
        return true;
    }
    switch (dialogs::confirm(QStringLiteral("Einstellungen speichern?"))) {
    case dialogs::Answer::Yes:
        // If saving throws, no answer is returned, and the view's close handler then keeps the
        // window open.
        Button1Click();
        return true;
    case dialogs::Answer::No:
        return true;
    default:
        return false;
    }
}

void TForm1::FormDestroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    // The monitor and both timers stop before the session they could still call on is logged off.
    DirMon1->Stop();
    Timer1->stop();
    Timer2->stop();
    try {
        MonitorSession->Logoff();
        MonitorSession.release();
    } catch (const std::exception& failure) {
        dialogs::showStandardError(failure);
    }
    // Replacing the view destroys the old one with its window, while later calls through m_view
    // still find an object.
    m_view = std::make_unique<HeadlessView>();
}

void TForm1::FormActivate() {
    if (!RequestFile.empty()) {
        // Minimised again whenever it comes to the front: another program drives this run.
        m_view->minimize();
    }
}
