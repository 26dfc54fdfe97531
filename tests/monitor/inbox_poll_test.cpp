/*
 * Runs monitor::pollInbox against an in-memory mail service and against the program's local
 * mailbox, and checks what one poll leaves for the next. A poll compares the newest message's
 * receive time with m_lastReceived and writes the last-mail file when they differ; a failed read
 * is recovered with a new session and logon. In m_lastReceived, 0 means that no poll has finished
 * yet, so the newest message is remembered silently, and -1 that the first poll got no message, so
 * the next one found is reported. The tests therefore poll several times and change the inbox or
 * plan a failure in between.
 */
#include "monitor/InboxPoll.h"
#include "platform/Clock.h"
#include "platform/DateText.h"
#include "shell/ActivityLog.h"
#include "support/FakeMapi.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::fileExists;
using testsupport::readFile;

namespace {

constexpr const char* kProfile = "Microsoft Outlook";
// Logged when a recovery has its new session logged on. A recovery that fails shows a box and
// leaves no such line.
constexpr const char* kRelogon = "Lesen der InBox gescheitert. Logon wiederholt";
constexpr const char* kReleaseFailed = "Logoff beim Lesen der InBox gescheitert.";

// Receive times, day numbers in December 2025.
constexpr double kFirst = 46000.25;
// The fractions .25, .5 and .75 stand for 06:00, 12:00 and 18:00. Doubles hold them exactly, so
// the tests can compare with EXPECT_EQ.
constexpr double kSecond = 46000.5;
constexpr double kThird = 46000.75;

// The strings are Windows-1252 bytes, because the last-mail file is compared with them byte for
// byte.
mapi::ReceivedMail mail(double received, std::string subject = "Betreff") {
    mapi::ReceivedMail m;
    m.timeReceived = received;
    m.subject = std::move(subject);
    m.senderName = "J\xFCrgen Wei\xDF";
    m.senderAddress = "j.weiss@example.org";
    return m;
}

/// The window's state around one poll, a real activity log and a real last-mail file.
class PollTest : public ::testing::Test {
protected:
    void poll() { monitor::pollInbox(m_context); }

    std::vector<std::string> log() const { return testsupport::logMessages(m_home.path("Korvalo.log")); }

    // The empty file matters: an empty log is a log switched on. Calling this again within a test
    // also discards the lines logged so far.
    void startLog() {
        ::unlink(m_home.path("Korvalo.log").c_str());
        testsupport::writeFile(m_home.path("Korvalo.log"), "");
    }

    void logOn() {
        m_session = mapi::CreateOleObject("Mapi.Session");
        m_session->Logon(kProfile);
    }

    // Builds the five lines expected in the last-mail file. The first is the clock's time at the
    // moment of this call, not the receive time, so call it before moving the clock on. The marked
    // subject is spelled out by each test, for example "AW_: Rechnung" for "AW: Rechnung".
    std::string fileFor(const mapi::ReceivedMail& m, const std::string& marked) const {
        return datetext::dateTimeText(m_clock.now()) + "\r\n" + m.senderAddress + "\r\n" + m.senderName + "\r\n" +
               m.subject + "\r\n" + marked + "\r\n";
    }

    std::string writeError() const { return "Fehler beim Schreiben der Datei " + m_lastMailFile; }

    testsupport::TempHome m_home;
    std::optional<FakeMailService> m_fake; // outlives the variables holding its objects
    SettableClock m_clock{1765000000};
    // Declared after m_clock, which it refers to, so that it is also destroyed first.
    ScopedClock m_useClock{m_clock};

    bool m_sending = false;
    bool m_polling = false;
    double m_lastReceived = 0;
    std::string m_lastMailFile = m_home.path("last.txt");
    mapi::Ref<mapi::Session> m_session;
    mapi::Ref<mapi::Message> m_lastMessage;

