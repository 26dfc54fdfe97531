/*
 * Runs RequestCheck against a fake form and real files in a temporary home, and checks which
 * requests are handled, logged, held back or tried again. A test writes a request file with a
 * chosen modification time, calls run with a trigger, and compares the mails, log lines and
 * recorded stamp with what it expects. The check calls back into the form to apply the lines read
 * and to send, and both sides share the form's flags, file name, stamp and parameter list. Posted
 * and delayed work waits in queues until the test runs it, so the state between two steps can be
 * examined.
 */
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "shell/ActivityLog.h"
#include "shell/Parameters.h"
#include "shell/RequestCheck.h"
#include "shell/RequestFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using testsupport::writeFile;

namespace {

// 14.12.2024 16:05:32 local time; stamps below are this plus whole even seconds.
std::time_t baseTime() {
    // The fields count from 1900 and from January, so 124 is 2024 and 11 is December. With
    // tm_isdst at -1, mktime works out for itself whether summer time applies.
    std::tm local{};
    local.tm_year = 124;
    local.tm_mon = 11;
    local.tm_mday = 14;
    local.tm_hour = 16;
    local.tm_min = 5;
    local.tm_sec = 32;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// The time is set after the content because writing moves the modification time to now. A failed
// ASSERT here leaves only this helper; the calling test goes on.
void writeRequest(const std::string& file, const std::string& content, std::time_t when) {
    writeFile(file, content);
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// The expected first log line of a request. It carries the stamp of the file, not the time of the
// check.
std::string startLine(std::time_t when) {
    return "Start einer Mail " + datetext::dateTimeText(datetext::dayNumberFromUnix(when));
}

/// The form as far as the request check sees it. Templates are keys; a mail is the key and its first value.
class FakeForm : public RequestActions {
public:
    // The check is built from the fields down to Parameterlist, which therefore stand before it.
    // Tests change them after construction and expect the check to follow, so it has to work on
    // these fields and not on copies.
    bool Sending = false;
    bool Polling = false;
    bool BatchMode = false;
    std::string RequestFile;
    std::uint32_t RequestFileAge = 0;
    TParameterlist Parameterlist{};
    RequestCheck check{RequestState{Sending, Polling, BatchMode, RequestFile, RequestFileAge, Parameterlist}, *this};

    std::set<std::string> templates{"Rechnung"};
    std::vector<std::string> log;
    std::vector<std::string> sent;
    std::vector<std::string> boxes;
    std::vector<std::string> explained;
    std::deque<std::function<void()>> posted;
    std::deque<std::pair<int, std::function<void()>>> delayed;
    /// Runs inside the send, as a nested message loop would run events.
    std::function<void()> duringSend;
    /// Runs before a log line is written; throws like a log that cannot be written.
    std::function<void(const std::string&)> beforeLog;
    // Stays true once a send has started inside another one, so a single look at the end of a test
    // is enough.
    bool sentWhileSending = false;

    // Plays the form's reading of the lines. The first line decides: a polled file name redirects
    // the polling, and anything else is a template key, with a leading '?' for an attended send.
    // The selection is cleared first, so a key without a template cannot send the mail of an
    // earlier request.
    void ApplyParameters(int count) override {
        m_selected.clear();
        std::string s = Parameterlist[0];
        if (parameters::classify(s) == parameters::Kind::PolledRequestFile) {
            // The first character marks the kind of parameter and is cut off; what follows is the
            // path, so "5/tmp/a.txt" gives "/tmp/a.txt".
            RequestFile = s.substr(1);
            if (const auto stamp = paths::fileAge(RequestFile)) {
                // This is the stamp of the newly named file. The check is expected to replace it
                // afterwards with the stamp of the file it has just read, or the new file would
                // look already handled.
                RequestFileAge = *stamp;
            }
            BatchMode = false;
            return;
        }
        // An empty line counts as unattended here, so BatchMode is already true when the exception
        // below is thrown. The check has to clear it again, or it would hold back every later
        // check.
        BatchMode = s.empty() || s[0] != '?';
        if (!BatchMode) {
            s.erase(0, 1);
        }
        // Reached by an empty first line and by "?" alone, which is empty once the mark has been
        // removed.
        if (s.empty()) {
            throw std::invalid_argument("Kein Schl\xFCssel angegeben");
        }
        // An unknown key is no error: the selection stays empty and SendCurrentMail returns
        // without a mail.
        if (templates.count(s) != 0) {
            m_selected = s + (count >= 2 ? " " + Parameterlist[1] : "");
        }
    }

    // Sends by recording the text. Sending is true while the hook runs, so a check made from
    // inside the hook meets the same state as one made while a real send has its dialogs open.
    void SendCurrentMail() override {
        if (m_selected.empty()) {
            return;
        }
        sentWhileSending = sentWhileSending || Sending;
        Sending = true;
        // Copied because a check run inside the hook could call ApplyParameters, which clears or
        // replaces the selection.
        const std::string mail = m_selected;
        if (duringSend) {
            // The exchange empties the hook before calling it, so the send of a follow-up request
            // does not run it a second time.
            std::exchange(duringSend, nullptr)();
        }
        sent.push_back(mail + (BatchMode ? "" : " (attended)"));
        // Cleared before runPending, since a check made while it is set is held back.
        Sending = false;
        // What the form does at the end of every send.
        check.runPending();
    }

    void WriteLog(const std::string& message) override {
        // The hook comes before the push, so a line whose hook throws never appears in log, and a
        // hook that looks at log sees only the earlier lines.
        if (beforeLog) {
            beforeLog(message);
        }
        log.push_back(message);
    }

    void showStandardError(const std::exception& failure) override { boxes.emplace_back(failure.what()); }
    void explain(const std::string& what, const std::string& description) override {
        explained.push_back(what + ": " + description);
    }
    // Only queued. A test can thus show that a held-back check does not run inside the call that
    // releases it.
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }
    void postAfter(int milliseconds, std::function<void()> work) override {
        delayed.emplace_back(milliseconds, std::move(work));
    }

    /// Runs the oldest delayed work; returns after how many milliseconds it was due.
    int runDelayed() {
        // The entry is moved out and removed before it runs, because the work may append its own
        // next retry to the same queue. The queue must not be empty, which callers assert first.
        auto [milliseconds, work] = std::move(delayed.front());
        delayed.pop_front();
        work();
        return milliseconds;
    }

    // Also runs work that is posted while the loop is running, until nothing is left.
    void runPosted() {
        while (!posted.empty()) {
            const std::function<void()> work = std::move(posted.front());
            posted.pop_front();
            work();
        }
    }

private:
    // The key, followed by the first value if there is one; empty means that there is nothing to
    // send.
    std::string m_selected;
};

class RequestCheckTest : public ::testing::Test {
protected:
    // The recorded stamp stays 0 here, so an existing file counts as new unless handled was called
    // first.
    void SetUp() override {
        m_form.RequestFile = m_file;
        m_t0 = baseTime();
    }

    /// A request handled before: its stamp is recorded.
    void handled(const std::string& content, std::time_t when) {
        writeRequest(m_file, content, when);
        // Records the stamp directly instead of running a check, so log and sent are still empty
        // when the test proper begins.
        m_form.RequestFileAge = *paths::fileAge(m_file);
    }

    testsupport::TempHome m_home;
    // Built from m_home, which must therefore be declared before it.
    std::string m_file = m_home.path("req.txt");
    FakeForm m_form;
    std::time_t m_t0 = 0;
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(RequestCheckTest, ANewStampIsOneRequestFromStartToEnd) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    writeRequest(m_file, "Rechnung\r\n4711\r\n", m_t0 + 60);
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung 4711"});
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 + 60), "Ende einer Mail"}));
    EXPECT_EQ(m_form.RequestFileAge, paths::fileAgeOf(m_t0 + 60));
    // The request was unattended and had set BatchMode; the check has to take it back when it is
    // done.
    EXPECT_FALSE(m_form.BatchMode);
    // The same stamp again is no request, nor is a rewrite within the same two seconds.
    m_form.check.run(CheckTrigger::DirMon1);
    // 16:06:33 falls into the same two-second step as 16:06:32, so the stamp is equal although the
    // content differs.
    writeRequest(m_file, "Rechnung\r\nanders\r\n", m_t0 + 61);
    m_form.check.run(CheckTrigger::Timer1);
    EXPECT_EQ(m_form.sent.size(), 1u);
    EXPECT_EQ(m_form.log.size(), 2u);
}

