#pragma once

#include "transport/MailAccount.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mapi {

/// A Maildir++ tree used as the whole mail system: the root is the inbox, ".Sent" holds the sent mails and
/// ".Outbox" is there for other mail programs. Drafts are kept in memory until they are sent or discarded.
/// Sending files the mail in ".Sent" and delivers it to the inbox. Texts are Windows-1252.
class LocalMailbox : public MailAccount {
public:
    /// root: the Maildir's directory; owner: who the mails are from.
    LocalMailbox(std::string root, Address owner);

    void connect() override;
    void disconnect() override;
    std::vector<Address> lookup(const std::string& name) override;
    std::string storeDraft(const OutgoingMail& mail) override;
    void discardDraft(const std::string& draftId) override;
    SendOutcome send(const OutgoingMail& mail, bool allowPartial) override;
    std::string wireMessage(const OutgoingMail& mail, bool allowPartial, SendOutcome& outcome) override;
    std::optional<ReceivedMail> newestInboxMail() override;
    std::string inboxName() override;
    std::string outboxName() override;

    const std::string& root() const { return m_root; }
    const Address& owner() const { return m_owner; }

private:
    std::string m_root;
    Address m_owner;
    std::map<std::string, OutgoingMail> m_drafts;
    unsigned long m_nextDraft = 0;
};

/// korvalo/mailbox in the user's data directory ($XDG_DATA_HOME, by default ~/.local/share).
std::string localMailboxRoot();

/// The logged-in user as a sender: the first field of the account's full name, and login@hostname.
Address localUser();

} // namespace mapi
