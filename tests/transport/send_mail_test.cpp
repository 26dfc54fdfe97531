/*
 * Runs sendmail::sendMail against a fake mail service and compares what the reporter heard, the
 * outcome and the number of mails sent. The fixture owns the variables the sequence works on and
 * hands them over through variables(), so a test can look at them after the call, even when an
 * exception came out of it. RecordingReporter puts its different kinds of call into one list, so
 * their order is checked as well.
 */
#include "support/FakeMapi.h"
#include "transport/SendMail.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Records what the send sequence reports, as "report:<kind>:<text>", "log:<line>" and "status:<lastMail>".
class RecordingReporter : public sendmail::Reporter {
public:
    explicit RecordingReporter(bool attended) : m_attended(attended) {}
    bool attended() const override { return m_attended; }
    void report(bool failure, const std::string& text) override {
        seen.push_back(std::string("report:") + (failure ? "error:" : "info:") + text);
        // The text is recorded before the throw, so a report that fails still shows up in seen.
        if (failReports) {
            throw std::runtime_error("E/A-Fehler 21");
        }
    }
    void writeLog(const std::string& message) override { seen.push_back("log:" + message); }
    void showStatus(const std::string& time, const std::string& lastMail) override {
        // The time differs from run to run, so it is only checked for being there and is left out
        // of the recorded entry.
        EXPECT_FALSE(time.empty());
        seen.push_back("status:" + lastMail);
    }

    std::vector<std::string> seen;
    bool failReports = false;

private:
    bool m_attended;
};

class SendMailTest : public ::testing::Test {
protected:
    // Ties the call to the fixture's own members, which is how the tests see what sendMail left in
    // them. The order has to match the members of sendmail::Variables.
    sendmail::Variables variables() { return {m_sending, m_session, m_message, m_recipient, m_outcome}; }

    FakeMailService m_service;
    bool m_sending = false;
    mapi::Ref<mapi::Session> m_session;
    mapi::Ref<mapi::Message> m_message;
    mapi::Ref<mapi::Recipient> m_recipient;
    // Starts as Sent, so the other outcomes can only come from the call. That Sent is written too
    // shows in the last table case, which follows one that ended as LogonFailed.
    sendmail::Outcome m_outcome = sendmail::Outcome::Sent;
    const sendmail::Mail m_mail{"anna@example.org; Herr Maier; bob@example.org", "Betreff", "Der Text"};
};

struct Case {
    const char* name;
    bool attended;
    // Name of the service step that is made to fail; empty for none.
    const char* failOn;
    std::vector<std::string> seen;
    sendmail::Outcome outcome;
    std::size_t sent;
};

} // namespace

TEST_F(SendMailTest, ReportsEachOutcomeToTheReporter) {
    // With nobody attending, the unknown name is logged and the mail still goes out; with someone
    // attending, nothing is sent. A refused logoff comes after the mail has left, so the outcome
    // stays Sent and only an error report is added.
    const Case cases[] = {
        {"unattended, one name unknown",
         false,
         "",
         {"log:Empf\xE4nger Herr Maier unbekannt. Text=Der Text", "status:Letzte Mail: Der Text",
          "report:info:Mail wurde gesendet."},
         sendmail::Outcome::Sent,
         1},
        {"attended, one name unknown",
         true,
         "",
         {"report:error:Mail wurde nicht gesendet."},
         sendmail::Outcome::NotSent,
         0},
        {"logon refused", false, "Logon", {"report:error:Logon gescheitert"}, sendmail::Outcome::LogonFailed, 0},
        {"logoff refused",
         false,
         "Logoff",
         {"log:Empf\xE4nger Herr Maier unbekannt. Text=Der Text", "status:Letzte Mail: Der Text",
          "report:info:Mail wurde gesendet.", "report:error:Logoff gescheitert"},
         sendmail::Outcome::Sent,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one service. Without clearing, the refusal of an earlier case would stay
        // active and sent would add up: the last case would count 2 mails instead of 1.
        m_service.clearFailures();
        m_service.sent.clear();
        m_service.unknownNames = {"Herr Maier"};
        if (*c.failOn != '\0') {
            m_service.failOn(c.failOn);
        }
        RecordingReporter reporter(c.attended);
        sendmail::sendMail("Microsoft Outlook", m_mail, variables(), reporter);
        EXPECT_EQ(reporter.seen, c.seen);
        EXPECT_EQ(m_outcome, c.outcome);
        EXPECT_EQ(m_service.sent.size(), c.sent);
        EXPECT_FALSE(m_sending);
    }
}

TEST_F(SendMailTest, EmptyTextTouchesNothing) {
    RecordingReporter reporter(false);
    sendmail::sendMail("Microsoft Outlook", {"anna@example.org", "Betreff", ""}, variables(), reporter);
    EXPECT_EQ(m_outcome, sendmail::Outcome::NothingToSend);
    EXPECT_TRUE(reporter.seen.empty());
    // Not even a logon is tried.
    EXPECT_TRUE(m_service.calls.empty());
}

TEST_F(SendMailTest, AFailingReportEscapesWithTheOutcomeKept) {
    RecordingReporter reporter(false);
    reporter.failReports = true;
    m_service.failOn("Send");
    EXPECT_THROW(sendmail::sendMail("Microsoft Outlook", m_mail, variables(), reporter), std::runtime_error);
    // The outcome stays NotSent, not LogonFailed, although the last report is the one about the
    // logon. The sending flag has to be cleared on the way out by exception too.
    EXPECT_EQ(m_outcome, sendmail::Outcome::NotSent);
    EXPECT_FALSE(m_sending);
    // The not-sent report failed, so the logon-failure report came next and its failure escaped.
    EXPECT_EQ(reporter.seen.back(), "report:error:Logon gescheitert");
}

TEST_F(SendMailTest, LeavesTheMessageAndLastRecipientInTheCallersVariables) {
    RecordingReporter reporter(false);
    // The text must not be empty, or the call would end early as NothingToSend and leave no
    // message behind.
    sendmail::sendMail("Microsoft Outlook", {"anna@example.org", "Betreff", "Text"}, variables(), reporter);
    EXPECT_TRUE(static_cast<bool>(m_message));
    EXPECT_TRUE(static_cast<bool>(m_recipient));
    EXPECT_FALSE(static_cast<bool>(m_session)); // logged off and let go
}
