#pragma once

#include "shell/Parameters.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

/// The form's state the request check reads and sets.
struct RequestState {
    const bool& Sending;
    const bool& Polling;
    bool& BatchMode;
    const std::string& RequestFile;
    std::uint32_t& RequestFileAge;
    TParameterlist& Parameterlist;
};

/// What the request check has the form do.
class RequestActions {
public:
    virtual ~RequestActions() = default;
    virtual void ApplyParameters(int count) = 0;
    virtual void SendCurrentMail() = 0;
    virtual void WriteLog(const std::string& message) = 0;
    /// The standard error box for a failure that escaped the check.
    virtual void showStandardError(const std::exception& failure) = 0;
    /// One line "korvalo: <what>: <description>" on standard error (Windows-1252 texts).
    virtual void explain(const std::string& what, const std::string& description) = 0;
    /// Runs work later on this thread, from the event loop.
    virtual void post(std::function<void()> work) = 0;
    /// Runs work on this thread once milliseconds have passed.
    virtual void postAfter(int milliseconds, std::function<void()> work) = 0;
};

/// Who ran a check: how a failure that escapes it is reported.
enum class CheckTrigger {
    Timer1,  // the standard error box
    DirMon1, // dropped silently
};

/// The request check: when the request file holds a new request, read it, let the form interpret and send it,
/// and log the outcome.
///
/// A check that comes while an inbox poll, a send or another check is under way does not look at the file (it
/// could send the request under way a second time); it leaves a check pending, which runs once, queued, when
/// that work has ended. So a request that arrives meanwhile is handled even where no further trigger comes.
///
/// A change report can come before its writer has quite let go of the file, and then none follows. So a check
/// from the directory monitor that finds the file held for writing looks again a little later, and then less
/// often, until the file could be read. A request held by its writer is logged once, at the first look: later
/// looks at the same stamp say nothing until the file can be read.
class RequestCheck {
public:
    RequestCheck(RequestState state, RequestActions& actions);

    /// One check, from a tick of Timer1 or a change reported by DirMon1.
    void run(CheckTrigger trigger);

    /// Queues the pending check, if there is one. Called when a send or an inbox poll has ended.
    void runPending();
    bool pending() const { return m_pending.has_value(); }

    static constexpr int kFirstRetryMs = 20;
    static constexpr int kLastRetryMs = 2000;

private:
    bool heldBack() const;
    /// Whether the file was found held for writing.
    bool check();
    void retryLater();

    RequestState m_state;
    RequestActions& m_actions;
    bool m_running = false;
    std::optional<CheckTrigger> m_pending;
    bool m_queued = false;
    bool m_retryQueued = false;
    int m_retryDelayMs = kFirstRetryMs;
    /// The stamp of the file last said to be too large: said once, however often it is looked at.
    std::optional<std::uint32_t> m_toldTooLarge;
    /// The stamp of the request last logged as held by its writer.
    std::optional<std::uint32_t> m_toldHeld;
};
