/*
 * Runs the form's send path against a fake mail service and checks what the user or the log is
 * told, what the service received and which exit code results. Most tests fill the line items,
 * choose attended or unattended mode with setBatchMode() and call SendCurrentMail(); the toolbar
 * tests load a table, pick a row and go through Button2Click() instead. The fake records its calls
 * as text, so counting them tells a step that was refused from one that was never reached.
 */
#include "shell/ProgramVariables.h"
#include "shell/Unit1.h"
#include "support/FakeMapi.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::logMessages;

namespace {

class SendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives log() an existing, empty file to read even when a test reports nothing.
        testsupport::writeFile(m_home.path("Korvalo.log"), "");
        m_form.setLineItem(2, "anna@example.org; bob@example.org");
        m_form.setLineItem(3, "Betreff");
        m_form.setLineItem(4, "Der Text");
    }
    // Runs before the members are destroyed, so m_form still exists while the program-wide
    // variables are cleared.
    void TearDown() override { clearProgramVariables(); }

    std::vector<std::string> log() const { return logMessages(m_home.path("Korvalo.log")); }
    /// What the user saw attended, or what the log got unattended.
    std::vector<std::string> reports() const { return m_form.batchMode() ? log() : m_boxes.shown; }

    // The order of these members matters: m_form is built from m_home.dir() and, being declared
    // last, is destroyed first, while the service and the presenter still stand.
    testsupport::TempHome m_home;
    FakeMailService m_service;
    testsupport::RecordingPresenter m_boxes;
    TForm1 m_form{m_home.dir()};
};

// One row of the outcome table. failOn names the service call to refuse and is empty for none;
// sent says whether the service holds a mail afterwards, which a later error report does not
// change.
struct OutcomeCase {
    const char* name;
    const char* failOn;
    int nth;
    std::vector<std::string> attended;
    std::vector<std::string> unattended;
    bool sent;
    RunOutcome outcome;
};

} // namespace

TEST_F(SendTest, OutcomesAreReportedByMode) {
    // Unattended reports are the attended ones without the box title but with the mail's text
    // added, so that a log line can be matched to its mail. A refused logoff comes after the mail
    // has left: it adds a second report, yet the outcome stays Sent.
    const OutcomeCase cases[] = {
        {"sent",
         "",
         0,
         {"Information: Mail wurde gesendet."},
         {"Mail wurde gesendet. Text=Der Text"},
         true,
         RunOutcome::Sent},
        {"session not created",
         "CreateOleObject",
         0,
         {"Fehler: Logon gescheitert"},
         {"Logon gescheitert. Text=Der Text"},
         false,
         RunOutcome::LogonFailed},
        {"logon refused",
         "Logon",
         0,
         {"Fehler: Logon gescheitert"},
         {"Logon gescheitert. Text=Der Text"},
         false,
         RunOutcome::LogonFailed},
        {"outbox unavailable",
         "Outbox",
         0,
         {"Fehler: Mail wurde nicht gesendet."},
         {"Mail wurde nicht gesendet. Text=Der Text"},
         false,
         RunOutcome::NotSent},
        {"send refused",
         "Send",
         0,
         {"Fehler: Mail wurde nicht gesendet."},
         {"Mail wurde nicht gesendet. Text=Der Text"},
         false,
         RunOutcome::NotSent},
        {"logoff refused",
         "Logoff",
         0,
         {"Information: Mail wurde gesendet.", "Fehler: Logoff gescheitert"},
         {"Mail wurde gesendet. Text=Der Text", "Logoff gescheitert. Text=Der Text"},
         true,
         RunOutcome::Sent},
    };
    for (const OutcomeCase& c : cases) {
        for (const bool batch : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (batch ? " unattended" : " attended"));
            // The same form and service go through all twelve runs, six cases in two modes, so
            // failures, sent mails, boxes and log are reset before each.
            m_service.clearFailures();
            m_service.sent.clear();
            m_boxes.shown.clear();
            testsupport::writeFile(m_home.path("Korvalo.log"), "");
            if (*c.failOn != '\0') {
                m_service.failOn(c.failOn, c.nth);
            }
            m_form.setBatchMode(batch);
            m_form.SendCurrentMail();
            EXPECT_EQ(reports(), batch ? c.unattended : c.attended);
            // The channel of the other mode has to stay silent: no box unattended, no log line
            // attended.
            EXPECT_EQ(batch ? m_boxes.shown.empty() : log().empty(), true);
            EXPECT_EQ(m_service.sent.size(), c.sent ? 1u : 0u);
            // The flag must be down again after every outcome, the failed ones included.
            EXPECT_FALSE(m_form.sending());
            EXPECT_EQ(m_form.exitCode(), static_cast<int>(c.outcome));
        }
    }
}

