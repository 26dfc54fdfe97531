/*
 * Exercises mail accounts end to end: a typical test writes an ini profile into a temporary home,
 * opens an account by section name, sends or polls, and then checks the mailbox files on the
 * server side. The server set is a shared instance, so set-up empties the mailboxes, and tests
 * that count logins or read logs take a baseline first and compare against it. Delivery is
 * asynchronous: positive checks wait for a number of messages, and checks that nothing was sent
 * wait for an empty queue before looking at the mailbox. Tests about timeouts put silent, scripted
 * or stalling servers in the profile and build the account directly, so that they can pass short
 * time limits. Profiles are written in UTF-8, while subjects, names and error texts are compared
 * in Windows-1252.
 */
#include "platform/DateText.h"
#include "support/MailServers.h"
#include "support/ScriptedServer.h"
#include "support/TcpForwarder.h"
#include "support/TestSupport.h"
#include "transport/Imap.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"
#include "transport/Profile.h"
#include "transport/RemoteAccount.h"

#include <gtest/gtest.h>

#include <QDir>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::MailServers;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// "Grüße aus Köln – Rechnung 4711 über 10 €", Windows-1252.
const std::string kGermanSubject = "Gr\xFC\xDF"
                                   "e aus K\xF6ln \x96 Rechnung 4711 \xFC"
                                   "ber 10 \x80";
// The literals are split because a hex escape takes in every hex digit that follows: "\xFCber"
// would read b and e as part of the number. "\xE4rz" needs no split, since r is not a hex digit.
// Lines end in CRLF, and the parsed mail has to give them back that way.
const std::string kGermanText = "Sehr geehrte Damen und Herren,\r\n\r\nanbei die Rechnung \xFC"
                                "ber 10 \x80 f\xFCr M\xE4rz.\r\nMit freundlichen Gr\xFC\xDF"
                                "en\r\nJ\xF6rg \xC4rger";

// Drops a CR only when an LF follows directly, so "a\r\nb" becomes "a\nb" while a lone CR, also
// one at the very end, stays. Sent copies are read with CRLF and delivered Maildir files with LF,
// so a copy goes through here before the two are compared.
std::string crlfToLf(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            result.push_back(text[i]);
        }
    }
    return result;
}

// Expects LF line ends, as CRLF text has no "\n\n" to find. The + 1 keeps the newline of the last
// header line: for "A: 1\n\nbody" the blank line is found at 4 and the result is "A: 1\n". Without
// a blank line, npos + 1 wraps to 0 and the result is empty.
std::string headerOf(const std::string& message) {
    return message.substr(0, message.find("\n\n") + 1);
}

