#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The messaging service's object model: sessions, folders, messages and recipients, driven the way the
// program's handlers call them. Texts are Windows-1252 bytes. Every call may throw mapi::Error.
namespace mapi {

/// A failed creation or call; what() is the service's own description.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The folder holds no message: there is no newest one.
class EmptyFolder : public Error {
public:
    using Error::Error;
};

/// The server refused the login (user, password or token wrong, no mechanism in common): the session cannot be
/// logged on, whichever call found it out.
class LogonRefused : public Error {
public:
    using Error::Error;
};

/// Base of everything the service hands out.
class Object {
public:
    virtual ~Object() = default;
    /// The holder lets the object go. The service may refuse (it throws then).
    virtual void Release() {}
};

/// A recipient the server refused while the mail went to the others.
struct RecipientRefusal {
    std::string name;   // as the caller gave it
    std::string reason; // the server's reply, e.g. "550 5.1.1 <x@example.org>: Recipient address rejected"

    bool operator==(const RecipientRefusal&) const = default;
};

class AddressEntry : public Object {
public:
    virtual std::string Address() = 0;
    virtual std::string Name() = 0;
};

class Recipient : public Object {
public:
    virtual void setName(const std::string& name) = 0;
    virtual void setType(int type) = 0;
    /// Without an argument the service may ask the user (several matches); with false it never does.
    /// Throws when the name does not resolve.
    virtual void Resolve(std::optional<bool> showDialog = std::nullopt) = 0;
};

class RecipientList : public Object {
public:
    virtual std::shared_ptr<Recipient> Add() = 0;
    virtual int count() = 0;
};

class Message : public Object {
public:
    virtual void setSubject(const std::string& subject) = 0;
    virtual std::string Subject() = 0;
    virtual void setText(const std::string& text) = 0;
    virtual std::string Text() = 0;
    virtual void setDeliveryReceipt(bool on) = 0;
    virtual void setReadReceipt(bool on) = 0;
    /// 2 is high priority, 1 normal, 0 low.
    virtual void setImportance(int importance) = 0;
    virtual std::shared_ptr<RecipientList> Recipients() = 0;
    /// Stores the message in its folder.
    virtual void Update() = 0;
    /// Sends it. With showDialog the user sees the message first and may cancel (Send throws then).
    virtual void Send(bool showDialog) = 0;
    /// Day number, local time.
    virtual double TimeReceived() = 0;
    virtual std::shared_ptr<AddressEntry> Sender() = 0;
    virtual std::string Folderid() = 0;
    virtual std::string type() = 0;
    /// Recipients the server refused during the last unattended Send, which still went to the others.
    virtual std::vector<RecipientRefusal> refusedRecipients() { return {}; }
    /// The local mailbox the last Send put the mail into because no account is set up; empty otherwise.
    virtual std::string keptLocally() { return {}; }
};

class MessageList : public Object {
public:
    virtual std::shared_ptr<Message> Add() = 0;
    /// The newest message; throws EmptyFolder when the list is empty.
    virtual std::shared_ptr<Message> Getlast() = 0;
};

class Folder : public Object {
public:
    virtual std::shared_ptr<MessageList> Messages() = 0;
    virtual std::string name() = 0;
};

class Session : public Object {
public:
    virtual void Logon(const std::string& profileName) = 0;
    virtual void Logoff() = 0;
    virtual std::shared_ptr<Folder> Inbox() = 0;
    virtual std::shared_ptr<Folder> Outbox() = 0;
};

using SessionFactory = std::function<std::shared_ptr<Session>()>;

/// Creates an object by its programmatic identifier; only "Mapi.Session" is known.
std::shared_ptr<Session> CreateOleObject(std::string_view progId);

/// Replaces what "Mapi.Session" creates (tests put a fake service here); returns the previous factory.
SessionFactory setSessionFactory(SessionFactory factory);

/// A variable holding nothing or one object. Overwriting or clearing it lets the old object go.
template <class T> class Ref {
public:
    Ref() = default;
    Ref(std::shared_ptr<T> object) : m_object(std::move(object)) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        try {
            release();
        } catch (...) {
            // A refusal while the program unwinds has no one left to tell.
        }
    }

    /// Lets the old object go, then holds the new one. Throws if the old one refuses; the new one is held anyway.
    Ref& operator=(std::shared_ptr<T> object) {
        std::shared_ptr<T> old = std::exchange(m_object, std::move(object));
        if (old) {
            old->Release();
        }
        return *this;
    }

    /// Clears the variable; throws if the object refuses to go (the variable is cleared all the same).
    void release() {
        std::shared_ptr<T> old = std::exchange(m_object, nullptr);
        if (old) {
            old->Release();
        }
    }

    T* operator->() const {
        if (!m_object) {
            throw Error("Variable verweist auf kein Objekt");
        }
        return m_object.get();
    }
    explicit operator bool() const { return static_cast<bool>(m_object); }
    const std::shared_ptr<T>& get() const { return m_object; }

private:
    std::shared_ptr<T> m_object;
};

} // namespace mapi
