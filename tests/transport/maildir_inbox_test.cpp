/*
 * Checks how mapi::newestMaildirMail picks and reads the latest mail of a Maildir, and how
 * mapi::storeInMaildir files a copy. The fixture creates an empty Maildir with tmp/, new/ and cur/
 * in a temporary home; the tests put files there with chosen modification times and then poll.
 * Those times decide which mail counts as the newest, whatever the order of the deliveries. The
 * polling tests call the reader again and again on one changing Maildir, because nothing an
 * earlier call has seen may hide a change from the next.
 */
#include "platform/DateText.h"
#include "support/TestSupport.h"
#include "transport/MaildirInbox.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <vector>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

constexpr std::time_t kBase = 1734188732; // 14.12.2024 15:05:32 UTC

// The Date header is fixed at 10:00 UTC, hours before kBase, so a test that expects kBase as the
// time received shows that the file's time was used and not the header's. Lines end in a bare LF.
std::string message(const std::string& subject, const std::string& from) {
    return "From: " + from + "\nSubject: " + subject + "\nDate: Sat, 14 Dec 2024 10:00:00 +0000\n\nText\n";
}

class MaildirInboxTest : public ::testing::Test {
protected:
    // m_maildir is built from m_home, so m_home has to stay declared first: members are
    // initialised in the order of their declaration.
    MaildirInboxTest() : m_maildir(m_home.path("Maildir")) {
        for (const char* sub : {"tmp", "new", "cur"}) {
            QDir().mkpath(QString::fromStdString(m_maildir + "/" + sub));
        }
    }

    void deliver(const std::string& relative, const std::string& content, std::time_t modified) {
        const std::string path = m_maildir + "/" + relative;
        writeFile(path, content);
        // Set after the write, which would otherwise leave the current time on the file.
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_maildir)) {
            names.push_back(entry.path().string());
        }
        // The directory iterator gives no particular order, and two listings are compared as whole
        // vectors. Only paths are held, so a move or a new flag shows up, but a change of content
        // does not.
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempHome m_home;
    std::string m_maildir;
};

TEST_F(MaildirInboxTest, NewestByDeliveryTimeAcrossNewAndCurWithoutTouchingAnything) {
    EXPECT_FALSE(mapi::newestMaildirMail(m_maildir).has_value());

    deliver("new/1000.A.host", message("neu, aber alt", "Alt <alt@example.org>"), kBase - 60);
    deliver("cur/1001.B.host:2,S",
            message("Gr\xC3\xBC\xC3\x9F"
                    "e",
                    "J\xC3\xB6rg <joerg@example.org>"),
            kBase);
    deliver("new/1002.C.host", message("dazwischen", "x@example.org"), kBase - 30);
    // This file and the next carry the latest time, kBase + 60, and would win if tmp/ or names
    // with a leading dot were looked at. The answer has to be the mail in cur/ at kBase, ahead of
    // those at kBase - 30 and kBase - 60.
    deliver("tmp/1003.D.host", message("noch nicht zugestellt", "y@example.org"), kBase + 60);
    deliver("new/.versteckt", message("keine Nachricht", "z@example.org"), kBase + 60);
    const std::vector<std::string> before = listing();

    const std::optional<mapi::ReceivedMail> newest = mapi::newestMaildirMail(m_maildir);
    ASSERT_TRUE(newest.has_value());
    // UTF-8 in the file comes back as one Windows-1252 byte per character: C3 BC becomes FC. The
    // literal is split because the e would otherwise be read as part of the hex escape.
    EXPECT_EQ(newest->subject, "Gr\xFC\xDF"
                               "e");
    EXPECT_EQ(newest->senderName, "J\xF6rg");
    EXPECT_EQ(newest->senderAddress, "joerg@example.org");
    EXPECT_EQ(newest->timeReceived, datetext::dayNumberFromUnix(kBase));
    // Reading must not move a mail from new/ to cur/ or add a flag to its name.
    EXPECT_EQ(listing(), before);

    deliver("new/1004.E.host", message("ganz neu", "neu@example.org"), kBase + 1);
    EXPECT_EQ(mapi::newestMaildirMail(m_maildir)->subject, "ganz neu");
}

