#include "shell/ActivityLog.h"

#include "platform/DateText.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class ActivityLogTest : public ::testing::Test {
protected:
    std::string log() const { return m_home.path("Korvalo.log"); }
    std::string stamp() const { return datetext::dateTimeText(m_now); }
    void write(const std::string& message) { activitylog::writeLog(m_home.dir(), message, m_now); }

    testsupport::TempHome m_home;
    double m_now = 45640.0 + 0.5; // 14.12.2024 12:00:00
};

} // namespace

TEST_F(ActivityLogTest, AbsentFileStaysAbsent) {
    write("Mail wurde gesendet. Text=x");
    EXPECT_FALSE(fileExists(log()));
}

TEST_F(ActivityLogTest, AppendsStampBlankMessageAndCrLf) {
    const std::string before = "old line\r\n";
    const struct {
        const char* name;
        std::string existing;
        std::string message;
        std::string expected;
    } cases[] = {
        {"empty message", before, "", before + stamp() + " \r\n"},
        {"last line without line end", "no end", "m", "no end" + stamp() + " m\r\n"},
        {"ctrl-z at the end", before + "\x1A", "m", before + stamp() + " m\r\n"},
        {"ctrl-z with junk after it", before + "\x1A\x1A junk", "m", before + stamp() + " m\r\n"},
        {"ctrl-z beyond the last 128 bytes", "\x1A" + std::string(128, 'a'), "m",
         "\x1A" + std::string(128, 'a') + stamp() + " m\r\n"},
        {"ctrl-z as the first of the last 128 bytes", "b\x1A" + std::string(127, 'a'), "m", "b" + stamp() + " m\r\n"},
        {"ctrl-z in a file of exactly 128 bytes", "\x1A" + std::string(127, 'a'), "m", stamp() + " m\r\n"},
        {"windows-1252 bytes as given", "", "Empf\xE4nger Anna unbekannt. Text=\x80",
         stamp() + " Empf\xE4nger Anna unbekannt. Text=\x80\r\n"},
        // A value cannot start a line of its own that a reader would take for an entry.
        {"line breaks as blanks", "", "Empf\xE4nger a@example.org\r\nBcc: x unbekannt. Text=Zeile 1\rZeile 2\nZeile 3",
         stamp() + " Empf\xE4nger a@example.org  Bcc: x unbekannt. Text=Zeile 1 Zeile 2 Zeile 3\r\n"},
        // Nor can it steer the terminal of whoever reads the log: every control but the tab is a blank.
        {"other controls as blanks", "", std::string("Text=a\tb\x1A\x07\x1B[2J\x1B]0;x\x07|\0|\x7F\x80", 25),
         stamp() + " Text=a\tb   [2J ]0;x | |\x7F\x80\r\n"},
    };
    for (const auto& c : cases) {
        writeFile(log(), c.existing);
        write(c.message);
        EXPECT_EQ(readFile(log()), c.expected) << c.name;
    }
}

TEST_F(ActivityLogTest, ReadOnlyFileRaisesAtEveryCallAndIsLeftAsItWas) {
    writeFile(log(), "keep\r\n");
    ASSERT_EQ(chmod(log().c_str(), 0444), 0);
    auto attempt = [this] {
        int raised = 0;
        for (int i = 0; i < 2; ++i) {
            try {
                write("m");
            } catch (const IoError&) {
                ++raised;
            }
        }
        return raised;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(attempt(), 2);
    } else {
        // Root writes through file modes: try it as an ordinary user in a child process.
        ASSERT_EQ(chmod(m_home.dir().c_str(), 0755), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            _exit(setgid(65534) == 0 && setuid(65534) == 0 ? attempt() : 99);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
    EXPECT_EQ(readFile(log()), "keep\r\n");
}

TEST_F(ActivityLogTest, SwitchingTheLogOnAndOffWorksBetweenCalls) {
    write("a");
    writeFile(log(), "");
    write("b");
    std::remove(log().c_str());
    write("c");
    EXPECT_FALSE(fileExists(log()));
}

// A logger reading a FIFO is an ordinary set-up: a FIFO has no end to look at, the line goes in as it is.
TEST_F(ActivityLogTest, FifoLogGetsTheLineAppended) {
    ASSERT_EQ(mkfifo(log().c_str(), 0600), 0);
    const int reader = open(log().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string received;
    for (const char* message : {"Start einer Mail", "Ende einer Mail"}) {
        EXPECT_NO_THROW(write(message)) << message;
        char buffer[256];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(reader);
    EXPECT_EQ(received, stamp() + " Start einer Mail\r\n" + stamp() + " Ende einer Mail\r\n");
}

// A logger that stopped reading leaves its pipe full: the write fails like one to a full disk instead of
// holding the program for good.
TEST_F(ActivityLogTest, FifoWhoseReaderStoppedFailsTheWriteInsteadOfBlocking) {
    ASSERT_EQ(mkfifo(log().c_str(), 0600), 0);
    const int reader = open(log().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int filler = open(log().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    close(filler);

    std::future<std::string> written = std::async(std::launch::async, [&]() -> std::string {
        try {
            write("Ende einer Mail");
        } catch (const IoError& error) {
            return error.what();
        }
        return "kein Fehler";
    });
    const bool endedInTime = written.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // A write still waiting is freed by reading the pipe empty, so a hang fails the test instead of blocking it.
    char buffer[65536];
    while (written.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        while (read(reader, buffer, sizeof buffer) > 0) {
        }
    }
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(written.get(), "E/A-Fehler " + std::to_string(EAGAIN));
    // Nothing of the line went in.
    std::string left;
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
        left.append(buffer, static_cast<std::size_t>(n));
    }
    close(reader);
    EXPECT_EQ(left.find("Ende einer Mail"), std::string::npos);
    EXPECT_EQ(left.find_first_not_of('x'), std::string::npos);
}

// A user who may only read the log (0644, as touch leaves it) can still take a lock on it and keep it; the
// program must not wait for that lock, or requests and signals would wait with it.
TEST_F(ActivityLogTest, ALockAnotherUserHoldsOnTheLogDoesNotHoldTheLine) {
    writeFile(log(), "old line\r\n");
    ASSERT_EQ(chmod(log().c_str(), 0644), 0);
    ASSERT_EQ(chmod(m_home.dir().c_str(), 0755), 0);
    int locked[2];
    int release[2];
    ASSERT_EQ(pipe2(locked, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    // Nothing in the child may allocate: another thread may hold the allocator's lock at the fork.
    const std::string path = log();
    const pid_t locker = fork();
    ASSERT_GE(locker, 0);
    if (locker == 0) {
        // As nobody: read access only, the lock held until the test lets go (closes its end of release).
        close(locked[0]);
        close(release[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            _exit(3);
        }
        const char byte = 1;
        char buffer = 0;
        _exit(::write(locked[1], &byte, 1) == 1 && ::read(release[0], &buffer, 1) >= 0 ? 0 : 4);
    }
    close(locked[1]);
    close(release[0]);
    char byte = 0;
    const bool lockTaken = read(locked[0], &byte, 1) == 1;

    std::future<bool> written = std::async(std::launch::async, [&] {
        write("Ende einer Mail");
        return true;
    });
    const bool endedInTime = written.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(locker, &status, 0), locker);
    ASSERT_TRUE(lockTaken) << "the locker ended with " << WEXITSTATUS(status);
    EXPECT_TRUE(endedInTime);
    EXPECT_TRUE(written.get());
    EXPECT_EQ(readFile(log()), "old line\r\n" + stamp() + " Ende einer Mail\r\n");
    close(locked[0]);
}
