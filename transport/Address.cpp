/*
 * Checks mail addresses by syntax alone, without changing them or looking anything up. isAddrSpec
 * splits at the "@" and has isDotAtom judge each side, while isSafeAddress scans the whole text.
 * Neither implies the other: "-a@b" passes only the first, "a..b@c" only the second.
 */
#include "transport/Address.h"

#include "platform/Text.h"

namespace mapi {
namespace {

bool isAtext(unsigned char c) {
    return text::isAsciiAlnum(c) ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// RFC 5322 dot-atom in ASCII: no empty parts, so no leading, trailing or doubled dots.
bool isDotAtom(std::string_view text, bool hostPart) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
        return false;
    }
    for (unsigned char c : text) {
        const bool allowed = hostPart ? (text::isAsciiAlnum(c) || c == '-' || c == '.') : (c == '.' || isAtext(c));
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isAddrSpec(std::string_view text) {
    // With two "@" the earlier one falls into the local part, where isAtext refuses it.
    const std::size_t at = text.rfind('@');
    // The index of "@" equals the local part's length, so 64 passes and 65 fails.
    if (at == std::string_view::npos || at > 64 || text.size() > 254) {
        return false;
    }
    return isDotAtom(text.substr(0, at), false) && isDotAtom(text.substr(at + 1), true);
}

bool isSafeAddress(std::string_view address) {
    const std::size_t at = address.find('@');
    if (address.empty() || address.size() > 254 || at == 0 || at == std::string_view::npos ||
        at + 1 == address.size() || address.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    for (const char c : address) {
        const auto code = static_cast<unsigned char>(c);
        // Bytes from 0x80 up, as in UTF-8 umlauts, fail here too.
        if (code <= 0x20 || code >= 0x7F || std::string_view("<>()[]\\,;:\"").find(c) != std::string_view::npos) {
            return false;
        }
    }
    // A leading dash would read as an option to sendmail.
    return address.front() != '-';
}

} // namespace mapi
