#pragma once

#include <string>

// What `korvalo --check` tells: whether the profile's accounts can be used, step by step, never a secret.
namespace profilecheck {

/// Logs on with the profile of that name as a send and the monitor would (a test login on the SMTP server, no
/// mail; the IMAP inbox and the Sent folder; sendmail and Maildir paths; the local mailbox when there are no
/// profiles) and writes a German report (UTF-8) to report. Returns 0 when every step worked, 69 when one failed;
/// the report names it.
int run(const std::string& profileName, std::string& report);

} // namespace profilecheck
