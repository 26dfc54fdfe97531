#pragma once

#include "transport/MailAccount.h"

#include <memory>
#include <string>

namespace mapi {

/// An account that does everything its inner account does up to the hand-over, and keeps the message there
/// instead: no connection, no Sent copy. Names resolve through the inner account's address book, which is a
/// file, never a server.
class DryRunAccount : public MailAccount {
public:
    /// handedOver receives each message a send would have handed over.
    DryRunAccount(std::unique_ptr<MailAccount> inner, std::string& handedOver);

    void connect() override {}
    void disconnect() override {}
    std::vector<Address> lookup(const std::string& name) override { return m_inner->lookup(name); }
    std::string storeDraft(const OutgoingMail& mail) override;
    void discardDraft(const std::string&) override {}
    SendOutcome send(const OutgoingMail& mail, bool allowPartial) override;
    std::optional<ReceivedMail> newestInboxMail() override;
    std::string inboxName() override { return m_inner->inboxName(); }
    std::string outboxName() override { return m_inner->outboxName(); }

private:
    std::unique_ptr<MailAccount> m_inner;
    std::string& m_handedOver;
    unsigned m_nextDraft = 0;
};

} // namespace mapi
