/*
 * Feeds hand-written IMAP server answers to the parsing functions of mapi and compares what they
 * return; no connection is opened. Literals, {n} followed by n octets, run through many of the
 * cases: their content is data even where it looks like a response line. Where a parser returns an
 * optional, std::nullopt means there was nothing to report, be it absent or malformed. Inputs that
 * could make a scan very slow or exhaust the stack run in a child process through endsWithin, so a
 * hang or crash fails one test and not the whole run.
 */
#include "transport/Imap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::time_t k2024_12_14_150532Utc = 1734188732;

TEST(ImapTest, InternalDateWithItsZoneIsUnixTime) {
    // The zone is subtracted from the local time: 16:05:32 +0100 loses an hour and 10:35:32 -0430
    // gains four and a half, and both land on 15:05:32 UTC. A one-digit day is padded with a
    // space, and month names match in either case but only in English, so Dez is refused. A
    // missing zone, an impossible hour or trailing text refuses the whole date.
    const std::pair<std::string, std::optional<std::time_t>> cases[] = {
        {"14-Dec-2024 15:05:32 +0000", k2024_12_14_150532Utc},
        {"14-Dec-2024 16:05:32 +0100", k2024_12_14_150532Utc},
        {"14-Dec-2024 10:35:32 -0430", k2024_12_14_150532Utc},
        {" 1-Jan-1970 00:00:00 +0000", 0},
        {"29-feb-2024 00:00:00 +0000", 1709164800},
        {"14-Dez-2024 15:05:32 +0000", std::nullopt},
        {"14-Dec-2024 15:05:32", std::nullopt},
        {"14-Dec-2024 25:05:32 +0000", std::nullopt},
        {"14-Dec-2024 15:05:32 +0000 x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(mapi::parseInternalDate(text), expected) << text;
    }
}

TEST(ImapTest, FetchResponseGivesTheHeaderOfTheHighestUidWithLiteralsReadByLength) {
    // The first literal holds lines that look like responses and a tagged OK; only its length counts.
    const std::string header1 = "Subject: A003 OK\r\n* 9 FETCH (UID 99 INTERNALDATE \"01-Jan-2030 00:00:00 +0000\" "
                                "BODY[HEADER] {3}\r\n";
    const std::string header2 = "From: Bert <bert@example.org>\r\nSubject: zwei\r\n\r\n";
    const std::string response =
        "* 2 EXISTS\r\n"
        "* OK [UIDNEXT 8] Predicted next UID\r\n"
        "A002 OK [READ-WRITE] Select completed.\r\n"
        "* 1 FETCH (UID 5 INTERNALDATE \"14-Dec-2024 15:05:32 +0000\" BODY[HEADER.FIELDS (DATE FROM SUBJECT)] {" +
        std::to_string(header1.size()) + "}\r\n" + header1 +
        ")\r\n"
        "* 2 FETCH (FLAGS (\\Seen \\Recent) UID 7 INTERNALDATE \"14-Dec-2024 16:05:32 +0000\" "
        "BODY[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID)] {" +
        std::to_string(header2.size()) + "}\r\n" + header2 +
        ")\r\n"
        "* 2 FETCH (FLAGS (\\Seen))\r\n"
        "A003 OK Fetch completed.\r\n";
    // Three FETCH lines compete here. UID 7 beats UID 5, the UID 99 inside the first literal is
    // data and must not count, and the last line has flags but no UID or header, so it must not
    // displace the result.
    const std::optional<mapi::FetchedHeader> fetched = mapi::parseFetchResponse(response);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->uid, 7u);
    // The second message arrived at 16:05:32 +0000, one hour after the constant, hence the 3600
    // seconds. Taking the date of the first message would miss by exactly that.
    EXPECT_EQ(fetched->internalDate, k2024_12_14_150532Utc + 3600);
    EXPECT_EQ(fetched->header, header2);
}

