#include "platform/DirMon.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using testsupport::writeFile;

namespace {

constexpr int kWaitMs = 5000;

// Long enough for the worker to have read and reported whatever the kernel queued.
constexpr unsigned long kSettleMs = 400;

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
    /// Empty directories made for it are no change, but each is a watch more: a directory made after the first
    /// is watched lies in a later read of the events, so the reports of the earlier ones are queued by then.
    void passedEverythingSoFar() {
        for (int i = 0; i < 2; ++i) {
            const int watches = m_monitor.watchCount();
            const std::string sync = path("sync" + std::to_string(++m_syncs));
            ASSERT_EQ(::mkdir(sync.c_str(), 0755), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return m_monitor.watchCount() > watches; }, kWaitMs));
        }
        QCoreApplication::processEvents();
    }

    // Lets every report the worker will make arrive.
    void settle() {
        QThread::msleep(kSettleMs);
        QCoreApplication::processEvents();
        QTest::qWait(50);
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
    settle();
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
    settle();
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
    settle();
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
    settle();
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
    settle();
    EXPECT_EQ(m_monitor.watchCount(), 1);
    EXPECT_EQ(m_changes, 0);
    writeFile(path("req.txt"), "x");
    EXPECT_TRUE(changeComes());
}

TEST_F(DirMonTest, ADirectoryThatDoesNotExistEndsTheWorkerWithoutReports) {
    m_monitor.setDirectory(path("missing/"));
    m_monitor.Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_monitor.Active(); }, kWaitMs));
    makeDirs(m_root, {"missing"});
    writeFile(path("missing/req.txt"), "x");
    settle();
    EXPECT_EQ(m_changes, 0);
}

TEST_F(DirMonTest, AnotherDirectoryMovesTheWatch) {
    makeDirs(m_root, {"one", "two"});
    start(path("one"), 1);
    m_monitor.setDirectory(path("two"));
    EXPECT_TRUE(m_monitor.Active());
    writeFile(path("one/req.txt"), "x");
    settle();
    EXPECT_EQ(m_changes, 0);
    writeFile(path("two/req.txt"), "x");
    EXPECT_TRUE(changeComes());
}

// Run by the next test inside a user namespace of its own, where the number of watches can be limited
// without touching the machine's.
TEST_F(DirMonTest, LimitedWatchesChild) {
    const char* limit = std::getenv("KORVALO_DIRMON_LIMIT");
    if (limit == nullptr) {
        GTEST_SKIP() << "runs only as the child of TheWatchLimitIsToldOnceAndWhatIsWatchedStaysWatched";
    }
    FILE* sysctl = std::fopen("/proc/sys/user/max_inotify_watches", "w");
    ASSERT_NE(sysctl, nullptr);
    std::fputs(limit, sysctl);
    ASSERT_EQ(std::fclose(sysctl), 0);
    makeDirs(m_root, {"a", "b", "c", "d", "e", "a/x", "a/y"});
    m_monitor.setDirectory(m_root);
    m_monitor.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_monitor.watchCount() == std::atoi(limit); }, kWaitMs));
    settle();
    EXPECT_EQ(m_monitor.watchCount(), std::atoi(limit));
    // New directories are refused as well, without a second word.
    makeDirs(m_root, {"f", "g"});
    settle();
    writeFile(path("req.txt"), "x");
    EXPECT_TRUE(changeComes());
}

TEST(DirMonLimit, TheWatchLimitIsToldOnceAndWhatIsWatchedStaysWatched) {
    QProcess unshare;
    unshare.setProgram(QStringLiteral("unshare"));
    unshare.setArguments({QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                          QCoreApplication::applicationFilePath(),
                          QStringLiteral("--gtest_filter=DirMonTest.LimitedWatchesChild")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVALO_DIRMON_LIMIT"), QStringLiteral("3"));
    unshare.setProcessEnvironment(env);
    unshare.start();
    ASSERT_TRUE(unshare.waitForFinished(60000));
    const std::string out = unshare.readAllStandardOutput().toStdString();
    const std::string err = unshare.readAllStandardError().toStdString();
    if (unshare.exitCode() != 0 && out.find("LimitedWatchesChild") == std::string::npos) {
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
