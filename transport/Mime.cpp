#include "transport/Mime.h"

// Before any Qt header: GLib uses "signals" as a name, which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/Text.h"
#include "transport/Address.h"
#include "transport/Mapi.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace mime {
namespace {

void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

// Only bare addresses reach the wire; anything that could close the angle brackets or fold is refused.
void checkAddress(const std::string& address) {
    if (!mapi::isSafeAddress(address)) {
        throw mapi::Error("Ung\xFCltige Adresse: " + text::printable(address));
    }
}

std::string domainOf(const std::string& address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos || at + 1 == address.size()) {
        return "localhost";
    }
    return address.substr(at + 1);
}

// The body goes out with CRLF (GMime converts LF on writing), so any line break of the text becomes LF first.
// A final line break is added so the message ends cleanly; parse() takes it off again.
std::string bodyLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    out.push_back('\n');
    return out;
}

// Received header texts end up on lines of their own (last-mail file, log); breaks in them become blanks.
std::string receivedHeader(const char* utf8) {
    return utf8 ? text::printable(codec::utf8ToAnsi(utf8)) : std::string();
}

// The program's texts use CR LF between lines.
std::string windowsLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string decodedContent(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) {
        return {};
    }
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Text of a part in Windows-1252. Without a usable charset, bytes that are not UTF-8 are taken as
// Windows-1252, which is what an unlabelled German mail almost always is.
std::string partText(GMimePart* part) {
    const std::string raw = decodedContent(part);
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0) {
        gsize written = 0;
        GChars utf8(g_convert_with_fallback(raw.data(), static_cast<gssize>(raw.size()), "UTF-8",
                                            g_mime_charset_iconv_name(charset), "?", nullptr, &written, nullptr));
        if (utf8) {
            return codec::utf8ToAnsi(std::string_view(utf8.get(), written));
        }
    }
    if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) {
        return codec::utf8ToAnsi(raw);
    }
    return raw;
}

GMimePart* firstPlainText(GMimeObject* object) {
    if (!object) {
        return nullptr;
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            if (GMimePart* found = firstPlainText(g_mime_multipart_get_part(multipart, i))) {
                return found;
            }
        }
        return nullptr;
    }
    if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        if ((!type || g_mime_content_type_is_type(type, "text", "plain")) && !g_mime_part_is_attachment(part)) {
            return part;
        }
    }
    return nullptr;
}

InternetAddressMailbox* firstMailbox(InternetAddressList* list) {
    if (!list) {
        return nullptr;
    }
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            return INTERNET_ADDRESS_MAILBOX(address);
        }
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            if (InternetAddressMailbox* inner =
                    firstMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)))) {
                return inner;
            }
        }
    }
    return nullptr;
}

