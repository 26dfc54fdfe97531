#pragma once

#include <string>
#include <string_view>

namespace monitor {

/// The subject as other programs get it on the last-mail file's fifth line: at positions 2 and 3 (from 1), in
/// turn, an underscore goes in before a byte below 'A' or where the text ends. Windows-1252 bytes; an empty
/// subject stays empty.
std::string markSubject(std::string_view subject);

} // namespace monitor
