/*
 * Exercises the local Maildir mailbox against real files in a temporary home. Most tests open a
 * mapi::LocalMailbox at the fixture's m_root, let connect() create the folders, act through the
 * mailbox and then read the directories directly to see what was written. Sending leaves a copy in
 * .Sent/cur and a delivery in new, drafts live in .Outbox/cur, and the newest inbox mail is sought
 * in new and cur by file modification time. Tests that depend on age therefore set that time
 * themselves.
 */
#include "platform/DateText.h"
#include "support/TestSupport.h"
#include "transport/LocalMailbox.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes a file and then sets its access and modification times, since the modification time is
// what the mailbox takes as delivery time. The assertion leaves only this helper, so the calling
// test runs on after a failure here.
void writeFile(const std::string& path, const std::string& content, std::time_t modified) {
    testsupport::writeFile(path, content);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The Date header is fixed at 2001, so a mailbox that read the time from the header would give a
// visibly wrong answer. The subject appears in the text as well, which lets a test tell from
// either which file was read.
std::string storedMail(const std::string& subject) {
    return "From: Absender <absender@example.org>\r\nTo: anna@example.org\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2001 00:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText " +
           subject + "\r\n";
}

// Subject and text are Windows-1252 bytes, with a dash (\x96) and a euro sign (\x80) that Latin-1
// does not have. Tests compare them after a trip through the stored message, so a lossy conversion
// shows up.
mapi::OutgoingMail germanMail() {
    mapi::OutgoingMail mail;
    mail.subject = "M\xE4rz-Abrechnung \x96 12 \x80";
    // The literal is split after \xDF because the e that follows is a hex digit and would become
    // part of the escape.
    mail.text = "Gr\xFC\xDF"
                "e aus N\xFCrnberg\r\nZweite Zeile";
    mail.importance = 2;
    mail.recipients = {{"anna@example.org", {"", "anna@example.org"}}};
    return mail;
}

class LocalMailboxTest : public testing::Test {
protected:
    // Must stay declared before m_root, whose initializer calls it: members are built in the order
    // of their declaration.
    testsupport::TempHome m_home;
    std::string m_root = m_home.path("data/korvalo/mailbox");
};

TEST_F(LocalMailboxTest, RootFollowsXdgDataHome) {
    EXPECT_EQ(mapi::localMailboxRoot(), m_root);
    // The XDG rules require an absolute path, so a relative value is treated as if the variable
    // were unset and the default below the home directory applies.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(mapi::localMailboxRoot(), m_home.path("home/.local/share/korvalo/mailbox"));
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(mapi::localMailboxRoot(), m_home.path("home/.local/share/korvalo/mailbox"));
}

TEST_F(LocalMailboxTest, ConnectCreatesPrivateMaildirTree) {
    auto account = mapi::openLocalMailbox();
    account->connect();
    for (const std::string& folder : {m_root, m_root + "/.Outbox", m_root + "/.Sent"}) {
        for (const char* part : {"/cur", "/new", "/tmp"}) {
            struct stat info {};
            ASSERT_EQ(stat((folder + part).c_str(), &info), 0) << folder << part;
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            // The exact mode is compared, so the test fails when group or others get any access to
            // the mail.
            EXPECT_EQ(info.st_mode & 0777, 0700u) << folder << part;
        }
    }
    // The maildirfolder file marks a directory as a subfolder in the Maildir++ layout; the inbox
    // is the root itself and is not checked for one.
    EXPECT_EQ(access((m_root + "/.Outbox/maildirfolder").c_str(), F_OK), 0);
    EXPECT_EQ(access((m_root + "/.Sent/maildirfolder").c_str(), F_OK), 0);
    EXPECT_TRUE(account->lookup("Anna").empty());
    EXPECT_EQ(account->inboxName(), "Posteingang");
    EXPECT_EQ(account->outboxName(), "Postausgang");
}

TEST_F(LocalMailboxTest, SendFilesInSentAndDeliversToInbox) {
    mapi::LocalMailbox mailbox(m_root, mapi::localUser());
    mailbox.connect();
    const mapi::OutgoingMail mail = germanMail();
    EXPECT_TRUE(mailbox.send(mail, false).refused.empty());

    const auto sent = testsupport::fileNames(m_root + "/.Sent/cur");
    const auto delivered = testsupport::fileNames(m_root + "/new");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(delivered.size(), 1u);
    // The suffix :2,S is the Maildir flag for a message already seen. The sent copy has it and
    // lies in cur, while the delivered copy waits in new as unread mail.
    EXPECT_TRUE(sent[0].ends_with(":2,S")) << sent[0];
    EXPECT_TRUE(testsupport::fileNames(m_root + "/cur").empty());
    // Maildir delivery writes a file in tmp and then moves it into place, so a name still there
    // would be a half-finished message.
    EXPECT_TRUE(testsupport::fileNames(m_root + "/tmp").empty());
    EXPECT_TRUE(testsupport::fileNames(m_root + "/.Sent/tmp").empty());

    // Both copies must parse back to the same subject, text and sender as the mail handed in. The
    // importance of 2 set in germanMail() appears as a high Importance header.
    for (const std::string& path : {m_root + "/.Sent/cur/" + sent[0], m_root + "/new/" + delivered[0]}) {
        const std::string raw = testsupport::readFile(path);
        EXPECT_NE(raw.find("Importance: high"), std::string::npos);
        const mapi::ReceivedMail parsed = mime::parse(raw);
        EXPECT_EQ(parsed.subject, mail.subject);
        EXPECT_EQ(parsed.text, mail.text);
        EXPECT_EQ(parsed.senderAddress, mailbox.owner().address);
        EXPECT_EQ(parsed.senderName, mailbox.owner().name);
    }
}

TEST_F(LocalMailboxTest, EverySendGetsItsOwnFile) {
    mapi::LocalMailbox mailbox(m_root, mapi::localUser());
    // The sends follow each other faster than a clock with whole seconds can tell apart, so names
    // built from the time alone would collide and leave fewer than five files. No connect() comes
    // first, so send() has to work without it.
    for (int i = 0; i < 5; ++i) {
        mailbox.send(germanMail(), true);
    }
    EXPECT_EQ(testsupport::fileNames(m_root + "/new").size(), 5u);
    EXPECT_EQ(testsupport::fileNames(m_root + "/.Sent/cur").size(), 5u);
}

TEST_F(LocalMailboxTest, SendWithoutRecipientWritesNothing) {
    mapi::LocalMailbox mailbox(m_root, mapi::localUser());
    mailbox.connect();
    mapi::OutgoingMail mail = germanMail();
    mail.recipients.clear();
    // The refusal has to come before anything is stored; otherwise a mail that went nowhere would
    // still lie in .Sent.
    EXPECT_THROW(mailbox.send(mail, false), mapi::Error);
    EXPECT_TRUE(testsupport::fileNames(m_root + "/new").empty());
    EXPECT_TRUE(testsupport::fileNames(m_root + "/.Sent/cur").empty());
}

TEST_F(LocalMailboxTest, DraftsLiveInOutboxUntilDiscarded) {
    mapi::LocalMailbox mailbox(m_root, mapi::localUser());
    mailbox.connect();
    const std::string first = mailbox.storeDraft(germanMail());
    // Unlike send(), storeDraft() accepts a mail without recipients, since a draft may still be
    // unaddressed.
    mapi::OutgoingMail unaddressed = germanMail();
    unaddressed.recipients.clear();
    const std::string second = mailbox.storeDraft(unaddressed);
    EXPECT_NE(first, second);
    // Either id may sort first, so the expected list is put in order with min and max. The
    // comparison also shows that the returned id is the file name in .Outbox/cur, flags included.
    EXPECT_EQ(testsupport::fileNames(m_root + "/.Outbox/cur"),
              (std::vector<std::string>{std::min(first, second), std::max(first, second)}));
    EXPECT_TRUE(first.ends_with(":2,D")) << first;
    EXPECT_EQ(mime::parse(testsupport::readFile(m_root + "/.Outbox/cur/" + first)).text, germanMail().text);

    mailbox.discardDraft(first);
    EXPECT_EQ(testsupport::fileNames(m_root + "/.Outbox/cur"), std::vector<std::string>{second});
    // Discarding an id that is already gone does nothing and does not throw.
    mailbox.discardDraft(first);
    EXPECT_TRUE(testsupport::fileNames(m_root + "/new").empty());
}

// Draft ids are file names, so one with path parts could reach other mail. Seen from .Outbox/cur,
// ../../new/victim is a message in the inbox and ../victim a file one level up; the remaining ids
// name directories or nothing. Both files have to survive.
TEST_F(LocalMailboxTest, DiscardNeverLeavesTheOutbox) {
    mapi::LocalMailbox mailbox(m_root, mapi::localUser());
    mailbox.connect();
    writeFile(m_root + "/new/victim", storedMail("x"), 1000);
    writeFile(m_root + "/.Outbox/victim", storedMail("x"), 1000);
    for (const char* id : {"../../new/victim", "../victim", "..", ".", ""}) {
        mailbox.discardDraft(id);
    }
    EXPECT_EQ(testsupport::fileNames(m_root + "/new"), std::vector<std::string>{"victim"});
    EXPECT_EQ(access((m_root + "/.Outbox/victim").c_str(), F_OK), 0);
}

struct StoredFile {
    const char* directory; // "new" or "cur"
    const char* name;
    std::time_t modified;
};

// One inbox content and the file that must win. File names double as subjects through
// storedMail(), so the expected name can be compared with the subject of the mail found.
struct NewestCase {
    const char* label;
    std::vector<StoredFile> files;
    const char* expected; // name of the newest file
};

class LocalMailboxNewestTest : public LocalMailboxTest, public testing::WithParamInterface<NewestCase> {};

TEST_P(LocalMailboxNewestTest, NewestByDeliveryTimeAndNothingMoves) {
    mapi::LocalMailbox mailbox(m_root, mapi::localUser());
    mailbox.connect();
    for (const StoredFile& file : GetParam().files) {
        writeFile(m_root + "/" + file.directory + "/" + file.name, storedMail(file.name), file.modified);
    }
    // Mail programs usually move a message from new to cur once they have looked at it. The
    // listings taken before and after show that asking for the newest mail leaves the folders as
    // they were.
    const auto newBefore = testsupport::fileNames(m_root + "/new");
    const auto curBefore = testsupport::fileNames(m_root + "/cur");

    const std::optional<mapi::ReceivedMail> newest = mailbox.newestInboxMail();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->subject, GetParam().expected);
    EXPECT_EQ(newest->text, std::string("Text ") + GetParam().expected);
    EXPECT_EQ(newest->senderAddress, "absender@example.org");
    const std::string expected = GetParam().expected;
    // Looks up the expected row to get the modification time given to that file. Comparing with a
    // std::string makes this a comparison of text and not of pointers.
    const auto match = std::find_if(GetParam().files.begin(), GetParam().files.end(),
                                    [&](const StoredFile& f) { return f.name == expected; });
    ASSERT_NE(match, GetParam().files.end());
    // The delivery time, not the Date header of 2001.
    EXPECT_DOUBLE_EQ(newest->timeReceived, datetext::dayNumberFromUnix(match->modified));

    EXPECT_EQ(testsupport::fileNames(m_root + "/new"), newBefore);
    EXPECT_EQ(testsupport::fileNames(m_root + "/cur"), curBefore);
}

