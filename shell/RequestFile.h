#pragma once

#include "shell/Parameters.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace requestfile {

/// The largest request file that is read, far above any real request: a bigger one is not read at all.
inline constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

/// What reading a request file gave.
struct ReadResult {
    /// Lines read; 0 when the file could not be opened or read.
    int count = 0;
    /// File-age stamp of the content that was read.
    std::optional<std::uint32_t> stamp;
    /// Not read because another program had the file open for writing.
    bool busy = false;
    /// Not read because it holds more than kMaxBytes.
    bool tooLarge = false;
};

/// Splits a request file's content into lines: CR LF or a CR alone ends a line, a LF alone belongs to the line,
/// a Ctrl-Z ends the content, the last line needs no line end and a final line end brings no empty line.
/// Bytes stay as they are. Line i goes to lines[i - 1]; entries after the last line keep what they held.
/// Returns the number of lines; an eleventh line throws std::range_error.
int splitLines(std::string_view content, TParameterlist& lines);

/// Whether another program has the file at path open for writing, so that it cannot be read now.
bool heldForWriting(const std::string& path);

/// Reads the request file at path into lines. A file another program holds open for writing cannot be read
/// now (it may be half-written): that, a file of more than kMaxBytes, and any other failure to open or read,
/// gives 0 lines. Other programs
/// cannot start writing it while it is read. An eleventh line throws std::range_error.
ReadResult ReadRequestFile(const std::string& path, TParameterlist& lines);

} // namespace requestfile
