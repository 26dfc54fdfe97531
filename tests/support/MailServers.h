#pragma once

#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

/// Postfix and Dovecot on 127.0.0.1 from tests/servers/mailservers.sh, started once per test program on
/// first use and stopped when the program ends. Mailboxes anna, bert, evil, cora and dora of domain(); a
/// recipient outside them is refused with 550. anna, bert and evil have a "Sent" mailbox flagged \Sent; cora's
/// namespace has the prefix "INBOX." and no \Sent mailbox; dora has none until "Gesendete Objekte-Übersicht"
/// (flagged \Sent) is created.
class MailServers {
public:
    /// Why the servers cannot run here (the binaries are not installed); nothing when they can.
    static std::optional<std::string> unavailableReason();

    /// The running servers; starts them on first use. Throws std::runtime_error when they do not start.
    static MailServers& instance();
    /// For a test's SetUp: the running servers with the users' mailboxes emptied, or nothing where they cannot
    /// run (unavailableReason() says why; the test skips).
    static MailServers* forTest(const std::vector<std::string>& users);

    /// A profile section "[Microsoft Outlook]" for a user's account on these servers, the fixture's CA.
    struct Account {
        explicit Account(std::string file) : passwordFile(std::move(file)) {}
        std::string passwordFile; // written with the password, mode 0600
        std::string user = "anna";
        std::string displayName = "Anna";    // UTF-8
        std::optional<std::string> password; // the user's own unless given
        std::string smtp;                    // empty: submission with STARTTLS
        int imapPort = 0;                    // the inbox's port; 0: Dovecot's, -1: no inbox
        std::string extra;                   // further lines
    };
    std::string profile(const Account& account) const;

    ~MailServers();
    MailServers(const MailServers&) = delete;
    MailServers& operator=(const MailServers&) = delete;

    /// A value of the fixture's env file (IMAP_PORT, CAFILE, ...).
    const std::string& value(const std::string& key) const;
    int port(const std::string& key) const { return std::stoi(value(key)); }
    std::string domain() const { return value("DOMAIN"); }
    std::string address(const std::string& user) const { return user + "@" + domain(); }
    std::string password(const std::string& user) const;
    std::string maildir(const std::string& user) const { return value("MAIL_ROOT") + "/" + user; }

    /// The files of the user's Maildir folder ("" for the inbox, ".Sent" ...), new/ and cur/, oldest first.
    std::vector<std::string> messageFiles(const std::string& user, const std::string& folder = "") const;
    /// Waits until the folder holds count messages (at most about 20 s); returns their files.
    std::vector<std::string> waitForMessages(const std::string& user, std::size_t count,
                                             const std::string& folder = "") const;
    /// Waits until Postfix's queue is empty, so every accepted mail is delivered (at most about 20 s).
    bool waitForEmptyQueue() const;
    /// Removes every message of the user.
    void clearMailbox(const std::string& user) const;
    /// Removes every folder of the user but the inbox, with its messages.
    void removeFolders(const std::string& user) const;

    /// One IMAP command as Dovecot logged it when it was done.
    struct ImapCommand {
        std::string session; // one per connection
        std::string command; // e.g. "UID FETCH * (UID)", "APPEND Sent"
    };
    /// The commands of the user's IMAP connections so far, in their order (logins are not among them).
    std::vector<ImapCommand> imapCommands(const std::string& user) const;
    /// How often the user logged in to IMAP so far.
    std::size_t imapLogins(const std::string& user) const;

private:
    MailServers() = default;
    void start();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::string m_root;
    bool m_owned = false;
    std::map<std::string, std::string> m_env;
};

} // namespace testsupport