// Names and modification times disagree on purpose. In the first case the name starting with
// 1600000000 wins because its file time 1700000500 is the latest; in the second the name starting
// with 1700000900 loses with file time 1700000100 against 1700000200. With equal times the greater
// name wins, so M2 beats M1, while M9 is a second older and out of the running. Labels become part
// of the test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Inbox, LocalMailboxNewestTest,
                         testing::Values(NewestCase{"newest_in_cur",
                                                    {{"new", "1700000000.A.host", 1700000000},
                                                     {"cur", "1600000000.B.host:2,S", 1700000500},
                                                     {"new", "1700000300.C.host", 1700000300}},
                                                    "1600000000.B.host:2,S"},
                                         NewestCase{"newest_in_new",
                                                    {{"cur", "1700000900.A.host:2,", 1700000100},
                                                     {"new", "1700000200.B.host", 1700000200},
                                                     {"cur", "1700000000.C.host:2,RS", 1700000000}},
                                                    "1700000200.B.host"},
                                         NewestCase{"tie_broken_by_name",
                                                    {{"new", "1700000000.M1.host", 1700000000},
                                                     {"cur", "1700000000.M2.host:2,S", 1700000000},
                                                     {"new", "1699999999.M9.host", 1699999999}},
                                                    "1700000000.M2.host:2,S"},
                                         NewestCase{"only_one", {{"cur", "solo:2,S", 1500000000}}, "solo:2,S"}),
                         [](const testing::TestParamInfo<NewestCase>& info) { return info.param.label; });

