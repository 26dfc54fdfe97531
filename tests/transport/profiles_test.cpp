#include "support/NonRegularFiles.h"
#include "support/TestSupport.h"
#include "transport/Address.h"
#include "transport/LocalMailbox.h"
#include "transport/Mapi.h"
#include "transport/Profile.h"
#include "transport/RemoteAccount.h"

#include <gtest/gtest.h>

#include <QDir>

#include <unistd.h>

using testsupport::writeFile;

namespace {

const std::string kFile = "/home/jo/.config/korvalo/profiles.ini";

// A complete profile; each error case below breaks one thing of it.
const std::string kValid = "# Korvalo\n"
                           "[Microsoft Outlook]\n"
                           "address = J\xC3\xB6rg \xC3\x84rger <joerg@example.org>\n"
                           "smtp = smtp://mail.example.org\n"
                           "inbox = imaps://mail.example.org/Posteingang%20alt\n"
                           "user = joerg\n"
                           "password-command = pass show mail/joerg\n";

std::string errorOf(const std::string& text, const std::string& name = "Microsoft Outlook") {
    try {
        mapi::parseProfile(text, name, kFile);
    } catch (const mapi::Error& error) {
        return error.what();
    }
    return "(no error)";
}

struct ErrorCase {
    const char* name;
    std::string text;
    std::string expected;    // part of the description
    std::string notExpected; // never in it, e.g. a secret
};

class ProfileErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProfileErrorTest, DescribesTheFaultNamingTheKeyButNoValue) {
    const ErrorCase& c = GetParam();
    const std::string error = errorOf(c.text);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_NE(error.find("Microsoft Outlook"), std::string::npos) << error;
    if (!c.notExpected.empty()) {
        EXPECT_EQ(error.find(c.notExpected), std::string::npos) << error;
    }
}

std::string without(const std::string& key) {
    std::string text = kValid;
    const std::size_t at = text.find("\n" + key + " =");
    return text.erase(at + 1, text.find('\n', at + 1) - at);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownKey", kValid + "passwort = Geheim-2024\n",
                  "Zeile 8: unbekannter Schl\xFCssel \x84passwort\x93", "Geheim-2024"},
        ErrorCase{"MissingSmtp", without("smtp"), "Schl\xFCssel \x84smtp\x93 fehlt", ""},
        ErrorCase{"MissingAddress", without("address"),
                  "Schl\xFCssel \x84"
                  "address\x93 fehlt",
                  ""},
        ErrorCase{"MissingUser", without("user"), "Schl\xFCssel \x84user\x93 fehlt", ""},
        ErrorCase{"MissingSecret", without("password-command"), "\x84password-command\x93", ""},
        ErrorCase{"TwoSecrets", kValid + "password-file = /home/jo/.pw\n", "nur einer", ""},
        ErrorCase{"DuplicateKey", kValid + "user = jo\n", "\x84user\x93 doppelt", ""},
        ErrorCase{"WrongScheme", without("smtp") + "smtp = http://mail.example.org\n",
                  "smtp://, smtps:// oder sendmail:", ""},
        ErrorCase{"CredentialsInAddress", without("smtp") + "smtp = smtp://jo:Geheim-2024@mail.example.org\n",
                  "\x84smtp\x93", "Geheim-2024"},
        ErrorCase{"BadSender", without("address") + "address = Jo <jo example.org>\n",
                  "\x84"
                  "address\x93: keine g\xFCltige Absenderadresse",
                  ""},
        ErrorCase{"LineWithoutValue", kValid + "Geheim-2024\n", "Zeile 8", "Geheim-2024"},
        ErrorCase{"SentFolderWithoutImap", without("inbox") + "sent = Gesendet\n", "\x84sent\x93", ""},
        ErrorCase{"RelativeSendmail", without("smtp") + "smtp = sendmail:sendmail\n", "absoluter Pfad", ""},
        ErrorCase{"UnreadableCafile", kValid + "cafile = /nonexistent/ca.pem\n",
                  "\x84"
                  "cafile\x93",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileTest, MissingSectionNamesProfileAndFile) {
    EXPECT_EQ(errorOf("[Andere]\nsmtp = smtp://x\n"), "Profil \x84Microsoft Outlook\x93 nicht gefunden in " + kFile);
}

