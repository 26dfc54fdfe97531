#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/TcpForwarder.h"
#include "support/TestSupport.h"
#include "transport/Profile.h"
#include "transport/RemoteAccount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::BinaryRun;
using testsupport::fileExists;
using testsupport::logMessages;
using testsupport::MailServers;
using testsupport::readFile;
using testsupport::TcpForwarder;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

constexpr int kWaitMs = 30000;
constexpr const char* kRelogon = "Lesen der InBox gescheitert. Logon wiederholt";
constexpr const char* kText = "Gr\xFC\xDF"
                              "e, 5 \x80";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++found;
    }
    return found;
}

/// The copied binary as a process of its own, started with arguments, that the test ends with signals.
class Started {
public:
    /// Started through wrapper when one is given: its program and arguments come before the copy's path, and
    /// it ends by executing the copy, so the process is the copy's.
    Started(BinaryRun& run, const QStringList& arguments, const QStringList& wrapper = {})
        : m_errors(run.path("stderr.txt")) {
        m_process.setProcessEnvironment(run.environment());
        m_process.setWorkingDirectory(QString::fromStdString(run.dir()));
        // A file, so it can be read while the process runs without an event loop here.
        m_process.setStandardErrorFile(QString::fromStdString(m_errors));
        const QString korvalo = QString::fromStdString(run.path("korvalo"));
        if (wrapper.isEmpty()) {
            m_process.start(korvalo, arguments);
        } else {
            m_process.start(wrapper.front(), wrapper.mid(1) + QStringList{korvalo} + arguments);
        }
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~Started() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }
    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    std::string errors() const { return readFile(m_errors); }
    /// Waits for the end (at most timeoutMs); false when it is still running then, and then kills it.
    bool waitForEnd(int timeoutMs = kWaitMs) {
        if (!m_process.waitForFinished(timeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(10000);
            return false;
        }
        return true;
    }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }
    int exitCode() const { return m_process.exitCode(); }

private:
    std::string m_errors;
    QProcess m_process;
};

/// Counts the times a file in a directory is written and closed, as the kernel reports them.
class WriteCounter {
public:
    WriteCounter(const std::string& directory, std::string name)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(std::move(name)) {
        inotify_add_watch(m_fd, directory.c_str(), IN_CLOSE_WRITE);
    }
    ~WriteCounter() { ::close(m_fd); }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    std::size_t writes() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name) {
                    ++m_writes;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_writes;
    }

private:
    int m_fd;
    std::string m_name;
    std::size_t m_writes = 0;
};

class FaultMatrixTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_servers = MailServers::forTest({"anna", "bert"});
        if (m_servers == nullptr) {
            GTEST_SKIP() << MailServers::unavailableReason().value_or("");
        }
        m_earlierCommands = m_servers->imapCommands("anna").size();
        writeFile(m_run.path("Korvalo.log"), "");
        writeFile(m_run.path("Korvalo.cfg"),
                  "\tB\tE\tS\tT\tP\r\n\tx\t" + m_servers->address("bert") + "\tRechnung\t" + kText + "\tRechnung\r\n");
    }

    /// user's account with the given servers (an IMAP port of 0 leaves the inbox out); the fixture's CA.
    std::string profile(const std::string& user, int smtpPort, int imapPort) {
        MailServers::Account account(m_run.path(user + ".password"));
        account.user = user;
        account.displayName = user;
        account.smtp = "smtp://127.0.0.1:" + std::to_string(smtpPort);
        account.imapPort = imapPort == 0 ? -1 : imapPort;
        return m_servers->profile(account);
    }

    std::vector<std::string> log() const { return logMessages(m_run.path("Korvalo.log")); }
    std::string lastMail() const { return readFile(m_run.path("last.txt")); }

    /// Bert mails Anna through Postfix, straight to the server; returns once Dovecot has it. Receive times have
    /// whole seconds, so each mail comes in a second of its own.
    void bertMailsAnna(const std::string& subject) {
        const std::time_t before = std::time(nullptr);
        waitUntil([&] { return std::time(nullptr) > before; });
        const std::size_t had = m_servers->messageFiles("anna").size();
        mapi::RemoteAccount bert(mapi::parseProfile(profile("bert", m_servers->port("SUBMISSION_PORT"), 0),
                                                    "Microsoft Outlook", m_run.path("bert.ini")));
        mapi::OutgoingMail mail;
        mail.subject = subject;
        mail.text = "Text";
        mail.recipients = {{"Anna", {"", m_servers->address("anna")}}};
        bert.send(mail, false);
        ASSERT_EQ(m_servers->waitForMessages("anna", had + 1).size(), had + 1);
    }

    /// Korvalo polling the inbox every second and writing the newest mail to last.txt.
    QStringList monitorArguments() const {
        return {QString::fromStdString("1" + m_run.path("req.txt")),
                QString::fromStdString("1" + m_run.path("last.txt"))};
    }

    /// Korvalo polling req.txt every second; the last-mail monitor off.
    QStringList requestArguments() const { return {QString::fromStdString("1" + m_run.path("req.txt"))}; }

    /// Writes req.txt with lines and a file time of its own (whole seconds after the test began).
    void writeRequest(const std::string& lines) {
        writeFile(m_run.path("req.txt"), lines);
        const std::time_t stamp = m_start + 2 * ++m_requests;
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ::utimensat(AT_FDCWD, m_run.path("req.txt").c_str(), times, 0);
    }

    /// Sends SIGTERM and expects the run to end by itself within timeoutMs, with status 0.
    static void endsInOrder(Started& korvalo, int timeoutMs = kWaitMs) {
        korvalo.signal(SIGTERM);
        ASSERT_TRUE(korvalo.waitForEnd(timeoutMs)) << korvalo.errors();
        EXPECT_FALSE(korvalo.crashed()) << korvalo.errors();
        EXPECT_EQ(korvalo.exitCode(), 0) << korvalo.errors();
    }

    /// Korvalo on anna's account with arguments, submission and inbox on the given ports (an inbox port of 0:
    /// none), started through wrapper when one is given.
    std::unique_ptr<Started> startAnna(const QStringList& arguments, int smtpPort, int imapPort,
                                       const QStringList& wrapper = {}) {
        m_run.writeProfiles(profile("anna", smtpPort, imapPort));
        return std::make_unique<Started>(m_run, arguments, wrapper);
    }

    /// Waits until the monitor's polls have begun: Dovecot has answered a FETCH of the (empty) inbox.
    bool waitForPolls(Started& korvalo) {
        return waitUntil([&] {
                   const std::vector<MailServers::ImapCommand> commands = m_servers->imapCommands("anna");
                   return std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(m_earlierCommands), commands.end(),
                                      [](const auto& c) { return c.command.starts_with("UID FETCH"); }) ||
                          !korvalo.running();
               }) &&
               korvalo.running();
    }

    /// The monitor's polls so far: each asks the server for news with a NOOP first.
    std::size_t polls() const {
        const std::vector<MailServers::ImapCommand> commands = m_servers->imapCommands("anna");
        return static_cast<std::size_t>(std::count_if(commands.begin() + static_cast<std::ptrdiff_t>(m_earlierCommands),
                                                      commands.end(),
                                                      [](const auto& c) { return c.command.starts_with("NOOP"); }));
    }

    /// Waits until requests are handled: the start-up is over and the message loop runs. A request for no
    /// template goes in until one is handled, as one written before the program first looked counts as handled.
    bool waitUntilRequestsAreServed(Started& korvalo) {
        return waitUntil([&] {
                   if (!log().empty() || !korvalo.running()) {
                       return true;
                   }
                   writeRequest("Unbekannt\r\n");
                   QThread::msleep(500);
                   return false;
               }) &&
               waitUntil([&] { return log().size() >= 2 || !korvalo.running(); }) && log().size() >= 2 &&
               log()[1] == "Ende einer Mail";
    }

    /// Waits until the last-mail file names subject (its fourth line).
    bool waitForReport(Started& korvalo, const std::string& subject) {
        return waitUntil([&] {
                   return lastMail().find("\r\n" + subject + "\r\n") != std::string::npos || !korvalo.running();
               }) &&
               korvalo.running();
    }

    MailServers* m_servers = nullptr;
    std::size_t m_earlierCommands = 0;
    BinaryRun m_run;
    std::time_t m_start = std::time(nullptr);
    int m_requests = 0;
};

