#include "platform/DateText.h"
#include "platform/Paths.h"
#include "support/BinaryRun.h"
#include "support/MailServers.h"
#include "support/TestSupport.h"
#include "transport/Mime.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using testsupport::BinaryRun;
using testsupport::logMessages;
using testsupport::MailServers;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Lines = std::vector<std::string>;

constexpr int kWaitMs = 20000;

/// The binary running in a request-file mode until the test ends it.
class RunningKorvalo {
public:
    /// Started through wrapper when one is given: its program and arguments come before the copy's path.
    RunningKorvalo(BinaryRun& run, const QString& firstParameter, const QStringList& wrapper = {}) {
        m_process.setProcessEnvironment(run.environment());
        m_process.setWorkingDirectory(QString::fromStdString(run.dir()));
        const QString korvalo = QString::fromStdString(run.path("korvalo"));
        if (wrapper.isEmpty()) {
            m_process.start(korvalo, {firstParameter});
        } else {
            m_process.start(wrapper.front(), wrapper.mid(1) + QStringList{korvalo, firstParameter});
        }
        m_process.waitForStarted(10000);
    }

    ~RunningKorvalo() {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

    /// Directories its inotify instances watch.
    int watches() const {
        const std::string fdinfo = "/proc/" + std::to_string(m_process.processId()) + "/fdinfo/";
        int count = 0;
        for (const std::string& fd : testsupport::fileNames(fdinfo)) {
            const std::string info = readFile(fdinfo + fd);
            for (std::size_t at = info.find("inotify wd:"); at != std::string::npos;
                 at = info.find("inotify wd:", at + 1)) {
                ++count;
            }
        }
        return count;
    }

    /// Waits until condition holds, at most timeoutMs; what it printed meanwhile is kept.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs || !running()) {
                return condition();
            }
            m_process.waitForReadyRead(10);
            m_err += m_process.readAllStandardError().toStdString();
        }
        return true;
    }

    /// What it printed, and how it ended if it has.
    const std::string& err() {
        m_err += m_process.readAllStandardError().toStdString();
        if (!running() && !m_endTold) {
            m_endTold = true;
            m_err += m_process.exitStatus() == QProcess::CrashExit
                         ? "[ended by a signal]\n"
                         : "[ended with exit status " + std::to_string(m_process.exitCode()) + "]\n";
        }
        return m_err;
    }

private:
    QProcess m_process;
    std::string m_err;
    bool m_endTold = false;
};

/// Counts the times a file is opened, by anyone, from now on.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& file) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(m_fd, file.c_str(), IN_OPEN), 0) << file;
    }
    ~OpenCounter() { ::close(m_fd); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    int opens() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                m_opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd;
    int m_opens = 0;
};

enum class Mode { Watched, Polled };

const std::string kCfg = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n"
                         "\tRechnung\tanna@example.org\tRechnung %1\tBetrag %1\tRechnung\r\n";

void setStamp(int fd, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
}

class RequestFileTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        writeFile(m_run.path("Korvalo.cfg"), kCfg);
        writeFile(m_run.path("Korvalo.log"), "");
        QDir().mkpath(QString::fromStdString(m_run.path("in/sub")));
    }

    std::string request() const { return m_run.path(m_requestName); }

    /// Starts the program on the request file in this test's mode, ready for the first request.
    std::unique_ptr<RunningKorvalo> start() {
        const bool watched = GetParam() == Mode::Watched;
        auto korvalo =
            std::make_unique<RunningKorvalo>(m_run, QString::fromStdString((watched ? "" : "1") + request()));
        if (watched) {
            // The directory and its subdirectory: the directory is watched once the command line is taken.
            EXPECT_TRUE(korvalo->waitFor([&] { return korvalo->watches() >= 2; })) << korvalo->err();
            return korvalo;
        }
        // A request written before the program has taken the file's name would count as handled, and the
        // timer shows nothing from outside: a request naming no template tells when it runs. Once the last one
        // written is handled (its stamp in the log), no tick for an earlier one can come any more.
        for (int attempt = 0; attempt < 10 && !lastRequestHandled(); ++attempt) {
            writeRequest([&] { writeFile(request(), "Unbekannt\r\n"); });
            korvalo->waitFor([&] { return lastRequestHandled(); }, 2000);
        }
        EXPECT_TRUE(korvalo->waitFor([&] { return lastRequestHandled(); })) << korvalo->err();
        writeFile(m_run.path("Korvalo.log"), "");
        return korvalo;
    }

    Lines log() const { return logMessages(m_run.path("Korvalo.log")); }

    /// The request now in the file has been handled to its end: its stamp starts a mail in the log, whose end
    /// follows.
    bool lastRequestHandled() const {
        const std::optional<std::uint32_t> stamp = paths::fileAge(request());
        if (!stamp) {
            return false;
        }
        const std::string start = "Start einer Mail " + datetext::dateTimeText(paths::fileAgeToDayNumber(*stamp));
        const Lines lines = log();
        const auto at = std::find(lines.begin(), lines.end(), start);
        return at != lines.end() && std::find(at, lines.end(), "Ende einer Mail") != lines.end();
    }
    std::size_t logged(const std::string& prefix) const {
        const Lines lines = log();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    /// Subjects of the mails in the local mailbox's inbox, sorted.
    Lines subjects() const {
        Lines found;
        for (const char* sub : {"new/", "cur/"}) {
            const std::string dir = m_run.path("data/korvalo/mailbox/") + sub;
            for (const std::string& name : testsupport::fileNames(dir)) {
                found.push_back(mime::parse(readFile(dir + name)).subject);
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    /// Waits until the clock is two seconds past the last request written, so the next one has a stamp of
    /// its own, as a program writing requests at its own pace has.
    void nextStampInterval() {
        while (std::time(nullptr) / 2 <= m_lastWrite / 2) {
            QThread::msleep(50);
        }
        m_lastWrite = std::time(nullptr);
    }

    /// Writes a request with the clock's stamp, in a stamp interval of its own.
    void writeRequest(const std::function<void()>& write) {
        nextStampInterval();
        write();
        struct stat st {};
        ASSERT_EQ(::stat(request().c_str(), &st), 0);
        m_lastWrite = std::max(std::time(nullptr), st.st_mtime);
    }

    /// The log without the checks that came while a writer still had the file open ("Start einer Mail ..."
    /// followed by "Datei ist leer"): when they come depends on timing alone.
    Lines logWithoutEarlyChecks() const {
        const Lines lines = log();
        Lines kept;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("Start einer Mail ", 0) == 0 && i + 1 < lines.size() &&
                lines[i + 1] == "Datei ist leer") {
                ++i;
                continue;
            }
            kept.push_back(lines[i]);
        }
        return kept;
    }

    BinaryRun m_run;
    std::string m_requestName = "in/req.txt";
    std::time_t m_lastWrite = 0;
};

} // namespace

