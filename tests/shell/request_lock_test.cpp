/*
 * Checks that a request lock keeps other processes out, whichever way the path of the request file
 * is written. The fixture builds a small directory tree with a symlink in a temporary home, and a
 * forked child takes a lock there first, so that the test process meets a lock owned by somebody
 * else. Killing that child is what frees the lock again. An empty or absent runtime directory
 * yields a problem text in place of a lock.
 */
#include "shell/RequestLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class RequestLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(m_home.path("runtime").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(m_home.path("in").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_home.path("in/sub").c_str(), 0755), 0);
        // Gives one request file two absolute paths that differ in more than dots and slashes, so
        // comparing cleaned-up strings would not be enough to match them.
        ASSERT_EQ(::symlink(m_home.path("in").c_str(), m_home.path("link").c_str()), 0);
    }

    std::string runtime() const { return m_home.path("runtime"); }

    testsupport::TempHome m_home;
};

/// A child process that holds the lock of requestFile until it is killed.
class Holder {
public:
    // Returns only after the child has reported over the pipe whether it got the lock, so a test
    // never races the child's take().
    Holder(const std::string& requestFile, const std::string& runtime) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            // Has to live as long as the child: pause() keeps the process, and with it the open
            // lock file, until the kill.
            const requestlock::Lock lock = requestlock::take(requestFile, runtime);
            const char taken = lock.file.get() >= 0 ? 1 : 0;
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &taken, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        // The parent has closed its own write end by now. If the child dies before writing, read()
        // therefore returns 0 and m_taken stays false instead of the test hanging.
        char taken = 0;
        m_taken = ::read(ready[0], &taken, 1) == 1 && taken == 1;
        ::close(ready[0]);
    }
    // SIGKILL leaves the child no chance to release anything itself. Waiting for it makes sure
    // that it is gone before the next take().
    ~Holder() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // A copy would kill and reap the same child a second time.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid() const { return m_pid; }
    bool taken() const { return m_taken; }

private:
    pid_t m_pid = -1;
    bool m_taken = false;
};

} // namespace

TEST_F(RequestLockTest, OneFileHasOneKeyHoweverItsPathIsWritten) {
    const std::string file = m_home.path("in/req.txt");
    // No test creates req.txt, only the directories around it, so the key must not depend on the
    // file being there.
    for (const std::string& spelling : {file, m_home.path("in/./req.txt"), m_home.path("in/sub/../req.txt"),
                                        m_home.path("in//req.txt"), m_home.path("link/req.txt")}) {
        EXPECT_EQ(requestlock::keyOf(spelling), requestlock::keyOf(file)) << spelling;
    }
    EXPECT_NE(requestlock::keyOf(m_home.path("in/sub/req.txt")), requestlock::keyOf(file));
    EXPECT_NE(requestlock::keyOf(m_home.path("in/other.txt")), requestlock::keyOf(file));
    // A directory that is not there yet is taken as written.
    EXPECT_EQ(requestlock::keyOf(m_home.path("later/../later/req.txt")), m_home.path("later/req.txt"));
}

TEST_F(RequestLockTest, AFileServedByAnotherProcessNamesThatProcess) {
    Holder holder(m_home.path("in/req.txt"), runtime());
    ASSERT_TRUE(holder.taken());
    // The second spelling follows the link into in/sub and goes up to in, which makes it
    // in/req.txt again.
    for (const std::string& spelling : {m_home.path("in/req.txt"), m_home.path("link/sub/../req.txt")}) {
        const requestlock::Lock second = requestlock::take(spelling, runtime());
        EXPECT_TRUE(second.heldElsewhere) << spelling;
        EXPECT_EQ(second.holder, holder.pid()) << spelling;
        // A refused lock carries no descriptor; the holder's pid is the only thing handed back
        // with it.
        EXPECT_LT(second.file.get(), 0);
    }
    // Another request file is another lock.
    const requestlock::Lock other = requestlock::take(m_home.path("in/sub/req.txt"), runtime());
    EXPECT_FALSE(other.heldElsewhere);
    EXPECT_GE(other.file.get(), 0);
    // The lock file is the user's alone and names the holder and the request file.
    struct stat st {};
    ASSERT_EQ(::stat((runtime() + "/korvalo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The name of the lock file is left open: every file in the directory is read, and one with
    // the pid on its first line and the key on its second is enough.
    bool named = false;
    for (const std::string& name : testsupport::fileNames(runtime() + "/korvalo/")) {
        const std::string content = testsupport::readFile(runtime() + "/korvalo/" + name);
        named = named ||
                content == std::to_string(holder.pid()) + "\n" + requestlock::keyOf(m_home.path("in/req.txt")) + "\n";
    }
    EXPECT_TRUE(named);
}

TEST_F(RequestLockTest, TheLockGoesWithItsProcess) {
    pid_t first = 0;
    {
        Holder holder(m_home.path("in/req.txt"), runtime());
        ASSERT_TRUE(holder.taken());
        first = holder.pid();
    }
    const requestlock::Lock lock = requestlock::take(m_home.path("in/req.txt"), runtime());
    EXPECT_FALSE(lock.heldElsewhere);
    EXPECT_GE(lock.file.get(), 0);
    EXPECT_NE(first, 0);
}

TEST_F(RequestLockTest, WithoutARuntimeDirectoryThereIsNoLockAndTheProblemIsNamed) {
    EXPECT_EQ(requestlock::take(m_home.path("in/req.txt"), "").problem, "$XDG_RUNTIME_DIR ist nicht gesetzt");
    const requestlock::Lock missing = requestlock::take(m_home.path("in/req.txt"), m_home.path("fehlt"));
    EXPECT_LT(missing.file.get(), 0);
    EXPECT_FALSE(missing.heldElsewhere);
    // rfind() with position 0 can only match at the start, so this tests a prefix and leaves the
    // reason after the colon open.
    EXPECT_EQ(missing.problem.rfind(m_home.path("fehlt/korvalo") + ": ", 0), 0u) << missing.problem;
}
