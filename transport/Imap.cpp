#include "transport/Imap.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/Text.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

namespace mapi {
namespace {

// The header fields the monitor needs, each in a section of its own cut to a bound: every line of the answer is a
// header line no longer than the bound (libcurl cuts lines over 16 KB and gives up on answers over 300 KB), and
// one long field cannot crowd out another.
const std::string& newestRequest() {
    static const std::string request = [] {
        std::string text = "UID FETCH * (UID INTERNALDATE";
        for (const char* field : {"DATE", "FROM", "SUBJECT", "MESSAGE-ID"}) {
            text +=
                std::string(" BODY.PEEK[HEADER.FIELDS (") + field + ")]<0." + std::to_string(mime::kFieldLimit) + ">";
        }
        return text + ")";
    }();
    return request;
}

// One section of header fields as the header it is part of: its lines without the blank line that ends the
// section, and a line end after a field the bound cut off.
void appendSection(std::string& header, std::string_view section) {
    while (section.ends_with('\n') || section.ends_with('\r')) {
        section.remove_suffix(1);
    }
    if (!section.empty()) {
        header.append(section);
        header += "\r\n";
    }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

/// Reads IMAP data: atoms, quoted strings, literals and parenthesised lists.
class Reader {
public:
    explicit Reader(std::string_view text, std::size_t pos = 0) : m_text(text), m_pos(pos) {}

    std::size_t pos() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

    bool consume(char c) {
        if (peek() != c) {
            return false;
        }
        ++m_pos;
        return true;
    }

    void skipSpaces() {
        while (peek() == ' ') {
            ++m_pos;
        }
    }

    /// A message data item's name; brackets may hold blanks ("BODY[HEADER.FIELDS (DATE FROM)]").
    std::string_view name() {
        const std::size_t start = m_pos;
        int depth = 0;
        while (!atEnd()) {
            const char c = m_text[m_pos];
            if (depth == 0 && (c == ' ' || c == ')' || c == '\r' || c == '\n')) {
                break;
            }
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
            ++m_pos;
        }
        return m_text.substr(start, m_pos - start);
    }

    /// A string, literal or atom; a list is skipped and gives nothing. Nothing as well when malformed.
    std::optional<std::string> value() {
        const char c = peek();
        if (c == '(') {
            return list() ? std::optional<std::string>(std::string()) : std::nullopt;
        }
        if (c == '"') {
            return quoted();
        }
        if (c == '{' || (c == '~' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '{')) {
            return literal();
        }
        const std::size_t start = m_pos;
        while (!atEnd() && std::string_view(" ()\r\n").find(peek()) == std::string_view::npos) {
            ++m_pos;
        }
        if (m_pos == start) {
            return std::nullopt;
        }
        return std::string(m_text.substr(start, m_pos - start));
    }

    /// Skips a parenthesised list with everything nested in it. Lists nested deeper than any real answer are
    /// malformed: a hostile server's thousands of "(" must not exhaust the stack.
    bool list(int depth = 0) {
        constexpr int kMaxDepth = 64;
        if (depth > kMaxDepth || !consume('(')) {
            return false;
        }
        while (true) {
            skipSpaces();
            if (consume(')')) {
                return true;
            }
            if (atEnd() || peek() == '\r' || peek() == '\n') {
                return false;
            }
            if (peek() == '(' ? !list(depth + 1) : !value()) {
                return false;
            }
        }
    }

    /// Moves past the end of the current line, stepping over any literal in it.
    void skipLine() {
        while (!atEnd()) {
            const char c = m_text[m_pos];
            if (c == '{' && literal()) {
                continue;
            }
            // A quote known to stay open to the line's end is not scanned again, or a line of many escaped
            // quotes would cost the square of its length.
            if (c == '"' && m_pos >= m_openQuoteUntil && quoted()) {
                continue;
            }
            ++m_pos;
            if (c == '\n') {
                return;
            }
        }
    }

private:
    std::optional<std::string> quoted() {
        const std::size_t start = m_pos;
        ++m_pos;
        std::string result;
        while (!atEnd()) {
            char c = m_text[m_pos++];
            if (c == '"') {
                return result;
            }
            if (c == '\r' || c == '\n') {
                break;
            }
            if (c == '\\' && !atEnd()) {
                c = m_text[m_pos++];
            }
            result.push_back(c);
        }
        // Every quote up to here stands escaped inside this one, so it cannot close before this point either.
        m_openQuoteUntil = m_pos;
        m_pos = start;
        return std::nullopt;
    }

    std::optional<std::string> literal() {
        const std::size_t start = m_pos;
        consume('~');
        consume('{');
        std::size_t size = 0;
        const char* first = m_text.data() + m_pos;
        const char* last = m_text.data() + m_text.size();
        const auto [end, error] = std::from_chars(first, last, size);
        m_pos += static_cast<std::size_t>(end - first);
        consume('+');
        if (error != std::errc() || end == first || !consume('}') || !consume('\r') || !consume('\n') ||
            m_text.size() - m_pos < size) {
            m_pos = start;
            return std::nullopt;
        }
        std::string result(m_text.substr(m_pos, size));
        m_pos += size;
        return result;
    }

    std::string_view m_text;
    std::size_t m_pos;
    std::size_t m_openQuoteUntil = 0;
};

/// One "* n FETCH (...)" starting at reader's position (just after "FETCH ").
std::optional<FetchedHeader> fetchItems(Reader& reader) {
    if (!reader.consume('(')) {
        return std::nullopt;
    }
    FetchedHeader fetched;
    bool haveUid = false;
    bool haveHeader = false;
    while (true) {
        reader.skipSpaces();
        if (reader.consume(')')) {
            break;
        }
        const std::string_view item = reader.name();
        reader.skipSpaces();
        if (item.empty()) {
            return std::nullopt;
        }
        std::optional<std::string> value = reader.value();
        if (!value) {
            return std::nullopt;
        }
        if (startsWithNoCase(item, "UID") && item.size() == 3) {
            haveUid = std::from_chars(value->data(), value->data() + value->size(), fetched.uid).ec == std::errc();
        } else if (startsWithNoCase(item, "INTERNALDATE")) {
            fetched.internalDate = parseInternalDate(*value).value_or(0);
        } else if (startsWithNoCase(item, "BODY[")) {
            appendSection(fetched.header, *value);
            haveHeader = true;
        }
    }
    if (!haveUid || !haveHeader) {
        return std::nullopt;
    }
    fetched.header += "\r\n";
    return fetched;
}

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* data = static_cast<std::pair<std::string_view, std::size_t>*>(user);
    const std::size_t n = std::min(size * count, data->first.size() - data->second);
    std::memcpy(buffer, data->first.data() + data->second, n);
    data->second += n;
    return n;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

} // namespace

std::optional<std::time_t> parseInternalDate(std::string_view text) {
    // dd-Mon-yyyy hh:mm:ss +zzzz, the day possibly padded with a blank.
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
    char month[4] = {};
    char sign = 0;
    int used = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%2u-%3c-%4u %2u:%2u:%2u %c%4u%n", &day, month, &year, &hour, &minute, &second, &sign,
                    &zone, &used) != 8 ||
        static_cast<std::size_t>(used) != copy.size() || (sign != '+' && sign != '-')) {
        return std::nullopt;
    }
    const auto found = std::find_if(kMonths.begin(), kMonths.end(),
                                    [&](std::string_view name) { return ::strncasecmp(name.data(), month, 3) == 0; });
    if (found == kMonths.end() || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const auto monthNumber = static_cast<unsigned>(found - kMonths.begin() + 1);
    const long long offset = static_cast<long long>(zone / 100 * 3600 + zone % 100 * 60) * (sign == '-' ? -1 : 1);
    const long long local =
        datetext::daysFromCivil(year, monthNumber, day) * 86400 + hour * 3600 + minute * 60 + second;
    return static_cast<std::time_t>(local - offset);
}

std::optional<FetchedHeader> parseFetchResponse(std::string_view response) {
    std::optional<FetchedHeader> newest;
    Reader reader(response);
    while (!reader.atEnd()) {
        const std::size_t lineStart = reader.pos();
        if (reader.consume('*') && reader.consume(' ')) {
            while (std::isdigit(static_cast<unsigned char>(reader.peek()))) {
                reader.consume(reader.peek());
            }
            reader.skipSpaces();
            const std::string_view rest = response.substr(reader.pos());
            if (reader.pos() > lineStart + 2 && startsWithNoCase(rest, "FETCH ")) {
                Reader items(response, reader.pos() + 6);
                if (std::optional<FetchedHeader> fetched = fetchItems(items)) {
                    if (!newest || fetched->uid > newest->uid) {
                        newest = std::move(fetched);
                    }
                }
                reader = Reader(response, std::max(items.pos(), reader.pos()));
            }
        } else {
            reader = Reader(response, lineStart);
        }
        reader.skipLine();
    }
    return newest;
}

namespace {

// Response lines one by one, without their line ends; literals stay within their line.
template <class F> void forEachLine(std::string_view response, F&& visit) {
    Reader reader(response);
    while (!reader.atEnd()) {
        const std::size_t start = reader.pos();
        reader.skipLine();
        std::string_view line = response.substr(start, reader.pos() - start);
        while (line.ends_with('\n') || line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        visit(line);
    }
}

// A string as IMAP quotes it; the caller keeps line breaks out.
std::string imapQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

} // namespace

std::string imapQuotedMailbox(std::string_view utf8) {
    if (text::hasControl(utf8)) {
        throw Error("Ordnername mit Steuerzeichen");
    }
    return imapQuoted(encodeMailboxName(utf8));
}

std::optional<std::string> refusalText(std::string_view response) {
    std::optional<std::string> refusal;
    // libcurl logs out within the same transfer when a command failed; that answer is not the one wanted.
    bool loggingOut = false;
    forEachLine(response, [&](std::string_view line) {
        loggingOut = loggingOut || startsWithNoCase(line, "* BYE");
        const std::size_t space = line.find(' ');
        if (loggingOut || line.starts_with('*') || line.starts_with('+') || space == std::string_view::npos) {
            return;
        }
        const std::string_view status = line.substr(space + 1);
        if (startsWithNoCase(status, "NO ") || startsWithNoCase(status, "BAD ")) {
            refusal = std::string(status.substr(status.find(' ') + 1));
        } else {
            refusal.reset();
        }
    });
    return refusal;
}

bool offersCapability(std::string_view response, std::string_view capability) {
    bool offered = false;
    forEachLine(response, [&](std::string_view line) {
        if (!startsWithNoCase(line, "* CAPABILITY ")) {
            return;
        }
        line.remove_prefix(13);
        while (!line.empty()) {
            const std::string_view word = line.substr(0, line.find(' '));
            offered = offered || (word.size() == capability.size() && startsWithNoCase(word, capability));
            line.remove_prefix(std::min(line.size(), word.size() + 1));
        }
    });
    return offered;
}

namespace {

// Base64 as modified UTF-7 has it: "," in place of "/", no padding.
constexpr std::string_view kMailboxBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// UTF-16 code units, big-endian, in six-bit groups.
void appendMailboxBase64(std::string& out, std::u16string_view units) {
    unsigned bits = 0;
    int count = 0;
    for (const char16_t unit : units) {
        for (const int shift : {8, 0}) {
            bits = (bits << 8) | ((unit >> shift) & 0xFFu);
            count += 8;
            while (count >= 6) {
                count -= 6;
                out.push_back(kMailboxBase64[(bits >> count) & 0x3Fu]);
                bits &= (1u << count) - 1;
            }
        }
    }
    if (count > 0) {
        out.push_back(kMailboxBase64[(bits << (6 - count)) & 0x3Fu]);
    }
}

// The UTF-16 code units of one "&...-" run; nothing when it is malformed.
std::optional<std::u16string> mailboxBase64Units(std::string_view encoded) {
    std::u16string units;
    unsigned bits = 0;
    int count = 0;
    int high = -1; // the first byte of a code unit, while the second is still to come
    for (const char c : encoded) {
        const std::size_t value = kMailboxBase64.find(c);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            const unsigned byte = (bits >> count) & 0xFFu;
            bits &= (1u << count) - 1;
            if (high >= 0) {
                units.push_back(static_cast<char16_t>((static_cast<unsigned>(high) << 8) | byte));
                high = -1;
            } else {
                high = static_cast<int>(byte);
            }
        }
    }
    // Whole code units only, and the bits left over must be zero.
    if (high >= 0 || bits != 0 || units.empty()) {
        return std::nullopt;
    }
    return units;
}

} // namespace

std::string encodeMailboxName(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    std::string out;
    std::u16string pending;
    const auto flush = [&] {
        if (!pending.empty()) {
            out.push_back('&');
            appendMailboxBase64(out, pending);
            out.push_back('-');
            pending.clear();
        }
    };
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit >= 0x20 && unit <= 0x7E) {
            flush();
            out += unit == u'&' ? std::string("&-") : std::string(1, static_cast<char>(unit));
        } else {
            pending.push_back(unit);
        }
    }
    flush();
    return out;
}