    // Value of m_polling at each log line; m_pollingWhenShown does the same for boxes. They show
    // that a recovery logs while the poll is still marked as running, and that a box appears only
    // after the mark is cleared.
    std::vector<bool> m_pollingWhenLogging;
    std::vector<std::string> m_boxes;
    std::vector<bool> m_pollingWhenShown;
    // Tests change m_sending and m_lastMailFile after construction and expect the next poll to see
    // it, so this one context serves all polls of a test.
    monitor::PollContext m_context{m_sending,
                                   m_polling,
                                   m_lastReceived,
                                   m_lastMailFile,
                                   m_session,
                                   m_lastMessage,
                                   kProfile,
                                   [this](const std::string& message) {
                                       m_pollingWhenLogging.push_back(m_polling);
                                       activitylog::writeLog(m_home.dir(), message);
                                   },
                                   [this](const std::string& text) {
                                       m_pollingWhenShown.push_back(m_polling);
                                       m_boxes.push_back(text);
                                   }};
};

/// The in-memory service, for the failures no real inbox produces on demand.
class InboxPollTest : public PollTest {
protected:
    void SetUp() override {
        startLog();
        logOn();
        // Forgets the fixture's own logon, so a counted Logon or Release belongs to a poll.
        // sessionsCreated is not reset and stands at 1 here; one recovery makes it 2.
        m_service.calls.clear();
    }

    // Fills the optional that PollTest leaves empty, after the base members exist and before SetUp
    // logs on. LocalMailboxPollTest does not do this, so its session reaches the program's own
    // mailbox.
    FakeMailService& m_service{m_fake.emplace()};
};

} // namespace

TEST_F(InboxPollTest, FirstPollTakesTheNewestReceiveTimeAndReportsNothing) {
    m_service.inbox = {mail(kFirst), mail(kSecond)};
    poll();
    EXPECT_EQ(m_lastReceived, kSecond);
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(m_polling);
    EXPECT_FALSE(m_lastMessage);
    // The exact list shows that a first poll reads neither subject nor sender, and that it
    // releases the message it fetched.
    EXPECT_EQ(m_service.calls,
              (std::vector<std::string>{"Inbox", "Messages", "Getlast", "TimeReceived", "Release:Message"}));
}

TEST_F(InboxPollTest, LaterMessageIsWrittenOnce) {
    m_service.inbox = {mail(kFirst)};
    poll();
    const mapi::ReceivedMail later = mail(kSecond, "AW: Rechnung M\xE4rz");
    m_service.inbox.push_back(later);
    // Moves the clock so that the file's first line has to be the time of writing, 90 seconds
    // after the start.
    m_clock.advance(90);
    m_service.calls.clear();
    poll();
    EXPECT_EQ(readFile(m_lastMailFile), fileFor(later, "AW_: Rechnung M\xE4rz"));
    EXPECT_EQ(m_lastReceived, kSecond);
    // Sender is fetched twice, once for the address and once for the name. FailingReport relies on
    // this when it lets the second Sender call fail.
    EXPECT_EQ(m_service.calls, (std::vector<std::string>{"Inbox", "Messages", "Getlast", "TimeReceived", "Subject",
                                                         "Sender", "Address", "Sender", "Name", "Release:Message"}));

    ::unlink(m_lastMailFile.c_str());
    // With the file removed, a repeated report would bring it back and also raise the count of
    // Subject above 1.
    poll();
    poll();
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(m_service.count("Subject"), 1);
}

TEST_F(InboxPollTest, OlderMessageThatBecomesTheNewestIsReported) {
    m_service.inbox = {mail(kFirst, "Alt"), mail(kSecond, "Neu")};
    poll();
    // The newest time falls from 46000.5 to 46000.25. The older message is reported all the same,
    // so the poll must test for a different time, not for a later one.
    m_service.inbox.pop_back();
    poll();
    EXPECT_EQ(readFile(m_lastMailFile), fileFor(m_service.inbox.back(), "Alt"));
    EXPECT_EQ(m_lastReceived, kFirst);
}

TEST_F(InboxPollTest, MessageWithTheSameReceiveTimeIsNotReported) {
    m_service.inbox = {mail(kFirst, "Eins")};
    poll();
    m_service.inbox.push_back(mail(kFirst, "Zwei"));
    poll();
    poll();
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_EQ(m_lastReceived, kFirst);
    // The receive time alone decides: with 46000.25 on both messages, the poll stops before it
    // reads the subject of the second.
    EXPECT_EQ(m_service.count("Subject"), 0);
}

TEST_F(InboxPollTest, PollDuringASendDoesNothing) {
    m_service.inbox = {mail(kFirst)};
    m_sending = true;
    // Both values are tried because a poll that is turned away must not touch the mark: neither
    // set it nor clear one that is already there.
    for (bool polling : {false, true}) {
        m_polling = polling;
        m_lastReceived = kSecond;
        poll();
        EXPECT_EQ(m_polling, polling);
        EXPECT_EQ(m_lastReceived, kSecond);
    }
    EXPECT_TRUE(m_service.calls.empty());
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_TRUE(log().empty());
}