// RFC 2047 encoded words ("=?charset?B?...?="), as far as merging adjacent ones needs them.
struct EncodedWord {
    std::size_t end = 0; // just past the closing "?="
    std::string_view charset;
    std::string bytes; // the payload decoded
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

std::string base64Decoded(std::string_view payload) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : payload) {
        if (c == '=') {
            break;
        }
        const int value = base64Value(c);
        if (value < 0) {
            continue;
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string base64Encoded(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::string qDecoded(std::string_view payload) {
    std::string out;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < payload.size() && g_ascii_isxdigit(payload[i + 1]) &&
                   g_ascii_isxdigit(payload[i + 2])) {
            out.push_back(
                static_cast<char>(g_ascii_xdigit_value(payload[i + 1]) * 16 + g_ascii_xdigit_value(payload[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// GMime leaves a value that merely looks like an encoded word ("=?utf-8?B?SGk=?=") as it is, and every reader
// then decodes it. Such a value goes out as encoded words of its own, blanks at its ends dropped as a reader
// drops them from any value.
bool looksEncoded(std::string_view utf8) {
    return utf8.find("=?") != std::string_view::npos;
}

std::string encodedWords(std::string_view utf8) {
    while (!utf8.empty() && utf8.front() == ' ') {
        utf8.remove_prefix(1);
    }
    while (!utf8.empty() && utf8.back() == ' ') {
        utf8.remove_suffix(1);
    }
    // 45 bytes make 60 base64 characters: a word of 72, within the 75 a word may have. Cut between characters.
    constexpr std::size_t kWordBytes = 45;
    std::string out;
    while (!utf8.empty()) {
        std::size_t n = std::min(utf8.size(), kWordBytes);
        while (n < utf8.size() && n > 1 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) {
            --n;
        }
        out += (out.empty() ? "" : "\n ") + std::string("=?utf-8?b?") + base64Encoded(utf8.substr(0, n)) + "?=";
        utf8.remove_prefix(n);
    }
    return out;
}

// GMime's phrase encoder joins a plain word and an encoded one with a single blank, whatever stood between
// them ("e   \xE4" arrives as "e \xE4"), a long name folded where blanks run together arrives with one of them,
// look-alikes stay plain, and a name it chooses to encode keeps its "=" unescaped ("=33" then reads as "3"):
// such a name goes out as encoded words of its own, its blanks inside them.
bool nameNeedsOwnEncoding(std::string_view utf8) {
    return utf8.find('=') != std::string_view::npos || utf8.find("  ") != std::string_view::npos ||
           std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string mailboxText(InternetAddress* address) {
    const char* name = internet_address_get_name(address);
    if (name && nameNeedsOwnEncoding(name) && INTERNET_ADDRESS_IS_MAILBOX(address)) {
        return encodedWords(name) + " <" + internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)) + ">";
    }
    GChars text(internet_address_to_string(address, nullptr, TRUE));
    return text.get();
}

std::string mailboxText(const mapi::Address& address) {
    GPtr<InternetAddress> mailbox(
        internet_address_mailbox_new(codec::ansiToUtf8(text::printable(address.name)).c_str(), address.address.c_str()));
    return mailboxText(mailbox.get());
}

// Writes the header anew where a name in it needs encoding of our own.
void encodeLookalikeNames(GMimeMessage* message, GMimeAddressType type, const char* header) {
    InternetAddressList* list = g_mime_message_get_addresses(message, type);
    const int count = internet_address_list_length(list);
    bool needed = false;
    for (int i = 0; i < count; ++i) {
        const char* name = internet_address_get_name(internet_address_list_get_address(list, i));
        needed = needed || (name && nameNeedsOwnEncoding(name));
    }
    if (!needed) {
        return;
    }
    std::string raw;
    for (int i = 0; i < count; ++i) {
        raw += (raw.empty() ? " " : ",\n ") + mailboxText(internet_address_list_get_address(list, i));
    }
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    g_mime_header_set_raw_value(g_mime_header_list_get_header(headers, header), (raw + "\n").c_str());
}

// An encoded word at pos, also one glued to other text, as GMime reads them too. Each look ends at the next "?"
// or blank, and any later word starts with a "?" of its own, so scanning a whole value stays linear.
std::optional<EncodedWord> encodedWordAt(std::string_view text, std::size_t pos) {
    if (text.substr(pos, 2) != "=?") {
        return std::nullopt;
    }
    const std::size_t charsetEnd = text.find_first_of("? \t\r\n", pos + 2);
    if (charsetEnd == std::string_view::npos || text[charsetEnd] != '?' || charsetEnd == pos + 2 ||
        charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?') {
        return std::nullopt;
    }
    const char encoding = g_ascii_toupper(text[charsetEnd + 1]);
    const std::size_t payloadStart = charsetEnd + 3;
    const std::size_t payloadEnd = text.find_first_of("? \t\r\n", payloadStart);
    if ((encoding != 'B' && encoding != 'Q') || payloadEnd == std::string_view::npos || text[payloadEnd] != '?' ||
        payloadEnd + 1 >= text.size() || text[payloadEnd + 1] != '=') {
        return std::nullopt;
    }
    EncodedWord word;
    word.end = payloadEnd + 2;
    word.charset = text.substr(pos + 2, charsetEnd - pos - 2);
    const std::string_view payload = text.substr(payloadStart, payloadEnd - payloadStart);
    word.bytes = encoding == 'B' ? base64Decoded(payload) : qDecoded(payload);
    return word;
}

bool sameCharset(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

// GMime decodes a run of encoded words of one charset as a single stream, so the padding at the end of the first
// base64 word ends the whole run ("=?utf-8?B?R3LDtsOfZQ==?= =?utf-8?B?biBNw7xuY2hlbg==?=" gives "Gr\xF6\xDF" "e").
// Each word of such a run is decoded on its own here and the run given to GMime as one word; their bytes stay
// together, so a character split over two words by some mailer still comes out whole.
std::string mergedEncodedWords(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::optional<EncodedWord> first = encodedWordAt(text, pos);
        if (!first) {
            ++pos;
            continue;
        }
        std::string bytes = std::move(first->bytes);
        std::size_t end = first->end;
        int words = 1;
        for (;;) {
            std::size_t next = end;
            while (next < text.size() && isBlank(text[next])) {
                ++next;
            }
            const std::optional<EncodedWord> following = next < text.size() ? encodedWordAt(text, next) : std::nullopt;
            if (!following || !sameCharset(following->charset, first->charset)) {
                break;
            }
            bytes += following->bytes;
            end = following->end;
            ++words;
        }
        if (words > 1) {
            out.append(text.substr(copied, pos - copied));
            out += "=?" + std::string(first->charset) + "?B?" + base64Encoded(bytes) + "?=";
            copied = end;
        }
        pos = end;
    }
    out.append(text.substr(copied));
    return out;
}

std::string compose(const mapi::OutgoingMail& mail, const mapi::Address& from) {
    initGMime();
    checkAddress(from.address);
    for (const auto& recipient : mail.recipients) {
        checkAddress(recipient.second.address);
    }

    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject* object = GMIME_OBJECT(message.get());

    // A header value holding a line break would start a header of its own; a blank keeps the words apart.
    const auto utf8Name = [](const std::string& name) { return codec::ansiToUtf8(text::printable(name)); };
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, utf8Name(from.name).c_str(),
                               from.address.c_str());
    for (const auto& [given, address] : mail.recipients) {
        g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, utf8Name(address.name).c_str(),
                                   address.address.c_str());
    }
    const std::string subject = codec::ansiToUtf8(text::printable(mail.subject));
    g_mime_message_set_subject(message.get(), subject.c_str(), "utf-8");
    if (looksEncoded(subject)) {
        GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), "Subject");
        g_mime_header_set_raw_value(header, (" " + encodedWords(subject) + "\n").c_str());
    }
    encodeLookalikeNames(message.get(), GMIME_ADDRESS_TYPE_FROM, "From");
    encodeLookalikeNames(message.get(), GMIME_ADDRESS_TYPE_TO, "To");

    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);

    GChars messageId(g_mime_utils_generate_message_id(domainOf(from.address).c_str()));
    g_mime_message_set_message_id(message.get(), messageId.get());
    g_mime_object_set_header(object, "MIME-Version", "1.0", nullptr);

    if (mail.importance == 2) {
        g_mime_object_set_header(object, "Importance", "high", nullptr);
        g_mime_object_set_header(object, "X-Priority", "1", nullptr);
    }
    if (mail.readReceipt) {
        g_mime_object_set_header(object, "Disposition-Notification-To", mailboxText(from).c_str(), nullptr);
    }
    if (mail.deliveryReceipt) {
        g_mime_object_set_header(object, "Return-Receipt-To", mailboxText(from).c_str(), nullptr);
    }

    const std::string body = codec::ansiToUtf8(bodyLines(mail.text));
    GPtr<GMimeStream> bodyStream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(bodyStream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
    g_mime_part_set_content(GMIME_PART(part.get()), content.get());
    g_mime_text_part_set_charset(part.get(), "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    GChars text(g_mime_object_to_string(object, options.get()));
    if (!text) {
        throw mapi::Error("Nachricht kann nicht erstellt werden");
    }
    return text.get();
}

namespace {

// Up to and including the line end before the blank line that ends the header; all of it when there is none.
std::size_t headerLength(std::string_view message) {
    for (std::size_t at = message.find('\n'); at != std::string_view::npos; at = message.find('\n', at + 1)) {
        const std::string_view rest = message.substr(at + 1);
        if (rest.starts_with('\n') || rest.starts_with("\r\n")) {
            return at + 1;
        }
    }
    return message.size();
}

} // namespace

mapi::ReceivedMail parse(std::string_view message) {
    initGMime();
    // The parser keeps header values as C strings, which a NUL would cut short.
    std::string withoutNul;
    const std::size_t header = headerLength(message);
    if (message.substr(0, header).find('\0') != std::string_view::npos) {
        withoutNul.assign(message);
        std::replace(withoutNul.begin(), withoutNul.begin() + static_cast<std::ptrdiff_t>(header), '\0', ' ');
        message = withoutNul;
    }
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed) {
        throw mapi::Error("Nachricht kann nicht gelesen werden");
    }

    mapi::ReceivedMail mail;
    // Subject and sender decoded from their raw values, with runs of encoded words merged first.
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(parsed.get()));
    const auto merged = [headers](const char* name) -> std::optional<std::string> {
        GMimeHeader* header = g_mime_header_list_get_header(headers, name);
        const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
        if (!raw) {
            return std::nullopt;
        }
        return mergedEncodedWords(GChars(g_mime_utils_header_unfold(raw)).get());
    };
    if (const std::optional<std::string> subject = merged("Subject")) {
        mail.subject = receivedHeader(GChars(g_mime_utils_header_decode_text(nullptr, subject->c_str())).get());
    }
    GPtr<InternetAddressList> from;
    if (const std::optional<std::string> raw = merged("From")) {
        from.reset(internet_address_list_parse(nullptr, raw->c_str()));
    }
    if (InternetAddressMailbox* sender = firstMailbox(from.get())) {
        mail.senderName = receivedHeader(internet_address_get_name(INTERNET_ADDRESS(sender)));
        mail.senderAddress = receivedHeader(internet_address_mailbox_get_addr(sender));
    }
    mail.id = receivedHeader(g_mime_message_get_message_id(parsed.get()));
    if (GDateTime* date = g_mime_message_get_date(parsed.get())) {
        mail.timeReceived = datetext::dayNumberFromUnix(static_cast<std::time_t>(g_date_time_to_unix(date)));
    }
    if (GMimePart* part = firstPlainText(g_mime_message_get_mime_part(parsed.get()))) {
        std::string text = windowsLines(partText(part));
        if (text.ends_with("\r\n")) {
            text.resize(text.size() - 2);
        }
        mail.text = std::move(text);
    }
    return mail;
}

} // namespace mime
