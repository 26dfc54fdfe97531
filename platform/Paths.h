#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace paths {

/// Directory of the running binary, with its trailing separator.
std::string programDirectory();

/// Where a run keeps its template table (Korvalo.cfg) and its activity log (Korvalo.log); each directory ends
/// with a separator.
struct FilePlaces {
    std::string table;
    std::string log;
    /// The user's own places (XDG), made by the first save that needs them; false beside the program or in
    /// KORVALO_DIR.
    bool perUser = false;
};

/// $KORVALO_DIR when it is set. Otherwise beside the program, as long as that is a directory of its own: one
/// the user may write or that holds a Korvalo.cfg. An installed program (in the install prefix's program
/// directory or a system one such as /usr/bin, for every user including root) and a copy in a directory the
/// user cannot write keep the table in $XDG_CONFIG_HOME/korvalo/ and the log in $XDG_STATE_HOME/korvalo/.
FilePlaces filePlaces(const std::string& programDirectory);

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

/// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state; empty when there is no home.
std::string stateHome();

/// Makes directory and its missing parents (new ones 0700); false (errno set) when one cannot be made.
bool makeDirectories(const std::string& directory);

/// Where the last-mail file goes when the parameters name none.
std::string defaultLastMailFile();

/// Last-write time of a regular file in local time, packed as a FAT date (high half) and time (low half).
/// Directories and missing files have no stamp.
std::optional<std::uint32_t> fileAge(const std::string& path);
/// The same stamp for a last-write time.
std::uint32_t fileAgeOf(std::time_t lastWrite);

/// Day number of a packed file-age stamp.
double fileAgeToDayNumber(std::uint32_t stamp);

} // namespace paths