// Folded fields are not joined, so a continuation line is an entry of its own that starts with a
// space or tab.
std::vector<std::string> headerLines(const std::string& message) {
    std::vector<std::string> lines;
    std::string header = headerOf(message);
    std::size_t pos = 0;
    while (pos < header.size()) {
        // Cannot miss: what headerOf returns is either empty, and then the loop does not run, or
        // ends in a newline.
        const std::size_t end = header.find('\n', pos);
        lines.push_back(header.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The defaults carry umlauts, a dash and a euro sign, so a test that gives only recipients still
// sends text outside ASCII. Each pair is a display name and an address.
mapi::OutgoingMail mailTo(const std::vector<std::pair<std::string, std::string>>& recipients,
                          const std::string& subject = kGermanSubject, const std::string& text = kGermanText) {
    mapi::OutgoingMail mail;
    mail.subject = subject;
    mail.text = text;
    mail.importance = 2;
    for (const auto& [name, address] : recipients) {
        // The name goes in twice, as the name of the recipient and inside its address. Refusals
        // are reported under this name, which is what the tests compare.
        mail.recipients.push_back({name, mapi::Address{name, address}});
    }
    return mail;
}

// Googletest builds a new fixture object for each test, so the temporary home starts fresh every
// time, while the servers and their mailboxes carry over from test to test.
class RemoteAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so m_servers may stay null
        // on this path.
        if (const std::optional<std::string> reason = MailServers::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        m_servers = &MailServers::instance();
        // Tests count messages from zero, so whatever an earlier test delivered to these users has
        // to go first.
        for (const char* user : {"anna", "bert", "evil"}) {
            m_servers->clearMailbox(user);
        }
        // Their folders are what the tests of names and namespaces look at.
        for (const char* user : {"cora", "dora"}) {
            m_servers->clearMailbox(user);
            m_servers->removeFolders(user);
        }
        // The directory writeProfiles puts profiles.ini into.
        QDir().mkpath(QString::fromStdString(m_home.path("config/korvalo")));
    }

    // Valid only after SetUp got past the skip, because the pointer is null until then.
    MailServers& servers() { return *m_servers; }

    std::string url(const char* scheme, const char* portKey, const std::string& path = "") {
        return std::string(scheme) + "://127.0.0.1:" + servers().value(portKey) + path;
    }

    // The file is named after the user, so a second call for the same user replaces the secret
    // under an unchanged path. The test that reads a secret again after a failed login depends on
    // this.
    std::string passwordFile(const std::string& user, const std::string& password) {
        const std::string path = m_home.path(user + ".password");
        writeFile(path, password + "\n");
        ::chmod(path.c_str(), 0600);
        return path;
    }

    /// A profile section for user with a password file; extra lines replace or add keys.
    std::string section(const std::string& name, const std::string& user, const std::string& display,
                        std::map<std::string, std::string> keys) {
        // The password file is written while this table is built, even if the caller drops the
        // password-file key afterwards.
        std::map<std::string, std::string> all = {
            {"address", display + " <" + servers().address(user) + ">"},
            {"smtp", url("smtp", "SUBMISSION_PORT")},
            {"inbox", url("imap", "IMAP_PORT", "/INBOX")},
            {"user", servers().address(user)},
            {"password-file", passwordFile(user, servers().password(user))},
            {"cafile", servers().value("CAFILE")},
        };
        for (auto& [key, value] : keys) {
            // An empty value removes the key altogether: {"inbox", ""} yields a profile without an
            // inbox line. An empty setting such as "sent =" can therefore not be made here and has
            // to be appended to the finished text.
            if (value.empty()) {
                all.erase(key);
            } else {
                all[key] = value;
            }
        }
        std::string text = "[" + name + "]\n";
        // The map yields the keys in alphabetical order, whatever order the caller gave.
        for (const auto& [key, value] : all) {
            text += key + " = " + value + "\n";
        }
        // The blank line ends the section, so the results of several calls can be joined with +
        // into one profile file.
        return text + "\n";
    }

    // Replaces the whole file, so every section a test needs must be in this one text. A test may
    // write again and open a new account to continue with other settings.
    void writeProfiles(const std::string& text) { writeFile(m_home.path("config/korvalo/profiles.ini"), text); }

    // The name has to match a section header. The sending profile is called "Microsoft Outlook" in
    // all tests, whichever user it belongs to.
    std::unique_ptr<mapi::MailAccount> open(const std::string& name) { return mapi::openAccount(name); }

    /// Anna sends, keeping her sent copy in a Maildir so the bytes that went out can be compared.
    std::string annaWithSentCopy(std::map<std::string, std::string> keys = {}) {
        // emplace does nothing if the key is present, so a sent value given by the caller wins
        // over the Maildir.
        keys.emplace("sent", "maildir:" + m_home.path("sent-copy"));
        // The name is UTF-8 here because it goes into profiles.ini. The receiving side is expected
        // to report it as "Anna M\xFCller" in Windows-1252.
        return section("Microsoft Outlook", "anna", "Anna M\xC3\xBCller", keys);
    }

    // Returns the first directory entry, and the order of entries is unspecified, so it suits
    // tests that send a single mail. An empty directory gives an empty string; a missing one makes
    // the iterator throw.
    std::string sentCopy() {
        const std::string dir = m_home.path("sent-copy/cur");
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            return readFile(entry.path().string());
        }
        return {};
    }

    // Holds the profiles, password files and Maildir copies of one test.
    testsupport::TempHome m_home;
    // Not owned: points to the shared instance.
    MailServers* m_servers = nullptr;
};

TEST_F(RemoteAccountTest, GermanMailOverStartTlsArrivesUnchangedAndIsTheNewestInTheImapInbox) {
    // Both profiles go into one file, because Anna sends and Bert reads within the same test.
    writeProfiles(annaWithSentCopy() + section("Bert", "bert", "Bert", {}));
    auto anna = open("Microsoft Outlook");
    anna->connect();
    const mapi::SendOutcome outcome = anna->send(mailTo({{"Bert", servers().address("bert")}}), false);
    anna->disconnect();
    EXPECT_TRUE(outcome.refused.empty());

    const std::vector<std::string> files = servers().waitForMessages("bert", 1);
    ASSERT_EQ(files.size(), 1u);
    const std::string delivered = readFile(files[0]);
    // Without this conversion the CRLF copy could not match the end of the LF file the server
    // stored.
    const std::string submitted = crlfToLf(sentCopy());
    ASSERT_FALSE(submitted.empty());
    // The server only puts its trace headers in front; the message itself is the bytes that went out.
    ASSERT_TRUE(delivered.ends_with(submitted)) << delivered;
    for (const std::string& line : headerLines(delivered.substr(0, delivered.size() - submitted.size()))) {
        EXPECT_TRUE(line.starts_with("Return-Path:") || line.starts_with("Delivered-To:") ||
                    line.starts_with("Received:") || line.starts_with(" ") || line.starts_with("\t"))
            << line;
    }
    EXPECT_NE(headerOf(delivered).find("=?"), std::string::npos) << "subject not RFC 2047 encoded";
    // Parsing must undo the header and body encoding and lead back to the exact Windows-1252 bytes
    // that were handed in.
    const mapi::ReceivedMail parsed = mime::parse(delivered);
    EXPECT_EQ(parsed.subject, kGermanSubject);
    EXPECT_EQ(parsed.text, kGermanText);

    struct stat info {};
    // Has to come before Bert connects: a server that opens a Maildir may move the message from
    // new to cur and rename it, and this path would then be gone.
    ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
    auto bert = open("Bert");
    bert->connect();
    const std::optional<mapi::ReceivedMail> newest = bert->newestInboxMail();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->subject, kGermanSubject);
    EXPECT_EQ(newest->senderAddress, servers().address("anna"));
    EXPECT_EQ(newest->senderName, "Anna M\xFCller");
    // The expected day comes from the time of the delivered file and not from the clock, so a run
    // across midnight still compares the same day.
    EXPECT_EQ(newest->timeReceived, datetext::dayNumberFromUnix(info.st_mtime));
    EXPECT_EQ(bert->inboxName(), "INBOX");
    EXPECT_EQ(bert->outboxName(), "Postausgang");
    bert->disconnect();

    // Reading the newest mail must not mark it as read.
    for (const std::string& file : servers().messageFiles("bert")) {
        const std::string name = std::filesystem::path(file).filename().string();
        // Maildir keeps flags after ":2,", with S for seen, so "x:2,FS" counts as read and "x:2,F"
        // does not. The search for S starts at the flags because the unique part of the name may
        // contain that letter too. A name without the suffix carries no flags at all.
        const std::size_t flags = name.find(":2,");
        EXPECT_TRUE(flags == std::string::npos || name.find('S', flags) == std::string::npos) << name;
    }
}

// Replaces both default addresses by ones that speak TLS from the first byte, where the other
// profiles start in plain text and switch with STARTTLS. Anna writes to herself, so one account
// covers both directions.
TEST_F(RemoteAccountTest, ImplicitTlsSendsAndReads) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"smtp", url("smtps", "SMTPS_PORT")}, {"inbox", url("imaps", "IMAPS_PORT", "/INBOX")}}));
    auto account = open("Microsoft Outlook");
    account->connect();
    account->send(mailTo({{"Anna", servers().address("anna")}}, "\xDC"
                                                                "ber TLS"),
                  false);
    // The poll must not run before the delivery is done, or it would find an empty inbox.
    ASSERT_EQ(servers().waitForMessages("anna", 1).size(), 1u);
    const std::optional<mapi::ReceivedMail> newest = account->newestInboxMail();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->subject, "\xDC"
                               "ber TLS");
}

