// The parameter grammar: up to ten lines as the command line or a request file gives them, classified and
// substituted into cells the way ApplyParameters does.
#include "shell/Parameters.h"
#include "templates/TemplateTable.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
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

    // What the first parameter names, by its first two characters.
    const std::string& first = values[0];
    const parameters::Kind kind = parameters::classify(first);
    const bool relative = first.starts_with("./") || first.starts_with("../") || first.starts_with("~/");
    const parameters::Kind intendedKind = relative                              ? parameters::Kind::TemplateKey
                                          : first.size() > 1 && first[1] == '/' ? parameters::Kind::PolledRequestFile
                                          : !first.empty() && first[0] == '/'   ? parameters::Kind::WatchedRequestFile
                                                                                : parameters::Kind::TemplateKey;
    if (kind != intendedKind) {
        std::abort();
    }
    constexpr std::string_view kDigits = "0123456789";
    const std::size_t digit = first.empty() ? std::string_view::npos : kDigits.find(first[0]);
    if (parameters::intervalDigit(first, 5) != (digit == std::string_view::npos ? 5 : static_cast<int>(digit))) {
        std::abort();
    }

    // The placeholders and the values they stand for; "%0" and "%" with anything else are none.
    static const std::map<std::string_view, std::size_t> kPlaceholders = {
        {"%1", 1}, {"%2", 2}, {"%3", 3}, {"%4", 4}, {"%5", 5}, {"%6", 6}, {"%7", 7}, {"%8", 8}, {"%9", 9}};
    for (const std::string& cell : values) {
        const std::string result = parameters::substitutePlaceholder(cell, values, count);
        // Only the first "%" counts, and only for a value that was given.
        std::string expected = cell;
        const std::size_t p = cell.find('%');
        if (p != std::string::npos) {
            const auto placeholder = kPlaceholders.find(std::string_view(cell).substr(p, 2));
            if (placeholder != kPlaceholders.end() && placeholder->second < static_cast<std::size_t>(count)) {
                expected = cell.substr(0, p) + values[placeholder->second] + cell.substr(p + 2);
            }
        }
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
    // The last data row (the captions are none) whose key, without blanks and controls around it, is the key,
    // unless it is marked "#".
    std::optional<int> intendedRow;
    for (int row = table.RowCount() - 1; row >= 1 && !intendedRow; --row) {
        std::string key = table.cell(5, row);
        while (!key.empty() && static_cast<unsigned char>(key.back()) <= 32) {
            key.pop_back();
        }
        while (!key.empty() && static_cast<unsigned char>(key.front()) <= 32) {
            key.erase(0, 1);
        }
        if (key == first && table.cell(0, row) != "#") {
            intendedRow = row;
        }
    }
    if (parameters::selectTemplate(table, first) != intendedRow) {
        std::abort();
    }
    return 0;
}
