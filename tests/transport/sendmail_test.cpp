/*
 * Lets mapi::sendWithSendmail start a small shell script in place of a mail program, then checks
 * the arguments and input that arrived and how a failure comes back as mapi::Error. Each
 * FakeSendmail keeps its script and the recorded files in a temporary home of its own. The records
 * are written by the script, so they are read after the call.
 */
#include "support/TestSupport.h"
#include "transport/Mapi.h"
#include "transport/Smtp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

/// A sendmail stand-in that records its arguments (one a line) and its input, then exits with status.
class FakeSendmail {
public:
    // The script reads its input to the end before it exits, so even a failing run takes the whole
    // message. The complaint is put between single quotes and must not contain one; the paths
    // stand unquoted and must be free of blanks.
    explicit FakeSendmail(int status, const std::string& complaint = "") {
        writeFile(m_home.path("sendmail"), "#!/bin/sh\n"
                                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                               m_home.path("args") + "\ncat > " + m_home.path("input") + "\n" +
                                               (complaint.empty() ? "" : "echo '" + complaint + "' >&2\n") + "exit " +
                                               std::to_string(status) + "\n");
        ::chmod(m_home.path("sendmail").c_str(), 0755);
    }
    std::string program() const { return m_home.path("sendmail"); }
    std::string args() const { return readFile(m_home.path("args")); }
    std::string input() const { return readFile(m_home.path("input")); }

private:
    testsupport::TempHome m_home;
};

TEST(SendmailTest, RecipientsGoAfterTheEndOfOptionsAndTheMessageWithLocalLineEnds) {
    const FakeSendmail sendmail(0);
    mapi::sendWithSendmail(sendmail.program(), "anna@example.org", {"bert@example.org", "carla@example.org"},
                           "Subject: Hallo\r\nTo: bert@example.org\r\n\r\nZeile 1\r\nZeile 2\r\n",
                           std::chrono::seconds(10));
    EXPECT_EQ(sendmail.args(), "-i\n-f\nanna@example.org\n--\nbert@example.org\ncarla@example.org\n");
    // Each CR LF of the message arrives as a single LF: "Zeile 1\r\n" becomes "Zeile 1\n".
    EXPECT_EQ(sendmail.input(), "Subject: Hallo\nTo: bert@example.org\n\nZeile 1\nZeile 2\n");
}

TEST(SendmailTest, FailureCarriesStatusAndTheFirstErrorLine) {
    const FakeSendmail sendmail(75, "sendmail: fatal: Warteschlange voll");
    try {
        mapi::sendWithSendmail(sendmail.program(), "anna@example.org", {"bert@example.org"}, "Subject: x\r\n\r\n",
                               std::chrono::seconds(10));
        // The checks sit in the handler, so without this line a call that throws nothing would
        // pass.
        FAIL() << "a failing sendmail went unnoticed";
    } catch (const mapi::Error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("Status 75"), std::string::npos) << text;
        EXPECT_NE(text.find("sendmail: fatal: Warteschlange voll"), std::string::npos) << text;
    }
}

TEST(SendmailTest, AddressesThatCouldBeOptionsOrCommandsNeverReachTheProgram) {
    const FakeSendmail sendmail(0);
    // A leading dash, a line break and shell characters, each tried first as recipient and then as
    // sender.
    for (const std::string bad : {"-oQ/tmp/x@example.org", "bert@example.org\nRCPT", "$(reboot)@example.org"}) {
        EXPECT_THROW(
            mapi::sendWithSendmail(sendmail.program(), "anna@example.org", {bad}, "x\r\n", std::chrono::seconds(10)),
            mapi::Error)
            << bad;
        EXPECT_THROW(
            mapi::sendWithSendmail(sendmail.program(), bad, {"bert@example.org"}, "x\r\n", std::chrono::seconds(10)),
            mapi::Error)
            << bad;
    }
    // A started script would have listed its arguments here, so the empty text shows that the
    // addresses were refused before any program ran.
    EXPECT_EQ(sendmail.args(), "");
}

} // namespace