TEST_F(RequestCheckTest, AnOlderStampIsANewRequest) {
    handled("Rechnung\r\nneu\r\n", m_t0);
    // An hour earlier than the recorded stamp. The check must compare for a difference, not for a
    // later time, or a file restored from an old copy would be passed over.
    writeRequest(m_file, "Rechnung\r\nalt\r\n", m_t0 - 3600);
    m_form.check.run(CheckTrigger::Timer1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung alt"});
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 - 3600), "Ende einer Mail"}));
}

TEST_F(RequestCheckTest, AnAbsentFileResetsTheStampSoItsReturnIsNewWhateverItsStamp) {
    handled("Rechnung\r\neins\r\n", m_t0);
    ASSERT_EQ(::unlink(m_file.c_str()), 0);
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_EQ(m_form.RequestFileAge, 0u);
    EXPECT_TRUE(m_form.log.empty());
    // The same time as the request handled before. Only the reset to 0 makes it count as new.
    writeRequest(m_file, "Rechnung\r\nwieder\r\n", m_t0);
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung wieder"});
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0), "Ende einer Mail"}));
}

// None of these failures records a stamp, so the same file is a new request at the second check
// too, which gives two log lines for each look.
TEST_F(RequestCheckTest, FailuresToReadOrInterpretAreLoggedAndTriedAgainAtEveryCheck) {
    struct Case {
        const char* name;
        std::string content;
        const char* outcome;
    };
    std::string eleven;
    // One line more than the parameter list takes, so reading fails before a key is looked at.
    for (int i = 0; i < 11; ++i) {
        eleven += "Rechnung\r\n";
    }
    const Case cases[] = {
        {"empty file", "", "Datei ist leer"},
        {"Ctrl-Z only", "\x1A", "Datei ist leer"},
        {"eleven lines", eleven, "Exception beim Laden oder Senden"},
        {"empty first line", "\r\n4711\r\n", "Exception beim Laden oder Senden"},
        {"question mark alone", "?\r\n4711\r\n", "Exception beim Laden oder Senden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeForm form;
        form.RequestFile = m_file;
        writeRequest(m_file, c.content, m_t0 + 10);
        for (const CheckTrigger trigger : {CheckTrigger::Timer1, CheckTrigger::DirMon1}) {
            form.check.run(trigger);
        }
        EXPECT_EQ(form.log, (Log{startLine(m_t0 + 10), c.outcome, startLine(m_t0 + 10), c.outcome}));
        EXPECT_EQ(form.RequestFileAge, 0u);
        EXPECT_TRUE(form.sent.empty());
        // No box even for Timer1: a request that fails is reported in the log alone.
        EXPECT_TRUE(form.boxes.empty());
        EXPECT_FALSE(form.BatchMode);
    }
}

TEST_F(RequestCheckTest, AKeyNamingNoTemplateIsHandledWithoutAMail) {
    // In the second content the bare LF ends no line, so the whole text is one line and names no
    // template. Both count as handled: the stamp is recorded and the second check does nothing.
    for (const char* content : {"Unbekannt\r\n4711\r\n", "Rechnung\n4711\n"}) {
        SCOPED_TRACE(content);
        FakeForm form;
        form.RequestFile = m_file;
        writeRequest(m_file, content, m_t0 + 20);
        form.check.run(CheckTrigger::DirMon1);
        form.check.run(CheckTrigger::DirMon1);
        EXPECT_TRUE(form.sent.empty());
        EXPECT_EQ(form.log, (Log{startLine(m_t0 + 20), "Ende einer Mail"}));
        EXPECT_EQ(form.RequestFileAge, paths::fileAgeOf(m_t0 + 20));
    }
}

TEST_F(RequestCheckTest, ARequestCanMoveThePollingToAnotherFile) {
    const std::string other = m_home.path("other.txt");
    // Written first and stamped later than the file that names it, so the two recorded stamps can
    // be told apart below.
    writeRequest(other, "Rechnung\r\nvom anderen\r\n", m_t0 + 100);
    writeRequest(m_file, "5" + other + "\r\n", m_t0 + 50);
    m_form.check.run(CheckTrigger::Timer1);
    EXPECT_EQ(m_form.RequestFile, other);
    EXPECT_TRUE(m_form.sent.empty());
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 + 50), "Ende einer Mail"}));
    // The stamp of the file just read, not of the one it names: that one is new at its first check.
    EXPECT_EQ(m_form.RequestFileAge, paths::fileAgeOf(m_t0 + 50));
    m_form.check.run(CheckTrigger::Timer1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung vom anderen"});
}

