#pragma once

#include <QString>

#include <string>
#include <string_view>

// The program keeps its texts as single-byte Windows-1252; these are the only conversions.
namespace codec {

QString fromAnsi(std::string_view bytes);
std::string toAnsi(const QString& text);

std::string ansiToUtf8(std::string_view bytes);
std::string utf8ToAnsi(std::string_view utf8);

/// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates, nothing above
/// U+10FFFF.
bool isUtf8(std::string_view bytes);

/// A file path as the program's texts show it: the system's bytes are UTF-8 as a rule, anything else is kept.
std::string pathText(std::string_view path);

/// A path from the program's texts (a parameter, a line of a request) as the system's bytes: UTF-8.
std::string systemPath(std::string_view text);

} // namespace codec
