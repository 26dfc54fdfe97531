#include "platform/DateText.h"
#include "support/TestSupport.h"
#include "transport/MaildirInbox.h"
#include "transport/Mapi.h"

#include <gtest/gtest.h>

#include <QDir>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

constexpr std::time_t kBase = 1734188732; // 14.12.2024 15:05:32 UTC

std::string message(const std::string& subject, const std::string& from) {
    return "From: " + from + "\nSubject: " + subject + "\nDate: Sat, 14 Dec 2024 10:00:00 +0000\n\nText\n";
}

class MaildirInboxTest : public ::testing::Test {
protected:
    MaildirInboxTest() : m_maildir(m_home.path("Maildir")) {
        for (const char* sub : {"tmp", "new", "cur"}) {
            QDir().mkpath(QString::fromStdString(m_maildir + "/" + sub));
        }
    }

    void deliver(const std::string& relative, const std::string& content, std::time_t modified) {
        const std::string path = m_maildir + "/" + relative;
        writeFile(path, content);
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_maildir)) {
            names.push_back(entry.path().string());
        }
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
    deliver("tmp/1003.D.host", message("noch nicht zugestellt", "y@example.org"), kBase + 60);
    deliver("new/.versteckt", message("keine Nachricht", "z@example.org"), kBase + 60);
    const std::vector<std::string> before = listing();

    const std::optional<mapi::ReceivedMail> newest = mapi::newestMaildirMail(m_maildir);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->subject, "Gr\xFC\xDF"
                               "e");
    EXPECT_EQ(newest->senderName, "J\xF6rg");
    EXPECT_EQ(newest->senderAddress, "joerg@example.org");
    EXPECT_EQ(newest->timeReceived, datetext::dayNumberFromUnix(kBase));
    EXPECT_EQ(listing(), before);

    deliver("new/1004.E.host", message("ganz neu", "neu@example.org"), kBase + 1);
    EXPECT_EQ(mapi::newestMaildirMail(m_maildir)->subject, "ganz neu");
}

TEST_F(MaildirInboxTest, DirectoryWithoutNewAndCurIsNoMaildir) {
    EXPECT_THROW(mapi::newestMaildirMail(m_home.path("nichts")), mapi::Error);
}

TEST_F(MaildirInboxTest, StoredCopyIsCompleteAndFlaggedSeen) {
    const std::string target = m_home.path("Gesendet");
    const std::string text = "Subject: Kopie\r\n\r\nText\r\n";
    mapi::storeInMaildir(target, text);
    mapi::storeInMaildir(target, text);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target + "/cur")) {
        names.push_back(entry.path().filename().string());
        EXPECT_EQ(readFile(entry.path().string()), text);
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    for (const std::string& name : names) {
        EXPECT_TRUE(name.ends_with(":2,S")) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(target + "/tmp"));
    EXPECT_EQ(mapi::newestMaildirMail(target)->subject, "Kopie");
}

} // namespace
