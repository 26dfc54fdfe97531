#include "platform/DirMon.h"
#include "support/ChildTest.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using testsupport::writeFile;

namespace {

constexpr int kWaitMs = 5000;

class DirMonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path().toStdString() + "/";
        QObject::connect(&m_monitor, &TDirMon::DirChange, [this] { ++m_changes; });
    }

    std::string path(const std::string& name) const { return m_root + name; }

    void start(const std::string& directory, int expectedWatches) {
        m_monitor.setDirectory(directory);
        m_monitor.setNested(true);
        m_monitor.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_monitor.watchCount() == expectedWatches; }, kWaitMs))
            << m_monitor.watchCount() << " watches, expected " << expectedWatches;
    }

    bool changeComes() {
        return QTest::qWaitFor([this] { return m_changes > 0; }, kWaitMs);
    }

    /// Returns once the worker has read every event up to now and whatever it reported of them has arrived.
    /// Empty directories made for it in the watched tree (sub of the root) are no change, but each is a watch
    /// more: a directory made after the first is watched lies in a later read of the events, so the reports of
    /// the earlier ones are queued by then.
    void passedEverythingSoFar(const std::string& sub = "") {
        for (int i = 0; i < 2; ++i) {
            const int watches = m_monitor.watchCount();
            const std::string sync = path(sub + "sync" + std::to_string(++m_syncs));
            ASSERT_EQ(::mkdir(sync.c_str(), 0755), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return m_monitor.watchCount() > watches; }, kWaitMs));
        }
        QCoreApplication::processEvents();
    }

    QTemporaryDir m_dir;
    std::string m_root;
    TDirMon m_monitor;
    int m_changes = 0;
    int m_syncs = 0;
};

void makeDirs(const std::string& root, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        ASSERT_EQ(::mkdir((root + name).c_str(), 0755), 0) << name;
    }
}

void setStamp(const std::string& file, time_t when) {
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& dir, const std::string& outside)> act;
};

} // namespace

TEST_F(DirMonTest, WritesRenamesCreationsAndNewStampsAreChangesAtEveryDepth) {
    const ChangeCase cases[] = {
        {"written", [](const std::string& d, const std::string&) { writeFile(d + "req.txt", "Rechnung\r\n"); }},
        {"renamed into place",
         [](const std::string& d, const std::string& outside) {
             writeFile(outside, "Rechnung\r\n");
             ASSERT_EQ(::rename(outside.c_str(), (d + "req.txt").c_str()), 0);
         }},
        {"created empty, as touch does",
         [](const std::string& d, const std::string&) {
             const int fd = ::open((d + "new.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
             ASSERT_GE(fd, 0);
             ::close(fd);
         }},
        {"stamp set", [](const std::string& d, const std::string&) { setStamp(d + "old.txt", 1'000'000'000); }},
    };
    for (const char* sub : {"", "a/", "a/b/"}) {
        for (const ChangeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in '" + sub + "'");
            QTemporaryDir outer;
            const std::string root = outer.path().toStdString() + "/w/";
            ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
            makeDirs(root, {"a", "a/b"});
            writeFile(root + sub + "old.txt", "x");
            TDirMon monitor;
            int changes = 0;
            QObject::connect(&monitor, &TDirMon::DirChange, [&] { ++changes; });
            monitor.setDirectory(root);
            monitor.Start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.watchCount() == 3; }, kWaitMs));
            c.act(root + sub, outer.path().toStdString() + "/outside.tmp");
            EXPECT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, kWaitMs));
        }
    }
}

TEST_F(DirMonTest, ReadingRemovingAndEmptyDirectoriesAreNoChange) {
    makeDirs(m_root, {"a"});
    writeFile(path("a/keep.txt"), "x");
    writeFile(path("gone.txt"), "x");
    start(m_root, 2);
    EXPECT_EQ(testsupport::readFile(path("a/keep.txt")), "x");
    ASSERT_EQ(::unlink(path("gone.txt").c_str()), 0);
    makeDirs(m_root, {"empty", "a/empty"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_monitor.watchCount() == 4; }, kWaitMs));
    passedEverythingSoFar();
    EXPECT_EQ(m_changes, 0);
}