/// The standard error boxes shown so far, as "Korvalo: <text>" lines.
std::size_t boxes(const std::string& errors) {
    return count("\n" + errors, "\nKorvalo: ");
}

/// The boxes of recoveries that could not reach the inbox behind port.
std::size_t unreachableBoxes(const std::string& errors, int port) {
    return count("\n" + errors,
                 "\nKorvalo: Posteingang imap://127.0.0.1:" + std::to_string(port) + "/INBOX: keine Verbindung");
}

} // namespace

// IMAP unreachable when the program starts: the logon test says so, each poll's recovery fails in the standard
// error box and logs nothing, and once the server can be reached a recovery logs on, the newest mail is reported
// and so is one that comes afterwards.
TEST_F(FaultMatrixTest, ImapDownAtStartIsRecoveredOnceItComesUp) {
    bertMailsAnna("Vorher");
    TcpForwarder imap(m_servers->port("IMAP_PORT"));
    imap.down();
    const auto started = startAnna(monitorArguments(), m_servers->port("SUBMISSION_PORT"), imap.port());
    Started& korvalo = *started;

    ASSERT_TRUE(waitUntil([&] { return boxes(korvalo.errors()) >= 3 || !korvalo.running(); })) << korvalo.errors();
    ASSERT_TRUE(korvalo.running()) << korvalo.errors();
    const std::string down = korvalo.errors();
    EXPECT_EQ(down.find("Fehler: Korvalo: Logon gescheitert!\n"), 0u) << down;
    // Each poll: the read fails, the new session cannot log on either.
    EXPECT_GE(unreachableBoxes(down, imap.port()), 3u) << down;
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(fileExists(m_run.path("last.txt")));

    imap.up();
    ASSERT_TRUE(waitUntil([&] { return !log().empty() || !korvalo.running(); })) << korvalo.errors();
    EXPECT_EQ(log(), std::vector<std::string>{kRelogon});
    // The first poll failed to read: the first one that reads reports the newest mail, though it came before.
    ASSERT_TRUE(waitForReport(korvalo, "Vorher")) << korvalo.errors();
    bertMailsAnna("Nachher");
    ASSERT_TRUE(waitForReport(korvalo, "Nachher")) << korvalo.errors();
    EXPECT_EQ(log(), std::vector<std::string>{kRelogon});

    endsInOrder(korvalo);
}

// IMAP going away while the monitor runs: polls go on (each recovery failing in the standard error box), the
// program still ends on SIGTERM, and once it is back one recovery is logged, the mail that came meanwhile is
// reported once and so is the next.
TEST_F(FaultMatrixTest, ImapGoingDownMidRunIsRecoveredAndNothingIsReportedTwice) {
    TcpForwarder imap(m_servers->port("IMAP_PORT"));
    WriteCounter reports(m_run.dir(), "last.txt");
    const auto started = startAnna(monitorArguments(), m_servers->port("SUBMISSION_PORT"), imap.port());
    Started& korvalo = *started;
    ASSERT_TRUE(waitForPolls(korvalo)) << korvalo.errors();
    bertMailsAnna("Erste");
    ASSERT_TRUE(waitForReport(korvalo, "Erste")) << korvalo.errors();
    EXPECT_EQ(korvalo.errors(), "");
    std::vector<std::string> expectedLog = log();

    imap.down();
    ASSERT_TRUE(waitUntil([&] { return boxes(korvalo.errors()) >= 2 || !korvalo.running(); })) << korvalo.errors();
    ASSERT_TRUE(korvalo.running()) << korvalo.errors();
    EXPECT_GE(unreachableBoxes(korvalo.errors(), imap.port()), 2u) << korvalo.errors();
    bertMailsAnna("Zwischendurch");
    // A recovery that cannot log on writes no line.
    EXPECT_EQ(log(), expectedLog);

    imap.up();
    ASSERT_TRUE(waitForReport(korvalo, "Zwischendurch")) << korvalo.errors();
    expectedLog.push_back(kRelogon);
    EXPECT_EQ(log(), expectedLog);
    bertMailsAnna("Danach");
    ASSERT_TRUE(waitForReport(korvalo, "Danach")) << korvalo.errors();
    EXPECT_EQ(log(), expectedLog);
    // One write each: "Erste", "Zwischendurch", "Danach".
    EXPECT_EQ(reports.writes(), 3u);

    endsInOrder(korvalo);
}

