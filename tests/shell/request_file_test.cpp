/*
 * Tests the two steps that turn a request file into parameters: splitLines, which cuts content
 * into at most ten lines, and ReadRequestFile, which opens a file, reads it and returns the line
 * count, the stamp and the reason for refusing. The splitting tests are tables of content and
 * expected lines. The reading tests use real files, FIFOs, links and open descriptors in a
 * temporary home. Most of them fill the list with a marker or compare counts, so that a refused
 * file can be seen to leave the list alone.
 */
#include "platform/Paths.h"
#include "shell/RequestFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using testsupport::writeFile;

namespace {

struct LinesCase {
    const char* name;
    // A std::string and not a C string, because one case has a zero byte in the middle.
    std::string content;
    std::vector<std::string> lines;
};

// Exactly as many lines as the list holds. The last line end opens no new line, so anything put
// behind it, even a bare CR, is the eleventh.
std::string tenLines() {
    std::string content;
    for (int i = 0; i < 10; ++i) {
        content += "v" + std::to_string(i) + "\r\n";
    }
    return content;
}

// Counts directory entries, so "." and ".." and the descriptor that reads the directory are
// included. The surplus is the same at each call; only the difference between two calls means
// something.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

} // namespace

TEST(RequestFileLines, LinesAreSplitAsTheRequestFormatSays) {
    // A literal is broken after \xDF because the following "e" would be read as part of the hex
    // number. The content with a zero byte is given its length of 13, since it would otherwise end
    // after \x80. In "a\r\r\n" the first CR ends "a" and the CR LF after it ends an empty line,
    // which gives two lines.
    const LinesCase cases[] = {
        {"zero bytes", "", {}},
        {"one line without line end", "Rechnung", {"Rechnung"}},
        {"a final line end brings no empty line", "Rechnung\r\n4711\r\n", {"Rechnung", "4711"}},
        {"a CR alone ends a line", "Rechnung\r4711\r", {"Rechnung", "4711"}},
        {"a LF alone belongs to the line", "Rechnung\n4711\n", {"Rechnung\n4711\n"}},
        {"LF after CR LF starts the next line", "a\r\n\nb", {"a", "\nb"}},
        {"empty lines count", "\r\n\r\nb", {"", "", "b"}},
        {"CR then CR LF", "a\r\r\n", {"a", ""}},
        {"a single line end is one empty line", "\r\n", {""}},
        {"Ctrl-Z ends the content",
         "Rechnung\r\n4711\x1A"
         "rest\r\n",
         {"Rechnung", "4711"}},
        {"Ctrl-Z first is no content",
         "\x1A"
         "Rechnung\r\n",
         {}},
        {"blanks and bytes stay as they are",
         std::string(" Gr\xFC\xDF"
                     "e \t\r\n\x80\0x",
                     13),
         {" Gr\xFC\xDF"
          "e \t",
          std::string("\x80\0x", 3)}},
        {"ten lines fit", tenLines(), {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        TParameterlist lines;
        // The marker shows that entries past the returned count keep their old text, so callers
        // must go by the count.
        lines.fill("earlier");
        const int count = requestfile::splitLines(c.content, lines);
        ASSERT_EQ(count, static_cast<int>(c.lines.size()));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], i < c.lines.size() ? c.lines[i] : "earlier") << i;
        }
    }
}

TEST(RequestFileLines, AnEleventhLineFails) {
    // An empty eleventh line is too many as well, whether it ends in CR LF or in CR alone.
    for (const std::string& content : {tenLines() + "v10", tenLines() + "\r\n", tenLines() + "\r",
                                       std::string("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n")}) {
        TParameterlist lines;
        EXPECT_THROW(requestfile::splitLines(content, lines), std::range_error);
    }
    TParameterlist lines;
    // Ctrl-Z ends the content behind the tenth line, so "v10" is never counted and nothing is
    // thrown.
    EXPECT_EQ(requestfile::splitLines(tenLines() + "\x1A" + "v10\r\n", lines), 10);
}

class RequestFileRead : public ::testing::Test {
protected:
    testsupport::TempHome m_home;
    TParameterlist m_lines{};
};

