#pragma once

#include <string>
#include <vector>

namespace recipients {

/// Splits a recipients cell at every ";", each piece trimmed of codes 0 to 32, empty pieces dropped,
/// the last piece cut to 9999 characters before trimming.
std::vector<std::string> split(const std::string& text);

} // namespace recipients
