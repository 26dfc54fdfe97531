/*
 * Holds one IMAP connection in IDLE on a worker thread and calls a callback when the server
 * announces a message count. The worker loops in run(), which calls idleOnce() for one connection
 * and after an error tries again with growing pauses. idleOnce() leaves connecting, TLS and login
 * to libcurl, then speaks IMAP itself through Wire, whose waits watch both the socket and an
 * eventfd. Stopping therefore takes two signals: the flag m_stop, which libcurl's progress
 * callback reads during the login, and the eventfd, which wakes a poll. The callback runs on the
 * worker, so no line is read until it returns.
 */
#include "transport/ImapIdle.h"

#include "platform/Codec.h"
#include "platform/Termination.h"
#include "platform/Text.h"
#include "transport/Imap.h"
#include "transport/Mapi.h"
#include "transport/Secret.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mapi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRenew = std::chrono::minutes(25);
// The pause doubles from here after each failure: 2, 4, 8 and so on to 256 s, then 300 s, since
// 512 is cut to kLongestPause.
constexpr auto kFirstPause = std::chrono::seconds(2);
constexpr auto kLongestPause = std::chrono::minutes(5);

// The worker is to end: unwinds the connection without a word to the server.
struct Stopped {};

// The size test comes first because a string_view need not end in a zero byte: strncasecmp must
// not read past a text shorter than prefix.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Texts here are in the ANSI code page, hence the \xFC in the messages, and become UTF-8 only on
// the way out. The line break is added after text::printable, which handles the message alone.
void say(const std::string& text) {
    const std::string line = "korvalo: IDLE: " + text::printable(text) + "\n";
    std::fputs(codec::ansiToUtf8(line).c_str(), stderr);
    std::fflush(stderr);
}

// Reads and writes lines on a connection libcurl made (connect only), every wait bounded and woken by wake.
class Wire {
public:
    // The handle must already be connected with CURLOPT_CONNECT_ONLY. The socket still belongs to
    // libcurl and serves only for poll and shutdown; data goes through curl_easy_send and
    // curl_easy_recv, which apply TLS.
    Wire(CURL* curl, int wake) : m_curl(curl), m_wake(wake) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket);
        m_socket = socket;
        if (m_socket == CURL_SOCKET_BAD) {
            throw Error("keine Verbindung");
        }
    }

    void send(std::string_view data, Clock::time_point deadline) {
        while (!data.empty()) {
            std::size_t sent = 0;
            const CURLcode code = curl_easy_send(m_curl, data.data(), data.size(), &sent);
            if (code == CURLE_AGAIN) {
                if (!wait(POLLOUT, deadline)) {
                    // The literal is split because a hex escape takes every hex digit after it:
                    // unsplit, the "be" of the next word would become part of \xFC.
                    throw Error("Server nimmt nichts an (Zeit\xFC"
                                "berschreitung)");
                }
                continue;
            }
            if (code != CURLE_OK) {
                throw Error(std::string("Senden gescheitert: ") + curl_easy_strerror(code));
            }
            // libcurl may take only part of the data, so the loop goes on with the rest under the
            // same deadline.
            data.remove_prefix(sent);
        }
    }

    /// The next line without its CRLF; nothing when deadline came first.
    std::optional<std::string> line(Clock::time_point deadline) {
        while (true) {
            // One receive can bring several lines or half of one. The buffer is searched before
            // the connection is read, so lines already here are returned even when the deadline
            // has passed.
            if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            char chunk[4096];
            std::size_t received = 0;
            // Receiving is tried before polling: libcurl may hold decrypted bytes already, and
            // poll would not report those on the socket.
            const CURLcode code = curl_easy_recv(m_curl, chunk, sizeof chunk, &received);
            if (code == CURLE_AGAIN) {
                if (!wait(POLLIN, deadline)) {
                    return std::nullopt;
                }
                continue;
            }
            if (code != CURLE_OK) {
                throw Error(std::string("Empfang gescheitert: ") + curl_easy_strerror(code));
            }
            if (received == 0) {
                throw Error("Server hat die Verbindung geschlossen");
            }
            // A server that never ends its line must not fill the memory.
            if (m_buffer.size() > 1 << 20) {
                throw Error("Antwortzeile zu lang");
            }
            // The limit is tested before the append, so the buffer can reach 1048576 + 4096 bytes
            // at most.
            m_buffer.append(chunk, received);
        }
    }

    /// Sends "tag command" and reads to the tagged answer, handing each untagged line to untagged.
    void command(const std::string& tag, const std::string& command, std::chrono::milliseconds bound,
                 const std::function<void(const std::string&)>& untagged) {
        // One deadline covers sending and all reply lines together; a server that keeps sending
        // untagged lines does not gain time with each of them.
        const Clock::time_point deadline = Clock::now() + bound;
        send(tag + " " + command + "\r\n", deadline);
        while (true) {
            const std::optional<std::string> reply = line(deadline);
            if (!reply) {
                // Only the first word of the command goes into the error, "EXAMINE" for example,
                // without its arguments.
                throw Error(command.substr(0, command.find(' ')) + ": Server antwortet nicht (Zeit\xFC"
                                                                   "berschreitung)");
            }
            // The space belongs to the match: without it, tag "i1" would also fit an answer to
            // "i10".
            if (reply->starts_with(tag + " ")) {
                if (!startsWithNoCase(std::string_view(*reply).substr(tag.size() + 1), "OK")) {
                    throw Error(command.substr(0, command.find(' ')) + " abgelehnt: " + printableReply(*reply));
                }
                return;
            }
            untagged(*reply);
        }
    }

    /// Shuts the connection, so that libcurl's own goodbye when the handle goes fails at once instead of waiting.
    void shut() { ::shutdown(m_socket, SHUT_RDWR); }

