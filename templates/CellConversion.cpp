/*
 * Turns cell texts into numbers, dates and times, giving nullopt for a text that does not fit as a
 * whole. Dates and times are read by one Scanner passed along by reference: scanDate leaves it
 * where scanTime goes on, and the public functions then check that nothing is left over. toNumber
 * works without it, rewriting the text into a form that std::from_chars accepts. The separators
 * and field order come from Conventions, which systemConventions derives from the C library's
 * locale patterns.
 */
#include "templates/CellConversion.h"

#include "platform/Clock.h"
#include "platform/DateText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <langinfo.h>

namespace cellconv {
namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDay = 25569.0;

// Reads texts the way the grid's conversions read them: numbers are runs of at most four digits, and blanks are
// skipped before every number and separator.
class Scanner {
public:
    // Keeps a view and not a copy, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }

    void skipBlanks() {
        while (!atEnd() && m_text[m_pos] == ' ') {
            ++m_pos;
        }
    }

    bool number(int& value, int& digits) {
        skipBlanks();
        value = 0;
        digits = 0;
        // The limit is on the value, which therefore stays at or below 9999 and cannot overflow:
        // "12345" gives 1234 and leaves the "5". Leading zeros do not use it up, so "00012" is
        // read whole as 12 with five digits.
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])) != 0 && value < 1000) {
            value = value * 10 + (m_text[m_pos] - '0');
            ++digits;
            ++m_pos;
        }
        return digits > 0;
    }

    // On a mismatch just the blanks are consumed, so the caller can try something else at the same
    // place.
    bool character(char c) {
        skipBlanks();
        if (!atEnd() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    /// AM or PM in either case; 0 for AM, 12 for PM, -1 for neither.
    int meridiem() {
        skipBlanks();
        // m_pos does not pass the end, so the unsigned subtraction cannot wrap. Two characters
        // must remain before the second one is read.
        if (m_text.size() - m_pos < 2 || std::toupper(static_cast<unsigned char>(m_text[m_pos + 1])) != 'M') {
            return -1;
        }
        const int first = std::toupper(static_cast<unsigned char>(m_text[m_pos]));
        if (first != 'A' && first != 'P') {
            return -1;
        }
        m_pos += 2;
        return first == 'A' ? 0 : 12;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

int currentYear() {
    const std::time_t now = Clock::current().unixNow();
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::optional<double> encodeDate(int year, int month, int day) {
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it is used as an index into kDaysInMonth.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
        return std::nullopt;
    }
    const int days = kDaysInMonth[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    if (day > days) {
        return std::nullopt;
    }
    // Shifts the count from 1970 to the grid's day zero: 1 January 1970 becomes 25569 and 30
    // December 1899 becomes 0.
    return static_cast<double>(
               datetext::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
           kUnixEpochDay;
}

std::optional<double> scanDate(Scanner& in, const Conventions& conventions) {
    int n1 = 0, n2 = 0, n3 = 0;
    int l1 = 0, l2 = 0, l3 = 0;
    if (!in.number(n1, l1) || !in.character(conventions.dateSeparator) || !in.number(n2, l2)) {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0;
    // A second separator commits the text to a third number: with '.' as separator, "24.12" takes
    // the current year, but "24.12." is refused.
    if (in.character(conventions.dateSeparator)) {
        if (!in.number(n3, l3)) {
            return std::nullopt;
        }
        int yearDigits = l3;
        switch (conventions.dateOrder) {
        case DateOrder::DayMonthYear:
            day = n1, month = n2, year = n3;
            break;
        case DateOrder::MonthDayYear:
            month = n1, day = n2, year = n3;
            break;
        case DateOrder::YearMonthDay:
            year = n1, month = n2, day = n3, yearDigits = l1;
            break;
        }
        // Digits are counted, not the value, so "24" gets a century while "0024" stays the year
        // 24.
        if (yearDigits <= 2) {
            // The century that puts the year within 50 years of this one.
            const int now = currentYear();
            // In 2024, "74" becomes 2074 and stays, while "75" becomes 2075, more than 50 years
            // ahead, and so 1975. In 2060, "05" becomes 2005, too far back, and so 2105.
            year += now / 100 * 100;
            if (year < now - 50) {
                year += 100;
            } else if (year > now + 50) {
                year -= 100;
            }
        }
    } else {
        year = currentYear();
        if (conventions.dateOrder == DateOrder::DayMonthYear) {
            day = n1, month = n2;
        } else {
            month = n1, day = n2;
        }
    }
    // Accepts one closing separator after a full date, as in "24.12.2024."; its absence is no
    // error.
    in.character(conventions.dateSeparator);
    return encodeDate(year, month, day);
}

std::optional<double> scanTime(Scanner& in, const Conventions& conventions) {
    // The AM or PM mark may stand before the hour or after the last number; the later place is
    // tried just when the first had none.
    int base = in.meridiem();
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int digits = 0;
    if (!in.number(hour, digits)) {
        return std::nullopt;
    }
    if (in.character(conventions.timeSeparator) && !in.number(minute, digits)) {
        return std::nullopt;
    }
    if (in.character(conventions.timeSeparator) && !in.number(second, digits)) {
        return std::nullopt;
    }
    // The digits are a count of milliseconds and not a decimal fraction: "1:02:03,5" means 5 ms,
    // not 500.
    if (in.character(conventions.decimalSeparator) && !in.number(millisecond, digits)) {
        return std::nullopt;
    }
    if (base < 0) {
        base = in.meridiem();
    }
    if (base >= 0) {
        if (hour == 0 || hour > 12) {
            return std::nullopt;
        }
        // The remainder turns 12 into 0 before the offset is added: 12 AM is 0, 12 PM is 12 and 1
        // PM is 13.
        hour = hour % 12 + base;
    }
    // Trailing blanks are consumed here because the callers test atEnd() right afterwards.
    in.skipBlanks();
    if (hour > 23 || minute > 59 || second > 59 || millisecond > 999) {
        return std::nullopt;
    }
    // Milliseconds since midnight over those of a day, so 18:00 gives 64800000 / 86400000 = 0.75.
    return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
}

// Finds the first wanted field with a literal character right behind it: "%d.%m.%Y" gives '.'.
// Where fields touch, as in "%d%m%Y", the fallback is returned.
char separatorAfter(const std::string& format, std::string_view fields, char fallback) {
    for (std::size_t i = 0; i + 2 < format.size(); ++i) {
        if (format[i] == '%' && fields.find(format[i + 1]) != std::string_view::npos && format[i + 2] != '%') {
            return format[i + 2];
        }
    }
    return fallback;
}

// The composite conversions of strftime spelled out, so the fields' order and separators can be read.
std::string expanded(const char* format) {
    std::string out;
    for (const char* p = format; p != nullptr && *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] != '\0') {
            switch (p[1]) {
            case 'D':
                out += "%m/%d/%y";
                break;
            case 'F':
                out += "%Y-%m-%d";
                break;
            case 'T':
                out += "%H:%M:%S";
                break;
            case 'R':
                out += "%H:%M";
                break;
            case 'r':
                out += "%I:%M:%S %p";
                break;
            default:
                out += p[0];
                out += p[1];
                break;
            }
            // Skips the conversion letter, which has been dealt with together with its percent
            // sign.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace

Conventions systemConventions() {
    Conventions conventions;
    // Copied into a string at once, since a later nl_langinfo call may overwrite the buffer it
    // returned.
    const std::string date = expanded(nl_langinfo(D_FMT));
    const auto position = [&date](std::string_view fields) {
        for (std::size_t i = 0; i + 1 < date.size(); ++i) {
            if (date[i] == '%' && fields.find(date[i + 1]) != std::string_view::npos) {
                return i;
            }
        }
        // npos is the largest size_t, so a field missing from the pattern sorts behind those
        // present in the comparisons below.
        return std::string::npos;
    };
    const std::size_t day = position("de");
    const std::size_t month = position("mbB");
    const std::size_t year = position("yY");
    if (year < month && year < day) {
        conventions.dateOrder = DateOrder::YearMonthDay;
    } else if (month < day) {
        conventions.dateOrder = DateOrder::MonthDayYear;
    } else {
        conventions.dateOrder = DateOrder::DayMonthYear;
    }
    conventions.dateSeparator = separatorAfter(date, "demyY", '/');
    conventions.timeSeparator = separatorAfter(expanded(nl_langinfo(T_FMT)), "HIklM", ':');
    const char* radix = nl_langinfo(RADIXCHAR);
    conventions.decimalSeparator = radix != nullptr && radix[0] != '\0' ? radix[0] : '.';
    return conventions;
}

std::optional<double> toNumber(std::string_view text, const Conventions& conventions) {
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
    };
    std::string plain; // the same number with '.' as its radix character, which from_chars reads in any locale
    const auto digits = [&] {
        std::size_t count = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            plain += text[i++];
            ++count;
        }
        return count;
    };
    const auto sign = [&] {
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            // A plus sign is accepted but not copied, because from_chars does not take one before
            // a number.
            if (text[i] == '-') {
                plain += '-';
            }
            ++i;
        }
    };
    skipBlanks();
    sign();
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == conventions.decimalSeparator) {
        ++i;
        plain += '.';
        mantissa += digits();
    }
    // Digits on both sides of the separator are counted together, so ",5" and "5," pass with a
    // decimal comma and a lone "," does not.
    if (mantissa == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        plain += 'e';
        sign();
        if (digits() == 0) {
            return std::nullopt;
        }
    }
    skipBlanks();
    // Grouped digits end here: with a decimal comma, "1.000" stops at the point and is refused.
    if (i != text.size()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // An exponent beyond the range of double, as in "1e999", is reported by from_chars and gives
    // nullopt. For comparison, " -1,5e+3 " becomes "-1.5e3" and yields -1500.
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> toDateTime(std::string_view text, const Conventions& conventions) {
    Scanner in(text);
    const auto date = scanDate(in, conventions);
    if (!date) {
        return std::nullopt;
    }
    in.skipBlanks();
    if (in.atEnd()) {
        return date;
    }
    const auto time = scanTime(in, conventions);
    if (!time || !in.atEnd()) {
        return std::nullopt;
    }
    // Before day zero the time is subtracted, so the whole part still names the day: 29 December
    // 1899, 18:00 is -1 - 0.75 = -1.75.
    return *date < 0 ? *date - *time : *date + *time;
}

std::optional<double> toTime(std::string_view text, const Conventions& conventions) {
    Scanner in(text);
    const auto time = scanTime(in, conventions);
    if (!time || !in.atEnd()) {
        return std::nullopt;
    }
    return time;
}

} // namespace cellconv
