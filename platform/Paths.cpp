#include "platform/Paths.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DateText.h"

namespace paths {

std::string programDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string exe = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("./korvalo");
    return directoryPart(exe);
}

bool beginsAbsolutePath(std::string_view text, std::size_t pos) {
    return pos < text.size() && text[pos] == '/';
}

std::string directoryPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return buffer;
}

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return {};
}

namespace {

// An XDG base directory: the variable when it holds an absolute path (the standard ignores others), else the
// fallback below the home directory.
std::string xdgDirectory(const char* variable, const char* belowHome) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return value;
    }
    const std::string home = homeDirectory();
    return home.empty() ? std::string() : home + belowHome;
}

} // namespace

std::string configHome() {
    return xdgDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string dataHome() {
    return xdgDirectory("XDG_DATA_HOME", "/.local/share");
}

std::string stateHome() {
    return xdgDirectory("XDG_STATE_HOME", "/.local/state");
}

bool makeDirectories(const std::string& directory) {
    struct stat st {};
    if (directory.empty()) {
        return true;
    }
    if (::stat(directory.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    std::string trimmed = directory;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    if (const auto slash = trimmed.rfind('/'); slash != std::string::npos && slash > 0) {
        if (!makeDirectories(trimmed.substr(0, slash))) {
            return false;
        }
    }
    return ::mkdir(trimmed.c_str(), 0700) == 0 || errno == EEXIST;
}

namespace {

std::string withSeparator(std::string directory) {
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? withSeparator(resolved) : withSeparator(path);
}

// Program directories of the system and of this build's install prefix: nobody's table belongs there.
bool isInstalledProgramDirectory(const std::string& directory) {
    static constexpr std::array kSystemDirectories = {
        KORVALO_INSTALL_BINDIR, "/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/usr/local/sbin"};
    const std::string resolved = realPath(directory);
    for (const char* system : kSystemDirectories) {
        if (resolved == realPath(system)) {
            return true;
        }
    }
    return false;
}

} // namespace

FilePlaces filePlaces(const std::string& programDirectory) {
    if (const char* chosen = std::getenv("KORVALO_DIR"); chosen != nullptr && *chosen != '\0') {
        std::string directory = chosen;
        if (directory[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) != nullptr) {
                directory = withSeparator(cwd) + directory;
            }
        }
        directory = withSeparator(directory);
        return {directory, directory, false};
    }
    const std::string beside = withSeparator(programDirectory);
    const bool ownDirectory =
        ::access((beside + "Korvalo.cfg").c_str(), F_OK) == 0 || ::access(beside.c_str(), W_OK) == 0;
    const std::string config = configHome();
    if ((ownDirectory && !isInstalledProgramDirectory(beside)) || config.empty()) {
        return {beside, beside, false};
    }
    const std::string table = withSeparator(config) + "korvalo/";
    const std::string state = stateHome();
    return {table, state.empty() ? table : withSeparator(state) + "korvalo/", true};
}

std::string defaultLastMailFile() {
    std::string dir = homeDirectory();
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir + "lastmail.txt";
}

std::optional<std::uint32_t> fileAge(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return fileAgeOf(st.st_mtim.tv_sec);
}

std::uint32_t fileAgeOf(std::time_t lastWrite) {
    std::tm local{};
    localtime_r(&lastWrite, &local);
    const std::uint32_t date = (static_cast<std::uint32_t>(local.tm_year - 80) << 9) |
                               (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(local.tm_mday);
    const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(local.tm_min) << 5) |
                               static_cast<std::uint32_t>(local.tm_sec / 2);
    return (date << 16) | time;
}

double fileAgeToDayNumber(std::uint32_t stamp) {
    const std::uint32_t date = stamp >> 16;
    const std::uint32_t time = stamp & 0xFFFF;
    std::tm local{};
    local.tm_year = static_cast<int>((date >> 9) + 80);
    local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    local.tm_mday = static_cast<int>(date & 0x1F);
    local.tm_hour = static_cast<int>(time >> 11);
    local.tm_min = static_cast<int>((time >> 5) & 0x3F);
    local.tm_sec = static_cast<int>((time & 0x1F) * 2);
    local.tm_isdst = -1;
    return datetext::dayNumberFromUnix(std::mktime(&local));
}

} // namespace paths
