#pragma once

#include "platform/FileIo.h"

#include <string>
#include <sys/types.h>
#include <vector>

// One process per request file: two serving the same file would send every request twice. Each run of a
// request-file mode locks a file in the user's runtime directory named after the request file's path, and holds
// the lock until it ends.
namespace requestlock {

/// The exit status of a run whose request file another process already serves: EX_TEMPFAIL, as the file can be
/// served once that process has ended (a user service with Restart=on-failure tries again then).
inline constexpr int kServedElsewhere = 75;

/// What taking the lock of a request file gave.
struct Lock {
    /// Open while the lock is held; the lock goes with the process.
    fileio::UniqueFd file;
    /// Another process holds the lock; holder is its process id, 0 when it cannot be told.
    bool heldElsewhere = false;
    pid_t holder = 0;
    /// Why no lock could be taken at all (no runtime directory, ...); UTF-8, empty otherwise.
    std::string problem;
};

/// The path that names a request file, however it was written: absolute, with "." and ".." taken out and, where
/// its directory exists, the directory's symbolic links resolved.
std::string keyOf(const std::string& requestFile);

/// $XDG_RUNTIME_DIR when it is an absolute path, else /run/user/<uid> when that is the user's own directory;
/// empty when there is neither.
std::string runtimeDirectory();

/// Takes the lock of requestFile in runtimeDirectory/korvalo/ (made 0700 when missing), without waiting.
Lock take(const std::string& requestFile, const std::string& runtimeDirectory);

/// For a run whose first parameter names a request file: takes its lock into lock. false when another process
/// serves the file, which is said on standard error (the run then ends with kServedElsewhere); a lock that
/// cannot be taken at all is said too, and the run goes on without it.
bool serveAlone(const std::vector<std::string>& parameters, Lock& lock);

} // namespace requestlock
