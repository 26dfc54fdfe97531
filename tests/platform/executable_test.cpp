/*
 * Checks which names IsExecutable accepts: programs given by path or found on PATH, and documents
 * whose file type has an associated application. The fixture builds a small world in a temporary
 * home, with one program, three documents and the directories for desktop entries and association
 * lists, and points PATH and the XDG variables at it. The tests then add programs, desktop entries
 * or lists before they ask. Because the environment is process-wide, the old values have to come
 * back when a test ends, which ScopedEnv does in its destructor.
 */
#include "platform/Codec.h"
#include "platform/Executable.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>

#include <gtest/gtest.h>

#include <cstring>
#include <langinfo.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using executable::IsExecutable;
using testsupport::writeFile;

// Sets environment variables for one test; the old values come back at its end.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        // qgetenv gives a null QByteArray for an unset variable and an empty, non-null one for a
        // variable set to nothing. The destructor relies on that difference to choose between
        // unsetting and restoring.
        m_saved.emplace_back(name, qgetenv(name));
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~ScopedEnv() {
        // Backwards, because a name may be set twice: after set("X", "a") and set("X", "b") the
        // list holds the original and then "a", and only the reverse order ends on the original.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second.isNull()) {
                qunsetenv(it->first.constData());
            } else {
                qputenv(it->first.constData(), it->second);
            }
        }
    }

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

class ExecutableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the test's own directories count: no system-wide associations, programs only from bin/.
        for (const char* dir : {"bin", "sysdata/applications", "sysconfig", "docs"}) {
            // A failed ASSERT in SetUp keeps the test body from running, so no test works on half
            // a directory tree.
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_home.path(dir))));
        }
        m_env.set("PATH", m_home.path("bin"));
        // The system's file types stay known; its applications do not.
        ASSERT_EQ(::symlink("/usr/share/mime", m_home.path("sysdata/mime").c_str()), 0);
        m_env.set("XDG_DATA_DIRS", m_home.path("sysdata"));
        m_env.set("XDG_CONFIG_DIRS", m_home.path("sysconfig"));
        // Keeps the desktop name of the running session out of the look-up; the document test sets
        // its own name for each case.
        m_env.set("XDG_CURRENT_DESKTOP", "");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_home.path("data/applications"))));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_home.path("config"))));
        writeProgram(m_home.path("bin/werkzeug"));
        writeFile(m_home.path("docs/brief.txt"), "Hallo\n");
        writeFile(m_home.path("docs/liste.csv"), "a;b\n");
        // Just the eight signature bytes of a PNG, with no image data behind them.
        writeFile(m_home.path("docs/bild.png"), "\x89PNG\r\n\x1a\n");
    }

    // The file is written first because chmod needs it to exist; the execute bits are what set it
    // apart from a plain document.
    static void writeProgram(const std::string& path) {
        writeFile(path, "#!/bin/sh\nexit 0\n");
        ::chmod(path.c_str(), 0755);
    }
    std::string doc(const char* name) const { return m_home.path(std::string("docs/") + name); }

    testsupport::TempHome m_home;
    // Declared after m_home and so destroyed before it: the variables stop pointing into the
    // temporary home before that object goes.
    ScopedEnv m_env;
};

TEST_F(ExecutableTest, ProgramsAsGivenOrOnThePath) {
    writeFile(m_home.path("docs/daten.bin"), "x");
    const struct {
        std::string name;
        bool executable;
    } cases[] = {
        {"", false},
        {"   ", false},
        {"\t", false},
        {"werkzeug", true},                  // found on $PATH
        {m_home.path("bin/werkzeug"), true}, // as given
        {" werkzeug", false},                // the name is not trimmed for the look-up
        {"bin/werkzeug", false},             // with a slash: never on $PATH
        {"sh", false},                       // not on this $PATH
        {"/bin/sh", true},
        {m_home.path("bin"), false}, // a directory
        {doc("daten.bin"), false},   // neither executable nor of a known type
        {doc("fehlt.txt"), false},
    };
    for (const auto& c : cases) {
        // The quotes in the message make names of blanks or tabs visible.
        EXPECT_EQ(IsExecutable(c.name), c.executable) << "'" << c.name << "'";
    }
}