// A new file its writer still holds open is no change yet: a check would only find it held. Its close is one.
TEST_F(DirMonTest, ANewFileIsAChangeWhenItsWriterClosesItNotWhenItIsCreated) {
    makeDirs(m_root, {"a"});
    start(m_root, 2);
    for (const char* name : {"req.txt", "a/req.txt"}) {
        SCOPED_TRACE(name);
        m_changes = 0;
        const int writer = ::open(path(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "Rechnung\r\n", 10), 10);
        // Nor is a file created for reading only.
        const int reader = ::open(path(std::string(name) + ".ro").c_str(), O_CREAT | O_EXCL | O_RDONLY, 0644);
        ASSERT_GE(reader, 0);
        ::close(reader);
        passedEverythingSoFar();
        EXPECT_EQ(m_changes, 0);
        ::close(writer);
        EXPECT_TRUE(changeComes());
    }
}

TEST_F(DirMonTest, ChangesBetweenTwoReportsComeAsOneReport) {
    start(m_root, 1);
    // The owner's thread is busy meanwhile: everything the worker sees waits as one report.
    for (int i = 0; i < 200; ++i) {
        writeFile(path("req.txt"), "Rechnung\r\n" + std::to_string(i) + "\r\n");
    }
    passedEverythingSoFar();
    EXPECT_EQ(m_changes, 1);
}

TEST_F(DirMonTest, AChangeMadeWhileAReportIsHandledBringsAnotherReport) {
    start(m_root, 1);
    int handled = 0;
    QObject::connect(&m_monitor, &TDirMon::DirChange, [&] {
        if (++handled == 1) {
            writeFile(path("req.txt"), "second\r\n");
        }
    });
    writeFile(path("req.txt"), "first\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled >= 2; }, kWaitMs)) << handled;
}

TEST_F(DirMonTest, ANewSubtreeIsWatchedAndFilesItBroughtAreAChange) {
    makeDirs(m_root, {"w", "w/a"});
    start(path("w"), 2);
    // Made outside, with files, and moved in whole: only the move itself has an event.
    makeDirs(m_root, {"t", "t/x", "t/x/y", "t/z"});
    writeFile(path("t/x/y/req.txt"), "Rechnung\r\n");
    ASSERT_EQ(::rename(path("t").c_str(), path("w/a/t").c_str()), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_monitor.watchCount() == 6; }, kWaitMs)) << m_monitor.watchCount();
    EXPECT_TRUE(changeComes());
    passedEverythingSoFar("w/");
    m_changes = 0;
    writeFile(path("w/a/t/x/y/later.txt"), "x");
    EXPECT_TRUE(changeComes());
}

TEST_F(DirMonTest, ADirectoryMovedOutOfTheTreeIsNoLongerWatched) {
    makeDirs(m_root, {"w", "w/a", "w/a/b"});
    start(path("w"), 3);
    ASSERT_EQ(::rename(path("w/a").c_str(), path("out").c_str()), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_monitor.watchCount() == 1; }, kWaitMs)) << m_monitor.watchCount();
    writeFile(path("out/b/req.txt"), "x");
    passedEverythingSoFar("w/");
    EXPECT_EQ(m_changes, 0);
    writeFile(path("w/req.txt"), "x");
    EXPECT_TRUE(changeComes());
}

TEST_F(DirMonTest, WithoutNestingOnlyTheDirectoryItselfIsWatched) {
    makeDirs(m_root, {"a"});
    m_monitor.setDirectory(m_root);
    m_monitor.setNested(false);
    m_monitor.Start();
    writeFile(path("a/req.txt"), "x");
    makeDirs(m_root, {"b"});
    // Its change comes after the worker has read what came before: by then a or b would be watched if nesting
    // were on, and only a watch on a could have brought a/req.txt's write.
    writeFile(path("req.txt"), "x");
    EXPECT_TRUE(changeComes());
    EXPECT_EQ(m_monitor.watchCount(), 1);
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++found;
    }
    return found;
}

/// What the monitor says on standard error while it lives, collected from a pipe.
class StandardErrorPipe {
public:
    StandardErrorPipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        m_read = ends[0];
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(ends[1], 2);
        ::close(ends[1]);
    }
    ~StandardErrorPipe() {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        ::close(m_read);
    }
    StandardErrorPipe(const StandardErrorPipe&) = delete;
    StandardErrorPipe& operator=(const StandardErrorPipe&) = delete;

    const std::string& text() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_read, buffer, sizeof buffer)) > 0;) {
            m_text.append(buffer, static_cast<std::size_t>(n));
        }
        return m_text;
    }

