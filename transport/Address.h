#pragma once

#include <string_view>

// The two tests every mail address passes before it is used.
namespace mapi {

/// An RFC 5322 mail address in its plain form: dot-atom "@" domain, ASCII only, no quoted local part and no
/// domain literal; at most 64 characters before the "@" and 254 in all.
bool isAddrSpec(std::string_view text);

/// A bare address that is safe on an SMTP command line and in a program's arguments: one "@" with text on
/// both sides, no blanks, controls, brackets or quotes, ASCII only, not beginning with a dash.
bool isSafeAddress(std::string_view address);

} // namespace mapi
