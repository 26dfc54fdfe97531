#include "platform/DirMon.h"

#include "platform/Codec.h"

#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// What counts as a last-write change: a file closed after writing, put in place by rename, or given a new time
// stamp. Not every single write (IN_MODIFY) nor a file's creation: a check then would find the file still open
// and half-written, and its writer's close comes anyway. Creations are watched for new directories, moves out
// to let go of the watches of directories that leave the tree.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB | IN_MOVED_FROM | IN_ONLYDIR;
constexpr uint32_t kFileChange = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB;

// File systems of kernel objects rather than files: their entries have no last-write times that programs set,
// and /proc and /sys alone hold tens of thousands of directories. Only the watched directory itself may lie
// on one.
bool holdsKernelObjects(int dirFd) {
    struct statfs fs {};
    if (fstatfs(dirFd, &fs) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
    case BINFMTFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case NSFS_MAGIC:
    case 0x62656570UL: // configfs
    case 0x65735543UL: // fusectl
    case 0x19800202UL: // mqueue
        return true;
    default:
        return false;
    }
}

std::string joined(const std::string& directory, const char* name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path + name;
}

} // namespace

class TDirMon::Worker {
public:
    Worker(TDirMon* owner, std::string directory, bool nested)
        : m_owner(owner), m_directory(std::move(directory)), m_nested(nested),
          m_pending(std::make_shared<std::atomic<bool>>(false)) {
        m_wakeFd = eventfd(0, EFD_CLOEXEC);
        if (m_wakeFd < 0) {
            throw std::runtime_error("CreateMutex failed");
        }
        m_inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_inotifyFd < 0) {
            // Without an instance (fs.inotify.max_user_instances) nothing can be watched: a look every second.
            fallBack(errno, "fs.inotify.max_user_instances");
        } else if (!watchTop()) {
            if (errno == ENOSPC) {
                fallBack(errno, "fs.inotify.max_user_watches");
            } else {
                lost(errno);
            }
        }
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            closeFds();
            throw std::runtime_error("CreateThread failed");
        }
    }

    ~Worker() {
        m_stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
        closeFds();
    }

    bool running() const { return m_running.load(); }
    int watchCount() const { return m_watchCount.load(); }

