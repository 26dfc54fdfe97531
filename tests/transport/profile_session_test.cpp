#include "platform/DateText.h"
#include "support/TestSupport.h"
#include "transport/LocalMailbox.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"
#include "transport/ProfileSession.h"
#include "transport/ServiceUi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

// Answers the service's dialogs as told and remembers what they were shown.
class ScriptedUi : public mapi::ServiceUi {
public:
    ScriptedUi() : m_previous(mapi::setServiceUi(this)) {}
    ~ScriptedUi() override { mapi::setServiceUi(m_previous); }
    ScriptedUi(const ScriptedUi&) = delete;
    ScriptedUi& operator=(const ScriptedUi&) = delete;

    bool confirmSend(const mapi::SendPreview& preview) override {
        previews.push_back(preview);
        return sendAnswer;
    }
    std::optional<std::size_t> chooseAddress(const std::string& name,
                                             const std::vector<std::string>& candidates) override {
        choices.emplace_back(name, candidates);
        return chooseAnswer;
    }

    bool sendAnswer = true;
    std::optional<std::size_t> chooseAnswer;
    std::vector<mapi::SendPreview> previews;
    std::vector<std::pair<std::string, std::vector<std::string>>> choices;

private:
    mapi::ServiceUi* m_previous;
};

// The local mailbox with an address book, for the look-up paths the local mailbox itself never takes.
class AddressBookMailbox : public mapi::LocalMailbox {
public:
    AddressBookMailbox(std::string root, std::multimap<std::string, mapi::Address> book)
        : LocalMailbox(std::move(root), {"Test", "test@example.org"}), m_book(std::move(book)) {}

    std::vector<mapi::Address> lookup(const std::string& name) override {
        std::vector<mapi::Address> found;
        for (auto [it, end] = m_book.equal_range(name); it != end; ++it) {
            found.push_back(it->second);
        }
        return found;
    }

private:
    std::multimap<std::string, mapi::Address> m_book;
};

const std::string kSubject = "Rechnung f\xFCr M\xE4rz \x96 99,50 \x80";
const std::string kText = "Sehr geehrter Herr M\xFCller,\r\nanbei die \xDC"
                          "bersicht.\r\nGr\xFC\xDF"
                          "e";

class ProfileSessionTest : public testing::Test {
protected:
    std::size_t delivered() const {
        return testsupport::fileNames(m_root + "/new").size() + testsupport::fileNames(m_root + "/cur").size();
    }
    std::size_t sent() const { return testsupport::fileNames(m_root + "/.Sent/cur").size(); }
    std::size_t drafts() const { return testsupport::fileNames(m_root + "/.Outbox/cur").size(); }

    std::string onlySentFile() const {
        const auto files = testsupport::fileNames(m_root + "/.Sent/cur");
        return files.size() == 1 ? testsupport::readFile(m_root + "/.Sent/cur/" + files[0]) : std::string();
    }

    std::shared_ptr<mapi::Session> logon() {
        std::shared_ptr<mapi::Session> session = mapi::createProfileSession();
        session->Logon("Microsoft Outlook");
        return session;
    }

    // The message as the program composes it, with one recipient per name.
    std::shared_ptr<mapi::Message> compose(mapi::Session& session, const std::vector<std::string>& names,
                                           std::optional<bool> resolveArgument) {
        std::shared_ptr<mapi::Message> message = session.Outbox()->Messages()->Add();
        message->setSubject(kSubject);
        message->setText(kText);
        message->setDeliveryReceipt(false);
        message->setReadReceipt(false);
        message->setImportance(2);
        for (const std::string& name : names) {
            std::shared_ptr<mapi::Recipient> recipient = message->Recipients()->Add();
            recipient->setName(name);
            recipient->setType(1);
            try {
                recipient->Resolve(resolveArgument);
            } catch (const mapi::Error&) {
                // Stays on the message unresolved, as an unattended send leaves it.
            }
        }
        return message;
    }

    testsupport::TempHome m_home;
    std::string m_root = m_home.path("data/korvalo/mailbox");
};

