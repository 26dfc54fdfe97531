#pragma once

#include "transport/MailAccount.h"

#include <cstddef>
#include <string>
#include <string_view>

// RFC 5322 messages through GMime: Windows-1252 in the program, UTF-8 and RFC 2047 on the wire.
namespace mime {

/// A complete message with CRLF line ends: Date, Message-ID, From, To, Subject, priority headers when
/// importance is 2, a UTF-8 text/plain part. Header values are encoded, never pasted raw.
std::string compose(const mapi::OutgoingMail& mail, const mapi::Address& from);

/// How much of one header field a received mail is read with: more than any real Subject or From needs, and
/// little enough that a field of any size cannot crowd out the others or break a server's answer.
constexpr std::size_t kFieldLimit = 8192;

/// Subject, text, sender and Date of a message, converted to Windows-1252. A NUL in the header stands as a blank.
/// timeReceived is the Date header as a local day number (0 when missing); id is the Message-ID.
mapi::ReceivedMail parse(std::string_view message);

/// text with every run of adjacent RFC 2047 encoded words of one charset turned into a single word, each word
/// decoded on its own first. For header values before GMime decodes them.
std::string mergedEncodedWords(std::string_view text);

} // namespace mime
