#pragma once

#include "transport/Profile.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

/// A password or token: held in one buffer that is wiped when it goes, never copied.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view value);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    const char* c_str() const { return m_data ? m_data.get() : ""; }
    std::size_t size() const { return m_size; }

private:
    void wipe() noexcept;

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

/// The profile's password or token from its password-command, password-file or oauth2-token-command.
/// Error texts name the source, never what it gave.
Secret readSecret(const Profile& profile);

/// Splits a command line into words without a shell: blanks separate, '…' and "…" quote, a backslash
/// outside single quotes takes the next character literally. Nothing is expanded.
std::vector<std::string> splitCommandLine(std::string_view line);

struct ProgramResult {
    int exitStatus = -1; // -1 when a signal ended it
    bool timedOut = false;
    /// Standard output when it was captured, at most maxOutput bytes; the caller wipes it if it is secret.
    std::string output;
    bool outputTruncated = false;
    /// The first line of standard error.
    std::string firstErrorLine;
};

struct ProgramOptions {
    bool captureOutput = false; // else standard output goes to /dev/null
    bool captureErrors = false; // else standard error is inherited
    std::size_t maxOutput = 64 * 1024;
    std::chrono::milliseconds timeout{60000};
};

/// Runs argv[0] (searched in PATH when it has no "/") with input on standard input (/dev/null when empty),
/// no shell involved; killed after the timeout. Throws Error when it cannot start. Programs a profile names
/// (secret commands, sendmail) all run through here.
ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input, const ProgramOptions& options);

} // namespace mapi
