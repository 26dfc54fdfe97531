/*
 * Helpers that work byte by byte on single-byte text, without the locale.
 */
#include "platform/Text.h"

#include "platform/Codec.h"

#include <algorithm>

namespace text {

bool isControl(unsigned char c) {
    return c < 32 || c == 127;
}

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The cast keeps bytes from 0x80 up positive; as negative chars, umlauts would pass the test for
// codes below 32.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto code = static_cast<unsigned char>(c);
        if (isControl(code) || code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D) {
            c = ' ';
        }
    }
    return out;
}

// The result is a view into the caller's buffer and must not outlive it. Text made only of blanks
// ends up empty.
std::string_view trim(std::string_view text) {
    const auto isControlOrBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isControlOrBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isControlOrBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view firstLine(std::string_view text) {
    // Without an LF, find gives npos and substr keeps the whole text; a CR at its very end is
    // still dropped.
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string quoted(std::string_view utf8) {
    return "\x84" + codec::utf8ToAnsi(utf8) + "\x93";
}

} // namespace text
