#pragma once

#include "transport/ImapSmtpCurl.h"
#include "transport/Profile.h"

#include <cstddef>
#include <string>
#include <vector>

// Handing a composed message to the mail system: SMTP submission or the local sendmail.
namespace mapi {

/// A recipient the server refused: its index among the recipients, and the server's reply.
struct SmtpRefusal {
    std::size_t index = 0;
    std::string reply;
};

/// Submits message from sender to the recipients' addresses (all checked with isSafeAddress) over
/// smtp:// with STARTTLS or smtps://. allowPartial: recipients the server refuses are returned and the
/// others get the mail; otherwise any refusal sends nothing and throws. Throws when no recipient is accepted or
/// the transfer fails; LogonRefused when the server refuses the login.
std::vector<SmtpRefusal> sendSmtp(const Endpoint& server, const ServerAccess& access, const std::string& sender,
                                  const std::vector<std::string>& recipients, const std::string& message,
                                  bool allowPartial);

/// Runs program -i -f sender -- recipients... with message (CRLF turned into LF) on standard input.
/// Throws with the first line of its standard error when it fails.
void sendWithSendmail(const std::string& program, const std::string& sender, const std::vector<std::string>& recipients,
                      const std::string& message, std::chrono::milliseconds timeout);

} // namespace mapi
