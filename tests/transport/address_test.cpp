/*
 * Runs one table of address strings through mapi::isAddrSpec and mapi::isSafeAddress and compares
 * both answers with the two flags of the row. The flags are independent: a row may be true for one
 * check and false for the other, so neither function can stand in for the other. A new row needs
 * both answers.
 */
#include "transport/Address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AddressCase {
    std::string text;
    bool addrSpec;
    bool safe;
};

TEST(AddressTest, AddrSpecAndCommandLineSafetyAreJudgedEachOnItsOwn) {
    // One character over the 64 that SMTP allows before the @, which costs it the mail address
    // form but not use on a command line. The domain below becomes 254 characters with .org, and
    // the 256-character address built from it must fail both checks.
    const std::string longLocal(65, 'a');
    const std::string longDomain(250, 'b');
    const AddressCase cases[] = {
        {"anna@example.org", true, true},
        {"a.b+c@mail.example.org", true, true},
        {"o'brien@example.org", true, true},
        {"x!#$%&*/=?^_`{|}~@example.org", true, true},
        {"anna@localhost", true, true},
        {"", false, false},
        {"anna", false, false},
        {"@example.org", false, false},
        {"anna@", false, false},
        {"a@b@c", false, false},
        {"anna@example.org>", false, false},
        {"anna@x\r\nRCPT TO:<e@x>", false, false},
        {"anna @example.org", false, false},
        {"j\xF6rg@example.org", false, false},
        {"a\"b\"@example.org", false, false},
        {"\"a b\"@example.org", false, false},
        {"a;b@example.org", false, false},
        {"anna@[127.0.0.1]", false, false},
        {"$(reboot)@example.org", false, false},
        // A leading dash is a valid address but would read as an option to sendmail.
        {"-oQ/tmp@example.org", true, false},
        // Dots and host names the mail address form refuses carry no danger on a command line.
        {".anna@example.org", false, true},
        {"an..na@example.org", false, true},
        {"anna@example.org.", false, true},
        {"anna@host_name", false, true},
        {longLocal + "@example.org", false, true},
        {"a@" + longDomain + ".org", false, false},
    };
    for (const AddressCase& c : cases) {
        EXPECT_EQ(mapi::isAddrSpec(c.text), c.addrSpec) << c.text;
        EXPECT_EQ(mapi::isSafeAddress(c.text), c.safe) << c.text;
    }
}

} // namespace
