/*
 * Runs the Korvalo binary as a monitored service and checks what it reports over the datagram
 * socket named in NOTIFY_SOCKET. NotifySocket is the receiving end: it binds the path, drains
 * pending datagrams on demand and keeps them, and the test polls that list for the ready, status,
 * watchdog and stopping messages. The socket has to be bound before the program starts.
 */
#include "support/BinaryRun.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::BinaryRun;
using testsupport::MonitoringRun;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

// The service manager's end of the protocol: a datagram socket of our own, each datagram one notification.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path) {
        // Non-blocking, so that received() can drain the queue and return instead of hanging once
        // it is empty.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and its last byte stays unwritten, so the path is terminated
        // whatever its length.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // A failed bind is only remembered, since ASSERT macros cannot be used in a constructor;
        // the test asserts bound() instead.
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return m_bound; }

    /// Everything received so far, in order.
    const std::vector<std::string>& received() {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0) {
            m_received.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return m_received;
    }

    /// The first notification holding text, waiting for it (at most about 20 s); empty when none came.
    std::string waitFor(const std::string& text) {
        std::string found;
        waitUntil(
            [&] {
                // Each poll starts from the oldest message kept, so one that arrived before the
                // call is found too.
                for (const std::string& message : received()) {
                    if (message.find(text) != std::string::npos) {
                        found = message;
                        return true;
                    }
                }
                return false;
            },
            20000);
        return found;
    }

    std::size_t count(const std::string& message) {
        return static_cast<std::size_t>(std::count(received().begin(), received().end(), message));
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
    std::vector<std::string> m_received;
};

} // namespace

TEST(ServiceNotifyTest, ReadyStatusWatchdogAndStoppingOnTheManagersSocket) {
    BinaryRun run;
    NotifySocket manager(run.path("notify"));
    ASSERT_TRUE(manager.bound());
    run.environment().insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromStdString(run.path("notify")));
    run.environment().insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    // By the systemd convention a WATCHDOG_PID naming another process would switch the watchdog
    // off for this one.
    run.environment().remove(QStringLiteral("WATCHDOG_PID"));
    writeFile(run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n\tx\tanna@example.org\tS\tText %1\tk\r\n");

    MonitoringRun korvalo(run);
    const std::string ready = manager.waitFor("READY=1");
    ASSERT_FALSE(ready.empty()) << korvalo.errors();
    EXPECT_NE(ready.find("\nSTATUS=Fragt " + run.path("req.txt") + " alle 1 s ab, Posteingang alle 1 s nach " +
                         run.path("last.txt") + "; 0 Mails gesendet; letzte Anfrage: keine; letzter Fehler: keiner"),
              std::string::npos)
        << ready;

    // Written only after the ready message was seen; a request served earlier could spoil the "0
    // Mails" and "keine" expected there.
    writeFile(run.path("req.txt"), "k\r\neins\r\n");
    const std::string afterRequest = manager.waitFor("; 1 Mail gesendet; letzte Anfrage: ");
    EXPECT_FALSE(afterRequest.empty()) << korvalo.errors();
    EXPECT_EQ(afterRequest.find("letzte Anfrage: keine"), std::string::npos) << afterRequest;

    // Every 100 ms at WATCHDOG_USEC 200000: a handful comes soon, however slow the machine.
    EXPECT_TRUE(waitUntil([&] { return manager.count("WATCHDOG=1") >= 5; }, 20000)) << manager.count("WATCHDOG=1");

    korvalo.signal(SIGTERM);
    // Datagrams stay queued in the socket, so this one is found even if the process has already
    // exited.
    EXPECT_FALSE(manager.waitFor("STOPPING=1").empty());
    EXPECT_TRUE(korvalo.waitForEnd(std::chrono::seconds(20)).has_value());
}
