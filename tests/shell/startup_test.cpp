/*
 * Takes the form through its whole life: FormCreate() loads the table and logs on, edits and the
 * save button change the configuration, FormClose() asks about unsaved changes, and destruction
 * ends the monitor session. A test that needs a configuration writes it before FormCreate(), which
 * reads it. MonitorSession is a program-wide variable that lasts as long as the form, so tests of
 * the shutdown put the form into a scope of its own and look at the recorded calls and boxes after
 * it.
 */
#include "shell/ProgramVariables.h"
#include "shell/Unit1.h"
#include "support/FakeMapi.h"
#include "support/TestSupport.h"
#include "templates/ui/MainWindow.h"
#include "templates/ui/TSortGrid.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The cast gives null for a window of another type. Both tests that use the result call
// ensureWindow() or Show() first, so that there is a window to cast.
TMainWindow* mainWindow(const TForm1& form) {
    return qobject_cast<TMainWindow*>(form.window());
}

// A caption row and one data row, separated by tabs and ended by CR LF. The umlauts are single
// bytes, E4 and DF, and the leading tab leaves column 0 empty in both rows.
const std::string kCfg = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n"
                         "\tGru\xDF\tanna@example.org\tHallo\tText\tgruss\r\n";

class StartUpTest : public ::testing::Test {
protected:
    // The forms are local to the test bodies, so they have logged off and gone before this runs.
    void TearDown() override { clearProgramVariables(); }

    testsupport::TempHome m_home;
    FakeMailService m_service;
    testsupport::RecordingPresenter m_boxes;
};

} // namespace

TEST_F(StartUpTest, WithoutConfigurationTheCaptionsStandOverOneEmptyRow) {
    TForm1 form(m_home.dir());
    form.FormCreate({});
    const TemplateTable& table = form.table();
    ASSERT_EQ(table.ColCount(), 6);
    // Row 0 holds the captions, so two rows mean one row for data.
    ASSERT_EQ(table.RowCount(), 2);
    const char* captions[] = {"", "Beschreibung", "Empf\xE4nger", "Betreff", "Text", "Parameter"};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(table.cell(c, 0), captions[c]);
        EXPECT_EQ(table.cell(c, 1), "");
    }
    form.ensureWindow();
    EXPECT_EQ(form.colWidth(0), 18);
    for (int c = 1; c < 6; ++c) {
        EXPECT_EQ(form.colWidth(c), mainWindow(form)->StringGrid1->ColumnTextWidth(c) + 10) << c;
        // The check above would also pass if every text measured zero; a width beyond the margin
        // of 10 rules that out.
        EXPECT_GT(form.colWidth(c), 10) << c;
    }
    EXPECT_TRUE(m_boxes.shown.empty());
    EXPECT_FALSE(form.timer1()->isActive());
    EXPECT_FALSE(form.timer2()->isActive());
    EXPECT_TRUE(m_service.sent.empty());
}

TEST_F(StartUpTest, LogsOnTwiceAndKeepsTheMonitorSession) {
    writeFile(m_home.path("Korvalo.cfg"), kCfg);
    {
        TForm1 form(m_home.dir());
        form.FormCreate({});
        EXPECT_EQ(form.table().cell(1, 1), "Gru\xDF");
        // The first session is only a trial and is logged off and released at once. The second
        // stays logged on as MonitorSession, which is why no Logoff follows it.
        EXPECT_EQ(m_service.calls,
                  (std::vector<std::string>{"CreateOleObject", "Logon(Microsoft Outlook)", "Logoff", "Release:Session",
                                            "CreateOleObject", "Logon(Microsoft Outlook)"}));
        EXPECT_TRUE(static_cast<bool>(MonitorSession));
        EXPECT_FALSE(form.sending());
        EXPECT_FALSE(form.polling());
        // From here on the list holds only what the form's destruction causes.
        m_service.calls.clear();
    }
    EXPECT_EQ(m_service.calls, (std::vector<std::string>{"Logoff", "Release:Session"}));
    EXPECT_FALSE(static_cast<bool>(MonitorSession));
}

TEST_F(StartUpTest, LogonFailureIsShownThenTheStartUpGoesOn) {
    writeFile(m_home.path("Korvalo.cfg"), kCfg);
    m_service.failOn("Logon");
    {
        TForm1 form(m_home.dir());
        form.FormCreate({});
        EXPECT_EQ(m_boxes.shown, (std::vector<std::string>{"Fehler: Korvalo: Logon gescheitert!"}));
        EXPECT_EQ(form.table().RowCount(), 2);
        // The last column of the data row is there, so the refused logon did not keep the table
        // from loading.
        EXPECT_EQ(form.table().cell(5, 1), "gruss");
        EXPECT_FALSE(form.sending());
        EXPECT_FALSE(form.polling());
    }
    // The monitor session was never logged on: its logoff fails in the standard error box, and the end goes on.
    ASSERT_EQ(m_boxes.shown.size(), 2u);
    // Only the prefix is compared, as the rest is the text of the underlying error.
    EXPECT_EQ(m_boxes.shown[1].rfind("Korvalo: ", 0), 0u) << m_boxes.shown[1];
}