private:
    int m_read = -1;
    int m_saved = -1;
    std::string m_text;
};

const std::string kLost = "korvalo: \xC3\x9C"
                          "berwachung verloren: ";
const std::string kBack = "korvalo: \xC3\x9C"
                          "berwachung wieder aufgenommen: ";

// A watched directory that is not there at the start is said once and looked for; once it is made it is watched,
// which is said too, and what was put into it before the watch came counts as a change.
TEST_F(DirMonTest, ADirectoryMissingAtTheStartIsWatchedOnceItIsMade) {
    StandardErrorPipe err;
    const std::string missing = path("missing");
    m_monitor.setDirectory(missing);
    m_monitor.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return err.text().find(kLost) != std::string::npos; }, kWaitMs)) << err.text();
    EXPECT_EQ(err.text(), kLost + missing + ": " + std::strerror(ENOENT) + "; es wird jede Sekunde wieder gesucht\n");
    EXPECT_EQ(m_monitor.watchCount(), 0);
    EXPECT_TRUE(m_monitor.Active());
    makeDirs(m_root, {"missing", "missing/sub"});
    writeFile(path("missing/sub/req.txt"), "Rechnung\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return err.text().find(kBack) != std::string::npos; }, kWaitMs)) << err.text();
    EXPECT_EQ(count(err.text(), kLost), 1u) << err.text();
    EXPECT_NE(err.text().find(kBack + missing + " ist wieder da\n"), std::string::npos) << err.text();
    EXPECT_TRUE(changeComes());
    EXPECT_EQ(m_monitor.watchCount(), 2);
    m_changes = 0;
    writeFile(path("missing/sub/req.txt"), "Rechnung\r\n4711\r\n");
    EXPECT_TRUE(changeComes());
}

// The watched directory removed, or moved away, and made anew: its going is a change and said once, it is
// followed back when it is there again, which is said, and changes in the new one are reported.
TEST_F(DirMonTest, ADirectoryRemovedOrMovedAwayIsFollowedBackWhenItIsMadeAgain) {
    const struct {
        const char* name;
        std::function<void(const std::string& dir, const std::string& elsewhere)> away;
    } cases[] = {
        {"removed",
         [](const std::string& dir, const std::string&) { QDir(QString::fromStdString(dir)).removeRecursively(); }},
        {"moved away", [](const std::string& dir,
                          const std::string& elsewhere) { ASSERT_EQ(::rename(dir.c_str(), elsewhere.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir outer;
        const std::string root = outer.path().toStdString() + "/";
        const std::string watched = root + "in";
        makeDirs(root, {"in", "in/sub"});
        StandardErrorPipe err;
        TDirMon monitor;
        int changes = 0;
        QObject::connect(&monitor, &TDirMon::DirChange, [&] { ++changes; });
        monitor.setDirectory(watched);
        monitor.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.watchCount() == 2; }, kWaitMs));

        c.away(watched, root + "elsewhere");
        ASSERT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return err.text().find(kLost) != std::string::npos; }, kWaitMs));
        EXPECT_EQ(err.text(),
                  kLost + watched + ": " + std::strerror(ENOENT) + "; es wird jede Sekunde wieder gesucht\n");
        EXPECT_EQ(monitor.watchCount(), 0);

        makeDirs(root, {"in", "in/sub"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return err.text().find(kBack) != std::string::npos; }, kWaitMs))
            << err.text();
        EXPECT_EQ(count(err.text(), kLost), 1u) << err.text();
        EXPECT_EQ(count(err.text(), kBack), 1u) << err.text();
        EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.watchCount() == 2; }, kWaitMs)) << monitor.watchCount();
        changes = 0;
        writeFile(root + "in/sub/req.txt", "Rechnung\r\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, kWaitMs));
        // Gone a second time: said again.
        c.away(watched, root + "elsewhere2");
        EXPECT_TRUE(QTest::qWaitFor([&] { return count(err.text(), kLost) == 2; }, kWaitMs)) << err.text();
    }
}

