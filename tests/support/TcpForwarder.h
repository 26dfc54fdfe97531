#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace testsupport {

/// A port on 127.0.0.1 nothing listens on.
int closedPort();

/// A server on 127.0.0.1 that takes connections (the kernel completes them) but never says a word.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

/// Passes TCP connections on 127.0.0.1 on to a server port, on a thread of its own, as a network between the
/// program and a real server would: it can go down (every connection cut, new ones refused), come back on the
/// same port, and hold everything that passes for a while. TLS passes through untouched.
class TcpForwarder {
public:
    explicit TcpForwarder(int serverPort);
    ~TcpForwarder();
    TcpForwarder(const TcpForwarder&) = delete;
    TcpForwarder& operator=(const TcpForwarder&) = delete;

    int port() const { return m_port; }

    /// Cuts every connection and refuses new ones; returns once that is done.
    void down();
    /// Takes connections again, on the same port; returns once it listens.
    void up();
    /// Each piece of data, either way, goes on only this long after it came.
    void setDelay(std::chrono::milliseconds delay);
    /// Once the clients have sent more than bytes (deep inside a large mail, say), whatever either side sends is
    /// swallowed, as if the server had stopped answering.
    void stallAfter(std::size_t bytes);

    /// Connections taken so far.
    std::size_t connections() const;
    /// Bytes the clients have sent so far.
    std::size_t bytesFromClients() const;

private:
    struct State;

    void run();
    /// Asks the thread to be up or down and waits until it is.
    void request(bool up);

    int m_serverPort;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_wantUp = true;
    bool m_isUp = false;
    bool m_stop = false;
    std::chrono::milliseconds m_delay{0};
    std::size_t m_connections = 0;
    std::size_t m_bytesFromClients = 0;
    std::size_t m_stallAfter = static_cast<std::size_t>(-1);
    std::thread m_thread;
};

} // namespace testsupport