TEST_F(SendTest, ComposesWithTheFixedValues) {
    m_form.setBatchMode(true);
    m_form.SendCurrentMail();
    ASSERT_EQ(m_service.sent.size(), 1u);
    const auto& mail = m_service.sent[0];
    EXPECT_EQ(mail.subject, "Betreff");
    EXPECT_EQ(mail.text, "Der Text");
    EXPECT_EQ(mail.importance, 2);
    EXPECT_FALSE(mail.deliveryReceipt);
    EXPECT_FALSE(mail.readReceipt);
    // Unattended, nobody could answer a dialog; the attended toolbar send further down expects
    // true here.
    EXPECT_FALSE(mail.showDialog);
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"anna@example.org", "bob@example.org"}));
    EXPECT_EQ(m_service.count("Logon(Microsoft Outlook)"), 1);
    // One call for each of the two recipients. Unattended the argument is false, while the
    // attended path calls Resolve() without one.
    EXPECT_EQ(m_service.count("Resolve(false)"), 2);
    EXPECT_EQ(m_service.count("Logoff"), 1);
}

TEST_F(SendTest, EmptyTextSendsNothingAndReportsNothing) {
    m_form.setLineItem(4, "");
    for (const bool batch : {false, true}) {
        m_form.setBatchMode(batch);
        m_form.SendCurrentMail();
    }
    // Not even the session object was created, so the empty text is noticed before the service is
    // touched.
    EXPECT_TRUE(m_service.calls.empty());
    EXPECT_TRUE(m_boxes.shown.empty());
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(m_form.sending());
}