// While the server is away the program still answers: SIGTERM ends it in order.
TEST_F(FaultMatrixTest, ImapDownDoesNotHoldTheEnd) {
    TcpForwarder imap(m_servers->port("IMAP_PORT"));
    const auto started = startAnna(monitorArguments(), m_servers->port("SUBMISSION_PORT"), imap.port());
    Started& korvalo = *started;
    ASSERT_TRUE(waitForPolls(korvalo)) << korvalo.errors();
    imap.down();
    ASSERT_TRUE(waitUntil([&] { return boxes(korvalo.errors()) >= 1 || !korvalo.running(); })) << korvalo.errors();
    endsInOrder(korvalo);
}

// An IMAP server that stops answering mid-run, as behind a dead network path: the poll's read and the recovery's
// logon each give up within the transport's bound (30 s), the failure is shown, and SIGTERM still ends the program.
TEST_F(FaultMatrixTest, ImapStallingMidRunFailsWithinTheBoundAndTheProgramStillEnds) {
    TcpForwarder imap(m_servers->port("IMAP_PORT"));
    const auto started = startAnna(monitorArguments(), m_servers->port("SUBMISSION_PORT"), imap.port());
    Started& korvalo = *started;
    ASSERT_TRUE(waitForPolls(korvalo)) << korvalo.errors();
    // From now on nothing passes either way, and connections are still taken.
    imap.setDelay(std::chrono::hours(1));
    const std::string stalled =
        "\nKorvalo: Posteingang imap://127.0.0.1:" + std::to_string(imap.port()) + "/INBOX: Server antwortet nicht";
    // Read and logon: two bounds, and some room.
    ASSERT_TRUE(waitUntil([&] { return count("\n" + korvalo.errors(), stalled) >= 1 || !korvalo.running(); }, 90000))
        << korvalo.errors();
    ASSERT_TRUE(korvalo.running()) << korvalo.errors();
    // The poll under way, if any, ends within its bound; then the signal is taken.
    endsInOrder(korvalo, 60000);
}

// At the end the kept IMAP connection says goodbye: a server that stopped answering does not hold the end.
TEST_F(FaultMatrixTest, ServerThatStoppedAnsweringDoesNotHoldTheEnd) {
    TcpForwarder imap(m_servers->port("IMAP_PORT"));
    // The request file polled every second; the monitor stays off, its session logged on.
    const auto started = startAnna(requestArguments(), m_servers->port("SUBMISSION_PORT"), imap.port());
    Started& korvalo = *started;
    ASSERT_TRUE(waitUntilRequestsAreServed(korvalo)) << korvalo.errors();
    const std::size_t before = imap.bytesFromClients();
    // From now on nothing reaches the server.
    imap.setDelay(std::chrono::hours(1));
    endsInOrder(korvalo, 15000);
    // The goodbye was said, and held back.
    EXPECT_GT(imap.bytesFromClients(), before);
}

/// The signals that end the run in order: a terminal closing or a service reloading sends SIGHUP.
class SignalDuringSendTest : public FaultMatrixTest, public ::testing::WithParamInterface<int> {};

// A signal while an unattended send talks to Postfix (slowed down on its way): the send finishes and reports, the
// status is that of a sent mail, and the mail arrives once.
TEST_P(SignalDuringSendTest, DuringASendToPostfixLetsItFinishOnce) {
    TcpForwarder smtp(m_servers->port("SUBMISSION_PORT"));
    smtp.setDelay(std::chrono::milliseconds(150));
    const auto started = startAnna({QStringLiteral("Rechnung")}, smtp.port(), 0);
    Started& korvalo = *started;
    ASSERT_TRUE(waitUntil([&] { return smtp.connections() > 0 || !korvalo.running(); })) << korvalo.errors();
    korvalo.signal(GetParam());

    ASSERT_TRUE(korvalo.waitForEnd(60000)) << korvalo.errors();
    EXPECT_FALSE(korvalo.crashed()) << korvalo.errors();
    EXPECT_EQ(korvalo.exitCode(), 0) << korvalo.errors();
    EXPECT_EQ(log(), std::vector<std::string>{std::string("Mail wurde gesendet. Text=") + kText});
    EXPECT_TRUE(m_servers->waitForEmptyQueue());
    EXPECT_EQ(m_servers->messageFiles("bert").size(), 1u);
}

