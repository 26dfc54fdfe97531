/*
 * Puts a session model of folders, messages and recipients on top of a MailAccount. The session,
 * folder, list, recipient and outgoing-message objects share one SessionState: Logon() puts a
 * connected account there, Logoff() takes it out, and calls that need the account fail in between.
 * Sending runs from Outbox() through Messages() and Add() to a message whose recipients must be
 * resolved before Send() hands the mail to the account. Receiving runs from Inbox() to Getlast(),
 * which wraps the newest mail in a read-only message.
 */
#include "transport/ProfileSession.h"

#include "platform/Text.h"
#include "transport/Address.h"
#include "transport/ServiceUi.h"

#include <utility>

namespace mapi {
namespace {

constexpr int kRecipientTo = 1;
constexpr const char* kMessageType = "IPM.Note";

// "anna@example.org" or "Anna Maier <anna@example.org>" (the name may be quoted); nothing for anything else.
std::optional<Address> parseMailbox(const std::string& given) {
    const std::string mailbox(text::trim(given));
    if (mailbox.empty()) {
        return std::nullopt;
    }
    if (isAddrSpec(mailbox)) {
        return Address{{}, mailbox};
    }
    const std::size_t open = mailbox.rfind('<');
    if (mailbox.back() != '>' || open == std::string::npos) {
        return std::nullopt;
    }
    // For Anna <a@b> the size is 10 and open is 5, so 3 characters from 6 on are taken: a@b. The
    // closing '>' tested above keeps the length from going below 0.
    const std::string address = mailbox.substr(open + 1, mailbox.size() - open - 2);
    if (!isAddrSpec(address)) {
        return std::nullopt;
    }
    std::string display(text::trim(std::string_view(mailbox).substr(0, open)));
    if (display.size() >= 2 && display.front() == '"' && display.back() == '"') {
        std::string unquoted;
        for (std::size_t i = 1; i + 1 < display.size(); ++i) {
            // A backslash makes the next character literal: "A \"B\"" becomes A "B". The bound
            // keeps the closing quote out of this. A bare quote inside rejects the whole text.
            if (display[i] == '\\' && i + 2 < display.size()) {
                ++i;
            } else if (display[i] == '"') {
                return std::nullopt;
            }
            unquoted.push_back(display[i]);
        }
        display = std::move(unquoted);
    } else if (display.find_first_of("<>\"") != std::string::npos) {
        return std::nullopt;
    }
    return Address{display, address};
}

// Used for dialog texts: the name is neither quoted nor escaped, so parseMailbox() need not accept
// the result.
std::string mailboxText(const Address& address) {
    return address.name.empty() ? address.address : address.name + " <" + address.address + ">";
}

// Account code may fail with any standard exception; callers of the model expect the service's error.
template <class F> auto serviceCall(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const Error&) {
        // A bare throw keeps the object's real class, so a type derived from Error reaches the
        // caller as it is and does not become a plain Error.
        throw;
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
}

// Held by shared_ptr, so it outlives the session object while a folder or message is still in use.
// account is null before Logon() and after Logoff().
struct SessionState {
    AccountOpener opener;
    std::unique_ptr<MailAccount> account;
    // Weak, because outgoing messages own the state: a strong pointer would close a cycle and
    // neither would be freed. In exchange, the Outbox finds the last message only while someone
    // else still holds it.
    std::weak_ptr<Message> lastAdded;

    MailAccount& require() const {
        if (!account) {
            throw Error("Die Sitzung ist nicht angemeldet");
        }
        return *account;
    }
};
using State = std::shared_ptr<SessionState>;

class AddressEntryImpl : public AddressEntry {
public:
    explicit AddressEntryImpl(mapi::Address address) : m_address(std::move(address)) {}
    std::string Address() override { return m_address.address; }
    std::string Name() override { return m_address.name; }

private:
    mapi::Address m_address;
};

class RecipientImpl : public Recipient {
public:
    explicit RecipientImpl(State state) : m_state(std::move(state)) {}

    void setName(const std::string& name) override {
        m_name = name;
        // The old address belongs to the old name; if it stayed, the mail would go to the former
        // recipient.
        m_resolved.reset();
    }

