#pragma once

#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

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

    struct Result {
        int exitCode = -1;
        bool crashed = false;
        std::string out;
        std::string err;
    };

    /// Runs to the end (at most timeoutMs).
    Result run(const QStringList& arguments, int timeoutMs = 30000);
    /// Starts it, waits until standard error holds waitFor (or the time is up), sends SIGTERM, collects.
    Result runUntilTerminated(const QStringList& arguments, const std::string& waitFor, int timeoutMs = 15000);

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

} // namespace testsupport
