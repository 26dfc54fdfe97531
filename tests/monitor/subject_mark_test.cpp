#include "monitor/SubjectMark.h"

#include <gtest/gtest.h>

#include <string>

TEST(SubjectMark, MarksPositionsTwoAndThree) {
    const struct {
        const char* subject;
        const char* marked;
    } cases[] = {
        // The examples other programs rely on.
        {"Hello", "Hello"},
        {"AW: Test", "AW_: Test"},
        {"Re 5", "Re_ 5"},
        {"1234", "1__234"},
        {"A.B", "A__.B"},
        {"XY", "XY_"},
        {"X", "X__"},
        {"Gr\xFC\xDF"
         "e",
         "Gr\xFC\xDF"
         "e"},
        // Around the boundary of 'A' (65): '@' is 64, '[' is 91.
        {"A@", "A__@"},
        {"AA@", "AA_@"},
        {"Ab[", "Ab["},
        {"aA", "aA_"},
        // Control characters and bytes above 127.
        {"A\tB", "A__\tB"},
        {"AB\r\nC", "AB_\r\nC"},
        {"\xC4\xD6\x80", "\xC4\xD6\x80"},
        // Nothing to mark after: the fifth line stays empty.
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::markSubject(c.subject), c.marked) << '"' << c.subject << '"';
    }
}