TEST_F(RequestCheckTest, AHeldBackCheckLooksAtNothingAndRunsOnceWhenTheWorkHasEnded) {
    struct Case {
        const char* name;
        // A pointer to the member lets the same steps run once for each of the three flags that
        // hold a check back.
        bool FakeForm::*flag;
    };
    for (const Case& c : {Case{"inbox poll", &FakeForm::Polling}, Case{"unattended request", &FakeForm::BatchMode},
                          Case{"send", &FakeForm::Sending}}) {
        SCOPED_TRACE(c.name);
        FakeForm form;
        form.RequestFile = m_file;
        writeRequest(m_file, "Rechnung\r\n4711\r\n", m_t0 + 30);
        form.*c.flag = true;
        form.check.run(CheckTrigger::DirMon1);
        form.check.run(CheckTrigger::DirMon1);
        EXPECT_TRUE(form.log.empty());
        // Still empty, which shows that the file was not even read.
        EXPECT_EQ(form.Parameterlist[0], "");
        EXPECT_TRUE(form.*c.flag) << "left as it was";
        EXPECT_TRUE(form.check.pending());
        // Cleared before runPending, as the form does when its work has ended. Two held checks and
        // two calls of runPending still make one posted check.
        form.*c.flag = false;
        form.check.runPending();
        form.check.runPending();
        EXPECT_EQ(form.posted.size(), 1u);
        form.runPosted();
        EXPECT_EQ(form.sent, Log{"Rechnung 4711"});
        EXPECT_EQ(form.log, (Log{startLine(m_t0 + 30), "Ende einer Mail"}));
        EXPECT_FALSE(form.check.pending());
    }
}

