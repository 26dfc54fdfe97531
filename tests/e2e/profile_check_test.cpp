/*
 * Runs the program with --check and compares its exit code and its step-by-step report with what
 * each mail profile should give. The first test uses the test mail servers and varies password and
 * ports; the second needs only local files and also covers a run without profiles. Both write the
 * profiles file anew before each case in their tables, so a run sees that case's settings alone.
 */
#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::BinaryRun;
using testsupport::MailServers;
using testsupport::writeFile;

namespace {

class ProfileCheckTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the body can use m_servers without a
    // null check.
    void SetUp() override {
        m_servers = MailServers::forTest({"anna"});
        if (!m_servers) {
            GTEST_SKIP() << *MailServers::unavailableReason();
        }
    }

    // The ports are text because they are also joined into URLs and expected report lines. The
    // IMAP port goes through std::stoi, which throws if it doesn't start with a number.
    std::string profile(const std::string& password, const std::string& smtpPort, const std::string& imapPort) {
        MailServers::Account anna(m_run.path("anna.password"));
        anna.password = password;
        anna.smtp = "smtp://127.0.0.1:" + smtpPort;
        anna.imapPort = std::stoi(imapPort);
        return m_servers->profile(anna);
    }

    MailServers* m_servers = nullptr;
    BinaryRun m_run;
};

} // namespace

TEST_F(ProfileCheckTest, ReportsEachStepOfAGoodAWrongPasswordAndAnUnreachableProfile) {
    // One mail in the inbox, so the count is seen to be read.
    m_run.writeProfiles(
        profile(m_servers->password("anna"), m_servers->value("SUBMISSION_PORT"), m_servers->value("IMAP_PORT")));
    // The last column holds the key k that the next run is given, and the recipient is Anna
    // herself, so the mail lands in the inbox that --check later counts.
    writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n\tx\t" + m_servers->address("anna") + "\tS\tT\tk\r\n");
    ASSERT_EQ(m_run.run({QStringLiteral("k")}).exitCode, 0);
    ASSERT_EQ(m_servers->waitForMessages("anna", 1).size(), 1u);

    const std::string user = "\xE2\x80\x9E" + m_servers->address("anna") + "\xE2\x80\x9C";
    struct Case {
        const char* what;
        std::string password;
        std::string smtpPort;
        std::string imapPort;
        int status;
        std::vector<std::string> lines; // each must stand in the report
    };
    // With a wrong password both logins are reported as failed, yet the result line names the SMTP
    // login, the first of the two. The unreachable case sets both ports to 1, where no connection
    // is expected.
    const std::vector<Case> cases = {
        {"good",
         m_servers->password("anna"),
         m_servers->value("SUBMISSION_PORT"),
         m_servers->value("IMAP_PORT"),
         0,
         {"Profildatei: " + m_run.path("config/korvalo/profiles.ini") + "\n", "Abschnitt: [Microsoft Outlook]\n",
          "SMTP smtp://127.0.0.1:" + m_servers->value("SUBMISSION_PORT") + "\n  Begr\xC3\xBC\xC3\x9Fung: ",
          "  TLS: TLSv1.", "  Zertifikat: ", "  AUTH: PLAIN", "  Anmeldung als " + user + ": angenommen\nIMAP",
          "  Anmeldung als " + user + ": angenommen\n  Posteingang \xE2\x80\x9EINBOX\xE2\x80\x9C: 1 Nachricht\n",
          "  Gesendet: \xE2\x80\x9ESent\xE2\x80\x9C (SPECIAL-USE), vorhanden\n", "Ergebnis: alles in Ordnung\n"}},
        {"wrong password",
         "falsch-geheim",
         m_servers->value("SUBMISSION_PORT"),
         m_servers->value("IMAP_PORT"),
         69,
         {"  AUTH: PLAIN", "  FEHLER bei SMTP-Anmeldung: ", "  FEHLER bei IMAP-Anmeldung: ",
          "Ergebnis: gescheitert bei SMTP-Anmeldung\n"}},
        {"unreachable",
         m_servers->password("anna"),
         "1",
         "1",
         69,
         {"  FEHLER bei SMTP-Verbindung: ", "keine Verbindung", "  FEHLER bei IMAP",
          "Ergebnis: gescheitert bei SMTP-Verbindung\n"}},
    };
    for (const Case& c : cases) {
        m_run.writeProfiles(profile(c.password, c.smtpPort, c.imapPort));
        const auto r = m_run.run({QStringLiteral("--check")}, 60000);
        EXPECT_EQ(r.exitCode, c.status) << c.what << ":\n" << r.out << r.err;
        // Each entry is searched for on its own, so the order of the entries goes unchecked. Only
        // an entry with a line break inside, such as the accepted SMTP login followed by IMAP,
        // ties neighbouring lines together.
        for (const std::string& line : c.lines) {
            EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << line << "\n" << r.out;
        }
        // The password must appear in neither stream, whether the servers accept it or not.
        EXPECT_EQ(r.out.find(c.password), std::string::npos) << c.what << ":\n" << r.out;
        EXPECT_EQ(r.err.find(c.password), std::string::npos) << c.what << ":\n" << r.err;
    }
    // A test login sends nothing.
    ASSERT_TRUE(m_servers->waitForEmptyQueue());
    // Counted only once the queue is empty, so that a mail sent by one of the checks would have
    // left it by now. The one file expected is the mail sent at the start.
    EXPECT_EQ(m_servers->messageFiles("anna").size(), 1u);
}

