/*
 * Starts the real binary with a template key and values and checks the exit status, standard
 * error, the log and the mails in the local mailbox. BinaryTest gives each test a new run with the
 * same template table. A test that looks at the log creates an empty Korvalo.log first, because
 * the program does not create one itself. Values go in as QString arguments and come back out as
 * Windows-1252 bytes.
 */
#include "support/BinaryRun.h"
#include "support/TestSupport.h"
#include "transport/Mime.h"

#include <QDir>

#include <gtest/gtest.h>

using testsupport::BinaryRun;
using testsupport::fileExists;
using testsupport::logMessages;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Windows-1252 bytes: \xFC\xDF is üß and \x80 the euro sign. The literal is split before the e,
// which the hex escape would otherwise take as a further digit. The last column holds the key
// given on the command line.
const std::string kCfg = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n"
                         "\tRechnung\tanna@example.org; bob@example.org\tRechnung %1\tGr\xFC\xDF"
                         "e, %1: 5 \x80\tRechnung\r\n"
                         "\tNeun\tanna@example.org\tS\tWert %9\tNeun\r\n";

std::vector<std::string> mailsIn(const std::string& dir) {
    std::vector<std::string> mails;
    for (const std::string& name : testsupport::fileNames(dir)) {
        mails.push_back(readFile(dir + name));
    }
    return mails;
}

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(m_run.path("Korvalo.cfg"), kCfg); }
    std::string mailbox() const { return m_run.path("data/korvalo/mailbox/"); }
    // A Maildir holds a delivered mail in new/ or cur/, so both are read; the order is by folder,
    // not by arrival.
    std::vector<std::string> inbox() const {
        auto mails = mailsIn(mailbox() + "new/");
        for (auto& m : mailsIn(mailbox() + "cur/")) {
            mails.push_back(m);
        }
        return mails;
    }

    BinaryRun m_run;
};

} // namespace

