#include "support/BinaryRun.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using testsupport::BinaryRun;
using testsupport::logMessages;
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

// Without LANG, as under cron: an argument that is valid UTF-8 is taken as UTF-8, any other as Windows-1252.
TEST(ArgumentsTest, DecodedAsUtf8WhereverValidElseAsWindows1252) {
    const struct {
        const char* name;
        const char* shellWord;
        std::string expected;
    } cases[] = {
        {"utf-8", "$'M\\xc3\\xbcller \\xe2\\x82\\xac'", "M\xFCller \x80"},
        {"windows-1252", "$'M\\xfcller \\x80'", "M\xFCller \x80"},
        {"ascii", "Mueller", "Mueller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BinaryRun run;
        writeFile(run.path("Korvalo.cfg"), kCfg);
        writeFile(run.path("Korvalo.log"), "");
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(run.dir()));
        const std::string script = "exec env -i HOME='" + run.path("home") + "' ./korvalo Rechnung " + c.shellWord;
        process.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QString::fromStdString(script)});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(logMessages(run.path("Korvalo.log")),
                  (std::vector<std::string>{"Mail wurde gesendet. Text=Text " + c.expected}));
    }
}
