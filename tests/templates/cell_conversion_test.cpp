/*
 * Checks how cell texts become numbers, dates and times, how the grid's edit masks become Qt input
 * masks, and which questions a doubtful cell value raises. Most tests walk a table of texts with
 * expected results and stream the text into the failure message, so a failing row can be told
 * apart. An empty optional in a table means the text must be refused. The fixture installs a
 * settable clock, because dates without a year or with a two-digit one depend on the current date.
 */
#include "platform/Clock.h"
#include "platform/DateText.h"
#include "templates/CellConversion.h"
#include "templates/CellValidation.h"
#include "templates/EditMask.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

namespace {

using cellconv::Conventions;
using cellconv::DateOrder;

// The fields are date separator, time separator, decimal separator and date order. The case tables
// hold references to these constants, which is fine because they outlive the tests.
const Conventions kGerman{'.', ':', ',', DateOrder::DayMonthYear};
const Conventions kAmerican{'/', ':', '.', DateOrder::MonthDayYear};
const Conventions kIso{'-', ':', '.', DateOrder::YearMonthDay};

// Expected value of a date at midnight: a whole number of days, to which hm() adds the time as a
// fraction.
double day(int y, unsigned m, unsigned d) {
    return static_cast<double>(datetext::daysFromCivil(y, m, d)) + 25569.0;
}

// Share of a day: hm(18, 30) is (64800 + 1800) / 86400, about 0.7708.
double hm(int h, int m, int s = 0) {
    return (h * 3600.0 + m * 60.0 + s) / 86400.0;
}

// 15 June 2026, noon UTC: the current year for dates without one.
class CellConversionTest : public ::testing::Test {
protected:
    // The order of the two members matters: the scope is built from the clock, so the clock must
    // be constructed before it and destroyed after it.
    SettableClock m_clock{1781524800};
    ScopedClock m_scope{m_clock};
};

// Blanks around a number are ignored and blanks inside it are not. A digit may be missing on one
// side of the separator, as in ",5" and "5,", but not on both. Forms that C's own number parsing
// takes, such as "0x10" and "inf", are refused, and so is the overflowing "1e999".
TEST_F(CellConversionTest, Numbers) {
    const struct {
        const char* text;
        const Conventions& conventions;
        std::optional<double> value;
    } cases[] = {
        {"10", kGerman, 10},
        {" -2,5 ", kGerman, -2.5},
        {"+3", kGerman, 3},
        {"1,5E3", kGerman, 1500},
        {"2e-2", kGerman, 0.02},
        {",5", kGerman, 0.5},
        {"5,", kGerman, 5},
        {"2.5", kAmerican, 2.5},
        {"2.5", kGerman, std::nullopt}, // the other locale's radix character
        {"1.000", kGerman, std::nullopt},
        {"", kGerman, std::nullopt},
        {" ", kGerman, std::nullopt},
        {",", kGerman, std::nullopt},
        {"1e", kGerman, std::nullopt},
        {"0x10", kGerman, std::nullopt},
        {"1 2", kGerman, std::nullopt},
        {"inf", kGerman, std::nullopt},
        {"1e999", kGerman, std::nullopt},
        {"12a", kGerman, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cellconv::toNumber(c.text, c.conventions), c.value) << c.text;
    }
}

// The same day is written in three orders to show that the conventions, not the text, decide which
// part is the day. A time may be left out, but a started one must be complete, and a bare time or
// a bare number is no date.
TEST_F(CellConversionTest, DatesWithOptionalTimes) {
    const struct {
        const char* text;
        const Conventions& conventions;
        std::optional<double> value;
    } cases[] = {
        {"24.12.2024 18:30", kGerman, day(2024, 12, 24) + hm(18, 30)},
        {"24.12.2024", kGerman, day(2024, 12, 24)},
        {" 1.2.2024 ", kGerman, day(2024, 2, 1)},
        {"29.02.2024", kGerman, day(2024, 2, 29)},
        {"24.12", kGerman, day(2026, 12, 24)}, // this year
        {"24.12.2024.", kGerman, day(2024, 12, 24)},
        {"24.12.", kGerman, std::nullopt},    // a separator promises the year
        {"1.1.24", kGerman, day(2024, 1, 1)}, // two digits: within 50 years of now
        {"1.1.99", kGerman, day(1999, 1, 1)},
        {"1.1.0099", kGerman, day(99, 1, 1)}, // four digits are the year as written
        {"12/24/2024 6:30 PM", kAmerican, day(2024, 12, 24) + hm(18, 30)},
        {"2024-12-24 18:30:15", kIso, day(2024, 12, 24) + hm(18, 30, 15)},
        {"31.02.2024", kGerman, std::nullopt}, // no such day
        {"29.02.2023", kGerman, std::nullopt},
        {"24.13.2024", kGerman, std::nullopt},
        {"24.12.2024 25:00", kGerman, std::nullopt},
        {"24.12.2024 18:", kGerman, std::nullopt}, // what an unfinished masked entry leaves
        {".. :", kGerman, std::nullopt},           // an empty masked entry
        {"24.12.2024 18:30 x", kGerman, std::nullopt},
        {"24/12/2024", kGerman, std::nullopt},
        {"", kGerman, std::nullopt},
        {"18:30", kGerman, std::nullopt},
        {"10", kGerman, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = cellconv::toDateTime(c.text, c.conventions);
        // A fatal check, so the loop never reaches the dereference of an expected value that is
        // not there.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
        if (value) {
            // The sums of days and fractions are rounded, so they are compared within 1e-9 day,
            // which is less than a tenth of a millisecond.
            EXPECT_NEAR(*value, *c.value, 1e-9) << c.text;
        }
    }
}

TEST_F(CellConversionTest, Times) {
    // Minutes and seconds may be left out, so "7" is seven o'clock. AM and PM are understood under
    // German conventions too, before or after the time: "PM 1:15" is 13:15 and "12:00 AM" is 0:00,
    // while hour 0 with PM is refused.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"18:30", hm(18, 30)},       {"9:05:07", hm(9, 5, 7)}, {"7", hm(7, 0)},
        {"12:00 AM", hm(0, 0)},      {"PM 1:15", hm(13, 15)},  {"23:59:59", hm(23, 59, 59)},
        {"24:00", std::nullopt},     {"12:60", std::nullopt},  {"0:00 PM", std::nullopt},
        {"18:30:", std::nullopt},    {"", std::nullopt},       {"24.12.2024", std::nullopt},
        {"18:30 Uhr", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = cellconv::toTime(c.text, kGerman);
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
        if (value) {
            EXPECT_NEAR(*value, *c.value, 1e-9) << c.text;
        }
    }
}

TEST_F(CellConversionTest, SystemConventionsComeFromTheLocale) {
    // Copied into a string because later setlocale calls may overwrite the buffer the pointer
    // refers to. The locale belongs to the whole process, so it has to be put back for the tests
    // that follow.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const struct {
        const char* locale;
        Conventions expected;
    } cases[] = {
        {"de_DE.UTF-8", kGerman},
        {"C", {'/', ':', '.', DateOrder::MonthDayYear}},
    };
    for (const auto& c : cases) {
        if (std::setlocale(LC_ALL, c.locale) == nullptr) {
            ADD_FAILURE() << "locale " << c.locale << " is not installed";
            // The previous locale is still set here, so comparing would test the wrong one.
            continue;
        }
        const Conventions conventions = cellconv::systemConventions();
        EXPECT_EQ(conventions.dateSeparator, c.expected.dateSeparator) << c.locale;
        EXPECT_EQ(conventions.timeSeparator, c.expected.timeSeparator) << c.locale;
        EXPECT_EQ(conventions.decimalSeparator, c.expected.decimalSeparator) << c.locale;
        EXPECT_EQ(conventions.dateOrder, c.expected.dateOrder) << c.locale;
    }
    std::setlocale(LC_ALL, previous.c_str());
}

// Digits swap roles: the grid's required 0 is Qt's 9, and its optional 9 is Qt's 0. Whatever
// follows the first semicolon is dropped. An escaped slash stays a slash instead of becoming the
// date separator, and plain characters that mean something to Qt, such as X and !, gain a
// backslash.
TEST(EditMask, TranslatesTheGridsMaskWithTheLocalesSeparators) {
    const struct {
        const char* mask;
        const Conventions& conventions;
        const char* inputMask;
    } cases[] = {
        {"00/00/0000 00:00", kGerman, "99.99.9999 99:99"},
        {"00/00/0000 00:00", kAmerican, "99/99/9999 99:99"},
        {"00/00/0000 00:00", kIso, "99-99-9999 99:99"},
        {"99#;1;_", kGerman, "00#"},
        {"LlAaCc><", kGerman, "AaNnXx><"},
        {"\\0\\/X-!", kGerman, "\\0/\\X-\\!"},
        {"", kGerman, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editmask::toInputMask(c.mask, c.conventions), c.inputMask) << c.mask;
    }
    // The separator h is itself a Qt mask character, so it must come out escaped.
    EXPECT_EQ(editmask::toInputMask(editmask::kDateTimeMask, {'h', ':', ',', DateOrder::DayMonthYear}),
              "99\\h99\\h9999 99:99");
}

TEST_F(CellConversionTest, ValidationAsksAboutImpossibleDatesAndProgramsNothingOpens) {
    // Stands in for the file system check, so the result does not depend on which programs are
    // installed.
    const auto executable = [](const std::string& name) { return name == "/bin/sh"; };
    const std::string date = cellvalidation::kDateTimeCaption;
    const std::string program = cellvalidation::kProgramCaption;
    // The literal is split because a hexadecimal escape takes in every hex digit after it: without
    // the break, the b and e of "bernehmen" would join \xFC.
    const std::string dateQuestion = "Ung\xFCltiges Datum \xFC"
                                     "bernehmen ?";
    const std::string programQuestion = "Programm nicht ausf\xFChrbar. Trotzdem \xFC"
                                        "bernehmen ?";
    const struct {
        std::string caption;
        std::string value;
        std::string text; // empty: no question
        std::string boxCaption;
    } cases[] = {
        {date, "24.12.2024 18:30", "", ""},
        {date, "31.02.2024 10:00", dateQuestion, "Ung\xFCltiges Datum !"},
        {date, "", dateQuestion, "Ung\xFCltiges Datum !"},
        {program, "/bin/sh", "", ""},
        {program, "", programQuestion, "Ung\xFCltiges Programm !"},
        {program, "kein-programm", programQuestion, "Ung\xFCltiges Programm !"},
        {"programm", "", "", ""}, // captions count exactly
        {"Ausf\xFChrung ", "x", "", ""},
        {"Zyklus", "x", "", ""},
        {"Betreff", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto question = cellvalidation::questionFor(c.caption, c.value, kGerman, executable);
        // A missing question is compared as two empty strings, which matches the empty fields in
        // the table.
        EXPECT_EQ(question ? question->text : std::string(), c.text) << c.caption << "|" << c.value;
        EXPECT_EQ(question ? question->caption : std::string(), c.boxCaption) << c.caption << "|" << c.value;
    }
}

} // namespace
