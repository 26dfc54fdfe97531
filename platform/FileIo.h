#pragma once

#include <chrono>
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
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    /// Closes the descriptor held so far and holds fd.
    void reset(int fd = -1);
    /// Closes it now; false (errno set) when closing reports an error, e.g. a delayed write failure.
    bool close();
    /// Lets go of the descriptor without closing it.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

/// Writes all of data; false (errno set) when the system refuses.
bool writeAll(int fd, std::string_view data);

/// Writes all of data to a pipe or device, waiting for room at most timeout in all (the descriptor is made
/// non-blocking); false (errno set) when the system refuses or the room does not come in time (EAGAIN).
bool writeWithin(int fd, std::string_view data, std::chrono::milliseconds timeout);

/// Reads until the end of the file, an error, or size bytes; returns how many it got.
std::size_t readUpTo(int fd, char* buffer, std::size_t size);

/// Reads the whole file into content; false (errno set) on an error.
bool readAll(int fd, std::string& content);

/// Reads to the end of the file, but no further than one byte past limit: a file that grows while it is read
/// cannot make the program take more. false (errno set) on an error.
bool readAtMost(int fd, std::size_t limit, std::string& content);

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

/// Mode and owner a new file takes.
struct Attributes {
    mode_t mode = 0600;
    /// Given to the file where the system lets us; -1 leaves it ours.
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
};

/// Writes content into a new file temporary (created exclusively with attributes; with MadeUnique the name ends
/// in XXXXXX, which is replaced as by mkstemp), flushes it to disk and moves it to target. Afterwards the
/// temporary file is gone and target's directory is synced.
WriteResult writeThroughTemporary(std::string& temporary, TemporaryName naming, const std::string& target,
                                  std::string_view content, const Attributes& attributes, Move move);

/// Replaces the content of the file at path, creating it when missing, with mode 0644. A file the user may not
/// write is refused (Step::Create, nothing changed). Otherwise a temporary file with the old file's mode (and owner
/// where the system lets us) replaces it, so a crash or a full disk never leaves a half-written file behind; but
/// a file with further hard links, or in a directory that takes no new file, is written in place. A symbolic
/// link stays a link: its target gets the content.
WriteResult replaceFile(const std::string& path, std::string_view content);
/// Opens path for reading without ever waiting on a FIFO or device (O_NONBLOCK; flags are added, e.g.
/// O_NOFOLLOW) and keeps it only when it is a regular file: -1 otherwise, errno EINVAL for a file of another
/// type.
int openRegularFile(const char* path, int flags = 0);

} // namespace fileio
