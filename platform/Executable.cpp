/*
 * Decides whether a name can be opened, by lookups in the file system alone. An executable file
 * settles it first, then a search of the path, and last the file's MIME type, which is matched
 * against the association lists of the desktop. For that last step the base directories give the
 * list files, each list gives desktop entry ids, and an id counts only if its entry is installed.
 * Nothing is cached, so each call sees the current environment and files.
 */
#include "platform/Executable.h"

#include "platform/Codec.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace executable {
namespace {

// The codeset is that of the locale the process has set. Under any codeset but UTF-8 the bytes
// pass through unchanged.
std::string fileSystemName(const std::string& ansi) {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0 ? codec::ansiToUtf8(ansi) : ansi;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // The S_ISREG test is needed because directories usually carry the execute bit too. stat
    // follows links, so a link to a program counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Drops empty parts: "a::b;" split at ':' gives "a" and "b;", and an empty text gives no parts.
// Callers can therefore append '/' and a name without landing in the root directory.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The built-in directories stand in only for an unset PATH; one that is set but empty yields
    // no directories, hence false.
    for (const std::string& dir : split(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        if (isExecutableFile(dir + '/' + name)) {
            return true;
        }
    }
    return false;
}

std::string envOr(const char* variable, const std::string& fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

// The freedesktop base directories: where desktop entries and the lists of associations live.
struct BaseDirs {
    std::vector<std::string> applications; // data dirs' "applications", most important first
    std::vector<std::string> lists;        // mimeapps.list and the older defaults.list, most important first
};

// Orders user directories before system ones and desktop-specific lists before the plain one. With
// XDG_CURRENT_DESKTOP "X:GNOME" the prefixes are "x-", "gnome-" and "", so /etc/xdg contributes
// x-mimeapps.list, gnome-mimeapps.list and mimeapps.list.
BaseDirs baseDirs() {
    std::vector<std::string> config{paths::configHome()};
    for (const std::string& dir : split(envOr("XDG_CONFIG_DIRS", "/etc/xdg"), ':')) {
        config.push_back(dir);
    }
    std::vector<std::string> data{paths::dataHome()};
    for (const std::string& dir : split(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':')) {
        data.push_back(dir);
    }
    std::vector<std::string> desktops;
    for (std::string desktop : split(envOr("XDG_CURRENT_DESKTOP", ""), ':')) {
        for (char& c : desktop) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        desktops.push_back(desktop + "-");
    }
    // The empty prefix produces the plain mimeapps.list; without it only desktop-specific lists
    // would be read.
    desktops.emplace_back();

    // Without a home there is no user directory; the system's still count.
    std::erase(config, std::string());
    std::erase(data, std::string());
    BaseDirs dirs;
    for (const std::string& dir : config) {
        for (const std::string& prefix : desktops) {
            dirs.lists.push_back(dir + '/' + prefix + "mimeapps.list");
        }
    }
    for (const std::string& dir : data) {
        dirs.applications.push_back(dir + "/applications");
        for (const std::string& prefix : desktops) {
            dirs.lists.push_back(dir + "/applications/" + prefix + "mimeapps.list");
        }
        dirs.lists.push_back(dir + "/applications/defaults.list");
        dirs.lists.push_back(dir + "/applications/mimeinfo.cache");
    }
    return dirs;
}

bool desktopEntryExists(const BaseDirs& dirs, const std::string& id) {
    // A slash would let an id point outside the applications directories. The size test must
    // precede compare, because size() - 8 wraps around for shorter ids; ".desktop" alone, exactly
    // 8 long, is no id either.
    if (id.find('/') != std::string::npos || id.size() <= 8 || id.compare(id.size() - 8, 8, ".desktop") != 0) {
        return false;
    }
    for (const std::string& dir : dirs.applications) {
        if (isRegularFile(dir + '/' + id)) {
            return true;
        }
    }
    return false;
}

// The desktop entries a list names for one of the types, in the sections that associate applications.
bool listNamesApplication(const BaseDirs& dirs, const std::string& list, const std::vector<std::string>& types) {
    // A list that cannot be opened makes the first getline fail and so names nothing.
    std::ifstream in(list);
    std::string line;
    bool associating = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            // Each header switches the state anew, so keys under any other section, or before the
            // first header, are skipped.
            associating = line == "[Default Applications]" || line == "[Added Associations]" || line == "[MIME Cache]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!associating || equals == std::string::npos) {
            continue;
        }
        const std::string_view key = text::trim(std::string_view(line).substr(0, equals));
        for (const std::string& type : types) {
            if (key != type) {
                continue;
            }
            // "text/plain=a.desktop;b.desktop;" gives two ids, the closing semicolon adding none.
            // An id without an installed entry is passed over and the search goes on.
            for (const std::string& id :
                 split(std::string(text::trim(std::string_view(line).substr(equals + 1))), ';')) {
                if (desktopEntryExists(dirs, id)) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool hasDefaultApplication(const std::string& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromLocal8Bit(path.c_str()));
    if (!type.isValid()) {
        return false;
    }
    // Lists may use an older alias or name only a general type: a C source file also matches an
    // entry for text/plain, its ancestor.
    std::vector<std::string> types{type.name().toStdString()};
    for (const QString& name : type.aliases() + type.allAncestors()) {
        types.push_back(name.toStdString());
    }
    const BaseDirs dirs = baseDirs();
    for (const std::string& list : dirs.lists) {
        if (listNamesApplication(dirs, list, types)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsExecutable(const std::string& name) {
    if (text::trim(name).empty()) {
        return false;
    }
    const std::string path = fileSystemName(name);
    if (isExecutableFile(path)) {
        return true;
    }
    // A name with a slash already says where the file is, so the path is not searched for it.
    if (path.find('/') == std::string::npos && onPath(path)) {
        return true;
    }
    return isRegularFile(path) && hasDefaultApplication(path);
}

} // namespace executable