std::optional<std::string> decodeMailboxName(std::string_view name) {
    std::u16string units;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        }
        if (c != '&') {
            units.push_back(c);
            ++i;
            continue;
        }
        const std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        if (end == i + 1) {
            units.push_back(u'&');
        } else {
            const std::optional<std::u16string> decoded = mailboxBase64Units(name.substr(i + 1, end - i - 1));
            if (!decoded) {
                return std::nullopt;
            }
            units += *decoded;
        }
        i = end + 1;
    }
    // Surrogates only in pairs.
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (QChar::isHighSurrogate(units[i]) && i + 1 < units.size() && QChar::isLowSurrogate(units[i + 1])) {
            ++i;
        } else if (QChar::isSurrogate(units[i])) {
            return std::nullopt;
        }
    }
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

namespace {

struct ListEntry {
    std::vector<std::string> attributes;
    std::string name; // as the server sent it
};

// Each LIST line of response, in order, until visit returns true.
template <class F> void forEachListEntry(std::string_view response, F&& visit) {
    Reader reader(response);
    while (!reader.atEnd()) {
        const std::size_t lineStart = reader.pos();
        if (startsWithNoCase(response.substr(lineStart), "* LIST (")) {
            Reader items(response, lineStart + 7);
            items.consume('(');
            ListEntry entry;
            for (items.skipSpaces(); !items.atEnd() && !items.consume(')'); items.skipSpaces()) {
                std::optional<std::string> attribute = items.value();
                if (!attribute) {
                    break;
                }
                entry.attributes.push_back(std::move(*attribute));
            }
            items.skipSpaces();
            const std::optional<std::string> delimiter = items.value();
            items.skipSpaces();
            std::optional<std::string> name = delimiter ? items.value() : std::nullopt;
            if (name && !name->empty()) {
                entry.name = std::move(*name);
                if (visit(entry)) {
                    return;
                }
            }
            reader = Reader(response, std::max(items.pos(), lineStart));
        }
        reader.skipLine();
    }
}

} // namespace

