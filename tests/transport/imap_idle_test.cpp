/*
 * Checks the text handling around IMAP IDLE: spotting a new message count among the server's
 * lines, reading the count from a STATUS answer, and the profile key that sets idle. The tests
 * share no state and need no server, since they pass literal text to the parsers.
 */
#include "transport/Imap.h"
#include "transport/ImapIdle.h"
#include "transport/Mapi.h"
#include "transport/Profile.h"

#include <gtest/gtest.h>

TEST(ImapIdleLines, OnlyTheUntaggedMessageCountIsNews) {
    struct Case {
        const char* line;
        bool news;
    };
    const Case cases[] = {
        {"* 23 EXISTS", true},   {"* 1 exists", true}, {"* 23 RECENT", false},
        {"* 2 EXPUNGE", false},  {"* EXISTS", false},  {"i3 OK 23 EXISTS", false},
        {"* 23 EXISTSX", false}, {"+ idling", false},  {"* OK Still here", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapi::isExistsLine(c.line), c.news) << c.line;
    }
}

TEST(ImapStatus, TheMessageCountOfTheStatusLine) {
    EXPECT_EQ(mapi::statusMessages("* STATUS INBOX (MESSAGES 3)\r\nA1 OK done\r\n"), 3u);
    EXPECT_EQ(mapi::statusMessages("* STATUS \"Gesendete Objekte\" (UIDNEXT 7 MESSAGES 12)\r\n"), 12u);
    // A STATUS line without MESSAGES gives no value rather than 0, so a missing count cannot be
    // taken for an empty mailbox.
    EXPECT_EQ(mapi::statusMessages("* STATUS INBOX (UNSEEN 2)\r\n"), std::nullopt);
    EXPECT_EQ(mapi::statusMessages("* 3 EXISTS\r\n"), std::nullopt);
}

TEST(ProfileIdleKey, YesNoOrAFailureNamingTheKey) {
    const std::string base = "[P]\naddress = a@b.example\nsmtp = sendmail:/usr/sbin/sendmail\n";
    EXPECT_FALSE(mapi::parseProfile(base, "P", "p.ini").idle);
    EXPECT_TRUE(mapi::parseProfile(base + "idle = yes\n", "P", "p.ini").idle);
    EXPECT_FALSE(mapi::parseProfile(base + "idle = no\n", "P", "p.ini").idle);
    try {
        mapi::parseProfile(base + "idle = vielleicht\n", "P", "p.ini");
        ADD_FAILURE() << "accepted";
    } catch (const mapi::Error& error) {
        // In Windows-1252 \x84 and \x93 are the German opening and closing quotes, so the message
        // has to quote the key by name.
        EXPECT_NE(std::string(error.what()).find("\x84idle\x93"), std::string::npos) << error.what();
    }
}
