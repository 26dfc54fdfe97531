#include "monitor/LastMailFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// 14.12.2024 16:05:32 as a day number counted from 30.12.1899.
constexpr double kWritten = 45640.0 + (16 * 3600 + 5 * 60 + 32) / 86400.0;

using LastMailTextTest = testsupport::GermanLocale;

const std::string kReport = "16.12.2026 15:31:49\r\nanna@example.org\r\nAnna\r\nRechnung\r\nRe_chnung\r\n";

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

/// Runs call beside a FIFO at path and waits for it at most timeout. A call still waiting then is freed by a
/// reader that drains the FIFO until the call is over, so a hang fails the test instead of blocking it.
bool endsInTime(const std::string& fifo, const std::function<void()>& call, std::chrono::seconds timeout) {
    std::future<void> done = std::async(std::launch::async, call);
    const bool inTime = done.wait_for(timeout) == std::future_status::ready;
    if (!inTime) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[4096];
        while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            while (reader >= 0 && ::read(reader, buffer, sizeof buffer) > 0) {
            }
        }
        ::close(reader);
    }
    done.get();
    return inTime;
}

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

// The first line of a last-mail file, however the locale writes it: what this program wrote under either is one.
TEST(LastMailDateLine, TheDateTimesThisProgramWritesAndNothingElse) {
    const struct {
        const char* line;
        bool dateTime;
    } cases[] = {
        {"14.12.2024 16:05:32", true},
        {"14.12.2024", true}, // midnight
        {"01.01.2025 00:00:01", true},
        {"", false},
        {"14.12.2024 16:05", false},
        {"14.12.2024 16:05:32 Start einer Mail", false}, // a log line
        {"14.12.2024  16:05:32", false},
        {"4.12.2024 16:05:32", false},
        {"\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter", false},
        {"[Microsoft Outlook]", false},
        {"Rechnung", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::isDateTimeLine(c.line), c.dateTime) << c.line;
    }
    // What the program writes is one, in this locale and without one.
    EXPECT_TRUE(monitor::isDateTimeLine(monitor::lastMailText(kWritten, {}).substr(0, 19)));
}

TEST(LastMailFile, CreatesAFileOnlyItsUserReadsOrReplacesAReportWhole) {
    testsupport::TempHome home;
    const std::string path = home.path("last.txt");
    const mode_t mask = ::umask(0);
    const bool created = monitor::writeLastMailFile(path, "eins\r\n");
    ::umask(mask);
    ASSERT_TRUE(created);
    EXPECT_EQ(readFile(path), "eins\r\n");
    EXPECT_EQ(modeOf(path), 0600u);

    writeFile(path, kReport + std::string(5000, 'x'));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(monitor::writeLastMailFile(path, "zwei\r\n"));
    EXPECT_EQ(readFile(path), "zwei\r\n");
    EXPECT_EQ(modeOf(path), 0640u) << "an existing file keeps its mode";
}

