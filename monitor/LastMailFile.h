#pragma once

#include <string>

namespace monitor {

/// What the last-mail file tells about one received message. Windows-1252 bytes, written as they stand.
struct LastMail {
    std::string senderAddress;
    std::string senderName;
    std::string subject;
};

/// The file's content: the time of writing (a day number, as date-time text), the sender's address and name,
/// the subject and the marked subject, each line ended by CR LF.
std::string lastMailText(double written, const LastMail& mail);

/// Creates the file or cuts it to empty, writes content, closes it. false (errno set) when the system refuses
/// any of it; what was written before stays.
bool writeLastMailFile(const std::string& path, const std::string& content);

} // namespace monitor
