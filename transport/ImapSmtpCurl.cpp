#include "transport/ImapSmtpCurl.h"

#include "platform/Codec.h"
#include "platform/Termination.h"
#include "platform/Text.h"
#include "transport/Mapi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mapi {

namespace {

// libcurl copies the password into buffers of its own (its options, the connection, the login it builds). Freed
// memory that held it is wiped, so no copy stays behind but those libcurl still uses.
void* allocate(std::size_t size) {
    return std::malloc(size);
}

void release(void* block) {
    if (block) {
        explicit_bzero(block, malloc_usable_size(block));
        std::free(block);
    }
}

void* reallocate(void* block, std::size_t size) {
    if (!block) {
        return std::malloc(size);
    }
    void* moved = std::malloc(size > 0 ? size : 1);
    if (moved) {
        std::memcpy(moved, block, std::min(malloc_usable_size(block), size));
        release(block);
    }
    return moved;
}

char* copyString(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

void* allocateZeroed(std::size_t count, std::size_t size) {
    return std::calloc(count, size);
}

} // namespace

void initCurl() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        result = curl_global_init_mem(CURL_GLOBAL_DEFAULT, allocate, release, reallocate, copyString, allocateZeroed);
    });
    if (result != CURLE_OK) {
        throw Error("libcurl kann nicht initialisiert werden");
    }
}

namespace {

long millis(std::chrono::milliseconds value) {
    return static_cast<long>(value.count());
}

} // namespace

CurlHandle::CurlHandle() {
    initCurl();
    m_curl = curl_easy_init();
    if (!m_curl) {
        throw Error("libcurl: kein Handle");
    }
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_error);
    // Timeouts must not raise signals in a program with threads.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    // Connections are no business of the programs Korvalo starts: close-on-exec from the start.
    curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETFUNCTION, &CurlHandle::openSocket);
    curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_CLOSESOCKETFUNCTION, &CurlHandle::closeSocket);
    curl_easy_setopt(m_curl, CURLOPT_CLOSESOCKETDATA, this);
    // After a TLS 1.3 handshake the server's session tickets race our first command. When the command goes
    // first, a delayed ACK of the tickets holds the server's reply back by Nagle's rule for some 40 ms: every
    // command sent leaves the socket acknowledging at once.
    curl_easy_setopt(m_curl, CURLOPT_SOCKOPTFUNCTION, &CurlHandle::acknowledgeAtOnce);
    curl_easy_setopt(m_curl, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, &CurlHandle::dialogue);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
}

namespace {

void quickAck(curl_socket_t socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

} // namespace

int CurlHandle::acknowledgeAtOnce(void*, curl_socket_t socket, curlsocktype) {
    quickAck(socket);
    return CURL_SOCKOPT_OK;
}

// The kernel drops the setting again once replies follow requests, so it is renewed after each command.
int CurlHandle::dialogue(CURL* curl, curl_infotype type, char* data, size_t size, void* self) {
    auto* handle = static_cast<CurlHandle*>(self);
    if (type == CURLINFO_HEADER_OUT) {
        for (const curl_socket_t socket : handle->m_sockets) {
            quickAck(socket);
        }
    }
    return handle->m_dialogueWatch != nullptr ? handle->m_dialogueWatch(curl, type, data, size, handle->m_dialogueUser)
                                              : 0;
}

curl_socket_t CurlHandle::openSocket(void* self, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        static_cast<CurlHandle*>(self)->m_sockets.push_back(socket);
    }
    return socket;
}

int CurlHandle::closeSocket(void* self, curl_socket_t socket) {
    std::erase(static_cast<CurlHandle*>(self)->m_sockets, socket);
    return ::close(socket);
}

CurlHandle::~CurlHandle() {
    curl_easy_cleanup(m_curl);
}

