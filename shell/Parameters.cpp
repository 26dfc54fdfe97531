/*
 * Sorts a first parameter into one of the run kinds and turns a table row into the cells a send
 * takes. A template key goes to selectTemplate, whose row templateCells then copies, passing some
 * of the columns through substitutePlaceholder. The functions keep no state; what they need comes
 * in as arguments.
 */
#include "shell/Parameters.h"

#include "platform/Paths.h"
#include "platform/Text.h"
#include "templates/Columns.h"
#include "templates/TemplateTable.h"

#include <algorithm>

namespace parameters {

Kind classify(const std::string& first) {
    // Relative paths stay keys: read from the second character, "./x" and "~/x" would look absolute.
    if (first.starts_with("./") || first.starts_with("../") || first.starts_with("~/")) {
        return Kind::TemplateKey;
    }
    // The path starts at the second character, as in "5/srv/req"; classify itself does not look at
    // what the first one is.
    if (paths::beginsAbsolutePath(first, 1)) {
        return Kind::PolledRequestFile;
    }
    if (paths::beginsAbsolutePath(first, 0)) {
        return Kind::WatchedRequestFile;
    }
    return Kind::TemplateKey;
}

int intervalDigit(const std::string& text, int fallback) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        return text[0] - '0';
    }
    return fallback;
}

std::optional<int> selectTemplate(const TemplateTable& table, const std::string& key) {
    std::optional<int> found;
    // Row 0 is passed over. The scan goes on after a hit, so of matches in rows 2 and 5 the result
    // is 5.
    for (int row = 1; row < table.RowCount(); ++row) {
        if (text::trim(table.cell(columns::kKey, row)) == key && table.cell(columns::kMarker, row) != "#") {
            found = row;
        }
    }
    return found;
}

std::string substitutePlaceholder(const std::string& cell, const TParameterlist& values, int count) {
    const std::size_t percent = cell.find('%');
    // Only the first "%" counts: "100% %1" comes back unchanged, as a space follows it.
    if (percent == std::string::npos || percent + 1 >= cell.size()) {
        return cell;
    }
    const char digit = cell[percent + 1];
    if (digit < '1' || digit > '9') {
        return cell;
    }
    const int d = digit - '0';
    // With count 3, %2 is replaced and %3 stays as text.
    if (d >= count) {
        return cell;
    }
    std::string result = cell;
    result.replace(percent, 2, values[static_cast<std::size_t>(d)]);
    return result;
}

TLineItems templateCells(const TemplateTable& table, int row, const TParameterlist& values, int count) {
    TLineItems cells{};
    // Bounded by both sizes: 12 columns end at index 9, 6 columns at 5.
    const int last = std::min(table.ColCount(), static_cast<int>(cells.size())) - 1;
    for (int c = columns::kDescription; c <= last; ++c) {
        const std::string& cell = table.cell(c, row);
        cells[static_cast<std::size_t>(c)] =
            c >= columns::kRecipients && c <= columns::kKey ? substitutePlaceholder(cell, values, count) : cell;
    }
    return cells;
}

} // namespace parameters