std::optional<std::string> mailboxWithAttribute(std::string_view response, std::string_view attribute) {
    std::optional<std::string> found;
    forEachListEntry(response, [&](const ListEntry& entry) {
        const bool flagged = std::any_of(entry.attributes.begin(), entry.attributes.end(), [&](const std::string& a) {
            return a.size() == attribute.size() && startsWithNoCase(a, attribute);
        });
        found = flagged ? decodeMailboxName(entry.name) : std::nullopt;
        return found.has_value();
    });
    return found;
}

std::vector<std::string> listedMailboxes(std::string_view response) {
    std::vector<std::string> names;
    forEachListEntry(response, [&](const ListEntry& entry) {
        if (std::optional<std::string> name = decodeMailboxName(entry.name)) {
            names.push_back(std::move(*name));
        }
        return false;
    });
    return names;
}

std::optional<std::string> personalNamespace(std::string_view response) {
    std::optional<std::string> prefix;
    forEachLine(response, [&](std::string_view line) {
        if (prefix || !startsWithNoCase(line, "* NAMESPACE ")) {
            return;
        }
        // * NAMESPACE (("INBOX." ".") ...) <others> <shared>; NIL when there is no personal one.
        Reader reader(line, 12);
        reader.skipSpaces();
        if (reader.consume('(') && reader.consume('(')) {
            reader.skipSpaces();
            if (const std::optional<std::string> raw = reader.value()) {
                prefix = decodeMailboxName(*raw);
            }
        }
    });
    return prefix;
}