// Each field comes in a section of its own, cut to a bound: together they make the header, with a field the bound
// cut off ended and an absent one left out.
TEST(ImapTest, SectionsOfOneFetchMakeOneHeader) {
    const std::string from = "From: Bert <bert@example.org>\r\n\r\n";
    // No line end follows, as when the server stops in the middle of a field because the requested
    // length is used up.
    const std::string subject = "Subject: " + std::string(40, 'x');
    // Builds one body section with the length computed from the text, so the {n} stays right when
    // a sample changes. The <0> is the start offset a server echoes for a partial fetch.
    const auto section = [](const char* field, const std::string& text) {
        return std::string(" BODY[HEADER.FIELDS (") + field + ")]<0> {" + std::to_string(text.size()) + "}\r\n" + text;
    };
    const std::string response = "* 3 FETCH (UID 9 INTERNALDATE \"14-Dec-2024 15:05:32 +0000\"" +
                                 section("DATE", "\r\n") + section("FROM", from) + section("SUBJECT", subject) +
                                 section("MESSAGE-ID", "\r\n") + ")\r\nA5 OK Fetch completed.\r\n";
    const std::optional<mapi::FetchedHeader> fetched = mapi::parseFetchResponse(response);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->uid, 9u);
    // The blank line that ended the From section is dropped, or it would end the header before the
    // subject. The cut subject gains its missing line end, the two sections holding just a line
    // end add nothing, and one blank line closes the whole.
    EXPECT_EQ(fetched->header, "From: Bert <bert@example.org>\r\n" + subject + "\r\n\r\n");
}

TEST(ImapTest, QuotedHeaderAndAnEmptyFolderAreUnderstood) {
    // Here the date follows the body, so the items of a FETCH may come in either order. On the
    // wire the quoted string escapes its quotes and backslash; reading it removes the escapes, and
    // the header gains the closing blank line it lacked.
    const std::optional<mapi::FetchedHeader> quoted = mapi::parseFetchResponse(
        "* 1 FETCH (UID 3 BODY[HEADER.FIELDS (SUBJECT)] \"Subject: \\\"x\\\" \\\\ y\" INTERNALDATE "
        "\"14-Dec-2024 15:05:32 +0000\")\r\nA1 OK done\r\n");
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(quoted->header, "Subject: \"x\" \\ y\r\n\r\n");
    EXPECT_EQ(quoted->internalDate, k2024_12_14_150532Utc);

    // In order: an empty folder, a literal that promises 40 octets with far fewer left, a message
    // without a body section, a UID that is no number, and no input at all. A short literal must
    // not be read past the end of the buffer.
    const std::string malformed[] = {
        "* 0 EXISTS\r\nA5 OK Select completed.\r\nA6 OK Fetch completed.\r\n",
        "* 1 FETCH (UID 3 BODY[HEADER] {40}\r\nshort)\r\n",
        "* 1 FETCH (UID 3 INTERNALDATE \"14-Dec-2024 15:05:32 +0000\")\r\n",
        "* 1 FETCH (UID x BODY[HEADER] NIL)\r\n",
        "",
    };
    for (const std::string& response : malformed) {
        EXPECT_FALSE(mapi::parseFetchResponse(response).has_value()) << response;
    }
}

TEST(ImapTest, NewMailRemovedMailAndANewSelectionCountAsChange) {
    // Only untagged lines that are themselves EXISTS or EXPUNGE announce something; the word in
    // the free text of an OK line does not. The 12-octet literal is exactly "* 4 EXISTS" with its
    // line end, so a scan that ignored literal lengths would report a change there.
    const std::pair<std::string, bool> cases[] = {
        {"A5 OK NOOP completed.\r\n", false},
        {"* 4 EXISTS\r\n* 1 RECENT\r\nA5 OK NOOP completed.\r\n", true},
        {"* 2 EXPUNGE\r\nA5 OK NOOP completed.\r\n", true},
        {"* 3 EXISTS\r\n* OK [UIDVALIDITY 1] UIDs valid\r\nA4 OK [READ-WRITE] Select completed.\r\n"
         "A5 OK NOOP completed.\r\n",
         true},
        {"* 3 FETCH (FLAGS (\\Seen))\r\n* OK [UIDNEXT 8] EXISTS soon\r\nA5 OK done\r\n", false},
        {"* 3 FETCH (UID 9 BODY[HEADER] {12}\r\n* 4 EXISTS\r\n)\r\nA5 OK Fetch completed.\r\n", false},
        {"", false},
    };
    for (const auto& [response, changed] : cases) {
        EXPECT_EQ(mapi::announcesChange(response), changed) << response;
    }
}

