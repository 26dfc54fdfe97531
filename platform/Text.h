#pragma once

#include <string>

namespace text {

/// Text without leading and trailing characters of code 0 to 32 (blanks and control characters).
std::string trimControls(const std::string& text);

} // namespace text