TEST_F(RequestCheckTest, NothingIsPendingWithoutAHeldBackCheck) {
    // The form calls runPending at the end of every send, whether or not a check was held back, so
    // an idle call must post nothing.
    m_form.check.runPending();
    EXPECT_TRUE(m_form.posted.empty());
}

TEST_F(RequestCheckTest, ARequestArrivingDuringAnAttendedSendIsHandledAfterIt) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    // The '?' keeps BatchMode false, so here the flag Sending alone holds back the two checks made
    // from the hook.
    writeRequest(m_file, "?Rechnung\r\nerste\r\n", m_t0 + 2);
    m_form.duringSend = [this] {
        // The dialogs of the attended send are open; another program writes the next request.
        writeRequest(m_file, "Rechnung\r\nzweite\r\n", m_t0 + 4);
        m_form.check.run(CheckTrigger::DirMon1);
        m_form.check.run(CheckTrigger::Timer1);
    };
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung erste (attended)"});
    m_form.runPosted();
    EXPECT_EQ(m_form.sent, (Log{"Rechnung erste (attended)", "Rechnung zweite"}));
    EXPECT_FALSE(m_form.sentWhileSending);
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 + 2), "Ende einer Mail", startLine(m_t0 + 4), "Ende einer Mail"}));
    // The first request records the stamp t0 + 2 of what it read, although t0 + 4 is already on
    // disk by then. That difference makes the second file a new request.
    EXPECT_EQ(m_form.RequestFileAge, paths::fileAgeOf(m_t0 + 4));
}

TEST_F(RequestCheckTest, ARequestArrivingDuringAnUnattendedRequestIsHandledAfterIt) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    writeRequest(m_file, "Rechnung\r\nerste\r\n", m_t0 + 2);
    // Here BatchMode and Sending are both set while the hook runs.
    m_form.duringSend = [this] {
        writeRequest(m_file, "Rechnung\r\nzweite\r\n", m_t0 + 4);
        m_form.check.run(CheckTrigger::DirMon1);
    };
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung erste"});
    // The follow-up waits in the queue, so the first request ends completely before the second one
    // starts.
    EXPECT_EQ(m_form.posted.size(), 1u);
    m_form.runPosted();
    EXPECT_EQ(m_form.sent, (Log{"Rechnung erste", "Rechnung zweite"}));
    EXPECT_FALSE(m_form.sentWhileSending);
}

TEST_F(RequestCheckTest, ARequestArrivingDuringAnInboxPollIsHandledAfterIt) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    m_form.Polling = true;
    writeRequest(m_file, "Rechnung\r\nneu\r\n", m_t0 + 2);
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_TRUE(m_form.log.empty());
    m_form.Polling = false;
    m_form.check.runPending(); // what the form does when a poll has ended
    m_form.runPosted();
    EXPECT_EQ(m_form.sent, Log{"Rechnung neu"});
}

