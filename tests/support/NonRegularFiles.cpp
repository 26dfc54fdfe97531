#include "support/NonRegularFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

Fifo::Fifo(std::string path) : m_path(std::move(path)) {
    if (::mkfifo(m_path.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << m_path << ": " << std::strerror(errno);
    }
}

Fifo::~Fifo() {
    ::unlink(m_path.c_str());
}

void Fifo::release() {
    // Fails (ENXIO) while nobody has it open for reading; then nobody waits on it either.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
}

BoundedRun runBesideFifo(Fifo& fifo, const std::function<void()>& call, std::chrono::milliseconds timeout) {
    std::future<std::string> done = std::async(std::launch::async, [&call]() -> std::string {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    });
    BoundedRun run;
    run.endedInTime = done.wait_for(timeout) == std::future_status::ready;
    // A reader that opened the FIFO may wait in read() next: release until the call is over.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        fifo.release();
    }
    run.error = done.get();
    return run;
}

} // namespace testsupport