// Whoever may write a request file chooses the last-mail path: only what can be a last-mail file is written over.
TEST(LastMailFile, OnlyWhatCanBeALastMailFileIsWrittenOver) {
    const struct {
        const char* name;
        std::string existing; // what last.txt holds before
        bool written;
    } cases[] = {
        {"empty", "", true},
        {"a report", kReport, true},
        {"a report cut short by a full disk", "16.12.2026 15:31:49\r\nanna@example.org\r\nAnna\r\n", true},
        {"only its first line", "16.12.2026 15:31:49", true},
        {"a report written at midnight", "16.12.2026\r\na@b\r\nN\r\nS\r\nS__\r\n", true},
        {"a template table", "\tBeschreibung\tEmpf\xE4nger\r\n\tx\ta@b\r\n", false},
        {"a request", "Rechnung\r\n4711\r\n", false},
        {"a log", "16.12.2026 15:31:49 Start einer Mail 16.12.2026 15:30:00\r\n", false},
        {"a long first line", std::string(300, '1'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        const std::string path = home.path("last.txt");
        writeFile(path, c.existing);
        errno = 0;
        EXPECT_EQ(monitor::writeLastMailFile(path, kReport), c.written);
        EXPECT_EQ(readFile(path), c.written ? kReport : c.existing);
        if (!c.written) {
            EXPECT_EQ(errno, EEXIST);
        }
    }
}

TEST(LastMailFile, NeverTheProgramsOwnFilesNorOneNamedLikeThem) {
    testsupport::TempHome home;
    const std::string table = home.path("Korvalo.cfg");
    const std::string log = home.path("Korvalo.log");
    const std::string profiles = home.path("profiles.ini");
    for (const std::string& own : {table, log, profiles}) {
        writeFile(own, ""); // an empty log is a log switched on
    }
    const std::vector<std::string> protectedFiles{table, log, profiles};
    // By name, wherever they lie, and under any other name by a link.
    ASSERT_EQ(::mkdir(home.path("other").c_str(), 0700), 0);
    writeFile(home.path("other/Korvalo.log"), "");
    ASSERT_EQ(::symlink(log.c_str(), home.path("link.txt").c_str()), 0);
    ASSERT_EQ(::link(table.c_str(), home.path("hard.txt").c_str()), 0);
    for (const std::string& path :
         {table, log, profiles, home.path("other/Korvalo.log"), home.path("link.txt"), home.path("hard.txt")}) {
        errno = 0;
        EXPECT_FALSE(monitor::writeLastMailFile(path, kReport, protectedFiles)) << path;
        EXPECT_EQ(errno, EEXIST) << path;
    }
    for (const std::string& own : {table, log, profiles, home.path("other/Korvalo.log")}) {
        EXPECT_EQ(readFile(own), "") << own;
    }
    // A link to a report of its own is followed.
    writeFile(home.path("report.txt"), kReport);
    ASSERT_EQ(::symlink(home.path("report.txt").c_str(), home.path("last.txt").c_str()), 0);
    EXPECT_TRUE(monitor::writeLastMailFile(home.path("last.txt"), "neu\r\n", protectedFiles));
    EXPECT_EQ(readFile(home.path("report.txt")), "neu\r\n");
}

TEST(LastMailFile, FailuresAreReportedAndWhatIsNoFileIsNotOpened) {
    testsupport::TempHome home;
    ASSERT_EQ(::symlink(home.path("nirgends.txt").c_str(), home.path("dangling.txt").c_str()), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {home.path("fehlt/last.txt"), ENOENT}, // the directory does not exist
        {home.dir(), EISDIR},                  // a directory stands there
        {"/dev/full", EINVAL},                 // a device is no last-mail file
        {"/dev/null", EINVAL},
        {home.path("dangling.txt"), EEXIST}, // not created through a link
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_FALSE(monitor::writeLastMailFile(c.path, "x\r\n")) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_FALSE(fileExists(home.path("fehlt")));
    EXPECT_FALSE(fileExists(home.path("nirgends.txt")));
}

// A FIFO never holds the monitor: without a reader the write fails at once, a reader that stopped reading
// fails it within a few seconds, and a reader that reads gets the report.
TEST(LastMailFile, AFifoIsWrittenForAReaderAndNeverWaitedForLong) {
    testsupport::TempHome home;
    const std::string fifo = home.path("last.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    bool written = true;
    int error = 0;
    const auto write = [&] {
        written = monitor::writeLastMailFile(fifo, kReport);
        error = errno;
    };
    EXPECT_TRUE(endsInTime(fifo, write, std::chrono::seconds(10)));
    EXPECT_FALSE(written);
    EXPECT_EQ(error, ENXIO);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(endsInTime(fifo, write, std::chrono::seconds(10)));
    EXPECT_TRUE(written);
    char buffer[4096];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), kReport);

    // Full, and nobody makes room.
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    EXPECT_TRUE(endsInTime(fifo, write, std::chrono::seconds(30)));
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EAGAIN);
    ::close(reader);
}

// A report the file could not take (its directory missing, a full disk) is kept and written at a later poll, with
// the time of that writing; a later report replaces it.
TEST(LastMailWriter, AReportThatCouldNotBeWrittenIsWrittenLater) {
    testsupport::TempHome home;
    const std::string path = home.path("out/last.txt");
    monitor::LastMailWriter writer;
    const monitor::LastMail mail{"anna@example.org", "Anna", "Rechnung"};
    EXPECT_FALSE(writer.write(path, mail, kWritten));
    EXPECT_TRUE(writer.waiting());
    writer.rewrite(path, kWritten + 1);
    EXPECT_TRUE(writer.waiting());
    EXPECT_FALSE(fileExists(path));

    ASSERT_EQ(::mkdir(home.path("out").c_str(), 0700), 0);
    writer.rewrite(path, kWritten + 2);
    EXPECT_FALSE(writer.waiting());
    EXPECT_EQ(readFile(path), monitor::lastMailText(kWritten + 2, mail));
    // Nothing waits: the file is left alone.
    ::unlink(path.c_str());
    writer.rewrite(path, kWritten + 3);
    EXPECT_FALSE(fileExists(path));

    // The newer report replaces one still waiting.
    EXPECT_FALSE(writer.write(home.path("fehlt/last.txt"), mail, kWritten + 4));
    const monitor::LastMail newer{"bert@example.org", "Bert", "Mahnung"};
    EXPECT_TRUE(writer.write(path, newer, kWritten + 5));
    EXPECT_FALSE(writer.waiting());
    EXPECT_EQ(readFile(path), monitor::lastMailText(kWritten + 5, newer));
}
