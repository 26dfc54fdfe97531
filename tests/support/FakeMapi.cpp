/*
 * Plays a messaging service in memory: a session gives folders, a folder gives its message list,
 * the list gives messages, and a message gives its recipients and sender. The members of these
 * objects, refusedRecipients() aside, report to FakeMailService::call() before doing their work,
 * so one told to fail throws while its object is still unchanged. Sent mails, the inbox, the
 * counters and the failure rules live in the one service the objects refer to, which therefore has
 * to outlive them. Constructing the service installs it as the session factory; destroying it puts
 * the previous factory back.
 */
#include "support/FakeMapi.h"

#include <algorithm>

namespace {

using mapi::Error;

class FakeObject {
protected:
    explicit FakeObject(FakeMailService& service, std::string kind) : m_service(service), m_kind(std::move(kind)) {}
    // member is the key for failures and call counts, shown is the text that lands in the log;
    // without shown both are the same.
    void call(const std::string& member, const std::string& shown = {}) {
        m_service.call(member, shown.empty() ? member : shown);
    }
    // The kind is part of the key, so failOn("Release:Message") leaves the release of folders and
    // sessions alone.
    void release() { m_service.call("Release:" + m_kind, "Release:" + m_kind); }
    FakeMailService& m_service;
    std::string m_kind;
};

class FakeAddressEntry : public mapi::AddressEntry, FakeObject {
public:
    FakeAddressEntry(FakeMailService& s, std::string name, std::string address)
        : FakeObject(s, "AddressEntry"), m_name(std::move(name)), m_address(std::move(address)) {}
    std::string Address() override {
        call("Address");
        return m_address;
    }
    std::string Name() override {
        call("Name");
        return m_name;
    }
    void Release() override { release(); }

private:
    std::string m_name;
    std::string m_address;
};

// Shared between the message's recipient list and the FakeRecipient handed out for it, so a name
// set through the recipient is what Send later reads.
struct RecipientState {
    std::string name;
    int type = 0;
    bool resolved = false;
};

class FakeRecipient : public mapi::Recipient, FakeObject {
public:
    FakeRecipient(FakeMailService& s, std::shared_ptr<RecipientState> state)
        : FakeObject(s, "Recipient"), m_state(std::move(state)) {}
    void setName(const std::string& name) override {
        call("Name=");
        m_state->name = name;
    }
    void setType(int type) override {
        call("Type=");
        m_state->type = type;
    }
    void Resolve(std::optional<bool> showDialog) override {
        // The log tells the three forms apart, but all of them count and fail under the one key
        // "Resolve".
        call("Resolve", showDialog ? (*showDialog ? "Resolve(true)" : "Resolve(false)") : "Resolve()");
        if (m_service.unknownNames.count(m_state->name) != 0) {
            throw Error("Empf\xE4nger " + m_state->name + " unbekannt");
        }
        m_state->resolved = true;
    }
    void Release() override { release(); }

private:
    std::shared_ptr<RecipientState> m_state;
};

class FakeRecipientList : public mapi::RecipientList, FakeObject {
public:
    FakeRecipientList(FakeMailService& s, std::vector<std::shared_ptr<RecipientState>>& list)
        : FakeObject(s, "RecipientList"), m_list(list) {}
    std::shared_ptr<mapi::Recipient> Add() override {
        call("Recipients.Add");
        m_list.push_back(std::make_shared<RecipientState>());
        return std::make_shared<FakeRecipient>(m_service, m_list.back());
    }
    int count() override {
        call("count");
        return static_cast<int>(m_list.size());
    }
    void Release() override { release(); }

private:
    // Refers to the recipients of the FakeMessage that created this list, so Add() changes the
    // message itself and the message has to outlive the list.
    std::vector<std::shared_ptr<RecipientState>>& m_list;
};

class FakeMessage : public mapi::Message, FakeObject {
public:
    FakeMessage(FakeMailService& s, std::optional<mapi::ReceivedMail> received)
        : FakeObject(s, "Message"), m_received(std::move(received)) {
        // A received mail also fills the outgoing fields, so Subject() and Text() need no case of
        // their own for it.
        if (m_received) {
            m_mail.subject = m_received->subject;
            m_mail.text = m_received->text;
        }
    }
    void setSubject(const std::string& v) override {
        call("Subject=");
        m_mail.subject = v;
    }
    std::string Subject() override {
        call("Subject");
        return m_mail.subject;
    }
    void setText(const std::string& v) override {
        call("Text=");
        m_mail.text = v;
    }
    std::string Text() override {
        call("Text");
        return m_mail.text;
    }
    void setDeliveryReceipt(bool on) override {
        call("DeliveryReceipt=");
        m_mail.deliveryReceipt = on;
    }
    void setReadReceipt(bool on) override {
        call("ReadReceipt=");
        m_mail.readReceipt = on;
    }
    void setImportance(int importance) override {
        call("Importance=");
        m_mail.importance = importance;
    }
    std::shared_ptr<mapi::RecipientList> Recipients() override {
        call("Recipients");
        return std::make_shared<FakeRecipientList>(m_service, m_recipients);
    }
    void Update() override { call("Update"); }
    // Unresolved recipients are skipped without an error. With anna resolved, bert resolved but
    // refused and cora unresolved, Send(false) records a mail to anna alone and reports bert in
    // refusedRecipients(), while Send(true) throws at bert and records nothing.
    void Send(bool showDialog) override {
        call("Send", showDialog ? "Send(true)" : "Send(false)");
        // Works on a copy, so m_mail stays without recipients and a second Send collects them
        // afresh instead of doubling them.
        FakeMailService::SentMail mail = m_mail;
        mail.showDialog = showDialog;
        m_refused.clear();
        for (const auto& r : m_recipients) {
            if (!r->resolved) {
                continue;
            }
            if (m_service.refusedNames.count(r->name) != 0) {
                if (showDialog) {
                    throw Error("Empf\xE4nger " + r->name + " abgelehnt");
                }
                m_refused.push_back({r->name, "550 5.1.1 <" + r->name + ">: Recipient address rejected"});
            } else {
                mail.recipients.push_back(r->name);
            }
        }
        // Reached with an empty list when nobody was resolved or all were refused; m_refused keeps
        // the refusals even though this throws.
        if (mail.recipients.empty()) {
            throw Error("Keine Empf\xE4nger");
        }
        m_service.sent.push_back(mail);
    }
    double TimeReceived() override {
        call("TimeReceived");
        return m_received ? m_received->timeReceived : 0;
    }
    std::shared_ptr<mapi::AddressEntry> Sender() override {
        call("Sender");
        return std::make_shared<FakeAddressEntry>(m_service, m_received ? m_received->senderName : "",
                                                  m_received ? m_received->senderAddress : "");
    }
    std::string Folderid() override {
        call("Folderid");
        return "fake-folder";
    }
    std::string type() override {
        call("type");
        return "IPM.Note";
    }
    std::vector<mapi::RecipientRefusal> refusedRecipients() override { return m_refused; }
    void Release() override { release(); }

private:
    std::optional<mapi::ReceivedMail> m_received;
    FakeMailService::SentMail m_mail;
    std::vector<std::shared_ptr<RecipientState>> m_recipients;
    std::vector<mapi::RecipientRefusal> m_refused;
};

class FakeMessageList : public mapi::MessageList, FakeObject {
public:
    FakeMessageList(FakeMailService& s, bool inbox) : FakeObject(s, "MessageList"), m_inbox(inbox) {}
    std::shared_ptr<mapi::Message> Add() override {
        call("Messages.Add");
        return std::make_shared<FakeMessage>(m_service, std::nullopt);
    }
    std::shared_ptr<mapi::Message> Getlast() override {
        call("Getlast");
        // The outbox list reports itself empty whatever was sent; the inbox gives its last
        // element, so tests append the newest mail at the end.
        if (!m_inbox || m_service.inbox.empty()) {
            throw mapi::EmptyFolder("Keine Nachricht vorhanden");
        }
        return std::make_shared<FakeMessage>(m_service, m_service.inbox.back());
    }
    void Release() override { release(); }

private:
    bool m_inbox;
};

class FakeFolder : public mapi::Folder, FakeObject {
public:
    FakeFolder(FakeMailService& s, bool inbox) : FakeObject(s, "Folder"), m_inbox(inbox) {}
    std::shared_ptr<mapi::MessageList> Messages() override {
        call("Messages");
        return std::make_shared<FakeMessageList>(m_service, m_inbox);
    }
    std::string name() override {
        call("name");
        return m_inbox ? "Posteingang" : "Postausgang";
    }
    void Release() override { release(); }

private:
    bool m_inbox;
};

class FakeSession : public mapi::Session, FakeObject {
public:
    explicit FakeSession(FakeMailService& s) : FakeObject(s, "Session") {}
    void Logon(const std::string& profile) override {
        call("Logon", "Logon(" + profile + ")");
        // Set after call(), so a Logon told to fail leaves the session logged off and out of
        // sessionsLoggedOn.
        m_loggedOn = true;
        ++m_service.sessionsLoggedOn;
    }
    void Logoff() override {
        call("Logoff");
        // A Logoff told to fail has thrown before this point and leaves the session logged on, so
        // it can be tried again.
        if (!m_loggedOn) {
            throw Error("Nicht angemeldet");
        }
        m_loggedOn = false;
    }
    std::shared_ptr<mapi::Folder> Inbox() override {
        call("Inbox");
        requireLogon();
        return std::make_shared<FakeFolder>(m_service, true);
    }
    std::shared_ptr<mapi::Folder> Outbox() override {
        call("Outbox");
        requireLogon();
        return std::make_shared<FakeFolder>(m_service, false);
    }
    void Release() override { release(); }

private:
    // Asked when a folder is fetched; folders, lists and messages obtained before a Logoff go on
    // working after it.
    void requireLogon() const {
        if (!m_loggedOn) {
            throw Error("Nicht angemeldet");
        }
    }
    bool m_loggedOn = false;
};

} // namespace

