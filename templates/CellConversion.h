#pragma once

#include <optional>
#include <string>
#include <string_view>

// Conversions of cell texts to numbers, dates and times by the system's conventions, as the grid sorts and
// validates them. Date-times are day numbers counted from 30 December 1899, the time of day as the fraction.
namespace cellconv {

enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

struct Conventions {
    char dateSeparator = '.';
    char timeSeparator = ':';
    char decimalSeparator = ',';
    DateOrder dateOrder = DateOrder::DayMonthYear;
};

/// The conventions of the C library's current locale (short date format, time format, radix character).
Conventions systemConventions();

/// Blanks, a sign, digits with at most one decimal separator, an exponent, blanks; nothing else.
std::optional<double> toNumber(std::string_view text, const Conventions& conventions);
/// A date of two or three numbers in the convention's order and separator (the current year when it has two;
/// a year of two digits lies within 50 years of the current one), optionally followed by a time.
std::optional<double> toDateTime(std::string_view text, const Conventions& conventions);
/// Hours, optional minutes and seconds (and milliseconds after the decimal separator), optional AM or PM.
std::optional<double> toTime(std::string_view text, const Conventions& conventions);

} // namespace cellconv