TEST_F(SendTest, RecipientsAreSplitTrimmedAndEmptyPiecesDropped) {
    // The first cell splits at its semicolons into four pieces. Trimmed, the second and the fourth
    // are empty and drop out, which leaves anna and bob in their order. The second cell shows that
    // tabs and line ends are trimmed like blanks.
    const struct {
        std::string cell;
        std::vector<std::string> names;
    } cases[] = {
        {"  anna@example.org ;; bob@example.org;", {"anna@example.org", "bob@example.org"}},
        {"\tanna@example.org\r\n;x@y.z", {"anna@example.org", "x@y.z"}},
        {" ; ;  ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        m_service.calls.clear();
        m_service.sent.clear();
        m_form.setLineItem(2, c.cell);
        m_form.setBatchMode(true);
        m_form.SendCurrentMail();
        // Counts the names handed to the service, so a blank piece that slipped through would show
        // up here even if no mail was sent.
        EXPECT_EQ(m_service.count("Name="), static_cast<int>(c.names.size())) << c.cell;
        // Without a name there need not be a mail, and sent[0] must not be read then.
        if (!c.names.empty()) {
            ASSERT_EQ(m_service.sent.size(), 1u) << c.cell;
            EXPECT_EQ(m_service.sent[0].recipients, c.names) << c.cell;
        }
    }
}

TEST_F(SendTest, NoRecipientIsReportedAndTheSendIsStillTried) {
    m_form.setLineItem(2, " ; ");
    m_form.setBatchMode(false);
    m_form.SendCurrentMail();
    // Two reports come from one send: the missing recipient is told first, then the mail is
    // composed and offered all the same, and the service's refusal gives the second.
    EXPECT_EQ(m_boxes.shown, (std::vector<std::string>{"Information: Kein Empf\u00e4nger angegeben.",
                                                       "Fehler: Mail wurde nicht gesendet."}));
    EXPECT_EQ(m_service.count("Update"), 1);
    EXPECT_EQ(m_service.count("Send(true)"), 1);

    m_form.setBatchMode(true);
    m_form.SendCurrentMail();
    EXPECT_EQ(log(), (std::vector<std::string>{"Kein Empf\xE4nger angegeben. Text=Der Text",
                                               "Mail wurde nicht gesendet. Text=Der Text"}));
}

TEST_F(SendTest, UnknownNameUnattendedIsLoggedAndTheOthersGetTheMail) {
    m_form.setLineItem(2, "anna@example.org; Herr Maier; bob@example.org");
    m_service.unknownNames = {"Herr Maier"};
    m_form.setBatchMode(true);
    m_form.SendCurrentMail();
    // Unattended, an unknown name costs one log line and is left out of the mail; it does not end
    // the loop over the recipients.
    EXPECT_EQ(log(), (std::vector<std::string>{"Empf\xE4nger Herr Maier unbekannt. Text=Der Text",
                                               "Mail wurde gesendet. Text=Der Text"}));
    ASSERT_EQ(m_service.sent.size(), 1u);
    EXPECT_EQ(m_service.sent[0].recipients, (std::vector<std::string>{"anna@example.org", "bob@example.org"}));
}

TEST_F(SendTest, UnknownNameAttendedEndsTheComposeBlock) {
    m_form.setLineItem(2, "Herr Maier; bob@example.org");
    m_service.unknownNames = {"Herr Maier"};
    m_form.setBatchMode(false);
    m_form.SendCurrentMail();
    EXPECT_EQ(m_boxes.shown, (std::vector<std::string>{"Fehler: Mail wurde nicht gesendet."}));
    EXPECT_EQ(m_service.count("Resolve()"), 1); // no further recipient
    // Composing stopped at the first name, before Update and Send, but the session that was logged
    // on is still logged off.
    EXPECT_EQ(m_service.count("Update"), 0);
    EXPECT_EQ(m_service.count("Send(true)"), 0);
    EXPECT_EQ(m_service.count("Logoff"), 1);
}

TEST_F(SendTest, ServerRefusalUnattendedIsLoggedLikeAnUnknownName) {
    m_service.refusedNames = {"bob@example.org"};
    m_form.setBatchMode(true);
    m_form.SendCurrentMail();
    EXPECT_EQ(log(), (std::vector<std::string>{"Empf\xE4nger bob@example.org unbekannt. Text=Der Text",
                                               "Mail wurde gesendet. Text=Der Text"}));
    // The mail went out to the remaining recipient, so the run counts as a success although a line
    // was logged.
    EXPECT_EQ(m_form.exitCode(), 0);
}

TEST_F(SendTest, FailingLogLinesPassFromReportToReportThenToTheCaller) {
    // A directory in the log's place makes every log line fail.
    std::remove(m_home.path("Korvalo.log").c_str());
    // Opening a directory for writing fails for root as well, so the test does not depend on who
    // runs it.
    ASSERT_EQ(mkdir(m_home.path("Korvalo.log").c_str(), 0755), 0);
    m_form.setBatchMode(true);
    m_service.failOn("Send");
    EXPECT_ANY_THROW(m_form.SendCurrentMail());
    // Holds although the send was left by an exception, not by a normal return.
    EXPECT_FALSE(m_form.sending());
    // The not-sent report failed, so the logon-failure report was tried, and its failure reached us.
    EXPECT_EQ(m_service.count("Send(false)"), 1);
    EXPECT_EQ(m_service.count("Logoff"), 0);
}

TEST_F(SendTest, SuccessfulSendFillsTheStatusBarAndAFailedOneLeavesIt) {
    m_form.setBatchMode(true);
    m_form.SendCurrentMail();
    EXPECT_FALSE(m_form.statusPanel(0).isEmpty());
    EXPECT_EQ(m_form.statusPanel(1), QStringLiteral("Letzte Mail: Der Text"));

    // What panel 0 shows is only known to be non-empty, so its value is kept here and compared
    // after the failed send.
    const QString before = m_form.statusPanel(0);
    m_form.setLineItem(4, "Anderer Text");
    m_service.failOn("Send");
    m_form.SendCurrentMail();
    EXPECT_EQ(m_form.statusPanel(0), before);
    EXPECT_EQ(m_form.statusPanel(1), QStringLiteral("Letzte Mail: Der Text"));
}

TEST_F(SendTest, ToolbarSendCopiesTheCurrentRowAsItStands) {
    // The percent signs have to arrive unchanged, as the toolbar copies the cells without filling
    // in anything. Columns 2, 3 and 4 become the recipient, subject and text.
    m_form.table().loadText("\tB\tE\tS\tT\tP\r\n#\tA\tanna@example.org\tBetreff %1\tText %1\tkey\r\n", '\t');
    m_form.setCurrentRow(1);
    m_form.setBatchMode(false);
    m_form.Button2Click();
    ASSERT_EQ(m_service.sent.size(), 1u); // a disabled row is sent from the toolbar too
    EXPECT_EQ(m_service.sent[0].subject, "Betreff %1");
    EXPECT_EQ(m_service.sent[0].text, "Text %1");
    EXPECT_TRUE(m_service.sent[0].showDialog);
}

TEST_F(SendTest, ToolbarSendOfAWideTableTakesNineColumns) {
    // Eleven tabs make twelve columns, 0 to 11. From column 6 on each cell holds its own index, so
    // finding "9" in line item 9 proves that the cell kept its place.
    std::string wide = std::string(11, '\t') + "\r\n\t\tanna@example.org\tS\tT\tk\t6\t7\t8\t9\t10\t11\r\n";
    m_form.table().loadText(wide, '\t');
    ASSERT_EQ(m_form.table().ColCount(), 12);
    m_form.setCurrentRow(1);
    m_form.Button2Click();
    EXPECT_EQ(m_form.lineItems()[9], "9");
    EXPECT_EQ(m_service.sent.size(), 1u);
}