TEST_P(RequestFileTest, RequestsWrittenInOneGoByRenameOrInTwoStepsAreEachSentOnce) {
    auto korvalo = start();
    writeRequest([&] { writeFile(request(), "Rechnung\r\neins\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 1; })) << korvalo->err();

    writeRequest([&] {
        writeFile(m_run.path("in/req.tmp"), "Rechnung\r\nzwei\r\n");
        ASSERT_EQ(::rename(m_run.path("in/req.tmp").c_str(), request().c_str()), 0);
    });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 2; })) << korvalo->err();

    writeRequest([&] { writeFile(request(), "Rechnung\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 3; })) << korvalo->err();
    writeRequest([&] { writeFile(request(), "Rechnung\r\ndrei\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 4; })) << korvalo->err();

    EXPECT_EQ(subjects(), (Lines{"Rechnung %1", "Rechnung drei", "Rechnung eins", "Rechnung zwei"}));
    const Lines lines = logWithoutEarlyChecks();
    ASSERT_EQ(lines.size(), 12u) << korvalo->err();
    const char* texts[] = {"eins", "zwei", "%1", "drei"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[3 * i].rfind("Start einer Mail ", 0), 0u) << lines[3 * i];
        EXPECT_EQ(lines[3 * i + 1], std::string("Mail wurde gesendet. Text=Betrag ") + texts[i]);
        EXPECT_EQ(lines[3 * i + 2], "Ende einer Mail");
    }
    EXPECT_EQ(logged("Exception"), 0u);
    EXPECT_TRUE(korvalo->running());
}

// The command line is UTF-8, the program's texts Windows-1252: the file is still opened under its own name.
TEST_P(RequestFileTest, ARequestFileWhoseNameHasUmlautsIsServed) {
    m_requestName = "in/Auftr\xC3\xA4ge/f\xC3\xBCr.txt";
    QDir().mkpath(QString::fromStdString(m_run.path("in/Auftr\xC3\xA4ge/sub")));
    auto korvalo = start();
    writeRequest([&] { writeFile(request(), "Rechnung\r\neins\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 1; })) << korvalo->err();
    EXPECT_EQ(subjects(), (Lines{"Rechnung eins"}));
    EXPECT_TRUE(korvalo->running());
}

TEST_P(RequestFileTest, AnotherFileChangingWritesNoLogLine) {
    auto korvalo = start();
    writeRequest([&] { writeFile(request(), "Rechnung\r\neins\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 1; })) << korvalo->err();
    const Lines before = log();
    for (const char* other : {"in/other.txt", "in/sub/other.txt", "in/sub/new/other.txt"}) {
        QDir().mkpath(QString::fromStdString(m_run.path("in/sub/new")));
        writeFile(m_run.path(other), "Rechnung\r\nnicht\r\n");
    }
    if (GetParam() == Mode::Watched) {
        // The new directory watched: the monitor has seen the writes around it and reported them.
        ASSERT_TRUE(korvalo->waitFor([&] { return korvalo->watches() >= 3; })) << korvalo->err();
    }
    // The next request handled is the sign that whatever the other files brought has been looked at.
    writeRequest([&] { writeFile(request(), "Rechnung\r\nzwei\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 2; })) << korvalo->err();
    const Lines after = log();
    ASSERT_EQ(after.size(), before.size() + 3) << korvalo->err();
    EXPECT_EQ(Lines(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size())), before);
    EXPECT_EQ(after[before.size()].rfind("Start einer Mail ", 0), 0u) << after[before.size()];
    EXPECT_EQ(after[before.size() + 1], "Mail wurde gesendet. Text=Betrag zwei");
    EXPECT_EQ(subjects(), (Lines{"Rechnung eins", "Rechnung zwei"}));
}

TEST_P(RequestFileTest, AWriterHoldingTheFileOpenIsNotReadHalfWritten) {
    auto korvalo = start();
    nextStampInterval();
    const int writer = ::open(request().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "Rechnung\r\n", 10), 10);
    // A new stamp while the file is still open brings a check in either mode; it must not read the half.
    setStamp(writer, m_lastWrite);
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Datei ist leer") >= 1; })) << korvalo->err();
    ASSERT_EQ(::write(writer, "voll\r\n", 6), 6);
    setStamp(writer, m_lastWrite + 2);
    ::close(writer);
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 1; })) << korvalo->err();
    EXPECT_EQ(subjects(), Lines{"Rechnung voll"});
    EXPECT_EQ(logged("Mail wurde gesendet. Text=Betrag voll"), 1u);
    EXPECT_EQ(logged("Start einer Mail "), logged("Datei ist leer") + 1);
}

// A writer that keeps the request file open is logged once for its stamp, however often the program looks again
// (the monitor's retries, the timer's ticks), and the request is sent once the writer lets go.
TEST_P(RequestFileTest, AWriterHoldingTheFileOpenIsLoggedOncePerStamp) {
    auto korvalo = start();
    nextStampInterval();
    const int writer = ::open(request().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(writer, 0);
    OpenCounter looks(request());
    ASSERT_EQ(::write(writer, "Rechnung\r\n", 10), 10);
    setStamp(writer, m_lastWrite);
    // Every look opens the file: six of them, the first one logged.
    ASSERT_TRUE(korvalo->waitFor([&] { return looks.opens() >= 6; })) << korvalo->err();
    ASSERT_EQ(::write(writer, "lange\r\n", 7), 7);
    setStamp(writer, m_lastWrite);
    ::close(writer);
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 1; })) << korvalo->err();
    EXPECT_EQ(subjects(), Lines{"Rechnung lange"});
    const Lines lines = log();
    ASSERT_EQ(lines.size(), 5u) << korvalo->err();
    EXPECT_EQ(lines[0].rfind("Start einer Mail ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Datei ist leer");
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_EQ(lines[3], "Mail wurde gesendet. Text=Betrag lange");
    EXPECT_EQ(lines[4], "Ende einer Mail");
}

// A request file above the bound is not read: one that cannot be read in the log, the reason once on standard
// error, and the next request is handled as ever.
TEST_P(RequestFileTest, ARequestFileAboveTheBoundIsNotRead) {
    auto korvalo = start();
    writeRequest([&] { writeFile(request(), "Rechnung\r\n" + std::string(5 * 1024 * 1024, 'x') + "\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Datei ist leer") >= 1; })) << korvalo->err();
    writeRequest([&] { writeFile(request(), "Rechnung\r\nklein\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 1; })) << korvalo->err();
    EXPECT_EQ(subjects(), Lines{"Rechnung klein"});
    const Lines lines = log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Start einer Mail ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Datei ist leer");
    const std::string told = "korvalo: Anfrage nicht gelesen: " + request() + " hat mehr als 4 MiB\n";
    const std::string& err = korvalo->err();
    EXPECT_NE(err.find(told), std::string::npos) << err;
    EXPECT_EQ(err.find(told), err.rfind(told)) << err;
}

INSTANTIATE_TEST_SUITE_P(BothModes, RequestFileTest, ::testing::Values(Mode::Watched, Mode::Polled),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Watched ? std::string("Watched") : std::string("Polled");
                         });

class RequestBurstTest : public RequestFileTest {};

TEST_P(RequestBurstTest, TwoHundredRequestsOneAfterAnotherAreTwoHundredMails) {
    auto korvalo = start();
    constexpr int kRequests = 200;
    // Stamps of their own, set by the writer, so the requests need not wait for the clock.
    const std::time_t base = std::time(nullptr) - 100000;
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == static_cast<std::size_t>(i); }))
            << "request " << i << "\n"
            << korvalo->err();
        const int fd = ::open(request().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string content = "Rechnung\r\nn" + std::to_string(1000 + i) + "\r\n";
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        setStamp(fd, base + 2 * i);
        ::close(fd);
    }
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == kRequests; })) << korvalo->err();
    // Nothing more comes after the last one: a last request, handled, is all there is after it.
    const int fd = ::open(request().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "Rechnung\r\nzuletzt\r\n", 19), 19);
    setStamp(fd, base + 2 * kRequests);
    ::close(fd);
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") > kRequests; })) << korvalo->err();
    Lines expected;
    for (int i = 0; i < kRequests; ++i) {
        expected.push_back("Rechnung n" + std::to_string(1000 + i));
    }
    expected.push_back("Rechnung zuletzt");
    EXPECT_EQ(subjects(), expected);
    EXPECT_EQ(logged("Ende einer Mail"), static_cast<std::size_t>(kRequests) + 1);
    EXPECT_EQ(logged("Mail wurde gesendet."), static_cast<std::size_t>(kRequests) + 1);
    EXPECT_EQ(log().back(), "Ende einer Mail");
    EXPECT_EQ(log()[log().size() - 2], "Mail wurde gesendet. Text=Betrag zuletzt");
    EXPECT_EQ(logged("Exception"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Watched, RequestBurstTest, ::testing::Values(Mode::Watched),
                         [](const ::testing::TestParamInfo<Mode>&) { return std::string("Watched"); });

class RequestThroughPostfixTest : public RequestFileTest {
protected:
    void SetUp() override {
        RequestFileTest::SetUp();
        m_servers = MailServers::forTest({"bert"});
        if (m_servers == nullptr) {
            GTEST_SKIP() << MailServers::unavailableReason().value_or("");
        }
        m_run.writeProfiles(m_servers->profile(MailServers::Account(m_run.path("anna.password"))));
        writeFile(m_run.path("Korvalo.cfg"),
                  "\tB\tE\tS\tT\tP\r\n\tx\t" + m_servers->address("bert") + "\tRechnung %1\tBetrag %1\tRechnung\r\n");
    }

    MailServers* m_servers = nullptr;
};

TEST_P(RequestThroughPostfixTest, RequestsInOneGoAndByRenameReachTheServer) {
    auto korvalo = start();
    writeRequest([&] { writeFile(request(), "Rechnung\r\neins\r\n"); });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 1; })) << korvalo->err();
    writeRequest([&] {
        writeFile(m_run.path("in/req.tmp"), "Rechnung\r\nzwei\r\n");
        ASSERT_EQ(::rename(m_run.path("in/req.tmp").c_str(), request().c_str()), 0);
    });
    ASSERT_TRUE(korvalo->waitFor([&] { return logged("Ende einer Mail") == 2; })) << korvalo->err();
    EXPECT_EQ(logged("Mail wurde gesendet. Text=Betrag "), 2u) << korvalo->err();
    const std::vector<std::string> files = m_servers->waitForMessages("bert", 2);
    Lines received;
    for (const std::string& file : files) {
        received.push_back(mime::parse(readFile(file)).subject);
    }
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (Lines{"Rechnung eins", "Rechnung zwei"}));
}

