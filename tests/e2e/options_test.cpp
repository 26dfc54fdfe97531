/*
 * Runs the program through BinaryRun and checks how it takes its command line: the help text,
 * misused options and an unknown word with dashes, each judged by exit code and output.
 */
#include "support/BinaryRun.h"

#include <gtest/gtest.h>

using testsupport::BinaryRun;

TEST(OptionsTest, HelpNamesTheNewOptionsAndMisuseExitsWithUsage) {
    BinaryRun run;
    const auto help = run.run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("korvalo --dry-run SCHL\xC3\x9CSSEL"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("korvalo --check\n"), std::string::npos) << help.out;

    struct Case {
        QStringList arguments;
        const char* names; // the first line of standard error
    };
    // A digit directly before a path, as in 5/srv/in/anfrage.txt, is refused by --dry-run with the
    // same message as a missing argument.
    const std::vector<Case> cases = {
        {{"--dry-run"}, "korvalo: --dry-run braucht einen Schl\xC3\xBCssel, keine Anfragedatei\n"},
        {{"--dry-run", "5/srv/in/anfrage.txt"},
         "korvalo: --dry-run braucht einen Schl\xC3\xBCssel, keine Anfragedatei\n"},
        {{"--check", "k"}, "korvalo: --check nimmt keine weiteren Parameter\n"},
    };
    for (const Case& c : cases) {
        const auto r = run.run(c.arguments);
        EXPECT_EQ(r.exitCode, 64) << c.names;
        // rfind with position 0 can match only at the very start, so the message must open
        // standard error.
        EXPECT_EQ(r.err.rfind(c.names, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nAufruf: korvalo "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // Any other word with dashes is a template key, as it always was.
    const auto key = run.run({QStringLiteral("--bogus"), QStringLiteral("x")});
    // 65 keeps an unknown key apart from the usage error 64 above.
    EXPECT_EQ(key.exitCode, 65);
    EXPECT_EQ(key.err.rfind("korvalo: keine Vorlage: keine aktivierte Vorlage mit dem Schl\xC3\xBCssel "
                            "\xE2\x80\x9E--bogus\xE2\x80\x9C",
                            0),
              0u)
        << key.err;
}