/// Which read of the newest message fails in the first poll.
class FailingFirstRead : public InboxPollTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailingFirstRead, RecoversThenReportsTheMessageThatWasAlreadyThere) {
    const mapi::ReceivedMail waiting = mail(kFirst, "1. Mahnung");
    m_service.inbox = {waiting};
    m_service.failOn(GetParam(), 1);
    // Kept only to compare addresses. The recovery releases this session, so the pointer must not
    // be dereferenced after the poll.
    const mapi::Session* old = m_session.get().get();
    poll();
    EXPECT_EQ(log(), (std::vector<std::string>{kRelogon}));
    EXPECT_EQ(m_pollingWhenLogging, (std::vector<bool>{true}));
    EXPECT_EQ(m_lastReceived, -1.0);
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_NE(m_session.get().get(), old);
    EXPECT_EQ(m_service.count("Release:Session"), 1);
    EXPECT_EQ(m_service.count("Logon(Microsoft Outlook)"), 1);
    EXPECT_FALSE(m_polling);
    EXPECT_TRUE(m_boxes.empty());

    // The remembered -1 differs from 46000.25, so this poll reports a message that a successful
    // first poll would have passed over silently.
    poll();
    EXPECT_EQ(readFile(m_lastMailFile), fileFor(waiting, "1__. Mahnung"));
    EXPECT_EQ(m_lastReceived, kFirst);
    EXPECT_EQ(log().size(), 1u);
}

// These are the four calls a poll makes before it can compare receive times; a failure in any of
// them has to end in the same recovery.
INSTANTIATE_TEST_SUITE_P(EachRead, FailingFirstRead, ::testing::Values("Inbox", "Messages", "Getlast", "TimeReceived"));

TEST_F(InboxPollTest, MissingSessionRecovers) {
    m_service.inbox = {mail(kFirst)};
    // Empties the handle, so the poll starts without a session and has to create one, the second
    // after the fixture's own. The two polls that follow must not create a third.
    m_session.release();
    poll();
    EXPECT_EQ(m_lastReceived, -1.0);
    EXPECT_TRUE(static_cast<bool>(m_session));
    poll();
    poll();
    EXPECT_EQ(log(), (std::vector<std::string>{kRelogon}));
    EXPECT_EQ(m_service.sessionsCreated, 2);
    EXPECT_TRUE(m_boxes.empty());
}

// An inbox that was read and holds nothing is no failure: no log line, no new logon. The first poll remembers
// it as it would a failed read, so the first mail that comes is reported.
TEST_F(InboxPollTest, EmptyInboxIsASuccessfulReadWithNothingToReport) {
    poll();
    poll();
    poll();
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(m_service.sessionsCreated, 1);
    EXPECT_EQ(m_service.count("Logon(Microsoft Outlook)"), 0);
    EXPECT_EQ(m_lastReceived, -1.0);
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_FALSE(m_polling);
    EXPECT_TRUE(m_boxes.empty());

    const mapi::ReceivedMail first = mail(kFirst, "Die erste");
    m_service.inbox = {first};
    poll();
    EXPECT_EQ(readFile(m_lastMailFile), fileFor(first, "Die erste"));
    EXPECT_EQ(m_lastReceived, kFirst);

    // Emptied again: nothing to report, and the reported receive time stays.
    m_service.inbox.clear();
    ::unlink(m_lastMailFile.c_str());
    poll();
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_EQ(m_lastReceived, kFirst);
    EXPECT_TRUE(log().empty());
}

// Once the program is to end no poll starts, and a read cut short by the end is neither recovered nor reported.
TEST_F(InboxPollTest, NothingStartsAndNothingIsRecoveredOnceTheProgramIsToEnd) {
    // The end comes while the second poll reads: its Getlast is given up.
    m_context.ending = [&] { return m_service.count("Getlast") >= 2; };
    m_service.inbox = {mail(kFirst)};
    poll();
    m_service.inbox.push_back(mail(kSecond));
    // The first poll made Getlast call 1, so ending is still false when the second poll starts.
    // Call 2 then fails and turns ending true in the same step, which is why no new logon may
    // follow.
    m_service.failOn("Getlast", 2);
    poll();
    EXPECT_EQ(m_service.count("Getlast"), 2);
    EXPECT_EQ(m_service.sessionsCreated, 1);
    EXPECT_EQ(m_service.count("Logon(Microsoft Outlook)"), 0);
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(m_polling);
    EXPECT_EQ(m_lastReceived, kFirst);

    // An unchanged number of calls shows that the third poll does not even ask for the inbox.
    const std::size_t calls = m_service.calls.size();
    poll();
    EXPECT_EQ(m_service.calls.size(), calls);
    EXPECT_FALSE(m_polling);
    EXPECT_FALSE(fileExists(m_lastMailFile));
}

