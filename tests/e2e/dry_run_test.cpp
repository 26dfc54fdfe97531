/*
 * Runs the program with --dry-run and checks its output, exit status and lack of side effects. The
 * first test compares the printed message with the one a real send delivers to Dovecot, after both
 * pass through parse and the fields that must differ are removed or evened out. The second goes
 * through templates and keys with a profile whose ports do not answer, so an expected status shows
 * that no server was needed. Both take their profile from the fixture, which skips them when the
 * mail servers are unavailable.
 */
#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::BinaryRun;
using testsupport::fileExists;
using testsupport::MailServers;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The header fields of a message (unfolded, in order) and its body, with LF line ends.
struct Parsed {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
};

// Drops each CR that stands before an LF, then splits at the first blank line. For example, "A:
// 1\r\n b\r\n\r\nHi" gives the field "A" with the value " 1\n b" and the body "Hi". Values keep
// the space after the colon and their folds, so a difference in either makes a comparison fail.
Parsed parse(std::string message) {
    std::string lf;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (!(message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')) {
            lf.push_back(message[i]);
        }
    }
    Parsed parsed;
    const std::size_t end = lf.find("\n\n");
    // The end + 1 keeps the last header line's LF, so the find in the loop always succeeds.
    // Without a blank line, end is npos and end + 1 wraps to 0: the header is empty and the result
    // has neither fields nor body.
    const std::string header = lf.substr(0, end + 1);
    parsed.body = end == std::string::npos ? std::string() : lf.substr(end + 2);
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t stop = header.find('\n', start);
        std::string line = header.substr(start, stop - start);
        start = stop + 1;
        if ((line[0] == ' ' || line[0] == '\t') && !parsed.fields.empty()) {
            parsed.fields.back().second += "\n" + line;
            continue;
        }
        const std::size_t colon = line.find(':');
        parsed.fields.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    return parsed;
}

// Also false for a text without any LF, so empty output cannot pass as correct line ends.
bool crlfOnly(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return false;
        }
    }
    return text.find('\n') != std::string::npos;
}

class DryRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_servers = MailServers::forTest({"anna", "bert"});
        if (!m_servers) {
            GTEST_SKIP() << *MailServers::unavailableReason();
        }
    }

    /// Anna's account as the real-server tests have it; smtpPort may name a port where nobody listens.
    std::string annasProfile(const std::string& smtpPort, const std::string& imapPort) {
        MailServers::Account anna(m_run.path("anna.password"));
        anna.displayName = "Anna M\xC3\xBCller";
        anna.smtp = "smtp://127.0.0.1:" + smtpPort;
        anna.imapPort = std::stoi(imapPort);
        // The profile only names the address book; each test writes the file itself before it runs
        // the program.
        anna.extra = "addressbook = " + m_run.path("adressen.tsv") + "\n";
        return m_servers->profile(anna);
    }

    MailServers* m_servers = nullptr;
    BinaryRun m_run;
};

} // namespace