private:
    /// Watching: the tree is watched. Waiting: the directory is gone (or was never there) and is looked for every
    /// second. Polling: the system gives no watch at all; a change is reported every second instead.
    enum class Mode { Watching, Waiting, Polling };
    static constexpr int kLookEveryMs = 1000;

    void closeFds() {
        if (m_inotifyFd >= 0) {
            ::close(m_inotifyFd);
        }
        ::close(m_wakeFd);
    }

    /// Watches the directory itself; before Start returns, so a change made after it is never missed, and again
    /// when it comes back. false (errno set) when the system refuses.
    bool watchTop() {
        struct stat st {};
        if (stat(m_directory.c_str(), &st) != 0) {
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        m_topWatch = inotify_add_watch(m_inotifyFd, m_directory.c_str(), kWatchMask | IN_DELETE_SELF | IN_MOVE_SELF);
        if (m_topWatch < 0) {
            return false;
        }
        remember(m_topWatch, m_directory);
        m_watchCount = 1;
        m_mode = Mode::Watching;
        return true;
    }

    void run() {
        if (m_mode == Mode::Watching && m_nested) {
            addTree(m_directory, true);
        }
        alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
            const int ready = poll(fds, m_inotifyFd >= 0 ? 2 : 1, m_mode == Mode::Watching ? -1 : kLookEveryMs);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                break;
            }
            if (ready == 0) {
                lookAgain();
                continue;
            }
            // Everything the kernel has queued is read before the next wait. A burst of events for the same
            // write becomes one report; under a steady stream each read still reports, so none waits long.
            while (!m_stopping) {
                const ssize_t n = ::read(m_inotifyFd, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                bool changed = false;
                for (ssize_t offset = 0; offset < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    changed = handle(*event) || changed;
                }
                if (changed) {
                    post();
                }
            }
        }
        m_running = false;
    }

    /// A second without events outside the watching mode.
    void lookAgain() {
        if (m_mode == Mode::Polling) {
            post();
            return;
        }
        if (!watchTop()) {
            return;
        }
        if (m_nested) {
            addTree(m_directory, true);
        }
        say("\xC3\x9C"
            "berwachung wieder aufgenommen",
            codec::ansiToUtf8(m_directory) + " ist wieder da");
        m_toldLost = false;
        // Whatever came into it before the watch did is a change.
        post();
    }

    /// Whether the event is a change to report.
    bool handle(const inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            // Events were lost; any of them may have been the request.
            return true;
        }
        if (event.wd == m_topWatch && m_topWatch >= 0 &&
            (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
            loseTree();
            lost(ENOENT);
            // The request file went with it: a check finds it gone, and its return is a new request.
            return true;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            forget(event.wd);
            return false;
        }
        if ((event.mask & IN_ISDIR) == 0) {
            return (event.mask & kFileChange) != 0;
        }
        if (!m_nested || event.len == 0) {
            return false;
        }
        const auto parent = m_paths.find(event.wd);
        if (parent == m_paths.end()) {
            return false;
        }
        const std::string path = joined(parent->second, event.name);
        if ((event.mask & IN_MOVED_FROM) != 0) {
            unwatchTree(path);
            return false;
        }
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            // Only the new subtree is walked. Files made in it before its watch existed have no event: they
            // count as a change.
            return addTree(path, false);
        }
        return false;
    }

    /// Lets go of every watch: the directory itself is gone, or no longer where it was.
    void loseTree() {
        for (const auto& entry : m_paths) {
            inotify_rm_watch(m_inotifyFd, entry.first);
        }
        m_paths.clear();
        m_byPath.clear();
        m_watchCount = 0;
        m_topWatch = -1;
        m_mode = Mode::Waiting;
    }

    /// Watches directory and every directory below it. Returns whether the walk came across anything but
    /// directories.
    bool addTree(const std::string& directory, bool isTop) {
        bool sawFiles = false;
        std::unordered_set<int> walked; // a directory reached twice (bind mounts) is walked once
        std::vector<std::string> stack{directory};
        // A walk of a large tree ends early when the monitor stops.
        while (!stack.empty() && !m_stopping) {
            const std::string path = std::move(stack.back());
            stack.pop_back();
            const bool top = isTop && path == directory;
            const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
            if (dirFd < 0) {
                continue;
            }
            if (!top && holdsKernelObjects(dirFd)) {
                ::close(dirFd);
                continue;
            }
            int wd = top ? m_topWatch : -1;
            if (!top) {
                wd = inotify_add_watch(m_inotifyFd, path.c_str(), kWatchMask | IN_DONT_FOLLOW);
                if (wd < 0) {
                    ::close(dirFd);
                    if (errno == ENOSPC) {
                        refused();
                        // No further watch would be granted now; what is watched stays watched.
                        return sawFiles;
                    }
                    continue;
                }
            }
            if (!walked.insert(wd).second) {
                ::close(dirFd);
                continue;
            }
            if (remember(wd, path)) {
                ++m_watchCount;
            }
            DIR* dir = fdopendir(dirFd);
            if (dir == nullptr) {
                ::close(dirFd);
                continue;
            }
            while (const dirent* entry = readdir(dir)) {
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                    continue;
                }
                unsigned char type = entry->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                        continue;
                    }
                    type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
                }
                if (type == DT_DIR) {
                    stack.push_back(joined(path, name));
                } else {
                    sawFiles = true;
                }
            }
            closedir(dir);
        }
        return sawFiles;
    }

    /// Lets go of the watches of a directory that left the tree and of everything below it. Found through the
    /// index by path, so a move costs what the moved subtree has, however large the rest of the tree is.
    void unwatchTree(const std::string& directory) {
        std::vector<int> gone;
        const auto collect = [&](const std::string& from, const std::string& to) {
            for (auto it = m_byPath.lower_bound({from, INT_MIN}); it != m_byPath.end() && it->first < to; ++it) {
                gone.push_back(it->second);
            }
        };
        // "dir/" up to "dir0" holds exactly what lies below dir ('0' follows '/').
        collect(directory, directory + '\0');
        collect(directory + '/', directory + '0');
        for (const int wd : gone) {
            inotify_rm_watch(m_inotifyFd, wd);
            forget(wd);
        }
    }

    /// Records where a watch is; false when the watch was known already (then under its new path).
    bool remember(int wd, const std::string& path) {
        const auto [entry, added] = m_paths.try_emplace(wd, path);
        if (!added) {
            m_byPath.erase({entry->second, wd});
            entry->second = path;
        }
        m_byPath.emplace(path, wd);
        return added;
    }

    void forget(int wd) {
        const auto entry = m_paths.find(wd);
        if (entry != m_paths.end()) {
            m_byPath.erase({entry->second, wd});
            m_paths.erase(entry);
            --m_watchCount;
        }
    }

    /// One line "korvalo: <what>: <description>" on standard error; texts in UTF-8.
    static void say(const std::string& what, const std::string& description) {
        std::fprintf(stderr, "korvalo: %s: %s\n", what.c_str(), description.c_str());
        std::fflush(stderr);
    }

    /// The directory cannot be watched (gone, never there, not a directory, closed to us): said once until it is
    /// watched again; it is looked for every second.
    void lost(int error) {
        m_mode = Mode::Waiting;
        if (m_toldLost) {
            return;
        }
        m_toldLost = true;
        say("\xC3\x9C"
            "berwachung verloren",
            codec::ansiToUtf8(m_directory) + ": " + std::strerror(error) + "; es wird jede Sekunde wieder gesucht");
    }

    /// The system gives no watch (limit named by setting): every second counts as a change, so whoever listens
    /// still looks.
    void fallBack(int error, const char* setting) {
        m_mode = Mode::Polling;
        m_watchCount = 0;
        say("\xC3\x9C"
            "berwachung nicht m\xC3\xB6glich",
            codec::ansiToUtf8(m_directory) + ": " + std::strerror(error) + " (" + setting +
                "); stattdessen wird jede Sekunde nachgesehen");
    }

    void refused() {
        if (m_toldRefusal) {
            return;
        }
        m_toldRefusal = true;
        const std::string directory = codec::ansiToUtf8(m_directory);
        std::fprintf(stderr,
                     "Korvalo: Das System \xC3\xBC"
                     "berwacht keine weiteren Verzeichnisse unter %s (fs.inotify.max_user_watches); "
                     "die schon \xC3\xBC"
                     "berwachten bleiben \xC3\xBC"
                     "berwacht.\n",
                     directory.c_str());
        std::fflush(stderr);
    }

    void post() {
        // Only one report waits in the owner's queue at a time. The flag drops before the signal, so a change
        // after that point brings a report of its own.
        if (m_pending->exchange(true)) {
            return;
        }
        TDirMon* owner = m_owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, pending = m_pending] {
                pending->store(false);
                emit owner->DirChange();
            },
            Qt::QueuedConnection);
    }

    TDirMon* m_owner;
    std::string m_directory;
    bool m_nested;
    std::shared_ptr<std::atomic<bool>> m_pending;
    int m_wakeFd = -1;
    int m_inotifyFd = -1;
    int m_topWatch = -1;
    // Only the worker thread touches these once it runs.
    Mode m_mode = Mode::Waiting;
    std::unordered_map<int, std::string> m_paths;
    // The same watches ordered by path, so a subtree is one range of it.
    std::set<std::pair<std::string, int>> m_byPath;
    bool m_toldLost = false;
    std::atomic<int> m_watchCount{0};
    bool m_toldRefusal = false;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

TDirMon::TDirMon(QObject* parent) : QObject(parent) {}

TDirMon::~TDirMon() {
    Stop();
}

void TDirMon::setDirectory(const std::string& directory) {
    if (directory == m_directory) {
        return;
    }
    const bool wasActive = m_worker != nullptr;
    Stop();
    m_directory = directory;
    if (wasActive) {
        Start();
    }
}

bool TDirMon::Active() const {
    return m_worker != nullptr && m_worker->running();
}

void TDirMon::Start() {
    if (m_worker) {
        return;
    }
    m_worker = std::make_unique<Worker>(this, m_directory, m_nested);
}

void TDirMon::Stop() {
    m_worker.reset();
}

int TDirMon::watchCount() const {
    return m_worker ? m_worker->watchCount() : 0;
}
