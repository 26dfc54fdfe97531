#pragma once

#include "transport/ImapSmtpCurl.h"
#include "transport/MailAccount.h"
#include "transport/Profile.h"

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

/// The header of the newest message, as an IMAP FETCH answered.
struct FetchedHeader {
    unsigned long long uid = 0;
    std::time_t internalDate = 0;
    std::string header;
};

/// The FETCH response with the highest UID among those carrying a BODY[…] section, from the server's
/// response lines as sent (literals included); nothing when there is none. Its header is that of all its
/// sections together, ended by a blank line.
std::optional<FetchedHeader> parseFetchResponse(std::string_view response);

/// Whether the server announced the number of messages (EXISTS, as after a new login or new mail) or a
/// removed one (EXPUNGE) anywhere in response.
bool announcesChange(std::string_view response);

/// The text of the server's last tagged answer in response when that was NO or BAD ("[TRYCREATE] Mailbox
/// doesn't exist: Sent"); nothing when it was OK or there was none. The logout after a "* BYE" does not count.
std::optional<std::string> refusalText(std::string_view response);

/// Whether an untagged CAPABILITY line of response names capability.
bool offersCapability(std::string_view response, std::string_view capability);

/// The first mailbox of the LIST lines in response that carries attribute (e.g. "\\Sent"), its name in UTF-8;
/// nothing when none does. A name that is no valid modified UTF-7 is passed over.
std::optional<std::string> mailboxWithAttribute(std::string_view response, std::string_view attribute);

/// The names (UTF-8) of the mailboxes in the LIST lines of response; names that are no valid modified UTF-7 are
/// left out.
std::vector<std::string> listedMailboxes(std::string_view response);

/// The prefix (UTF-8) of the first personal namespace in a NAMESPACE response, e.g. "INBOX." or ""; nothing when
/// response names none.
std::optional<std::string> personalNamespace(std::string_view response);

/// The MESSAGES count of the first untagged STATUS line in response; nothing when there is none.
std::optional<unsigned long long> statusMessages(std::string_view response);

/// A mailbox name (UTF-8) as IMAP writes it: modified UTF-7 (RFC 3501 5.1.3), so "Übersicht" is "&ANw-bersicht".
std::string encodeMailboxName(std::string_view utf8);

/// A mailbox name (UTF-8) as a command line carries it: encoded and quoted. Throws Error for a name with a control
/// character, which would end the command line.
std::string imapQuotedMailbox(std::string_view utf8);

/// A mailbox name as a server sends it, in UTF-8; nothing when it is no valid modified UTF-7.
std::optional<std::string> decodeMailboxName(std::string_view name);

/// An INTERNALDATE ("17-Jul-1996 02:44:25 -0700") as Unix time.
std::optional<std::time_t> parseInternalDate(std::string_view text);

/// One logged-in IMAP connection, kept open between calls (libcurl reuses it on the same handle and logs
/// in again by itself when the server dropped it). Throws Error.
class ImapSession {
public:
    ImapSession(Endpoint server, ServerAccess access);
    /// Logs out within the bound.
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    /// Logs in and selects folder, so a wrong password or folder shows at once.
    void open(const std::string& folder);

    /// The message with the highest UID in folder, read without setting \Seen; nothing when the folder is
    /// empty. timeReceived is its INTERNALDATE. Servers tell of new mail only when asked (NOOP), so each
    /// call is one NOOP, followed by one FETCH only when mail came or went since the last call: never more
    /// than two commands, whatever the folder's size.
    std::optional<ReceivedMail> newest(const std::string& folder);

    /// Stores message (CRLF lines) in folder, flagged \Seen. A folder that does not exist yet is created first, on
    /// the same connection; one the server still asks to be created ([TRYCREATE]) is created then. A refusal is
    /// reported in the server's words.
    void append(const std::string& folder, const std::string& message);

    /// The mailbox the server flags with a special use such as "\\Sent" (RFC 6154); nothing when the server
    /// offers no SPECIAL-USE or flags no mailbox so.
    std::optional<std::string> specialUseMailbox(std::string_view attribute);

    /// Where sent mail goes when the profile names no folder, as mail clients choose it: the mailbox the server
    /// flags \\Sent, else "Sent" in the personal namespace (RFC 2342), e.g. "INBOX.Sent".
    std::string sentMailbox();

    /// How many messages folder holds (STATUS), for a report.
    unsigned long long messageCount(const std::string& folder);

    /// Whether the server lists folder; creates nothing.
    bool exists(const std::string& folder);

    const Endpoint& server() const { return m_server; }

private:
    CURLcode command(const std::string& folder, const char* request);
    CURLcode upload(const std::string& folder, const std::string& message);
    /// Whether the server names capability, asked once per session.
    bool offers(std::string_view capability);
    /// Creates folder unless it is known to exist or a LIST finds it.
    void ensureFolder(const std::string& folder, const std::string& where);
    /// Whether LIST names folder itself; where names the folder in an error.
    bool listed(const std::string& folder, const std::string& where);
    void create(const std::string& folder, const std::string& where);
    /// Clears the last response; when it told of new or removed mail, the next newest() fetches again.
    void dropResponse();
    [[noreturn]] void fail(CURLcode code, const std::string& what, const std::string& folder) const;
    std::string folderUrl(const std::string& folder) const;

    Endpoint m_server;
    ServerAccess m_access;
    CurlHandle m_curl;
    std::string m_response;
    /// The last answer of newest(), valid while the server announces no change of that folder.
    std::optional<std::string> m_newestFolder;
    std::optional<ReceivedMail> m_newest;
    std::optional<std::string> m_capabilities;
    /// Folders (UTF-8) seen to exist on the server.
    std::set<std::string> m_folders;
};

} // namespace mapi
