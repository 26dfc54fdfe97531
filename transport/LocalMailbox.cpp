#include "transport/LocalMailbox.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "transport/Mime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace mapi {
namespace {

constexpr const char* kOutbox = "/.Outbox";
constexpr const char* kSent = "/.Sent";

std::string systemError(int error) {
    return codec::utf8ToAnsi(std::strerror(error));
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw Error(what + " " + codec::utf8ToAnsi(path) + ": " + systemError(error));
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
    fail("Ordner kann nicht angelegt werden:", path, error);
}

void makeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        makeDirectory(path.substr(0, slash));
    }
    makeDirectory(path);
}

// A Maildir folder: cur/new/tmp, and for Maildir++ subfolders the marker file other readers look for.
void makeFolder(const std::string& folder, bool subfolder) {
    makeDirectories(folder);
    for (const char* part : {"/cur", "/new", "/tmp"}) {
        makeDirectory(folder + part);
    }
    if (subfolder) {
        const std::string marker = folder + "/maildirfolder";
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail("Datei kann nicht angelegt werden:", marker, errno);
        }
        ::close(fd);
    }
}

std::string hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return buffer;
}

// Maildir names: seconds.MmicrosecondsPpidQcounter.host, with "/" and ":" of the host escaped.
std::string uniqueName() {
    static std::atomic<unsigned> counter{0};
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::string host;
    for (char c : hostName()) {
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

void writeAll(int fd, const std::string& data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Datei kann nicht geschrieben werden:", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void syncDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Written to tmp/, synced, then moved into place, so a reader sees the whole message or none.
// Returns the file's name in its subdirectory.
std::string deliver(const std::string& folder, const char* subdirectory, const std::string& flags,
                    const std::string& message) {
    const std::string name = uniqueName();
    const std::string temporary = folder + "/tmp/" + name;
    const std::string finalName = std::string(subdirectory) == "cur" ? name + ":2," + flags : name;
    const std::string target = folder + "/" + subdirectory + "/" + finalName;

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail("Datei kann nicht angelegt werden:", temporary, errno);
    }
    try {
        writeAll(fd, message, temporary);
        if (::fsync(fd) != 0) {
            fail("Datei kann nicht geschrieben werden:", temporary, errno);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Datei kann nicht geschrieben werden:", temporary, error);
    }
    int moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
        // File systems without RENAME_NOREPLACE: a hard link refuses to overwrite as well.
        moved = ::link(temporary.c_str(), target.c_str());
        if (moved == 0) {
            ::unlink(temporary.c_str());
        }
    }
    if (moved != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Datei kann nicht abgelegt werden:", target, error);
    }
    syncDirectory(folder + "/" + subdirectory);
    return finalName;
}

struct Candidate {
    std::string path;
    std::string name;
    timespec modified{};
};

bool newer(const Candidate& a, const Candidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) {
        return a.modified.tv_sec > b.modified.tv_sec;
    }
    if (a.modified.tv_nsec != b.modified.tv_nsec) {
        return a.modified.tv_nsec > b.modified.tv_nsec;
    }
    return a.name > b.name;
}

void collectNewest(const std::string& directory, std::optional<Candidate>& best) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        if (errno == ENOENT) {
            return;
        }
        fail("Ordner kann nicht gelesen werden:", directory, errno);
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        Candidate candidate{directory + "/" + entry->d_name, entry->d_name, info.st_mtim};
        if (!best || newer(candidate, *best)) {
            best = std::move(candidate);
        }
    }
    ::closedir(dir);
}

// Nothing when the file went away in the meantime (another reader moved it from new/ to cur/).
std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail("Datei kann nicht gelesen werden:", path, errno);
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            fail("Datei kann nicht gelesen werden:", path, error);
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// Not std::isalnum: under a Latin-1 locale that would let umlauts into the address.
bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isHostName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.front() == '-') {
        return false;
    }
    for (unsigned char c : name) {
        if (!(isAsciiAlnum(c) || c == '-' || c == '.')) {
            return false;
        }
    }
    return name.find("..") == std::string::npos;
}

