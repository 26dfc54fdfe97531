#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whole reads and writes on file descriptors, retried across interruptions and short transfers.
namespace fileio {

/// Writes all of data; false (errno set) when the system refuses.
bool writeAll(int fd, std::string_view data);

/// Reads until the end of the file, an error, or size bytes; returns how many it got.
std::size_t readUpTo(int fd, char* buffer, std::size_t size);

/// Reads the whole file into content; false (errno set) on an error.
bool readAll(int fd, std::string& content);

/// Opens path for reading without ever waiting on a FIFO or device (O_NONBLOCK; flags are added, e.g.
/// O_NOFOLLOW) and keeps it only when it is a regular file: -1 otherwise, errno EINVAL for a file of another
/// type.
int openRegularFile(const char* path, int flags = 0);

} // namespace fileio
