// One inbox poll after another through the core's account, as the last-mail monitor's timer does them:
//   inbox_poll PROFILES_INI POLLS
// prints "name value" lines: the logon, the first poll, the median and 90th percentile of the others, the
// client's writes (one per IMAP command) of the first and of a steady poll, and the resident memory before
// and after the polls.
#include "transport/Mapi.h"
#include "transport/Profile.h"
#include "transport/RemoteAccount.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

std::atomic<long> g_writes{0};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

} // namespace

// libcurl writes every command through send(); this definition comes first in the lookup order.
extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const Send real = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "send"));
    ++g_writes;
    return real(fd, buffer, length, flags);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROFILES_INI POLLS\n", argv[0]);
        return 2;
    }
    const int polls = std::max(2, std::atoi(argv[2]));
    try {
        mapi::RemoteAccount account(mapi::loadProfile(argv[1], "Microsoft Outlook"));
        auto start = Clock::now();
        account.connect();
        std::printf("logon_ms %.3f\n", msSince(start));

        long writes = g_writes;
        start = Clock::now();
        const bool found = account.newestInboxMail().has_value();
        std::printf("first_poll_ms %.3f\nfirst_poll_writes %ld\nfound %d\n", msSince(start), g_writes - writes,
                    found ? 1 : 0);

        const long rssBefore = residentKb();
        std::vector<double> times;
        std::vector<double> writesPerPoll;
        times.reserve(static_cast<std::size_t>(polls));
        for (int i = 1; i < polls; ++i) {
            writes = g_writes;
            start = Clock::now();
            account.newestInboxMail();
            times.push_back(msSince(start));
            writesPerPoll.push_back(static_cast<double>(g_writes - writes));
        }
        std::printf("poll_median_ms %.3f\npoll_p90_ms %.3f\npoll_writes %.0f\n", percentile(times, 0.5),
                    percentile(times, 0.9), percentile(writesPerPoll, 0.5));
        std::printf("rss_before_kb %ld\nrss_after_kb %ld\npolls %d\n", rssBefore, residentKb(), polls);
        account.disconnect();
    } catch (const mapi::Error& error) {
        std::fprintf(stderr, "inbox_poll: %s\n", error.what());
        return 1;
    }
    return 0;
}