TEST_F(ProfileSessionTest, GermanMailGoesOutAndComesBackThroughTheInbox) {
    auto session = logon();
    auto message = compose(*session, {"anna@example.org", "Bernd Bauer <bernd@example.org>"}, false);
    EXPECT_EQ(message->Recipients()->count(), 2);
    message->Update();
    EXPECT_EQ(drafts(), 1u);
    message->Send(false);
    EXPECT_TRUE(message->refusedRecipients().empty());
    EXPECT_EQ(drafts(), 0u);
    ASSERT_EQ(sent(), 1u);
    ASSERT_EQ(testsupport::fileNames(m_root + "/new").size(), 1u);

    const mapi::Address me = mapi::localUser();
    const std::string wire = onlySentFile();
    const mapi::ReceivedMail filed = mime::parse(wire);
    EXPECT_EQ(filed.subject, kSubject);
    EXPECT_EQ(filed.text, kText);
    EXPECT_EQ(filed.senderAddress, me.address);
    EXPECT_NE(wire.find("anna@example.org"), std::string::npos);
    EXPECT_NE(wire.find("Bernd Bauer <bernd@example.org>"), std::string::npos);
    EXPECT_NE(wire.find("Importance: high"), std::string::npos);
    EXPECT_EQ(wire.find("Disposition-Notification-To"), std::string::npos);
    EXPECT_EQ(wire.find("Return-Receipt-To"), std::string::npos);

    std::shared_ptr<mapi::Folder> inbox = session->Inbox();
    EXPECT_EQ(inbox->name(), "Posteingang");
    EXPECT_EQ(session->Outbox()->name(), "Postausgang");
    std::shared_ptr<mapi::Message> last = inbox->Messages()->Getlast();
    EXPECT_EQ(last->Subject(), kSubject);
    EXPECT_EQ(last->Text(), kText);
    EXPECT_EQ(last->Sender()->Address(), me.address);
    EXPECT_EQ(last->Sender()->Name(), me.name);
    EXPECT_EQ(last->Folderid(), "Posteingang");
    EXPECT_FALSE(last->type().empty());
    struct stat info {};
    ASSERT_EQ(stat((m_root + "/new/" + testsupport::fileNames(m_root + "/new")[0]).c_str(), &info), 0);
    EXPECT_DOUBLE_EQ(last->TimeReceived(), datetext::dayNumberFromUnix(info.st_mtim.tv_sec));
    EXPECT_THROW(last->setSubject("x"), mapi::Error);
    EXPECT_THROW(last->Send(false), mapi::Error);

    session->Logoff();
}

TEST_F(ProfileSessionTest, NothingWorksOutsideALogon) {
    std::shared_ptr<mapi::Session> session = mapi::createProfileSession();
    EXPECT_THROW(session->Inbox(), mapi::Error);
    EXPECT_THROW(session->Outbox(), mapi::Error);
    EXPECT_THROW(session->Logoff(), mapi::Error);

    session->Logon("Microsoft Outlook");
    std::shared_ptr<mapi::Folder> inbox = session->Inbox();
    std::shared_ptr<mapi::MessageList> outbox = session->Outbox()->Messages();
    std::shared_ptr<mapi::Message> draft = outbox->Add();
    session->Logoff();

    EXPECT_THROW(inbox->Messages(), mapi::Error);
    EXPECT_THROW(outbox->Add(), mapi::Error);
    EXPECT_THROW(draft->Update(), mapi::Error);
    EXPECT_THROW(session->Logoff(), mapi::Error);
}

