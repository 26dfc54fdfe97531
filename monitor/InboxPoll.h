#pragma once

#include "monitor/LastMailFile.h"
#include "platform/Termination.h"
#include "transport/Mapi.h"

#include <functional>
#include <string>

namespace monitor {

/// The window's state one poll reads and changes, and how it reports. The references outlive the call.
struct PollContext {
    const bool& sending;
    bool& polling;
    /// Receive time (day number) of the newest message reported; 0 until the first poll that reads.
    double& lastReceived;
    const std::string& lastMailFile;
    mapi::Ref<mapi::Session>& monitorSession;
    mapi::Ref<mapi::Message>& lastMessage;
    /// The profile a new monitor session logs on with.
    std::string profile;
    /// One line in the activity log; may throw when the log cannot be written.
    std::function<void(const std::string&)> writeLog;
    /// The standard error box for a failure that ends the poll (Windows-1252 text).
    std::function<void(const std::string&)> showStandardError;
    /// The program is to end: no poll starts, and a read cut short is not recovered.
    std::function<bool()> ending = [] { return termination::stopRequested(); };
    /// Writes the reports and keeps one that could not be written for the next poll; without it each report is
    /// written once, whatever comes of it.
    LastMailWriter* lastMailWriter = nullptr;
};

/// One tick of the last-mail monitor: looks at the newest inbox message through the monitor session and, when
/// its receive time differs from the one reported last, writes the last-mail file; otherwise it writes again a
/// report that could not be written before (the failure was logged then). Does nothing during a send or
/// once the program is to end. polling is true for the whole poll and false again before a failure is shown;
/// nothing escapes.
void pollInbox(PollContext& context);

} // namespace monitor
