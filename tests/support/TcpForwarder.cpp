/*
 * Offers TCP endpoints that misbehave on request: a closed port, a server that stays silent, and a
 * forwarder whose connections can be cut, delayed or stalled. In the forwarder one thread, run(),
 * owns the sockets and moves the data. The public methods only change settings under m_mutex, and
 * going up or down also writes to the wake pipe and waits on m_changed until the thread has
 * followed. Each connection is a pair of one-way queues whose pieces carry the time they are due,
 * and the thread sleeps in poll() until a socket, the pipe or the next due piece needs it.
 */
#include "support/TcpForwarder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

/// A listening socket on port (0: any free one); -1 when it cannot be had.
int listenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // The port is taken again after a cut, while its old connections linger in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Continues after partial sends and interruptions. False means the receiver is gone; MSG_NOSIGNAL
// turns that into an error instead of a signal that would end the test program.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The due time is fixed on arrival, so a later setDelay() does not change pieces already queued.
struct Piece {
    Clock::time_point due;
    std::string data;
};

/// One way of a connection: what came from one side and waits to go to the other.
struct Way {
    int from;
    int to;
    std::deque<Piece> pending;
    bool ended = false; // the sending side has closed
    bool shut = false;  // and that was passed on
};

// Both ways hold the same two sockets with from and to swapped, so a link is closed through one of
// them only.
struct Link {
    Way toServer;
    Way toClient;
    bool broken = false;
};

// Tells which port the kernel chose after a bind to port 0.
int boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

// Binds to a port the kernel picks as free and closes the socket without ever listening, so a
// connection to that port is refused.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int port = boundPort(fd);
    ::close(fd);
    return port;
}

// Nothing ever calls accept(): connections complete in the listen backlog, so a client connects
// and then waits for a greeting in vain.
SilentServer::SilentServer() : m_fd(listenOn(0)) {
    m_port = boundPort(m_fd);
}

SilentServer::~SilentServer() {
    ::close(m_fd);
}

TcpForwarder::TcpForwarder(int serverPort) : m_serverPort(serverPort) {
    // A free port first, so the forwarder keeps one port across going down and up.
    const int probe = listenOn(0);
    m_port = boundPort(probe);
    ::close(probe);
    // Has to exist before the thread starts to poll it. Non-blocking, because run() empties the
    // pipe by reading until a read fails.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    }
    m_thread = std::thread([this] { run(); });
    // Returns once the thread is listening, so a test can connect as soon as the constructor is
    // done.
    request(true);
}

TcpForwarder::~TcpForwarder() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // m_stop is set before the byte is written, so the thread that it wakes finds the flag. The
    // pipe is closed only after the join, as run() polls it until then.
    [[maybe_unused]] const ssize_t woken = ::write(m_wake[1], "x", 1);
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void TcpForwarder::down() {
    request(false);
}

void TcpForwarder::up() {
    request(true);
}

// wait_for() gives up the mutex while it waits, which lets run() take it and make the change. If
// the state already fits, it returns at once; after 10 s the test is marked failed.
void TcpForwarder::request(bool up) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wantUp = up;
    [[maybe_unused]] const ssize_t woken = ::write(m_wake[1], "x", 1);
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_isUp == up; })) {
        ADD_FAILURE() << "the forwarder did not go " << (up ? "up" : "down");
    }
}

void TcpForwarder::setDelay(std::chrono::milliseconds delay) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_delay = delay;
}

// The count runs over all connections since the start and is not reset by down() or up(). The
// initial limit is the largest size_t, which no count exceeds, so nothing stalls by default.
void TcpForwarder::stallAfter(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stallAfter = bytes;
}

std::size_t TcpForwarder::connections() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

std::size_t TcpForwarder::bytesFromClients() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesFromClients;
}

