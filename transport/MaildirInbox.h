#pragma once

#include "transport/MailAccount.h"

#include <optional>
#include <string>

// Maildir folders: the newest message read without touching anything, and safe delivery.
namespace mapi {

/// The message delivered last (latest modification time) in new/ or cur/, nothing when both are empty.
/// Only reads: nothing is moved, renamed or flagged. timeReceived is that delivery time. Throws Error when
/// the directory is no Maildir.
std::optional<ReceivedMail> newestMaildirMail(const std::string& maildir);

/// Creates the Maildir with its parents and cur/, new/ and tmp/ where missing.
void makeMaildir(const std::string& maildir);

/// Throws the service's description of a failed file operation: what, the path, the system's reason.
[[noreturn]] void throwFileError(const std::string& what, const std::string& path, int error);

/// Writes message into tmp/, syncs it and moves it into subdirectory ("new", or "cur" with the info flags),
/// never over an existing file, so a reader sees the whole message or none. Returns the name it got there.
std::string deliverToMaildir(const std::string& maildir, const char* subdirectory, const std::string& flags,
                             const std::string& message);

/// Delivers message into the Maildir (tmp/, then cur/ flagged seen), creating its folders when missing.
void storeInMaildir(const std::string& maildir, const std::string& message);

} // namespace mapi
