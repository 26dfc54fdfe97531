/*
 * Keeps two processes from serving the same request file, by a record lock on a small file in the
 * user's runtime directory. serveAlone works out the request file from the first parameter, and
 * take derives the lock file's name from its normalized path and tries to lock it. The result is a
 * held descriptor, a holder elsewhere or a problem text. Only a holder elsewhere makes serveAlone
 * refuse the run; a problem is reported and the run goes on.
 */
#include "shell/RequestLock.h"

#include "platform/Codec.h"
#include "platform/Paths.h"
#include "shell/Parameters.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace requestlock {
namespace {

std::string withSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

bool isOwnDirectory(const std::string& path, bool privateOnly) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (!privateOnly || (st.st_mode & 077) == 0);
}

// The process named in the lock file by the one that holds it: F_GETLK cannot see into another PID namespace.
pid_t writtenHolder(int fd) {
    char buffer[32] = {};
    // One byte less than the buffer is read, so the text stays zero-terminated for strtol.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(buffer, &end, 10);
    // The number must be followed by its line end: "123\n" gives 123, while a bare "123" gives 0,
    // meaning unknown.
    return end != buffer && *end == '\n' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

void say(const std::string& what, const std::string& description) {
    std::fprintf(stderr, "korvalo: %s: %s\n", what.c_str(), description.c_str());
    std::fflush(stderr);
}

} // namespace

// Different spellings of a path must give one key: "/srv/a/../req" becomes "/srv/req". Only the
// parent directory is resolved through realpath, so the request file need not exist yet; if that
// fails, the normalized path stands.
std::string keyOf(const std::string& requestFile) {
    std::filesystem::path path(requestFile);
    if (path.is_relative()) {
        std::error_code error;
        path = std::filesystem::current_path(error) / path;
    }
    path = path.lexically_normal();
    const std::filesystem::path name = path.filename();
    if (char* real = ::realpath(path.parent_path().c_str(), nullptr); real != nullptr) {
        path = std::filesystem::path(real) / name;
        std::free(real);
    }
    return path.string();
}

std::string runtimeDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        return runtime;
    }
    // Where the session would have pointed it; cron and su leave the variable out.
    const std::string own = "/run/user/" + std::to_string(::geteuid());
    // Mode 0700 passes and 0750 does not; the empty string then makes take report a problem.
    return isOwnDirectory(own, true) ? own : std::string();
}

Lock take(const std::string& requestFile, const std::string& runtimeDirectory) {
    Lock lock;
    if (runtimeDirectory.empty()) {
        lock.problem = "$XDG_RUNTIME_DIR ist nicht gesetzt";
        return lock;
    }
    const std::string directory = withSlash(runtimeDirectory) + "korvalo";
    // An existing entry is accepted here, whatever it is; the ownership test after it decides.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        lock.problem = directory + ": " + std::strerror(errno);
        return lock;
    }
    if (!isOwnDirectory(directory, false)) {
        lock.problem = directory + ": kein eigenes Verzeichnis";
        return lock;
    }
    // A name of fixed length for a path of any length; the path itself is written into the file.
    const std::string key = keyOf(requestFile);
    // SHA-256 gives 64 hex digits, of which the first 32 go into the name.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex().left(32);
    const std::string path = directory + "/request-" + digest.toStdString() + ".lock";
    // The file is opened without O_TRUNC because it may hold the PID of a process that has the
    // lock. O_NOFOLLOW refuses a symbolic link under that name.
    fileio::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        lock.problem = path + ": " + (fd.get() < 0 ? std::strerror(errno) : "keine eigene Datei");
        return lock;
    }
    // A record lock goes with its process however that ends, and no child inherits it.
    struct flock whole {};
    // l_start and l_len stay 0, which covers the whole file however long it grows.
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // F_SETLK returns at once instead of waiting; EACCES and EAGAIN both mean that another process
    // has the lock.
    if (::fcntl(fd.get(), F_SETLK, &whole) != 0) {
        if (errno != EACCES && errno != EAGAIN) {
            lock.problem = path + ": " + std::strerror(errno);
            return lock;
        }
        lock.heldElsewhere = true;
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        // F_GETLK overwrites the structure with the lock in the way, or with F_UNLCK if it has
        // gone meanwhile. Without a usable PID the one written in the file is taken, which may be
        // 0 too.
        lock.holder = ::fcntl(fd.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0
                          ? holder.l_pid
                          : writtenHolder(fd.get());
        return lock;
    }
    // Written only once the lock is held, so a refused process never overwrites the holder's PID.
    // A failed write leaves the lock in force.
    const std::string content = std::to_string(::getpid()) + "\n" + key + "\n";
    if (::ftruncate(fd.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd.get(), content.data(), content.size(), 0);
    }
    // The descriptor must stay open as long as the lock is needed: closing it, or any other
    // descriptor of this process on the same file, drops a record lock.
    lock.file = std::move(fd);
    return lock;
}

bool serveAlone(const std::vector<std::string>& parameters, Lock& lock) {
    if (parameters.empty()) {
        return true;
    }
    const std::string& first = parameters[0];
    std::string requestFile;
    switch (parameters::classify(first)) {
    case parameters::Kind::PolledRequestFile:
        // Without its first character "5/srv/req" names the same file as "/srv/req", so a polling
        // and a watching process meet at one lock.
        requestFile = codec::systemPath(first.substr(1));
        break;
    case parameters::Kind::WatchedRequestFile:
        requestFile = codec::systemPath(first);
        break;
    case parameters::Kind::TemplateKey:
        return true;
    }
    lock = take(requestFile, runtimeDirectory());
    const std::string& shown = requestFile;
    if (lock.heldElsewhere) {
        say("Anfragedatei schon bedient",
            shown + " wird von " +
                (lock.holder > 0 ? "Prozess " + std::to_string(lock.holder) : std::string("einem anderen Prozess")) +
                " bedient");
        return false;
    }
    if (!lock.problem.empty()) {
        say("Anfragedatei nicht gesperrt", lock.problem + "; eine zweite Instanz auf " + shown + " bliebe unbemerkt");
    }
    return true;
}

} // namespace requestlock
