#include "transport/Mime.h"

// Before any Qt header: GLib uses "signals" as a name, which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/Text.h"
#include "transport/Address.h"
#include "transport/Mapi.h"

#include <memory>
#include <mutex>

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

std::string mailboxText(const mapi::Address& address) {
    GPtr<InternetAddress> mailbox(internet_address_mailbox_new(codec::ansiToUtf8(text::printable(address.name)).c_str(),
                                                               address.address.c_str()));
    GChars text(internet_address_to_string(mailbox.get(), nullptr, TRUE));
    return text.get();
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

} // namespace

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
    g_mime_message_set_subject(message.get(), codec::ansiToUtf8(text::printable(mail.subject)).c_str(), "utf-8");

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

mapi::ReceivedMail parse(std::string_view message) {
    initGMime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed) {
        throw mapi::Error("Nachricht kann nicht gelesen werden");
    }

    mapi::ReceivedMail mail;
    mail.subject = receivedHeader(g_mime_message_get_subject(parsed.get()));
    if (InternetAddressMailbox* sender = firstMailbox(g_mime_message_get_from(parsed.get()))) {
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
