#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sets or clears the variables for one case and puts the old values back afterwards.
class Environment {
public:
    Environment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~Environment() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            set(kNames[i], m_saved[i]);
        }
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    std::vector<std::optional<std::string>> m_saved;
};

std::string accountHome() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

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

TEST(PathsTest, TheDefaultLastMailFileLiesInTheHomeDirectory) {
    const Environment restore;
    for (const auto& [home, expected] : std::vector<std::pair<std::string, std::string>>{
             {"/h", "/h/lastmail.txt"}, {"/h/", "/h/lastmail.txt"}, {"/", "/lastmail.txt"}}) {
        Environment::set("HOME", home);
        EXPECT_EQ(paths::defaultLastMailFile(), expected) << home;
    }
}

} // namespace
