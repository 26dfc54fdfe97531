#pragma once

#include <ctime>
#include <string>

// Date-times are day numbers counted from 30 December 1899, local time, the time of day as the fraction.
namespace datetext {

/// Days from 1970-01-01 to a civil date (proleptic Gregorian), for time zone arithmetic of one's own.
long long daysFromCivil(long long year, unsigned month, unsigned day);

/// The current local date-time, from Clock::current().
double nowDayNumber();
double dayNumberFromUnix(std::time_t t);
std::time_t unixFromDayNumber(double dayNumber);

/// The C library's short date and long time of the current locale ("14.12.2024 16:05:32" under de_DE),
/// the blank and time left out at exactly midnight; the German form without a locale (C, POSIX).
/// Windows-1252 bytes.
std::string dateTimeText(double dayNumber);

} // namespace datetext
