/*
 * Converts between Unix time, day numbers in local time and date-time text. Two integer calendar
 * routines, each the reverse of the other, carry the date part, and brokenDown splits a day number
 * into calendar fields for both unixFromDayNumber and dateTimeText. The text follows the process's
 * LC_TIME locale, and monitor/LastMailFile.cpp recognizes its own files by the same formats, so a
 * change of format here must be made there too.
 */
#include "platform/DateText.h"

#include "platform/Clock.h"
#include "platform/Codec.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <langinfo.h>
#include <string_view>

namespace datetext {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDay = 25569.0;

// Counts from 1 March of year 0, in eras of 400 years or 146097 days, so that a leap day is the
// last day of its year. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1
// January 1970.
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Calendar fields of a day number, rounded to the second (a time that rounds up to 24:00 is the next midnight).
std::tm brokenDown(double dayNumber) {
    // floor, not truncation, keeps the time of day from being negative: -1.25 is day -2 at 18:00.
    const double whole = std::floor(dayNumber);
    long long seconds = std::llround((dayNumber - whole) * kSecondsPerDay);
    long long day = static_cast<long long>(whole) - static_cast<long long>(kUnixEpochDay);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(day, y, m, d);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = static_cast<int>(m) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(seconds / 3600);
    tm.tm_min = static_cast<int>(seconds / 60 % 60);
    tm.tm_sec = static_cast<int>(seconds % 60);
    // The remainder of a negative day is as low as -6; adding 11 keeps the sum positive. Day 0
    // gives 4, day -1 gives 3.
    tm.tm_wday = static_cast<int>((day % 7 + 11) % 7); // 1970-01-01 was a Thursday
    return tm;
}

bool isCLocale(const char* name) {
    if (name == nullptr) {
        return true;
    }
    const std::string_view locale(name);
    return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

} // namespace

long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // January and February count as months 10 and 11 of the year before, matching civilFromDays.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

double dayNumberFromUnix(std::time_t t) {
    std::tm local{};
    // The day number holds local wall-clock time, so a difference across a daylight saving change
    // is not the time elapsed.
    localtime_r(&t, &local);
    const long long days = daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                         static_cast<unsigned>(local.tm_mday));
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    return static_cast<double>(days) + kUnixEpochDay + seconds / kSecondsPerDay;
}

double nowDayNumber() {
    return Clock::current().now();
}

std::time_t unixFromDayNumber(double dayNumber) {
    std::tm local = brokenDown(dayNumber);
    // Lets mktime find out whether daylight saving applies on that date; a fixed 0 would shift
    // summer times by an hour.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::string dateTimeText(double dayNumber) {
    const std::tm tm = brokenDown(dayNumber);
    // Under cron or a service without a locale the C library would write American dates into files that desktop
    // runs fill with German ones; whoever reads the log or the last-mail file must meet one format.
    const bool withoutLocale = isCLocale(std::setlocale(LC_TIME, nullptr));
    std::string format = withoutLocale ? "%d.%m.%Y" : nl_langinfo(D_FMT);
    // Midnight is written as the date alone: without a locale 25569.0 gives "01.01.1970" and
    // 25569.5 gives "01.01.1970 12:00:00".
    if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) {
        format += ' ';
        format += withoutLocale ? "%H:%M:%S" : nl_langinfo(T_FMT);
    }
    char buffer[128];
    // strftime returns 0 when the buffer is too small, and the text is then empty.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
    const std::string text(buffer, n);
    const char* codeset = nl_langinfo(CODESET);
    // strftime writes in the locale's code set while the program's texts are Windows-1252; only
    // UTF-8 is converted, other code sets pass unchanged.
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) {
        return codec::utf8ToAnsi(text);
    }
    return text;
}

} // namespace datetext