// Bert's session is opened before there is any mail and stays open, so both mails have to be
// noticed by a session that has already seen an empty inbox.
TEST_F(RemoteAccountTest, OneOpenSessionSeesEachNewMailAndAnEmptyInboxHasNone) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {}) + section("Bert", "bert", "Bert", {}));
    auto bert = open("Bert");
    bert->connect();
    EXPECT_FALSE(bert->newestInboxMail().has_value());

    auto anna = open("Microsoft Outlook");
    for (const std::string subject : {"Erste", "Zweite"}) {
        anna->send(mailTo({{"Bert", servers().address("bert")}}, subject), false);
        // The number is the total in the mailbox, not the increase: the first mail is still there
        // when the second arrives, hence 1 and then 2.
        servers().waitForMessages("bert", subject == "Erste" ? 1 : 2);
        const std::optional<mapi::ReceivedMail> newest = bert->newestInboxMail();
        ASSERT_TRUE(newest.has_value());
        EXPECT_EQ(newest->subject, subject);
    }
}

// Dropping password-file leaves password-command as the only source of the secret. The
// recognisable value makes it possible to search the error text for it.
TEST_F(RemoteAccountTest, WrongPasswordFailsWithADescriptionWithoutThePassword) {
    const std::string wrong = "falsch-Kennwort-93127";
    writeProfiles(
        section("Microsoft Outlook", "anna", "Anna", {{"password-file", ""}, {"password-command", "printf " + wrong}}));
    auto account = open("Microsoft Outlook");
    // Covers both logins on the same account: connect goes to the IMAP server, send to the SMTP
    // server. The second step also shows that the failed connect leaves the account able to report
    // a proper error.
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { account->connect(); },
             [&] {
                 account->send(mailTo({{"Bert", servers().address("bert")}}), false);
             },
         }) {
        try {
            step();
            // Not an mapi::Error, so it marks the test as failed without being caught below. The
            // other tests of failures use the same pattern.
            ADD_FAILURE() << "logged in with a wrong password";
        } catch (const mapi::Error& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("abgelehnt"), std::string::npos) << text;
            EXPECT_EQ(text.find(wrong), std::string::npos) << text;
        }
    }
    // An empty mailbox alone could mean that a mail is still on its way. Once the queue is empty
    // as well, nothing was accepted.
    EXPECT_TRUE(servers().waitForEmptyQueue());
    EXPECT_TRUE(servers().messageFiles("bert").empty());
}

// The folder is written as "Ablage%20alt" in the URL but expected with a plain space in the
// message, between the German quotation marks \x84 and \x93 of Windows-1252.
TEST_F(RemoteAccountTest, FolderTheServerDoesNotHaveIsNamedAsSuch) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {{"inbox", url("imap", "IMAP_PORT", "/Ablage%20alt")}}));
    auto account = open("Microsoft Outlook");
    try {
        account->connect();
        ADD_FAILURE() << "selected a folder that does not exist";
    } catch (const mapi::Error& error) {
        EXPECT_NE(std::string(error.what())
                      .find("Ordner \x84"
                            "Ablage alt\x93 nicht vorhanden"),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(RemoteAccountTest, OAuthTokenIsNeverSentAsAPasswordNorShown) {
    const std::string token = "ya29.token-4711-geheim";
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"password-file", ""}, {"oauth2-token-command", "printf " + token}}));
    // The log also holds the failed logins of other tests, so its length is kept and only what was
    // added after it is searched.
    const std::size_t logBefore = readFile(servers().value("DOVECOT_LOG")).size();
    auto account = open("Microsoft Outlook");
    // The fixture offers no XOAUTH2; logging in with the token as a password would have to fail anyway,
    // but it must not even be tried.
    try {
        account->connect();
        ADD_FAILURE() << "logged in without XOAUTH2";
    } catch (const mapi::Error& error) {
        EXPECT_NE(std::string(error.what()).find("XOAUTH2"), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find(token), std::string::npos) << error.what();
    }
    // Checks from the server's side that no login was attempted with the token, which the error
    // text alone could not prove.
    EXPECT_EQ(readFile(servers().value("DOVECOT_LOG")).substr(logBefore).find("auth failed"), std::string::npos);
}

// One pairing of trust anchors and protocol. cafileKey is a key for servers().value(), not a path.
struct CertificateCase {
    const char* name;
    const char* cafileKey; // nullptr: no cafile
    bool smtp;
};

class CertificateTest : public RemoteAccountTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(CertificateTest, ServerCertificateOutsideTheTrustAnchorsIsRefused) {
    const CertificateCase& c = GetParam();
    // The null case becomes an empty string, which makes section() leave the cafile key out, so
    // the profile names no trust anchors of its own.
    const std::string cafile = c.cafileKey ? servers().value(c.cafileKey) : "";
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {{"cafile", cafile}}));
    auto account = open("Microsoft Outlook");
    try {
        // connect reaches the certificate of the IMAP server, send that of the SMTP server, so the
        // flag decides which of the two is tested.
        if (c.smtp) {
            account->send(mailTo({{"Bert", servers().address("bert")}}), false);
        } else {
            account->connect();
        }
        ADD_FAILURE() << "trusted a certificate it must not";
    } catch (const mapi::Error& error) {
        EXPECT_NE(std::string(error.what()).find("Zertifikat"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(servers().waitForEmptyQueue());
    EXPECT_TRUE(servers().messageFiles("bert").empty());
}

// Two choices of trust anchors for each of the two protocols. The lambda turns the name into the
// test's suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Trust, CertificateTest,
                         ::testing::Values(CertificateCase{"ImapWithoutCafile", nullptr, false},
                                           CertificateCase{"ImapWithOtherCafile", "OTHER_CAFILE", false},
                                           CertificateCase{"SmtpWithoutCafile", nullptr, true},
                                           CertificateCase{"SmtpWithOtherCafile", "OTHER_CAFILE", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The refused address stands between two good ones, so Anna's mail shows that recipients after a
// refusal are still served.
TEST_F(RemoteAccountTest, RefusedRecipientIsReportedAndTheOthersGetTheMailWhenPartialIsAllowed) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {}));
    auto account = open("Microsoft Outlook");
    const mapi::SendOutcome outcome = account->send(mailTo({{"Bert", servers().address("bert")},
                                                            {"Niemand", "niemand@" + servers().domain()},
                                                            {"Anna selbst", servers().address("anna")}}),
                                                    true);
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].name, "Niemand");
    // The reason has to begin with the server's own reply and the address it refers to. The rest
    // of the line is left open, as its wording belongs to the server.
    EXPECT_TRUE(outcome.refused[0].reason.starts_with("550 5.1.1 <niemand@" + servers().domain() + ">"))
        << outcome.refused[0].reason;
    EXPECT_EQ(servers().waitForMessages("bert", 1).size(), 1u);
    EXPECT_EQ(servers().waitForMessages("anna", 1).size(), 1u);
}