void TcpForwarder::run() {
    int listening = -1;
    std::list<Link> links;
    // Pieces still queued are dropped with their links, as in a real network cut.
    const auto closeAll = [&] {
        for (Link& link : links) {
            ::close(link.toServer.from);
            ::close(link.toServer.to);
        }
        links.clear();
    };
    for (;;) {
        std::chrono::milliseconds delay{0};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stop) {
                break;
            }
            // Sockets are opened and closed here, on the thread that polls them, so no descriptor
            // disappears during a poll().
            if (m_wantUp != m_isUp) {
                if (m_wantUp) {
                    listening = listenOn(m_port);
                    if (listening < 0) {
                        ADD_FAILURE() << "port " << m_port << " cannot be taken again: " << std::strerror(errno);
                    }
                } else {
                    ::close(listening);
                    listening = -1;
                    closeAll();
                }
                m_isUp = m_wantUp;
                // Comes after the listening socket is opened or the links are closed, since
                // request() returns to the test on this signal.
                m_changed.notify_all();
            }
            delay = m_delay;
        }

        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}};
        if (listening >= 0) {
            fds.push_back({listening, POLLIN, 0});
        }
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        for (Link& link : links) {
            for (Way* way : {&link.toServer, &link.toClient}) {
                // A socket at end of file stays readable, so polling it further would make the
                // loop spin.
                if (!way->ended) {
                    fds.push_back({way->from, POLLIN, 0});
                }
                if (!way->pending.empty()) {
                    next = std::min(next, way->pending.front().due);
                }
            }
        }
        // Sleeps until the earliest due piece, at most about a second. The cast cuts to whole
        // milliseconds, so one is added to avoid waking early: 4.7 ms left gives 4, then 5. An
        // overdue piece gives a negative value, raised to 0, then 1.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0 && errno != EINTR) {
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        char buffer[65536];
        // Emptied before the flags are read again at the top of the loop. A request made after
        // this leaves a new byte, so the next poll() returns at once.
        while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
        }
        // False for descriptors not polled this turn, such as those of a link accepted just below;
        // a read on such a blocking socket could hold up the thread. Errors and hang-ups count as
        // readable, so that read() reports them.
        const auto readable = [&](int fd) {
            for (const pollfd& p : fds) {
                if (p.fd == fd) {
                    return p.revents != 0;
                }
            }
            return false;
        };

        if (listening >= 0 && readable(listening)) {
            const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in address = loopback(m_serverPort);
                // The client is taken only if the server can be reached; otherwise it sees its
                // connection closed and is not counted.
                if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    links.push_back(Link{Way{client, server, {}}, Way{server, client, {}}});
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_connections;
                } else {
                    ::close(client);
                    ::close(server);
                }
            }
        }

        const Clock::time_point now = Clock::now();
        for (Link& link : links) {
            for (Way* way : {&link.toServer, &link.toClient}) {
                if (!way->ended && readable(way->from)) {
                    const ssize_t n = ::read(way->from, buffer, sizeof buffer);
                    if (n > 0) {
                        bool stalled = false;
                        {
                            const std::lock_guard<std::mutex> lock(m_mutex);
                            if (way == &link.toServer) {
                                m_bytesFromClients += static_cast<std::size_t>(n);
                            }
                            // With a limit of 1000, reads of 900 and then 200 bytes make 1100, so
                            // the whole second read is dropped, and so is each later one in either
                            // direction. Pieces queued earlier still go out.
                            stalled = m_bytesFromClients > m_stallAfter;
                        }
                        if (!stalled) {
                            way->pending.push_back(
                                Piece{now + delay, std::string(buffer, static_cast<std::size_t>(n))});
                        }
                    } else if (n == 0) {
                        // Only this direction ends; the other side may still send its answer.
                        way->ended = true;
                    } else if (errno != EINTR && errno != EAGAIN) {
                        link.broken = true;
                    }
                }
                // Only the front is checked, which keeps the byte order when the delay is lowered.
                // A piece due at 500 ms holds back a later one due at 100 ms, and both go out at
                // 500.
                while (!link.broken && !way->pending.empty() && way->pending.front().due <= Clock::now()) {
                    link.broken = !writeAll(way->to, way->pending.front().data);
                    way->pending.pop_front();
                }
                // The end of the stream is passed on only after the last queued piece, or the
                // receiver would miss data. The shut flag makes this happen once.
                if (way->ended && way->pending.empty() && !way->shut) {
                    ::shutdown(way->to, SHUT_WR);
                    way->shut = true;
                }
            }
        }
        // Links are removed in a pass of their own, because the loop above still uses a link for
        // its second direction after the first has failed.
        for (auto it = links.begin(); it != links.end();) {
            if (it->broken || (it->toServer.shut && it->toClient.shut)) {
                ::close(it->toServer.from);
                ::close(it->toServer.to);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }
    closeAll();
    if (listening >= 0) {
        ::close(listening);
    }
}

} // namespace testsupport
