/*
 * Runs the built korvalo program as a child process inside a temporary directory and collects its
 * output, exit code and crash state. Constructing a BinaryRun copies the binary there and points
 * the home and XDG directories into it; writeProfiles() and runAs() change this setup before a
 * start. run() waits for the program to end by itself, runUntilTerminated() waits until it sits in
 * its event loop and then sends SIGTERM, and MonitoringRun keeps one process going while a test
 * works with its files and signals.
 */
#include "support/BinaryRun.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

BinaryRun::BinaryRun() : m_env(QProcessEnvironment::systemEnvironment()) {
    const QString root = m_dir.path();
    QFile::copy(QStringLiteral(KORVALO_BINARY), root + QStringLiteral("/korvalo"));
    // Group and others may execute the copy, which the program needs when runAs() has chosen
    // another user.
    QFile::setPermissions(root + QStringLiteral("/korvalo"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                                 QFile::ExeOther);
    for (const char* sub : {"home", "data", "config", "state", "runtime"}) {
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    }
    m_env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    m_env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    // The XDG rules ask for a runtime directory that only its owner can enter; mkpath() leaves the
    // mode to the umask.
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The environment began as a copy of the caller's, so a desktop session would otherwise lend
    // the program its display.
    m_env.remove(QStringLiteral("DISPLAY"));
    m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
}

// Ends in a slash, so file names can be appended directly.
std::string BinaryRun::dir() const {
    return m_dir.path().toStdString() + "/";
}

void BinaryRun::writeProfiles(const std::string& text) const {
    QDir().mkpath(QString::fromStdString(path("config/korvalo")));
    writeFile(path("config/korvalo/profiles.ini"), text);
}

// Applies to the runs that go through prepare(); MonitoringRun starts its process without it and
// keeps the caller's user. Ownership is handed over once, here, so files a test writes later still
// belong to the caller.
void BinaryRun::runAs(uid_t uid, gid_t gid) {
    m_uid = uid;
    m_gid = gid;
    // The root itself keeps its owner and is opened to 0755, or the other user could not get
    // through to the directories below.
    const std::string root = m_dir.path().toStdString();
    ::chmod(root.c_str(), 0755);
    for (const char* sub : {"home", "data", "config", "state", "runtime"}) {
        // Hidden entries count as well, and lchown() changes a link itself, not its target. The
        // iterator does not return the directory it starts from, so that one is changed separately
        // after the loop.
        QDirIterator entries(QString::fromStdString(root + "/" + sub),
                             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            ::lchown(entries.next().toLocal8Bit().constData(), uid, gid);
        }
        ::chown((root + "/" + sub).c_str(), uid, gid);
    }
}

void BinaryRun::prepare(QProcess& process) const {
    process.setProcessEnvironment(m_env);
    process.setWorkingDirectory(m_dir.path());
    // The value -1 stands for no user chosen; the child then stays with the caller's.
    if (m_uid != static_cast<uid_t>(-1)) {
        const uid_t uid = m_uid;
        const gid_t gid = m_gid;
        process.setChildProcessModifier([uid, gid] {
            // Runs in the child between fork and exec. The user id has to go last, since after
            // setuid() the process may no longer change its groups. On a failure the child ends
            // with 126 instead of running the program as the wrong user.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(126);
            }
        });
    }
}

namespace {

// Expects a finished process and takes only the output that nobody has read yet.
BinaryRun::Result collect(QProcess& process) {
    BinaryRun::Result result;
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out += process.readAllStandardOutput().toStdString();
    result.err += process.readAllStandardError().toStdString();
    return result;
}

} // namespace

BinaryRun::Result BinaryRun::run(const QStringList& arguments, int timeoutMs) {
    return runProgram(m_dir.path() + QStringLiteral("/korvalo"), arguments, timeoutMs);
}

BinaryRun::Result BinaryRun::runProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    prepare(process);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        Result r = collect(process);
        // Set whatever the exit status says, as the program may have ended by itself between the
        // timeout and the kill.
        r.crashed = true;
        r.err += "\n[test: killed after timeout]";
        return r;
    }
    return collect(process);
}

