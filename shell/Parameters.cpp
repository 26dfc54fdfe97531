#include "shell/Parameters.h"

#include "platform/Paths.h"
#include "templates/TemplateTable.h"

namespace parameters {
namespace {

constexpr int kMarkerColumn = 0;
constexpr int kKeyColumn = 5;

bool isControlOrBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

Kind classify(const std::string& first) {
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

std::string trimControls(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isControlOrBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isControlOrBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::optional<int> selectTemplate(const TemplateTable& table, const std::string& key) {
    std::optional<int> found;
    for (int row = 1; row < table.RowCount(); ++row) {
        if (trimControls(table.cell(kKeyColumn, row)) == key && table.cell(kMarkerColumn, row) != "#") {
            found = row;
        }
    }
    return found;
}

std::string substitutePlaceholder(const std::string& cell, const TParameterlist& values, int count) {
    const std::size_t percent = cell.find('%');
    if (percent == std::string::npos || percent + 1 >= cell.size()) {
        return cell;
    }
    const char digit = cell[percent + 1];
    if (digit < '1' || digit > '9') {
        return cell;
    }
    const int d = digit - '0';
    if (d >= count) {
        return cell;
    }
    std::string result = cell;
    result.replace(percent, 2, values[static_cast<std::size_t>(d)]);
    return result;
}

} // namespace parameters