TEST_F(DirMonTest, AnotherDirectoryMovesTheWatch) {
    makeDirs(m_root, {"one", "two"});
    start(path("one"), 1);
    m_monitor.setDirectory(path("two"));
    EXPECT_TRUE(m_monitor.Active());
    writeFile(path("one/req.txt"), "x");
    passedEverythingSoFar("two/");
    EXPECT_EQ(m_changes, 0);
    writeFile(path("two/req.txt"), "x");
    EXPECT_TRUE(changeComes());
}

// Run by the next test inside a user namespace of its own, where the number of watches can be limited
// without touching the machine's.
KORVALO_CHILD_TEST_F(DirMonTest, LimitedWatchesChild) {
    const char* limit = std::getenv("KORVALO_DIRMON_LIMIT");
    ASSERT_NE(limit, nullptr);
    FILE* sysctl = std::fopen("/proc/sys/user/max_inotify_watches", "w");
    ASSERT_NE(sysctl, nullptr);
    std::fputs(limit, sysctl);
    ASSERT_EQ(std::fclose(sysctl), 0);
    makeDirs(m_root, {"a", "b", "c", "d", "e", "a/x", "a/y"});
    m_monitor.setDirectory(m_root);
    m_monitor.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_monitor.watchCount() == std::atoi(limit); }, kWaitMs));
    // New directories are refused as well, without a second word: by the change that follows them the worker
    // has tried them.
    makeDirs(m_root, {"f", "g"});
    writeFile(path("req.txt"), "x");
    EXPECT_TRUE(changeComes());
    EXPECT_EQ(m_monitor.watchCount(), std::atoi(limit));
}

