/*
 * Sends mail with the program through the test mail servers and follows it to its end: exit code,
 * log lines, standard error and the recipients' mailboxes. Each test writes a profile, an empty
 * log and a table with one template, then starts the program with the key from the template's last
 * column. The fixture asks for the accounts anna and bert and skips the tests when the servers are
 * not available.
 */
#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/TestSupport.h"
#include "transport/Profile.h"
#include "transport/RemoteAccount.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::BinaryRun;
using testsupport::logMessages;
using testsupport::MailServers;
using testsupport::writeFile;

namespace {

class RealServersTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_servers = MailServers::forTest({"anna", "bert"});
        if (m_servers == nullptr) {
            GTEST_SKIP() << MailServers::unavailableReason().value_or("");
        }
    }

    /// Anna's account: submission with STARTTLS, her IMAP inbox, the fixture's CA.
    std::string annasProfile() {
        MailServers::Account anna(m_run.path("anna.password"));
        anna.displayName = "Anna M\xC3\xBCller";
        return m_servers->profile(anna);
    }

    MailServers* m_servers = nullptr;
    BinaryRun m_run;
};

} // namespace

TEST_F(RealServersTest, UnattendedSendGoesThroughPostfixAndIsThenTheNewestMailOfTheInbox) {
    m_run.writeProfiles(annasProfile());
    writeFile(m_run.path("Korvalo.log"), "");
    writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n\tx\t" + m_servers->address("anna") + "; " +
                                             m_servers->address("bert") +
                                             "\tRechnung f\xFCr %1\tGr\xFC\xDF"
                                             "e, 5 \x80\tRechnung\r\n");
    // The second argument is UTF-8 and replaces %1 in the subject, which is expected back in
    // Windows-1252 below.
    const auto r = m_run.run({QStringLiteral("Rechnung"), QStringLiteral("Herrn Müller")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(logMessages(m_run.path("Korvalo.log")), (std::vector<std::string>{"Mail wurde gesendet. Text=Gr\xFC\xDF"
                                                                                "e, 5 \x80"}));
    // Delivery goes on after the program has ended, so Anna's copy must have arrived before her
    // inbox is read.
    m_servers->waitForMessages("anna", 1);
    m_servers->waitForMessages("bert", 1);

    // Reads the inbox over IMAP with the same profile the program used, so the decoded subject and
    // sender are compared, not the raw message.
    mapi::RemoteAccount account(mapi::loadProfile(m_run.path("config/korvalo/profiles.ini"), "Microsoft Outlook"));
    account.connect();
    const auto newest = account.newestInboxMail();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->subject, "Rechnung f\xFCr Herrn M\xFCller");
    EXPECT_EQ(newest->senderAddress, m_servers->address("anna"));
    EXPECT_EQ(newest->senderName, "Anna M\xFCller");
}

TEST_F(RealServersTest, RefusedRecipientUnattendedIsLoggedAndTheOthersGetTheMail) {
    m_run.writeProfiles(annasProfile());
    writeFile(m_run.path("Korvalo.log"), "");
    const std::string refused = "niemand@" + m_servers->domain();
    writeFile(m_run.path("Korvalo.cfg"),
              "\tB\tE\tS\tT\tP\r\n\tx\t" + refused + "; " + m_servers->address("bert") + "\tS\tText\tk\r\n");
    const auto r = m_run.run({QStringLiteral("k")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The refused address gets a line of its own before the success line, and the exit code stays
    // 0 because Bert could still be served.
    EXPECT_EQ(logMessages(m_run.path("Korvalo.log")),
              (std::vector<std::string>{"Empf\xE4nger " + refused + " unbekannt. Text=Text",
                                        "Mail wurde gesendet. Text=Text"}));
    EXPECT_EQ(m_servers->waitForMessages("bert", 1).size(), 1u);
}

TEST_F(RealServersTest, WrongPasswordFailsTheLogonTestAndTheSend) {
    std::string profile = annasProfile();
    // Overwrites the password file after the profile text is built: the profile stays the same and
    // only the password behind it is wrong.
    writeFile(m_run.path("anna.password"), "falsch\n");
    m_run.writeProfiles(profile);
    writeFile(m_run.path("Korvalo.log"), "");
    writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n\tx\t" + m_servers->address("bert") + "\tS\tText\tk\r\n");
    const auto r = m_run.run({QStringLiteral("k")});
    EXPECT_EQ(r.exitCode, 69) << r.err;
    EXPECT_EQ(r.err.find("Fehler: Korvalo: Logon gescheitert!\n"), 0u) << r.err;
    EXPECT_EQ(r.err.find("falsch"), std::string::npos) << r.err;
    EXPECT_EQ(logMessages(m_run.path("Korvalo.log")), (std::vector<std::string>{"Logon gescheitert. Text=Text"}));
    EXPECT_TRUE(m_servers->messageFiles("bert").empty());
}

TEST_F(RealServersTest, ASentCopyTheServerRefusesLeavesTheSendDoneAndSaysWhyOnStandardError) {
    // The sent line is appended to the finished text, so annasProfile() must end with a line break
    // and within the account's section. The server is expected to refuse a/b as a mailbox name.
    m_run.writeProfiles(annasProfile() + "sent = imap://127.0.0.1:" + m_servers->value("IMAP_PORT") + "/a/b\n");
    writeFile(m_run.path("Korvalo.log"), "");
    writeFile(m_run.path("Korvalo.cfg"),
              "\tB\tE\tS\tT\tP\r\n\tx\t" + m_servers->address("bert") + "\tKopie\tText\tk\r\n");
    const auto r = m_run.run({QStringLiteral("k")});
    // The mail is already delivered when storing the copy fails, so exit code and log report
    // success and only standard error tells of the copy.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(logMessages(m_run.path("Korvalo.log")), std::vector<std::string>{"Mail wurde gesendet. Text=Text"});
    EXPECT_EQ(m_servers->waitForMessages("bert", 1).size(), 1u);
    EXPECT_EQ(r.err.rfind("korvalo: Kopie der gesendeten Mail nicht abgelegt: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Invalid mailbox name"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(m_servers->password("anna")), std::string::npos) << r.err;
}