TEST(ProfileTest, ReadsEveryPartOfAValidProfile) {
    const std::string text = "\xEF\xBB\xBF; Kommentar\n"
                             "[Anderes Profil]\n"
                             "farbe = blau\n"
                             "\n" +
                             kValid +
                             "  sent = Gesendet  \n"
                             "cafile = /etc/hostname\n"
                             "addressbook = ~/adressen.txt\n"
                             "[Noch eins]\n"
                             "user = niemand\n";
    const mapi::Profile profile = mapi::parseProfile(text, "Microsoft Outlook", kFile);
    EXPECT_EQ(profile.address.name, "J\xF6rg \xC4rger");
    EXPECT_EQ(profile.address.address, "joerg@example.org");
    EXPECT_EQ(profile.smtp.kind, mapi::Endpoint::Kind::SmtpStartTls);
    EXPECT_EQ(profile.smtp.server, "smtp://mail.example.org:587");
    ASSERT_TRUE(profile.inbox.has_value());
    EXPECT_EQ(profile.inbox->kind, mapi::Endpoint::Kind::ImapTls);
    EXPECT_EQ(profile.inbox->server, "imaps://mail.example.org:993");
    EXPECT_EQ(profile.inbox->folder, "Posteingang alt");
    ASSERT_TRUE(profile.sent.has_value());
    EXPECT_EQ(profile.sent->server, profile.inbox->server);
    EXPECT_EQ(profile.sent->folder, "Gesendet");
    EXPECT_EQ(profile.user, "joerg");
    EXPECT_EQ(profile.secretKind, mapi::SecretKind::PasswordCommand);
    EXPECT_EQ(profile.secretSource, "pass show mail/joerg");
    EXPECT_EQ(profile.cafile, "/etc/hostname");
    EXPECT_EQ(profile.addressbook, std::string(std::getenv("HOME")) + "/adressen.txt");
}

struct EndpointCase {
    std::string smtp;
    std::string inbox;
    mapi::Endpoint::Kind smtpKind;
    std::string smtpWhere; // server, or path for sendmail
    mapi::Endpoint::Kind inboxKind;
    std::string inboxWhere; // server, or path for maildir
};

class EndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTest, DefaultPortsAndLocalPaths) {
    const EndpointCase& c = GetParam();
    const mapi::Profile profile = mapi::parseProfile("[P]\naddress = a@b.example\nsmtp = " + c.smtp +
                                                         "\ninbox = " + c.inbox + "\nuser = u\npassword-file = /p\n",
                                                     "P", kFile);
    EXPECT_EQ(profile.smtp.kind, c.smtpKind);
    EXPECT_EQ(c.smtpKind == mapi::Endpoint::Kind::Sendmail ? profile.smtp.path : profile.smtp.server, c.smtpWhere);
    EXPECT_EQ(profile.inbox->kind, c.inboxKind);
    EXPECT_EQ(c.inboxKind == mapi::Endpoint::Kind::Maildir ? profile.inbox->path : profile.inbox->server, c.inboxWhere);
}

INSTANTIATE_TEST_SUITE_P(Profiles, EndpointTest,
                         ::testing::Values(EndpointCase{"smtps://h.example", "imap://h.example/INBOX",
                                                        mapi::Endpoint::Kind::SmtpTls, "smtps://h.example:465",
                                                        mapi::Endpoint::Kind::ImapStartTls, "imap://h.example:143"},
                                           EndpointCase{"smtp://h.example:2525", "imaps://[::1]:1993/INBOX",
                                                        mapi::Endpoint::Kind::SmtpStartTls, "smtp://h.example:2525",
                                                        mapi::Endpoint::Kind::ImapTls, "imaps://[::1]:1993"},
                                           EndpointCase{"sendmail:/usr/sbin/sendmail", "maildir:/var/mail/jo",
                                                        mapi::Endpoint::Kind::Sendmail, "/usr/sbin/sendmail",
                                                        mapi::Endpoint::Kind::Maildir, "/var/mail/jo"}));

TEST(ProfileTest, LocalOnlyProfileNeedsNoLogin) {
    const mapi::Profile profile = mapi::parseProfile(
        "[P]\naddress = a@b.example\nsmtp = sendmail:/usr/sbin/sendmail\ninbox = maildir:/var/mail/a\n", "P", kFile);
    EXPECT_EQ(profile.secretKind, mapi::SecretKind::None);
    EXPECT_TRUE(profile.user.empty());
}

struct AddressCase {
    std::string text;
    bool safe;
};

TEST(ProfileTest, OnlyPlainAddressesAreSafeOnCommandLines) {
    const AddressCase cases[] = {
        {"anna@example.org", true},
        {"a.b+c@mail.example.org", true},
        {"", false},
        {"anna", false},
        {"@example.org", false},
        {"anna@", false},
        {"a@b@c", false},
        {"anna@example.org>", false},
        {"anna@x\r\nRCPT TO:<e@x>", false},
        {"anna @example.org", false},
        {"-oQ/tmp@example.org", false},
        {"j\xF6rg@example.org", false},
        {"a\"b\"@example.org", false},
        {"a;b@example.org", false},
    };
    for (const AddressCase& c : cases) {
        EXPECT_EQ(mapi::isSafeAddress(c.text), c.safe) << c.text;
    }
}

class OpenAccountTest : public ::testing::Test {
protected:
    void writeProfiles(const std::string& text) {
        QDir().mkpath(QString::fromStdString(m_home.path("config/korvalo")));
        writeFile(m_home.path("config/korvalo/profiles.ini"), text);
    }
    testsupport::TempHome m_home;
};

