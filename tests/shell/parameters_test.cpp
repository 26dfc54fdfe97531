/*
 * Hands command-line parameters to a form and checks what ApplyParameters makes of them. A
 * template key selects a table row and fills the line items from it, while an absolute path names
 * a request file that is either polled by a timer or watched through its directory. The parameters
 * have to be stored in the form before the call, which receives only their count. The last test
 * checks the choice between these kinds on its own, without a form.
 */
#include "platform/Codec.h"
#include "platform/DirMon.h"
#include "platform/Paths.h"
#include "shell/Parameters.h"
#include "shell/Unit1.h"
#include "support/TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Row 2 disables a later "Rechnung"; rows 3 and 4 share a key, the blanks around row 3's key trimmed; row 5 has
// "%0", which is no placeholder.
const std::string kTable = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n"
                           "\tA\t%1\tBetreff %1\tSehr geehrter %1, Ihre Nummer ist %2.\tRechnung\r\n"
                           "#\tAus\tx@example.org\tS\tdisabled\tRechnung\r\n"
                           "\tB\tb@example.org\tS\t100% fertig: %1\t Rechnung2 \r\n"
                           "\tC\tc@example.org\t%9\tneun\tRechnung2\r\n"
                           "\tD\t%0\tNull %0\t%0 bleibt\tNull\r\n";

class ApplyParametersTest : public ::testing::Test {
protected:
    // Loads the table straight into the form. No window is created or shown, so these tests need
    // neither a file nor any input events.
    void SetUp() override { m_form.table().loadText(kTable, '\t'); }

    void apply(const std::vector<std::string>& params) {
        // Values beyond the form's parameter list are not stored, yet the full count is passed on,
        // as it would be for a command line with more parameters than the list holds.
        for (std::size_t i = 0; i < params.size() && i < m_form.parameterlist().size(); ++i) {
            m_form.setParameter(i, params[i]);
        }
        m_form.ApplyParameters(static_cast<int>(params.size()));
    }

    testsupport::TempHome m_home;
    TForm1 m_form{m_home.dir()};
};

struct KeyCase {
    const char* name;
    std::vector<std::string> params;
    bool batch;
    int row; // 0: nothing selected
    std::string recipients;
    std::string subject;
    std::string text;
};

} // namespace

TEST_F(ApplyParametersTest, TemplateKeysSelectAndFill) {
    // The key and eleven values, so neun at index 9 is the value that belongs to %9.
    const std::vector<std::string> twelve = {"Rechnung2", "1", "2", "3",    "4",    "5",
                                             "6",         "7", "8", "neun", "zehn", "elf"};
    // Only the first placeholder of a cell is filled: with Herr Maier and 42, the text gets the
    // name and keeps %2. Rechnung picks row 1 because row 2 is disabled, and Rechnung2 matches
    // rows 3 and 4, of which the later one wins. A placeholder without a value stays as it is,
    // such as %9 when one value is given.
    const KeyCase cases[] = {
        {"one placeholder per cell",
         {"Rechnung", "Herr Maier", "42"},
         true,
         1,
         "Herr Maier",
         "Betreff Herr Maier",
         "Sehr geehrter Herr Maier, Ihre Nummer ist %2."},
        {"missing value stays", {"Rechnung"}, true, 1, "%1", "Betreff %1", "Sehr geehrter %1, Ihre Nummer ist %2."},
        {"question mark is attended",
         {"?Rechnung", "X"},
         false,
         1,
         "X",
         "Betreff X",
         "Sehr geehrter X, Ihre Nummer ist %2."},
        {"second question mark is part of the key", {"??Rechnung"}, false, 0, "", "", ""},
        {"key is not trimmed", {"Rechnung "}, true, 0, "", "", ""},
        {"keys are case-sensitive", {"rechnung"}, true, 0, "", "", ""},
        {"last enabled row wins, cell trimmed", {"Rechnung2", "a"}, true, 4, "c@example.org", "%9", "neun"},
        {"attended without values", {"?Rechnung2"}, false, 4, "c@example.org", "%9", "neun"},
        {"ninth value of more than nine", twelve, true, 4, "c@example.org", "neun", "neun"},
        {"relative path is a key", {"in/req.txt"}, true, 0, "", "", ""},
        {"%0 is no placeholder", {"Null", "eins"}, true, 5, "%0", "Null %0", "%0 bleibt"},
        // The captions are no template, though the key column's caption is a key like any other.
        {"header row is never chosen", {"Parameter", "x"}, true, 0, "", "", ""},
    };
    for (const KeyCase& c : cases) {
        // One form serves all the cases. Without the reset, a key that selects nothing would still
        // show the line items of the case before.
        m_form.setLineItems({});
        m_form.setParameterlist({});
        apply(c.params);
        EXPECT_EQ(m_form.batchMode(), c.batch) << c.name;
        EXPECT_EQ(m_form.lineItems()[2], c.recipients) << c.name;
        EXPECT_EQ(m_form.lineItems()[3], c.subject) << c.name;
        EXPECT_EQ(m_form.lineItems()[4], c.text) << c.name;
        // Without a match the call itself goes back to row 1: the relative path follows a case
        // that ended on row 4.
        EXPECT_EQ(m_form.currentRow(), c.row == 0 ? 1 : c.row) << c.name;
        EXPECT_TRUE(m_form.requestFile().empty()) << c.name;
    }
}

