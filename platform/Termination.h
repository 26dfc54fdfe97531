#pragma once

// SIGTERM, SIGINT and SIGHUP (unless ignored from the start, as under nohup), handled from the program's first
// instruction. A first signal ends the run at the next
// point where nothing is half done: a send in progress finishes and reports first. A second signal ends the
// process at once.
namespace termination {

/// Installs the handlers; call before anything else.
void install();

/// While busy (a send), a first signal waits for the work to finish. Outside, it ends the process at once
/// with the status given by setStatus, unless the message loop has taken over (setWatched).
void setBusy(bool busy);
/// The exit status a first signal ends the process with from now on; -1 (the start) gives 128 + the signal.
void setStatus(int status);
/// The message loop reads fd() and ends the run in order itself.
void setWatched(bool watched);

/// The first signal's number, 0 while none came.
int requested();
/// A signal came and no send holds the end back: what is under way (a poll, a transfer) may be given up.
bool stopRequested();
/// Becomes readable when a signal arrives.
int fd();

/// Marks a send: busy for its lifetime.
class BusyScope {
public:
    BusyScope() { setBusy(true); }
    ~BusyScope() { setBusy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

} // namespace termination
