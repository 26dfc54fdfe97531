#include "shell/RequestFile.h"

#include "platform/FileIo.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace requestfile {
namespace {

constexpr char kCtrlZ = 26;

// A writer that opens the file while we hold the read lease is held up until we let go, and we are told so by
// SIGIO, whose default would end the program. We let go right after reading anyway.
void ignoreLeaseBreaks() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            std::signal(SIGIO, SIG_IGN);
        }
    });
}

} // namespace

int splitLines(std::string_view content, TParameterlist& lines) {
    content = content.substr(0, content.find(kCtrlZ));
    int count = 0;
    std::size_t pos = 0;
    while (pos < content.size()) {
        if (count == static_cast<int>(lines.size())) {
            throw std::range_error("Fehler bei Bereichspr\xFC"
                                   "fung");
        }
        const std::size_t cr = content.find('\r', pos);
        const std::size_t end = cr == std::string_view::npos ? content.size() : cr;
        lines[static_cast<std::size_t>(count++)] = std::string(content.substr(pos, end - pos));
        pos = end + 1;
        if (pos < content.size() && content[pos] == '\n') {
            ++pos;
        }
    }
    return count;
}

bool heldForWriting(const std::string& path) {
    const fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return false;
    }
    ignoreLeaseBreaks();
    if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN || errno == EBUSY;
}

ReadResult ReadRequestFile(const std::string& path, TParameterlist& lines) {
    // Not blocking: a FIFO or a file another program holds a write lease on must not hold up the program.
    const fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return {};
    }
    // The lease is refused while any process has the file open for writing: the request is read only once
    // its writer has closed it.
    ignoreLeaseBreaks();
    const bool leased = ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0;
    if (!leased && (errno == EAGAIN || errno == EBUSY)) {
        ReadResult busy;
        busy.busy = true;
        return busy;
    }
    // Otherwise (a file of another user, a file system without leases) it is read without the lease.
    struct stat st {};
    std::string content;
    const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    // A huge file (a sparse one costs nothing to make) is not even read: handling it would take many times its
    // size in memory.
    const bool tooLarge = regular && static_cast<std::uintmax_t>(st.st_size) > kMaxBytes;
    const bool ok = regular && !tooLarge && fileio::readAtMost(fd.get(), kMaxBytes, content);
    if (leased) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    }
    if (tooLarge || (ok && content.size() > kMaxBytes)) {
        ReadResult refused;
        refused.tooLarge = true;
        return refused;
    }
    if (!ok) {
        return {};
    }
    ReadResult result;
    result.count = splitLines(content, lines);
    result.stamp = paths::fileAgeOf(st.st_mtim.tv_sec);
    return result;
}

} // namespace requestfile
