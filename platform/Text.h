#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by every layer. Texts are Windows-1252 bytes unless a name says otherwise.
namespace text {

/// Codes 0 to 31 and 127: the ASCII control characters.
bool isControl(unsigned char c);

/// Digits and the letters A-Z, a-z only; unlike std::isalnum never an umlaut, whatever the locale.
bool isAsciiAlnum(unsigned char c);

/// Whether text holds an ASCII control character (a line break, a tab, an escape...).
bool hasControl(std::string_view text);

/// The text with every control character as a blank, so that it stands on one line of a log, a header or a
/// terminal: the ASCII controls and the five bytes Windows-1252 leaves undefined (they decode to C1 controls).
std::string printable(std::string_view text);

/// Text without leading and trailing characters of code 0 to 32 (blanks and control characters).
std::string_view trim(std::string_view text);

/// Text up to its first line end (LF or CR LF), without it.
std::string_view firstLine(std::string_view text);

/// A path, key or name (UTF-8) in German quotes, as error texts show it (Windows-1252).
std::string quoted(std::string_view utf8);

} // namespace text
