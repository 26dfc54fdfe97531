#include "shell/Unit1.h"

#include "monitor/InboxPoll.h"
#include "platform/Dialogs.h"
#include "shell/ProgramVariables.h"

void TForm1::Timer2Timer() {
    monitor::PollContext context{Sending,
                                 Polling,
                                 LastReceived,
                                 LastMailFile,
                                 MonitorSession,
                                 LastMessage,
                                 kProfile,
                                 [this](const std::string& message) { WriteLog(message); },
                                 [](const std::string& text) { dialogs::showStandardError(text); }};
    monitor::pollInbox(context);
    // A watched request that came during the poll may get no further notification.
    runPendingRequestCheck();
}