TEST_F(ProfileSessionTest, FailedLogonLeavesTheSessionLoggedOff) {
    const std::string blocker = m_home.path("data/blocker");
    testsupport::writeFile(blocker, "eine Datei, kein Ordner");
    const std::vector<std::pair<const char*, mapi::AccountOpener>> openers = {
        {"opener_throws",
         [](const std::string&) -> std::unique_ptr<mapi::MailAccount> { throw std::runtime_error("kaputt"); }},
        {"no_account", [](const std::string&) { return std::unique_ptr<mapi::MailAccount>(); }},
        {"mailbox_unusable", [blocker](const std::string&) {
             return std::make_unique<mapi::LocalMailbox>(blocker + "/mailbox", mapi::localUser());
         }}};
    for (const auto& [label, opener] : openers) {
        SCOPED_TRACE(label);
        std::shared_ptr<mapi::Session> session = mapi::createAccountSession(opener);
        EXPECT_THROW(session->Logon("Microsoft Outlook"), mapi::Error);
        EXPECT_THROW(session->Inbox(), mapi::Error);
        EXPECT_THROW(session->Logoff(), mapi::Error);
    }
}

TEST_F(ProfileSessionTest, EmptyInboxHasNoLastMessage) {
    auto session = logon();
    EXPECT_THROW(session->Inbox()->Messages()->Getlast(), mapi::Error);
}

struct ResolveCase {
    const char* label;
    std::string name;
    bool resolves;
    std::string onTheWire; // what the To header carries when it resolves
};

class ProfileSessionResolveTest : public ProfileSessionTest, public testing::WithParamInterface<ResolveCase> {};

