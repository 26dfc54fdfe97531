#include "platform/Termination.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace termination {
namespace {

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_busy = 0;
volatile sig_atomic_t g_watched = 0;
volatile sig_atomic_t g_status = -1;
int g_pipe[2] = {-1, -1};

int exitStatus(int signal) {
    return g_status >= 0 ? g_status : 128 + signal;
}

void onSignal(int signal) {
    if (g_signal != 0) {
        // The second: at once, as the signal's default would.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    g_signal = signal;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
    if (g_busy == 0 && g_watched == 0) {
        ::_exit(exitStatus(signal));
    }
}

} // namespace

void install() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A closed terminal or a reloading service must not cut a send short. Started under nohup, the hang-up
    // stays ignored, as asked.
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
        sigaction(SIGHUP, &action, nullptr);
    }
}

void setBusy(bool busy) {
    g_busy = busy ? 1 : 0;
}

void setStatus(int status) {
    g_status = status;
}

void setWatched(bool watched) {
    g_watched = watched ? 1 : 0;
}

int requested() {
    return g_signal;
}

bool stopRequested() {
    return g_signal != 0 && g_busy == 0;
}

int fd() {
    return g_pipe[0];
}

} // namespace termination
