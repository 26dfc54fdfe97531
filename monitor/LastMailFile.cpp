#include "monitor/LastMailFile.h"

#include "monitor/SubjectMark.h"
#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/FileIo.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {
namespace {

// How long a report waits for the reader of a FIFO to make room, as a log line does.
constexpr std::chrono::milliseconds kPipeWait{5000};
// More than any date-time line; the first line is all that is looked at.
constexpr std::size_t kFirstLineBytes = 256;

bool isCLocale(const char* name) {
    return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

// Whether text, whole, is a date-time in format, as strftime writes it.
bool matches(const std::string& text, const std::string& format) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), format.c_str(), &tm);
    if (end == nullptr || *end != '\0') {
        return false;
    }
    char buffer[128];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
    return n > 0 && text == std::string(buffer, n);
}

// The names of the program's own files and of the messaging profiles: never a last-mail file, wherever they lie.
bool hasReservedName(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return name == "Korvalo.cfg" || name == "Korvalo.log" || name == "profiles.ini";
}

bool isProtected(const struct stat& file, const std::vector<std::string>& protectedFiles) {
    for (const std::string& path : protectedFiles) {
        struct stat other {};
        if (::stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino) {
            return true;
        }
    }
    return false;
}

// The first line of an open regular file is a date-time, or the file is empty.
bool holdsLastMail(int fd, const struct stat& file) {
    if (file.st_size == 0) {
        return true;
    }
    char buffer[kFirstLineBytes];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    const std::string_view head(buffer, static_cast<std::size_t>(n));
    const std::size_t end = head.find_first_of("\r\n");
    if (end == std::string_view::npos && static_cast<std::size_t>(n) == sizeof buffer) {
        return false;
    }
    return isDateTimeLine(head.substr(0, end));
}

bool fail(int error) {
    errno = error;
    return false;
}

bool writeNew(const std::string& path, const std::string& content) {
    // Exclusive: a name that appeared meanwhile, or a dangling symbolic link, is not written through.
    fileio::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600));
    // close() also reports write errors the file system held back (full disk on NFS, quota).
    return file.get() >= 0 && fileio::writeAll(file.get(), content) && file.close();
}

bool writeFifo(const std::string& path, const struct stat& seen, const std::string& content) {
    // Without a reader the open fails at once (ENXIO) instead of waiting for one.
    fileio::UniqueFd fifo(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (fifo.get() < 0 || ::fstat(fifo.get(), &opened) != 0) {
        return false;
    }
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        return fail(EAGAIN);
    }
    return fileio::writeWithin(fifo.get(), content, kPipeWait) && fifo.close();
}

bool writeOver(const std::string& path, const struct stat& seen, const std::string& content,
               const std::vector<std::string>& protectedFiles) {
    fileio::UniqueFd file(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0) {
        return false;
    }
    // Swapped for something else since it was looked at: not what was checked.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        return fail(EAGAIN);
    }
    if (isProtected(opened, protectedFiles) || !holdsLastMail(file.get(), opened)) {
        return fail(EEXIST);
    }
    return ::ftruncate(file.get(), 0) == 0 && ::lseek(file.get(), 0, SEEK_SET) == 0 &&
           fileio::writeAll(file.get(), content) && file.close();
}

} // namespace

std::string lastMailText(double written, const LastMail& mail) {
    std::string text;
    for (const std::string& line : {datetext::dateTimeText(written), mail.senderAddress, mail.senderName, mail.subject,
                                    markSubject(mail.subject)}) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool isDateTimeLine(std::string_view line) {
    if (line.empty() || line.size() >= kFirstLineBytes) {
        return false;
    }
    // The date-time texts are Windows-1252; the C library's formats are in the locale's own code set.
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    const std::string text = utf8 ? codec::ansiToUtf8(line) : std::string(line);
    std::vector<std::array<std::string, 2>> formats{{"%d.%m.%Y", "%H:%M:%S"}};
    if (!isCLocale(std::setlocale(LC_TIME, nullptr))) {
        formats.push_back({nl_langinfo(D_FMT), nl_langinfo(T_FMT)});
    }
    for (const auto& [date, time] : formats) {
        // At midnight the date stands alone.
        if (matches(text, date + ' ' + time) || matches(text, date)) {
            return true;
        }
    }
    return false;
}

bool writeLastMailFile(const std::string& path, const std::string& content,
                       const std::vector<std::string>& protectedFiles) {
    if (hasReservedName(path)) {
        return fail(EEXIST);
    }
    struct stat seen {};
    if (::stat(path.c_str(), &seen) != 0) {
        return errno == ENOENT && writeNew(path, content);
    }
    if (S_ISFIFO(seen.st_mode)) {
        return writeFifo(path, seen, content);
    }
    if (!S_ISREG(seen.st_mode)) {
        // A directory, a device, a socket: nothing to replace, and opening some of them has effects of its own.
        return fail(S_ISDIR(seen.st_mode) ? EISDIR : EINVAL);
    }
    return writeOver(path, seen, content, protectedFiles);
}

bool LastMailWriter::write(const std::string& path, const LastMail& mail, double now) {
    m_unwritten.reset();
    if (writeLastMailFile(path, lastMailText(now, mail), m_protected)) {
        return true;
    }
    const int error = errno;
    m_unwritten = mail;
    errno = error;
    return false;
}

void LastMailWriter::rewrite(const std::string& path, double now) {
    if (m_unwritten && writeLastMailFile(path, lastMailText(now, *m_unwritten), m_protected)) {
        m_unwritten.reset();
    }
}

} // namespace monitor