TEST_F(RequestCheckTest, AFileHeldForWritingIsLookedAtAgainUntilItCanBeRead) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    // This descriptor plays the other program. As long as it is open, the file counts as being
    // written, and a look at it gives no lines.
    const int writer = ::open(m_file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "Rechnung\r\nneu\r\n", 15), 15);
    // The write has moved the modification time to now, so it is set to t0 + 2 to make the logged
    // stamp predictable.
    const timespec stamp[2] = {{m_t0 + 2, 0}, {m_t0 + 2, 0}};
    ASSERT_EQ(::futimens(writer, stamp), 0);
    // The monitor's report came before the writer let go; no other report follows.
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_TRUE(m_form.sent.empty());
    ASSERT_EQ(m_form.delayed.size(), 1u);
    // The file is still held at this look, so the work schedules another one, with the delay
    // doubled.
    EXPECT_EQ(m_form.runDelayed(), RequestCheck::kFirstRetryMs);
    ASSERT_EQ(m_form.delayed.size(), 1u);
    ::close(writer);
    EXPECT_EQ(m_form.runDelayed(), 2 * RequestCheck::kFirstRetryMs);
    EXPECT_EQ(m_form.sent, Log{"Rechnung neu"});
    EXPECT_TRUE(m_form.delayed.empty());
    // The held request is logged at the first look only.
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 + 2), "Datei ist leer", startLine(m_t0 + 2), "Ende einer Mail"}));
}

// However often a held request is looked at, by the timer or by the retries, it is logged once per stamp: a writer
// that keeps the file open does not fill the log.
TEST_F(RequestCheckTest, AHeldRequestIsLoggedOncePerStampNotOncePerLook) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    const int writer = ::open(m_file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "Rechnung\r\n", 10), 10);
    const timespec first[2] = {{m_t0 + 2, 0}, {m_t0 + 2, 0}};
    ASSERT_EQ(::futimens(writer, first), 0);
    m_form.check.run(CheckTrigger::DirMon1);
    for (int look = 0; look < 5; ++look) {
        m_form.check.run(CheckTrigger::Timer1);
        // A timer check adds no second retry beside the one that is waiting. With the first check,
        // five timer checks and five retries there are eleven looks at the stamp t0 + 2, and one
        // pair of log lines.
        ASSERT_EQ(m_form.delayed.size(), 1u);
        m_form.runDelayed();
    }
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 + 2), "Datei ist leer"}));
    // A stamp of its own is a request of its own: logged once more.
    const timespec second[2] = {{m_t0 + 4, 0}, {m_t0 + 4, 0}};
    ASSERT_EQ(::futimens(writer, second), 0);
    m_form.check.run(CheckTrigger::Timer1);
    m_form.check.run(CheckTrigger::Timer1);
    ASSERT_EQ(::write(writer, "neu\r\n", 5), 5);
    // Set back after the write, so the finished file has the same stamp as the held one. It is
    // still taken as new, because looking at a held file records nothing, and it is logged again
    // because now it is really handled.
    ASSERT_EQ(::futimens(writer, second), 0);
    ::close(writer);
    m_form.check.run(CheckTrigger::Timer1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung neu"});
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 + 2), "Datei ist leer", startLine(m_t0 + 4), "Datei ist leer",
                               startLine(m_t0 + 4), "Ende einer Mail"}));
    EXPECT_TRUE(m_form.boxes.empty());
}

TEST_F(RequestCheckTest, ATimerCheckOfAFileHeldForWritingLeavesTheNextLookToTheTimer) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    const int writer = ::open(m_file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(writer, 0);
    const timespec stamp[2] = {{m_t0 + 2, 0}, {m_t0 + 2, 0}};
    ASSERT_EQ(::futimens(writer, stamp), 0);
    // The timer comes round again by itself, so no retry is scheduled; the monitor reports a
    // change once and needs one.
    m_form.check.run(CheckTrigger::Timer1);
    ::close(writer);
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 + 2), "Datei ist leer"}));
    EXPECT_TRUE(m_form.delayed.empty());
}

