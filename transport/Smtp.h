#pragma once

#include "transport/ImapSmtpCurl.h"
#include "transport/Profile.h"

#include <cstddef>
#include <string>
#include <vector>

// Handing a composed message to the mail system: SMTP submission or the local sendmail.
namespace mapi {

/// Submits message from sender to the recipients' addresses (all checked with isSafeAddress) over
/// smtp:// with STARTTLS or smtps://. allowPartial: recipients the server refuses are returned (their
/// indexes) and the others get the mail; otherwise any refusal sends nothing and throws. Throws when no
/// recipient is accepted or the transfer fails.
std::vector<std::size_t> sendSmtp(const Endpoint& server, const ServerAccess& access, const std::string& sender,
                                  const std::vector<std::string>& recipients, const std::string& message,
                                  bool allowPartial);

/// Runs program -i -f sender -- recipients... with message (CRLF turned into LF) on standard input.
/// Throws with the first line of its standard error when it fails.
void sendWithSendmail(const std::string& program, const std::string& sender, const std::vector<std::string>& recipients,
                      const std::string& message, std::chrono::milliseconds timeout);

} // namespace mapi
