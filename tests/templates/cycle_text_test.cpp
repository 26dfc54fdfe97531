/*
 * Checks the two functions that turn a cycle cell into number, unit and weekdays and back into
 * text. Parsing and building are tested from separate tables, then chained to show that
 * well-formed texts survive the round trip. Neither direction reports an error: unusable input
 * falls back to defaults or is carried along.
 */
#include "templates/CycleText.h"

#include <gtest/gtest.h>

namespace {

using Days = std::array<bool, 7>;
// Index 0 is Monday; empty braces leave all seven days false.
constexpr Days kNone{};
constexpr Days kMondayFriday{true, false, false, false, true, false, false};

struct ParseCase {
    const char* cell;
    const char* number;
    const char* unit;
    Days days;
};

// The number is not checked for digits, so "x" is passed through. A singular unit in the cell
// yields the plural, as "Woche" gives "Wochen".
const ParseCase kParseCases[] = {
    {"", "1", "Minuten", kNone},
    {"2 Stunden Montag Freitag", "2", "Stunden", kMondayFriday},
    {"1 Tag", "1", "Tage", kNone},
    {"3 Stunden Tag", "3", "Tage", kNone}, // the later test wins
    {"5", "1", "Minuten", kNone},          // no blank: the number is 1
    {"   4 Wochen", "4", "Wochen", kNone}, // leading blanks do not change the number
    {"12 Monate Sonntag", "12", "Monate", {false, false, false, false, false, false, true}},
    {"2 Stunden Sonntag Samstag", "2", "Stunden", {false, false, false, false, false, true, true}}, // "tag" is no "Tag"
    {"7 Minuten montag", "7", "Minuten", kNone},                                                    // case-sensitive
    {"x Woche Dienstag Mittwoch Donnerstag", "x", "Wochen", {false, true, true, true, false, false, false}},
};

TEST(CycleText, ParseTakesDaysUnitAndNumberFromTheCell) {
    for (const ParseCase& c : kParseCases) {
        const cycle::CycleFields fields = cycle::parseCycle(c.cell);
        EXPECT_EQ(fields.number, c.number) << c.cell;
        EXPECT_EQ(fields.unit, c.unit) << c.cell;
        EXPECT_EQ(fields.weekdays, c.days) << c.cell;
    }
}

struct BuildCase {
    const char* number;
    const char* unit;
    Days days;
    const char* text;
};

// The unit loses its last letter for the number 1, so "Minuten" becomes "Minute". The last case
// has no letter to lose and must still write the number and its blank.
const BuildCase kBuildCases[] = {
    {"1", "Minuten", kNone, "1 Minute"},
    {"2", "Stunden", kMondayFriday, "2 Stunden Montag Freitag"},
    {"1", "Tage", kNone, "1 Tag"},
    {"01", "Tage", kNone, "01 Tage"}, // only exactly "1" drops the unit's last letter
    {"1 ", "Tage", kNone, "1  Tag"},  // the number is written as it stands, blanks included
    {" 1", "Wochen", kNone, " 1 Woche"},
    {"3",
     "Monate",
     {true, true, true, true, true, true, true},
     "3 Monate Montag Dienstag Mittwoch Donnerstag Freitag Samstag Sonntag"},
    {"1", "", kNone, "1 "},
};

TEST(CycleText, BuildWritesNumberUnitAndCheckedDays) {
    for (const BuildCase& c : kBuildCases) {
        EXPECT_EQ(cycle::buildCycle({c.number, c.unit, c.days}), c.text) << c.number << "|" << c.unit;
    }
}

// "1 Minute" is read as "1" and "Minuten" and shortened again on writing. Texts in another form,
// such as "3 Stunden Tag", would not come back unchanged.
TEST(CycleText, ParsingAndBuildingGiveTheDialogsTextsBack) {
    for (const char* text : {"2 Stunden Montag Freitag", "1 Tag", "1 Minute", "10 Wochen Samstag Sonntag"}) {
        EXPECT_EQ(cycle::buildCycle(cycle::parseCycle(text)), text);
    }
    // An empty cell comes back as the dialog's defaults.
    EXPECT_EQ(cycle::buildCycle(cycle::parseCycle("")), "1 Minute");
}

} // namespace
