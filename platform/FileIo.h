#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// Files and file descriptors: whole reads and writes, retried across interruptions and short transfers, and
// the replacement of a file that never leaves a half-written one behind.
namespace fileio {

/// Owns one file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    /// Closes the descriptor held so far and holds fd.
    void reset(int fd = -1);
    /// Closes it now; false (errno set) when closing reports an error, e.g. a delayed write failure.
    bool close();

private:
    int m_fd = -1;
};

/// Writes all of data; false (errno set) when the system refuses.
bool writeAll(int fd, std::string_view data);

/// Reads until the end of the file, an error, or size bytes; returns how many it got.
std::size_t readUpTo(int fd, char* buffer, std::size_t size);

/// Reads the whole file into content; false (errno set) on an error.
bool readAll(int fd, std::string& content);

/// Flushes a directory's entries to disk; a failure only weakens durability and is not reported.
void syncDirectory(const std::string& directory);

/// How writing a whole file ended: the step that failed and the system's reason (errno).
struct WriteResult {
    enum class Step { None, Create, Write, Move };
    Step failed = Step::None;
    int error = 0;
    explicit operator bool() const { return failed == Step::None; }
};

/// How the temporary file of writeThroughTemporary is named, and whether it may replace its target.
enum class TemporaryName { AsGiven, MadeUnique };
enum class Move { Replacing, NeverReplacing };

/// Writes content into a new file temporary (created exclusively with mode; with MadeUnique the name ends in
/// XXXXXX, which is replaced as by mkstemp), flushes it to disk and moves it to target. Afterwards the temporary
/// file is gone and target's directory is synced.
WriteResult writeThroughTemporary(std::string& temporary, TemporaryName naming, const std::string& target,
                                  std::string_view content, mode_t mode, Move move);

/// Replaces the file at path by content so that a crash or a full disk never leaves a half-written file behind.
/// A symbolic link stays a link: its target gets the content.
WriteResult replaceFile(const std::string& path, std::string_view content);

} // namespace fileio
