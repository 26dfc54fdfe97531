#pragma once

#include <array>
#include <string>

// The repetition cycle of a "Zyklus" cell: a number, a time unit and weekdays, as text. Windows-1252 bytes.
namespace cycle {

inline constexpr std::array<const char*, 7> kWeekdays = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                                         "Freitag", "Samstag",  "Sonntag"};

/// What the cycle dialog shows for a cell.
struct CycleFields {
    std::string number;
    std::string unit;
    std::array<bool, 7> weekdays{}; // Monday first
};

/// Reads a cell: each weekday whose name the text contains; the unit from the last of "Minute", "Stunde",
/// "Tag", "Woche", "Monat" that it contains ("Minuten" when none); the number before the first blank of the
/// trimmed text, "1" when it has no blank.
CycleFields parseCycle(const std::string& text);

/// The cell's text: number, a blank, unit (without its last character when the trimmed number is "1"), and a
/// blank and the name of each checked weekday.
std::string buildCycle(const CycleFields& fields);

} // namespace cycle