TEST_F(LocalMailboxTest, EmptyOrMissingInboxHasNoNewest) {
    // The directory does not exist and connect() is not called, yet the answer is an empty
    // optional and no exception.
    mapi::LocalMailbox missing(m_root + "/nirgends", mapi::localUser());
    EXPECT_FALSE(missing.newestInboxMail());

    mapi::LocalMailbox mailbox(m_root, mapi::localUser());
    mailbox.connect();
    // The file has by far the latest time but lies in tmp, where a delivery is still being
    // written, so it must not count. The hidden directory in new is no message either.
    writeFile(m_root + "/tmp/halb", "From: x@y.z\r\nSubject: halb", 2000000000);
    mkdir((m_root + "/new/.versteckt").c_str(), 0700);
    EXPECT_FALSE(mailbox.newestInboxMail());
}

TEST_F(LocalMailboxTest, SentMailIsTheNewestInboxMail) {
    mapi::LocalMailbox mailbox(m_root, mapi::localUser());
    mailbox.connect();
    writeFile(m_root + "/cur/alt:2,S", storedMail("alt"), 1000000000);
    const double before = datetext::nowDayNumber();
    mailbox.send(germanMail(), false);

    const std::optional<mapi::ReceivedMail> newest = mailbox.newestInboxMail();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->subject, germanMail().subject);
    // Day numbers count in days, so 1.0 / 86400 is one second. The margin allows for file times
    // that are coarser than the clock read before and after sending.
    EXPECT_GE(newest->timeReceived, before - 1.0 / 86400);
    EXPECT_LE(newest->timeReceived, datetext::nowDayNumber() + 1.0 / 86400);
}

TEST(LocalUserTest, AddressIsLoginAtHost) {
    const mapi::Address user = mapi::localUser();
    const std::size_t at = user.address.find('@');
    ASSERT_NE(at, std::string::npos) << user.address;
    EXPECT_GT(at, 0u);
    EXPECT_LT(at + 1, user.address.size());
    // These characters would end or split an address in a mail header, so the login and host must
    // not bring them in. The comma is barred from the name for the same reason, as it separates
    // one address from the next.
    EXPECT_EQ(user.address.find_first_of(" <>,;\r\n"), std::string::npos) << user.address;
    EXPECT_EQ(user.name.find(','), std::string::npos) << user.name;
}

} // namespace