private:
    bool wait(short events, Clock::time_point deadline) {
        while (true) {
            // Recomputed on each round, so an interrupted or capped poll does not lengthen the
            // wait. Less than a whole millisecond left counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fds[2] = {{m_socket, events, 0}, {m_wake, POLLIN, 0}};
            // Long waits are cut into slices of at most a minute: the 25 minutes of an IDLE,
            // 1500000 ms, take about 25 polls.
            const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (ready < 0 && errno != EINTR) {
                throw Error("poll gescheitert");
            }
            // Looked at before the socket, so that a stop wins when both are ready. Stopped does
            // not derive from std::exception, so the retry handler in run() does not catch it.
            if (fds[1].revents != 0) {
                throw Stopped();
            }
            // Any event counts, including POLLHUP and POLLERR, which poll reports unasked; the
            // caller's next libcurl call then finds out what happened.
            if (ready > 0 && fds[0].revents != 0) {
                return true;
            }
        }
    }

    CURL* m_curl;
    int m_wake;
    int m_socket = -1;
    std::string m_buffer;
};

} // namespace

bool isExistsLine(std::string_view line) {
    if (!line.starts_with("* ")) {
        return false;
    }
    line.remove_prefix(2);
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) {
        ++digits;
    }
    // At least one digit is required, so "* EXISTS" is no count. For "* 23 EXISTS" two digits are
    // removed and exactly the seven characters " EXISTS" must remain.
    if (digits == 0) {
        return false;
    }
    line.remove_prefix(digits);
    return line.size() == 7 && startsWithNoCase(line, " EXISTS");
}

ImapIdle::ImapIdle(Profile profile, std::function<void()> news, Timeouts timeouts)
    : m_profile(std::move(profile)), m_news(std::move(news)), m_timeouts(timeouts) {
    // libcurl's global set-up belongs on the main thread.
    initCurl();
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        throw Error("IDLE: eventfd gescheitert");
    }
    // Started last: the worker uses m_wake and the other members from its first moment.
    m_thread = std::thread([this] { run(); });
}

// The flag is set before the write, so a worker woken by the eventfd already sees it. The
// descriptor is closed only after the join because the worker polls it until then. Must not run on
// the worker itself, for instance from within news(), since a thread cannot join itself.
ImapIdle::~ImapIdle() {
    m_stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    m_thread.join();
    ::close(m_wake);
}

int ImapIdle::abortWhenStopped(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<ImapIdle*>(self)->m_stop || termination::stopRequested() ? 1 : 0;
}

// The profile must have an inbox, which is dereferenced without a test here and in idleOnce().
void ImapIdle::run() {
    auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstPause);
    while (!m_stop) {
        bool idled = false;
        try {
            if (idleOnce(idled) == End::NoIdle) {
                say(m_profile.inbox->server + " bietet kein IDLE an; neue Mail wird nur bei den Abfragen gefunden");
                return;
            }
            return;
        } catch (const Stopped&) {
            return;
        } catch (const std::exception& failure) {
            // An error that arrives once the stop is requested is neither reported nor retried.
            if (m_stop) {
                return;
            }
            // A connection that got as far as idling ends the series of failures, so the next
            // attempt comes after 2 s again, however long the pause had grown.
            if (idled) {
                pause = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstPause);
            }
            say(std::string(failure.what()) + "; neuer Versuch in " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause).count()) + " s");
        }
        // Meanwhile the polls go on as always.
        pollfd wake{m_wake, POLLIN, 0};
        // Nothing here reads the eventfd, so once written it stays readable, and a stop requested
        // before this poll still ends the pause at once. A result of 0 means the pause ran its
        // full length.
        if (::poll(&wake, 1, static_cast<int>(pause.count())) != 0) {
            return;
        }
        pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPause));
    }
}

