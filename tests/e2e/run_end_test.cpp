#include "support/BinaryRun.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::BinaryRun;
using testsupport::writeFile;

namespace {

const std::string kCfg = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n"
                         "\tRechnung\tanna@example.org\tRechnung %1\tText %1\tRechnung\r\n";

} // namespace

// Qt's own messages stay off standard error, where callers read the program's lines, unless asked for.
TEST(QtMessagesTest, StayOffStandardErrorUnlessAskedFor) {
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "KORVALO_QT_DEBUG=1" : "plain");
        BinaryRun run;
        writeFile(run.path("Korvalo.cfg"), kCfg);
        run.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (asked) {
            run.environment().insert(QStringLiteral("KORVALO_QT_DEBUG"), QStringLiteral("1"));
        }
        const auto r = run.runUntilTerminated({}, "never printed", 1500);
        EXPECT_FALSE(r.crashed) << r.err;
        EXPECT_EQ(r.err.find("XDG_RUNTIME_DIR") != std::string::npos, asked) << r.err;
    }
}
