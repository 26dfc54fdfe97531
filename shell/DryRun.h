#pragma once

#include "platform/Paths.h"

#include <string>
#include <vector>

namespace dryrun {

/// What an unattended send of parameters (key first, then the values; Windows-1252) would do up to the hand-over:
/// the template chosen from the table in places, its placeholders filled, the recipients resolved without a
/// server, the message composed. message receives it as it would go to the server (CRLF lines). No connection,
/// no log line, no Sent copy; why nothing would be sent goes to standard error. Returns the exit status the send
/// would end with where no server decides it: 0 with a message, 64, 65, 69 (the profile cannot be used), 75
/// (no usable recipient) or 78.
int run(const std::vector<std::string>& parameters, const paths::FilePlaces& places, std::string& message);

} // namespace dryrun