TEST_F(RequestCheckTest, TheStampRecordedIsThatOfTheContentRead) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    writeRequest(m_file, "Rechnung\r\nerste\r\n", m_t0 + 2);
    m_form.beforeLog = [this](const std::string& message) {
        // The log is empty only before the first line is stored, so the rewrite happens exactly
        // once, after the old stamp was seen and before the content is read.
        if (message.rfind("Start einer Mail ", 0) == 0 && m_form.log.empty()) {
            // Another program rewrites the file between the look at its stamp and the read.
            writeRequest(m_file, "Rechnung\r\nzweite\r\n", m_t0 + 4);
        }
    };
    m_form.check.run(CheckTrigger::DirMon1);
    // Had the first check recorded t0 + 2, this one would find t0 + 4 different and send "zweite"
    // twice.
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung zweite"});
    EXPECT_EQ(m_form.RequestFileAge, paths::fileAgeOf(m_t0 + 4));
}

TEST_F(RequestCheckTest, ALogThatCannotBeWrittenIsShownForTheTimerAndDroppedForTheMonitor) {
    struct Case {
        const char* name;
        const char* failingLine; // the first line that fails; every later one fails too
        // Tells whether the request got far enough to be sent and its stamp recorded before the
        // log failed.
        bool recorded;
    };
    const Case cases[] = {
        {"start line", "Start einer Mail", false},
        {"end line", "Ende einer Mail", true},
    };
    for (const Case& c : cases) {
        for (const CheckTrigger trigger : {CheckTrigger::Timer1, CheckTrigger::DirMon1}) {
            SCOPED_TRACE(std::string(c.name) + (trigger == CheckTrigger::Timer1 ? " from Timer1" : " from DirMon1"));
            FakeForm form;
            form.RequestFile = m_file;
            writeRequest(m_file, "Rechnung\r\n4711\r\n", m_t0 + 40);
            bool failing = false;
            form.beforeLog = [&](const std::string& message) {
                // Once a line has failed, all later ones fail as well, including an attempt to log
                // the failure itself. Even so, one box at most is expected.
                failing = failing || message.rfind(c.failingLine, 0) == 0;
                if (failing) {
                    throw IoError("E/A-Fehler 13");
                }
            };
            form.check.run(trigger);
            EXPECT_EQ(form.boxes, trigger == CheckTrigger::Timer1 ? Log{"E/A-Fehler 13"} : Log{});
            EXPECT_EQ(form.RequestFileAge, c.recorded ? paths::fileAgeOf(m_t0 + 40) : 0u);
            EXPECT_EQ(form.sent.size(), c.recorded ? 1u : 0u);
            EXPECT_EQ(form.Parameterlist[0], c.recorded ? "Rechnung" : "") << "read only after the start line";
            EXPECT_FALSE(form.BatchMode);
            // Later checks are not held back.
            form.beforeLog = nullptr;
            form.check.run(trigger);
            // One mail in either case: after a failed start line this check sends it for the first
            // time, and after a failed end line the recorded stamp keeps it from being sent again.
            EXPECT_EQ(form.sent.size(), 1u);
        }
    }
}

// A file above the bound is handled as one that cannot be read, and said once on standard error, not at every look.
TEST_F(RequestCheckTest, ARequestFileAboveTheBoundIsNotReadAndSaidOnce) {
    handled("Rechnung\r\nalt\r\n", m_t0);
    // With the key line and the last line end, the file is twelve bytes above the bound.
    writeRequest(m_file, "Rechnung\r\n" + std::string(requestfile::kMaxBytes, 'x') + "\r\n", m_t0 + 2);
    m_form.check.run(CheckTrigger::DirMon1);
    m_form.check.run(CheckTrigger::Timer1);
    EXPECT_TRUE(m_form.sent.empty());
    EXPECT_EQ(m_form.Parameterlist[0], "");
    // Logged at both looks, unlike a file held by a writer, which is logged once per stamp. Only
    // the explanation is given once.
    EXPECT_EQ(m_form.log, (Log{startLine(m_t0 + 2), "Datei ist leer", startLine(m_t0 + 2), "Datei ist leer"}));
    EXPECT_EQ(m_form.explained, Log{"Anfrage nicht gelesen: " + m_file + " hat mehr als 4 MiB"});
    EXPECT_TRUE(m_form.delayed.empty()) << "not held by a writer: no look again before the next trigger";
    // Cut down to a real request it is one.
    writeRequest(m_file, "Rechnung\r\nklein\r\n", m_t0 + 4);
    m_form.check.run(CheckTrigger::DirMon1);
    EXPECT_EQ(m_form.sent, Log{"Rechnung klein"});
}