INSTANTIATE_TEST_SUITE_P(BothModes, RequestThroughPostfixTest, ::testing::Values(Mode::Watched, Mode::Polled),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Watched ? std::string("Watched") : std::string("Polled");
                         });

/// The watched mode where its directory goes away or cannot be watched.
class WatchedDirectoryTest : public RequestFileTest {
protected:
    std::unique_ptr<RunningKorvalo> startWatched(const QStringList& wrapper = {}) {
        return std::make_unique<RunningKorvalo>(m_run, QString::fromStdString(request()), wrapper);
    }

    /// Sends a request and waits until it is handled as the handled-th.
    void requestHandled(RunningKorvalo& korvalo, const std::string& value, std::size_t handled) {
        writeRequest([&] { writeFile(request(), "Rechnung\r\n" + value + "\r\n"); });
        ASSERT_TRUE(korvalo.waitFor([&] { return logged("Ende einer Mail") == handled; })) << korvalo.err();
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
            ++found;
        }
        return found;
    }

    std::string lostLine() const {
        return "korvalo: \xC3\x9C"
               "berwachung verloren: " +
               m_run.path("in/") + ": No such file or directory; es wird jede Sekunde wieder gesucht\n";
    }
    std::string backLine() const {
        return "korvalo: \xC3\x9C"
               "berwachung wieder aufgenommen: " +
               m_run.path("in/") + " ist wieder da\n";
    }
};