TEST_F(ApplyParametersTest, PlaceholderOnlyAtTheFirstPercent) {
    m_form.table().setCell(4, 3, "100% fertig: %1");
    // Takes row 4 out of the running, so that row 3 becomes the last match for Rechnung2.
    m_form.table().setCell(5, 4, "other");
    apply({"Rechnung2", "Wert"});
    // The first percent sign is followed by a blank, and the search stops there, so %1 further on
    // is not filled although a value was given.
    EXPECT_EQ(m_form.lineItems()[4], "100% fertig: %1");
    EXPECT_EQ(m_form.lineItems()[1], "B");
}

TEST_F(ApplyParametersTest, EmptyKeysFail) {
    // A question mark alone counts as empty too, since it is taken off before the key is looked
    // at.
    for (const std::string key : {"", "?"}) {
        m_form.setParameterlist({});
        EXPECT_ANY_THROW(apply({key})) << key;
    }
}

TEST_F(ApplyParametersTest, TableWithoutDataRowsFailsAfterSettingBatchMode) {
    m_form.table().loadText("\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n", '\t');
    ASSERT_EQ(m_form.table().RowCount(), 1);
    EXPECT_ANY_THROW(apply({"Rechnung"}));
    // The mode follows from the parameter and is set before the missing rows make the call fail.
    EXPECT_TRUE(m_form.batchMode());
}

TEST_F(ApplyParametersTest, TableWiderThanTenColumnsFails) {
    // The load refuses a file that wide; a table widened after loading is refused here as well.
    m_form.table().loadText(std::string(9, '\t') + "\r\n\t\t\t\t\tText\tRechnung\t\t\t\r\n", '\t');
    m_form.table().setColCount(11);
    ASSERT_EQ(m_form.table().ColCount(), 11);
    EXPECT_ANY_THROW(apply({"Rechnung"}));
}

TEST_F(ApplyParametersTest, PolledRequestFiles) {
    // The first character gives the seconds, so 5 becomes 5000 ms. Zero differs between the
    // parameters: for the request file it means every second, for the last-mail file no polling at
    // all. A second parameter that is not an absolute path after its digit gives the default
    // last-mail file, and a missing one leaves the name empty.
    const struct {
        const char* name;
        std::vector<std::string> params;
        int timer1;
        std::string lastMail;
        int timer2; // 0: not running
    } cases[] = {
        {"interval digit", {"5/in/req.txt"}, 5000, "", 0},
        {"zero means every second", {"0/in/req.txt"}, 1000, "", 0},
        {"non-digit means five", {"X/in/req.txt"}, 5000, "", 0},
        {"last-mail file never polled", {"5/in/req.txt", "0/out/last.txt"}, 5000, "/out/last.txt", 0},
        {"last-mail file polled", {"3/in/req.txt", "9/out/last.txt"}, 3000, "/out/last.txt", 9000},
        {"other second parameter", {"5/in/req.txt", "Rechnung"}, 5000, paths::defaultLastMailFile(), 0},
        {"relative second parameter", {"5/in/req.txt", "./last.txt"}, 5000, paths::defaultLastMailFile(), 0},
        {"home-relative second parameter", {"5/in/req.txt", "~/last.txt"}, 5000, paths::defaultLastMailFile(), 0},
    };
    for (const auto& c : cases) {
        // A new form for each case, as running timers and file names would otherwise carry over.
        TForm1 form(m_home.dir());
        form.table().loadText(kTable, '\t');
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            form.setParameter(i, c.params[i]);
        }
        // Put there so that the check below proves the call empties the text and does not merely
        // find it empty.
        form.setLineItem(4, "stale");
        form.ApplyParameters(static_cast<int>(c.params.size()));
        EXPECT_EQ(form.requestFile(), "/in/req.txt") << c.name;
        EXPECT_FALSE(form.batchMode()) << c.name;
        EXPECT_TRUE(form.lineItems()[4].empty()) << c.name;
        EXPECT_TRUE(form.timer1()->isActive()) << c.name;
        EXPECT_EQ(form.timer1()->interval(), c.timer1) << c.name;
        EXPECT_EQ(form.lastMailFile(), c.lastMail) << c.name;
        EXPECT_EQ(form.timer2()->isActive(), c.timer2 != 0) << c.name;
        if (c.timer2 != 0) {
            EXPECT_EQ(form.timer2()->interval(), c.timer2) << c.name;
        }
        // Polling relies on the timer alone; the directory monitor is for paths without a leading
        // interval.
        EXPECT_FALSE(form.dirMon1()->Active()) << c.name;
    }
}

