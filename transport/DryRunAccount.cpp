/*
 * Leaves composing to the inner account and puts the result in the caller's string.
 */
#include "transport/DryRunAccount.h"

namespace mapi {

// The string is held by reference and must outlive this account.
DryRunAccount::DryRunAccount(std::unique_ptr<MailAccount> inner, std::string& handedOver)
    : m_inner(std::move(inner)), m_handedOver(handedOver) {}

std::string DryRunAccount::storeDraft(const OutgoingMail&) {
    return "draft-" + std::to_string(++m_nextDraft);
}

SendOutcome DryRunAccount::send(const OutgoingMail& mail, bool allowPartial) {
    SendOutcome outcome;
    // Each send overwrites the previous message.
    m_handedOver = m_inner->wireMessage(mail, allowPartial, outcome);
    return outcome;
}

std::optional<ReceivedMail> DryRunAccount::newestInboxMail() {
    throw Error("Ein Probelauf liest keinen Posteingang");
}

} // namespace mapi
