#include "shell/RequestCheck.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "shell/RequestFile.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

RequestCheck::RequestCheck(RequestState state, RequestActions& actions) : m_state(state), m_actions(actions) {}

bool RequestCheck::heldBack() const {
    return m_state.Polling || m_state.BatchMode || m_state.Sending || m_running;
}

void RequestCheck::run(CheckTrigger trigger) {
    if (heldBack()) {
        // A tick's failures stay visible when the held-back check runs later.
        if (!m_pending || trigger == CheckTrigger::Timer1) {
            m_pending = trigger;
        }
        return;
    }
    try {
        if (!check()) {
            m_retryDelayMs = kFirstRetryMs;
        } else if (trigger == CheckTrigger::DirMon1) {
            // Polling comes back by itself.
            retryLater();
        }
    } catch (const std::exception& failure) {
        if (trigger == CheckTrigger::Timer1) {
            m_actions.showStandardError(failure);
        }
    } catch (...) {
        if (trigger == CheckTrigger::Timer1) {
            m_actions.showStandardError(std::runtime_error("Unbekannter Fehler"));
        }
    }
}

void RequestCheck::runPending() {
    if (!m_pending || m_queued) {
        return;
    }
    m_queued = true;
    m_actions.post([this] {
        m_queued = false;
        if (const std::optional<CheckTrigger> trigger = std::exchange(m_pending, std::nullopt)) {
            run(*trigger);
        }
    });
}

void RequestCheck::retryLater() {
    if (m_retryQueued) {
        return;
    }
    m_retryQueued = true;
    m_actions.postAfter(m_retryDelayMs, [this] {
        m_retryQueued = false;
        m_retryDelayMs = std::min(m_retryDelayMs * 2, kLastRetryMs);
        run(CheckTrigger::DirMon1);
    });
}

bool RequestCheck::check() {
    m_running = true;
    // Every way out, the failing ones included: later checks are not held back.
    struct EndOfCheck {
        RequestCheck& check;
        ~EndOfCheck() {
            check.m_state.BatchMode = false;
            check.m_running = false;
            check.runPending();
        }
    } endOfCheck{*this};

    const std::optional<std::uint32_t> stamp = paths::fileAge(m_state.RequestFile);
    if (!stamp) {
        // When the file comes back it is a new request, whatever its stamp.
        m_state.RequestFileAge = 0;
        m_toldHeld.reset();
        return false;
    }
    if (*stamp == m_state.RequestFileAge) {
        return false;
    }
    if (m_toldHeld == *stamp && requestfile::heldForWriting(m_state.RequestFile)) {
        // Its writer still holds it: said at the first look already.
        return true;
    }
    m_actions.WriteLog("Start einer Mail " + datetext::dateTimeText(paths::fileAgeToDayNumber(*stamp)));
    try {
        const requestfile::ReadResult read = requestfile::ReadRequestFile(m_state.RequestFile, m_state.Parameterlist);
        if (read.count == 0) {
            if (read.tooLarge && m_toldTooLarge != *stamp) {
                m_toldTooLarge = *stamp;
                const std::string bound = std::to_string(requestfile::kMaxBytes / 1024 / 1024) + " MiB";
                m_actions.explain("Anfrage nicht gelesen",
                                  codec::pathText(m_state.RequestFile) + " hat mehr als " + bound);
            }
            // The stamp stays unrecorded: the file is read again at every later check.
            m_toldHeld = read.busy ? std::optional<std::uint32_t>(*stamp) : std::nullopt;
            m_actions.WriteLog("Datei ist leer");
            return read.busy;
        }
        m_toldHeld.reset();
        m_actions.ApplyParameters(read.count);
        m_actions.SendCurrentMail();
        // The stamp of what was read: had the file changed since it was looked at, the newer request would
        // otherwise be sent a second time at the next check.
        m_state.RequestFileAge = read.stamp.value_or(*stamp);
        m_actions.WriteLog("Ende einer Mail");
    } catch (...) {
        // Not recorded: the same request is tried again at the next check.
        m_actions.WriteLog("Exception beim Laden oder Senden");
    }
    return false;
}