// The same refusal with false as the last argument: the whole send fails with an exception, and
// Bert, whose address is good and comes first, must not get the mail either.
TEST_F(RemoteAccountTest, RefusedRecipientSendsNothingWhenPartialIsNotAllowed) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {}));
    auto account = open("Microsoft Outlook");
    try {
        account->send(mailTo({{"Bert", servers().address("bert")}, {"Niemand", "niemand@" + servers().domain()}}),
                      false);
        ADD_FAILURE() << "sent despite a refused recipient";
    } catch (const mapi::Error& error) {
        // The message must say which address was refused, since no outcome is returned from which
        // the caller could learn it.
        EXPECT_NE(std::string(error.what()).find("niemand@"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(servers().waitForEmptyQueue());
    EXPECT_TRUE(servers().messageFiles("bert").empty());
}

// Allowing a partial send does not turn a mail without any accepted recipient into a success: the
// result is an exception and not an outcome with one refusal.
TEST_F(RemoteAccountTest, NoAcceptedRecipientIsNotSentEvenWhenPartialIsAllowed) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {}));
    auto account = open("Microsoft Outlook");
    EXPECT_THROW(account->send(mailTo({{"Niemand", "niemand@" + servers().domain()}}), true), mapi::Error);
}

// A plain name in the sent key means an IMAP folder, in contrast to the "maildir:" form that
// annaWithSentCopy uses.
TEST_F(RemoteAccountTest, SentCopyLandsInTheImapFolderMarkedRead) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {{"sent", "Sent"}}));
    auto account = open("Microsoft Outlook");
    account->connect();
    account->send(mailTo({{"Bert", servers().address("bert")}}), false);
    // The third argument is the folder's directory inside the Maildir, where subfolders start with
    // a dot. Without it the inbox is looked at.
    const std::vector<std::string> copies = servers().waitForMessages("anna", 1, ".Sent");
    ASSERT_EQ(copies.size(), 1u);
    const std::vector<std::string> delivered = servers().waitForMessages("bert", 1);
    ASSERT_EQ(delivered.size(), 1u);
    // The delivered file has the server's trace headers in front, so the copy can match only its
    // end.
    EXPECT_TRUE(readFile(delivered[0]).ends_with(crlfToLf(readFile(copies[0]))));
    const std::string name = std::filesystem::path(copies[0]).filename().string();
    // Maildir flags are kept in alphabetical order, so S directly after ":2," means that no flag
    // such as F or R comes before it.
    EXPECT_NE(name.find(":2,S"), std::string::npos) << name;
    EXPECT_TRUE(servers().messageFiles("anna").empty()) << "the copy belongs in Sent, not the inbox";
}

// "Gesendete Objekte-Übersicht", as profiles.ini (UTF-8) and a URL write it, and as the Maildir keeps it.
const std::string kUmlautFolder = "Gesendete Objekte-\xC3\x9C"
                                  "bersicht";
// %C3%9C is the same UTF-8 byte pair that the profile's folder name holds directly, and %20 is the
// space.
const std::string kUmlautFolderInUrl = "Gesendete%20Objekte-%C3%9Cbersicht";
// "&ANw-" is the \xDC character in modified UTF-7: its 16-bit value 00DC, cut into groups of six
// bits, gives 0, 13 and 48, which are A, N and w in base64. The leading dot is the Maildir mark of
// a subfolder.
const std::string kUmlautFolderOnDisk = ".Gesendete Objekte-&ANw-bersicht";

// IMAP wants such names in modified UTF-7: for APPEND and CREATE (the sent key), for SELECT (the inbox URL), and
// from LIST (dora's \Sent mailbox is that folder once it exists). cora's names carry the prefix "INBOX.".
TEST_F(RemoteAccountTest, FolderNamesOutsideAsciiReachTheServerInModifiedUtf7) {
    // Both users end up with the same directory on disk, because the "INBOX." prefix belongs to
    // the names the client sees and not to the stored folder.
    for (const auto& [user, prefix] : {std::pair<std::string, std::string>{"dora", ""}, {"cora", "INBOX."}}) {
        SCOPED_TRACE(user);
        writeProfiles(section("Microsoft Outlook", user, "Absender", {{"sent", prefix + kUmlautFolder}}));
        open("Microsoft Outlook")->send(mailTo({{"Bert", servers().address("bert")}}, "Kopie eins"), false);
        EXPECT_EQ(servers().waitForMessages(user, 1, kUmlautFolderOnDisk).size(), 1u);

        // Reads the folder just filled by making it the inbox of a new profile, so the name now
        // takes the way through the URL instead of the sent key.
        writeProfiles(section("Microsoft Outlook", user, "Absender",
                              {{"inbox", url("imap", "IMAP_PORT", "/" + prefix + kUmlautFolderInUrl)}}));
        auto reader = open("Microsoft Outlook");
        ASSERT_NO_THROW(reader->connect());
        const std::optional<mapi::ReceivedMail> newest = reader->newestInboxMail();
        ASSERT_TRUE(newest.has_value());
        EXPECT_EQ(newest->subject, "Kopie eins");
        // The name comes back decoded, in Windows-1252 and with its namespace prefix, not in the
        // form sent to the server.
        EXPECT_EQ(reader->inboxName(), prefix + "Gesendete Objekte-\xDC"
                                                "bersicht");
    }
    // Without a sent key the \Sent mailbox of the LIST takes the copy.
    writeProfiles(section("Microsoft Outlook", "dora", "Dora", {}));
    open("Microsoft Outlook")->send(mailTo({{"Bert", servers().address("bert")}}, "Kopie zwei"), false);
    // Two copies, because the folder still holds "Kopie eins" from dora's pass through the loop.
    EXPECT_EQ(servers().waitForMessages("dora", 2, kUmlautFolderOnDisk).size(), 2u);
    EXPECT_TRUE(servers().messageFiles("dora").empty());
}