// The request's directory removed and made again: the loss and the return are said on standard error, once
// each, the log stays as it is, and the requests in the new directory are handled.
TEST_P(WatchedDirectoryTest, ADirectoryRemovedAndMadeAgainIsFollowedBack) {
    auto korvalo = startWatched();
    ASSERT_TRUE(korvalo->waitFor([&] { return korvalo->watches() >= 2; })) << korvalo->err();
    requestHandled(*korvalo, "eins", 1);
    ASSERT_TRUE(QDir(QString::fromStdString(m_run.path("in"))).removeRecursively());
    ASSERT_TRUE(korvalo->waitFor([&] { return korvalo->err().find(lostLine()) != std::string::npos; }))
        << korvalo->err();
    QDir().mkpath(QString::fromStdString(m_run.path("in/sub")));
    ASSERT_TRUE(korvalo->waitFor([&] { return korvalo->err().find(backLine()) != std::string::npos; }))
        << korvalo->err();
    requestHandled(*korvalo, "zwei", 2);
    EXPECT_EQ(subjects(), (Lines{"Rechnung eins", "Rechnung zwei"}));
    EXPECT_EQ(logged("Start einer Mail "), 2u);
    EXPECT_EQ(log().size(), 6u);
    EXPECT_EQ(count(korvalo->err(), lostLine()), 1u) << korvalo->err();
    EXPECT_EQ(count(korvalo->err(), backLine()), 1u) << korvalo->err();
    EXPECT_TRUE(korvalo->running());
}

