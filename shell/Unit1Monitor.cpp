#include "shell/Unit1.h"

#include "monitor/InboxPoll.h"
#include "platform/Dialogs.h"
#include "shell/ActivityLog.h"
#include "shell/ProgramVariables.h"
#include "transport/Profile.h"

void TForm1::Timer2Timer() {
    // The last-mail file's path comes from parameters and request files: it must never replace these.
    m_lastMailWriter.setProtectedFiles({configFileName(), m_places.log + activitylog::kFileName, mapi::profilesPath()});
    monitor::PollContext context{Sending,
                                 Polling,
                                 LastReceived,
                                 LastMailFile,
                                 MonitorSession,
                                 LastMessage,
                                 kProfile,
                                 [this](const std::string& message) { WriteLog(message); },
                                 [](const std::string& text) { dialogs::showStandardError(text); }};
    context.lastMailWriter = &m_lastMailWriter;
    monitor::pollInbox(context);
    // A watched request that came during the poll may get no further notification.
    runPendingRequestCheck();
}
