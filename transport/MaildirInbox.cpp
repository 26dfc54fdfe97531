#include "transport/MaildirInbox.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/FileIo.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/time.h>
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
        throw Error("Posteingang " + text::quoted(maildir) + " ist kein Maildir (new/ und cur/ fehlen)");
    }
    return newest;
}

void makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    throwFileError("Ordner kann nicht angelegt werden:", path, error);
}

// Maildir names: seconds.MmicrosecondsPpidQcounter.host, with "/" and ":" of the host escaped.
std::string uniqueName() {
    static std::atomic<unsigned> counter{0};
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::string host;
    for (char c : paths::hostName()) {
        if (c == '/') {
            host += "\\057";
        } else if (c == ':') {
            host += "\\072";
        } else {
            host.push_back(c);
        }
    }
    if (host.empty()) {
        host = "localhost";
    }
    char head[96];
    std::snprintf(head, sizeof head, "%lld.M%06ldP%dQ%u.", static_cast<long long>(now.tv_sec),
                  static_cast<long>(now.tv_usec), static_cast<int>(::getpid()), ++counter);
    return head + host;
}

} // namespace

void throwFileError(const std::string& what, const std::string& path, int error) {
    throw Error(what + " " + codec::utf8ToAnsi(path) + ": " + codec::utf8ToAnsi(std::strerror(error)));
}

void makeMaildir(const std::string& maildir) {
    for (std::size_t slash = maildir.find('/', 1); slash != std::string::npos; slash = maildir.find('/', slash + 1)) {
        makeDirectory(maildir.substr(0, slash));
    }
    makeDirectory(maildir);
    for (const char* part : {"/cur", "/new", "/tmp"}) {
        makeDirectory(maildir + part);
    }
}

// Written to tmp/, synced, then moved into place, so a reader sees the whole message or none.
// Returns the file's name in its subdirectory.
std::string deliverToMaildir(const std::string& folder, const char* subdirectory, const std::string& flags,
                             const std::string& message) {
    const std::string name = uniqueName();
    std::string temporary = folder + "/tmp/" + name;
    const std::string finalName = std::string(subdirectory) == "cur" ? name + ":2," + flags : name;
    const std::string target = folder + "/" + subdirectory + "/" + finalName;

    const fileio::WriteResult result = fileio::writeThroughTemporary(temporary, fileio::TemporaryName::AsGiven, target,
                                                                     message, 0600, fileio::Move::NeverReplacing);
    switch (result.failed) {
    case fileio::WriteResult::Step::None:
        break;
    case fileio::WriteResult::Step::Create:
        throwFileError("Datei kann nicht angelegt werden:", temporary, result.error);
    case fileio::WriteResult::Step::Write:
        throwFileError("Datei kann nicht geschrieben werden:", temporary, result.error);
    case fileio::WriteResult::Step::Move:
        throwFileError("Datei kann nicht abgelegt werden:", target, result.error);
    }
    return finalName;
}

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
            throw Error("Nachricht " + text::quoted(newest->path) +
                        " kann nicht gelesen werden: " + std::strerror(errno));
        }
        std::string text(kReadLimit, '\0');
        text.resize(fileio::readUpTo(fd, text.data(), text.size()));
        ::close(fd);
        ReceivedMail mail = mime::parse(text);
        mail.timeReceived = datetext::dayNumberFromUnix(newest->modified.tv_sec);
        if (mail.id.empty()) {
            mail.id = newest->name.substr(0, newest->name.find(':'));
        }
        return mail;
    }
    throw Error("Posteingang " + text::quoted(maildir) + " \xE4ndert sich beim Lesen");
}

void storeInMaildir(const std::string& maildir, const std::string& message) {
    makeMaildir(maildir);
    deliverToMaildir(maildir, "cur", "S", message);
}

} // namespace mapi