TEST_F(InboxPollTest, LaterFailingReadLeavesLastReceived) {
    m_service.inbox = {mail(kFirst)};
    poll();
    const mapi::ReceivedMail meanwhile = mail(kSecond, "Zwischendurch");
    m_service.inbox.push_back(meanwhile);
    // Call 2 belongs to the second poll. Unlike a failure in the first poll, it must leave the
    // remembered time alone and not set -1; the next poll then finds 46000.5 against 46000.25 and
    // reports.
    m_service.failOn("Getlast", 2);
    poll();
    EXPECT_EQ(m_lastReceived, kFirst);
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_EQ(log(), (std::vector<std::string>{kRelogon}));

    poll();
    EXPECT_EQ(readFile(m_lastMailFile), fileFor(meanwhile, "Zwischendurch"));
    EXPECT_EQ(m_lastReceived, kSecond);
}

TEST_F(InboxPollTest, UnwritableFileGivesOneLinePerNewMessage) {
    for (const std::string& path : {m_home.path("fehlt/last.txt"), std::string("/dev/full")}) {
        m_lastMailFile = path;
        startLog();
        // Restores the state before a first poll, so that the second path goes through the same
        // sequence as the first.
        m_lastReceived = 0;
        m_service.inbox = {mail(kFirst)};
        poll();
        m_service.inbox.push_back(mail(kSecond));
        poll();
        // The poll before this one failed to write but still advanced m_lastReceived to kSecond.
        // These two therefore see nothing new and add no line to the log.
        poll();
        poll();
        EXPECT_EQ(m_lastReceived, kSecond) << path;
        EXPECT_EQ(log(), (std::vector<std::string>{writeError()})) << path;
        m_service.inbox.push_back(mail(kThird));
        poll();
        poll();
        EXPECT_EQ(m_lastReceived, kThird) << path;
        EXPECT_EQ(log(), (std::vector<std::string>(2, writeError()))) << path;
    }
    EXPECT_FALSE(fileExists(m_home.path("fehlt")));
}

/// A read of the message to report that fails: member and which call of it.
class FailingReport : public InboxPollTest, public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(FailingReport, DoesNotAdvanceLastReceivedNorTouchTheFile) {
    // A report written before: only what can be a last-mail file is written over.
    const std::string earlier = "01.12.2025\r\na@example.org\r\nA\r\nvorher\r\nvorher\r\n";
    testsupport::writeFile(m_lastMailFile, earlier);
    m_service.inbox = {mail(kFirst)};
    poll();
    const mapi::ReceivedMail next = mail(kSecond, "Re: 5");
    m_service.inbox.push_back(next);
    // Fails one read of the report, after the receive time has already been read and found to
    // differ.
    m_service.failOn(GetParam().first, GetParam().second);
    poll();
    EXPECT_EQ(m_lastReceived, kFirst);
    EXPECT_EQ(readFile(m_lastMailFile), earlier);
    // The line is the one for an unwritable file, although a read failed. No new logon is made for
    // it, so kRelogon is absent.
    EXPECT_EQ(log(), (std::vector<std::string>{writeError()}));
    EXPECT_FALSE(m_lastMessage);

