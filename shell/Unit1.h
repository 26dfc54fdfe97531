#pragma once

#include "monitor/LastMailFile.h"
#include "platform/Paths.h"
#include "shell/FormView.h"
#include "shell/Parameters.h"
#include "shell/RequestCheck.h"
#include "templates/TemplateTable.h"
#include "transport/Mapi.h"
#include "transport/SendMail.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;
class TDirMon;

/// How a run named by a key ended, for the process's exit status: what happened to the mail.
enum class RunOutcome {
    Sent = 0,
    EmptyKey = 64, // the parameters cannot be used
    NothingToSend = 65,
    LogonFailed = 69,
    NotSent = 75,
    TableUnusable = 78, // no data rows, or more columns than LineItems holds
};

/// The exit status of a run named by a key whose send ended with outcome.
int exitStatusOf(sendmail::Outcome outcome);

/// The main form: the program's state and every handler that draws nothing. What is visible goes through a
/// FormView; the window's view is created only when something must be shown, so an unattended send never
/// loads the windowing platform.
class TForm1 : public QObject {
    Q_OBJECT
public:
    /// Every session logs on with this profile.
    static constexpr const char* kProfile = "Microsoft Outlook";

    /// The template table and the activity log live in places.
    explicit TForm1(paths::FilePlaces places, QObject* parent = nullptr);
    /// directory holds both Korvalo.cfg and Korvalo.log; it ends with a separator.
    explicit TForm1(const std::string& directory, QObject* parent = nullptr);
    ~TForm1() override;

    // Life cycle
    /// The start-up sequence, ended by the command-line dispatch. commandLine holds the parameters without the
    /// program name, Windows-1252. Failures that escape are shown in the standard error box.
    void FormCreate(const std::vector<std::string>& commandLine);
    /// The user closes the window; false keeps it open.
    bool FormClose();
    void FormDestroy();
    void FormActivate();

    // Toolbar
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void SpeedButton8Click();

    // The template grid (Unit1Grid.cpp); columns and rows in table coordinates
    /// An in-place edit was stored: the column follows its widest text.
    void StringGrid1SetEditText(int col, int row);
    /// An editor opens: "Ausführung" cells take a date and a time.
    void StringGrid1GetEditMask(int col, int row, std::string& value);
    /// A changed cell is left: doubtful dates and programs are asked about; valid false undoes the change.
    void StringGrid1CellValidate(int col, int row, std::string& value, bool& valid);
    /// Before a cell is drawn: column 0 is drawn by the view's drawing handler.
    void StringGrid1GetCellFormat(int col, int row);
    /// After every press on the grid, x and y in the grid's coordinates: the marker toggle in column 0, the
    /// cycle dialog in "Zyklus" columns.
    void StringGrid1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

    // Parameters and sending
    void ApplyParameters(int count);
    void SendCurrentMail();
    void ComposeAndSend();
    void WriteLog(const std::string& message);
    /// Hears every message WriteLog is given, whether the log file exists or not (the service's status).
    void setLogListener(std::function<void(const std::string&)> listener) { m_logListener = std::move(listener); }

    // The request check
    void Timer1Timer();
    void DirMon1DirChange();
    /// Queues the request check that was held back while a send or an inbox poll was under way; call when
    /// one has ended.
    void runPendingRequestCheck();

    // Last-mail monitor
    /// One poll of the inbox, on each tick of Timer2.
    void Timer2Timer();

    // The visible side
    /// The window's view, created through the windowing library on first use. Without the library the form
    /// stays headless.
    FormView& ensureWindow();
    void Show();
    /// The window as a QObject, nullptr while there is none.
    QObject* window() const { return m_view->window(); }
    /// The run ends after the start-up without showing the window.
    bool endRequested() const { return m_endRequested; }
    /// Ends the run like an end requested by the program: no save prompt, nothing saved.
    void terminate();
    /// The exit status of a run named by a key: what happened to the mail.
    int exitCode() const;
    /// A failure escaped the start-up or the dispatch (shown in the standard error box).
    bool createFailed() const { return m_createFailed; }

