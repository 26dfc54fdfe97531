/*
 * Runs real programs through process::run and checks what the Result says about exit status,
 * captured output, first error line, time limit and failure to start. Options decide what is
 * captured and how much or how long. The commands sh, wc, true and sleep must be found on PATH.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramTest, PassesInputAndCollectsOutputAndTheFirstErrorLine) {
    process::Options options;
    options.captureOutput = true;
    options.captureErrors = true;
    // More input than a pipe holds, so writing and reading must interleave.
    const std::string input(256 * 1024, 'x');
    const process::Result result =
        process::run({"sh", "-c", "wc -c; echo erste >&2; echo zweite >&2; exit 7"}, input, options);
    EXPECT_EQ(result.exitStatus, 7);
    EXPECT_FALSE(result.timedOut);
    // wc prints 262144 only if the whole input arrived and its end was signalled by closing the
    // pipe.
    EXPECT_EQ(result.output, std::to_string(input.size()) + "\n");
    EXPECT_EQ(result.firstErrorLine, "erste");
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; the
// megabyte of input makes sure the caller is still writing when the program has gone.
TEST(ProgramTest, ProgramThatQuitsWithoutReadingItsInputDoesNotHurtTheCaller) {
    process::Options options;
    const process::Result result = process::run({"true"}, std::string(1024 * 1024, 'x'), options);
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(ProgramTest, OutputBeyondTheLimitIsCutAndAHangingProgramIsKilled) {
    process::Options options;
    options.captureOutput = true;
    options.maxOutput = 10;
    options.timeout = std::chrono::milliseconds(300);
    // echo writes 17 bytes with its line end, of which the first ten are kept.
    const process::Result cut = process::run({"sh", "-c", "echo 0123456789abcdef"}, {}, options);
    EXPECT_EQ(cut.output, "0123456789");
    EXPECT_TRUE(cut.outputTruncated);
    const process::Result hung = process::run({"sleep", "30"}, {}, options);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(hung.exitStatus, -1);
}

TEST(ProgramTest, AProgramThatCannotStartIsDescribedInsteadOfRun) {
    const struct {
        std::vector<std::string> argv;
        const char* expected;
    } cases[] = {
        {{"/nonexistent/programm"}, "kann nicht gestartet werden"},
        {{"korvalo-gibt-es-nicht"}, "kann nicht gestartet werden"},
        {{}, "Kein Programm angegeben"},
    };
    for (const auto& c : cases) {
        const process::Result result = process::run(c.argv, {}, process::Options{});
        // Searches for a part of the message, so the text around it may vary.
        EXPECT_NE(result.failure.find(c.expected), std::string::npos) << result.failure;
        EXPECT_EQ(result.exitStatus, -1);
    }
}

} // namespace