TEST_F(ExecutableTest, DocumentsWhoseTypeHasAnApplication) {
    // The entry names no file types itself, so an association can come only from the list a case
    // writes. Cases with fehlt.desktop show that a list naming an absent entry is not enough.
    writeFile(m_home.path("data/applications/betrachter.desktop"), "[Desktop Entry]\nType=Application\n");
    const struct {
        const char* listPath; // under the temporary home
        const char* list;
        const char* desktop; // XDG_CURRENT_DESKTOP
        const char* document;
        bool executable;
    } cases[] = {
        {"config/mimeapps.list", "[Default Applications]\ntext/plain=betrachter.desktop\n", "", "brief.txt", true},
        {"config/mimeapps.list", "[Default Applications]\ntext/plain=betrachter.desktop\n", "", "bild.png", false},
        // A type derived from one with an application.
        {"config/mimeapps.list", "[Default Applications]\ntext/plain=betrachter.desktop\n", "", "liste.csv", true},
        {"config/mimeapps.list", "[Default Applications]\ntext/plain=fehlt.desktop;betrachter.desktop\n", "",
         "brief.txt", true},
        {"config/mimeapps.list", "[Default Applications]\ntext/plain=fehlt.desktop\n", "", "brief.txt", false},
        {"config/mimeapps.list", "[Removed Associations]\ntext/plain=betrachter.desktop\n", "", "brief.txt", false},
        {"sysconfig/mimeapps.list", "[Added Associations]\nimage/png=betrachter.desktop;\n", "", "bild.png", true},
        {"data/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=betrachter.desktop;\n", "", "bild.png", true},
        {"config/xfce-mimeapps.list", "[Default Applications]\nimage/png=betrachter.desktop\n", "XFCE", "bild.png",
         true},
        {"config/xfce-mimeapps.list", "[Default Applications]\nimage/png=betrachter.desktop\n", "GNOME", "bild.png",
         false},
    };
    for (const auto& c : cases) {
        const std::string list = m_home.path(c.listPath);
        writeFile(list, c.list);
        // Ends with each pass of the loop and puts back the fixture's empty value, so one case's
        // desktop name does not reach the next.
        ScopedEnv desktop;
        // The desktop's name in lower case selects the list: with "XFCE" the file
        // xfce-mimeapps.list gives bild.png an application, with "GNOME" the same file counts for
        // nothing.
        desktop.set("XDG_CURRENT_DESKTOP", c.desktop);
        // EXPECT and not ASSERT, so that a failed case still gets to the unlink and does not leave
        // its list to the cases after it.
        EXPECT_EQ(IsExecutable(doc(c.document)), c.executable) << c.listPath << ": " << c.list << c.document;
        ::unlink(list.c_str());
    }
}

TEST_F(ExecutableTest, TheNameNeverReachesAShell) {
    // With this association brief.txt alone would be accepted, so the name built from it below
    // must be refused for the text that follows it.
    writeFile(m_home.path("config/mimeapps.list"), "[Default Applications]\ntext/plain=betrachter.desktop\n");
    writeFile(m_home.path("data/applications/betrachter.desktop"), "[Desktop Entry]\nType=Application\n");
    const std::string marker = m_home.path("docs/gelaufen");
    // Each touch would create the marker file if a shell parsed the name. The last two would read
    // as options if handed to a helper program as an argument.
    const std::vector<std::string> names = {"werkzeug; touch " + marker, "$(touch " + marker + ")",
                                            doc("brief.txt") + "`touch " + marker + "`", "-h", "--version"};
    for (const std::string& name : names) {
        EXPECT_FALSE(IsExecutable(name)) << name;
    }
    EXPECT_FALSE(testsupport::fileExists(marker));
}

TEST_F(ExecutableTest, NamesAreWindows1252Text) {
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: "\xDFe" would be one escape, not two characters.
    const std::string ansi = m_home.path("bin/gr\xFC\xDF"
                                         "e");
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    // The file on disk gets its name in the character set of the locale, while IsExecutable is
    // asked with the Windows-1252 bytes in both cases. In a UTF-8 locale the byte FC is therefore
    // stored as C3 BC.
    writeProgram(utf8 ? codec::ansiToUtf8(ansi) : ansi);
    EXPECT_TRUE(IsExecutable(ansi));
    EXPECT_TRUE(IsExecutable("gr\xFC\xDF"
                             "e"));
}

} // namespace
