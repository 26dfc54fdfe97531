#pragma once

#include "transport/Mapi.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a profile's account does underneath the object model: the local mailbox, or a real account
// (SMTP or sendmail out, IMAP or Maildir in). Texts are Windows-1252 bytes; throws mapi::Error.
namespace mapi {

struct Address {
    std::string name;    // display name, may be empty
    std::string address; // the bare address, e.g. "anna@example.org"
};

struct OutgoingMail {
    std::string subject;
    std::string text;
    bool deliveryReceipt = false;
    bool readReceipt = false;
    int importance = 1;
    /// Each recipient's name as the caller gave it, and the address it resolved to.
    std::vector<std::pair<std::string, Address>> recipients;
};

struct ReceivedMail {
    double timeReceived = 0; // day number, local time
    std::string subject;
    std::string text;
    std::string senderName;
    std::string senderAddress;
    std::string id;
};

struct SendOutcome {
    /// Recipients the server refused while the mail went to the others, with the server's reasons.
    std::vector<RecipientRefusal> refused;
    /// The local mailbox that kept the mail because no account is set up; empty when it left the machine.
    std::string keptLocally;
};

class MailAccount {
public:
    virtual ~MailAccount() = default;

    /// Makes sure the account can be used: opens and authenticates the inbox where one is configured.
    virtual void connect() = 0;
    virtual void disconnect() = 0;

    /// Address-book entries whose name equals name (case-insensitive).
    virtual std::vector<Address> lookup(const std::string& name) = 0;

    /// Keeps the mail in the outbox until it is sent; returns a handle for send() and discardDraft().
    virtual std::string storeDraft(const OutgoingMail& mail) = 0;
    virtual void discardDraft(const std::string& draftId) = 0;

    /// Sends the mail. allowPartial: recipients the server refuses are reported and the mail goes to the
    /// others; otherwise any refusal sends nothing and throws. No accepted recipient at all throws.
    virtual SendOutcome send(const OutgoingMail& mail, bool allowPartial) = 0;

    /// The message send() would hand over, byte for byte (CRLF lines), without handing it over; outcome gets the
    /// recipients send() would refuse before any server is asked. Throws where send() would throw for them.
    virtual std::string wireMessage(const OutgoingMail& mail, bool allowPartial, SendOutcome& outcome) {
        (void)mail;
        (void)allowPartial;
        (void)outcome;
        throw Error("Dieses Konto kann keinen Probelauf");
    }

    /// The newest message of the inbox, nothing when it is empty.
    virtual std::optional<ReceivedMail> newestInboxMail() = 0;

    virtual std::string inboxName() = 0;
    virtual std::string outboxName() = 0;
};

/// Opens the profile of that name from $XDG_CONFIG_HOME/korvalo/profiles.ini; without that file every
/// name opens the local mailbox.
std::unique_ptr<MailAccount> openAccount(const std::string& profileName);

/// The local mailbox: a Maildir++ tree at $XDG_DATA_HOME/korvalo/mailbox.
std::unique_ptr<MailAccount> openLocalMailbox();

} // namespace mapi
