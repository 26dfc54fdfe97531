/*
 * Checks the answers given through mapi::serviceUi(): those of the default, which writes to
 * standard error and asks nobody, and those of an object installed with setServiceUi. The
 * installed object is shared by the whole process, so the tests put the default back with nullptr.
 * CapturedStderr diverts the output into a temporary file until text() is called.
 */
#include "transport/ServiceUi.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Sends standard error into a file while it lives.
class CapturedStderr {
public:
    CapturedStderr() : m_path(m_dir.filePath("stderr").toStdString()) {
        // Pushes out what was buffered earlier, so that it does not land in the file.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        // Descriptor 2 keeps the file open, so this one is no longer needed.
        close(fd);
    }
    ~CapturedStderr() { restore(); }
    // A copy would restore and close the same saved descriptor a second time.
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Ends the capture before reading; what is written afterwards goes to the real standard error.
    std::string text() {
        restore();
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            // Marks the work as done, so the destructor does nothing after text().
            m_saved = -1;
        }
    }

    // Declared before m_path, whose initializer uses it.
    QTemporaryDir m_dir;
    std::string m_path;
    int m_saved = -1;
};

TEST(ServiceUiTest, DefaultSendsAndWritesOneUtf8Line) {
    mapi::setServiceUi(nullptr);
    CapturedStderr captured;
    EXPECT_TRUE(mapi::serviceUi().confirmSend({"Anna M\xFCller <anna@example.org>; bernd@example.org",
                                               "Gr\xFC\xDF"
                                               "e\r\nBcc: x \x1B[2J\x80",
                                               "Text"}));
    // CR, LF and escape each become a blank, so a subject cannot begin a line of its own; \x80
    // comes out as the three UTF-8 bytes of the euro sign.
    EXPECT_EQ(captured.text(), "Korvalo: Senden: Anna M\xC3\xBCller <anna@example.org>; bernd@example.org | "
                               "Gr\xC3\xBC\xC3\x9F"
                               "e  Bcc: x  [2J\xE2\x82\xAC\n");
}

TEST(ServiceUiTest, DefaultTakesTheFirstCandidate) {
    CapturedStderr captured;
    EXPECT_EQ(mapi::serviceUi().chooseAddress("Maier", {"a <a@example.org>", "b <b@example.org>"}), 0u);
    EXPECT_EQ(mapi::serviceUi().chooseAddress("Maier", {}), std::nullopt);
    const std::string text = captured.text();
    EXPECT_NE(text.find("Maier"), std::string::npos);
    EXPECT_NE(text.find("a <a@example.org>"), std::string::npos);
    // Only the candidate that was taken is named.
    EXPECT_EQ(text.find("b@example.org"), std::string::npos);
}

// Answers the opposite of the default, so the result tells which of the two was asked.
class Refusing : public mapi::ServiceUi {
public:
    bool confirmSend(const mapi::SendPreview&) override { return false; }
    std::optional<std::size_t> chooseAddress(const std::string&, const std::vector<std::string>&) override {
        return std::nullopt;
    }
};

TEST(ServiceUiTest, InstalledDialogsReplaceTheDefaultUntilRemoved) {
    Refusing refusing;
    mapi::ServiceUi* standard = mapi::setServiceUi(&refusing);
    EXPECT_EQ(&mapi::serviceUi(), &refusing);
    EXPECT_FALSE(mapi::serviceUi().confirmSend({}));
    // Has to happen before refusing goes out of scope, or the installed pointer would dangle.
    EXPECT_EQ(mapi::setServiceUi(nullptr), &refusing);
    EXPECT_EQ(&mapi::serviceUi(), standard);
}

} // namespace