// Runs call in a child process; false when it has not ended after timeout (it is killed then). A scan that
// takes the square of its input's length would run for many minutes on the inputs below, a linear one for
// milliseconds: the limit only tells a hang from an answer.
bool endsWithin(const std::function<void()>& call, std::chrono::seconds timeout) {
    // The child works on a copy of the memory, so nothing the call computes reaches the parent;
    // the exit status is the sole answer that comes back.
    const pid_t child = fork();
    if (child == 0) {
        call();
        // Leaves without running exit handlers or flushing stdio buffers inherited from the
        // parent, which would otherwise act twice.
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended, so
    // the loop polls every 20 ms until the deadline.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // The blocking wait collects the killed child, which would otherwise stay behind as a
            // zombie.
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that died from a signal, such as a stack overflow, or that left with another code
    // than 0 counts as failed too, not just one that ran out of time.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ImapTest, QuotedStringsThatNeverCloseAreScannedOnce) {
    std::string line;
    // Two million characters of escaped quotes: no quote closes the string, so a parser that looks
    // for the end anew from each quote would read the rest of the line a million times over.
    for (std::size_t i = 0; i < 1000 * 1000; ++i) {
        line += "\\\"";
    }
    // The open string stands in a status line, in a message's body item and behind a finished
    // literal. The second answer also has an EXISTS on the next line, which must still be seen: a
    // string left open ends with its line.
    const std::string responses[] = {
        "* OK \"" + line + "\r\nA5 OK NOOP completed.\r\n",
        "* 1 FETCH (UID 3 BODY[HEADER] \"" + line + "\r\n* 2 EXISTS\r\n",
        "* 1 FETCH (UID 3 BODY[HEADER] {5}\r\nabcde \"" + line + ")\r\n",
    };
    for (const std::string& response : responses) {
        EXPECT_TRUE(endsWithin(
            [&] {
                mapi::parseFetchResponse(response);
                mapi::announcesChange(response);
            },
            std::chrono::seconds(60)));
    }
    // What the scan skips is still read right.
    EXPECT_TRUE(mapi::announcesChange(responses[1]));
    EXPECT_FALSE(mapi::announcesChange(responses[0]));
}

// A hostile server's endlessly nested list is malformed, not a reason to run out of stack; real nesting reads.
TEST(ImapTest, DeeplyNestedListsAreRefusedWithoutExhaustingTheStack) {
    // The unknown X-LIST item must be skipped as one balanced list, so that the UID and header
    // after it are still found.
    const std::string header = "Subject: x\r\n";
    const std::string nested = "* 1 FETCH (X-LIST ((((a) b) c) d) UID 4 BODY[HEADER] {" +
                               std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    const std::optional<mapi::FetchedHeader> fetched = mapi::parseFetchResponse(nested);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->uid, 4u);

    // A million opening parentheses with no closing one. A parser that recursed once for each
    // without a limit would overflow its stack. The valid UID in front must not rescue the answer,
    // which has to be empty.
    const std::string deep = "* 1 FETCH (UID 3 X " + std::string(1000 * 1000, '(') + "\r\nA5 OK done\r\n";
    EXPECT_TRUE(endsWithin(
        [&] {
            // A failed expectation in the child would be recorded only in its own copy of the test
            // state. Exit code 1 carries the verdict to the parent, where endsWithin turns it into
            // false.
            if (mapi::parseFetchResponse(deep).has_value()) {
                _exit(1);
            }
        },
        std::chrono::seconds(60)));
}

} // namespace