// A signal while a request's send talks to Postfix: the message loop ends only after the send has reported and
// the request has been closed; the mail arrives once.
TEST_P(SignalDuringSendTest, DuringARequestsSendToPostfixLetsTheRequestFinishOnce) {
    TcpForwarder smtp(m_servers->port("SUBMISSION_PORT"));
    smtp.setDelay(std::chrono::milliseconds(150));
    const auto started = startAnna(requestArguments(), smtp.port(), 0);
    Started& korvalo = *started;
    ASSERT_TRUE(waitUntilRequestsAreServed(korvalo)) << korvalo.errors();
    writeRequest("Rechnung\r\n");
    ASSERT_TRUE(waitUntil([&] { return smtp.connections() > 0 || !korvalo.running(); })) << korvalo.errors();
    korvalo.signal(GetParam());

    ASSERT_TRUE(korvalo.waitForEnd(60000)) << korvalo.errors();
    EXPECT_FALSE(korvalo.crashed()) << korvalo.errors();
    EXPECT_EQ(korvalo.exitCode(), 0) << korvalo.errors();
    const std::vector<std::string> lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[lines.size() - 3].starts_with("Start einer Mail ")) << lines[lines.size() - 3];
    EXPECT_EQ(lines[lines.size() - 2], std::string("Mail wurde gesendet. Text=") + kText);
    EXPECT_EQ(lines.back(), "Ende einer Mail");
    EXPECT_TRUE(m_servers->waitForEmptyQueue());
    EXPECT_EQ(m_servers->messageFiles("bert").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringSendTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Sigterm") : std::string("Sighup");
                         });

// Started with the hang-up ignored, as nohup does: it stays ignored, and the program goes on serving.
TEST_F(FaultMatrixTest, AHangUpIgnoredAtTheStartStaysIgnored) {
    const auto started =
        startAnna(requestArguments(), m_servers->port("SUBMISSION_PORT"), 0,
                  {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("trap '' HUP; exec \"$0\" \"$@\"")});
    Started& korvalo = *started;
    ASSERT_TRUE(waitUntilRequestsAreServed(korvalo)) << korvalo.errors();
    korvalo.signal(SIGHUP);
    const std::size_t handled = log().size();
    writeRequest("Rechnung\r\n");
    ASSERT_TRUE(waitUntil([&] { return log().size() >= handled + 3 || !korvalo.running(); })) << korvalo.errors();
    EXPECT_EQ(log().back(), "Ende einer Mail");
    EXPECT_TRUE(korvalo.running());
    endsInOrder(korvalo);
}

// A second signal during the send ends the program at once: no report, and the mail does not go.
TEST_F(FaultMatrixTest, SecondSigtermDuringASendToPostfixEndsAtOnce) {
    TcpForwarder smtp(m_servers->port("SUBMISSION_PORT"));
    smtp.setDelay(std::chrono::milliseconds(300));
    const auto started = startAnna({QStringLiteral("Rechnung")}, smtp.port(), 0);
    Started& korvalo = *started;
    ASSERT_TRUE(waitUntil([&] { return smtp.connections() > 0 || !korvalo.running(); })) << korvalo.errors();
    const std::size_t sent = smtp.bytesFromClients();
    korvalo.signal(SIGTERM);
    // The send goes on after the first signal.
    ASSERT_TRUE(waitUntil([&] { return smtp.bytesFromClients() > sent || !korvalo.running(); }));
    ASSERT_TRUE(korvalo.running()) << korvalo.errors();
    korvalo.signal(SIGTERM);

    ASSERT_TRUE(korvalo.waitForEnd()) << korvalo.errors();
    EXPECT_TRUE(korvalo.crashed()) << "ended by itself with " << korvalo.exitCode() << ": " << korvalo.errors();
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(m_servers->waitForEmptyQueue());
    EXPECT_TRUE(m_servers->messageFiles("bert").empty());
}

