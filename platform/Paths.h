#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace paths {

/// Directory of the running binary, with its trailing separator.
std::string programDirectory();

/// Whether text, from its 0-based position pos, begins an absolute file path. This platform's test for
/// what the command line and request files take as a path rather than a template key.
bool beginsAbsolutePath(std::string_view text, std::size_t pos);

/// Everything up to and including the last path separator.
std::string directoryPart(std::string_view path);

/// This machine's host name; empty when the system gives none.
std::string hostName();

/// The user's home directory: $HOME, else the password database's entry; empty when neither names one.
std::string homeDirectory();

/// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; empty when there is no home.
std::string configHome();

/// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; empty when there is no home.
std::string dataHome();

/// Where the last-mail file goes when the parameters name none.
std::string defaultLastMailFile();

/// Last-write time of a regular file in local time, packed as a FAT date (high half) and time (low half).
/// Directories and missing files have no stamp.
std::optional<std::uint32_t> fileAge(const std::string& path);

/// Day number of a packed file-age stamp.
double fileAgeToDayNumber(std::uint32_t stamp);

} // namespace paths