// Follows %1 = Herr Müller through subject, body and log line. The table names two recipients, yet
// one mail is expected in the inbox, carrying both addresses.
TEST_F(BinaryTest, UnattendedSendLandsInTheLocalMailboxAndTheLog) {
    writeFile(m_run.path("Korvalo.log"), "");
    const auto r = m_run.run({QStringLiteral("Rechnung"), QStringLiteral("Herr Müller")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.crashed);
    // Sent, but not out of the machine: the user must learn that each time.
    EXPECT_EQ(r.err, "korvalo: kein Mailkonto eingerichtet: Mail im lokalen Postfach " +
                         m_run.path("data/korvalo/mailbox") + " abgelegt\n");
    EXPECT_EQ(logMessages(m_run.path("Korvalo.log")), (std::vector<std::string>{"Mail wurde gesendet. Text=Gr\xFC\xDF"
                                                                                "e, Herr M\xFCller: 5 \x80"}));

    const auto mails = inbox();
    ASSERT_EQ(mails.size(), 1u);
    const mapi::ReceivedMail mail = mime::parse(mails[0]);
    EXPECT_EQ(mail.subject, "Rechnung Herr M\xFCller");
    // Line breaks at the end of the body are cut off before comparing; for an empty body npos + 1
    // wraps to 0 and substr gives an empty string.
    EXPECT_EQ(mail.text.substr(0, mail.text.find_last_not_of("\r\n") + 1), "Gr\xFC\xDF"
                                                                           "e, Herr M\xFCller: 5 \x80");
    EXPECT_NE(mails[0].find("anna@example.org"), std::string::npos);
    EXPECT_NE(mails[0].find("bob@example.org"), std::string::npos);
    EXPECT_EQ(mailsIn(mailbox() + ".Sent/cur/").size(), 1u);
    EXPECT_TRUE(mailsIn(mailbox() + ".Outbox/cur/").empty());
    EXPECT_TRUE(mailsIn(mailbox() + ".Outbox/new/").empty());
}

TEST_F(BinaryTest, KeyNamingNoTemplateSendsNothingWritesNothingExits65) {
    writeFile(m_run.path("Korvalo.log"), "");
    const auto r = m_run.run({QStringLiteral("Unbekannt"), QStringLiteral("x")});
    EXPECT_EQ(r.exitCode, 65) << r.err;
    // The log file exists here, so its staying empty shows that nothing was logged, not that
    // logging was off.
    EXPECT_EQ(readFile(m_run.path("Korvalo.log")), "");
    EXPECT_TRUE(inbox().empty());
    EXPECT_EQ(readFile(m_run.path("Korvalo.cfg")), kCfg);
}

TEST_F(BinaryTest, WithoutTheLogFileNoLogAppears) {
    const auto r = m_run.run({QStringLiteral("Rechnung")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fileExists(m_run.path("Korvalo.log")));
    EXPECT_EQ(inbox().size(), 1u);
}

// The key is the first of eleven arguments, so %9 takes the tenth, v9. If the key counted as %1,
// the text would be "Wert v8".
TEST_F(BinaryTest, ElevenParametersFillPercentNineFromTheTenth) {
    QStringList args = {QStringLiteral("Neun")};
    for (int i = 1; i <= 10; ++i) {
        args << QStringLiteral("v%1").arg(i);
    }
    const auto r = m_run.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto mails = inbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mime::parse(mails[0]).text.substr(0, 7), "Wert v9");
}

// The leading ? makes the run attended: the mail goes out as before, but the outcome is announced
// on standard error and the process waits to be ended.
TEST_F(BinaryTest, AttendedSendShowsTheOutcomeAndStaysUntilTerminated) {
    const auto r = m_run.runUntilTerminated({QStringLiteral("?Rechnung"), QStringLiteral("X")},
                                            "Information: Mail wurde gesendet.");
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Information: Mail wurde gesendet."), std::string::npos) << r.err;
    EXPECT_EQ(inbox().size(), 1u);
}

TEST_F(BinaryTest, InteractiveRunStaysUpUntilTerminatedAndSavesNothing) {
    const auto r = m_run.runUntilTerminated({});
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Compared byte for byte, so even writing the same table back in another form would fail.
    EXPECT_EQ(readFile(m_run.path("Korvalo.cfg")), kCfg);
}

TEST_F(BinaryTest, LogonFailureUnattendedIsShownLoggedAndExits69) {
    writeFile(m_run.path("Korvalo.log"), "");
    // With only a profile of another name the logon fails, whereas the tests that write no
    // profiles deliver to the local mailbox.
    m_run.writeProfiles("[Anderes Profil]\n");
    const auto r = m_run.run({QStringLiteral("Rechnung")});
    EXPECT_EQ(r.exitCode, 69) << r.err;
    EXPECT_EQ(r.err.find("Fehler: Korvalo: Logon gescheitert!\n"), 0u) << r.err;
    // On the way out the never logged-on monitor session fails its logoff in the standard error box.
    EXPECT_NE(r.err.find("\nKorvalo: "), std::string::npos) << r.err;
    // No value was passed, so %1 stays in the logged text as the table has it.
    EXPECT_EQ(logMessages(m_run.path("Korvalo.log")), (std::vector<std::string>{"Logon gescheitert. Text=Gr\xFC\xDF"
                                                                                "e, %1: 5 \x80"}));
}

TEST_F(BinaryTest, UnattendedSendNeverTouchesTheDisplay) {
    // A display that does not exist: loading the windowing platform would abort the run.
    m_run.environment().insert(QStringLiteral("DISPLAY"), QStringLiteral(":4711"));
    const auto r = m_run.run({QStringLiteral("Rechnung"), QStringLiteral("x")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(inbox().size(), 1u);
}

TEST_F(BinaryTest, ValuesCannotAddHeaders) {
    const auto r = m_run.run({QStringLiteral("Rechnung"), QStringLiteral("X\r\nBcc: evil@example.org")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto mails = inbox();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& mail = mails[0];
    // The text template repeats the value, so the body may well hold a Bcc: line. Only the block
    // before the first blank line is searched, and only for lines that begin with the name.
    const std::string headers = mail.substr(0, mail.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("\nbcc:"), std::string::npos) << headers;
    EXPECT_EQ(mime::parse(mail).subject.find('\n'), std::string::npos);
}

TEST_F(BinaryTest, RecipientValueWithALineBreakDoesNotResolve) {
    writeFile(m_run.path("Korvalo.log"), "");
    // Replaces the table from SetUp with one whose recipient is the argument itself.
    writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n\tx\t%1\tS\tText\tAn\r\n");
    const auto r = m_run.run({QStringLiteral("An"), QStringLiteral("anna@example.org\nBcc: evil@example.org")});
    // Trimming cannot reach the line break inside the name, so the one recipient stays unknown; in the log the
    // line break is a blank, so it cannot forge an entry of its own.
    EXPECT_EQ(r.exitCode, 75) << r.err;
    EXPECT_TRUE(inbox().empty());
    EXPECT_EQ(logMessages(m_run.path("Korvalo.log")),
              (std::vector<std::string>{"Empf\xE4nger anna@example.org Bcc: evil@example.org unbekannt. Text=Text",
                                        "Mail wurde nicht gesendet. Text=Text"}));
}
