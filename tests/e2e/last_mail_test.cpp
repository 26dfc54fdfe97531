/*
 * Runs the program as a monitor and checks the last-mail file it writes: five CR LF lines in
 * Windows-1252 with the time, the sender's address and name, the subject, and the subject once
 * more with some characters marked by underscores. Mail arrives either through Postfix and Dovecot
 * or as files put into a Maildir. Both tests first wait for a sign that polling has begun and
 * check that nothing is reported yet, and only then deliver, since only mail arriving after the
 * start counts.
 */
#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/TestSupport.h"
#include "transport/Profile.h"
#include "transport/RemoteAccount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::BinaryRun;
using testsupport::fileExists;
using testsupport::logMessages;
using testsupport::MailServers;
using testsupport::MonitoringRun;
using testsupport::readFile;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

constexpr int kWaitMs = 30000;

// Splits at CR LF and leaves it out of the lines; a lone LF stays inside its line. For
// "a\r\nb\r\n" start ends at 6, the size of the text, and the lines are a and b. A rest without CR
// LF is a test failure and is not returned, and empty text gives no lines.
std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the last line has no CR LF";
    return lines;
}

// The binary runs with LC_ALL=C.UTF-8, a locale without date conventions of its own: German dates.
bool isWritingTime(const std::string& line) {
    // regex_match has to cover the whole line, so anything before or after the date fails. The
    // time of day is optional.
    return std::regex_match(line, std::regex(R"(\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)?)"));
}

// Gives each test a copy with an empty log and a table that has a header but no templates, so a
// log entry could only come from the monitoring.
class LastMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(m_run.path("Korvalo.log"), "");
        writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n");
    }

    std::vector<std::string> log() const { return logMessages(m_run.path("Korvalo.log")); }

    BinaryRun m_run;
};

class LastMailFromDovecotTest : public LastMailTest {
protected:
    // GTEST_SKIP returns from SetUp, so without the servers the base part is not run and
    // m_servers, still null, is not used by a test body. The base SetUp has to be called by hand
    // because this one overrides it.
    void SetUp() override {
        m_servers = MailServers::forTest({"anna"});
        if (m_servers == nullptr) {
            GTEST_SKIP() << MailServers::unavailableReason().value_or("");
        }
        LastMailTest::SetUp();
    }

    /// user's account: submission with STARTTLS, the IMAP inbox, the fixture's CA; the display name is UTF-8.
    std::string profile(const std::string& user, const std::string& displayName) {
        // The password file is named after the user, so that Anna's and Bert's can lie side by
        // side in one directory.
        MailServers::Account account(m_run.path(user + ".password"));
        account.user = user;
        account.displayName = displayName;
        return m_servers->profile(account);
    }

    /// Bert mails Anna through Postfix; subject Windows-1252.
    void bertMailsAnna(const std::string& subject) {
        // Sends from within the test process through the transport classes, so the running program
        // has only to receive.
        mapi::RemoteAccount bert(mapi::parseProfile(profile("bert", "J\xC3\xBCrgen Wei\xC3\x9F"), "Microsoft Outlook",
                                                    m_run.path("bert.ini")));
        mapi::OutgoingMail mail;
        mail.subject = subject;
        mail.text = "Text";
        mail.recipients = {{"Anna", {"", m_servers->address("anna")}}};
        bert.send(mail, false);
    }

    MailServers* m_servers = nullptr;
};

} // namespace

TEST_F(LastMailFromDovecotTest, MailDeliveredThroughPostfixAfterStartIsWrittenInWindows1252) {
    m_run.writeProfiles(profile("anna", "Anna M\xC3\xBCller"));
    // The servers' log outlives a single test. Only commands after this count belong to the
    // program started next.
    const std::size_t earlier = m_servers->imapCommands("anna").size();
    MonitoringRun korvalo(m_run);
    // The polls have begun once Dovecot has answered a FETCH; the inbox is still empty then.
    const auto fetched = [&] {
        const std::vector<MailServers::ImapCommand> commands = m_servers->imapCommands("anna");
        return std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(earlier), commands.end(),
                           [](const auto& c) { return c.command.starts_with("UID FETCH"); });
    };
    // An exit of the program ends the wait as well, so a crash at the start does not cost the
    // whole timeout.
    ASSERT_TRUE(waitUntil([&] { return fetched() || !korvalo.running(); })) << korvalo.errors();
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(fileExists(m_run.path("last.txt")));

    // The literal is split because e is a hex digit and would otherwise be read as part of \xDF.
    // \x96 is the en dash in Windows-1252, a byte that is no printable character in Latin-1.
    const std::string first = "AW: Gr\xFC\xDF"
                              "e zum Jahresende \x96 Rechnung M\xE4rz";
    bertMailsAnna(first);
    std::vector<std::string> lines = crlfLines(korvalo.waitForLastMail(first));
    ASSERT_EQ(lines.size(), 5u) << korvalo.errors();
    EXPECT_TRUE(isWritingTime(lines[0])) << lines[0];
    EXPECT_EQ(lines[1], m_servers->address("bert"));
    EXPECT_EQ(lines[2], "J\xFCrgen Wei\xDF");
    EXPECT_EQ(lines[3], first);
    // The fifth line is the subject with an underscore put before the colon: "AW:" becomes "AW_:".
    // The umlauts and the dash stay as they are.
    EXPECT_EQ(lines[4], "AW_: Gr\xFC\xDF"
                        "e zum Jahresende \x96 Rechnung M\xE4rz");

    // The next mail replaces the whole content. Receive times have whole seconds: it must come a second later
    // to differ from the first.
    const std::time_t reported = std::time(nullptr);
    waitUntil([&] { return std::time(nullptr) > reported; });
    bertMailsAnna("1.");
    // Waits for the form of the fifth line, "1__.", because a plain "1." can also occur in a date
    // such as 01.02. Five lines afterwards show that the file was replaced and not appended to.
    lines = crlfLines(korvalo.waitForLastMail("1__."));
    ASSERT_EQ(lines.size(), 5u) << korvalo.errors();
    EXPECT_EQ(lines[3], "1.");
    EXPECT_TRUE(korvalo.running()) << korvalo.errors();
    EXPECT_EQ(korvalo.errors(), "");
}