// A directory missing at the start gets the same line, and nothing in the log; once made, it is served.
TEST_P(WatchedDirectoryTest, ADirectoryMissingAtTheStartIsServedOnceItIsMade) {
    ASSERT_TRUE(QDir(QString::fromStdString(m_run.path("in"))).removeRecursively());
    auto korvalo = startWatched();
    ASSERT_TRUE(korvalo->waitFor([&] { return korvalo->err().find(lostLine()) != std::string::npos; }))
        << korvalo->err();
    EXPECT_TRUE(log().empty());
    QDir().mkpath(QString::fromStdString(m_run.path("in")));
    ASSERT_TRUE(korvalo->waitFor([&] { return korvalo->err().find(backLine()) != std::string::npos; }))
        << korvalo->err();
    requestHandled(*korvalo, "eins", 1);
    EXPECT_EQ(subjects(), Lines{"Rechnung eins"});
    EXPECT_EQ(count(korvalo->err(), lostLine()), 1u) << korvalo->err();
}

// No inotify instance to be had (fs.inotify.max_user_instances, lowered in a user namespace of its own): said on
// standard error, and the request file is looked at every second instead, so requests are still sent. Where no
// user namespace can be made this fails: the fallback would go untested.
TEST_P(WatchedDirectoryTest, WithoutAnInotifyInstanceTheRequestFileIsPolled) {
    auto korvalo = startWatched(
        {QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("sh"),
         QStringLiteral("-c"), QStringLiteral("echo 0 > /proc/sys/user/max_inotify_instances && exec \"$0\" \"$@\"")});
    const std::string fallback = "korvalo: \xC3\x9C"
                                 "berwachung nicht m\xC3\xB6glich: " +
                                 m_run.path("in/") +
                                 ": Too many open files (fs.inotify.max_user_instances); stattdessen wird jede "
                                 "Sekunde nachgesehen\n";
    ASSERT_TRUE(korvalo->waitFor([&] { return korvalo->err().find(fallback) != std::string::npos; })) << korvalo->err();
    EXPECT_EQ(korvalo->watches(), 0);
    requestHandled(*korvalo, "eins", 1);
    requestHandled(*korvalo, "zwei", 2);
    EXPECT_EQ(subjects(), (Lines{"Rechnung eins", "Rechnung zwei"}));
    EXPECT_EQ(count(korvalo->err(), fallback), 1u) << korvalo->err();
}

INSTANTIATE_TEST_SUITE_P(Watched, WatchedDirectoryTest, ::testing::Values(Mode::Watched),
                         [](const ::testing::TestParamInfo<Mode>&) { return std::string("Watched"); });

class SecondInstanceTest : public RequestFileTest {};

// A second process on a request file another one serves says which process that is and ends with EX_TEMPFAIL,
// whatever mode it was started in and however the path is written: each request is sent once. Once the first has
// ended, the file can be served again.
TEST_P(SecondInstanceTest, ASecondProcessOnTheSameRequestFileEndsAndEachRequestIsSentOnce) {
    auto first = start();
    for (const std::string& spelling : {request(), "1" + request(), "5" + m_run.path("in/sub/../req.txt")}) {
        const BinaryRun::Result second = m_run.run({QString::fromStdString(spelling)}, 30000);
        EXPECT_FALSE(second.crashed) << spelling << ": " << second.err;
        EXPECT_EQ(second.exitCode, 75) << spelling << ": " << second.err;
        EXPECT_EQ(second.err, "korvalo: Anfragedatei schon bedient: " + spelling.substr(spelling[0] == '/' ? 0 : 1) +
                                  " wird von Prozess " + std::to_string(first->pid()) + " bedient\n")
            << spelling;
    }
    for (int i = 1; i <= 3; ++i) {
        writeRequest([&] { writeFile(request(), "Rechnung\r\nn" + std::to_string(i) + "\r\n"); });
        ASSERT_TRUE(first->waitFor([&] { return logged("Ende einer Mail") == static_cast<std::size_t>(i); }))
            << first->err();
    }
    EXPECT_EQ(subjects(), (Lines{"Rechnung n1", "Rechnung n2", "Rechnung n3"}));
    EXPECT_EQ(logged("Mail wurde gesendet."), 3u);

    first.reset();
    auto again = std::make_unique<RunningKorvalo>(m_run, QString::fromStdString(request()));
    EXPECT_TRUE(again->waitFor([&] { return again->watches() >= 2; })) << again->err();
    EXPECT_EQ(again->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Watched, SecondInstanceTest, ::testing::Values(Mode::Watched),
                         [](const ::testing::TestParamInfo<Mode>&) { return std::string("Watched"); });
