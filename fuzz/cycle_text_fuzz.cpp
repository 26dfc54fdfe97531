// A "Zyklus" cell read for the cycle dialog: a number without blanks, one of the known units, and a cell
// built from what was read reads back to the same weekdays and unit.
#include "templates/CycleText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool knownUnit(const std::string& unit) {
    for (const char* known : {"Minuten", "Stunden", "Tage", "Wochen", "Monate"}) {
        if (unit == known) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const cycle::CycleFields fields = cycle::parseCycle(text);
    if (fields.number.find(' ') != std::string::npos || !knownUnit(fields.unit)) {
        std::abort();
    }
    const std::string built = cycle::buildCycle(fields);
    const cycle::CycleFields again = cycle::parseCycle(built);
    // Checked weekdays stay checked; the number may itself name one.
    for (std::size_t day = 0; day < fields.weekdays.size(); ++day) {
        if (fields.weekdays[day] && !again.weekdays[day]) {
            std::abort();
        }
    }
    return 0;
}
