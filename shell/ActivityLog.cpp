#include "shell/ActivityLog.h"

#include "platform/DateText.h"
#include "platform/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace activitylog {
namespace {

constexpr char kCtrlZ = 26;
constexpr off_t kTailBytes = 128;
// How long a line may wait for a logger to make room in its pipe.
constexpr std::chrono::milliseconds kPipeWait{5000};

[[noreturn]] void fail(int error) {
    throw IoError("E/A-Fehler " + std::to_string(error));
}

// Cuts the file at the first Ctrl-Z among its last 128 bytes, as DOS-era editors left them behind.
bool cutAtCtrlZ(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    const off_t tail = st.st_size < kTailBytes ? st.st_size : kTailBytes;
    if (tail == 0) {
        return true;
    }
    char buffer[kTailBytes];
    const off_t start = st.st_size - tail;
    const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(tail), start);
    if (n < 0) {
        return false;
    }
    const void* hit = std::memchr(buffer, kCtrlZ, static_cast<std::size_t>(n));
    if (hit != nullptr) {
        return ::ftruncate(fd, start + (static_cast<const char*>(hit) - buffer)) == 0;
    }
    return true;
}

} // namespace

void writeLog(const std::string& directory, const std::string& message) {
    writeLog(directory, message, datetext::nowDayNumber());
}

void writeLog(const std::string& directory, const std::string& message, double now) {
    const std::string path = directory + kFileName;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return;
    }
    // No lock: whoever may read the log could take one and hold it for good. Each line goes to the end of the
    // file in one write (O_APPEND), which the system does not interleave with another writer's line.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail(errno);
    }
    std::string line = datetext::dateTimeText(now) + ' ' + message;
    // One entry a line is what readers of the log rely on: a value's line breaks must not start a forged entry.
    // Nor may a value steer the terminal of whoever reads the log (NUL, BEL, escape sequences): every control
    // character but the tab becomes a blank.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 32 && c != '\t'; }, ' ');
    line += "\r\n";
    // A FIFO read by a logger has no end to look at or seek to: the line is simply appended. A logger that
    // stopped reading must not stop the program: a pipe that stays full fails the write like a full disk.
    struct stat opened {};
    const bool seekable = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    bool ok = seekable ? cutAtCtrlZ(fd) && fileio::writeAll(fd, line) : fileio::writeWithin(fd, line, kPipeWait);
    const int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        fail(errno);
    }
    if (!ok) {
        fail(error);
    }
}

} // namespace activitylog
