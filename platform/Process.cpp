#include "platform/Process.h"

#include "platform/FileIo.h"
#include "platform/Text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace process {
namespace {

struct Pipe {
    fileio::UniqueFd read;
    fileio::UniqueFd write;
};

bool openPipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return true;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writing into the pipe of a program that already quit raises SIGPIPE, which must not end the program.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &m_previous);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        const timespec zero{};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

private:
    sigset_t m_previous{};
};

} // namespace

Result run(const std::vector<std::string>& argv, std::string_view input, const Options& options) {
    Result result;
    if (argv.empty()) {
        result.failure = "Kein Programm angegeben";
        return result;
    }
    Pipe in, out, err;
    fileio::UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if ((!input.empty() && !openPipe(in)) || (options.captureOutput && !openPipe(out)) ||
        (options.captureErrors && !openPipe(err))) {
        result.failure = std::string("Pipe kann nicht angelegt werden: ") + std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.empty() ? devNull.get() : in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, options.captureOutput ? out.write.get() : devNull.get(), 1);
    if (options.captureErrors) {
        posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    }
    // The program gets standard input, output and error and nothing else, whatever a library opened without
    // close-on-exec (libcurl's socket pairs, for one).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const bool searchPath = argv.front().find('/') == std::string::npos;
    const int spawned = searchPath ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ)
                                   : posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        result.failure =
            "Programm " + text::quoted(argv.front()) + " kann nicht gestartet werden: " + std::strerror(spawned);
        return result;
    }
    in.read.reset();
    out.write.reset();
    err.write.reset();

    result.output.reserve(options.maxOutput);
    std::string errors;
    errors.reserve(1024); // never moved, so nothing of it stays behind unwiped
    const SigpipeBlock sigpipeBlock;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::size_t written = 0;
    if (in.write.get() >= 0) {
        setNonBlocking(in.write.get());
    }
    char chunk[4096];
    while (in.write.get() >= 0 || out.read.get() >= 0 || err.read.get() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd fds[3] = {{in.write.get(), POLLOUT, 0}, {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            const ssize_t put = ::write(in.write.get(), input.data() + written, input.size() - written);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
            }
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                in.write.reset();
            }
        }
        for (int i : {1, 2}) {
            if (fds[i].revents == 0) {
                continue;
            }
            fileio::UniqueFd& source = i == 1 ? out.read : err.read;
            const ssize_t got = ::read(source.get(), chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                source.reset();
                continue;
            }
            const std::string_view data(chunk, static_cast<std::size_t>(got));
            if (i == 1) {
                const std::size_t room = options.maxOutput - result.output.size();
                result.output.append(data.substr(0, room));
                result.outputTruncated = result.outputTruncated || data.size() > room;
            } else if (errors.size() < 1024) {
                errors.append(data.substr(0, 1024 - errors.size()));
            }
        }
        explicit_bzero(chunk, sizeof chunk);
    }
    in.write.reset();
    out.read.reset();
    err.read.reset();

    if (result.timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (done == 0) {
            // A program that closed its output may still be running; it gets the same deadline.
            if (!result.timedOut && std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                ::kill(pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.firstErrorLine = std::string(text::firstLine(errors));
    // A password command may have said its secret there.
    explicit_bzero(errors.data(), errors.size());
    return result;
}

} // namespace process