TEST_F(RequestFileRead, ReadsTheLinesAndTheStampOfWhatItRead) {
    const std::string file = m_home.path("req.txt");
    writeFile(file, "Rechnung\r\nHerr Maier\r\n42");
    // A fixed time lets the expected stamp be computed with fileAgeOf, independently of what the
    // file system reports.
    const utimbuf times{1'700'000'000, 1'700'000'000};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    const requestfile::ReadResult read = requestfile::ReadRequestFile(file, m_lines);
    EXPECT_EQ(read.count, 3);
    EXPECT_EQ(m_lines[0], "Rechnung");
    EXPECT_EQ(m_lines[1], "Herr Maier");
    EXPECT_EQ(m_lines[2], "42");
    ASSERT_TRUE(read.stamp.has_value());
    EXPECT_EQ(read.stamp, paths::fileAge(file));
    EXPECT_EQ(*read.stamp, paths::fileAgeOf(1'700'000'000));
}

// Only a regular file is a request: a device has no end (a link to /dev/zero would be read up to the bound
// and reported as too large), and a FIFO holds whatever its writer put in, not a file's content.
TEST_F(RequestFileRead, WhatCannotBeOpenedOrReadGivesNoLines) {
    ASSERT_EQ(::mkdir(m_home.path("dir").c_str(), 0755), 0);
    // This FIFO has no writer. A plain blocking open for reading would wait for one and the test
    // would never end.
    ASSERT_EQ(::mkfifo(m_home.path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", m_home.path("zero").c_str()), 0);
    ASSERT_EQ(::mkfifo(m_home.path("filled").c_str(), 0644), 0);
    // Its writer has gone, and a reader of our own keeps what it wrote in the pipe.
    const int keeper = ::open(m_home.path("filled").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so keeper has
    // to be opened first.
    const int writer = ::open(m_home.path("filled").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "Rechnung\r\n4711\r\n", 16), 16);
    ::close(writer);
    for (const char* name : {"missing.txt", "dir", "fifo", "zero", "filled"}) {
        m_lines.fill("earlier");
        const requestfile::ReadResult read = requestfile::ReadRequestFile(m_home.path(name), m_lines);
        EXPECT_EQ(read.count, 0) << name;
        EXPECT_FALSE(read.tooLarge) << name;
        // Busy means that a writer holds the file and another look may help, which is true of none
        // of these.
        EXPECT_FALSE(read.busy) << name;
        EXPECT_EQ(m_lines[0], "earlier") << name;
    }
    ::close(keeper);
}

TEST_F(RequestFileRead, AFileOpenForWritingIsNotReadUntilItsWriterClosesIt) {
    const std::string file = m_home.path("req.txt");
    const int writer = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "Rechnung\r\n", 10), 10);
    // A complete line is already there, yet none is returned: while the writer is open, the
    // content may be unfinished. The writer belongs to this same process and counts all the same.
    EXPECT_EQ(requestfile::ReadRequestFile(file, m_lines).count, 0);
    ASSERT_EQ(::write(writer, "4711\r\n", 6), 6);
    ::close(writer);
    EXPECT_EQ(requestfile::ReadRequestFile(file, m_lines).count, 2);
    EXPECT_EQ(m_lines[1], "4711");
    // A second reader is no writer.
    const int reader = ::open(file.c_str(), O_RDONLY);
    EXPECT_EQ(requestfile::ReadRequestFile(file, m_lines).count, 2);
    ::close(reader);
}

TEST_F(RequestFileRead, AFileOfAnotherUserIsReadWithoutTheLease) {
    // Only root can give up its identity for another one in the child below.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    const std::string file = m_home.path("req.txt");
    writeFile(file, "Rechnung\r\n4711\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // The other user must be able to pass through the directory and read the file, or the open
    // itself would fail and the test would show nothing about the lease.
    ASSERT_EQ(::chmod(m_home.dir().c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(99);
        }
        TParameterlist lines;
        const requestfile::ReadResult read = requestfile::ReadRequestFile(file, lines);
        // The exit code carries the result to the parent: 0 for success, 10 plus the count for a
        // wrong result, so 10 means no lines, and 99 if the user could not be changed. _exit keeps
        // the child from running the parent's cleanup. Linux grants a lease only to the owner of a
        // file or to a privileged process, so the lines must arrive without one.
        _exit(read.count == 2 && lines[1] == "4711" ? 0 : 10 + read.count);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RequestFileRead, AnEleventhLineFailsAndLeavesNothingOpen) {
    const std::string file = m_home.path("req.txt");
    writeFile(file, tenLines() + "v10\r\n");
    // Taken before the failing read. The exception leaves ReadRequestFile while lines are being
    // split, and the descriptor must be closed on that path too.
    const int before = openDescriptors();
    EXPECT_THROW(requestfile::ReadRequestFile(file, m_lines), std::range_error);
    EXPECT_EQ(openDescriptors(), before);
}

// Handling a request costs many times its size: a file above the bound is not read at all, one at the bound is.
TEST_F(RequestFileRead, AFileAboveTheBoundIsNotRead) {
    const std::string file = m_home.path("req.txt");
    const std::string key = "Rechnung\r\n";
    const struct {
        const char* name;
        off_t size;
        bool read;
    } cases[] = {
        {"at the bound", static_cast<off_t>(requestfile::kMaxBytes), true},
        {"one byte above", static_cast<off_t>(requestfile::kMaxBytes) + 1, false},
        {"sparse, far above", off_t{64} * 1024 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, key);
        // Zero bytes up to the size: the second line is all of them.
        ASSERT_EQ(::truncate(file.c_str(), c.size), 0);
        m_lines.fill("earlier");
        const requestfile::ReadResult read = requestfile::ReadRequestFile(file, m_lines);
        EXPECT_EQ(read.count, c.read ? 2 : 0);
        EXPECT_EQ(read.tooLarge, !c.read);
        EXPECT_FALSE(read.busy);
        EXPECT_EQ(m_lines[0], c.read ? "Rechnung" : "earlier");
        // The key line takes ten bytes and the zeros have no line end, so the second line is the
        // size less ten. For a refused file it is still "earlier", seven characters long.
        EXPECT_EQ(m_lines[1].size(), c.read ? static_cast<std::size_t>(c.size) - key.size() : 7u);
    }
}
