/*
 * Gives tests a controlled environment: scripted answers to message boxes, a private home
 * directory, and small helpers for files and logs. RecordingPresenter and TempHome change state of
 * the whole process in their constructors and put the earlier state back in their destructors, so
 * objects of the same kind must end in reverse order of creation. The file helpers report no
 * errors; a file that cannot be read looks empty.
 */
#include "support/TestSupport.h"

#include <QDir>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace testsupport {

RecordingPresenter::RecordingPresenter() : m_previous(dialogs::setPresenter(this)) {}

RecordingPresenter::~RecordingPresenter() {
    dialogs::setPresenter(m_previous);
}

// Answers are used up from the front, one per box. Once they run out, each box gets its own
// default answer.
dialogs::Answer RecordingPresenter::show(const dialogs::Box& box) {
    shown.push_back((box.caption + QStringLiteral(": ") + box.text).toStdString());
    if (answers.empty()) {
        return box.defaultAnswer;
    }
    const dialogs::Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

TempHome::TempHome() {
    const QString root = m_dir.path();
    for (const auto& [name, sub] : std::vector<std::pair<const char*, const char*>>{
             {"HOME", "/home"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}}) {
        // The old value is saved before it is overwritten, for the destructor to restore.
        m_saved.emplace_back(name, qgetenv(name));
        QDir().mkpath(root + QLatin1String(sub));
        qputenv(name, (root + QLatin1String(sub)).toUtf8());
    }
}

TempHome::~TempHome() {
    for (const auto& [name, value] : m_saved) {
        // A null value means the variable was not set at all, which differs from set but empty, so
        // it is removed again.
        if (value.isNull()) {
            qunsetenv(name.constData());
        } else {
            qputenv(name.constData(), value);
        }
    }
}

std::string TempHome::dir() const {
    return m_dir.path().toStdString() + "/";
}

std::string TempHome::path(const std::string& name) const {
    return dir() + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Directories count too, and a symbolic link counts only if its target exists.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> fileNames(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // Also skips the entries "." and "..".
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    // readdir() promises no order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// "MM/DD/YY HH:MM:SS Mail sent" gives "Mail sent". A line with fewer than two blanks is kept
// whole, and a lone "\n" stays inside its message.
std::vector<std::string> logMessages(const std::string& logPath) {
    std::vector<std::string> messages;
    const std::string content = readFile(logPath);
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            end = content.size();
        }
        const std::string line = content.substr(start, end - start);
        // A stamp is a date and a time, each without blanks.
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        messages.push_back(second == std::string::npos ? line : line.substr(second + 1));
        // Skips the two bytes of "\r\n". After a last line without them, start lies past the end
        // and the loop stops.
        start = end + 2;
    }
    return messages;
}

} // namespace testsupport
