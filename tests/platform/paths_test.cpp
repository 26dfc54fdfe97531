/*
 * Checks how directories are derived from environment variables, with the password database
 * standing in for a missing HOME, and where the table and the log go for a given program
 * directory. Most tests run a table of cases: an Environment object saves the variables, its
 * static set changes them, and its destructor puts them back before the next case. The last test
 * works on real directories below a temporary one instead.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Sets or clears the variables for one case and puts the old values back afterwards.
class Environment {
public:
    Environment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The text is copied because a later setenv may invalidate the pointer from getenv. An
            // unset variable is kept as nullopt, apart from one that is set but empty.
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~Environment() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            set(kNames[i], m_saved[i]);
        }
    }
    // Changes the process's environment without saving anything, so an Environment object must
    // already exist when a test calls it.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    // Only these names are saved and restored, and m_saved follows their order by index. A test
    // that changes another variable has to add it here.
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                             "KORVALO_DIR"};
    std::vector<std::optional<std::string>> m_saved;
};

// Asks the password database by user id and does not look at HOME, so it gives an independent
// expected value. Without an entry it returns an empty string, which the test below rejects before
// using it.
std::string accountHome() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// In the three inputs nullopt means the variable is unset and "" that it is set but empty; the
// cases expect the same fallback for both.
struct DirectoryCase {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> config;
    std::optional<std::string> data;
    std::string expectedHome; // "<account>" for the password database's entry
    std::string expectedConfig;
    std::string expectedData;
};

TEST(PathsTest, UserDirectoriesComeFromTheEnvironmentWithOneFallback) {
    const std::string account = accountHome();
    ASSERT_FALSE(account.empty());
    // An XDG value counts only as an absolute path: with HOME=/h, "rel/c" gives /h/.config and an
    // empty value gives /h/.local/share. The fallbacks build on whichever home was found, so
    // without HOME they lie below the account's directory.
    const DirectoryCase cases[] = {
        {"AllSet", "/h", "/c", "/d", "/h", "/c", "/d"},
        {"XdgUnset", "/h", std::nullopt, std::nullopt, "/h", "/h/.config", "/h/.local/share"},
        {"XdgRelativeIsIgnored", "/h", "rel/c", "", "/h", "/h/.config", "/h/.local/share"},
        {"HomeUnset", std::nullopt, std::nullopt, std::nullopt, account, account + "/.config",
         account + "/.local/share"},
        {"HomeEmpty", "", "/c", std::nullopt, account, "/c", account + "/.local/share"},
    };
    for (const DirectoryCase& c : cases) {
        const Environment restore;
        Environment::set("HOME", c.home);
        Environment::set("XDG_CONFIG_HOME", c.config);
        Environment::set("XDG_DATA_HOME", c.data);
        EXPECT_EQ(paths::homeDirectory(), c.expectedHome) << c.name;
        EXPECT_EQ(paths::configHome(), c.expectedConfig) << c.name;
        EXPECT_EQ(paths::dataHome(), c.expectedData) << c.name;
    }
}

// The file name is joined with exactly one slash, whether or not HOME ends in one; the root
// directory must not give "//lastmail.txt".
TEST(PathsTest, TheDefaultLastMailFileLiesInTheHomeDirectory) {
    const Environment restore;
    for (const auto& [home, expected] : std::vector<std::pair<std::string, std::string>>{
             {"/h", "/h/lastmail.txt"}, {"/h/", "/h/lastmail.txt"}, {"/", "/lastmail.txt"}}) {
        Environment::set("HOME", home);
        EXPECT_EQ(paths::defaultLastMailFile(), expected) << home;
    }
}

struct PlacesCase {
    const char* name;
    std::string programDirectory; // "<tmp>" for a writable directory of the test's own
    std::optional<std::string> korvaloDir;
    std::string expectedTable;
    std::string expectedLog;
    // True where the places come from the user's config and state directories, false beside the
    // program or in the directory KORVALO_DIR names.
    bool perUser;
};

// As root every directory is writable, so here only the program's place and KORVALO_DIR decide; a directory
// the user cannot write is left to the end-to-end tests, which run the program as another user.
TEST(PathsTest, TheTableAndLogLiveBesideAProgramOfItsOwnAndInTheUsersPlacesForAnInstalledOne) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Ends in a slash like the expected paths. The case without a separator cuts it off again and
    // still expects it in the result.
    const std::string own = tmp.path().toStdString() + "/";
    char cwd[4096];
    // A relative KORVALO_DIR is resolved against the working directory: in /w, "tables/" becomes
    // "/w/tables/".
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The cases show the precedence: a non-empty KORVALO_DIR wins even for a program in /usr/bin,
    // next a system or install directory leads to the user's places, and otherwise the program's
    // own directory serves for both files.
    const PlacesCase cases[] = {
        {"OwnDirectory", own, std::nullopt, own, own, false},
        {"OwnDirectoryWithoutSeparator", own.substr(0, own.size() - 1), std::nullopt, own, own, false},
        {"UsrBin", "/usr/bin/", std::nullopt, "/c/korvalo/", "/s/korvalo/", true},
        {"MergedBinIsUsrBin", "/bin/", std::nullopt, "/c/korvalo/", "/s/korvalo/", true},
        {"UsrLocalSbin", "/usr/local/sbin/", std::nullopt, "/c/korvalo/", "/s/korvalo/", true},
        {"InstallPrefix", KORVALO_INSTALL_BINDIR "/", std::nullopt, "/c/korvalo/", "/s/korvalo/", true},
        {"ChosenDirectory", "/usr/bin/", "/t/tables", "/t/tables/", "/t/tables/", false},
        {"ChosenDirectoryRelative", own, "tables/", std::string(cwd) + "/tables/", std::string(cwd) + "/tables/",
         false},
        {"ChosenDirectoryEmptyIsUnset", "/usr/bin/", "", "/c/korvalo/", "/s/korvalo/", true},
    };
    for (const PlacesCase& c : cases) {
        const Environment restore;
        Environment::set("HOME", "/h");
        // Config and state get different roots, so a result shows which variable it came from: /c
        // for the table, /s for the log.
        Environment::set("XDG_CONFIG_HOME", "/c");
        Environment::set("XDG_STATE_HOME", "/s");
        Environment::set("KORVALO_DIR", c.korvaloDir);
        const paths::FilePlaces places = paths::filePlaces(c.programDirectory);
        EXPECT_EQ(places.table, c.expectedTable) << c.name;
        EXPECT_EQ(places.log, c.expectedLog) << c.name;
        EXPECT_EQ(places.perUser, c.perUser) << c.name;
    }
}

TEST(PathsTest, TheLogOfAnInstalledProgramDefaultsToTheStateDirectory) {
    const Environment restore;
    Environment::set("HOME", "/h");
    // With both XDG variables unset the table and the log part ways below HOME, one under .config
    // and the other under .local/state.
    Environment::set("XDG_CONFIG_HOME", std::nullopt);
    Environment::set("XDG_STATE_HOME", std::nullopt);
    Environment::set("KORVALO_DIR", std::nullopt);
    const paths::FilePlaces places = paths::filePlaces("/usr/bin/");
    EXPECT_EQ(places.table, "/h/.config/korvalo/");
    EXPECT_EQ(places.log, "/h/.local/state/korvalo/");
}

TEST(PathsTest, MakingDirectoriesMakesEveryMissingParentPrivateAndRefusesAFile) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string base = tmp.path().toStdString();
    // None of a, b and c exists yet, and the trailing slash must not count as a further, nameless
    // directory.
    EXPECT_TRUE(paths::makeDirectories(base + "/a/b/c/"));
    struct stat st {};
    ASSERT_EQ(::stat((base + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(paths::makeDirectories(base + "/a/b/c")); // already there

    const std::string file = base + "/file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Cleared so that the value checked below cannot be left over from an earlier call.
    errno = 0;
    // A regular file stands where a parent directory is needed, so the call must fail and leave
    // the reason in errno for its caller.
    EXPECT_FALSE(paths::makeDirectories(file + "/below/"));
    EXPECT_EQ(errno, ENOTDIR);
}

} // namespace