// A logger that stopped reading its FIFO: the log line fails like one to a full disk, the run ends with the
// send's status and the mail is out.
TEST(FaultMatrixLogTest, FullLogPipeDoesNotHoldAnUnattendedSend) {
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"),
              std::string("\tB\tE\tS\tT\tP\r\n\tx\tanna@example.org\tS\t") + kText + "\tRechnung\r\n");
    const std::string log = run.path("Korvalo.log");
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int filler = ::open(log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ::close(filler);

    const auto r = run.run({QStringLiteral("Rechnung")}, 60000);
    ::close(reader);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("E/A-Fehler " + std::to_string(EAGAIN)), std::string::npos) << r.err;
    std::size_t mails = 0;
    for (const char* sub : {"new/", "cur/"}) {
        mails += testsupport::fileNames(run.path("data/korvalo/mailbox/") + sub).size();
    }
    EXPECT_EQ(mails, 1u);
}

// Another user who may only read the log takes an exclusive lock on it and keeps it: the unattended send still
// writes its line and ends.
TEST(FaultMatrixLogTest, ALockAnotherUserHoldsOnTheLogDoesNotHoldASend) {
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"),
              std::string("\tB\tE\tS\tT\tP\r\n\tx\tanna@example.org\tS\t") + kText + "\tRechnung\r\n");
    writeFile(run.path("Korvalo.log"), "");
    ASSERT_EQ(::chmod(run.path("Korvalo.log").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(run.dir().c_str(), 0755), 0);
    QProcess locker;
    locker.setChildProcessModifier([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(126);
        }
    });
    locker.start(QStringLiteral("flock"), {QStringLiteral("-x"), QString::fromStdString(run.path("Korvalo.log")),
                                           QStringLiteral("-c"), QStringLiteral("echo locked; exec sleep 600")});
    ASSERT_TRUE(locker.waitForReadyRead(10000)) << locker.readAllStandardError().toStdString();
    ASSERT_EQ(locker.readAllStandardOutput().toStdString(), "locked\n");

    const auto r = run.run({QStringLiteral("Rechnung")}, 30000);
    locker.kill();
    locker.waitForFinished();
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(logMessages(run.path("Korvalo.log")),
              std::vector<std::string>{std::string("Mail wurde gesendet. Text=") + kText});
}

// A FIFO at the last-mail path with nobody reading: the report fails at once, logged once, and requests, polls and
// SIGTERM go on. Once a reader comes, it gets the report that waited, and the next.
TEST_F(FaultMatrixTest, AFifoAtTheLastMailPathNeverHoldsTheProgram) {
    const std::string fifo = m_run.path("last.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started =
        startAnna(monitorArguments(), m_servers->port("SUBMISSION_PORT"), m_servers->port("IMAP_PORT"));
    Started& korvalo = *started;
    ASSERT_TRUE(waitForPolls(korvalo)) << korvalo.errors();
    bertMailsAnna("Erste");
    const std::string failed = "Fehler beim Schreiben der Datei " + fifo;
    ASSERT_TRUE(waitUntil([&] { return !log().empty() || !korvalo.running(); })) << korvalo.errors();
    EXPECT_EQ(log(), std::vector<std::string>{failed});
    // Requests are still handled.
    writeRequest("Unbekannt\r\n");
    ASSERT_TRUE(waitUntil([&] { return log().size() >= 3 || !korvalo.running(); })) << korvalo.errors();
    EXPECT_EQ(log().back(), "Ende einer Mail");
    const std::size_t before = polls();
    ASSERT_TRUE(waitUntil([&] { return polls() >= before + 2 || !korvalo.running(); })) << korvalo.errors();

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string received;
    const auto receivedSubject = [&](const std::string& subject) {
        return waitUntil([&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
                received.append(buffer, static_cast<std::size_t>(n));
            }
            return received.find("\r\n" + subject + "\r\n") != std::string::npos || !korvalo.running();
        });
    };
    EXPECT_TRUE(receivedSubject("Erste")) << received;
    bertMailsAnna("Zweite");
    EXPECT_TRUE(receivedSubject("Zweite")) << received;
    ::close(reader);
    const std::vector<std::string> lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failed), 1);

    endsInOrder(korvalo);
}

