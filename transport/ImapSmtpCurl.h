#pragma once

#include "transport/Secret.h"

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// What the SMTP and IMAP transfers share: one libcurl handle with verification and TLS always on.
namespace mapi {

struct Timeouts {
    std::chrono::milliseconds connect{10000};
    /// One whole transfer (a send, one IMAP command with its login), so a dead server cannot hang us. The
    /// goodbye (QUIT, LOGOUT) after a failure is part of it.
    std::chrono::milliseconds operation{30000};
};

/// How to log in to a server; the secret stays with its owner.
struct ServerAccess {
    std::string user;
    const Secret* secret = nullptr;
    bool oauth2 = false;
    std::string cafile;
    Timeouts timeouts;
};

/// Initialises libcurl and its TLS library once; throws Error when that fails. Objects that hold handles until
/// the process ends must be created after it, so they are destroyed before TLS is cleaned up at exit.
void initCurl();

class CurlHandle {
public:
    CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    ~CurlHandle();

    CURL* get() const { return m_curl; }

    /// TLS (required also for the plain schemes, which must upgrade by STARTTLS), verification, login and
    /// time limits. protocols: libcurl's list of allowed schemes, e.g. "imap,imaps".
    void configure(const ServerAccess& access, const char* protocols);

    /// Runs the transfer; clears the last error text first. Ends within the operation timeout, the goodbye to a
    /// server that stopped answering included. Once the program is to end (termination::stopRequested) a transfer
    /// is given up within about a second, or not begun: CURLE_ABORTED_BY_CALLBACK. The goodbye is still said.
    CURLcode perform();

    /// Runs a goodbye said on its own (LOGOUT) within the share of the operation timeout that perform() leaves
    /// for libcurl's goodbye after a failure.
    CURLcode performGoodbye();

    /// Shows the dialogue (commands and replies; curl_debug_callback) to watch, with user as its last argument.
    void watchDialogue(curl_debug_callback watch, void* user) {
        m_dialogueWatch = watch;
        m_dialogueUser = user;
    }

    /// The socket of the connection the handle keeps for its next transfer; CURL_SOCKET_BAD when it keeps none.
    curl_socket_t keptSocket() const;

    /// A description of a failed transfer for an error text, without the secret. what: the step, e.g.
    /// "Anmeldung bei imaps://host:993".
    std::string describe(CURLcode code, const std::string& what) const;

    /// The same where the server refused in words of its own (its reply without tag and status).
    std::string describeRefusal(const std::string& what, std::string_view reply) const;

    /// libcurl's own words on the last failure.
    std::string_view detail() const { return m_error; }

    /// text without the secret, in any form (hideSecret); for whatever a server said.
    std::string withoutSecret(std::string text) const;

private:
    CURLcode performWithin(std::chrono::milliseconds limit);
    static int checkDeadline(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address);
    static int closeSocket(void* self, curl_socket_t socket);
    static int acknowledgeAtOnce(void* self, curl_socket_t socket, curlsocktype);
    static int dialogue(CURL* curl, curl_infotype type, char* data, size_t size, void* self);

    CURL* m_curl = nullptr;
    std::chrono::milliseconds m_transferLimit{30000};
    std::chrono::milliseconds m_goodbyeLimit{2000};
    std::chrono::steady_clock::time_point m_deadline;
    bool m_ending = false;
    bool m_goodbye = false;
    const Secret* m_secret = nullptr;
    bool m_oauth2 = false;
    std::string m_user;
    /// The sockets libcurl opened through this handle and has not closed yet.
    std::vector<curl_socket_t> m_sockets;
    curl_debug_callback m_dialogueWatch = nullptr;
    void* m_dialogueUser = nullptr;
    char m_error[CURL_ERROR_SIZE] = {};
};

/// A server's reply (UTF-8) in Windows-1252, its control characters as blanks and trailing blanks cut, so it
/// can stand in one error text or log line.
std::string printableReply(std::string_view reply);

} // namespace mapi
