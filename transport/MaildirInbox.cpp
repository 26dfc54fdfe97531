#include "transport/MaildirInbox.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace mapi {
namespace {

// Enough for the header and the start of any text; attachments are not read on every poll.
constexpr std::size_t kReadLimit = 1024 * 1024;

struct Candidate {
    std::string path;
    timespec modified{};
    std::string name;

    bool newerThan(const Candidate& other) const {
        if (modified.tv_sec != other.modified.tv_sec) {
            return modified.tv_sec > other.modified.tv_sec;
        }
        if (modified.tv_nsec != other.modified.tv_nsec) {
            return modified.tv_nsec > other.modified.tv_nsec;
        }
        return name > other.name;
    }
};

std::string describePath(const std::string& path) {
    return "\x84" + codec::utf8ToAnsi(path) + "\x93";
}

std::optional<Candidate> newestFile(const std::string& maildir) {
    std::optional<Candidate> newest;
    int folders = 0;
    for (const char* sub : {"new", "cur"}) {
        const std::string dir = maildir + "/" + sub;
        DIR* handle = ::opendir(dir.c_str());
        if (!handle) {
            continue;
        }
        ++folders;
        while (const dirent* entry = ::readdir(handle)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            Candidate candidate{dir + "/" + entry->d_name, {}, entry->d_name};
            struct stat info {};
            if (::stat(candidate.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                continue;
            }
            candidate.modified = info.st_mtim;
            if (!newest || candidate.newerThan(*newest)) {
                newest = std::move(candidate);
            }
        }
        ::closedir(handle);
    }
    if (folders == 0) {
        throw Error("Posteingang " + describePath(maildir) + " ist kein Maildir (new/ und cur/ fehlen)");
    }
    return newest;
}

void makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Error("Ordner " + describePath(path) + " kann nicht angelegt werden: " + std::strerror(errno));
    }
}

std::string uniqueName() {
    static std::atomic<unsigned> counter{0};
    static const unsigned long long random = std::random_device{}();
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    std::string hostName;
    for (const char* c = host; *c; ++c) {
        hostName += *c == '/' ? "\\057" : *c == ':' ? "\\072" : std::string(1, *c);
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_nsec / 1000) + "P" + std::to_string(::getpid()) +
           "Q" + std::to_string(++counter) + "R" + std::to_string(random % 1000000007ULL) + "." + hostName;
}

} // namespace

std::optional<ReceivedMail> newestMaildirMail(const std::string& maildir) {
    // Another reader may move a message from new/ to cur/ between the listing and the read: look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<Candidate> newest = newestFile(maildir);
        if (!newest) {
            return std::nullopt;
        }
        const int fd = ::open(newest->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (errno == ENOENT) {
                continue;
            }
            throw Error("Nachricht " + describePath(newest->path) +
                        " kann nicht gelesen werden: " + std::strerror(errno));
        }
        std::string text(kReadLimit, '\0');
        std::size_t size = 0;
        while (size < text.size()) {
            const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            size += static_cast<std::size_t>(got);
        }
        ::close(fd);
        text.resize(size);
        ReceivedMail mail = mime::parse(text);
        mail.timeReceived = datetext::dayNumberFromUnix(newest->modified.tv_sec);
        if (mail.id.empty()) {
            mail.id = newest->name.substr(0, newest->name.find(':'));
        }
        return mail;
    }
    throw Error("Posteingang " + describePath(maildir) + " \xE4ndert sich beim Lesen");
}

void storeInMaildir(const std::string& maildir, const std::string& message) {
    makeDirectory(maildir);
    for (const char* sub : {"tmp", "new", "cur"}) {
        makeDirectory(maildir + "/" + sub);
    }
    const std::string name = uniqueName();
    const std::string temporary = maildir + "/tmp/" + name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Error("Ablage in " + describePath(maildir) + " gescheitert: " + std::strerror(errno));
    }
    int failure = 0;
    for (std::size_t written = 0; written < message.size() && failure == 0;) {
        const ssize_t put = ::write(fd, message.data() + written, message.size() - written);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            failure = put == 0 ? EIO : errno;
        }
    }
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.c_str(), (maildir + "/cur/" + name + ":2,S").c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        throw Error("Ablage in " + describePath(maildir) + " gescheitert: " + std::strerror(failure));
    }
}

} // namespace mapi