// The disk is full when a mail is to be reported: the failure is logged once, and once there is room again the
// report is written at the next poll, all five lines of it.
TEST_F(FaultMatrixTest, AReportAFullDiskRefusedIsWrittenOnceThereIsRoom) {
    ASSERT_EQ(::mkdir(m_run.path("out").c_str(), 0755), 0);
    const std::string last = m_run.path("out/last.txt");
    // A small file system of the program's own, in a mount namespace of its own. Where none can be made this
    // fails: the full disk would go untested.
    const auto started =
        startAnna({QString::fromStdString("1" + m_run.path("req.txt")), QString::fromStdString("1" + last)},
                  m_servers->port("SUBMISSION_PORT"), m_servers->port("IMAP_PORT"),
                  {QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                   QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\" && exec \"$@\""),
                   QString::fromStdString(m_run.path("out"))});
    Started& korvalo = *started;
    ASSERT_TRUE(waitForPolls(korvalo)) << korvalo.errors();
    // The program's view of the directory.
    const std::string inside = "/proc/" + std::to_string(korvalo.pid()) + "/root" + m_run.path("out/");
    const std::string filler = inside + "filler";
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << filler << ": " << std::strerror(errno);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    bertMailsAnna("Voll");
    const std::string failed = "Fehler beim Schreiben der Datei " + last;
    ASSERT_TRUE(waitUntil([&] { return !log().empty() || !korvalo.running(); })) << korvalo.errors();
    EXPECT_EQ(log(), std::vector<std::string>{failed});
    // Polls go on meanwhile: still no room, still the one line.
    const std::size_t before = polls();
    ASSERT_TRUE(waitUntil([&] { return polls() >= before + 2 || !korvalo.running(); })) << korvalo.errors();
    EXPECT_EQ(readFile(inside + "last.txt"), "");
    EXPECT_EQ(log(), std::vector<std::string>{failed});
    // A mail's sender and subject are the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat((inside + "last.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] {
        return readFile(inside + "last.txt").find("\r\nVoll\r\nVoll\r\n") != std::string::npos || !korvalo.running();
    })) << korvalo.errors();
    const std::string report = readFile(inside + "last.txt");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5) << report;
    EXPECT_NE(report.find("\r\n" + m_servers->address("bert") + "\r\n"), std::string::npos) << report;
    EXPECT_EQ(log(), std::vector<std::string>{failed});
    korvalo.signal(SIGTERM);
    ASSERT_TRUE(korvalo.waitForEnd()) << korvalo.errors();
    EXPECT_EQ(korvalo.exitCode(), 0);
}

// A request that aims the last-mail file at the template table: the next mail's report does not replace it, and
// the failure is logged as any other.
TEST_F(FaultMatrixTest, ARequestCannotAimTheLastMailFileAtTheTemplateTable) {
    const std::string table = readFile(m_run.path("Korvalo.cfg"));
    const auto started =
        startAnna(requestArguments(), m_servers->port("SUBMISSION_PORT"), m_servers->port("IMAP_PORT"));
    Started& korvalo = *started;
    ASSERT_TRUE(waitUntilRequestsAreServed(korvalo)) << korvalo.errors();
    const std::size_t handled = log().size();
    writeRequest("1" + m_run.path("req.txt") + "\r\n1" + m_run.path("Korvalo.cfg") + "\r\n");
    ASSERT_TRUE(waitUntil([&] { return log().size() >= handled + 2 || !korvalo.running(); })) << korvalo.errors();
    ASSERT_EQ(log().back(), "Ende einer Mail");
    ASSERT_TRUE(waitForPolls(korvalo)) << korvalo.errors();
    bertMailsAnna("Umgelenkt");
    const std::string failed = "Fehler beim Schreiben der Datei " + m_run.path("Korvalo.cfg");
    ASSERT_TRUE(waitUntil([&] { return log().size() > handled + 2 || !korvalo.running(); })) << korvalo.errors();
    EXPECT_EQ(log().back(), failed);
    EXPECT_EQ(readFile(m_run.path("Korvalo.cfg")), table);
}
