/*
 * Runs a TCP server on the loopback address whose side of the conversation is a function supplied
 * by the test. The constructor binds a port and starts the listener thread, which gives each
 * accepted socket a thread that does the TLS handshake if wanted and then calls the script with a
 * Connection. Scripts read through one buffer that fill() tops up from the socket or the TLS
 * session. Shutdown rests on a pipe: the destructor writes one byte that nobody reads, so the read
 * end stays readable and wakes the listener and the scripts waiting in poll().
 */
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Limits each poll() in fill() and, as 30 whole seconds, the blocking socket calls set up in
// serve().
constexpr int kWaitMs = 30000;

// One key and self-signed certificate per test program, its PEM file removed when the program ends.
struct Identity {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string pemFile;

    ~Identity() {
        if (!pemFile.empty()) {
            ::unlink(pemFile.c_str());
        }
    }
};

// Built on first use and then shared by the servers and cafile(), so a client given that file
// trusts whichever TLS server it meets in this process.
const Identity& identity() {
    static const Identity made = [] {
        Identity id;
        id.key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        // The field counts from zero, so 2 means X.509 version 3, the version that allows
        // extensions.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 4711);
        // Valid from an hour ago until two days (172800 s) ahead, so a small clock difference does
        // not make it "not yet valid".
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 2 * 86400);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        // Issuer equals subject, and the CA extensions below let the certificate act as its own
        // trust anchor.
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, id.key);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        const std::pair<int, const char*> extensions[] = {
            {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
            {NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        };
        for (const auto& [nid, value] : extensions) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        // The signature covers all fields and extensions, so it has to come after the last change
        // to the certificate.
        X509_sign(certificate, id.key, EVP_sha256());
        id.certificate = certificate;

        char path[] = "/tmp/korvalo-scripted-XXXXXX.pem";
        // The 4 is the length of the ".pem" suffix, which mkstemps() leaves alone while it
        // replaces the X characters before it.
        const int fd = ::mkstemps(path, 4);
        if (FILE* file = fd >= 0 ? ::fdopen(fd, "w") : nullptr) {
            PEM_write_X509(file, certificate);
            std::fclose(file);
            id.pemFile = path;
        }
        if (!id.key || id.pemFile.empty()) {
            ADD_FAILURE() << "no certificate for the scripted server";
        }
        return id;
    }();
    return made;
}

SSL_CTX* tlsContext() {
    static SSL_CTX* context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(made, identity().certificate);
        SSL_CTX_use_PrivateKey(made, identity().key);
        return made;
    }();
    return context;
}

} // namespace

// Owns the TLS session of one connection and keeps OpenSSL types out of the header. SSL_set_fd()
// does not hand over the socket, so serve() still closes that itself.
struct ScriptedServer::Connection::Tls {
    explicit Tls(SSL* session) : ssl(session) {}
    ~Tls() { SSL_free(ssl); }
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;
    SSL* ssl;
};

ScriptedServer::Connection::Connection(int fd, int stopFd, std::unique_ptr<Tls> tls)
    : m_fd(fd), m_stopFd(stopFd), m_tls(std::move(tls)) {}

// Adds one chunk to m_buffer. False stands alike for a timeout, a server going down, a closed
// client and a read error. The stop pipe wins even when client data is waiting too.
bool ScriptedServer::Connection::fill() {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll() could wait
    // the full 30 s for data that is at hand.
    if (!(m_tls && SSL_pending(m_tls->ssl) > 0)) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, kWaitMs) <= 0 || fds[1].revents != 0) {
            return false;
        }
    }
    char chunk[16384];
    const int n =
        m_tls ? SSL_read(m_tls->ssl, chunk, sizeof chunk) : static_cast<int>(::read(m_fd, chunk, sizeof chunk));
    if (n <= 0) {
        return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Bytes behind the line stay in m_buffer for the next readLine() or read(): "a1 NOOP\r\nxyz"
// returns "a1 NOOP" and leaves "xyz". A bare "\n" ends a line as well.
std::optional<std::string> ScriptedServer::Connection::readLine() {
    std::size_t end;
    while ((end = m_buffer.find('\n')) == std::string::npos) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    std::string line = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 1);
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    return line;
}

// Takes buffered bytes first, so a literal that arrived together with its command line is not
// lost. On failure the part received so far stays in the buffer.
std::optional<std::string> ScriptedServer::Connection::read(std::size_t size) {
    while (m_buffer.size() < size) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    std::string data = m_buffer.substr(0, size);
    m_buffer.erase(0, size);
    return data;
}

bool ScriptedServer::Connection::write(std::string_view text) {
    while (!text.empty()) {
        // A single send() may take only part of the text; the loop goes on with the remainder.
        const int n = m_tls ? SSL_write(m_tls->ssl, text.data(), static_cast<int>(text.size()))
                            : static_cast<int>(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Has no time limit, unlike fill(): only the byte in the stop pipe ends it, and an interrupted
// poll() is started again.
void ScriptedServer::Connection::stall() {
    pollfd stop{m_stopFd, POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0) {
    }
}

ScriptedServer::ScriptedServer(Security security, Script script) : m_security(security), m_script(std::move(script)) {
    // Makes the key, certificate and context on the test's thread, before any connection needs
    // them.
    if (m_security == Security::Tls) {
        tlsContext();
    }
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel choose, and getsockname() writes the chosen port back into
    // address.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_stop, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "the scripted server cannot listen";
    }
    m_port = ntohs(address.sin_port);
    m_listener = std::thread([this] { listen(); });
}

ScriptedServer::~ScriptedServer() {
    // The order matters: wake the waits, shut down the sockets to free calls blocked in them, then
    // join. The descriptors are closed last because the threads use them until they end.
    [[maybe_unused]] const ssize_t woken = ::write(m_stop[1], "x", 1);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const int fd : m_open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    m_listener.join();
    // No lock is needed here: only the listener adds threads, and it has been joined. Holding
    // m_mutex would block serve(), which takes it to finish.
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    for (const int fd : {m_listen, m_stop[0], m_stop[1]}) {
        ::close(fd);
    }
}

void ScriptedServer::listen() {
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if ((::poll(fds, 2, -1) < 0 && errno != EINTR) || fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Counted before the handshake, so a client that rejects the certificate counts too.
        ++m_connections;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedServer::serve(int fd) {
    // A client that went away must not end the test program with SIGPIPE.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // Blocks the signal for this thread only. SSL_write() has no counterpart to the MSG_NOSIGNAL
    // used for plain text.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    // These limits cover what fill()'s poll() does not: the handshake, the rest of a half-received
    // TLS record, and writes to a client that stops reading.
    const timeval limit{kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::unique_ptr<Connection::Tls> tls;
    bool ready = true;
    if (m_security == Security::Tls) {
        tls = std::make_unique<Connection::Tls>(SSL_new(tlsContext()));
        SSL_set_fd(tls->ssl, fd);
        ready = SSL_accept(tls->ssl) == 1;
    }
    if (ready) {
        Connection connection(fd, m_stop[0], std::move(tls));
        m_script(connection);
    }
    // Removing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that has been closed and given out again.
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::erase(m_open, fd);
    ::close(fd);
}

std::string ScriptedServer::cafile() {
    return identity().pemFile;
}

} // namespace testsupport