// Where no user namespace can be made this skips, unless KORVALO_REQUIRE_USERNS=1 (as in CI) makes it fail.
TEST(DirMonLimit, TheWatchLimitIsToldOnceAndWhatIsWatchedStaysWatched) {
    QProcess unshare;
    unshare.setProgram(QStringLiteral("unshare"));
    unshare.setArguments(QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user")} +
                         testsupport::childArguments("DirMonTest.LimitedWatchesChild"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVALO_DIRMON_LIMIT"), QStringLiteral("3"));
    env.insert(QString::fromLatin1(testsupport::childVariable()), QStringLiteral("DirMonTest.LimitedWatchesChild"));
    unshare.setProcessEnvironment(env);
    unshare.start();
    ASSERT_TRUE(unshare.waitForFinished(60000));
    const std::string out = unshare.readAllStandardOutput().toStdString();
    const std::string err = unshare.readAllStandardError().toStdString();
    if (unshare.exitCode() != 0 && out.find("LimitedWatchesChild") == std::string::npos) {
        const char* required = std::getenv("KORVALO_REQUIRE_USERNS");
        if (required != nullptr && std::string(required) == "1") {
            FAIL() << "no user namespaces here, and KORVALO_REQUIRE_USERNS=1: " << err;
        }
        GTEST_SKIP() << "no user namespaces here: " << err;
    }
    EXPECT_EQ(unshare.exitCode(), 0) << out << err;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    std::size_t told = 0;
    for (std::size_t at = err.find("max_user_watches"); at != std::string::npos;
         at = err.find("max_user_watches", at + 1)) {
        ++told;
    }
    EXPECT_EQ(told, 1u) << err;
}

// Run by the next test inside a user namespace of its own, where inotify instances can be denied without
// touching the machine's limit.
KORVALO_CHILD_TEST_F(DirMonTest, NoInstanceChild) {
    FILE* sysctl = std::fopen("/proc/sys/user/max_inotify_instances", "w");
    ASSERT_NE(sysctl, nullptr);
    std::fputs("0", sysctl);
    ASSERT_EQ(std::fclose(sysctl), 0);
    m_monitor.setDirectory(m_root);
    m_monitor.Start();
    EXPECT_TRUE(m_monitor.Active());
    EXPECT_EQ(m_monitor.watchCount(), 0);
    // Nothing changes, yet the reports come, one a second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_changes >= 3; }, 10000)) << m_changes;
}

// The system gives no inotify instance: that is said, and every second counts as a change, so a request file is
// still looked at. Where no user namespace can be made this fails: the fallback would go untested.
TEST(DirMonLimit, WithoutAnInotifyInstanceEverySecondCountsAsAChange) {
    QProcess unshare;
    unshare.setProgram(QStringLiteral("unshare"));
    unshare.setArguments(QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user")} +
                         testsupport::childArguments("DirMonTest.NoInstanceChild"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(testsupport::childVariable()), QStringLiteral("DirMonTest.NoInstanceChild"));
    unshare.setProcessEnvironment(env);
    unshare.start();
    ASSERT_TRUE(unshare.waitForFinished(60000));
    const std::string out = unshare.readAllStandardOutput().toStdString();
    const std::string err = unshare.readAllStandardError().toStdString();
    ASSERT_NE(out.find("NoInstanceChild"), std::string::npos) << "no user namespace: " << err;
    EXPECT_EQ(unshare.exitCode(), 0) << out << err;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(count(err, "korvalo: \xC3\x9C"
                         "berwachung nicht m\xC3\xB6glich: "),
              1u)
        << err;
    EXPECT_NE(err.find("(fs.inotify.max_user_instances); stattdessen wird jede Sekunde nachgesehen\n"),
              std::string::npos)
        << err;
}

// Many directories leave the tree and come back, some with names that begin like another's ("a1" beside "a1-x",
// "a1.x", "a10"): what left is no longer watched, what came in is, and its neighbours stay watched.
TEST_F(DirMonTest, ManyMovesOutAndInLeaveExactlyTheTreeWatched) {
    constexpr int kDirs = 60;
    QTemporaryDir outside(m_dir.path() + QStringLiteral("-out"));
    ASSERT_TRUE(outside.isValid());
    const auto out = [&](const std::string& name) { return outside.path().toStdString() + "/" + name; };
    for (int i = 0; i < kDirs; ++i) {
        const std::string n = "a" + std::to_string(i);
        for (const std::string& name : {n, n + "-x", n + ".x"}) {
            ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0);
            ASSERT_EQ(::mkdir(path(name + "/s").c_str(), 0755), 0);
        }
    }
    int watched = 1 + 2 * 3 * kDirs;
    start(m_root, watched);
    // Each look at the events makes directories of its own in the tree.
    const auto allWatched = [&] {
        return QTest::qWaitFor([&] { return m_monitor.watchCount() == watched + m_syncs; }, kWaitMs);
    };

    // Out: every "aN" with its subdirectory, one move after another.
    for (int i = 0; i < kDirs; ++i) {
        const std::string name = "a" + std::to_string(i);
        ASSERT_EQ(::rename(path(name).c_str(), out(name).c_str()), 0);
        watched -= 2;
    }
    ASSERT_TRUE(allWatched()) << m_monitor.watchCount() << " watches, expected " << watched + m_syncs;
    // In again, half of them, one level deeper.
    for (int i = 0; i < kDirs; i += 2) {
        const std::string name = "a" + std::to_string(i);
        ASSERT_EQ(::rename(out(name).c_str(), path("a1-x/" + name).c_str()), 0);
        watched += 2;
    }
    ASSERT_TRUE(allWatched()) << m_monitor.watchCount() << " watches, expected " << watched + m_syncs;

    const auto changes = [&](const std::string& file) {
        passedEverythingSoFar();
        m_changes = 0;
        writeFile(file, "x");
        passedEverythingSoFar();
        return m_changes > 0;
    };
    EXPECT_FALSE(changes(out("a1/s/req.txt")));
    EXPECT_FALSE(changes(out("a3/req.txt")));
    EXPECT_TRUE(changes(path("a1-x/a2/s/req.txt")));
    EXPECT_TRUE(changes(path("a1.x/s/req.txt")));
    EXPECT_TRUE(changes(path("a10-x/s/req.txt")));

    // A directory that holds moved-in ones leaves with all of them.
    ASSERT_EQ(::rename(path("a1-x").c_str(), out("a1-x").c_str()), 0);
    watched -= 2 + kDirs;
    ASSERT_TRUE(allWatched()) << m_monitor.watchCount() << " watches, expected " << watched + m_syncs;
    EXPECT_FALSE(changes(out("a1-x/a0/s/req.txt")));
    EXPECT_TRUE(changes(path("a1.x/s/later.txt")));
}
