#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// Whether line is a date-time as the first line of a last-mail file has it: written in this locale's way or,
/// as runs without a locale write it, the German way.
bool isDateTimeLine(std::string_view line);

/// Writes content as the last-mail file at path, cutting what was there. The path comes from parameters and
/// request files, so only what can be a last-mail file is written over: no file at all (made 0600: a mail's
/// sender and subject are private), an empty file, a file whose first line is a date-time (isDateTimeLine; a
/// write cut short by a full disk leaves one), or a FIFO with a reader, whom the write waits for at most 5 s.
/// Never one of protectedFiles (under whatever name), nor any file named Korvalo.cfg, Korvalo.log or
/// profiles.ini, nor anything else. Nothing here waits for good. false (errno set) when refused or failed; what
/// was written before a failure stays.
bool writeLastMailFile(const std::string& path, const std::string& content,
                       const std::vector<std::string>& protectedFiles = {});

/// Writes the reports of one monitor and keeps the one it could not write (a full disk, a missing directory)
/// until it is written.
class LastMailWriter {
public:
    /// The program's own files, which the last-mail file must never replace.
    void setProtectedFiles(std::vector<std::string> files) { m_protected = std::move(files); }

    /// Writes the report of mail to path, with now (a day number) as the time of writing. false (errno set) when
    /// it could not be written; it is then kept for rewrite().
    bool write(const std::string& path, const LastMail& mail, double now);
    /// Writes the kept report again, with now as its time of writing, and forgets it once it is written; a
    /// failure is kept quiet. Does nothing when no report waits.
    void rewrite(const std::string& path, double now);
    bool waiting() const { return m_unwritten.has_value(); }

private:
    std::vector<std::string> m_protected;
    std::optional<LastMail> m_unwritten;
};

} // namespace monitor
