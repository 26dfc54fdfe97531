#pragma once

#include <array>
#include <optional>
#include <string>

class TemplateTable;

/// The captured command-line parameters or request-file lines: entry 0 the key or file, entry d the value for %d.
using TParameterlist = std::array<std::string, 10>;
/// The cells of the template chosen for sending, indexed by table column.
using TLineItems = std::array<std::string, 10>;

namespace parameters {

enum class Kind {
    PolledRequestFile,  // an interval digit, then an absolute path
    WatchedRequestFile, // an absolute path
    TemplateKey,
};

/// What a first parameter (or the poll's second one) names; one beginning with "./", "../" or "~/" is a key.
Kind classify(const std::string& first);

/// The interval in seconds a leading digit gives; a non-digit gives fallback.
int intervalDigit(const std::string& text, int fallback);

/// The last data row whose trimmed key cell equals key exactly and whose marker is not exactly "#".
std::optional<int> selectTemplate(const TemplateTable& table, const std::string& key);

/// The cell with its first "%" replaced when it starts a placeholder %d with d < count; else the cell unchanged.
std::string substitutePlaceholder(const std::string& cell, const TParameterlist& values, int count);

/// The cells of row as a send takes them, indexed by column from 1 on (entry 0 empty): the recipients, subject,
/// text and key with their first placeholder replaced (substitutePlaceholder), the others as they stand.
TLineItems templateCells(const TemplateTable& table, int row, const TParameterlist& values, int count);

} // namespace parameters