// A missing folder is created and filled on one connection: libcurl logs out after a refused APPEND, so
// waiting for the server's [TRYCREATE] would cost a second login.
TEST_F(RemoteAccountTest, SentCopyCreatesAFolderTheServerDoesNotHaveYetOnTheSameConnection) {
    // created is the name expected in the CREATE command, with the namespace prefix; onDisk is the
    // directory of the same folder.
    struct Case {
        const char* user;
        std::string sent; // empty: no sent key
        std::string created;
        std::string onDisk;
    };
    // dora's folders are gone at the start; cora has no \Sent mailbox, so "Sent" of her namespace takes the copy.
    const Case cases[] = {{"dora", "Gesendet", "Gesendet", ".Gesendet"}, {"cora", "", "INBOX.Sent", ".Sent"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // An empty c.sent makes section() drop the key, which is what cora's case needs.
        writeProfiles(section("Microsoft Outlook", c.user, "Absender", {{"sent", c.sent}}));
        // Logins and commands are counted over the whole life of the servers, so both starting
        // points are taken just before the send.
        const std::size_t logins = servers().imapLogins(c.user);
        const std::size_t earlier = servers().imapCommands(c.user).size();
        open("Microsoft Outlook")->send(mailTo({{"Bert", servers().address("bert")}}), false);
        EXPECT_EQ(servers().waitForMessages(c.user, 1, c.onDisk).size(), 1u);
        EXPECT_TRUE(servers().messageFiles(c.user).empty());

        std::vector<MailServers::ImapCommand> commands;
        // Fetches the commands again on each call, cuts off those from before the send and looks
        // for an APPEND. The list is captured by reference, so after the wait it still holds the
        // commands the checks below go through.
        const auto filed = [&] {
            commands = servers().imapCommands(c.user);
            commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(earlier));
            return std::any_of(commands.begin(), commands.end(),
                               [](const auto& command) { return command.command.starts_with("APPEND"); });
        };
        ASSERT_TRUE(testsupport::waitUntil(filed));
        EXPECT_EQ(servers().imapLogins(c.user) - logins, 1u);
        std::vector<std::string> created;
        for (const MailServers::ImapCommand& command : commands) {
            // All commands must belong to one session. Together with the single login this shows
            // that the folder was created and filled on the same connection.
            EXPECT_EQ(command.session, commands.front().session) << command.command;
            if (command.command.starts_with("CREATE")) {
                created.push_back(command.command);
            }
        }
        // Comparing the whole list demands exactly one CREATE, so a repeated attempt or a second
        // guess at the name fails as well.
        EXPECT_EQ(created, std::vector<std::string>{"CREATE \"" + c.created + "\""});
    }
}

// "sent =" with nothing after it: no copy anywhere, and no IMAP connection for one.
TEST_F(RemoteAccountTest, AnEmptySentKeyKeepsNoCopy) {
    // Appended by hand because section() leaves out keys with empty values. The line still belongs
    // to the section, since no other header follows it.
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {}) + "sent =\n");
    const std::size_t logins = servers().imapLogins("anna");
    open("Microsoft Outlook")->send(mailTo({{"Bert", servers().address("bert")}}), false);
    // Waiting for the delivery first gives the checks below a finished send to look at.
    EXPECT_EQ(servers().waitForMessages("bert", 1).size(), 1u);
    EXPECT_TRUE(servers().messageFiles("anna", ".Sent").empty());
    EXPECT_EQ(servers().imapLogins("anna"), logins);
}

// The default profile has no sent key. Two sends on one account check that the mailbox is found
// the second time as well and that neither copy lands in the inbox.
TEST_F(RemoteAccountTest, WithoutASentKeyTheServersSentMailboxTakesTheCopy) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {}));
    auto account = open("Microsoft Outlook");
    account->send(mailTo({{"Bert", servers().address("bert")}}), false);
    account->send(mailTo({{"Bert", servers().address("bert")}}), false);
    EXPECT_EQ(servers().waitForMessages("anna", 2, ".Sent").size(), 2u);
    EXPECT_TRUE(servers().messageFiles("anna").empty());
}

// Uses the IMAP session directly, without a profile, so the folder name reaches the server as
// given here.
TEST_F(RemoteAccountTest, AFolderTheServerRefusesIsReportedInTheServersWords) {
    mapi::Endpoint server;
    server.kind = mapi::Endpoint::Kind::ImapStartTls;
    server.server = url("imap", "IMAP_PORT");
    const mapi::Secret secret(servers().password("anna"));
    mapi::ServerAccess access;
    access.user = servers().address("anna");
    // The access holds only a pointer to the secret. The secret is declared before the session and
    // is therefore destroyed after it.
    access.secret = &secret;
    access.cafile = servers().value("CAFILE");
    mapi::ImapSession session(server, access);
    try {
        session.append("a/b", "Subject: x\r\n\r\ny\r\n");
        ADD_FAILURE() << "stored in a folder the server refuses";
    } catch (const mapi::Error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("Invalid mailbox name"), std::string::npos) << text;
        // "Upload failed" is libcurl's general wording for a refused upload, which would tell the
        // user nothing about the folder name.
        EXPECT_EQ(text.find("Upload failed"), std::string::npos) << text;
        EXPECT_EQ(text.find(servers().password("anna")), std::string::npos) << text;
    }
}

