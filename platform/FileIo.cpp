#include "platform/FileIo.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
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
}

void syncDirectory(const std::string& directory) {
    const UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

WriteResult writeThroughTemporary(std::string& temporary, TemporaryName naming, const std::string& target,
                                  std::string_view content, mode_t mode, Move move) {
    const auto failed = [&](WriteResult::Step step, int error) {
        ::unlink(temporary.c_str());
        return WriteResult{step, error};
    };
    UniqueFd fd(naming == TemporaryName::MadeUnique
                    ? ::mkostemp(temporary.data(), O_CLOEXEC)
                    : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        return WriteResult{WriteResult::Step::Create, errno};
    }
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.close()) {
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
    mode_t mode = 0644;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }
    const std::string dir = paths::directoryPart(target);
    std::string temporary = dir + "." + target.substr(dir.size()) + ".XXXXXX";
    return writeThroughTemporary(temporary, TemporaryName::MadeUnique, target, content, mode, Move::Replacing);
}

} // namespace fileio
