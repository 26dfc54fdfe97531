#pragma once

#include <chrono>
#include <functional>
#include <string>

// Files that are not regular files where a program expects one.
namespace testsupport {

/// A FIFO at path with no writer: opening it for reading waits, as does reading it, until release().
class Fifo {
public:
    explicit Fifo(std::string path);
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    ~Fifo();

    /// Opens and closes a writer: whoever waits in opening or reading it goes on and sees the end of the file.
    void release();

private:
    std::string m_path;
};

struct BoundedRun {
    bool endedInTime = false;
    std::string error; // what() of the exception the call threw, empty when none
};

/// Runs call on a thread of its own and waits for it at most timeout. A call still waiting then is freed by
/// fifo.release() and awaited, so a hang fails the test instead of blocking it.
BoundedRun runBesideFifo(Fifo& fifo, const std::function<void()>& call,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testsupport
