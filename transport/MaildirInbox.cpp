#include "transport/MaildirInbox.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/FileIo.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace mapi {
namespace {

// A header is read to its end, but not past this: no real header comes near it.
constexpr std::size_t kHeaderScanLimit = 64 * 1024 * 1024;
// Enough for the start of any text; attachments are not read on every poll.
constexpr std::size_t kTextLimit = 256 * 1024;
// The fields the newest mail is made of, and those its text needs to be decoded.
constexpr std::array<std::string_view, 7> kNeededFields = {
    "Date", "From", "Subject", "Message-ID", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};

bool isNeededField(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view name = text::trim(line.substr(0, colon));
    return std::any_of(kNeededFields.begin(), kNeededFields.end(), [&](std::string_view needed) {
        return name.size() == needed.size() && ::strncasecmp(name.data(), needed.data(), name.size()) == 0;
    });
}

// The needed header fields of the message in fd, each cut to mime::kFieldLimit so that one long field cannot crowd
// out another, then a blank line and the start of the text.
std::string neededParts(int fd) {
    std::string header;
    std::string line; // the line being read, cut to the field limit
    bool keeping = false;
    std::size_t fieldSize = 0;
    // Ends the line in `line`; true when it was the blank line that ends the header.
    const auto endLine = [&] {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (line.empty()) {
            return true;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (keeping && fieldSize < mime::kFieldLimit) {
                const std::string_view more = std::string_view(line).substr(0, mime::kFieldLimit - fieldSize);
                header += '\n';
                header += more;
                fieldSize += more.size() + 1;
            }
        } else {
            keeping = isNeededField(line);
            if (keeping) {
                header += header.empty() ? "" : "\n";
                header += line;
                fieldSize = line.size();
            }
        }
        line.clear();
        return false;
    };

    std::string body;
    bool inBody = false;
    std::vector<char> chunk(64 * 1024);
    for (std::size_t scanned = 0; !inBody && scanned < kHeaderScanLimit;) {
        const std::size_t got = fileio::readUpTo(fd, chunk.data(), chunk.size());
        if (got == 0) {
            break;
        }
        scanned += got;
        std::string_view data(chunk.data(), got);
        while (!data.empty() && !inBody) {
            const std::size_t end = data.find('\n');
            const std::string_view piece = data.substr(0, end);
            line.append(piece.substr(0, mime::kFieldLimit - std::min(line.size(), mime::kFieldLimit)));
            if (end == std::string_view::npos) {
                break;
            }
            data.remove_prefix(end + 1);
            if (endLine()) {
                inBody = true;
                body.assign(data.substr(0, kTextLimit));
            }
        }
    }
    if (!inBody && !line.empty()) {
        endLine();
    }
    if (inBody && body.size() < kTextLimit) {
        const std::size_t start = body.size();
        body.resize(kTextLimit);
        body.resize(start + fileio::readUpTo(fd, body.data() + start, kTextLimit - start));
    }
    return header + "\n\n" + body;
}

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

// What new/ and cur/ looked like at a poll. A message delivered, moved, flagged or removed changes its folder's
// times; as long as neither folder changed, neither did the newest message, and it is not looked for again.
struct FolderState {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    off_t size = 0;
    nlink_t links = 0;

    bool operator==(const FolderState& other) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return present == other.present && device == other.device && inode == other.inode &&
               same(modified, other.modified) && same(changed, other.changed) && size == other.size &&
               links == other.links;
    }
};

using MaildirState = std::array<FolderState, 2>;

MaildirState maildirState(const std::string& maildir) {
    MaildirState state;
    for (std::size_t i = 0; i < state.size(); ++i) {
        struct stat info {};
        if (::stat((maildir + (i == 0 ? "/new" : "/cur")).c_str(), &info) == 0) {
            state[i] = {true, info.st_dev, info.st_ino, info.st_mtim, info.st_ctim, info.st_size, info.st_nlink};
        }
    }
    return state;
}

// Time stamps come from a clock that ticks in steps of milliseconds (two seconds on some file systems): a
// message delivered within the same step as the poll leaves the folder's time as the poll saw it. Only a
// folder unchanged for longer than a step is trusted to show its next change.
bool settled(const MaildirState& state) {
    constexpr time_t kStampStep = 2;
    const time_t now = ::time(nullptr);
    return std::all_of(state.begin(), state.end(), [&](const FolderState& folder) {
        return !folder.present || folder.modified.tv_sec + kStampStep < now;
    });
}

// The last poll's answer per Maildir, with the state it was found in.
struct LastPoll {
    MaildirState state;
    std::optional<ReceivedMail> newest;
};

std::mutex g_lastPollsMutex;
std::map<std::string, LastPoll>& lastPolls() {
    static std::map<std::string, LastPoll> polls;
    return polls;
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
    // Usually it is all there: looking costs three stat calls, creating it a mkdir for every parent.
    const auto isDirectory = [&](const char* part) {
        struct stat info {};
        return ::stat((maildir + part).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    if (isDirectory("/cur") && isDirectory("/new") && isDirectory("/tmp")) {
        return;
    }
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

    const fileio::WriteResult result = fileio::writeThroughTemporary(
        temporary, fileio::TemporaryName::AsGiven, target, message, {.mode = 0600}, fileio::Move::NeverReplacing);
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

namespace {

std::optional<ReceivedMail> findNewestMaildirMail(const std::string& maildir) {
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
        const std::string text = neededParts(fd);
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

} // namespace

std::optional<ReceivedMail> newestMaildirMail(const std::string& maildir) {
    // Taken before the listing: a change during it makes the next poll look again.
    const MaildirState state = maildirState(maildir);
    {
        const std::lock_guard lock(g_lastPollsMutex);
        const auto last = lastPolls().find(maildir);
        if (last != lastPolls().end() && last->second.state == state) {
            return last->second.newest;
        }
    }
    std::optional<ReceivedMail> newest = findNewestMaildirMail(maildir);
    const std::lock_guard lock(g_lastPollsMutex);
    if (settled(state)) {
        lastPolls().insert_or_assign(maildir, LastPoll{state, newest});
    } else {
        lastPolls().erase(maildir);
    }
    return newest;
}

void storeInMaildir(const std::string& maildir, const std::string& message) {
    makeMaildir(maildir);
    deliverToMaildir(maildir, "cur", "S", message);
}

} // namespace mapi
