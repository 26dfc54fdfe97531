#pragma once

#include <ctime>

/// The time the program reads: the system clock, or one a test sets. Logic that depends on time (the inbox
/// poll, the request check, the log's time stamps) asks Clock::current().
class Clock {
public:
    virtual ~Clock() = default;
    /// Seconds since 1970-01-01 UTC.
    virtual std::time_t unixNow() const = 0;
    /// Local date-time as a day number (days since 30 December 1899, the time of day as the fraction).
    double now() const;

    static const Clock& current();
    /// Installs a clock (nullptr restores the system clock); returns the previous one.
    static const Clock* setCurrent(const Clock* clock);
};

/// A clock that stands still until it is set or advanced.
class SettableClock : public Clock {
public:
    explicit SettableClock(std::time_t unixTime = 0) : m_now(unixTime) {}
    std::time_t unixNow() const override { return m_now; }
    void set(std::time_t unixTime) { m_now = unixTime; }
    void advance(std::time_t seconds) { m_now += seconds; }

private:
    std::time_t m_now;
};

/// Installs a clock for one scope; the previous one comes back at its end.
class ScopedClock {
public:
    explicit ScopedClock(const Clock& clock) : m_previous(Clock::setCurrent(&clock)) {}
    ~ScopedClock() { Clock::setCurrent(m_previous); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* m_previous;
};
