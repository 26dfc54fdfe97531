#pragma once

#include <stdexcept>
#include <string>

/// The file system failed while the log was being written.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace activitylog {

inline constexpr const char* kFileName = "Korvalo.log";

/// Appends "<date-time> <message>\r\n" to Korvalo.log in directory (with its trailing separator) when that
/// file exists; never creates it. The message is written as given (Windows-1252), but for its control characters
/// other than TAB (line breaks, NUL, ESC...), which become blanks. A pipe there whose reader makes no room within a
/// few seconds fails the write. Throws IoError.
void writeLog(const std::string& directory, const std::string& message);

/// The same with a given time stamp, a day number.
void writeLog(const std::string& directory, const std::string& message, double now);

} // namespace activitylog