void CurlHandle::configure(const ServerAccess& access, const char* protocols) {
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(m_curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!access.cafile.empty()) {
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, access.cafile.c_str());
    }
    // After its own time limit libcurl still says goodbye (QUIT, LOGOUT) and waits for the answer as long as
    // the response timeout allows, ignoring the limit. The transfer therefore gets less than the whole bound,
    // and the progress callback, which libcurl also calls while it waits for that answer (about once a
    // second), ends the wait; the rest of the bound covers that last second.
    const std::chrono::milliseconds bound = access.timeouts.operation;
    m_goodbyeLimit = std::min(bound / 4, std::chrono::milliseconds(2000));
    m_transferLimit = bound - m_goodbyeLimit;
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, millis(std::min(access.timeouts.connect, m_transferLimit)));
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, millis(m_transferLimit));
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(bound.count() / 1000 + 1));
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &CurlHandle::checkDeadline);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    m_user = access.user;
    m_secret = access.secret;
    m_oauth2 = access.oauth2;
    curl_easy_setopt(m_curl, CURLOPT_USERNAME, access.user.c_str());
    if (access.secret) {
        if (access.oauth2) {
            curl_easy_setopt(m_curl, CURLOPT_XOAUTH2_BEARER, access.secret->c_str());
            // Never fall back to sending the token as a password.
            curl_easy_setopt(m_curl, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
        } else {
            curl_easy_setopt(m_curl, CURLOPT_PASSWORD, access.secret->c_str());
        }
    }
}

CURLcode CurlHandle::perform() {
    return performWithin(m_transferLimit);
}

CURLcode CurlHandle::performGoodbye() {
    // Said at the end as well, within its own short bound.
    m_goodbye = true;
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, millis(m_goodbyeLimit));
    const CURLcode code = performWithin(m_goodbyeLimit);
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, millis(m_transferLimit));
    m_goodbye = false;
    return code;
}

CURLcode CurlHandle::performWithin(std::chrono::milliseconds limit) {
    m_error[0] = '\0';
    m_ending = !m_goodbye && termination::stopRequested();
    if (m_ending) {
        return CURLE_ABORTED_BY_CALLBACK;
    }
    m_deadline = std::chrono::steady_clock::now() + limit;
    const CURLcode code = curl_easy_perform(m_curl);
    // Cut short by the deadline is what it is: the server did not answer in time.
    return code == CURLE_ABORTED_BY_CALLBACK && !m_ending ? CURLE_OPERATION_TIMEDOUT : code;
}

curl_socket_t CurlHandle::keptSocket() const {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) {
        return CURL_SOCKET_BAD;
    }
    return socket;
}

int CurlHandle::checkDeadline(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* handle = static_cast<CurlHandle*>(self);
    if (!handle->m_goodbye && termination::stopRequested()) {
        // The program is to end. libcurl's goodbye after the abort would wait for a server that may not answer:
        // with the connection shut it fails at once.
        handle->m_ending = true;
        for (const curl_socket_t socket : handle->m_sockets) {
            ::shutdown(socket, SHUT_RDWR);
        }
        return 1;
    }
    return std::chrono::steady_clock::now() >= handle->m_deadline ? 1 : 0;
}

std::string CurlHandle::describe(CURLcode code, const std::string& what) const {
    std::string reason;
    switch (code) {
    case CURLE_LOGIN_DENIED:
        reason = "Anmeldung als " + text::quoted(m_user) + " abgelehnt " +
                 (m_oauth2 ? "(Token ung\xFCltig oder Server ohne XOAUTH2)" : "(Benutzer oder Kennwort falsch)");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        reason = "Zertifikat des Servers nicht vertrauensw\xFCrdig";
        break;
    case CURLE_USE_SSL_FAILED:
        reason = "Server bietet kein STARTTLS an, unverschl\xFCsselt wird nicht verbunden";
        break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        reason = "keine Verbindung";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        reason = "Server antwortet nicht (Zeit\xFC"
                 "berschreitung)";
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        reason = "abgebrochen, das Programm endet";
        break;
    default:
        reason = curl_easy_strerror(code);
        break;
    }
    std::string text = what + ": " + reason;
    if (m_error[0] != '\0') {
        text += " (" + printableReply(m_error) + ")";
    }
    return withoutSecret(std::move(text));
}

std::string CurlHandle::describeRefusal(const std::string& what, std::string_view reply) const {
    return withoutSecret(what + ": " + printableReply(reply));
}

// Whatever libcurl or the server put into a text, the secret does not leave through it.
std::string CurlHandle::withoutSecret(std::string text) const {
    return m_secret ? hideSecret(std::move(text), *m_secret) : text;
}

std::string printableReply(std::string_view reply) {
    std::string line = text::printable(codec::utf8ToAnsi(reply));
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

} // namespace mapi
