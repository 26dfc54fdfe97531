#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/TcpForwarder.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sys/stat.h>

using testsupport::BinaryRun;
using testsupport::MailServers;
using testsupport::readFile;
using testsupport::TcpForwarder;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

// The copy monitoring Anna's inbox with the interval digit given, until the object goes.
class Monitor {
public:
    Monitor(BinaryRun& run, char digit) {
        m_process.setProcessEnvironment(run.environment());
        m_process.setWorkingDirectory(QString::fromStdString(run.dir()));
        m_process.start(QString::fromStdString(run.path("korvalo")),
                        {QString::fromStdString("1" + run.path("req.txt")),
                         QString::fromStdString(std::string(1, digit) + run.path("last.txt"))});
        m_process.waitForStarted(10000);
    }
    ~Monitor() {
        if (m_process.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        }
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    std::string errors() {
        m_process.waitForReadyRead(50);
        m_err += m_process.readAllStandardError().toStdString();
        return m_err;
    }

private:
    QProcess m_process;
    std::string m_err;
};

class InboxIdleTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = MailServers::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        m_servers = &MailServers::instance();
        m_servers->clearMailbox("anna");
        m_commandsBefore = m_servers->imapCommands("anna").size();
        const std::string passwordFile = m_sender.path("anna.password");
        writeFile(passwordFile, m_servers->password("anna") + "\n");
        ::chmod(passwordFile.c_str(), 0600);
        m_account = "address = Anna <" + m_servers->address("anna") + ">\nuser = " + m_servers->address("anna") +
                    "\npassword-file = " + passwordFile + "\ncafile = " + m_servers->value("CAFILE") + "\n";
        m_sender.writeProfiles("[Microsoft Outlook]\n" + m_account +
                               "smtp = smtp://127.0.0.1:" + m_servers->value("SUBMISSION_PORT") + "\nsent =\n");
        writeFile(m_sender.path("Korvalo.cfg"),
                  "\tB\tE\tS\tT\tP\r\n\tx\t" + m_servers->address("anna") + "\tPost %1\tText\tk\r\n");
    }

    void monitorProfile(int imapPort, const char* idle) {
        m_run.writeProfiles("[Microsoft Outlook]\n" + m_account +
                            "smtp = smtp://127.0.0.1:" + m_servers->value("SUBMISSION_PORT") +
                            "\ninbox = imap://127.0.0.1:" + std::to_string(imapPort) + "/INBOX\nidle = " + idle + "\n");
    }

    /// Sends "Post <n>" to Anna through Postfix and waits until she has count messages. Receive times are whole
    /// seconds, and of two mails of one second the later is never reported: the next second is waited for.
    void deliver(const std::string& n, std::size_t count) {
        ASSERT_EQ(m_sender.run({QStringLiteral("k"), QString::fromStdString(n)}).exitCode, 0);
        ASSERT_EQ(m_servers->waitForMessages("anna", count).size(), count);
        const std::time_t delivered = std::time(nullptr);
        ASSERT_TRUE(waitUntil([&] { return std::time(nullptr) > delivered; }, 5000));
    }

    /// Anna's IMAP commands since the test began (the servers' log holds those of the tests before).
    std::vector<MailServers::ImapCommand> commands() const {
        auto all = m_servers->imapCommands("anna");
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(m_commandsBefore, all.size())));
        return all;
    }

    std::size_t commandsStartingWith(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& command : commands()) {
            count += command.command.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // The idling connection has looked at the inbox and the poll it started has read the newest mail since.
    bool idlingAndPolled(std::size_t examines) const {
        std::size_t seen = 0;
        for (const auto& command : commands()) {
            seen += command.command.rfind("EXAMINE", 0) == 0 ? 1 : 0;
            if (seen >= examines && command.command.rfind("UID FETCH", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    MailServers* m_servers = nullptr;
    std::size_t m_commandsBefore = 0;
    BinaryRun m_run;
    BinaryRun m_sender;
    std::string m_account;
};

} // namespace

// With the interval digit 0 no timer polls: only the server's news can have the last-mail file written. After the
// connection is cut the idling starts again by itself and the next mail is found as well.
TEST_F(InboxIdleTest, NewMailIsReportedThroughIdleAloneAndAgainAfterTheConnectionWasCut) {
    deliver("0", 1);
    TcpForwarder imap(m_servers->port("IMAP_PORT"));
    monitorProfile(imap.port(), "yes");
    Monitor korvalo(m_run, '0');
    ASSERT_TRUE(waitUntil([&] { return idlingAndPolled(1); }, 20000)) << korvalo.errors();

    deliver("1", 2);
    EXPECT_TRUE(waitUntil([&] { return readFile(m_run.path("last.txt")).find("Post 1") != std::string::npos; }, 20000))
        << korvalo.errors();

    imap.down();
    imap.up();
    ASSERT_TRUE(waitUntil([&] { return commandsStartingWith("EXAMINE") >= 2; }, 30000)) << korvalo.errors();
    EXPECT_NE(korvalo.errors().find("korvalo: IDLE: "), std::string::npos) << korvalo.errors();
    deliver("2", 3);
    EXPECT_TRUE(waitUntil([&] { return readFile(m_run.path("last.txt")).find("Post 2") != std::string::npos; }, 30000))
        << korvalo.errors();
}

// Without idle the timer alone finds the mail, as always, and nobody idles.
TEST_F(InboxIdleTest, WithoutIdleTheTimerStillFindsTheMail) {
    deliver("0", 1);
    monitorProfile(m_servers->port("IMAP_PORT"), "no");
    Monitor korvalo(m_run, '1');
    ASSERT_TRUE(waitUntil([&] { return commandsStartingWith("UID FETCH") >= 1; }, 20000)) << korvalo.errors();
    deliver("1", 2);
    EXPECT_TRUE(waitUntil([&] { return readFile(m_run.path("last.txt")).find("Post 1") != std::string::npos; }, 20000))
        << korvalo.errors();
    EXPECT_EQ(commandsStartingWith("EXAMINE"), 0u);
}