// A header field of any size cannot break the answer to the FETCH (libcurl cuts lines over 16 KB and refuses
// answers over 300 KB): the newest mail is reported with what was read of it.
TEST_F(RemoteAccountTest, HeaderFieldsOfAnySizeLeaveTheNewestMailReadable) {
    const std::string bert = servers().address("bert");
    struct Case {
        const char* name;
        std::string from;
        std::string subject;
    };
    // Each size passes another limit: about 20 KB exceeds a single line, 400 KB a whole answer,
    // and the 1 MB display name pushes the address far behind the start of its field.
    const Case cases[] = {
        {"Subject of 20 KB", "Bert <" + bert + ">", "Lang " + std::string(20004, 'x')},
        {"Subject of 400 KB", "Bert <" + bert + ">", "Riesig " + std::string(400 * 1024, 'y')},
        {"From of 1 MB", "\"" + std::string(1024 * 1024, 'z') + "\" <" + bert + ">", "Nach dem From"},
    };
    mapi::Endpoint server;
    server.kind = mapi::Endpoint::Kind::ImapStartTls;
    server.server = url("imap", "IMAP_PORT");
    const mapi::Secret secret(servers().password("evil"));
    mapi::ServerAccess access;
    access.user = servers().address("evil");
    access.secret = &secret;
    access.cafile = servers().value("CAFILE");
    // One session delivers all the cases by APPEND, so the oversized header goes straight into the
    // mailbox without passing through the sending code or SMTP.
    mapi::ImapSession delivery(server, access);
    writeProfiles(section("Microsoft Outlook", "evil", "Evil", {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the message of the current case as the only one in the inbox, so the newest mail
        // cannot be that of an earlier pass.
        servers().clearMailbox("evil");
        delivery.append("INBOX", "From: " + c.from + "\r\nTo: <" + servers().address("evil") + ">\r\nSubject: " +
                                     c.subject + "\r\nDate: Sat, 14 Dec 2024 10:00:00 +0000\r\n\r\nText\r\n");
        auto account = open("Microsoft Outlook");
        account->connect();
        const std::optional<mapi::ReceivedMail> newest = account->newestInboxMail();
        ASSERT_TRUE(newest.has_value());
        // "Subject: " and as much of the value as the bound leaves.
        EXPECT_EQ(newest->subject, c.subject.substr(0, mime::kFieldLimit - 9));
        // In the 1 MB case the address stands behind the long display name, beyond the limit, so
        // there is no sender address to compare.
        if (c.from.size() < mime::kFieldLimit) {
            EXPECT_EQ(newest->senderAddress, bert);
        }
    }
    servers().clearMailbox("evil");
}

// The address in the subject is a real mailbox on the same server, so an additional recipient
// would show up as a delivered mail and not only as a header line.
TEST_F(RemoteAccountTest, SubjectWithALineBreakCannotAddABccHeader) {
    writeProfiles(annaWithSentCopy());
    auto account = open("Microsoft Outlook");
    const std::string evil = servers().address("evil");
    account->send(mailTo({{"Bert", servers().address("bert")}}, "Hallo\r\nBcc: " + evil), false);
    const std::vector<std::string> files = servers().waitForMessages("bert", 1);
    ASSERT_EQ(files.size(), 1u);
    // Bert's copy may arrive before another one, so the queue has to be empty before the other
    // mailbox is judged.
    EXPECT_TRUE(servers().waitForEmptyQueue());
    EXPECT_TRUE(servers().messageFiles("evil").empty());
    const std::string delivered = readFile(files[0]);
    int subjects = 0;
    for (const std::string& line : headerLines(delivered)) {
        EXPECT_FALSE(line.starts_with("Bcc:") || line.starts_with("BCC:")) << line;
        // Counts header lines that begin a subject field. Continuation lines start with white
        // space and are not counted, so a folded subject still gives 1.
        subjects += line.starts_with("Subject:") ? 1 : 0;
    }
    EXPECT_EQ(subjects, 1);
    EXPECT_EQ(mime::parse(delivered).subject.find('\n'), std::string::npos);
}

// Both addresses lead to a port where nobody listens, so the system refuses the connection at
// once. After the failed connect, send must fail on its own too.
TEST_F(RemoteAccountTest, DeadServerFailsInsteadOfHanging) {
    const int closed = testsupport::closedPort();
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"smtp", "smtp://127.0.0.1:" + std::to_string(closed)},
                           {"inbox", "imaps://127.0.0.1:" + std::to_string(closed) + "/INBOX"}}));
    auto account = open("Microsoft Outlook");
    try {
        account->connect();
        ADD_FAILURE() << "connected to a closed port";
    } catch (const mapi::Error& error) {
        EXPECT_NE(std::string(error.what()).find("keine Verbindung"), std::string::npos) << error.what();
    }
    EXPECT_THROW(account->send(mailTo({{"Bert", servers().address("bert")}}), false), mapi::Error);
}

// Differs from the closed port in that the connection is accepted and then no answer comes, so
// only a time limit can end the wait.
TEST_F(RemoteAccountTest, ServerThatNeverAnswersFailsAfterTheOperationTimeout) {
    const testsupport::SilentServer silent;
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"smtp", "smtps://127.0.0.1:" + std::to_string(silent.port())},
                           {"inbox", "imap://127.0.0.1:" + std::to_string(silent.port()) + "/INBOX"}}));
    // Built directly because open() takes no time limits. The profile is still loaded from the
    // file the test has just written.
    mapi::RemoteAccount account(mapi::loadProfile(mapi::profilesPath(), "Microsoft Outlook"),
                                mapi::Timeouts{std::chrono::seconds(1), std::chrono::seconds(1)});
    try {
        account.connect();
        ADD_FAILURE() << "a silent server answered";
    } catch (const mapi::Error& error) {
        EXPECT_NE(std::string(error.what()).find("antwortet nicht"), std::string::npos) << error.what();
    }
    EXPECT_THROW(account.send(mailTo({{"Bert", servers().address("bert")}}), false), mapi::Error);
}

// Takes up to the bound (8 s here; 30 s in the program). After its transfer limit libcurl says QUIT and
// waits for the answer; that wait counts against the same bound.
TEST_F(RemoteAccountTest, ServerStallingAfterTheMessageEndsTheSendWithinTheBound) {
    // Everything passes until the client has sent more than 256 KiB, then nothing either way.
    testsupport::TcpForwarder proxy(servers().port("SUBMISSION_PORT"));
    proxy.stallAfter(256 * 1024);
    // Without an inbox the account has no IMAP server to talk to, so the measured time is that of
    // the SMTP transfer.
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"smtp", "smtp://127.0.0.1:" + std::to_string(proxy.port())}, {"inbox", ""}}));
    const std::chrono::seconds bound(8);
    mapi::RemoteAccount account(mapi::loadProfile(mapi::profilesPath(), "Microsoft Outlook"),
                                mapi::Timeouts{std::chrono::seconds(5), bound});
    // 1 MiB is four times the amount the forwarder lets through, so the stall is sure to come
    // while the message is being sent.
    const std::string longText(1024 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    try {
        account.send(mailTo({{"Bert", servers().address("bert")}}, "Gro\xDF", longText), false);
        ADD_FAILURE() << "a stalled server took the mail";
    } catch (const mapi::Error& error) {
        EXPECT_NE(std::string(error.what()).find("antwortet nicht"), std::string::npos) << error.what();
    }
    // Leaves room for a slow machine: the check is 16 s for a bound of 8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * bound);
}

