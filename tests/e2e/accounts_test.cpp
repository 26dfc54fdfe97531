#include "platform/Codec.h"
#include "platform/Text.h"
#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/ScriptedServer.h"
#include "support/TcpForwarder.h"
#include "support/TestSupport.h"
#include "transport/Profile.h"
#include "transport/RemoteAccount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using testsupport::BinaryRun;
using testsupport::logMessages;
using testsupport::MailServers;
using testsupport::MonitoringRun;
using testsupport::ScriptedServer;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

/// The binary against the fixture's Postfix and Dovecot with anna's account.
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_servers = MailServers::forTest({"anna", "bert"});
        if (m_servers == nullptr) {
            GTEST_SKIP() << MailServers::unavailableReason().value_or("");
        }
        writeFile(m_run.path("Korvalo.log"), "");
    }

    /// Anna's profile: submission with STARTTLS, her password in a file, the fixture's CA; with her IMAP inbox
    /// unless inbox is false. extra: further lines.
    std::string annasProfile(const std::string& password, bool inbox = true, const std::string& extra = "") {
        MailServers::Account anna(m_run.path("anna.password"));
        anna.password = password;
        anna.imapPort = inbox ? 0 : -1;
        anna.extra = extra;
        return m_servers->profile(anna);
    }

    /// One template with key k to the recipients, text "Text".
    void templateTo(const std::string& recipients) {
        writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n\tx\t" + recipients + "\tBetreff\tText\tk\r\n");
    }

    std::vector<std::string> log() const { return logMessages(m_run.path("Korvalo.log")); }

    /// The lines of standard error.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            result.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }

    MailServers* m_servers = nullptr;
    BinaryRun m_run;
};

} // namespace

