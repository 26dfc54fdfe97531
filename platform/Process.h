#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Running another program: never through a shell, always with a time limit.
namespace process {

struct Result {
    /// Why the program could not be started (Windows-1252); empty when it ran.
    std::string failure;
    int exitStatus = -1; // -1 when a signal ended it or it never ran
    bool timedOut = false;
    /// Standard output when it was captured, at most maxOutput bytes; the caller wipes it if it is secret.
    std::string output;
    bool outputTruncated = false;
    /// The first line of standard error, when it was captured.
    std::string firstErrorLine;
};

struct Options {
    bool captureOutput = false; // else standard output goes to /dev/null
    bool captureErrors = false; // else standard error is inherited
    std::size_t maxOutput = 64 * 1024;
    std::chrono::milliseconds timeout{60000};
};

/// Runs argv[0] (searched in PATH when it has no "/") with input on standard input (/dev/null when empty),
/// no shell involved; killed after the timeout.
Result run(const std::vector<std::string>& argv, std::string_view input, const Options& options);

} // namespace process
