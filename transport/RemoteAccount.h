#pragma once

#include "transport/ImapSmtpCurl.h"
#include "transport/MailAccount.h"
#include "transport/Profile.h"
#include "transport/Secret.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mapi {

class ImapSession;

/// A real mail account from a profile: SMTP submission or sendmail out, IMAP or a Maildir in, an
/// optional copy of every sent mail, an optional address book. All accounts of one profile in a process
/// share its secret (read when first needed, again after a failure, wiped at exit) and its logged-in IMAP
/// connections, which wait between uses instead of logging out.
class RemoteAccount : public MailAccount {
public:
    explicit RemoteAccount(Profile profile, Timeouts timeouts = {});
    ~RemoteAccount() override;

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

    const Profile& profile() const { return m_profile; }

private:
    ServerAccess access();
    /// The message for the recipients that can be handed over (usable: their indexes, addresses: theirs).
    std::string composeDeliverable(const OutgoingMail& mail, bool allowPartial, SendOutcome& outcome,
                                   std::vector<std::size_t>& usable, std::vector<std::string>& addresses);
    /// Runs use on the profile's connection to the endpoint's server, logged in on first use.
    void withImap(const Endpoint& endpoint, const std::function<void(ImapSession&)>& use);
    /// After a failure: the secret is read again and the connections are opened anew next time.
    void forgetShared();
    void keepSentCopy(const std::string& message);

    Profile m_profile;
    Timeouts m_timeouts;
    std::string m_shareKey;
    /// Without a sent key: the inbox server's mailbox for sent mail, once asked for.
    std::optional<std::string> m_serverSent;
    std::map<std::string, OutgoingMail> m_drafts;
    unsigned m_nextDraft = 0;
};

/// Logs out every connection the process keeps and wipes the secrets now, not at exit; for an end by _exit.
void endKeptLogins();

} // namespace mapi
