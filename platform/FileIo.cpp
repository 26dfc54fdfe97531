#include "platform/FileIo.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

bool UniqueFd::close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeWithin(int fd, std::string_view data, std::chrono::milliseconds timeout) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return false;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            errno = EAGAIN;
            return false;
        }
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::size_t readUpTo(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool readAll(int fd, std::string& content) {
    return readAtMost(fd, content.max_size() - 1, content);
}

bool readAtMost(int fd, std::size_t limit, std::string& content) {
    char buffer[65536];
    while (content.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - content.size()));
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void syncDirectory(const std::string& directory) {
    const UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

namespace {

// Over the file itself: its inode, owner, mode and other names stay. Not crash-safe, so only where replacing
// it is not possible or would cut its other links.
WriteResult writeInPlace(const std::string& path, std::string_view content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return WriteResult{WriteResult::Step::Create, errno};
    }
    if (!writeAll(fd.get(), content) || ::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0 ||
        ::fsync(fd.get()) != 0 || !fd.close()) {
        return WriteResult{WriteResult::Step::Write, errno};
    }
    return {};
}

} // namespace

WriteResult writeThroughTemporary(std::string& temporary, TemporaryName naming, const std::string& target,
                                  std::string_view content, const Attributes& attributes, Move move) {
    const auto failed = [&](WriteResult::Step step, int error) {
        ::unlink(temporary.c_str());
        return WriteResult{step, error};
    };
    UniqueFd fd(naming == TemporaryName::MadeUnique
                    ? ::mkostemp(temporary.data(), O_CLOEXEC)
                    : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, attributes.mode));
    if (fd.get() < 0) {
        return WriteResult{WriteResult::Step::Create, errno};
    }
    // The owner before the mode, as a change of owner may clear set-id bits. Where we may not give the file
    // away, at least the group; else it stays ours like any new file.
    if (::fchown(fd.get(), attributes.owner, attributes.group) != 0) {
        [[maybe_unused]] const int groupOnly = ::fchown(fd.get(), static_cast<uid_t>(-1), attributes.group);
    }
    if (::fchmod(fd.get(), attributes.mode) != 0 || !writeAll(fd.get(), content) || ::fsync(fd.get()) != 0 ||
        !fd.close()) {
        return failed(WriteResult::Step::Write, errno);
    }
    int moved = 0;
    if (move == Move::Replacing) {
        moved = ::rename(temporary.c_str(), target.c_str());
    } else {
        moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // File systems without RENAME_NOREPLACE: a hard link refuses to overwrite as well.
            moved = ::link(temporary.c_str(), target.c_str());
            if (moved == 0) {
                ::unlink(temporary.c_str());
            }
        }
    }
    if (moved != 0) {
        return failed(WriteResult::Step::Move, errno);
    }
    syncDirectory(paths::directoryPart(target));
    return {};
}

WriteResult replaceFile(const std::string& path, std::string_view content) {
    std::string target = path;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
            target = real;
            std::free(real);
        }
    }
    Attributes attributes{.mode = 0644};
    const bool exists = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (exists) {
        // Where the directory would allow a replacement, the file's own mode still has the last word.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return WriteResult{WriteResult::Step::Create, errno};
        }
        if (st.st_nlink > 1) {
            return writeInPlace(target, content);
        }
        attributes = Attributes{st.st_mode & 07777, st.st_uid, st.st_gid};
    }
    const std::string dir = paths::directoryPart(target);
    std::string temporary = dir + "." + target.substr(dir.size()) + ".XXXXXX";
    const WriteResult result =
        writeThroughTemporary(temporary, TemporaryName::MadeUnique, target, content, attributes, Move::Replacing);
    if (exists && result.failed == WriteResult::Step::Create && (result.error == EACCES || result.error == EPERM)) {
        // A directory that takes no new file (a system-wide install with an editable table): the file itself.
        return writeInPlace(target, content);
    }
    return result;
}

int openRegularFile(const char* path, int flags) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        const int error = statted ? EINVAL : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace fileio