namespace {

/// Files opened in a directory, as the kernel reports them.
class OpenWatch {
public:
    // Only opens after this point are reported, so the watch must exist before the program whose
    // access it is to catch is started.
    explicit OpenWatch(const std::string& directory) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(m_fd, directory.c_str(), IN_OPEN);
    }
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    /// Waits until name is opened; false after timeoutMs.
    bool waitForOpen(const std::string& name, int timeoutMs = kWaitMs) {
        return waitUntil(
            [&] {
                // The kernel writes inotify_event structures into the buffer, and reading them
                // through the cast pointer needs their alignment.
                alignas(inotify_event) char buffer[4096];
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) {
                    return false;
                }
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                // One read can return several events, each followed by a name of event->len bytes
                // padded with zeros, so the step to the next is the structure plus len. A failed
                // read gives -1 and skips the loop.
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // Events on the directory itself carry no name and have len 0. After a match
                    // the rest of the buffer is dropped, so a later call does not see those
                    // events.
                    if (event->len > 0 && name == event->name) {
                        return true;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
                return false;
            },
            timeoutMs);
    }

private:
    int m_fd;
};

// A message as a mail server stores it: header in ASCII, the German words as UTF-8 encoded words.
std::string storedMessage(const std::string& subjectHeader) {
    // In this encoding an underscore stands for a blank and =C3=BC for the two UTF-8 bytes of the
    // u umlaut. subjectHeader goes in unchanged, so a caller has to encode words outside ASCII
    // itself.
    return "From: =?UTF-8?Q?J=C3=BCrgen_Wei=C3=9F?= <j.weiss@example.org>\r\nTo: korvalo@example.org\r\n"
           "Subject: " +
           subjectHeader + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText\r\n";
}

} // namespace

// The old message lies in cur/ and must never be reported; the new one arrives in new/ while the
// program runs.
TEST_F(LastMailTest, MaildirInboxReportsOnlyWhatArrivesAfterStart) {
    const std::string maildir = m_run.path("Maildir");
    for (const char* sub : {"/cur", "/new", "/tmp"}) {
        QDir().mkpath(QString::fromStdString(maildir + sub));
    }
    m_run.writeProfiles(
        "[Microsoft Outlook]\naddress = Korvalo <korvalo@example.org>\nsmtp = sendmail:/usr/sbin/sendmail\n"
        "inbox = maildir:" +
        maildir + "\n");
    const std::string before = maildir + "/cur/1.vorher:2,S";
    writeFile(before, storedMessage("Schon da"));
    // Received an hour ago: receive times have whole seconds.
    const timespec anHourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, before.c_str(), anHourAgo, 0), 0);
    // Created only after the old message has been written, or the test's own opening of that file
    // would pass for the program's first poll.
    OpenWatch opened(maildir + "/cur");

    MonitoringRun korvalo(m_run);
    // The first poll reads the message that was there at start.
    ASSERT_TRUE(opened.waitForOpen("1.vorher:2,S")) << korvalo.errors();
    EXPECT_FALSE(fileExists(m_run.path("last.txt")));

    // Written in tmp/ and then renamed, as Maildir delivery does: the rename is a single step, so
    // the program cannot find a half-written message in new/.
    writeFile(maildir + "/tmp/2.neu", storedMessage("=?UTF-8?Q?M=C3=A4rz_=E2=80=93_Abrechnung?="));
    ASSERT_EQ(::rename((maildir + "/tmp/2.neu").c_str(), (maildir + "/new/2.neu").c_str()), 0);
    // The UTF-8 bytes E2 80 93 are the en dash and come out as the single byte \x96, just as C3 A4
    // becomes \xE4.
    const std::vector<std::string> lines = crlfLines(korvalo.waitForLastMail("M\xE4rz \x96 Abrechnung"));
    ASSERT_EQ(lines.size(), 5u) << korvalo.errors();
    EXPECT_TRUE(isWritingTime(lines[0])) << lines[0];
    EXPECT_EQ(lines[1], "j.weiss@example.org");
    EXPECT_EQ(lines[2], "J\xFCrgen Wei\xDF");
    EXPECT_EQ(lines[3], "M\xE4rz \x96 Abrechnung");
    // This subject has neither a colon nor a dot, and the fifth line equals the fourth.
    EXPECT_EQ(lines[4], "M\xE4rz \x96 Abrechnung");
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(korvalo.running()) << korvalo.errors();
    EXPECT_EQ(korvalo.errors(), "");
}
