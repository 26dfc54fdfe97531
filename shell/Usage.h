#pragma once

#include "platform/Paths.h"

#include <string>
#include <vector>

namespace usage {

/// What a run asks for before anything else starts: help, the version or the profile check, each only as the sole
/// parameter; a dry run, with the key and values after it. Misuse: another first parameter beginning with "--", a
/// dry run without a key, a check with parameters. Help and version with values after them are keys, as always.
enum class Request { None, Help, Version, DryRun, Check, Misuse };
Request requested(const std::vector<std::string>& parameters);

/// For Misuse: the German line naming what is wrong, then the short usage, for standard error (UTF-8).
std::string misuseText(const std::vector<std::string>& parameters);

/// The German usage text (UTF-8), with the places of this program's files.
std::string helpText(const paths::FilePlaces& places, const std::string& profiles, const std::string& mailbox);

/// "korvalo <version>".
std::string versionText();

} // namespace usage
