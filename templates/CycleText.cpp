/*
 * Converts between the text of a cycle cell and the fields of its dialog. Parsing relies on plain
 * substring search, so it accepts any text. Building writes a fixed form, so words that parsing
 * did not pick up are lost on a round trip.
 */
#include "templates/CycleText.h"

#include "platform/Text.h"

#include <utility>

namespace cycle {

CycleFields parseCycle(const std::string& text) {
    CycleFields fields;
    for (std::size_t day = 0; day < kWeekdays.size(); ++day) {
        fields.weekdays[day] = text.find(kWeekdays[day]) != std::string::npos;
    }

    // Later matches win; the weekdays hold "tag" in lower case only, so they never count as "Tag".
    static constexpr std::pair<const char*, const char*> kUnits[] = {
        {"Minute", "Minuten"}, {"Stunde", "Stunden"}, {"Tag", "Tage"}, {"Woche", "Wochen"}, {"Monat", "Monate"}};
    fields.unit = "Minuten";
    for (const auto& [found, unit] : kUnits) {
        if (text.find(found) != std::string::npos) {
            fields.unit = unit;
        }
    }

    const std::string_view trimmed = text::trim(text);
    const std::size_t blank = trimmed.find(' ');
    // An empty text has no blank either; with the default unit it is rebuilt as "1 Minute".
    fields.number = blank == std::string_view::npos ? "1" : std::string(trimmed.substr(0, blank));
    return fields;
}

std::string buildCycle(const CycleFields& fields) {
    std::string unit = fields.unit;
    // Dropping one letter gives the singular of each unit parseCycle can return, as "Wochen" to
    // "Woche" or "Tage" to "Tag". pop_back needs a non-empty string.
    if (text::trim(fields.number) == "1" && !unit.empty()) {
        unit.pop_back();
    }
    std::string out = fields.number + ' ' + unit;
    for (std::size_t day = 0; day < kWeekdays.size(); ++day) {
        if (fields.weekdays[day]) {
            out += ' ';
            out += kWeekdays[day];
        }
    }
    return out;
}

} // namespace cycle