namespace {

TEST(ImapTest, RefusalIsTheTextOfTheLastTaggedNoOrBad) {
    // The last tagged answer decides: a login refused first and accepted later leaves no refusal.
    // The OK that ends a logout after BYE is the exception and keeps the earlier NO. Untagged NO
    // lines are warnings and do not count, and NO and BAD match in either case.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"A004 OK Logged in\r\nA005 NO [TRYCREATE] Mailbox doesn't exist: Gesendet\r\n",
         "[TRYCREATE] Mailbox doesn't exist: Gesendet"},
        {"A005 bad Error in IMAP command\r\n", "Error in IMAP command"},
        {"A005 NO [CANNOT] Invalid mailbox name\r\n* BYE Logging out\r\nA006 OK Logout completed.\r\n",
         "[CANNOT] Invalid mailbox name"},
        {"A004 NO [AUTHENTICATIONFAILED] Authentication failed.\r\nA005 OK Logged in\r\n", std::nullopt},
        {"* NO [ALERT] Quota low\r\n+ OK\r\nA005 OK [APPENDUID 1 1] Append completed.\r\n", std::nullopt},
        // A literal's lines are data, however much they look like an answer.
        {"* 1 FETCH (BODY[] {22}\r\nA009 NO nur ein Text\r\n)\r\nA009 OK Fetch completed.\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [response, expected] : cases) {
        EXPECT_EQ(mapi::refusalText(response), expected) << response;
    }
}

TEST(ImapTest, CapabilitiesAreWholeWordsOfACapabilityLine) {
    // The words match regardless of case, so special-use answers for SPECIAL-USE, but MOV must not
    // match MOVE. IDLE stands only in the bracketed code of the tagged OK, not in an untagged
    // CAPABILITY line, and so is not reported.
    const std::string response = "* CAPABILITY IMAP4rev1 SASL-IR LIST-EXTENDED special-use MOVE\r\n"
                                 "A001 OK [CAPABILITY IMAP4rev1 IDLE] done\r\n";
    const std::pair<const char*, bool> cases[] = {
        {"SPECIAL-USE", true}, {"LIST-EXTENDED", true}, {"IMAP4rev1", true},
        {"SPECIAL", false},    {"MOV", false},          {"IDLE", false},
    };
    for (const auto& [capability, offered] : cases) {
        EXPECT_EQ(mapi::offersCapability(response, capability), offered) << capability;
    }
}

TEST(ImapTest, SpecialUseMailboxIsTheFirstListedWithTheAttribute) {
    // The attribute decides and not the name: a mailbox called Sent that is marked \Drafts is
    // passed over for Sent.2024. \SentMail is another attribute, not a match by prefix. The {9}
    // literal includes a quote character that belongs to the name.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST (\\HasNoChildren \\Sent) \".\" Sent\r\nA1 OK\r\n", "Sent"},
        {"* LIST (\\sent) \"/\" \"Gesendete Objekte\"\r\n", "Gesendete Objekte"},
        {"* LIST (\\Sent) NIL {9}\r\nGesendet\"\r\n", "Gesendet\""},
        {"* LIST (\\Drafts) \".\" Sent\r\n* LIST (\\Sent) \".\" Sent.2024\r\n* LIST (\\Sent) \".\" Later\r\n",
         "Sent.2024"},
        {"* LIST (\\SentMail) \".\" Sent\r\n", std::nullopt},
        // Names are modified UTF-7 on the wire; one that is not is passed over.
        {"* LIST (\\Sent) \".\" \"Gesendete Objekte-&ANw-bersicht\"\r\n", "Gesendete Objekte-\xC3\x9C"
                                                                          "bersicht"},
        {"* LIST (\\Sent) \".\" \"Roh-\xC3\x9C\"\r\n* LIST (\\Sent) \".\" A&-B\r\n", "A&B"},
        {"* LSUB (\\Sent) \".\" Sent\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [response, expected] : cases) {
        EXPECT_EQ(mapi::mailboxWithAttribute(response, "\\Sent"), expected) << response;
    }
}

} // namespace

