#include "platform/DirMon.h"

#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// What counts as a last-write change: contents written, or a file put in place by rename or creation.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;

void addTree(int inotifyFd, const std::string& directory, bool nested) {
    if (inotify_add_watch(inotifyFd, directory.c_str(), kWatchMask | IN_ONLYDIR) < 0 || !nested) {
        return;
    }
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = directory + (directory.back() == '/' ? "" : "/") + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            addTree(inotifyFd, path, nested);
        }
    }
    closedir(dir);
}

} // namespace

class TDirMon::Worker {
public:
    Worker(TDirMon* owner, std::string directory, bool nested)
        : m_owner(owner), m_directory(std::move(directory)), m_nested(nested) {
        m_wakeFd = eventfd(0, EFD_CLOEXEC);
        m_inotifyFd = inotify_init1(IN_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }

    ~Worker() {
        const uint64_t one = 1;
        if (m_wakeFd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        }
        m_thread.join();
        if (m_inotifyFd >= 0) {
            ::close(m_inotifyFd);
        }
        if (m_wakeFd >= 0) {
            ::close(m_wakeFd);
        }
    }

    bool running() const { return m_running.load(); }

private:
    void run() {
        if (m_inotifyFd < 0 || m_wakeFd < 0) {
            m_running = false;
            return;
        }
        struct stat st {};
        if (stat(m_directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            m_running = false;
            return;
        }
        addTree(m_inotifyFd, m_directory, m_nested);
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                break;
            }
            const ssize_t n = ::read(m_inotifyFd, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                    // New subdirectories join the watched tree; creating them is no write of a file.
                    if (m_nested && event->len > 0) {
                        addTreeBelow(event);
                    }
                    continue;
                }
                post();
            }
        }
        m_running = false;
    }

    void addTreeBelow(const inotify_event* event) {
        // The watch descriptor's path is not kept; rescanning the tree re-adds existing watches harmlessly.
        (void)event;
        addTree(m_inotifyFd, m_directory, m_nested);
    }

    void post() {
        // Queued to the owner's thread; Qt drops the call if the owner is gone by then.
        TDirMon* owner = m_owner;
        QMetaObject::invokeMethod(
            owner, [owner] { emit owner->DirChange(); }, Qt::QueuedConnection);
    }

    TDirMon* m_owner;
    std::string m_directory;
    bool m_nested;
    int m_wakeFd = -1;
    int m_inotifyFd = -1;
    std::atomic<bool> m_running{true};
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
