#pragma once

#include "platform/Paths.h"

#include <string>
#include <vector>

namespace usage {

/// What a run asks for before anything else starts: help or the version, each only as the sole parameter.
enum class Request { None, Help, Version };
Request requested(const std::vector<std::string>& parameters);

/// The German usage text (UTF-8), with the places of this program's files.
std::string helpText(const paths::FilePlaces& places, const std::string& profiles, const std::string& mailbox);

/// "korvalo <version>".
std::string versionText();

} // namespace usage