namespace {

TEST(ImapTest, MailboxNamesAreModifiedUtf7BothWays) {
    // UTF-8 names and their modified UTF-7; the CJK one is the example of RFC 3501.
    const std::pair<std::string, std::string> cases[] = {
        {"INBOX", "INBOX"},
        {"Gesendete Objekte-\xC3\x9C"
         "bersicht",
         "Gesendete Objekte-&ANw-bersicht"},
        {"Stra\xC3\x9F"
         "e & Pl\xC3\xA4tze",
         "Stra&AN8-e &- Pl&AOQ-tze"},
        {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"10 \xE2\x82\xAC", "10 &IKw-"},
        {"\xF0\x9F\x98\x80", "&2D3eAA-"},
        {"Tab\tTrenner", "Tab&AAk-Trenner"},
        {"", ""},
    };
    // One table serves both directions. For example U+00DC is 0x00DC as UTF-16, sixteen bits that
    // split into 000000 001101 1100 and are padded with two zeros, giving the base64 digits ANw. A
    // plain & is written &-, and a character beyond 16 bits goes through a surrogate pair.
    for (const auto& [utf8, imap] : cases) {
        EXPECT_EQ(mapi::encodeMailboxName(utf8), imap) << utf8;
        EXPECT_EQ(mapi::decodeMailboxName(imap), utf8) << imap;
    }
    // The last two rows fail for a character outside the base64 alphabet and for a raw line end;
    // control characters must be encoded, as the tab in the table above is.
    const std::string malformed[] = {
        "Roh-\xC3\x9C", // 8-bit, as a server that ignores the rule sends it
        "&ANw",         // not ended
        "&A-",          // not a whole code unit
        "&ANx-",        // bits left over
        "&2D0-",        // a lone surrogate
        "&AN!-",        "Zeile\r\n",
    };
    for (const std::string& name : malformed) {
        EXPECT_FALSE(mapi::decodeMailboxName(name).has_value()) << name;
    }
}

} // namespace

namespace {

TEST(ImapTest, PersonalNamespaceIsThePrefixOfTheFirstPersonalOne) {
    // An empty prefix is a real answer and differs from std::nullopt: the personal namespace
    // exists but its mailboxes need no prefix. A server that names shared namespaces alone yields
    // no value. The prefix is decoded like a mailbox name, so &AOQ- becomes U+00E4 in UTF-8.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL\r\nA5 OK Namespace completed.\r\n", "INBOX."},
        {"* NAMESPACE ((\"\" \"/\")(\"#mh/\" \"/\")) NIL ((\"#shared/\" \"/\"))\r\n", ""},
        {"* namespace ((\"Post&AOQ-cher/\" \"/\")) NIL NIL\r\n", "Post\xC3\xA4"
                                                                 "cher/"},
        {"* NAMESPACE NIL NIL ((\"#shared.\" \".\"))\r\n", std::nullopt},
        {"A5 OK done\r\n", std::nullopt},
    };
    for (const auto& [response, expected] : cases) {
        EXPECT_EQ(mapi::personalNamespace(response), expected) << response;
    }
}

TEST(ImapTest, ListedMailboxesAreTheDecodedNamesOfTheListLines) {
    const std::string response = "* LIST (\\HasNoChildren) \".\" INBOX\r\n"
                                 "* LIST () \".\" \"INBOX.Gesendete Objekte-&ANw-bersicht\"\r\n"
                                 "* LIST () \".\" \"Roh-\xC3\x9C\"\r\n"
                                 "* LIST () NIL {5}\r\nA&-B.\r\n"
                                 "A7 OK List completed.\r\n";
    // The names keep the order of the lines. The one sent as raw 8-bit text is left out without
    // spoiling the others, and the five octets A&-B. of the literal decode to the four characters
    // A&B.
    EXPECT_EQ(mapi::listedMailboxes(response), (std::vector<std::string>{"INBOX",
                                                                         "INBOX.Gesendete Objekte-\xC3\x9C"
                                                                         "bersicht",
                                                                         "A&B."}));
}

} // namespace