// Without a server: the sendmail program and the Maildirs are looked at where they are; without profiles the local
// mailbox.
TEST(ProfileCheckLocalTest, SendmailMaildirAndTheLocalMailbox) {
    BinaryRun run;
    // Captures run by reference, so each call checks the profiles file as it stands at that
    // moment.
    const auto check = [&run] { return run.run({QStringLiteral("--check")}); };
    const auto noProfiles = check();
    EXPECT_EQ(noProfiles.exitCode, 0) << noProfiles.out;
    EXPECT_NE(noProfiles.out.find("Keine Mailkonten eingerichtet (" + run.path("config/korvalo/profiles.ini") +
                                  " fehlt)\nLokales Postfach "),
              std::string::npos)
        << noProfiles.out;

    for (const char* sub : {"in/new", "in/cur", "in/tmp"}) {
        QDir().mkpath(QString::fromStdString(run.path(sub)));
    }
    writeFile(run.path("sendmail"), "#!/bin/sh\nexit 0\n");
    ::chmod(run.path("sendmail").c_str(), 0755);
    // Doesn't get the chmod that the sendmail script gets: the file exists, so the error expected
    // below is about permission, not absence.
    writeFile(run.path("nicht-ausfuehrbar"), "");
    struct Case {
        std::string smtp;
        std::string sent;
        int status;
        // One contiguous piece of the report, so the order of the lines in it is checked too.
        std::string holds;
    };
    // The two missing Maildirs differ in their parent. gesendet would lie directly in the run's
    // directory, which exists, and passes with 0; for nicht/da the parent is missing as well, and
    // the check ends with 69.
    const std::vector<Case> cases = {
        {"sendmail:" + run.path("sendmail"), "maildir:" + run.path("gesendet"), 0,
         "  Programm: ausf\xC3\xBChrbar\nPosteingang maildir:" + run.path("in") +
             "\n  Maildir: lesbar\nGesendet maildir:" + run.path("gesendet") +
             "\n  Maildir: fehlt noch, wird bei der ersten Kopie angelegt\nErgebnis: alles in Ordnung\n"},
        {"sendmail:" + run.path("nicht-ausfuehrbar"), "maildir:" + run.path("in"), 69,
         "  FEHLER bei sendmail: Programm " + run.path("nicht-ausfuehrbar") + " nicht ausf\xC3\xBChrbar\n"},
        {"sendmail:" + run.path("sendmail"), "maildir:" + run.path("nicht/da"), 69,
         "  FEHLER bei Gesendet: " + run.path("nicht/da") + " ist kein Maildir (new/ fehlt)\n"},
    };
    for (const Case& c : cases) {
        run.writeProfiles("[Microsoft Outlook]\naddress = a@example.org\nsmtp = " + c.smtp +
                          "\ninbox = maildir:" + run.path("in") + "\nsent = " + c.sent + "\n");
        const auto r = check();
        EXPECT_EQ(r.exitCode, c.status) << r.out;
        EXPECT_NE(r.out.find(c.holds), std::string::npos) << c.holds << "\n" << r.out;
    }
}