bool isLogin(const std::string& login) {
    if (login.empty()) {
        return false;
    }
    for (unsigned char c : login) {
        if (!(isAsciiAlnum(c) || c == '.' || c == '_' || c == '-' || c == '+')) {
            return false;
        }
    }
    return login.front() != '.' && login.back() != '.';
}

} // namespace

LocalMailbox::LocalMailbox(std::string root, Address owner) : m_root(std::move(root)), m_owner(std::move(owner)) {}

void LocalMailbox::connect() {
    makeFolder(m_root, false);
    makeFolder(m_root + kOutbox, true);
    makeFolder(m_root + kSent, true);
}

void LocalMailbox::disconnect() {}

std::vector<Address> LocalMailbox::lookup(const std::string&) {
    return {};
}

std::string LocalMailbox::storeDraft(const OutgoingMail& mail) {
    const std::string message = mime::compose(mail, m_owner);
    makeFolder(m_root + kOutbox, true);
    return deliver(m_root + kOutbox, "cur", "D", message);
}

void LocalMailbox::discardDraft(const std::string& draftId) {
    // Ids are names this mailbox handed out; anything that could leave the folder is not one of them.
    if (draftId.empty() || draftId.find('/') != std::string::npos || draftId == "." || draftId == "..") {
        return;
    }
    const std::string path = m_root + kOutbox + "/cur/" + draftId;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail("Entwurf kann nicht gel\xF6scht werden:", path, errno);
    }
}

SendOutcome LocalMailbox::send(const OutgoingMail& mail, bool) {
    if (mail.recipients.empty()) {
        throw Error("Kein Empf\xE4nger angegeben");
    }
    const std::string message = mime::compose(mail, m_owner);
    makeFolder(m_root, false);
    makeFolder(m_root + kSent, true);
    const std::string sent = deliver(m_root + kSent, "cur", "S", message);
    try {
        deliver(m_root, "new", "", message);
    } catch (...) {
        // Not delivered means not sent: the copy in Sent would claim otherwise.
        ::unlink((m_root + kSent + "/cur/" + sent).c_str());
        throw;
    }
    return {};
}

std::optional<ReceivedMail> LocalMailbox::newestInboxMail() {
    // Another reader may move the newest file from new/ to cur/ between listing and opening it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::optional<Candidate> newest;
        collectNewest(m_root + "/new", newest);
        collectNewest(m_root + "/cur", newest);
        if (!newest) {
            return std::nullopt;
        }
        const std::optional<std::string> data = readFile(newest->path);
        if (!data) {
            continue;
        }
        ReceivedMail mail = mime::parse(*data);
        mail.timeReceived = datetext::dayNumberFromUnix(newest->modified.tv_sec);
        return mail;
    }
    throw Error("Posteingang kann nicht gelesen werden: " + codec::utf8ToAnsi(m_root));
}

std::string LocalMailbox::inboxName() {
    return "Posteingang";
}

std::string LocalMailbox::outboxName() {
    return "Postausgang";
}

std::string localMailboxRoot() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else {
        std::string home;
        if (const char* env = std::getenv("HOME"); env && env[0] != '\0') {
            home = env;
        } else if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir) {
            home = account->pw_dir;
        }
        if (home.empty()) {
            throw Error("Kein Heimatverzeichnis f\xFCr das lokale Postfach");
        }
        base = home + "/.local/share";
    }
    return base + "/korvalo/mailbox";
}

Address localUser() {
    Address user;
    std::string login;
    if (const passwd* account = ::getpwuid(::getuid())) {
        if (account->pw_gecos) {
            const std::string gecos = account->pw_gecos;
            user.name = codec::utf8ToAnsi(gecos.substr(0, gecos.find(',')));
        }
        if (account->pw_name) {
            login = account->pw_name;
        }
    }
    if (!isLogin(login)) {
        login = "korvalo";
    }
    std::string host = hostName();
    if (!isHostName(host)) {
        host = "localhost";
    }
    user.address = login + "@" + host;
    return user;
}

std::unique_ptr<MailAccount> openLocalMailbox() {
    return std::make_unique<LocalMailbox>(localMailboxRoot(), localUser());
}

} // namespace mapi
