#pragma once

#include "templates/CellConversion.h"

#include <string>
#include <string_view>

namespace editmask {

/// The mask of "Ausführung" cells: two digits each for day, month, year and time in the grid's mask language.
inline constexpr std::string_view kDateTimeMask = "00/00/0000 00:00";

/// Translates a mask of the grid's mask language into a Qt input mask: "0" a required digit, "9" an optional
/// one, "#" a digit or sign, "L"/"l" a letter, "A"/"a" a letter or digit, "C"/"c" any character (upper case
/// required, lower case optional), ">" and "<" upper and lower case, "\" takes the next character literally,
/// "/" and ":" the date and time separators; every other character is literal. What follows a ';' (the
/// grid's options for saving literals and the blank) is not part of the mask.
std::string toInputMask(std::string_view mask, const cellconv::Conventions& conventions);

} // namespace editmask