TEST_P(ProfileSessionResolveTest, ResolvesAddressesOnly) {
    const ResolveCase& c = GetParam();
    auto session = logon();
    for (const std::optional<bool> showDialog : {std::optional<bool>(false), std::optional<bool>()}) {
        std::shared_ptr<mapi::Message> message = session->Outbox()->Messages()->Add();
        message->setSubject(kSubject);
        message->setText(kText);
        std::shared_ptr<mapi::Recipient> recipient = message->Recipients()->Add();
        recipient->setName(c.name);
        recipient->setType(1);
        if (!c.resolves) {
            try {
                recipient->Resolve(showDialog);
                ADD_FAILURE() << "resolved: " << c.label;
            } catch (const mapi::Error& e) {
                const std::string what = e.what();
                EXPECT_TRUE(what.starts_with("Empf\xE4nger ")) << what;
                EXPECT_EQ(what.find_first_of("\r\n"), std::string::npos) << what;
            }
            EXPECT_THROW(message->Send(false), mapi::Error);
            continue;
        }
        recipient->Resolve(showDialog);
        message->Send(false);
        const std::string wire = onlySentFile();
        std::filesystem::remove_all(m_root + "/.Sent/cur");
        std::filesystem::create_directory(m_root + "/.Sent/cur");
        EXPECT_NE(wire.find("\r\nTo: " + c.onTheWire + "\r\n"), std::string::npos) << wire;
    }
    if (!c.resolves) {
        EXPECT_EQ(delivered(), 0u);
        EXPECT_EQ(sent(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProfileSessionResolveTest,
    testing::Values(
        ResolveCase{"address", "anna@example.org", true, "anna@example.org"},
        ResolveCase{"name_and_address", "Anna Maier <anna@example.org>", true, "Anna Maier <anna@example.org>"},
        ResolveCase{"quoted_name", "\"Maier, Anna\" <anna@example.org>", true, "\"Maier, Anna\" <anna@example.org>"},
        ResolveCase{"bare_brackets", "<anna@example.org>", true, "anna@example.org"},
        ResolveCase{"plain_name", "Herr Maier", false, ""},
        ResolveCase{"address_with_crlf", "anna@example.org\r\nBcc: evil@example.org", false, ""},
        ResolveCase{"name_with_lf", "Anna\nMaier <anna@example.org>", false, ""},
        ResolveCase{"name_with_tab", "Anna\t<anna@example.org>", false, ""}, ResolveCase{"empty", "", false, ""},
        ResolveCase{"blanks", "   ", false, ""}, ResolveCase{"double_at", "anna@@example.org", false, ""},
        ResolveCase{"open_bracket", "Anna <anna@example.org", false, ""},
        ResolveCase{"two_addresses", "anna@example.org, evil@example.org", false, ""},
        ResolveCase{"trailing_dot", "anna@example.org.", false, ""},
        ResolveCase{"umlaut_in_address", "j\xFCrgen@example.org", false, ""}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return info.param.label; });

TEST_F(ProfileSessionTest, UnknownNameIsNamedInTheError) {
    auto session = logon();
    std::shared_ptr<mapi::Recipient> recipient = session->Outbox()->Messages()->Add()->Recipients()->Add();
    recipient->setName("Herr Maier");
    try {
        recipient->Resolve(false);
        FAIL() << "resolved";
    } catch (const mapi::Error& e) {
        EXPECT_STREQ(e.what(), "Empf\xE4nger Herr Maier unbekannt");
    }
}

struct BookCase {
    const char* label;
    std::optional<bool> showDialog;
    std::optional<std::size_t> answer;
    bool asksUser;
    std::string onTheWire; // empty: does not resolve
};

class ProfileSessionBookTest : public ProfileSessionTest, public testing::WithParamInterface<BookCase> {};

TEST_P(ProfileSessionBookTest, SeveralMatchesAskOnlyWhenAttended) {
    const BookCase& c = GetParam();
    ScriptedUi ui;
    ui.chooseAnswer = c.answer;
    const std::string root = m_root;
    std::shared_ptr<mapi::Session> session = mapi::createAccountSession([root](const std::string&) {
        return std::make_unique<AddressBookMailbox>(
            root, std::multimap<std::string, mapi::Address>{{"Maier", {"Anna Maier", "anna@example.org"}},
                                                            {"Maier", {"Hans Maier", "hans@example.org"}},
                                                            {"Kurz", {"Karl Kurz", "karl@example.org"}}});
    });
    session->Logon("Microsoft Outlook");
    std::shared_ptr<mapi::Message> message = session->Outbox()->Messages()->Add();
    message->setText(kText);
    std::shared_ptr<mapi::Recipient> single = message->Recipients()->Add();
    single->setName("Kurz");
    single->Resolve(false);
    std::shared_ptr<mapi::Recipient> several = message->Recipients()->Add();
    several->setName("Maier");

    if (c.onTheWire.empty()) {
        EXPECT_THROW(several->Resolve(c.showDialog), mapi::Error);
    } else {
        several->Resolve(c.showDialog);
    }
    ASSERT_EQ(ui.choices.size(), c.asksUser ? 1u : 0u);
    if (c.asksUser) {
        EXPECT_EQ(ui.choices[0].first, "Maier");
        EXPECT_EQ(ui.choices[0].second,
                  (std::vector<std::string>{"Anna Maier <anna@example.org>", "Hans Maier <hans@example.org>"}));
    }

    message->Send(false);
    const std::string wire = onlySentFile();
    const std::string to =
        c.onTheWire.empty() ? "Karl Kurz <karl@example.org>" : "Karl Kurz <karl@example.org>, " + c.onTheWire;
    EXPECT_NE(wire.find("\r\nTo: " + to + "\r\n"), std::string::npos) << wire;
}

INSTANTIATE_TEST_SUITE_P(
    AddressBook, ProfileSessionBookTest,
    testing::Values(BookCase{"attended_second", std::nullopt, 1, true, "Hans Maier <hans@example.org>"},
                    BookCase{"attended_true_first", true, 0, true, "Anna Maier <anna@example.org>"},
                    BookCase{"attended_cancel", std::nullopt, std::nullopt, true, ""},
                    BookCase{"attended_out_of_range", std::nullopt, 2, true, ""},
                    BookCase{"unattended", false, 0, false, ""}),
    [](const testing::TestParamInfo<BookCase>& info) { return info.param.label; });

TEST_F(ProfileSessionTest, CancelledPreviewSendsNothing) {
    ScriptedUi ui;
    ui.sendAnswer = false;
    auto session = logon();
    auto message = compose(*session, {"anna@example.org", "Herr Maier", "bernd@example.org"}, std::nullopt);
    message->Update();
    try {
        message->Send(true);
        FAIL() << "sent";
    } catch (const mapi::Error& e) {
        EXPECT_STREQ(e.what(), "Senden abgebrochen");
    }
    ASSERT_EQ(ui.previews.size(), 1u);
    EXPECT_EQ(ui.previews[0].recipients, "anna@example.org; bernd@example.org");
    EXPECT_EQ(ui.previews[0].subject, kSubject);
    EXPECT_EQ(ui.previews[0].text, kText);
    EXPECT_EQ(delivered(), 0u);
    EXPECT_EQ(sent(), 0u);
    EXPECT_EQ(drafts(), 1u);

    ui.sendAnswer = true;
    message->Send(true);
    EXPECT_EQ(ui.previews.size(), 2u);
    EXPECT_EQ(delivered(), 1u);
    EXPECT_EQ(sent(), 1u);
    EXPECT_EQ(drafts(), 0u);
    EXPECT_THROW(message->Send(false), mapi::Error);
    EXPECT_EQ(sent(), 1u);
}

TEST_F(ProfileSessionTest, UnresolvedRecipientsStayButAreNotSentTo) {
    auto session = logon();
    auto message = compose(*session, {"Herr Maier", "anna@example.org", "Frau Schulz"}, false);
    EXPECT_EQ(message->Recipients()->count(), 3);
    message->Update();
    message->Send(false);
    const std::string wire = onlySentFile();
    EXPECT_NE(wire.find("\r\nTo: anna@example.org\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("Maier"), std::string::npos);
}

TEST_F(ProfileSessionTest, NoResolvedRecipientIsNoSend) {
    ScriptedUi ui;
    auto session = logon();
    for (const std::vector<std::string>& names : {std::vector<std::string>{}, std::vector<std::string>{"Herr Maier"}}) {
        auto message = compose(*session, names, false);
        EXPECT_EQ(message->Recipients()->count(), static_cast<int>(names.size()));
        message->Update();
        EXPECT_THROW(message->Send(false), mapi::Error);
        EXPECT_THROW(message->Send(true), mapi::Error);
    }
    EXPECT_TRUE(ui.previews.empty());
    EXPECT_EQ(delivered(), 0u);
    EXPECT_EQ(sent(), 0u);
}

struct FlagsCase {
    int importance;
    bool receipts;
};

class ProfileSessionFlagsTest : public ProfileSessionTest, public testing::WithParamInterface<FlagsCase> {};

TEST_P(ProfileSessionFlagsTest, ImportanceAndReceiptsReachTheHeaders) {
    auto session = logon();
    auto message = compose(*session, {"anna@example.org"}, false);
    message->setImportance(GetParam().importance);
    message->setDeliveryReceipt(GetParam().receipts);
    message->setReadReceipt(GetParam().receipts);
    message->Send(false);
    const std::string wire = onlySentFile();
    const std::string headers = wire.substr(0, wire.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("\r\nImportance: high") != std::string::npos, GetParam().importance == 2);
    EXPECT_EQ(headers.find("\r\nX-Priority: 1") != std::string::npos, GetParam().importance == 2);
    const std::string me = "<" + mapi::localUser().address + ">";
    EXPECT_EQ(headers.find("\r\nDisposition-Notification-To: ") != std::string::npos, GetParam().receipts);
    EXPECT_EQ(headers.find("\r\nReturn-Receipt-To: ") != std::string::npos, GetParam().receipts);
    if (GetParam().receipts) {
        EXPECT_NE(headers.find(me), std::string::npos) << headers;
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, ProfileSessionFlagsTest,
                         testing::Values(FlagsCase{2, false}, FlagsCase{1, false}, FlagsCase{0, true},
                                         FlagsCase{2, true}));

TEST_F(ProfileSessionTest, OnlyKnownImportanceAndTypeAreTaken) {
    auto session = logon();
    auto message = session->Outbox()->Messages()->Add();
    EXPECT_THROW(message->setImportance(3), mapi::Error);
    EXPECT_THROW(message->setImportance(-1), mapi::Error);
    EXPECT_THROW(message->Recipients()->Add()->setType(3), mapi::Error);
    EXPECT_EQ(session->Outbox()->Messages()->Getlast(), message);
}

} // namespace