    TemplateTable& table() { return m_table; }
    int currentRow() const { return m_view->currentRow(); }
    void setCurrentRow(int row);
    int colWidth(int col) const { return m_view->colWidth(col); }
    const QString& statusPanel(int index) const { return m_statusPanels.at(static_cast<std::size_t>(index)); }
    std::string configFileName() const;
    const paths::FilePlaces& places() const { return m_places; }

    // The state the handlers share
    const TParameterlist& parameterlist() const { return Parameterlist; }
    void setParameterlist(const TParameterlist& parameters) { Parameterlist = parameters; }
    void setParameter(std::size_t index, std::string value) { Parameterlist.at(index) = std::move(value); }
    const TLineItems& lineItems() const { return LineItems; }
    void setLineItems(const TLineItems& items) { LineItems = items; }
    void setLineItem(std::size_t column, std::string text) { LineItems.at(column) = std::move(text); }
    bool batchMode() const { return BatchMode; }
    void setBatchMode(bool batch) { BatchMode = batch; }
    const std::string& requestFile() const { return RequestFile; }
    void setRequestFile(std::string path) { RequestFile = std::move(path); }
    std::uint32_t requestFileAge() const { return RequestFileAge; }
    const std::string& lastMailFile() const { return LastMailFile; }
    double lastReceived() const { return LastReceived; }
    bool sending() const { return Sending; }
    bool polling() const { return Polling; }
    QTimer* timer1() const { return Timer1; }
    QTimer* timer2() const { return Timer2; }
    TDirMon* dirMon1() const { return DirMon1; }

private:
    void startUp();
    void dispatch(const std::vector<std::string>& commandLine);
    void setStatusPanel(int index, const QString& text);
    /// Logs SendSession off and lets it go; a failure is reported as "Logoff gescheitert".
    void logoffSendSession();
    void computeColumnWidths();
    /// One line "korvalo: <what>: <description>" on standard error, beside the texts the user sees.
    static void explain(const std::string& what, const std::string& description);
    /// Why a run named by a key sent nothing: its table cannot be used, or no template gave a text.
    void explainUnusableTable();
    void explainNothingToSend();
    /// The send's variables and reports, as the transport's send sequence takes them.
    class SendReports;
    sendmail::Variables sendVariables();
    sendmail::Mail mailOfLineItems() const;
    /// Creates the request check and connects Timer1 and DirMon1 to it.
    void connectRequestCheck();
    class RequestCheckActions;

    TParameterlist Parameterlist{};
    TLineItems LineItems{};
    bool BatchMode = false;
    std::string RequestFile;
    std::uint32_t RequestFileAge = 0;
    std::string LastMailFile;
    double LastReceived = 0;
    bool Sending = false;
    bool Polling = false;

    mapi::Ref<mapi::Message> CurrentMessage;
    mapi::Ref<mapi::Recipient> CurrentRecipient;
    mapi::Ref<mapi::Folder> CurrentFolder;

    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    TDirMon* DirMon1 = nullptr;

    paths::FilePlaces m_places;
    TemplateTable m_table;
    std::unique_ptr<FormView> m_view;
    bool m_colWidthsPending = false;
    std::array<QString, 2> m_statusPanels;
    bool m_endRequested = false;
    bool m_destroyed = false;
    // Until a send says otherwise, nothing was handed over.
    sendmail::Outcome m_outcome = sendmail::Outcome::NotSent;
    std::optional<RunOutcome> m_dispatchFailure; // the key's table or the key itself could not be used
    bool m_createFailed = false;
    bool m_tableTooWide = false; // Korvalo.cfg had more columns than a template can use
    std::unique_ptr<RequestActions> m_requestActions;
    std::unique_ptr<RequestCheck> m_requestCheck;
    monitor::LastMailWriter m_lastMailWriter; // keeps a report the last-mail file could not take
    std::function<void(const std::string&)> m_logListener;
};