TEST_F(StartUpTest, SavePromptAnswers) {
    const struct {
        const char* name;
        dialogs::Answer answer;
        bool closes;
        bool saved;
    } cases[] = {
        {"Ja", dialogs::Answer::Yes, true, true},
        {"Nein", dialogs::Answer::No, true, false},
        {"Abbrechen", dialogs::Answer::Cancel, false, false},
    };
    for (const auto& c : cases) {
        // The file is written anew for each case because the answer Ja changes it.
        writeFile(m_home.path("Korvalo.cfg"), kCfg);
        TForm1 form(m_home.dir());
        form.FormCreate({});
        form.table().setCell(1, 1, "Neu");
        // Marks the table as changed by hand, so that FormClose() has a reason to ask.
        form.table().TableModified = true;
        m_boxes.shown.clear();
        m_boxes.answers = {c.answer};
        EXPECT_EQ(form.FormClose(), c.closes) << c.name;
        EXPECT_EQ(m_boxes.shown, (std::vector<std::string>{"Best\u00e4tigen: Einstellungen speichern?"})) << c.name;
        EXPECT_EQ(readFile(m_home.path("Korvalo.cfg")).find("Neu") != std::string::npos, c.saved) << c.name;
        // Only a save clears the mark. After Nein the form closes with it still set, and after
        // Abbrechen it has to stay for the next attempt to close.
        EXPECT_EQ(form.table().TableModified, !c.saved) << c.name;
    }
}

TEST_F(StartUpTest, NoQuestionWithoutChanges) {
    TForm1 form(m_home.dir());
    form.FormCreate({});
    EXPECT_TRUE(form.FormClose());
    EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(StartUpTest, FailingSaveKeepsTheWindowOpenAndTheOldFile) {
    writeFile(m_home.path("Korvalo.cfg"), kCfg);
    TForm1 form(m_home.dir());
    form.FormCreate({});
    form.table().setCell(1, 1, "Neu");
    form.table().TableModified = true;
    // A directory in the file's place cannot be replaced by a file, not even by root.
    ASSERT_EQ(std::rename(m_home.path("Korvalo.cfg").c_str(), m_home.path("old.cfg").c_str()), 0);
    // The old file was moved away, not deleted, so its content can still be compared at the end.
    ASSERT_EQ(mkdir(m_home.path("Korvalo.cfg").c_str(), 0755), 0);
    m_boxes.answers = {dialogs::Answer::Yes};
    form.Show();
    EXPECT_FALSE(mainWindow(form)->close());
    EXPECT_TRUE(mainWindow(form)->isVisible());
    // The first box is the question, the second the failed save.
    ASSERT_EQ(m_boxes.shown.size(), 2u);
    EXPECT_EQ(m_boxes.shown[1], "Korvalo: Datei " + m_home.dir() + "Korvalo.cfg kann nicht erstellt werden.");
    // The edit is still unsaved, so the mark must survive the failure or the next close would drop
    // it without asking.
    EXPECT_TRUE(form.table().TableModified);
    EXPECT_EQ(readFile(m_home.path("old.cfg")), kCfg);
}

TEST_F(StartUpTest, TheFirstSaveMakesTheUsersTableDirectoryAndLaterLoadsReadIt) {
    // The test makes none of these directories, so the save has to create the whole chain.
    const std::string table = m_home.path("config/deeper/korvalo/");
    const paths::FilePlaces places{table, m_home.path("state/korvalo/"), true};
    {
        // The scope ends this form before the second one starts, so the value read later can only
        // come from the file.
        TForm1 form(places);
        form.FormCreate({});
        form.table().setCell(1, 1, "Neu");
        form.Button1Click();
    }
    struct stat st {};
    ASSERT_EQ(::stat(table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    TForm1 again(places);
    again.FormCreate({});
    EXPECT_EQ(again.table().cell(1, 1), "Neu");
    EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(StartUpTest, ASaveThatCannotMakeTheDirectoryNamesTheFullPath) {
    // A plain file in the middle of the path makes creating the directory fail for any user, root
    // included.
    writeFile(m_home.path("blocked"), "a file where the directory belongs");
    const paths::FilePlaces places{m_home.path("blocked/korvalo/"), m_home.path("state/korvalo/"), true};
    TForm1 form(places);
    form.FormCreate({});
    // The inner handler checks the text and throws again, so that EXPECT_THROW can check the type
    // too. The text has no closing full stop; the error box in the failing close above shows one.
    EXPECT_THROW(
        {
            try {
                form.Button1Click();
            } catch (const std::exception& failure) {
                EXPECT_EQ(std::string(failure.what()),
                          "Datei " + m_home.path("blocked/korvalo/Korvalo.cfg") + " kann nicht erstellt werden");
                throw;
            }
        },
        std::runtime_error);
}
