#pragma once

#include "transport/ImapSmtpCurl.h"
#include "transport/Profile.h"

#include <atomic>
#include <functional>
#include <thread>

namespace mapi {

/// One connection of its own idling (RFC 2177) on the profile's IMAP inbox, on a worker thread. news() is called
/// on that thread whenever the server tells of the inbox's message count (EXISTS) and whenever the idling starts
/// or starts again, so that mail which came meanwhile is looked for too. A lost connection is said on standard
/// error and tried again after a pause that grows to five minutes; a server without IDLE is said once and left
/// alone. The IDLE is renewed every 25 minutes, before servers end it at 29. Polls and sends have connections of
/// their own and never wait for this one.
class ImapIdle {
public:
    ImapIdle(Profile profile, std::function<void()> news, Timeouts timeouts = {});
    /// Wakes the worker and joins it: at once while it idles or pauses, within about a second during a login.
    ~ImapIdle();
    ImapIdle(const ImapIdle&) = delete;
    ImapIdle& operator=(const ImapIdle&) = delete;

private:
    enum class End { Stopped, NoIdle };
    void run();
    /// One connection from login to its end; throws Error when it is lost.
    End idleOnce(bool& idled);
    static int abortWhenStopped(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    Profile m_profile;
    std::function<void()> m_news;
    Timeouts m_timeouts;
    int m_wake = -1; // eventfd: readable once the worker is to end
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// Whether an IMAP response line is the untagged message count ("* 23 EXISTS").
bool isExistsLine(std::string_view line);

} // namespace mapi