    // Copies and blind copies would need headers the outgoing mail does not have; only "To" is offered.
    void setType(int type) override {
        if (type != kRecipientTo) {
            throw Error("Empf\xE4ngertyp " + std::to_string(type) + " wird nicht unterst\xFCtzt");
        }
    }

    void Resolve(std::optional<bool> showDialog) override {
        // Cleared first, so a Resolve() that throws leaves the recipient unresolved and composed()
        // keeps it out of the mail.
        m_resolved.reset();
        // Line breaks in a name would end up in the To header; such a name is never an address.
        if (text::hasControl(m_name)) {
            throw unknown();
        }
        // A complete address is taken as given, without asking the account.
        if (std::optional<Address> literal = parseMailbox(m_name)) {
            m_resolved = std::move(literal);
            return;
        }
        if (text::trim(m_name).empty()) {
            throw unknown();
        }
        std::vector<Address> matches;
        for (Address& entry : serviceCall([&] { return m_state->require().lookup(m_name); })) {
            // Unusable entries are dropped before counting: one good and one malformed match make
            // a unique hit and need no dialog.
            if (isAddrSpec(entry.address) && !text::hasControl(entry.name)) {
                matches.push_back(std::move(entry));
            }
        }
        if (matches.empty()) {
            throw unknown();
        }
        if (matches.size() == 1) {
            m_resolved = std::move(matches.front());
            return;
        }
        // No value counts as true. With false an ambiguous name is an error, and nobody is asked.
        if (!showDialog.value_or(true)) {
            throw Error("Empf\xE4nger " + text::printable(m_name) + " ist nicht eindeutig");
        }
        std::vector<std::string> candidates;
        for (const Address& match : matches) {
            candidates.push_back(mailboxText(match));
        }
        // The choice is an index into candidates, which has the order and length of matches. No
        // choice, or one out of range, ends as an unknown recipient.
        const std::optional<std::size_t> choice = serviceUi().chooseAddress(m_name, candidates);
        if (!choice || *choice >= matches.size()) {
            throw unknown();
        }
        m_resolved = matches[*choice];
    }

    const std::string& name() const { return m_name; }
    const std::optional<Address>& resolved() const { return m_resolved; }

private:
    Error unknown() const { return Error("Empf\xE4nger " + text::printable(m_name) + " unbekannt"); }

    State m_state;
    std::string m_name;
    std::optional<Address> m_resolved;
};

class RecipientListImpl : public RecipientList {
public:
    explicit RecipientListImpl(State state) : m_state(std::move(state)) {}

    std::shared_ptr<Recipient> Add() override {
        auto recipient = std::make_shared<RecipientImpl>(m_state);
        // List and caller hold the same object, so a later setName() or Resolve() by the caller
        // takes effect when the message is composed.
        m_recipients.push_back(recipient);
        return recipient;
    }

    int count() override { return static_cast<int>(m_recipients.size()); }

    const std::vector<std::shared_ptr<RecipientImpl>>& all() const { return m_recipients; }

private:
    State m_state;
    std::vector<std::shared_ptr<RecipientImpl>> m_recipients;
};

class OutgoingMessage : public Message {
public:
    explicit OutgoingMessage(State state)
        : m_state(std::move(state)), m_recipients(std::make_shared<RecipientListImpl>(m_state)) {}

    void setSubject(const std::string& subject) override { m_mail.subject = subject; }
    std::string Subject() override { return m_mail.subject; }
    void setText(const std::string& text) override { m_mail.text = text; }
    std::string Text() override { return m_mail.text; }
    void setDeliveryReceipt(bool on) override { m_mail.deliveryReceipt = on; }
    void setReadReceipt(bool on) override { m_mail.readReceipt = on; }

    void setImportance(int importance) override {
        if (importance < 0 || importance > 2) {
            throw Error("Ung\xFCltige Wichtigkeit " + std::to_string(importance));
        }
        m_mail.importance = importance;
    }

    std::shared_ptr<RecipientList> Recipients() override { return m_recipients; }

    void Update() override {
        MailAccount& account = m_state->require();
        const OutgoingMail mail = composed();
        // The new draft is stored before the old one is discarded: if storing fails, the old draft
        // and its id remain; if discarding fails, m_draftId already names the new one. Unlike
        // Send(), this accepts a message without recipients.
        const std::string stored = serviceCall([&] { return account.storeDraft(mail); });
        const std::string previous = std::exchange(m_draftId, stored);
        if (!previous.empty()) {
            serviceCall([&] { account.discardDraft(previous); });
        }
    }

