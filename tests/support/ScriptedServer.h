#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

/// A mail server that follows a test's script, for what no real server does on demand: it echoes what the client
/// told it, refuses in words of its own, or stops answering. It listens on 127.0.0.1 and serves each connection on
/// a thread of its own, with TLS from the first byte (as imaps:// and smtps:// expect) or in plain text.
class ScriptedServer {
public:
    /// One client connection as the script sees it. Every wait ends after 30 s, or at once when the server goes.
    class Connection {
    public:
        /// The next line without its line end; nothing when the client closed or the wait ended.
        std::optional<std::string> readLine();
        /// Exactly size bytes (an IMAP literal); nothing as above.
        std::optional<std::string> read(std::size_t size);
        /// False when the client is gone.
        bool write(std::string_view text);
        /// Says nothing more until the server goes: a server that stopped answering.
        void stall();

    private:
        friend class ScriptedServer;
        struct Tls;
        Connection(int fd, int stopFd, std::unique_ptr<Tls> tls);
        bool fill();

        int m_fd;
        int m_stopFd;
        std::unique_ptr<Tls> m_tls;
        std::string m_buffer;
    };

    using Script = std::function<void(Connection&)>;
    enum class Security { Tls, Plain };

    ScriptedServer(Security security, Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return m_port; }
    /// Connections taken so far.
    std::size_t connections() const { return m_connections; }

    /// The PEM file of the certificate the TLS server shows (localhost, 127.0.0.1), for a profile's cafile.
    static std::string cafile();

private:
    void listen();
    void serve(int fd);

    Security m_security;
    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    int m_stop[2] = {-1, -1};
    std::atomic<std::size_t> m_connections{0};
    std::mutex m_mutex;
    std::vector<int> m_open; // client sockets, shut down when the server goes
    std::vector<std::thread> m_threads;
    std::thread m_listener;
};

} // namespace testsupport