// One long field cannot hide another, nor can a NUL cut a Subject short: each needed field is read, cut to its
// bound, wherever it stands in the header.
TEST_F(MaildirInboxTest, LongFieldsAndNulsLeaveTheOtherFieldsWhole) {
    const std::string mb(1024 * 1024, 'z');
    const std::string date = "Date: Sat, 14 Dec 2024 10:00:00 +0000\n";
    struct Case {
        const char* name;
        std::string message;
        std::string subject;
        std::string address;
    };
    // In the folded case the bound counts from the field's name on: "Subject: Anfang " takes 16
    // bytes of kFieldLimit, the line break of the fold takes none, and z fills the rest. An empty
    // address means it is not checked; in the long From it stands behind 1 MiB of name. The NUL is
    // expected back as a blank.
    const Case cases[] = {
        {"a long field before the needed ones",
         "X-Spam: " + mb + "\nFrom: Anna <anna@example.org>\nSubject: Hinten\n" + date + "\nText\n", "Hinten",
         "anna@example.org"},
        {"a long From", "From: \"" + mb + "\" <anna@example.org>\nSubject: Nach dem From\n" + date + "\nText\n",
         "Nach dem From", ""},
        {"a long folded Subject", "Subject: Anfang\n " + mb + "\nFrom: Anna <anna@example.org>\n" + date + "\nText\n",
         "Anfang " + std::string(mime::kFieldLimit - std::string("Subject: Anfang ").size(), 'z'), "anna@example.org"},
        {"a NUL in the Subject",
         "From: Anna <anna@example.org>\nSubject: Vor" + std::string(1, '\0') + "Nach\n" + date + "\nText\n",
         "Vor Nach", "anna@example.org"},
    };
    // Each case is delivered one second after the one before, so it is the newest although the
    // earlier files stay in new/. The counter names the file too: 1734188732.host, then
    // 1734188733.host.
    std::time_t delivered = kBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver("new/" + std::to_string(delivered) + ".host", c.message, delivered);
        const std::optional<mapi::ReceivedMail> newest = mapi::newestMaildirMail(m_maildir);
        ASSERT_TRUE(newest.has_value());
        EXPECT_EQ(newest->subject, c.subject);
        if (!c.address.empty()) {
            EXPECT_EQ(newest->senderAddress, c.address);
        }
        EXPECT_EQ(newest->timeReceived, datetext::dayNumberFromUnix(delivered));
        EXPECT_EQ(newest->text, "Text");
        ++delivered;
    }
}

TEST_F(MaildirInboxTest, DirectoryWithoutNewAndCurIsNoMaildir) {
    // A missing folder is an error, whereas a Maildir without mail gives an empty optional.
    EXPECT_THROW(mapi::newestMaildirMail(m_home.path("nichts")), mapi::Error);
}

TEST_F(MaildirInboxTest, StoredCopyIsCompleteAndFlaggedSeen) {
    const std::string target = m_home.path("Gesendet");
    const std::string text = "Subject: Kopie\r\n\r\nText\r\n";
    mapi::storeInMaildir(target, text);
    // The same text stored twice has to give two files, so the name cannot depend on the content
    // alone.
    mapi::storeInMaildir(target, text);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target + "/cur")) {
        names.push_back(entry.path().filename().string());
        EXPECT_EQ(readFile(entry.path().string()), text);
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    for (const std::string& name : names) {
        // In a Maildir name ":2," starts the flags and S stands for seen, so mail readers do not
        // show the copy as unread.
        EXPECT_TRUE(name.ends_with(":2,S")) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(target + "/tmp"));
    EXPECT_EQ(mapi::newestMaildirMail(target)->subject, "Kopie");
}

// A folder's times put back by an hour, as a Maildir that has not changed for a while has them.
void ageFolder(const std::string& folder, std::time_t modified) {
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0) << folder;
}