// The dry run's message is the one the real send hands over: Dovecot's copy differs only by what the servers add
// on delivery (Return-Path, Delivered-To, X-Original-To, Received) and by the Date and Message-ID each composition
// makes anew; Maildir keeps it with LF line ends.
TEST_F(DryRunTest, PrintsTheMessageTheSendHandsOverAndSendsNothing) {
    m_run.writeProfiles(annasProfile(m_servers->value("SUBMISSION_PORT"), m_servers->value("IMAP_PORT")));
    writeFile(m_run.path("adressen.tsv"), "Bert Br\xC3\xA4u\t" + m_servers->address("bert") + "\n");
    writeFile(m_run.path("Korvalo.log"), "");
    // The table is written in Windows-1252 (\xE4 is ä, \x80 the euro sign), while the address book
    // above is UTF-8, so finding Bert by name depends on the conversion. The literal is split
    // after \xDF because the following "e" would be read as another hex digit.
    writeFile(m_run.path("Korvalo.cfg"), "\tB\tE\tS\tT\tP\r\n\tx\t" + m_servers->address("anna") +
                                             "; Bert Br\xE4u\tRechnung f\xFCr %1 \x80\tGr\xFC\xDF"
                                             "e, Ihre Rechnung \x80\tRechnung\r\n");
    const QStringList arguments{QStringLiteral("Rechnung"), QStringLiteral("Herrn Müller")};

    // The dry run has to come first: the mailboxes are still empty then, so anything found in them
    // would be its doing.
    const auto dry = m_run.run(QStringList{QStringLiteral("--dry-run")} + arguments);
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    EXPECT_TRUE(crlfOnly(dry.out)) << dry.out;
    EXPECT_EQ(readFile(m_run.path("Korvalo.log")), "");
    // Delivery runs apart from the program, so an empty mailbox proves something only once the
    // queue is empty as well.
    ASSERT_TRUE(m_servers->waitForEmptyQueue());
    EXPECT_TRUE(m_servers->messageFiles("anna").empty());
    EXPECT_TRUE(m_servers->messageFiles("bert").empty());
    EXPECT_TRUE(m_servers->messageFiles("anna", ".Sent").empty());

    const auto sent = m_run.run(arguments);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const std::vector<std::string> stored = m_servers->waitForMessages("bert", 1);
    ASSERT_EQ(stored.size(), 1u);

    Parsed expected = parse(dry.out);
    Parsed actual = parse(readFile(stored[0]));
    std::erase_if(actual.fields, [](const auto& field) {
        return field.first == "Return-Path" || field.first == "Delivered-To" || field.first == "X-Original-To" ||
               field.first == "Received";
    });
    // The values are replaced rather than the fields erased, so the comparison still checks that
    // both messages have these fields in the same places.
    for (Parsed* message : {&expected, &actual}) {
        for (auto& field : message->fields) {
            if (field.first == "Date" || field.first == "Message-Id") {
                field.second = "(each composition its own)";
            }
        }
    }
    EXPECT_EQ(expected.fields, actual.fields);
    EXPECT_EQ(expected.body, actual.body);
    // Not a message of nothing: the encoded subject and both recipients are there.
    EXPECT_NE(dry.out.find("Subject: Rechnung =?UTF-8?B?"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find(m_servers->address("bert")), std::string::npos) << dry.out;
}

// What can be known without a server gives the send's exit status; nothing is sent, logged or connected to (the
// profile's servers do not listen).
TEST_F(DryRunTest, ExitStatusesOfTheSendWithoutAServer) {
    m_run.writeProfiles(annasProfile("1", "1"));
    // The last column is the key. The rows give one usable template, one disabled by "#" in its
    // first column, one with an empty text and one whose recipient is a name instead of an
    // address.
    const std::string table = "\tB\tE\tS\tT\tP\r\n\tx\tanna@example.org\tS\tText %1\tk\r\n"
                              "#\tx\tanna@example.org\tS\tText\taus\r\n"
                              "\tx\tanna@example.org\tS\t\tleer\r\n"
                              "\tx\tNiemand Bekanntes\tS\tText\tunbekannt\r\n";
    struct Case {
        const char* what;
        std::string table;
        QStringList arguments;
        int status;
        // Text the output must contain. Null means the run has to fail with nothing on standard
        // output and a reason on standard error.
        const char* outHolds;
    };
    const std::vector<Case> cases = {
        {"sent", table, {"k", "eins"}, 0, "Text eins"},
        {"attended key", table, {"?k"}, 0, "To: anna@example.org"},
        {"no key", table, {"?"}, 64, nullptr},
        {"disabled template", table, {"aus"}, 65, nullptr},
        {"unknown key", table, {"nichts"}, 65, nullptr},
        {"empty text", table, {"leer"}, 65, nullptr},
        {"no recipient resolves", table, {"unbekannt"}, 75, nullptr},
        {"table too wide", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\r\n", {"k"}, 78, nullptr},
    };
    // The profile points to this file. Left empty, it has no entry for "Niemand Bekanntes", which
    // the case expecting 75 relies on.
    writeFile(m_run.path("adressen.tsv"), "");
    for (const Case& c : cases) {
        writeFile(m_run.path("Korvalo.cfg"), c.table);
        // Emptied for each case, so a log line is blamed on the run that wrote it.
        writeFile(m_run.path("Korvalo.log"), "");
        const auto r = m_run.run(QStringList{QStringLiteral("--dry-run")} + c.arguments);
        EXPECT_EQ(r.exitCode, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(readFile(m_run.path("Korvalo.log")), "") << c.what;
        if (c.outHolds) {
            EXPECT_NE(r.out.find(c.outHolds), std::string::npos) << c.what << ": " << r.out;
        } else {
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_NE(r.err.find("korvalo: "), std::string::npos) << c.what;
        }
    }
    // One check after the loop is enough, because all cases share the same run directory and a
    // mailbox made by one of them would still be there.
    EXPECT_FALSE(fileExists(m_run.path("data/korvalo/mailbox")));
}