TEST_F(OpenAccountTest, WithoutProfileFileEveryNameOpensTheLocalMailbox) {
    EXPECT_EQ(mapi::profilesPath(), m_home.path("config/korvalo/profiles.ini"));
    const std::unique_ptr<mapi::MailAccount> account = mapi::openAccount("Microsoft Outlook");
    EXPECT_NE(dynamic_cast<mapi::LocalMailbox*>(account.get()), nullptr);
}

TEST_F(OpenAccountTest, ProfileFileWithTheSectionOpensARealAccount) {
    writeProfiles(kValid);
    const std::unique_ptr<mapi::MailAccount> account = mapi::openAccount("Microsoft Outlook");
    const auto* remote = dynamic_cast<mapi::RemoteAccount*>(account.get());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->profile().user, "joerg");
    EXPECT_EQ(account->inboxName(), "Posteingang alt");
}

TEST_F(OpenAccountTest, ProfileFileWithoutTheSectionFails) {
    writeProfiles("[Jemand anderes]\n");
    try {
        mapi::openAccount("Microsoft Outlook");
        FAIL() << "opened a profile that does not exist";
    } catch (const mapi::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Profil \x84Microsoft Outlook\x93 nicht gefunden in " + m_home.path("config/korvalo/profiles.ini"));
    }
}

// A FIFO would keep the program waiting for a writer, a device may never end: neither is a profile file.
TEST_F(OpenAccountTest, ProfileFileThatIsNoRegularFileIsRefusedAtOnce) {
    QDir().mkpath(QString::fromStdString(m_home.path("config/korvalo")));
    const std::string path = m_home.path("config/korvalo/profiles.ini");
    const std::string expected = "Profildatei " + path + " ist keine gew\xF6hnliche Datei";
    {
        testsupport::Fifo fifo(path);
        const testsupport::BoundedRun run =
            testsupport::runBesideFifo(fifo, [] { mapi::openAccount("Microsoft Outlook"); });
        EXPECT_TRUE(run.endedInTime);
        EXPECT_EQ(run.error, expected);
    }
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    try {
        mapi::openAccount("Microsoft Outlook");
        ADD_FAILURE() << "read a device as profile file";
    } catch (const mapi::Error& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
}

TEST_F(OpenAccountTest, AddressBookMatchesWholeNamesRegardlessOfCase) {
    const std::string book = m_home.path("adressen.txt");
    writeFile(book, "# Name\tAdresse\n"
                    "J\xC3\xB6rg \xC3\x84rger\tjoerg@example.org\n"
                    "Bert\tbert@example.org\n"
                    "bert\tbert.privat@example.org\n"
                    "Bert Beispiel\tbb@example.org\n"
                    "kaputte Zeile ohne Tabulator\n");
    writeProfiles(kValid + "addressbook = " + book + "\n");
    const std::unique_ptr<mapi::MailAccount> account = mapi::openAccount("Microsoft Outlook");

    const std::vector<mapi::Address> joerg = account->lookup("J\xD6RG \xE4RGER");
    ASSERT_EQ(joerg.size(), 1u);
    EXPECT_EQ(joerg[0].name, "J\xF6rg \xC4rger");
    EXPECT_EQ(joerg[0].address, "joerg@example.org");
    const std::vector<mapi::Address> bert = account->lookup("BERT");
    ASSERT_EQ(bert.size(), 2u);
    EXPECT_EQ(bert[0].address, "bert@example.org");
    EXPECT_EQ(bert[1].address, "bert.privat@example.org");
    EXPECT_TRUE(account->lookup("Beispiel").empty());
    EXPECT_TRUE(account->lookup("kaputte Zeile ohne Tabulator").empty());
}

// The address book is read during a send: a FIFO there would hold it for good, a device would never end.
TEST_F(OpenAccountTest, AddressBookThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string book = m_home.path("adressen.txt");
    writeProfiles(kValid + "addressbook = " + book + "\n");
    const std::unique_ptr<mapi::MailAccount> account = mapi::openAccount("Microsoft Outlook");
    const std::string expected = "Adressbuch \x84" + book + "\x93 ist keine gew\xF6hnliche Datei";
    {
        testsupport::Fifo fifo(book);
        const testsupport::BoundedRun run = testsupport::runBesideFifo(fifo, [&] { account->lookup("Bert"); });
        EXPECT_TRUE(run.endedInTime);
        EXPECT_EQ(run.error, expected);
    }
    ASSERT_EQ(::symlink("/dev/zero", book.c_str()), 0);
    try {
        account->lookup("Bert");
        ADD_FAILURE() << "read a device as address book";
    } catch (const mapi::Error& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
    ASSERT_EQ(::unlink(book.c_str()), 0);
    try {
        account->lookup("Bert");
        ADD_FAILURE() << "read a missing address book";
    } catch (const mapi::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Adressbuch \x84" + book + "\x93 kann nicht gelesen werden");
    }
}

} // namespace