// A poll that finds new/ and cur/ as they were does not look at the messages; every way a Maildir changes is
// still seen by the poll right after it, the one change that keeps the folder's time (a copy that keeps times).
TEST_F(MaildirInboxTest, PollAfterAnUnchangedPollSeesEveryChange) {
    const std::time_t hourAgo = std::time(nullptr) - 3600;
    deliver("cur/1000.A.host:2,S", message("alt", "a@example.org"), kBase);
    deliver("new/1001.B.host", message("neuer", "b@example.org"), kBase + 1);
    const auto age = [&] {
        ageFolder(m_maildir + "/new", hourAgo);
        ageFolder(m_maildir + "/cur", hourAgo);
    };
    // Into tmp/, then moved into place, as delivery agents do.
    const auto arrive = [&](const std::string& name, const std::string& subject, std::time_t modified) {
        // The time is set while the file is still in tmp/; the rename keeps it.
        deliver("tmp/" + name, message(subject, "c@example.org"), modified);
        ASSERT_EQ(std::rename((m_maildir + "/tmp/" + name).c_str(), (m_maildir + "/new/" + name).c_str()), 0);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* subject;
    };
    // The steps build on each other and depend on this order. With "neuer" at kBase + 1, the mail
    // at kBase + 2 wins, still wins after its move, and its removal brings "neuer" back. In the
    // fourth step new/ has the same modification time as before the delivery, so that time alone
    // cannot reveal the mail. The last removal leaves "alt" at kBase.
    const std::vector<Step> steps = {
        {"delivered into new/", [&] { arrive("1002.C.host", "zugestellt", kBase + 2); }, "zugestellt"},
        {"moved to cur/",
         [&] { std::filesystem::rename(m_maildir + "/new/1002.C.host", m_maildir + "/cur/1002.C.host:2,"); },
         "zugestellt"},
        {"newest removed", [&] { std::filesystem::remove(m_maildir + "/cur/1002.C.host:2,"); }, "neuer"},
        {"delivered, the folder's time put back",
         [&] {
             arrive("1003.D.host", "zeitgleich", kBase + 3);
             ageFolder(m_maildir + "/new", hourAgo);
         },
         "zeitgleich"},
        {"flagged in cur/ after the older one went",
         [&] {
             std::filesystem::remove(m_maildir + "/new/1003.D.host");
             std::filesystem::rename(m_maildir + "/new/1001.B.host", m_maildir + "/cur/1001.B.host:2,S");
         },
         "neuer"},
        {"all gone", [&] { std::filesystem::remove(m_maildir + "/cur/1001.B.host:2,S"); }, "alt"},
    };
    age();
    EXPECT_EQ(mapi::newestMaildirMail(m_maildir)->subject, "neuer");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The step before may have left a current time on new/ or cur/, so both are aged again
        // before the polls.
        age();
        // Two polls of an unchanged Maildir, the second of which only looks at the folders.
        ASSERT_TRUE(mapi::newestMaildirMail(m_maildir).has_value());
        ASSERT_TRUE(mapi::newestMaildirMail(m_maildir).has_value());
        step.change();
        const std::optional<mapi::ReceivedMail> newest = mapi::newestMaildirMail(m_maildir);
        ASSERT_TRUE(newest.has_value());
        EXPECT_EQ(newest->subject, step.subject);
    }
}

// Mails that follow each other and the polls within the same second: each poll sees the mail before it.
TEST_F(MaildirInboxTest, MailDeliveredRightAfterAPollIsSeenByTheNextPoll) {
    // No folder is aged here, so new/ has a current time at each poll, and two deliveries may come
    // too close together for that time to differ. By file time each mail is a second newer than
    // the last, so poll i has to return "Nummer i".
    for (int i = 0; i < 200; ++i) {
        const std::string name = std::to_string(2000 + i) + ".E.host";
        deliver("tmp/" + name, message("Nummer " + std::to_string(i), "e@example.org"), kBase + i);
        ASSERT_EQ(std::rename((m_maildir + "/tmp/" + name).c_str(), (m_maildir + "/new/" + name).c_str()), 0);
        const std::optional<mapi::ReceivedMail> newest = mapi::newestMaildirMail(m_maildir);
        ASSERT_TRUE(newest.has_value());
        ASSERT_EQ(newest->subject, "Nummer " + std::to_string(i));
    }
}

} // namespace
