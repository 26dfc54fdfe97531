/*
 * Starts the program as a child process with the dynamic loader's tracing switched on and checks
 * which shared objects it opened. An unattended send and a run given a request file must open none
 * that belong to windowing, while a run without arguments must open the GUI library and Qt
 * Widgets. In each test LoadedLibraries is constructed on the BinaryRun before the start, because
 * its constructor adds the trace variables to the run's environment; once the run is over, the
 * trace files are read back and filtered.
 */
#include "support/BinaryRun.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <regex>
#include <set>

using testsupport::BinaryRun;
using testsupport::writeFile;

namespace {

// A header row and one row named Rechnung, the name the unattended send passes as its first
// argument. \xE4 is a single byte, so the table is not UTF-8.
const std::string kCfg = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n"
                         "\tRechnung\tanna@example.org\tRechnung %1\tText %1\tRechnung\r\n";

// Libraries only a window needs.
const std::regex kWindowing(R"(libQt6(Gui|Widgets|Svg|DBus|XcbQpa|OpenGL)|libX11|libxcb|libGL|libEGL|)"
                            R"(libfontconfig|libfreetype|libharfbuzz|libxkbcommon|libkorvalo_gui)");

// Every shared object the dynamic loader opened during the run, as the loader's own trace names them.
class LoadedLibraries {
public:
    // The loader appends a dot and the process id to the LD_DEBUG_OUTPUT path, so each traced
    // process writes a file of its own and stderr stays free of trace lines.
    explicit LoadedLibraries(BinaryRun& run) : m_prefix(run.path("ld-trace")) {
        run.environment().insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        run.environment().insert(QStringLiteral("LD_DEBUG_OUTPUT"), QString::fromStdString(m_prefix));
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        // Drops the last path component: /tmp/x/ld-trace gives /tmp/x, the directory to search for
        // the trace files.
        const QDir dir(QString::fromStdString(m_prefix).section(QLatin1Char('/'), 0, -2));
        for (const QString& name : dir.entryList({QStringLiteral("ld-trace.*")}, QDir::Files)) {
            const std::string trace = testsupport::readFile(dir.filePath(name).toStdString());
            // Matches lines such as "file=libX11.so.6 [0];  needed by ..." and captures the name.
            // The two blanks after the semicolon belong to the loader's format.
            static const std::regex opened(R"(file=(\S+) \[\d+\];  (needed by|dynamically loaded by))");
            for (auto it = std::sregex_iterator(trace.begin(), trace.end(), opened); it != std::sregex_iterator();
                 ++it) {
                found.insert((*it)[1].str());
            }
        }
        return found;
    }

    std::set<std::string> windowing() const {
        std::set<std::string> found;
        for (const std::string& name : names()) {
            // Searches instead of matching the whole name, because the trace may give a bare
            // library name or a full path.
            if (std::regex_search(name, kWindowing)) {
                found.insert(name);
            }
        }
        return found;
    }

private:
    std::string m_prefix;
};

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name + "\n";
    }
    return text;
}

} // namespace

TEST(WindowingLibraryTest, UnattendedSendOpensNoWindowingLibrary) {
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), kCfg);
    const LoadedLibraries loaded(run);
    const auto r = run.run({QStringLiteral("Rechnung"), QStringLiteral("x")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::set<std::string> names = loaded.names();
    // The trace works: the core's own libraries are in it.
    ASSERT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return n.find("libQt6Core") != std::string::npos;
    })) << joined(names);
    EXPECT_TRUE(loaded.windowing().empty()) << joined(loaded.windowing());
}

TEST(WindowingLibraryTest, ARunServingARequestFileWithoutAScreenOpensNoWindowingLibrary) {
    for (const char* first : {"", "2"}) {
        BinaryRun run;
        writeFile(run.path("Korvalo.cfg"), kCfg);
        const LoadedLibraries loaded(run);
        const QStringList arguments{QString::fromStdString(first + run.path("req.txt")),
                                    QString::fromStdString("1" + run.path("last.txt"))};
        const auto r = run.runUntilTerminated(arguments);
        EXPECT_FALSE(r.crashed) << first << r.err;
        // An empty trace would satisfy the check below without proving anything.
        ASSERT_FALSE(loaded.names().empty()) << first;
        EXPECT_TRUE(loaded.windowing().empty()) << first << "\n" << joined(loaded.windowing());
    }
}

TEST(WindowingLibraryTest, AWindowOpensTheWindowingLibraryFromWhereItWasBuilt) {
    // The binary alone in a directory of its own, as README allows: the library comes from the build.
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), kCfg);
    const LoadedLibraries loaded(run);
    const auto r = run.runUntilTerminated({});
    EXPECT_FALSE(r.crashed) << r.err;
    const std::set<std::string> windowing = loaded.windowing();
    // The set has already passed kWindowing, so libkorvalo_gui has to stay in that pattern to be
    // found here. A failure prints the unfiltered names, which show what was loaded instead.
    EXPECT_TRUE(std::any_of(windowing.begin(), windowing.end(), [](const std::string& n) {
        return n.find("libkorvalo_gui.so") != std::string::npos;
    })) << joined(loaded.names());
    EXPECT_TRUE(std::any_of(windowing.begin(), windowing.end(), [](const std::string& n) {
        return n.find("libQt6Widgets") != std::string::npos;
    })) << joined(windowing);
}