    void Send(bool showDialog) override {
        if (m_sent) {
            throw Error("Die Nachricht wurde bereits gesendet");
        }
        MailAccount& account = m_state->require();
        // Preview and send use this one copy, so what is confirmed is what goes out.
        const OutgoingMail mail = composed();
        if (mail.recipients.empty()) {
            throw Error("Kein Empf\xE4nger angegeben");
        }
        if (showDialog) {
            SendPreview preview{{}, mail.subject, mail.text};
            for (const auto& recipient : mail.recipients) {
                preview.recipients += (preview.recipients.empty() ? "" : "; ") + mailboxText(recipient.second);
            }
            if (!serviceUi().confirmSend(preview)) {
                throw Error("Senden abgebrochen");
            }
        }
        const SendOutcome outcome = serviceCall([&] { return account.send(mail, !showDialog); });
        // Set only after send() has returned: a send that throws, or one cancelled in the dialog,
        // may be tried again.
        m_sent = true;
        m_refused = outcome.refused;
        m_keptLocally = outcome.keptLocally;
        if (!m_draftId.empty()) {
            try {
                account.discardDraft(std::exchange(m_draftId, {}));
            } catch (const std::exception&) {
                // The mail is out; a draft left behind must not turn that into a failed send.
            }
        }
    }

    double TimeReceived() override { throw Error("Die Nachricht wurde nicht empfangen"); }
    std::shared_ptr<AddressEntry> Sender() override { throw Error("Die Nachricht hat noch keinen Absender"); }
    std::string Folderid() override { return m_state->require().outboxName(); }
    std::string type() override { return kMessageType; }
    std::vector<RecipientRefusal> refusedRecipients() override { return m_refused; }
    std::string keptLocally() override { return m_keptLocally; }

private:
    // Recipients that did not resolve stay on the message but are not sent to.
    OutgoingMail composed() const {
        // Works on a copy, so recipients do not pile up in m_mail when Update() and Send() both
        // compose. Each pair holds the name as entered and the resolved address.
        OutgoingMail mail = m_mail;
        for (const auto& recipient : m_recipients->all()) {
            if (recipient->resolved()) {
                mail.recipients.emplace_back(recipient->name(), *recipient->resolved());
            }
        }
        return mail;
    }

    State m_state;
    std::shared_ptr<RecipientListImpl> m_recipients;
    OutgoingMail m_mail;
    std::string m_draftId;
    bool m_sent = false;
    std::vector<RecipientRefusal> m_refused;
    std::string m_keptLocally;
};

// Holds its own copy of the mail and no session state, so it can still be read after Logoff().
class ReceivedMessage : public Message {
public:
    ReceivedMessage(ReceivedMail mail, std::string folderId)
        : m_mail(std::move(mail)), m_folderId(std::move(folderId)) {}

    void setSubject(const std::string&) override { readOnly(); }
    std::string Subject() override { return m_mail.subject; }
    void setText(const std::string&) override { readOnly(); }
    std::string Text() override { return m_mail.text; }
    void setDeliveryReceipt(bool) override { readOnly(); }
    void setReadReceipt(bool) override { readOnly(); }
    void setImportance(int) override { readOnly(); }
    std::shared_ptr<RecipientList> Recipients() override { readOnly(); }
    void Update() override { readOnly(); }
    void Send(bool) override { readOnly(); }
    double TimeReceived() override { return m_mail.timeReceived; }
    std::shared_ptr<AddressEntry> Sender() override {
        return std::make_shared<AddressEntryImpl>(Address{m_mail.senderName, m_mail.senderAddress});
    }
    std::string Folderid() override { return m_folderId; }
    std::string type() override { return kMessageType; }

private:
    // noreturn lets Recipients() call this without returning a value.
    [[noreturn]] static void readOnly() { throw Error("Eine empfangene Nachricht kann nicht ge\xE4ndert werden"); }

    ReceivedMail m_mail;
    std::string m_folderId;
};

class InboxMessages : public MessageList {
public:
    explicit InboxMessages(State state) : m_state(std::move(state)) {}

