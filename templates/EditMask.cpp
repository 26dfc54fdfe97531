/*
 * Rewrites a grid mask as a Qt input mask in one pass over its characters. Mask codes become their
 * Qt counterparts, while literals and separators go through appendLiteral, which escapes what Qt
 * would take for a code. With "." and ":" as separators, "00/00/0000 00:00" becomes "99.99.9999
 * 99:99".
 */
#include "templates/EditMask.h"

namespace editmask {
namespace {

// Characters with a meaning of their own in a Qt input mask; as literals they need a backslash.
constexpr std::string_view kQtMeta = "AaNnXx90Dd#HhBb><!\\[]{};";

void appendLiteral(std::string& out, char c) {
    if (kQtMeta.find(c) != std::string_view::npos) {
        out += '\\';
    }
    out += c;
}

} // namespace

std::string toInputMask(std::string_view mask, const cellconv::Conventions& conventions) {
    // Without a ';' find returns npos, and substr then keeps the whole mask.
    mask = mask.substr(0, mask.find(';'));
    std::string out;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char c = mask[i];
        switch (c) {
        // The two digit codes trade places: in Qt 9 requires a digit and 0 leaves it optional.
        case '0':
            out += '9';
            break;
        case '9':
            out += '0';
            break;
        case '#':
            out += '#';
            break;
        case 'L':
            out += 'A';
            break;
        case 'l':
            out += 'a';
            break;
        case 'A':
            out += 'N';
            break;
        case 'a':
            out += 'n';
            break;
        case 'C':
            out += 'X';
            break;
        case 'c':
            out += 'x';
            break;
        case '>':
        case '<':
            out += c;
            break;
        case '/':
            appendLiteral(out, conventions.dateSeparator);
            break;
        case ':':
            appendLiteral(out, conventions.timeSeparator);
            break;
        case '\\':
            // A backslash at the very end has nothing to quote and is dropped.
            if (i + 1 < mask.size()) {
                appendLiteral(out, mask[++i]);
            }
            break;
        default:
            appendLiteral(out, c);
            break;
        }
    }
    return out;
}

} // namespace editmask
