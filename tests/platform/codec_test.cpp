#include "platform/Codec.h"

#include <gtest/gtest.h>

TEST(Codec, EveryByteSurvivesTheWidgetBoundaryAndBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(codec::toAnsi(codec::fromAnsi(all)), all);
    EXPECT_EQ(codec::utf8ToAnsi(codec::ansiToUtf8(all)), all);
}

TEST(Codec, GermanTextAndTheEuroSignMapToTheirWindows1252Bytes) {
    EXPECT_EQ(codec::utf8ToAnsi("Empfänger Grüße 5 €"), "Empf\xE4nger Gr\xFC\xDF"
                                                        "e 5 \x80");
    EXPECT_EQ(codec::fromAnsi("\x80\x84\x93"), QString::fromUtf8("€„“"));
}

TEST(Codec, CharactersOutsideWindows1252BecomeQuestionMarks) {
    EXPECT_EQ(codec::utf8ToAnsi("Ωx"), "?x");
}