    // The planned failure applied to one call only. As m_lastReceived was not advanced, the same
    // message counts as new again and is now reported in full.
    poll();
    EXPECT_EQ(m_lastReceived, kSecond);
    EXPECT_EQ(readFile(m_lastMailFile), fileFor(next, "Re_: 5"));
    EXPECT_EQ(log().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachRead, FailingReport,
                         ::testing::Values(std::pair{"Subject", 1}, std::pair{"Sender", 1}, std::pair{"Address", 1},
                                           std::pair{"Sender", 2}, std::pair{"Name", 1}));

TEST_F(InboxPollTest, FailingReleaseIsLoggedAndThePollEndsNormally) {
    m_service.inbox = {mail(kFirst)};
    // Without a call number every release fails, so both polls log a line. The receive time, the
    // file and the emptied handle must come out as if the release had worked.
    m_service.failOn("Release:Message");
    poll();
    m_service.inbox.push_back(mail(kSecond));
    poll();
    EXPECT_EQ(log(), (std::vector<std::string>(2, kReleaseFailed)));
    EXPECT_EQ(m_lastReceived, kSecond);
    EXPECT_TRUE(fileExists(m_lastMailFile));
    EXPECT_FALSE(m_lastMessage);
    EXPECT_FALSE(m_polling);
    EXPECT_TRUE(m_boxes.empty());
}

/// The part of the recovery that fails.
class FailingRecovery : public InboxPollTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailingRecovery, ShowsTheStandardErrorBoxWithPollingFalse) {
    const std::string member = GetParam();
    const mapi::ReceivedMail waiting = mail(kFirst);
    m_service.inbox = {waiting};
    // TimeReceived is read after Getlast, so the poll already holds the message when the recovery
    // begins. The checks on m_lastMessage below depend on this.
    m_service.failOn("TimeReceived", 1);
    // Fails on every call until clearFailures, which the test calls before it polls again.
    m_service.failOn(member);
    const mapi::Session* old = m_session.get().get();
    poll();
    m_service.clearFailures();
    EXPECT_EQ(m_boxes, (std::vector<std::string>{"Fehler des Dienstes bei " + member}));
    EXPECT_EQ(m_pollingWhenShown, (std::vector<bool>{false}));
    EXPECT_FALSE(m_polling);
    EXPECT_TRUE(log().empty());
    // The value stays 0 and does not become -1, so the next poll that reads successfully still
    // counts as the first.
    EXPECT_EQ(m_lastReceived, 0.0);
    // The session is replaced when the new one could be created, logged on or not.
    const bool replaced = member == "Logon";
    EXPECT_EQ(m_session.get().get() != old, replaced);
    // Comparison and release are skipped: the message read is still held.
    EXPECT_TRUE(static_cast<bool>(m_lastMessage));
    EXPECT_EQ(m_service.count("Release:Message"), 0);

    // The next poll tries again, through the session the failed recovery left.
    poll();
    EXPECT_EQ(m_boxes.size(), 1u);
    if (replaced) {
        // Not logged on: that poll recovers, and the message already there is reported by the one after.
        EXPECT_EQ(log(), (std::vector<std::string>{kRelogon}));
        EXPECT_EQ(m_lastReceived, -1.0);
        // Third poll: the first ended in the box, the second logged on again and set -1, and this
        // one reports the waiting message.
        poll();
        EXPECT_EQ(readFile(m_lastMailFile), fileFor(waiting, "Betreff"));
    } else {
        // The old session still reads: this poll is the first to read and reports nothing.
        EXPECT_TRUE(log().empty());
        EXPECT_EQ(m_lastReceived, kFirst);
        EXPECT_FALSE(fileExists(m_lastMailFile));
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, FailingRecovery, ::testing::Values("CreateOleObject", "Logon"));

TEST_F(InboxPollTest, UnwritableLogEndsThePollInTheStandardErrorBox) {
    // A directory in its place: the log exists but cannot be opened.
    ::unlink(m_home.path("Korvalo.log").c_str());
    ASSERT_EQ(::mkdir(m_home.path("Korvalo.log").c_str(), 0700), 0);
    m_service.inbox = {mail(kFirst)};
    m_service.failOn("Getlast", 1);
    poll();
    // 21 is EISDIR on Linux, the error for opening a directory as a file to write.
    EXPECT_EQ(m_boxes, (std::vector<std::string>{"E/A-Fehler 21"}));
    EXPECT_EQ(m_pollingWhenShown, (std::vector<bool>{false}));
    // The new session was logged on before the log line failed, yet m_lastReceived stays 0 and is
    // not set to -1.
    EXPECT_EQ(m_service.count("Logon(Microsoft Outlook)"), 1);
    EXPECT_EQ(m_lastReceived, 0.0);
}

namespace {

/// The program's own local mailbox, with messages delivered as files whose modification time is their
/// receive time.
class LocalMailboxPollTest : public PollTest {
protected:
    void SetUp() override {
        startLog();
        logOn();
        m_inbox = m_home.path("data/korvalo/mailbox");
        // The tests write straight into this directory, so it must exist once the session is
        // logged on.
        ASSERT_TRUE(fileExists(m_inbox + "/new"));
    }