// A wrong password is a refused logon whether or not the profile has an inbox: a caller that tries again on 75
// must not try a wrong password for ever.
TEST_F(AccountsTest, RefusedLoginIsALogonFailureAlsoWithoutAnInbox) {
    for (const bool inbox : {false, true}) {
        SCOPED_TRACE(inbox ? "with inbox" : "SMTP only");
        m_run.writeProfiles(annasProfile("falsch-4711", inbox));
        writeFile(m_run.path("Korvalo.log"), "");
        templateTo(m_servers->address("bert"));
        const auto r = m_run.run({QStringLiteral("k")});
        EXPECT_EQ(r.exitCode, 69) << r.err;
        EXPECT_EQ(log(), std::vector<std::string>{"Logon gescheitert. Text=Text"});
        EXPECT_NE(r.err.find("korvalo: Logon gescheitert: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("abgelehnt (Benutzer oder Kennwort falsch)"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("falsch-4711"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(m_servers->waitForEmptyQueue());
    EXPECT_TRUE(m_servers->messageFiles("bert").empty());
}

// Each recipient the server refuses gets a line of its own on standard error with the server's reply, beside
// the log line the unattended send writes for it.
TEST_F(AccountsTest, EachRefusedRecipientIsExplainedWithTheServersReply) {
    m_run.writeProfiles(annasProfile(m_servers->password("anna"), false));
    const std::string niemand = "niemand@" + m_servers->domain();
    const std::string keiner = "keiner@" + m_servers->domain();
    templateTo(niemand + "; " + m_servers->address("bert") + "; " + keiner);
    const auto r = m_run.run({QStringLiteral("k")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(log(), (std::vector<std::string>{"Empf\xE4nger " + niemand + " unbekannt. Text=Text",
                                               "Empf\xE4nger " + keiner + " unbekannt. Text=Text",
                                               "Mail wurde gesendet. Text=Text"}));
    const std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& address = i == 0 ? niemand : keiner;
        EXPECT_TRUE(err[i].starts_with("korvalo: Empf\xC3\xA4nger " + address + " unbekannt: 550 5.1.1 <" + address +
                                       ">: Recipient address rejected"))
            << err[i];
    }
    EXPECT_EQ(m_servers->waitForMessages("bert", 1).size(), 1u);
}

// An empty inbox is read, not failed: no log line and no new login from poll to poll. The first mail that arrives
// is reported.
TEST_F(AccountsTest, EmptyInboxIsPolledWithoutLogLinesOrNewLogins) {
    m_run.writeProfiles(annasProfile(m_servers->password("anna")));
    writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n");
    const std::size_t logins = m_servers->imapLogins("anna");
    const std::size_t earlier = m_servers->imapCommands("anna").size();
    MonitoringRun korvalo(m_run);
    // Each poll asks with a NOOP whether mail came.
    const auto polls = [&] {
        const std::vector<MailServers::ImapCommand> commands = m_servers->imapCommands("anna");
        return std::count_if(commands.begin() + static_cast<std::ptrdiff_t>(earlier), commands.end(),
                             [](const auto& c) { return c.command.starts_with("NOOP"); });
    };
    ASSERT_TRUE(waitUntil([&] { return polls() >= 4 || !korvalo.running(); })) << korvalo.errors();
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(m_servers->imapLogins("anna") - logins, 1u);

    mapi::RemoteAccount bert(mapi::parseProfile("[Bert]\naddress = " + m_servers->address("bert") +
                                                    "\nsmtp = smtp://127.0.0.1:" + m_servers->value("SUBMISSION_PORT") +
                                                    "\nuser = " + m_servers->address("bert") +
                                                    "\npassword-command = printf %s " + m_servers->password("bert") +
                                                    "\ncafile = " + m_servers->value("CAFILE") + "\n",
                                                "Bert", m_run.path("bert.ini")));
    mapi::OutgoingMail mail;
    mail.subject = "Die erste";
    mail.text = "Text";
    mail.recipients = {{"Anna", {"", m_servers->address("anna")}}};
    bert.send(mail, false);
    EXPECT_NE(korvalo.waitForLastMail("Die erste").find("\r\nDie erste\r\n"), std::string::npos) << korvalo.errors();
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(korvalo.errors(), "");
}

namespace {

/// A submission server that lets anyone in and refuses unbekannt@example.org with reply; the rest gets the mail.
void submission(ScriptedServer::Connection& c, const std::string& reply) {
    c.write("220 mail.example.org ESMTP\r\n");
    while (const std::optional<std::string> line = c.readLine()) {
        const auto is = [&](const char* command) { return line->rfind(command, 0) == 0; };
        if (is("EHLO")) {
            c.write("250-mail.example.org\r\n250 AUTH PLAIN\r\n");
        } else if (is("AUTH PLAIN")) {
            if (*line == "AUTH PLAIN") {
                c.write("334 \r\n");
                c.readLine();
            }
            c.write("235 2.7.0 Authentication successful\r\n");
        } else if (is("MAIL FROM:")) {
            c.write("250 2.1.0 Ok\r\n");
        } else if (is("RCPT TO:<unbekannt@")) {
            c.write("550 5.1.1 <unbekannt@example.org>: " + reply + "\r\n");
        } else if (is("RCPT TO:")) {
            c.write("250 2.1.5 Ok\r\n");
        } else if (is("DATA")) {
            c.write("354 End data with <CR><LF>.<CR><LF>\r\n");
            for (std::optional<std::string> data = c.readLine(); data && *data != "."; data = c.readLine()) {
            }
            c.write("250 2.0.0 Ok: queued\r\n");
        } else if (is("QUIT")) {
            c.write("221 2.0.0 Bye\r\n");
            return;
        } else {
            c.write("502 5.5.2 Error: command not recognized\r\n");
        }
    }
}

/// An IMAP server that lets anyone in, lists every folder asked for and refuses each APPEND with reply.
void refusingImap(ScriptedServer::Connection& c, const std::string& reply) {
    c.write("* OK IMAP4rev1 ready\r\n");
    while (const std::optional<std::string> line = c.readLine()) {
        const std::size_t space = line->find(' ');
        const std::string tag = line->substr(0, space);
        const std::string command = space == std::string::npos ? "" : line->substr(space + 1);
        const auto is = [&](const char* name) { return command.rfind(name, 0) == 0; };
        if (is("CAPABILITY")) {
            c.write("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag + " OK done\r\n");
        } else if (is("AUTHENTICATE PLAIN")) {
            if (command == "AUTHENTICATE PLAIN") {
                c.write("+ \r\n");
                c.readLine();
            }
            c.write(tag + " OK Logged in\r\n");
        } else if (is("LIST ")) {
            c.write("* LIST () \"/\" " + command.substr(command.rfind(' ') + 1) + "\r\n" + tag + " OK done\r\n");
        } else if (is("APPEND ")) {
            const std::size_t open = command.rfind('{');
            const bool nonSynchronizing = command.ends_with("+}");
            if (!nonSynchronizing) {
                c.write("+ Ready for literal data\r\n");
            }
            c.read(std::stoul(command.substr(open + 1)));
            c.readLine();
            c.write(tag + " NO [CANNOT] " + reply + "\r\n");
        } else if (is("LOGOUT")) {
            c.write("* BYE Logging out\r\n" + tag + " OK done\r\n");
            return;
        } else {
            c.write(tag + " OK done\r\n");
        }
    }
}

struct EchoCase {
    const char* name;
    std::string password; // UTF-8
};

void PrintTo(const EchoCase& c, std::ostream* out) {
    *out << c.name;
}

class SecretEchoTest : public ::testing::TestWithParam<EchoCase> {};

} // namespace

// Servers that put the password into their refusals, raw and as Windows-1252 bytes: whatever reaches standard
// error or the log shows "***" in its place, for a password with umlauts, one with a tab, one of three characters.
TEST_P(SecretEchoTest, PasswordAServerEchoesIsHiddenInEveryForm) {
    const std::string& password = GetParam().password;
    const std::string reply = "Kennwort " + password + " oder " + codec::utf8ToAnsi(password) + " falsch";
    ScriptedServer smtp(ScriptedServer::Security::Tls, [&](ScriptedServer::Connection& c) { submission(c, reply); });
    ScriptedServer imap(ScriptedServer::Security::Tls, [&](ScriptedServer::Connection& c) { refusingImap(c, reply); });
    BinaryRun run;
    run.writeProfiles("[Microsoft Outlook]\naddress = anna@example.org\nsmtp = smtps://127.0.0.1:" +
                      std::to_string(smtp.port()) + "\nsent = imaps://127.0.0.1:" + std::to_string(imap.port()) +
                      "/Gesendet\nuser = anna@example.org\npassword-command = printf %s '" + password +
                      "'\ncafile = " + ScriptedServer::cafile() + "\n");
    writeFile(run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n"
                                       "\tx\tbekannt@example.org; unbekannt@example.org\tBetreff\tText\tteils\r\n"
                                       "\tx\tunbekannt@example.org\tBetreff\tText\tkeiner\r\n");
    writeFile(run.path("Korvalo.log"), "");
    // Sent to one, refused for the other, and the copy refused: a reason line for the recipient and the copy.
    const auto partly = run.run({QStringLiteral("teils")});
    EXPECT_EQ(partly.exitCode, 0) << partly.err;
    // Refused for the only recipient: not sent, with the reason.
    const auto none = run.run({QStringLiteral("keiner")});
    EXPECT_EQ(none.exitCode, 75) << none.err;

    const std::string shown = partly.err + none.err + codec::ansiToUtf8(testsupport::readFile(run.path("Korvalo.log")));
    std::size_t echoes = 0;
    for (std::size_t at = shown.find("Kennwort *** oder *** falsch"); at != std::string::npos;
         at = shown.find("Kennwort *** oder *** falsch", at + 1)) {
        ++echoes;
    }
    EXPECT_EQ(echoes, 3u) << shown;
    const std::string windows1252 = codec::utf8ToAnsi(password);
    for (const std::string& form : {password, codec::ansiToUtf8(text::printable(windows1252)),
                                    codec::ansiToUtf8(codec::utf8ToAnsi(windows1252))}) {
        EXPECT_EQ(shown.find(form), std::string::npos) << form << " in\n" << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, SecretEchoTest,
                         ::testing::Values(EchoCase{"Umlaute", "P\xC3\xA4ssw\xC3\xB6rt-9x"},
                                           EchoCase{"Tabulator", "Kenn\twort-7"}, EchoCase{"DreiZeichen", "k9Q"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program Korvalo starts gets standard input, output and error and nothing else: not the IMAP connection the
// profile keeps open, nor libcurl's socket pairs.
TEST_F(AccountsTest, ChildrenStartWithOnlyTheStandardDescriptors) {
    const std::string listing = m_run.path("fds");
    writeFile(m_run.path("fd-sendmail"), "#!/bin/sh\nexec /bin/ls -l /proc/self/fd >'" + listing + "' 2>&1\n");
    ::chmod(m_run.path("fd-sendmail").c_str(), 0755);
    std::string profile = annasProfile(m_servers->password("anna"));
    profile.replace(profile.find("smtp = "), profile.find('\n', profile.find("smtp = ")) - profile.find("smtp = "),
                    "smtp = sendmail:" + m_run.path("fd-sendmail"));
    m_run.writeProfiles(profile);
    templateTo(m_servers->address("bert"));
    const std::size_t logins = m_servers->imapLogins("anna");
    const auto r = m_run.run({QStringLiteral("k")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The inbox was logged in when the mail was handed over.
    EXPECT_EQ(m_servers->imapLogins("anna") - logins, 1u);
    const std::string fds = testsupport::readFile(listing);
    ASSERT_NE(fds.find(" 2 -> "), std::string::npos) << fds;
    for (const std::string& line : lines(fds)) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;
        }
        const std::size_t number = line.rfind(' ', arrow - 1) + 1;
        const int fd = std::stoi(line.substr(number, arrow - number));
        // Beside 0 to 2, only the directory ls reads.
        EXPECT_TRUE(fd <= 2 || line.substr(arrow + 4).starts_with("/proc/")) << line;
    }
}

// With core files allowed, a process that holds a password leaves none; one without a secret does, so cores are
// written here and the check can fail.
TEST_F(AccountsTest, AProcessHoldingAPasswordLeavesNoCoreFile) {
    const std::string pattern = testsupport::readFile("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern.front() == '|' || pattern.find('/') != std::string::npos) {
        GTEST_SKIP() << "core files do not go to the working directory here: " << pattern;
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_CORE, &saved);
    rlimit unlimited{saved.rlim_max, saved.rlim_max};
    if (saved.rlim_max != RLIM_INFINITY || ::setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        GTEST_SKIP() << "core files cannot be allowed";
    }
    for (const bool secret : {false, true}) {
        SCOPED_TRACE(secret ? "with a password" : "without a secret");
        BinaryRun run;
        writeFile(run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n");
        const std::size_t logins = m_servers->imapLogins("anna");
        if (secret) {
            const std::string passwordFile = run.path("anna.password");
            writeFile(passwordFile, m_servers->password("anna") + "\n");
            ::chmod(passwordFile.c_str(), 0600);
            run.writeProfiles("[Microsoft Outlook]\naddress = " + m_servers->address("anna") +
                              "\nsmtp = sendmail:/usr/sbin/sendmail\ninbox = imap://127.0.0.1:" +
                              m_servers->value("IMAP_PORT") + "/INBOX\nuser = " + m_servers->address("anna") +
                              "\npassword-file = " + passwordFile + "\ncafile = " + m_servers->value("CAFILE") + "\n");
        }
        MonitoringRun korvalo(run);
        // Logged on: the password is in memory, or the local mailbox is there.
        ASSERT_TRUE(waitUntil([&] {
            return (secret ? m_servers->imapLogins("anna") > logins
                           : testsupport::fileExists(run.path("data/korvalo/mailbox/cur"))) ||
                   !korvalo.running();
        })) << korvalo.errors();
        korvalo.signal(SIGABRT);
        ASSERT_TRUE(korvalo.waitForEnd(std::chrono::seconds(30)).has_value());
        EXPECT_EQ(korvalo.exitStatus(), QProcess::CrashExit);
        std::vector<std::string> cores;
        for (const std::string& name : testsupport::fileNames(run.dir())) {
            if (name.starts_with("core")) {
                cores.push_back(name);
                ::unlink(run.path(name).c_str());
            }
        }
        if (!secret && cores.empty()) {
            // Some machines take cores away from the working directory whatever the pattern says (a
            // container's kernel, a dumper outside): the check would prove nothing there.
            ::setrlimit(RLIMIT_CORE, &saved);
            GTEST_SKIP() << "a process without a secret left no core file either: cores are not written here";
        }
        EXPECT_EQ(cores.empty(), secret) << cores.size();
    }
    ::setrlimit(RLIMIT_CORE, &saved);
}

// SIGTERM while a poll waits for a server that stopped answering: the transfer is given up, no other poll or
// logon starts, and the program ends at once instead of waiting out the bound (28 s for the transfer, then as
// much for a new logon).
TEST_F(AccountsTest, TerminationDuringAStalledPollEndsAtOnce) {
    testsupport::TcpForwarder imap(m_servers->port("IMAP_PORT"));
    std::string profile = annasProfile(m_servers->password("anna"));
    profile.replace(profile.find(m_servers->value("IMAP_PORT") + "/INBOX"), m_servers->value("IMAP_PORT").size(),
                    std::to_string(imap.port()));
    m_run.writeProfiles(profile);
    writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n");
    const std::size_t earlier = m_servers->imapCommands("anna").size();
    MonitoringRun korvalo(m_run);
    const auto polls = [&] {
        const std::vector<MailServers::ImapCommand> commands = m_servers->imapCommands("anna");
        return std::count_if(commands.begin() + static_cast<std::ptrdiff_t>(earlier), commands.end(),
                             [](const auto& c) { return c.command.starts_with("NOOP"); });
    };
    ASSERT_TRUE(waitUntil([&] { return polls() >= 2 || !korvalo.running(); })) << korvalo.errors();
    // From now on the server hears nothing: the next poll's NOOP is held on its way.
    const std::size_t told = imap.bytesFromClients();
    imap.setDelay(std::chrono::hours(1));
    ASSERT_TRUE(waitUntil([&] { return imap.bytesFromClients() > told; })) << korvalo.errors();

    korvalo.signal(SIGTERM);
    const std::optional<std::chrono::milliseconds> took = korvalo.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(took.has_value()) << "still running a minute after SIGTERM";
    EXPECT_LT(*took, std::chrono::seconds(10)) << took->count() << " ms";
    EXPECT_EQ(korvalo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(korvalo.exitCode(), 0);
    EXPECT_EQ(korvalo.errors(), "");
    EXPECT_TRUE(log().empty());
}
