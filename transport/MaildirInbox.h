#pragma once

#include "transport/MailAccount.h"

#include <optional>
#include <string>

// A Maildir another program delivers into, read as an inbox.
namespace mapi {

/// The message delivered last (latest modification time) in new/ or cur/, nothing when both are empty.
/// Only reads: nothing is moved, renamed or flagged. timeReceived is that delivery time. Throws Error when
/// the directory is no Maildir.
std::optional<ReceivedMail> newestMaildirMail(const std::string& maildir);

/// Delivers message into the Maildir (tmp/, then cur/ flagged seen), creating its folders when missing.
void storeInMaildir(const std::string& maildir, const std::string& message);

} // namespace mapi
