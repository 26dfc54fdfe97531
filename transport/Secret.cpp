#include "transport/Secret.h"

#include "platform/FileIo.h"
#include "transport/Mapi.h"
#include "transport/Profile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace mapi {
namespace {

constexpr std::size_t kMaxSecretFile = 64 * 1024;

std::string_view firstLine(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) {
        text.remove_suffix(1);
    }
    return text;
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

void openPipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw Error(std::string("Pipe kann nicht angelegt werden: ") + std::strerror(errno));
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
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

void wipe(std::string& text) {
    explicit_bzero(text.data(), text.size());
    text.clear();
}

Secret secretFromFile(const std::string& path) {
    const std::string name = quoted(path);
    // Non-blocking, so a FIFO put in its place is refused below instead of waiting for a writer forever.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        throw Error("Kennwortdatei " + name + " kann nicht ge\xF6" + "ffnet werden: " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw Error("Kennwortdatei " + name + " ist keine gew\xF6hnliche Datei");
    }
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw Error("Kennwortdatei " + name + " ist auch f\xFCr andere zug\xE4nglich (Rechte " + mode +
                    "); nur ihr Eigent\xFCmer darf sie lesen (chmod 600)");
    }
    if (info.st_uid != ::geteuid()) {
        throw Error("Kennwortdatei " + name + " geh\xF6rt einem anderen Benutzer");
    }
    // A fixed buffer never reallocates, so no stray copy of the secret is left behind in freed memory.
    std::unique_ptr<char[]> buffer(new char[kMaxSecretFile]);
    const std::size_t size = fileio::readUpTo(fd.get(), buffer.get(), kMaxSecretFile);
    Secret secret(firstLine(std::string_view(buffer.get(), size)));
    explicit_bzero(buffer.get(), kMaxSecretFile);
    if (secret.size() == 0) {
        throw Error("Kennwortdatei " + name + " enth\xE4lt kein Kennwort");
    }
    return secret;
}

Secret secretFromCommand(const std::string& key, const std::string& commandLine) {
    const std::vector<std::string> argv = splitCommandLine(commandLine);
    if (argv.empty()) {
        throw Error("Schl\xFCssel " + quoted(key) + " nennt kein Programm");
    }
    const std::string program = quoted(argv.front());
    ProgramOptions options;
    options.captureOutput = true;
    ProgramResult result = runProgram(argv, {}, options);
    Secret secret(firstLine(result.output));
    wipe(result.output);
    if (result.timedOut) {
        throw Error(key + " " + program + " antwortete nicht rechtzeitig");
    }
    if (result.exitStatus != 0) {
        throw Error(key + " " + program + " endete mit Status " + std::to_string(result.exitStatus));
    }
    if (secret.size() == 0) {
        throw Error(key + " " + program + " lieferte nichts");
    }
    return secret;
}

} // namespace

Secret::Secret(std::string_view value) : m_data(new char[value.size() + 1]), m_size(value.size()) {
    std::memcpy(m_data.get(), value.data(), value.size());
    m_data[value.size()] = '\0';
}

Secret::Secret(Secret&& other) noexcept : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

Secret::~Secret() {
    wipe();
}

void Secret::wipe() noexcept {
    if (m_data) {
        explicit_bzero(m_data.get(), m_size + 1);
    }
    m_data.reset();
    m_size = 0;
}

Secret readSecret(const Profile& profile) {
    switch (profile.secretKind) {
    case SecretKind::PasswordFile:
        return secretFromFile(profile.secretSource);
    case SecretKind::PasswordCommand:
        return secretFromCommand("password-command", profile.secretSource);
    case SecretKind::OAuth2TokenCommand:
        return secretFromCommand("oauth2-token-command", profile.secretSource);
    case SecretKind::None:
        break;
    }
    return Secret();
}

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                word.push_back(c);
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word.push_back(line[++i]);
            inWord = true;
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else {
                word.push_back(c);
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (quote != 0) {
        throw Error("Befehlszeile mit offenem Anf\xFChrungszeichen");
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input, const ProgramOptions& options) {
    if (argv.empty()) {
        throw Error("Kein Programm angegeben");
    }
    Pipe in, out, err;
    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!input.empty()) {
        openPipe(in);
    }
    if (options.captureOutput) {
        openPipe(out);
    }
    if (options.captureErrors) {
        openPipe(err);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.empty() ? devNull.get() : in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, options.captureOutput ? out.write.get() : devNull.get(), 1);
    if (options.captureErrors) {
        posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    }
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
        throw Error("Programm " + quoted(argv.front()) + " kann nicht gestartet werden: " + std::strerror(spawned));
    }
    in.read.reset();
    out.write.reset();
    err.write.reset();

    ProgramResult result;
    result.output.reserve(options.maxOutput);
    std::string errors;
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
            Fd& source = i == 1 ? out.read : err.read;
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
    result.firstErrorLine = std::string(firstLine(errors));
    return result;
}

} // namespace mapi