    std::shared_ptr<Message> Add() override {
        throw Error("Im Posteingang k\xF6nnen keine Nachrichten angelegt werden");
    }

    std::shared_ptr<Message> Getlast() override {
        MailAccount& account = m_state->require();
        std::optional<ReceivedMail> newest = serviceCall([&] { return account.newestInboxMail(); });
        if (!newest) {
            // EmptyFolder tells an empty inbox apart from a query that failed.
            throw EmptyFolder("Der Posteingang ist leer");
        }
        return std::make_shared<ReceivedMessage>(std::move(*newest), account.inboxName());
    }

private:
    State m_state;
};

class OutboxMessages : public MessageList {
public:
    explicit OutboxMessages(State state) : m_state(std::move(state)) {}

    std::shared_ptr<Message> Add() override {
        m_state->require();
        auto message = std::make_shared<OutgoingMessage>(m_state);
        m_state->lastAdded = message;
        return message;
    }

    std::shared_ptr<Message> Getlast() override {
        m_state->require();
        // lock() gives null when no message was added, when the last one has been released or when
        // Logoff() cleared the pointer; all three count as empty.
        if (std::shared_ptr<Message> last = m_state->lastAdded.lock()) {
            return last;
        }
        throw EmptyFolder("Der Postausgang ist leer");
    }

private:
    State m_state;
};

class FolderImpl : public Folder {
public:
    FolderImpl(State state, bool inbox) : m_state(std::move(state)), m_inbox(inbox) {}

    std::shared_ptr<MessageList> Messages() override {
        m_state->require();
        if (m_inbox) {
            return std::make_shared<InboxMessages>(m_state);
        }
        return std::make_shared<OutboxMessages>(m_state);
    }

    std::string name() override {
        MailAccount& account = m_state->require();
        return serviceCall([&] { return m_inbox ? account.inboxName() : account.outboxName(); });
    }

private:
    State m_state;
    bool m_inbox;
};

class AccountSession : public Session {
public:
    explicit AccountSession(AccountOpener opener) : m_state(std::make_shared<SessionState>()) {
        m_state->opener = std::move(opener);
    }

    ~AccountSession() override {
        if (m_state->account) {
            // An exception leaving a destructor would end the program.
            try {
                m_state->account->disconnect();
            } catch (...) {
                // Nobody is left to hear about a failed disconnect.
            }
        }
    }

    void Logon(const std::string& profileName) override {
        // The old account goes first. If its disconnect throws, Logon() ends there, but Logoff()
        // has already emptied the state, so the next attempt starts fresh.
        if (m_state->account) {
            Logoff();
        }
        std::unique_ptr<MailAccount> account = serviceCall([&] { return m_state->opener(profileName); });
        if (!account) {
            // The literal is split because f is a hex digit: "\xF6ff" would be read as one escape.
            throw Error("Das Profil " + text::printable(profileName) +
                        " kann nicht ge\xF6"
                        "ffnet werden");
        }
        serviceCall([&] { account->connect(); });
        // Stored only once connect() has succeeded; if that throws, the local pointer frees the
        // account and the session stays logged off.
        m_state->account = std::move(account);
    }

    void Logoff() override {
        // Moved out before disconnecting, so the session counts as logged off even when
        // disconnect() throws. lastAdded is cleared so that the Outbox does not return a message
        // from this logon after the next one.
        std::unique_ptr<MailAccount> account = std::move(m_state->account);
        m_state->lastAdded.reset();
        if (!account) {
            throw Error("Die Sitzung ist nicht angemeldet");
        }
        serviceCall([&] { account->disconnect(); });
    }

    std::shared_ptr<Folder> Inbox() override {
        // Fails early; the folder checks again when used, since Logoff() may come in between.
        m_state->require();
        return std::make_shared<FolderImpl>(m_state, true);
    }

    std::shared_ptr<Folder> Outbox() override {
        m_state->require();
        return std::make_shared<FolderImpl>(m_state, false);
    }

private:
    State m_state;
};

} // namespace

// The opener is kept and called at each Logon(), so one session can serve several profiles one
// after another.
std::shared_ptr<Session> createAccountSession(AccountOpener opener) {
    return std::make_shared<AccountSession>(std::move(opener));
}

std::shared_ptr<Session> createProfileSession() {
    return createAccountSession(openAccount);
}

} // namespace mapi