    /// Delivers a message received at unixTime; returns what the inbox reads of it.
    mapi::ReceivedMail deliver(const std::string& name, std::time_t unixTime, const std::string& subjectHeader,
                               const std::string& subject) {
        const std::string path = m_inbox + "/new/" + name;
        // The encoded From header decodes to the sender that mail() sets. The caller passes the
        // subject twice, as it stands in the header and as Windows-1252 text, so the returned
        // message can go to fileFor.
        testsupport::writeFile(path, "From: =?UTF-8?Q?J=C3=BCrgen_Wei=C3=9F?= <j.weiss@example.org>\r\n"
                                     "To: anna@example.org\r\nSubject: " +
                                         subjectHeader +
                                         "\r\nMIME-Version: 1.0\r\n"
                                         "Content-Type: text/plain; charset=utf-8\r\n\r\nText\r\n");
        // Has to follow the write, which sets the modification time to the present.
        touch(path, unixTime);
        mapi::ReceivedMail m = mail(datetext::dayNumberFromUnix(unixTime), subject);
        return m;
    }

    static void touch(const std::string& path, std::time_t unixTime) {
        // The entries are access and modification time, both in whole seconds. A failed assertion
        // below leaves only this function, not the test that called it.
        const timespec times[2] = {{unixTime, 0}, {unixTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    std::string m_inbox;
    // The same instant at which m_clock starts.
    static constexpr std::time_t kArrival = 1765000000;
};

} // namespace

TEST_F(LocalMailboxPollTest, ReportsWhatArrivesAfterTheFirstPollOnceInWindows1252) {
    deliver("1.alt", kArrival, "Alt", "Alt");
    poll();
    EXPECT_EQ(m_lastReceived, datetext::dayNumberFromUnix(kArrival));
    EXPECT_FALSE(fileExists(m_lastMailFile));

    // Characters Windows-1252 lacks become "?".
    const mapi::ReceivedMail news =
        deliver("2.neu", kArrival + 60, "=?UTF-8?Q?AW:_Gr=C3=BC=C3=9Fe_aus_=C5=81=C3=B3d=C5=BA?=",
                "AW: Gr\xFC\xDF"
                "e aus ?\xF3"
                "d?");
    m_clock.advance(3600);
    poll();
    // The literal is split after \xDF and \xF3 because the e and d that follow are hex digits and
    // would be drawn into the escape.
    EXPECT_EQ(readFile(m_lastMailFile), fileFor(news, "AW_: Gr\xFC\xDF"
                                                      "e aus ?\xF3"
                                                      "d?"));
    ::unlink(m_lastMailFile.c_str());
    poll();
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(m_lastMessage);
}

TEST_F(LocalMailboxPollTest, DeletedNewestReportsTheOlderOneAndEqualTimesAreNot) {
    const mapi::ReceivedMail older = deliver("1.a", kArrival, "Vorher", "Vorher");
    deliver("1.b", kArrival + 10, "Danach", "Danach");
    poll();
    // Removes the newest message, so the one received ten seconds earlier becomes the newest and
    // differs from the remembered time.
    ASSERT_EQ(::unlink((m_inbox + "/new/1.b").c_str()), 0);
    poll();
    EXPECT_EQ(readFile(m_lastMailFile), fileFor(older, "Vorher"));

    // The same receive time as the one reported: this newer file is the newest, but not news.
    ::unlink(m_lastMailFile.c_str());
    deliver("1.c", kArrival, "Gleichzeitig", "Gleichzeitig");
    poll();
    EXPECT_FALSE(fileExists(m_lastMailFile));
    EXPECT_TRUE(log().empty());
}

TEST_F(LocalMailboxPollTest, MemoryDoesNotGrowFromPollToPoll) {
    const std::string path = m_inbox + "/new/1.a";
    deliver("1.a", kArrival, "Betreff", "Betreff");
    // Every second poll finds a new receive time and writes the file.
    auto run = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            // Integer division lets two polls share a time: 20 and 21 both give kArrival + 10, and
            // 22 gives kArrival + 11.
            touch(path, kArrival + i / 2);
            poll();
        }
    };
    // Warms up first, so that buffers allocated once and then kept are already counted in the
    // starting value.
    run(0, 20);
    const std::size_t before = mallinfo2().uordblks;
    // Continues at 20 so that the times keep rising. The 8192 bytes allowed below come to about 4
    // for each of the 2000 polls, less than any block malloc hands out.
    run(20, 2000);
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_TRUE(fileExists(m_lastMailFile));
    // Caches of the libraries below settle within a few KiB; a leak of even one small block a poll is 64 KiB here.
    EXPECT_LE(after, before + 8192) << "bytes in use grew from " << before << " to " << after;
    EXPECT_TRUE(log().empty());
}
