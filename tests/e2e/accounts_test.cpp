#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/TestSupport.h"
#include "transport/Profile.h"
#include "transport/RemoteAccount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using testsupport::BinaryRun;
using testsupport::logMessages;
using testsupport::MailServers;
using testsupport::MonitoringRun;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

/// The binary against the fixture's Postfix and Dovecot with anna's account.
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = MailServers::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        m_servers = &MailServers::instance();
        for (const char* user : {"anna", "bert"}) {
            m_servers->clearMailbox(user);
        }
        writeFile(m_run.path("Korvalo.log"), "");
    }

    /// Anna's profile: submission with STARTTLS, her password in a file, the fixture's CA; with her IMAP inbox
    /// unless inbox is false. extra: further lines.
    std::string annasProfile(const std::string& password, bool inbox = true, const std::string& extra = "") {
        const std::string passwordFile = m_run.path("anna.password");
        writeFile(passwordFile, password + "\n");
        ::chmod(passwordFile.c_str(), 0600);
        std::string profile = "[Microsoft Outlook]\naddress = Anna <" + m_servers->address("anna") +
                              ">\nsmtp = smtp://127.0.0.1:" + m_servers->value("SUBMISSION_PORT") +
                              "\nuser = " + m_servers->address("anna") + "\npassword-file = " + passwordFile +
                              "\ncafile = " + m_servers->value("CAFILE") + "\n";
        if (inbox) {
            profile += "inbox = imap://127.0.0.1:" + m_servers->value("IMAP_PORT") + "/INBOX\n";
        }
        return profile + extra;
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

    mapi::RemoteAccount bert(mapi::parseProfile("[Bert]\naddress = " + m_servers->address("bert") + "\nsmtp = smtp://127.0.0.1:" +
                                                    m_servers->value("SUBMISSION_PORT") +
                                                    "\nuser = " + m_servers->address("bert") +
                                                    "\npassword-command = printf %s " +
                                                    m_servers->password("bert") + "\ncafile = " +
                                                    m_servers->value("CAFILE") + "\n",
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
