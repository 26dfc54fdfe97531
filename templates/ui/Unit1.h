#pragma once

#include "shell/Parameters.h"
#include "templates/TemplateTable.h"
#include "transport/Mapi.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class TDirMon;
class TMainWindow;

/// How an unattended run ended, for the process's exit status.
enum class RunOutcome {
    Sent = 0,
    NothingToSend = 65,
    LogonFailed = 69,
    NotSent = 75,
};

/// The main window's state and behaviour. The widgets are created only when something must be shown, so an
/// unattended send never loads the windowing platform.
class TForm1 : public QObject {
    Q_OBJECT
public:
    /// programDirectory holds Korvalo.cfg and Korvalo.log; it ends with a separator.
    /// Every session logs on with this profile.
    static constexpr const char* kProfile = "Microsoft Outlook";

    explicit TForm1(std::string programDirectory, QObject* parent = nullptr);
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

    // Parameters and sending
    void ApplyParameters(int count);
    void SendCurrentMail();
    void ComposeAndSend();
    void WriteLog(const std::string& message);

    // The window
    TMainWindow* window() const { return m_window.get(); }
    TMainWindow& ensureWindow();
    void Show();
    /// The run ends after the start-up without showing the window.
    bool endRequested() const { return m_endRequested; }
    /// Ends the run like an end requested by the program: no save prompt, nothing saved.
    void terminate();
    int exitCode() const { return static_cast<int>(m_outcome); }

    TemplateTable& table() { return m_table; }
    int currentRow() const;
    void setCurrentRow(int row);
    int colWidth(int col) const;
    const QString& statusPanel(int index) const { return m_statusPanels.at(static_cast<std::size_t>(index)); }
    std::string configFileName() const;
    const std::string& programDirectory() const { return m_programDirectory; }

    // State shared by the handlers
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

private:
    void startUp();
    void dispatch(const std::vector<std::string>& commandLine);
    void setStatusPanel(int index, const QString& text);
    /// Logs SendSession off and lets it go; a failure is reported as "Logoff gescheitert".
    void logoffSendSession();
    void computeColumnWidths();
    /// Attended: a message box of that kind; unattended: the text and " Text=" and the mail's text in the log.
    void report(bool failure, const std::string& text);

    std::string m_programDirectory;
    TemplateTable m_table;
    std::unique_ptr<TMainWindow> m_window;
    int m_currentRow = 1;
    bool m_colWidthsPending = false;
    std::array<QString, 2> m_statusPanels;
    bool m_endRequested = false;
    bool m_destroyed = false;
    RunOutcome m_outcome = RunOutcome::Sent;
};
