#pragma once

#include "platform/Dialogs.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

/// Waits until condition holds, looking every 20 ms; false when it still does not after timeoutMs.
template <class Condition> bool waitUntil(Condition condition, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// Answers the program's message boxes from a script and records them as "<caption>: <text>".
class RecordingPresenter : public dialogs::Presenter {
public:
    RecordingPresenter();
    ~RecordingPresenter() override;
    dialogs::Answer show(const dialogs::Box& box) override;

    std::vector<std::string> shown; // UTF-8
    std::deque<dialogs::Answer> answers;

private:
    dialogs::Presenter* m_previous;
};

/// A temporary program directory; HOME and the XDG directories point into it while it lives.
class TempHome {
public:
    TempHome();
    ~TempHome();
    std::string dir() const; // with trailing '/'
    std::string path(const std::string& name) const;

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
/// The names in a directory, hidden ones left out, sorted; none when it cannot be read.
std::vector<std::string> fileNames(const std::string& directory);

/// Lines of the log without their time stamps ("<date> <time> " cut at the first blank after the stamp is
/// unknown, so the caller's locale-free C stamp "MM/DD/YY HH:MM:SS " is removed by position of the 2nd blank).
std::vector<std::string> logMessages(const std::string& logPath);

/// Runs each test under de_DE.UTF-8 (German date and time text); skipped where the locale is not generated.
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/setup.sh generates it)";
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, m_saved.c_str()); }

private:
    std::string m_saved;
};

} // namespace testsupport
