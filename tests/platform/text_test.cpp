/*
 * Checks the helpers that trim, blank, classify, cut and quote text held as Windows-1252 bytes.
 * Tables pair an input with its expected result, and the alphanumeric test goes through all 256
 * byte values instead.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    std::string text;
    std::string expected;
};

TEST(TextTest, TrimRemovesBlanksAndControlsAtBothEndsOnly) {
    // Strings with a zero byte are built with their length, here 1 + 8 + 1 = 10, since a plain
    // literal would end at the first zero.
    const TextCase cases[] = {
        {"", ""},
        {"Rechnung", "Rechnung"},
        {"  Rechnung\t", "Rechnung"},
        {"\r\n\x01Rechnung \x1F", "Rechnung"},
        {std::string("\0Rechnung\0", 10), "Rechnung"},
        {" Herr  Maier ", "Herr  Maier"},
        {" \t\r\n ", ""},
        // Umlauts and the no-break space (0xA0) are text, not blanks.
        {"\xA0\xE4 ", "\xA0\xE4"},
        {"\x7F", "\x7F"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(text::trim(c.text), c.expected) << c.text;
    }
}

TEST(TextTest, PrintableBlanksEveryControlCharacterAndKeepsTheRest) {
    // Each control byte becomes one blank, so the length stays the same: CR LF turns into two
    // blanks. 81, 8D, 8F, 90 and 9D have no character in Windows-1252 and are blanked as well.
    const TextCase cases[] = {
        {"Gr\xFC\xDF"
         "e \x80",
         "Gr\xFC\xDF"
         "e \x80"},
        {"a\r\nBcc: x", "a  Bcc: x"},
        {"\x1B[2J\x7F", " [2J "},
        {std::string("a\0b", 3), "a b"},
        {"\x81\x8D\x8F\x90\x9D", "     "},
        {"\x84zitiert\x93", "\x84zitiert\x93"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(text::printable(c.text), c.expected) << c.text;
        // Ties the two functions together: what printable returns must hold nothing that
        // hasControl still finds.
        EXPECT_FALSE(text::hasControl(text::printable(c.text))) << c.text;
    }
    EXPECT_TRUE(text::hasControl("a\tb"));
    EXPECT_FALSE(text::hasControl("Empf\xE4nger"));
}

TEST(TextTest, OnlyAsciiLettersAndDigitsAreAlphanumeric) {
    std::string accepted;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; ++c) {
        if (text::isAsciiAlnum(static_cast<unsigned char>(c))) {
            accepted.push_back(static_cast<char>(c));
        }
    }
    EXPECT_EQ(accepted, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

TEST(TextTest, FirstLineEndsBeforeTheFirstLineBreak) {
    // A CR is dropped only directly before the LF; alone, as in "a\rb\n", it stays part of the
    // line.
    const TextCase cases[] = {
        {"Geheim\r\nzweite", "Geheim"},
        {"Geheim\nzweite", "Geheim"},
        {"Geheim", "Geheim"},
        {"\nzweite", ""},
        {"a\rb\n", "a\rb"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(text::firstLine(c.text), c.expected) << c.text;
    }
}

TEST(TextTest, QuotedPutsUtf8TextInGermanQuotesAsWindows1252) {
    // The two UTF-8 bytes C3 B6 become the single byte F6, between the Windows-1252 quotation
    // marks 84 and 93.
    EXPECT_EQ(text::quoted("/home/j\xC3\xB6rg/profiles.ini"), "\x84/home/j\xF6rg/profiles.ini\x93");
    EXPECT_EQ(text::quoted(""), "\x84\x93");
}

} // namespace
