#pragma once

#include <string>

namespace executable {

/// Whether a program opens the file of this name (Windows-1252, untrimmed): false when it is blank; true for an
/// executable regular file, as given or, for a name without a slash, on $PATH; true for an existing file whose
/// type (or a type it derives from) is associated with an installed desktop entry by the freedesktop mimeapps
/// lists (defaults.list and mimeinfo.cache included). The name is only looked up, never handed to a shell or another
/// program.
bool IsExecutable(const std::string& name);

} // namespace executable
