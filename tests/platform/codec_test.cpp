/*
 * Checks the conversions between Windows-1252 bytes, UTF-8 and QString: bytes must survive a round
 * trip, characters without a Windows-1252 byte become question marks, and malformed UTF-8 is told
 * from well-formed.
 */
#include "platform/Codec.h"

#include <gtest/gtest.h>

TEST(Codec, EveryByteSurvivesTheWidgetBoundaryAndBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    // The string starts with a zero byte, so a conversion that stops at a terminator fails here,
    // as does one that merges the five bytes Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D
    // hex).
    EXPECT_EQ(codec::toAnsi(codec::fromAnsi(all)), all);
    EXPECT_EQ(codec::utf8ToAnsi(codec::ansiToUtf8(all)), all);
    EXPECT_EQ(codec::ansiToUtf8(all), codec::fromAnsi(all).toStdString());
}

TEST(Codec, GermanTextAndTheEuroSignMapToTheirWindows1252Bytes) {
    // The literal is split after \xDF because a hex escape takes in each hex digit that follows,
    // and the next letter is an e.
    EXPECT_EQ(codec::utf8ToAnsi("Empfänger Grüße 5 €"), "Empf\xE4nger Gr\xFC\xDF"
                                                        "e 5 \x80");
    EXPECT_EQ(codec::fromAnsi("\x80\x84\x93"), QString::fromUtf8("€„“"));
}

TEST(Codec, CharactersOutsideWindows1252BecomeQuestionMarks) {
    EXPECT_EQ(codec::utf8ToAnsi("Ωx"), "?x");
    // One mark for a character beyond 16 bits, not one for each half of its UTF-16 form.
    EXPECT_EQ(codec::utf8ToAnsi("\xF0\x9F\x93\xA7x"), "?x");
}

TEST(Codec, RecognisesWellFormedUtf8Only) {
    const struct {
        const char* bytes;
        bool utf8;
    } cases[] = {
        {"", true},
        {"Mueller", true},
        {"M\xC3\xBCller \xE2\x82\xAC", true},
        {"\xF0\x9F\x93\xA7", true},  // U+1F4E7
        {"M\xFCller \x80", false},   // Windows-1252
        {"\xC3", false},             // cut short
        {"\xC0\xAF", false},         // overlong "/"
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xE2\x82", false},         // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codec::isUtf8(c.bytes), c.utf8) << c.bytes;
    }
}
