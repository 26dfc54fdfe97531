#include "monitor/LastMailFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>
#include <sys/stat.h>

namespace {

// 14.12.2024 16:05:32 as a day number counted from 30.12.1899.
constexpr double kWritten = 45640.0 + (16 * 3600 + 5 * 60 + 32) / 86400.0;

using LastMailTextTest = testsupport::GermanLocale;

} // namespace

TEST_F(LastMailTextTest, FiveLinesEndedByCrLfValuesAsTheyStand) {
    const struct {
        const char* name;
        monitor::LastMail mail;
        std::string text;
    } cases[] = {
        {"ordinary",
         {"j.weiss@example.org", "J\xFCrgen Wei\xDF", "AW: Rechnung M\xE4rz"},
         "14.12.2024 16:05:32\r\nj.weiss@example.org\r\nJ\xFCrgen Wei\xDF\r\nAW: Rechnung M\xE4rz\r\n"
         "AW_: Rechnung M\xE4rz\r\n"},
        {"empty subject and name",
         {"anna@example.org", "", ""},
         "14.12.2024 16:05:32\r\nanna@example.org\r\n\r\n\r\n\r\n"},
        {"line break in the subject",
         {"a@example.org", "A", "Re\r\nZeile 2"},
         "14.12.2024 16:05:32\r\na@example.org\r\nA\r\nRe\r\nZeile 2\r\nRe_\r\nZeile 2\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::lastMailText(kWritten, c.mail), c.text) << c.name;
    }
    // At midnight the date stands alone.
    EXPECT_EQ(monitor::lastMailText(45640.0, {"a@b", "N", "S"}), "14.12.2024\r\na@b\r\nN\r\nS\r\nS__\r\n");
}

TEST(LastMailFile, CreatesOrReplacesTheWholeContent) {
    testsupport::TempHome home;
    const std::string path = home.path("last.txt");
    ASSERT_TRUE(monitor::writeLastMailFile(path, "eins\r\n"));
    EXPECT_EQ(testsupport::readFile(path), "eins\r\n");

    testsupport::writeFile(path, std::string(5000, 'x'));
    ASSERT_TRUE(monitor::writeLastMailFile(path, "zwei\r\n"));
    EXPECT_EQ(testsupport::readFile(path), "zwei\r\n");
}

TEST(LastMailFile, FailuresAreReported) {
    testsupport::TempHome home;
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {home.path("fehlt/last.txt"), ENOENT}, // the directory does not exist
        {home.dir(), EISDIR},                  // a directory stands there
        {"/dev/full", ENOSPC},                 // opened, but the writing fails
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_FALSE(monitor::writeLastMailFile(c.path, "x\r\n")) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_FALSE(testsupport::fileExists(home.path("fehlt")));
}
