// The parameter grammar: up to ten lines as the command line or a request file gives them, classified and
// substituted into cells the way ApplyParameters does.
#include "shell/Parameters.h"
#include "templates/TemplateTable.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // A table first (up to the first NUL), then the parameter lines.
    const std::size_t nul = input.find('\0');
    const std::string_view tableText = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
    input.remove_prefix(nul == std::string_view::npos ? 0 : nul + 1);

    TParameterlist values;
    int count = 0;
    while (count < static_cast<int>(values.size()) && !input.empty()) {
        const std::size_t end = input.find('\n');
        values[static_cast<std::size_t>(count++)] = std::string(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }

    parameters::classify(values[0]);
    const int digit = parameters::intervalDigit(values[0], 5);
    if (digit < 0 || digit > 9) {
        std::abort();
    }
    for (const std::string& cell : values) {
        const std::string result = parameters::substitutePlaceholder(cell, values, count);
        // Only the first "%" counts, and only when a digit 1..count-1 follows it.
        const std::size_t p = cell.find('%');
        const bool placeholder = p != std::string::npos && p + 1 < cell.size() && cell[p + 1] >= '1' &&
                                 cell[p + 1] <= '9' && cell[p + 1] - '0' < count;
        const std::string expected =
            placeholder ? cell.substr(0, p) + values[static_cast<std::size_t>(cell[p + 1] - '0')] + cell.substr(p + 2)
                        : cell;
        if (result != expected) {
            std::abort();
        }
    }

    TemplateTable table;
    try {
        table.loadText(tableText, '\t');
    } catch (const std::range_error&) {
        return 0;
    }
    if (const std::optional<int> row = parameters::selectTemplate(table, values[0])) {
        if (*row < 1 || *row >= table.RowCount() || table.cell(0, *row) == "#") {
            std::abort();
        }
    }
    return 0;
}
