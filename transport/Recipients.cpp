/*
 * Cuts a text into names in one pass from semicolon to semicolon, keeping their order and any
 * duplicates.
 */
#include "transport/Recipients.h"

#include "platform/Text.h"

namespace recipients {

std::vector<std::string> split(const std::string& text) {
    constexpr std::size_t kLastPieceLimit = 9999;
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t semicolon = text.find(';', start);
        const bool found = semicolon != std::string::npos;
        std::string piece = found ? text.substr(start, semicolon - start) : text.substr(start, kLastPieceLimit);
        piece = std::string(text::trim(piece));
        if (!piece.empty()) {
            names.push_back(std::move(piece));
        }
        // The rest after the last semicolon is stored before this exit, so "a;b" gives two names
        // and "a;" one.
        if (!found) {
            break;
        }
        start = semicolon + 1;
    }
    return names;
}

} // namespace recipients