std::optional<unsigned long long> statusMessages(std::string_view response) {
    for (std::size_t start = 0; start < response.size();) {
        const std::size_t end = std::min(response.find('\n', start), response.size());
        const std::string_view line = response.substr(start, end - start);
        start = end + 1;
        if (!startsWithNoCase(line, "* STATUS ")) {
            continue;
        }
        const std::size_t open = line.rfind('(');
        if (open == std::string_view::npos) {
            continue;
        }
        std::string_view items = line.substr(open + 1);
        while (!items.empty()) {
            const std::size_t blank = items.find(' ');
            const std::string_view name = items.substr(0, blank);
            if (blank == std::string_view::npos) {
                break;
            }
            items.remove_prefix(blank + 1);
            unsigned long long value = 0;
            const auto [rest, error] = std::from_chars(items.data(), items.data() + items.size(), value);
            if (error != std::errc()) {
                break;
            }
            if (startsWithNoCase(name, "MESSAGES") && name.size() == 8) {
                return value;
            }
            items.remove_prefix(static_cast<std::size_t>(rest - items.data()));
            items.remove_prefix(std::min<std::size_t>(items.size(), 1));
        }
    }
    return std::nullopt;
}

bool announcesChange(std::string_view response) {
    Reader reader(response);
    while (!reader.atEnd()) {
        const std::size_t lineStart = reader.pos();
        reader.skipLine();
        const std::string_view line = response.substr(lineStart, reader.pos() - lineStart);
        const std::size_t number = line.starts_with("* ") ? line.find_first_not_of("0123456789", 2) : 2;
        if (number > 2 && number != std::string_view::npos &&
            (startsWithNoCase(line.substr(number), " EXISTS") || startsWithNoCase(line.substr(number), " EXPUNGE"))) {
            return true;
        }
    }
    return false;
}