FakeMailService::FakeMailService() {
    // The factory captures this, so the destructor has to take it out again. Where two services
    // overlap, the later one must go first, or the restored factory would point to a destroyed
    // service.
    m_previous = mapi::setSessionFactory([this]() -> std::shared_ptr<mapi::Session> {
        call("CreateOleObject", "CreateOleObject");
        // Counts sessions really handed out: a failing "CreateOleObject" is in calls but not here.
        ++sessionsCreated;
        return std::make_shared<FakeSession>(*this);
    });
}

FakeMailService::~FakeMailService() {
    mapi::setSessionFactory(std::move(m_previous));
}

// Rules for one member add up, so failOn("Send", 1) and failOn("Send", 3) let the second call
// through. nth counts from the construction of the service, not from this call: after two Logons,
// nth 3 hits the next one and nth 2 hits none.
void FakeMailService::failOn(const std::string& member, int nth) {
    m_failures[member].push_back(Failure{nth});
}

// Call counts and the log stay, so an nth given afterwards still counts the earlier calls.
void FakeMailService::clearFailures() {
    m_failures.clear();
}

void FakeMailService::call(const std::string& member, const std::string& shown) {
    // Logged and counted before the failure check, so a call that throws shows up in calls and
    // uses up its number too.
    calls.push_back(shown);
    const int number = ++m_callCounts[member];
    const auto it = m_failures.find(member);
    if (it == m_failures.end()) {
        return;
    }
    for (const Failure& failure : it->second) {
        if (failure.nth == 0 || failure.nth == number) {
            throw mapi::Error("Fehler des Dienstes bei " + member);
        }
    }
}

// Compares the whole shown text: a Send is logged as "Send(true)" or "Send(false)", so
// count("Send") does not find it.
int FakeMailService::count(const std::string& shown) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), shown));
}