ImapIdle::End ImapIdle::idleOnce(bool& idled) {
    const Endpoint& inbox = *m_profile.inbox;
    // Read anew for each connection. Declared before the CurlHandle, which keeps a pointer to it,
    // so it is destroyed after the handle.
    std::optional<Secret> secret;
    if (m_profile.secretKind != SecretKind::None) {
        secret.emplace(readSecret(m_profile));
    }
    ServerAccess access;
    access.user = m_profile.user;
    access.secret = secret ? &*secret : nullptr;
    access.oauth2 = m_profile.secretKind == SecretKind::OAuth2TokenCommand;
    access.cafile = m_profile.cafile;
    access.timeouts = m_timeouts;

    CurlHandle curl;
    curl.configure(access, "imap,imaps");
    CURL* handle = curl.get();
    // Ended by the owner too, not only by a signal.
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &ImapIdle::abortWhenStopped);
    // Must change together with the callback and after configure(), which sets both for
    // CurlHandle: abortWhenStopped casts this pointer to ImapIdle.
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    const std::string url = inbox.server + "/";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Greeting, STARTTLS and login; the rest is said here.
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode code = curl.perform();
    // Tested before the result code, so a login aborted by the owner ends the worker quietly
    // instead of counting as a failure.
    if (m_stop) {
        throw Stopped();
    }
    if (code != CURLE_OK) {
        throw Error(curl.describe(code, "Anmeldung bei " + inbox.server));
    }
    Wire wire(handle, m_wake);
    struct Shut {
        Wire& wire;
        ~Shut() { wire.shut(); }
    } shut{wire};
    // Bounds each command and its answer, not the idling itself, which kRenew limits.
    const auto bound = m_timeouts.operation;
    unsigned tags = 0;
    const auto tag = [&tags] { return "i" + std::to_string(++tags); };

    bool offersIdle = false;
    // Wire::line took the line end off; it is put back because offersCapability parses response
    // lines as sent.
    wire.command(tag(), "CAPABILITY", bound,
                 [&](const std::string& line) { offersIdle = offersIdle || offersCapability(line + "\r\n", "IDLE"); });
    if (!offersIdle) {
        return End::NoIdle;
    }
    // Read-only: looking must not change what the polls find (\Recent).
    wire.command(tag(), "EXAMINE " + imapQuotedMailbox(inbox.folder), bound, [](const std::string&) {});

    bool first = true;
    while (true) {
        const std::string idleTag = tag();
        const Clock::time_point answerBy = Clock::now() + bound;
        wire.send(idleTag + " IDLE\r\n", answerBy);
        bool news = false;
        while (true) {
            const std::optional<std::string> line = wire.line(answerBy);
            if (!line) {
                throw Error("IDLE: Server antwortet nicht (Zeit\xFC"
                            "berschreitung)");
            }
            if (line->starts_with("+")) {
                break;
            }
            if (line->starts_with(idleTag + " ")) {
                throw Error("IDLE abgelehnt: " + printableReply(*line));
            }
            // A count that arrives before the server's "+" is only noted, and leads to a single
            // call once the idling has begun.
            news = news || isExistsLine(*line);
        }
        idled = true;
        // What came while nobody idled (at the start: since the monitor's last poll) is looked for now.
        if (first || news) {
            m_news();
        }
        first = false;
        const Clock::time_point renewAt = Clock::now() + kRenew;
        // Nothing returned means renewAt has come, the normal end of this loop; a lost connection
        // throws instead. The deadline is fixed, so incoming lines do not postpone the renewal.
        while (const std::optional<std::string> line = wire.line(renewAt)) {
            if (isExistsLine(*line)) {
                m_news();
            } else if (startsWithNoCase(*line, "* BYE")) {
                // Thrown so that run() connects again after a pause.
                throw Error("Server beendet die Verbindung: " + printableReply(*line));
            }
        }
        // Renewed before the server's 29 minutes run out.
        const Clock::time_point doneBy = Clock::now() + bound;
        // DONE carries no tag of its own: the server answers it with the tagged reply to the IDLE
        // command, which is why idleTag is awaited below.
        wire.send("DONE\r\n", doneBy);
        while (true) {
            const std::optional<std::string> line = wire.line(doneBy);
            if (!line) {
                throw Error("DONE: Server antwortet nicht (Zeit\xFC"
                            "berschreitung)");
            }
            if (line->starts_with(idleTag + " ")) {
                break;
            }
            // Mail can be announced while DONE is on its way; without this test that count would
            // be lost, as the next round calls news() only for lines it reads itself.
            if (isExistsLine(*line)) {
                m_news();
            }
        }
    }
}

} // namespace mapi
