// The composed message parses to exactly the intended headers and body: subject and sender name as given
// (control characters and undefined bytes as blanks, blanks at the ends dropped), the text with its line ends as
// CR LF, and no header that the values could have added.
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string_view nextField(std::string_view& input) {
    const std::size_t end = input.find('\0');
    const std::string_view field = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return field;
}

// A header value as it is meant to arrive.
std::string intendedHeader(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        const auto code = static_cast<unsigned char>(c);
        // The five bytes Windows-1252 leaves undefined have no character to travel as.
        if (code < 32 || code == 127 || code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D) {
            c = ' ';
        }
    }
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The text with every line end (CR LF, CR or LF) as CR LF: all of them made LF first, then each LF a CR LF.
std::string intendedText(std::string_view text) {
    return replaced(replaced(replaced(std::string(text), "\r\n", "\n"), "\r", "\n"), "\n", "\r\n");
}

std::size_t headerCount(const std::string& message, std::string_view name) {
    const std::string header = message.substr(0, message.find("\r\n\r\n") + 2);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < header.size();) {
        const std::size_t end = header.find("\r\n", pos);
        const std::string_view line = std::string_view(header).substr(pos, end - pos);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            ++count;
        }
        pos = end + 2;
    }
    return count;
}

void printEscaped(const std::string& text) {
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code >= 127 || c == '\\') {
            std::fprintf(stderr, "\\x%02X", code);
        } else {
            std::fputc(c, stderr);
        }
    }
}

void expectSame(const char* what, const std::string& got, const std::string& intended) {
    if (got != intended) {
        std::fprintf(stderr, "%s differs\n  got:      ", what);
        printEscaped(got);
        std::fprintf(stderr, "\n  intended: ");
        printEscaped(intended);
        std::fprintf(stderr, "\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Subject, text and the sender's name, separated by NUL: cells never hold a NUL themselves.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    mapi::OutgoingMail mail;
    mail.subject = nextField(input);
    mail.text = nextField(input);
    const mapi::Address from{std::string(nextField(input)), "absender@example.org"};
    mail.importance = mail.subject.size() % 3;
    mail.readReceipt = mail.text.size() % 2 == 1;
    mail.recipients = {{"Anna", {from.name, "anna@example.org"}}};

    const std::string composed = mime::compose(mail, from);
    const mapi::ReceivedMail parsed = mime::parse(composed);
    expectSame("subject", parsed.subject, intendedHeader(mail.subject));
    expectSame("sender name", parsed.senderName, intendedHeader(from.name));
    expectSame("sender address", parsed.senderAddress, from.address);
    expectSame("text", parsed.text, intendedText(mail.text));
    for (const char* name : {"From", "To", "Subject", "Date", "Message-ID", "Bcc", "Cc", "Content-Type"}) {
        const std::size_t expected = std::string_view(name) == "Bcc" || std::string_view(name) == "Cc" ? 0 : 1;
        if (headerCount(composed, name) != expected) {
            std::abort();
        }
    }
    return 0;
}