// A kept IMAP connection says LOGOUT when it goes: after a failed send, which lets the profile's connections go,
// and at exit. A server that never answers it must not hold the program past the bound (10 s here).
TEST_F(RemoteAccountTest, ServerThatNeverAnswersTheLogoutDoesNotHoldTheProgramPastTheBound) {
    // Stands between the client and the real IMAP server, so the login works normally and the
    // connection can be frozen afterwards.
    testsupport::TcpForwarder imap(servers().port("IMAP_PORT"));
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"smtp", "smtp://127.0.0.1:" + std::to_string(testsupport::closedPort())},
                           {"inbox", "imap://127.0.0.1:" + std::to_string(imap.port()) + "/INBOX"}}));
    const std::chrono::seconds bound(10);
    mapi::RemoteAccount account(mapi::loadProfile(mapi::profilesPath(), "Microsoft Outlook"),
                                mapi::Timeouts{std::chrono::seconds(5), bound});
    // Opens the IMAP connection that the failing send will later let go. Without it there would be
    // no LOGOUT to wait for.
    account.connect();
    // The count after the login is the baseline: more bytes later on can only be what the client
    // says while it takes leave.
    const std::size_t loggedIn = imap.bytesFromClients();
    // From now on nothing reaches the server, as if it had stopped reading.
    imap.setDelay(std::chrono::hours(1));
    const auto start = std::chrono::steady_clock::now();
    try {
        account.send(mailTo({{"Bert", servers().address("bert")}}), false);
        ADD_FAILURE() << "sent to a closed port";
    } catch (const mapi::Error& error) {
        EXPECT_NE(std::string(error.what()).find("keine Verbindung"), std::string::npos) << error.what();
    }
    // The SMTP port is closed and fails at once, so nearly all of the time measured here is the
    // wait for the answer to LOGOUT.
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    // The goodbye was said (and held back).
    EXPECT_GT(imap.bytesFromClients(), loggedIn);
}

// An address that cannot stand on an SMTP line is refused before sending and is no recipient of the mail.
TEST_F(RemoteAccountTest, RecipientsRefusedBeforeSendingAreNotInTheToHeader) {
    // Removes only the inbox; the Maildir for the sent copy is still filled in by
    // annaWithSentCopy.
    writeProfiles(annaWithSentCopy({{"inbox", ""}}));
    auto account = open("Microsoft Outlook");
    const mapi::SendOutcome outcome =
        account->send(mailTo({{"Bert", servers().address("bert")}, {"B\xF6se", "-oQ/tmp/evil@korvalo.test"}}), true);
    // Compares the complete list, so a refusal of Bert or a second entry would fail too. This
    // reason is the program's own text, as the address does not get as far as a server.
    EXPECT_EQ(outcome.refused, (std::vector<mapi::RecipientRefusal>{{"B\xF6se", "Ung\xFCltige Empf\xE4ngeradresse"}}));
    const std::vector<std::string> files = servers().waitForMessages("bert", 1);
    ASSERT_EQ(files.size(), 1u);
    // Checks what Bert received and what the sender keeps. Converting the line ends leaves the
    // delivered text as it is and is needed for the copy, where headerOf would otherwise find no
    // blank line.
    for (const std::string& message : {readFile(files[0]), sentCopy()}) {
        const std::string header = headerOf(crlfToLf(message));
        EXPECT_EQ(header.find("evil"), std::string::npos) << header;
        EXPECT_NE(header.find("To: Bert <" + servers().address("bert") + ">"), std::string::npos) << header;
    }
}

// One script for a misbehaving SMTP server, together with the words the resulting error must
// contain.
struct FaultyServerCase {
    const char* label;
    std::string greeting; // empty: never says a word
    std::vector<std::string> answers;
    const char* reported; // part of the error text
};

class FaultyServerTest : public RemoteAccountTest, public ::testing::WithParamInterface<FaultyServerCase> {};

// Each fault ends the send with its own description, and never later than the bound (2 s here).
TEST_P(FaultyServerTest, SendFailsWithTheFaultWithinTheBound) {
    const FaultyServerCase& c = GetParam();
    // Its greeting, then for each line it reads the next answer; an empty answer means silence from then on, and
    // the end of the script closes the connection.
    const testsupport::ScriptedServer server(testsupport::ScriptedServer::Security::Plain,
                                             [&c](testsupport::ScriptedServer::Connection& connection) {
                                                 if (c.greeting.empty()) {
                                                     connection.stall();
                                                     return;
                                                 }
                                                 connection.write(c.greeting);
                                                 for (const std::string& answer : c.answers) {
                                                     // False means there is no further line to read, so
                                                     // the script ends early instead of answering nobody.
                                                     if (!connection.readLine()) {
                                                         return;
                                                     }
                                                     if (answer.empty()) {
                                                         connection.stall();
                                                         return;
                                                     }
                                                     connection.write(answer);
                                                 }
                                                 // Waits for one more line, or for the client to
                                                 // leave, before the connection closes. The client
                                                 // thus gets to read the last answer, for example the
                                                 // 421 greeting of the case that has no answers at
                                                 // all.
                                                 connection.readLine();
                                             });
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"smtp", "smtp://127.0.0.1:" + std::to_string(server.port())}, {"inbox", ""}}));
    const std::chrono::seconds bound(2);
    // The account is given 1 s and 2 s instead of the program's limits, so the silent cases end
    // quickly.
    mapi::RemoteAccount account(mapi::loadProfile(mapi::profilesPath(), "Microsoft Outlook"),
                                mapi::Timeouts{std::chrono::seconds(1), bound});
    const auto start = std::chrono::steady_clock::now();
    try {
        account.send(mailTo({{"Bert", servers().address("bert")}}), false);
        ADD_FAILURE() << "sent";
    } catch (const mapi::Error& error) {
        EXPECT_NE(std::string(error.what()).find(c.reported), std::string::npos) << error.what();
    }
    // The check allows twice the bound, 4 s, to leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * bound);
}

// The hyphen in "250-" says that more lines follow and the space in "250 " marks the last one, so
// both lines are a single answer to EHLO.
const std::string kEhloWithStartTls = "250-mail.example.org\r\n250 STARTTLS\r\n";

