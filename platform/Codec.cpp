/*
 * Converts between single-byte Windows-1252 and Unicode, as QString or as UTF-8. Decoding and
 * encoding share kHighTable, so each byte survives the way to Unicode and back, while characters
 * without a byte become '?'. The path functions build on these conversions, with isUtf8 choosing
 * how a path from the system is read.
 */
#include "platform/Codec.h"

#include <array>

namespace codec {
namespace {

// 0x80-0x9F of Windows-1252; the five undefined bytes map to the C1 controls of the same value.
constexpr std::array<char16_t, 32> kHighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t decodeByte(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        return kHighTable[b - 0x80];
    }
    return b;
}

// The reverse of decodeByte. U+20AC is the table's first entry and gives 0x80; U+0081 maps to
// itself, but U+0080 is not in the table and gives '?'.
char encodeChar(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<char>(c);
    }
    for (std::size_t i = 0; i < kHighTable.size(); ++i) {
        if (kHighTable[i] == c) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

} // namespace

// Whole texts are converted in one pass into storage of their final size: a mail's text may have megabytes.
QString fromAnsi(std::string_view bytes) {
    // Each byte gives exactly one UTF-16 unit, so the loop fills all the storage that is left
    // uninitialized here.
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* data = out.data();
    for (const unsigned char b : bytes) {
        *data++ = QChar(decodeByte(b));
    }
    return out;
}

std::string toAnsi(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character and so gives one '?', not two; the ++i below steps
        // over its second half.
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            out.push_back(encodeChar(QChar::surrogateToUcs4(c, text.at(++i))));
        } else {
            // A lone surrogate has no character either.
            out.push_back(encodeChar(c.unicode()));
        }
    }
    return out;
}

std::string ansiToUtf8(std::string_view bytes) {
    // Each byte already counts as one; the loop adds what its UTF-8 form needs beyond that. 0xFC
    // (U+00FC) takes two bytes, 0x80 (U+20AC) three. The limits must match those of the writing
    // loop, which does not check for the end of the storage.
    std::size_t size = bytes.size();
    for (const unsigned char b : bytes) {
        if (b >= 0x80) {
            size += decodeByte(b) < 0x800 ? 1 : 2;
        }
    }
    std::string out(size, '\0');
    char* p = out.data();
    for (const unsigned char b : bytes) {
        const char16_t c = decodeByte(b);
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf8ToAnsi(std::string_view utf8) {
    return toAnsi(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

bool isUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t code = 0;
        // The smallest code that needs this length. C0 80 decodes to 0, below 0x80, and is refused
        // as overlong.
        char32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read; i is below the size here, so the
        // subtraction cannot wrap.
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string pathText(std::string_view path) {
    // Windows-1252 bytes that happen to form valid UTF-8 are taken as UTF-8. Characters outside
    // Windows-1252 turn into '?', so systemPath cannot restore such a path.
    return isUtf8(path) ? utf8ToAnsi(path) : std::string(path);
}

std::string systemPath(std::string_view text) {
    return ansiToUtf8(text);
}

} // namespace codec
