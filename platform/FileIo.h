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

} // namespace fileio