TEST_F(ApplyParametersTest, WatchedRequestFileStartsTheMonitorOnItsDirectory) {
    const std::string dir = m_home.path("in/");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    testsupport::writeFile(dir + "req.txt", "Rechnung\r\n");
    apply({dir + "req.txt", "9/out/last.txt"});
    EXPECT_EQ(m_form.requestFile(), dir + "req.txt");
    EXPECT_EQ(m_form.requestFileAge(), *paths::fileAge(dir + "req.txt")); // an existing file counts as handled
    EXPECT_EQ(m_form.dirMon1()->Directory(), dir);
    EXPECT_TRUE(m_form.dirMon1()->Active());
    EXPECT_FALSE(m_form.timer1()->isActive());
    EXPECT_FALSE(m_form.timer2()->isActive());
    // With a watched request file the second parameter is ignored, although the same
    // 9/out/last.txt starts the second timer when the first one is polled.
    EXPECT_TRUE(m_form.lastMailFile().empty());
}

// Parameters are Windows-1252 text, the system's names UTF-8: a request file in a directory with umlauts is
// opened and watched under its real name.
TEST_F(ApplyParametersTest, RequestAndLastMailPathsAreOpenedUnderTheSystemsNames) {
    const std::string dir = m_home.path("Auftr\xC3\xA4ge/");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    testsupport::writeFile(dir + "f\xC3\xBCr.txt", "Rechnung\r\n");
    // The directory is created under its UTF-8 name, and the parameter carries the same name in
    // Windows-1252: \xFC here stands for \xC3\xBC on disk.
    const std::string ansiDir = codec::utf8ToAnsi(dir);
    apply({ansiDir + "f\xFCr.txt"});
    EXPECT_EQ(m_form.requestFile(), dir + "f\xC3\xBCr.txt");
    EXPECT_TRUE(m_form.requestFileAge() != 0) << "the file was not found under its name";
    EXPECT_EQ(m_form.dirMon1()->Directory(), dir);

    TForm1 polled(m_home.dir());
    polled.table().loadText(kTable, '\t');
    // The interval digit is put directly before the absolute path, so the name proper starts at
    // the second character and has to be converted from there.
    polled.setParameter(0, "5" + ansiDir + "f\xFCr.txt");
    polled.setParameter(1, "0" + ansiDir + "letzte-\xC4nderung.txt");
    polled.ApplyParameters(2);
    EXPECT_EQ(polled.requestFile(), dir + "f\xC3\xBCr.txt");
    // This file was never created: the name is converted without the file having to exist.
    EXPECT_EQ(polled.lastMailFile(), dir + "letzte-\xC3\x84nderung.txt");
}

TEST(ParameterKindTest, RelativePathsAreKeysAndAbsoluteOnesRequestFiles) {
    // A slash at the start means a watched file, and a slash right after one other character a
    // polled one. A leading dot or tilde is the exception, which keeps ./req.txt and ~/req.txt
    // keys. An empty parameter is a key here as well; it is ApplyParameters that refuses it.
    const struct {
        const char* first;
        parameters::Kind kind;
    } cases[] = {
        {"Rechnung", parameters::Kind::TemplateKey},
        {"?Rechnung", parameters::Kind::TemplateKey},
        {"./req.txt", parameters::Kind::TemplateKey},
        {"../req.txt", parameters::Kind::TemplateKey},
        {"~/req.txt", parameters::Kind::TemplateKey},
        {"?./req.txt", parameters::Kind::TemplateKey},
        {".", parameters::Kind::TemplateKey},
        {"~", parameters::Kind::TemplateKey},
        {"", parameters::Kind::TemplateKey},
        {"/in/req.txt", parameters::Kind::WatchedRequestFile},
        {"5/in/req.txt", parameters::Kind::PolledRequestFile},
        {"X/in/req.txt", parameters::Kind::PolledRequestFile},
        // One character and a slash stays a polled path, as a drive letter and a colon would.
        {"A/1", parameters::Kind::PolledRequestFile},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parameters::classify(c.first), c.kind) << c.first;
    }
}