ImapSession::ImapSession(Endpoint server, ServerAccess access)
    : m_server(std::move(server)), m_access(std::move(access)) {
    m_curl.configure(m_access, "imap,imaps");
    curl_easy_setopt(m_curl.get(), CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(m_curl.get(), CURLOPT_HEADERDATA, &m_response);
    curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, discard);
}

ImapSession::~ImapSession() {
    // libcurl says LOGOUT by itself when the handle goes, but then waits for the answer as long as its response
    // timeout allows, past the bound. Said here, the goodbye keeps to its share of the bound, and the connection
    // is shut under libcurl afterwards, so it cannot say it once more.
    const curl_socket_t socket = m_curl.keptSocket();
    if (socket == CURL_SOCKET_BAD) {
        return;
    }
    // A server that closed the connection (or is closing it with a BYE) hears nothing more: libcurl would log
    // in anew only to log out.
    pollfd news{socket, POLLIN, 0};
    if (::poll(&news, 1, 0) == 0) {
        m_response.clear();
        const std::string url = folderUrl({});
        curl_easy_setopt(m_curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl.get(), CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(m_curl.get(), CURLOPT_CUSTOMREQUEST, "LOGOUT");
        m_curl.performGoodbye();
    }
    if (const curl_socket_t left = m_curl.keptSocket(); left != CURL_SOCKET_BAD) {
        ::shutdown(left, SHUT_RDWR);
    }
}

std::string ImapSession::folderUrl(const std::string& folder) const {
    const std::string name = encodeMailboxName(folder);
    char* escaped = curl_easy_escape(m_curl.get(), name.c_str(), static_cast<int>(name.size()));
    std::string url = m_server.server + "/" + (escaped ? escaped : "");
    curl_free(escaped);
    return url;
}

CURLcode ImapSession::command(const std::string& folder, const char* request) {
    m_response.clear();
    const std::string url = folderUrl(folder);
    curl_easy_setopt(m_curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl.get(), CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(m_curl.get(), CURLOPT_CUSTOMREQUEST, request);
    return m_curl.perform();
}

void ImapSession::fail(CURLcode code, const std::string& what, const std::string& folder) const {
    // libcurl reports a folder the server will not select as a refused login.
    if (code == CURLE_LOGIN_DENIED && m_curl.detail().starts_with("Select failed")) {
        throw Error(what + ": Ordner " + text::quoted(folder) + " nicht vorhanden oder nicht lesbar");
    }
    if (code == CURLE_LOGIN_DENIED) {
        throw LogonRefused(m_curl.describe(code, what));
    }
    throw Error(m_curl.describe(code, what));
}

void ImapSession::open(const std::string& folder) {
    // The first command on a folder logs in and selects it; NOOP then does nothing more.
    const CURLcode code = command(folder, "NOOP");
    // Sessions of one profile share the connection: news told in answer to another's command would not be told
    // again to the next poll's NOOP.
    dropResponse();
    if (code != CURLE_OK) {
        fail(code, "Posteingang " + m_server.server + "/" + codec::utf8ToAnsi(folder), folder);
    }
}

std::optional<ReceivedMail> ImapSession::newest(const std::string& folder) {
    const std::string where = "Lesen von " + m_server.server + "/" + codec::utf8ToAnsi(folder);
    if (m_newestFolder == folder) {
        const CURLcode code = command(folder, "NOOP");
        const bool changed = announcesChange(m_response);
        m_response.clear();
        if (code != CURLE_OK) {
            fail(code, where, folder);
        }
        if (!changed) {
            return m_newest;
        }
    } else {
        // The first look after the login: make the server notice what arrived since the folder was selected.
        const CURLcode code = command(folder, "NOOP");
        m_response.clear();
        if (code != CURLE_OK) {
            fail(code, where, folder);
        }
    }
    m_newestFolder.reset();
    const CURLcode code = command(folder, newestRequest().c_str());
    std::optional<FetchedHeader> fetched = parseFetchResponse(m_response);
    // News at the end of the FETCH (or a new login within it) would not be told again by the next NOOP.
    const bool current = !announcesChange(m_response);
    m_response.clear();
    if (code != CURLE_OK) {
        fail(code, where, folder);
    }
    m_newest.reset();
    if (fetched) {
        ReceivedMail mail = mime::parse(fetched->header);
        mail.timeReceived = datetext::dayNumberFromUnix(fetched->internalDate);
        if (mail.id.empty()) {
            mail.id = "UID " + std::to_string(fetched->uid);
        }
        m_newest = std::move(mail);
    }
    if (current) {
        m_newestFolder = folder;
    }
    return m_newest;
}

void ImapSession::append(const std::string& folder, const std::string& message) {
    const std::string where = "Ablage in " + m_server.server + "/" + codec::utf8ToAnsi(folder);
    // A refused command costs libcurl's connection (it logs out), so a missing folder is found and created before
    // the APPEND instead of after its [TRYCREATE]: one login for all of it.
    ensureFolder(folder, where);
    CURLcode code = upload(folder, message);
    std::optional<std::string> refusal = refusalText(m_response);
    if (code != CURLE_OK && refusal && startsWithNoCase(*refusal, "[TRYCREATE]")) {
        // Removed since it was seen; mail clients create it and try once more.
        dropResponse();
        m_folders.erase(folder);
        create(folder, where);
        code = upload(folder, message);
        refusal = refusalText(m_response);
    }
    dropResponse();
    if (code != CURLE_OK) {
        m_folders.erase(folder);
        if (refusal) {
            throw Error(m_curl.describeRefusal(where, *refusal));
        }
        fail(code, where, folder);
    }
}

bool ImapSession::offers(std::string_view capability) {
    if (!m_capabilities) {
        const CURLcode code = command({}, "CAPABILITY");
        std::string capabilities = m_response;
        dropResponse();
        if (code != CURLE_OK) {
            fail(code, "F\xE4higkeiten von " + m_server.server, {});
        }
        m_capabilities = std::move(capabilities);
    }
    return offersCapability(*m_capabilities, capability);
}

void ImapSession::ensureFolder(const std::string& folder, const std::string& where) {
    if (m_folders.contains(folder) || (folder.size() == 5 && startsWithNoCase(folder, "INBOX"))) {
        return;
    }
    if (!listed(folder, where)) {
        create(folder, where);
    }
    m_folders.insert(folder);
}

bool ImapSession::listed(const std::string& folder, const std::string& where) {
    if (text::hasControl(folder)) {
        throw Error(where + ": Ordnername mit Steuerzeichen");
    }
    const std::string request = "LIST \"\" " + imapQuoted(encodeMailboxName(folder));
    const CURLcode code = command({}, request.c_str());
    const std::vector<std::string> names = listedMailboxes(m_response);
    dropResponse();
    if (code != CURLE_OK) {
        fail(code, where, folder);
    }
    // A name with a wildcard may list others; only the name itself counts.
    return std::find(names.begin(), names.end(), folder) != names.end();
}

void ImapSession::create(const std::string& folder, const std::string& where) {
    // The name goes into a command line of its own making.
    if (text::hasControl(folder)) {
        throw Error(where + ": Ordnername mit Steuerzeichen");
    }
    const std::string request = "CREATE " + imapQuoted(encodeMailboxName(folder));
    const CURLcode code = command({}, request.c_str());
    const std::optional<std::string> refusal = refusalText(m_response);
    dropResponse();
    // Created meanwhile by someone else is as good as created.
    if (code != CURLE_OK && !(refusal && startsWithNoCase(*refusal, "[ALREADYEXISTS]"))) {
        if (refusal) {
            throw Error(m_curl.describeRefusal(where, *refusal));
        }
        fail(code, where, folder);
    }
    m_folders.insert(folder);
}

std::optional<std::string> ImapSession::specialUseMailbox(std::string_view attribute) {
    if (!offers("SPECIAL-USE")) {
        return std::nullopt;
    }
    const CURLcode code =
        command({}, offers("LIST-EXTENDED") ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"");
    std::optional<std::string> mailbox = mailboxWithAttribute(m_response, attribute);
    for (std::string& name : listedMailboxes(m_response)) {
        m_folders.insert(std::move(name));
    }
    dropResponse();
    if (code != CURLE_OK) {
        fail(code, "Ordnerliste von " + m_server.server, {});
    }
    return mailbox;
}

std::string ImapSession::sentMailbox() {
    if (std::optional<std::string> flagged = specialUseMailbox("\\Sent")) {
        return *flagged;
    }
    std::string prefix;
    if (offers("NAMESPACE")) {
        const CURLcode code = command({}, "NAMESPACE");
        prefix = personalNamespace(m_response).value_or("");
        dropResponse();
        if (code != CURLE_OK) {
            fail(code, "Namensraum von " + m_server.server, {});
        }
    }
    return prefix + "Sent";
}

unsigned long long ImapSession::messageCount(const std::string& folder) {
    const std::string where = "Nachrichten in " + m_server.server + "/" + codec::utf8ToAnsi(folder);
    if (text::hasControl(folder)) {
        throw Error(where + ": Ordnername mit Steuerzeichen");
    }
    const std::string request = "STATUS " + imapQuoted(encodeMailboxName(folder)) + " (MESSAGES)";
    const CURLcode code = command({}, request.c_str());
    const std::optional<unsigned long long> count = statusMessages(m_response);
    const std::optional<std::string> refusal = refusalText(m_response);
    dropResponse();
    if (code != CURLE_OK) {
        if (refusal) {
            throw Error(m_curl.describeRefusal(where, *refusal));
        }
        fail(code, where, folder);
    }
    if (!count) {
        throw Error(where + ": keine Antwort auf STATUS");
    }
    return *count;
}

bool ImapSession::exists(const std::string& folder) {
    return listed(folder, "Ordner " + m_server.server + "/" + codec::utf8ToAnsi(folder));
}

void ImapSession::dropResponse() {
    // Mail that came or went meanwhile is told once only: the next newest() must not trust its last answer.
    if (announcesChange(m_response)) {
        m_newestFolder.reset();
    }
    m_response.clear();
}

CURLcode ImapSession::upload(const std::string& folder, const std::string& message) {
    m_response.clear();
    const std::string url = folderUrl(folder);
    std::pair<std::string_view, std::size_t> upload(message, 0);
    CURL* handle = m_curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
    // libcurl's APPEND flags the message \Seen.
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    const CURLcode code = m_curl.perform();
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
    return code;
}

} // namespace mapi