// Answers are used up one per line read. In "StallsAfterStartTls" the first goes to EHLO and the
// second to STARTTLS, after which the client begins its TLS handshake and gets silence. In
// "WithoutStartTls" the reply to EHLO offers no STARTTLS, and the client has to stop there instead
// of going on in plain text.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyServerTest,
    ::testing::Values(FaultyServerCase{"Silent", "", {}, "antwortet nicht"},
                      FaultyServerCase{
                          "StallsAfterTheGreeting", "220 mail.example.org ESMTP\r\n", {""}, "antwortet nicht"},
                      FaultyServerCase{"StallsAfterStartTls",
                                       "220 mail.example.org ESMTP\r\n",
                                       {kEhloWithStartTls, "220 2.0.0 Ready to start TLS\r\n", ""},
                                       "antwortet nicht"},
                      FaultyServerCase{"BusyAtTheGreeting", "421 4.3.2 Service not available\r\n", {}, "421"},
                      FaultyServerCase{"WithoutStartTls",
                                       "220 mail.example.org ESMTP\r\n",
                                       {"250 mail.example.org\r\n", "221 Bye\r\n"},
                                       "kein STARTTLS"}),
    [](const auto& info) { return std::string(info.param.label); });

// Handing mail to a local program needs no login, no certificate and no IMAP server, so all those
// keys are taken out. connect must succeed even so.
TEST_F(RemoteAccountTest, SendmailHandsTheMailToTheLocalMta) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"smtp", "sendmail:" + servers().value("SENDMAIL")},
                           {"inbox", ""},
                           {"user", ""},
                           {"password-file", ""},
                           {"cafile", ""}}));
    auto account = open("Microsoft Outlook");
    account->connect();
    account->send(mailTo({{"Bert", servers().address("bert")}}), false);
    const std::vector<std::string> files = servers().waitForMessages("bert", 1);
    ASSERT_EQ(files.size(), 1u);
    const mapi::ReceivedMail received = mime::parse(readFile(files[0]));
    EXPECT_EQ(received.subject, kGermanSubject);
    EXPECT_EQ(received.text, kGermanText);
    // Return-Path holds the envelope sender, which here can come only from the profile's address,
    // as there is no user key.
    EXPECT_NE(readFile(files[0]).find("Return-Path: <" + servers().address("anna") + ">"), std::string::npos);
}

} // namespace

// The start-up's logon test, the monitor and the send each open an account of the same profile.
TEST_F(RemoteAccountTest, AccountsOfOneProfileShareOneLoginAndOneSecretRead) {
    const std::string counter = m_home.path("secret-reads");
    // Each run adds an "x" line to the counter file before it prints the password, so the file
    // shows how often the secret was fetched.
    const std::string command =
        "sh -c 'echo x >>" + counter + "; cat " + passwordFile("anna", servers().password("anna")) + "'";
    writeProfiles(section("Microsoft Outlook", "anna", "Anna",
                          {{"password-file", ""}, {"password-command", command}, {"sent", "Sent"}}));
    const std::string dovecotLog = servers().value("DOVECOT_LOG");
    const auto logins = [&] {
        const std::string log = readFile(dovecotLog);
        std::size_t count = 0;
        // Searching on from at + 1 moves past the last hit, so each login line counts once. The
        // result covers the whole log and makes sense only as a difference of two calls.
        for (std::size_t at = log.find("Login: user=<anna@"); at != std::string::npos;
             at = log.find("Login: user=<anna@", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t before = logins();

    auto logonTest = open("Microsoft Outlook");
    logonTest->connect();
    // Must not end the shared login, otherwise the monitor would need a second one and the count
    // below would be 2.
    logonTest->disconnect();
    auto monitor = open("Microsoft Outlook");
    monitor->connect();
    auto sending = open("Microsoft Outlook");
    sending->connect();
    sending->send(mailTo({{"Bert", servers().address("bert")}}), false);
    sending->disconnect();
    // Anna's inbox stays empty because the mail goes to Bert and her copy to Sent. The call also
    // shows that the monitor still works after the sending account has disconnected.
    EXPECT_FALSE(monitor->newestInboxMail().has_value());
    EXPECT_EQ(servers().waitForMessages("anna", 1, ".Sent").size(), 1u);

    EXPECT_EQ(logins() - before, 1u);
    // One line means one run for all three accounts, IMAP and SMTP together. A second read would
    // leave "x\nx\n".
    EXPECT_EQ(readFile(counter), "x\n");
}

// Mail that another session of the profile heard of first must still reach the monitor's next poll.
TEST_F(RemoteAccountTest, PollSeesMailAnotherSessionOfTheProfileWasToldOf) {
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {}));
    auto monitor = open("Microsoft Outlook");
    monitor->connect();
    // Settles that the monitor has seen the inbox empty, so the mail found later must have been
    // noticed as new.
    EXPECT_FALSE(monitor->newestInboxMail().has_value());

    auto sending = open("Microsoft Outlook");
    sending->send(mailTo({{"Anna", servers().address("anna")}}, "An mich selbst"), false);
    ASSERT_EQ(servers().waitForMessages("anna", 1).size(), 1u);
    // Its logon on the shared connection is the first command after the delivery.
    sending->connect();
    sending->disconnect();

    // An IMAP server announces new mail on a connection with its answer to some command, and here
    // that command came from the other account. The monitor must therefore not rely on being told
    // itself.
    const std::optional<mapi::ReceivedMail> newest = monitor->newestInboxMail();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->subject, "An mich selbst");
}

// A failed login must not stick: the secret is read again and the next session logs in anew.
TEST_F(RemoteAccountTest, SecretIsReadAgainAfterAFailedLogin) {
    // The first argument only names the file and is no mailbox user. The profile below logs in as
    // anna with whatever this file holds.
    const std::string file = passwordFile("changing", "falsch");
    writeProfiles(section("Microsoft Outlook", "anna", "Anna", {{"password-file", file}}));
    EXPECT_THROW(open("Microsoft Outlook")->connect(), mapi::Error);
    // Overwrites the same file, so the profile stays unchanged and only a fresh read of the secret
    // can make the next login succeed.
    passwordFile("changing", servers().password("anna"));
    auto account = open("Microsoft Outlook");
    EXPECT_NO_THROW(account->connect());
    // The inbox is empty, so there is no mail to expect. What counts is that the new session can
    // be used after its login.
    EXPECT_NO_THROW(account->newestInboxMail());
}
