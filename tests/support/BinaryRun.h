#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace testsupport {

/// A copy of the built korvalo in a temporary directory of its own, with HOME and XDG_* pointed into it and
/// no display, so it runs headless.
class BinaryRun {
public:
    BinaryRun();
    std::string dir() const; // with trailing '/'
    std::string path(const std::string& name) const { return dir() + name; }
    QProcessEnvironment& environment() { return m_env; }
    /// The profiles file the copy reads, in its own configuration directory.
    void writeProfiles(const std::string& text) const;
    /// Runs the program from here on as that user: the temporary tree becomes theirs but for the directory of
    /// the copy itself, which stays root's and closed to them for writing (the tests run as root).
    void runAs(uid_t uid, gid_t gid);

    struct Result {
        int exitCode = -1;
        bool crashed = false;
        std::string out;
        std::string err;
    };

    /// Runs to the end (at most timeoutMs).
    Result run(const QStringList& arguments, int timeoutMs = 30000);
    /// The same for another program, in the same environment (a wrapper that starts the copy another way).
    Result runProgram(const QString& program, const QStringList& arguments, int timeoutMs = 30000);
    /// Starts it, waits until standard error holds waitFor (empty: anything) and it waits for events in a loop,
    /// sends SIGTERM, collects. One that ends first or never gets there within timeoutMs counts as crashed.
    Result runUntilTerminated(const QStringList& arguments, const std::string& waitFor = {}, int timeoutMs = 30000);

private:
    void prepare(QProcess& process) const;

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    uid_t m_uid = static_cast<uid_t>(-1);
    gid_t m_gid = static_cast<gid_t>(-1);
};

/// The copy of a BinaryRun running with the last-mail monitor armed every second (request file req.txt, last-mail
/// file last.txt in its directory), until it is ended or the object goes (SIGTERM, then SIGKILL).
class MonitoringRun {
public:
    explicit MonitoringRun(BinaryRun& run);
    ~MonitoringRun();
    MonitoringRun(const MonitoringRun&) = delete;
    MonitoringRun& operator=(const MonitoringRun&) = delete;

    bool running() const;
    /// Standard error so far (UTF-8).
    std::string errors();
    std::string lastMail() const;
    /// The last-mail file once it holds a line with text, or what it holds after the wait.
    std::string waitForLastMail(const std::string& text);
    /// Sends the signal to the process.
    void signal(int number);
    /// How long it took to end, nothing when it is still running after timeout.
    std::optional<std::chrono::milliseconds> waitForEnd(std::chrono::milliseconds timeout);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

private:
    BinaryRun& m_run;
    QProcess m_process;
    std::string m_err;
};

} // namespace testsupport
