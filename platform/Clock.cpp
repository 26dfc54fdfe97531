/*
 * Holds the one clock the program reads, as a plain pointer without ownership: a clock that is set
 * must outlive its time as the current one.
 */
#include "platform/Clock.h"

#include "platform/DateText.h"

namespace {

class SystemClock : public Clock {
public:
    std::time_t unixNow() const override { return std::time(nullptr); }
};

const SystemClock g_systemClock;
const Clock* g_current = &g_systemClock;

} // namespace

double Clock::now() const {
    return datetext::dayNumberFromUnix(unixNow());
}

const Clock& Clock::current() {
    return *g_current;
}

const Clock* Clock::setCurrent(const Clock* clock) {
    const Clock* previous = g_current;
    g_current = clock != nullptr ? clock : &g_systemClock;
    // The system clock is reported as nullptr, which setCurrent takes back as the system clock.
    return previous == &g_systemClock ? nullptr : previous;
}