namespace {

// The main thread blocked in an event loop's wait (its own or a modal box's): poll or ppoll on a set that holds
// the loop's wake-up eventfd. A wait for the display server's reply during start-up is on its socket alone.
// Read from the kernel's view of the thread's current system call (its number and arguments) and its memory.
bool waitsForEvents(qint64 pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // For a blocked thread the line looks like "7 0x7ffd1000 0x3 ...": the call's number in
    // decimal, then its arguments in hex. For poll and ppoll the first argument is the address of
    // the pollfd array, the second its length. A thread that is not blocked shows the word
    // running.
    std::istringstream call(readFile(proc + "/syscall"));
    std::string number;
    std::string address;
    std::string count;
    if (!(call >> number >> address >> count) || number == "running") {
        return false;
    }
    // A thread blocked outside a system call is listed with -1, which matches neither number
    // below.
    const long called = std::strtol(number.c_str(), nullptr, 10);
#ifdef __NR_poll
    const bool polls = called == __NR_poll || called == __NR_ppoll;
#else
    // Some architectures, such as arm64, have no poll system call, and the C library's poll() goes
    // through ppoll there.
    const bool polls = called == __NR_ppoll;
#endif
    // The limit keeps the buffer small whatever the argument holds; a wake-up descriptor behind
    // the first 64 entries would go unnoticed.
    const std::size_t fds = std::min<std::size_t>(std::strtoul(count.c_str(), nullptr, 16), 64);
    if (!polls || fds == 0) {
        return false;
    }
    std::vector<pollfd> set(fds);
    const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    // In the mem file the offset is the address in the other process, so the array is read from
    // where the program keeps it.
    const ssize_t bytes = memory < 0 ? -1
                                     : ::pread(memory, set.data(), set.size() * sizeof(pollfd),
                                               static_cast<off_t>(std::strtoull(address.c_str(), nullptr, 16)));
    if (memory >= 0) {
        ::close(memory);
    }
    // A partial read counts as not waiting; the caller simply looks again in its next round.
    if (bytes != static_cast<ssize_t>(set.size() * sizeof(pollfd))) {
        return false;
    }
    return std::any_of(set.begin(), set.end(), [&](const pollfd& entry) {
        // readlink() does not end its result with a zero, so the buffer starts out zeroed and its
        // last byte is held back.
        char target[64] = {};
        const std::string link = proc + "/fd/" + std::to_string(entry.fd);
        return ::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "anon_inode:[eventfd]";
    });
}

} // namespace

BinaryRun::Result BinaryRun::runUntilTerminated(const QStringList& arguments, const std::string& waitFor,
                                                int timeoutMs) {
    QProcess process;
    prepare(process);
    process.start(m_dir.path() + QStringLiteral("/korvalo"), arguments);
    process.waitForStarted();
    std::string err;
    QElapsedTimer clock;
    clock.start();
    // It stays up when, after what it was to print, its main thread waits for events instead of ending.
    bool stayed = false;
    while (clock.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        // Also serves as the pause between two looks at the process, at most 20 ms each.
        process.waitForReadyRead(20);
        // Collected over all rounds, as the expected text may arrive in pieces. An empty waitFor
        // is found at once, and then only the wait for events counts.
        err += process.readAllStandardError().toStdString();
        if (err.find(waitFor) != std::string::npos && waitsForEvents(process.processId())) {
            stayed = process.state() == QProcess::Running;
            break;
        }
    }
    // A program that did not stay gets no signal, only ten seconds to end by itself before the
    // kill.
    if (stayed) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    }
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    Result r = collect(process);
    // The loop has already drained part of the error output, so collect() sees just the rest.
    r.err = err + r.err;
    if (!stayed) {
        // The first text is for a normal exit within the time limit, the second for a timeout or
        // an abnormal end. Either way the result counts as crashed, so a test cannot mistake it
        // for an orderly stop.
        r.err += process.exitStatus() == QProcess::NormalExit && clock.elapsed() < timeoutMs
                     ? "\n[test: ended before SIGTERM]"
                     : "\n[test: never waited for events]";
        r.crashed = true;
    }
    return r;
}

// The working directory belongs to run, which therefore has to outlive this object.
MonitoringRun::MonitoringRun(BinaryRun& run) : m_run(run) {
    m_process.setProcessEnvironment(run.environment());
    m_process.setWorkingDirectory(QString::fromStdString(run.dir()));
    // Each argument is the digit 1 with the path directly behind it, such as 1/tmp/x/req.txt.
    m_process.start(QString::fromStdString(run.path("korvalo")), {QString::fromStdString("1" + run.path("req.txt")),
                                                                  QString::fromStdString("1" + run.path("last.txt"))});
    m_process.waitForStarted(10000);
}

// Asks with SIGTERM first and kills after ten seconds, so that no child outlives its test.
MonitoringRun::~MonitoringRun() {
    if (m_process.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    }
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool MonitoringRun::running() const {
    return m_process.state() == QProcess::Running;
}

std::string MonitoringRun::errors() {
    // Reading empties the process's buffer, so m_err keeps the earlier output and each call
    // returns all of it.
    m_err += m_process.readAllStandardError().toStdString();
    return m_err;
}

std::string MonitoringRun::lastMail() const {
    return readFile(m_run.path("last.txt"));
}

std::string MonitoringRun::waitForLastMail(const std::string& text) {
    // The text must fill a whole line: "Hallo" is not found in "Hallo Welt". The wait also ends
    // when the program does, so the caller has to check the returned content.
    waitUntil([&] { return lastMail().find("\r\n" + text + "\r\n") != std::string::npos || !running(); });
    return lastMail();
}

void MonitoringRun::signal(int number) {
    ::kill(static_cast<pid_t>(m_process.processId()), number);
}

// Measures from this call, not from the signal sent before it, and gives nullopt when no end is
// reported within the timeout.
std::optional<std::chrono::milliseconds> MonitoringRun::waitForEnd(std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    if (!m_process.waitForFinished(static_cast<int>(timeout.count()))) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(clock.elapsed());
}

} // namespace testsupport
