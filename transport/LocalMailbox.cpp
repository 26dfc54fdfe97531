/*
 * Plays a complete mail account on a Maildir tree on disk, with no server involved. A mail is
 * composed into one message text, filed as a read copy in the sent folder and then delivered as a
 * new message to the root, which is the inbox. Reading goes back to that same root. Drafts stay
 * apart from this path in an in-memory map, which sending neither reads nor clears. The free
 * functions at the end supply the default directory and a sender built from the system account.
 */
#include "transport/LocalMailbox.h"

#include "platform/Codec.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "transport/MaildirInbox.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace mapi {
namespace {

constexpr const char* kOutbox = "/.Outbox";
constexpr const char* kSent = "/.Sent";

// A Maildir folder, and for Maildir++ subfolders the marker file other readers look for.
void makeFolder(const std::string& folder, bool subfolder) {
    makeMaildir(folder);
    if (subfolder) {
        const std::string marker = folder + "/maildirfolder";
        if (::access(marker.c_str(), F_OK) == 0) {
            return;
        }
        // Without O_EXCL, a marker another process creates after the check above is simply opened,
        // not an error.
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            throwFileError("Datei kann nicht angelegt werden:", marker, errno);
        }
        ::close(fd);
    }
}

bool isHostName(const std::string& name) {
    // The empty test comes first because front() and back() need at least one character.
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.front() == '-') {
        return false;
    }
    for (unsigned char c : name) {
        if (!(text::isAsciiAlnum(c) || c == '-' || c == '.')) {
            return false;
        }
    }
    // Refuses empty labels inside the name: "pc-1.example" passes, "pc..example" does not.
    return name.find("..") == std::string::npos;
}

bool isLogin(const std::string& login) {
    if (login.empty()) {
        return false;
    }
    for (unsigned char c : login) {
        if (!(text::isAsciiAlnum(c) || c == '.' || c == '_' || c == '-' || c == '+')) {
            return false;
        }
    }
    return login.front() != '.' && login.back() != '.';
}

} // namespace

LocalMailbox::LocalMailbox(std::string root, Address owner) : m_root(std::move(root)), m_owner(std::move(owner)) {}

void LocalMailbox::connect() {
    makeFolder(m_root, false);
    makeFolder(m_root + kOutbox, true);
    makeFolder(m_root + kSent, true);
}

void LocalMailbox::disconnect() {}

std::vector<Address> LocalMailbox::lookup(const std::string&) {
    return {};
}

std::string LocalMailbox::storeDraft(const OutgoingMail& mail) {
    // Drafts live in memory, as with a real account: a send that fails leaves nothing behind, and one that
    // works costs no extra file.
    std::string id = "draft-" + std::to_string(++m_nextDraft);
    m_drafts.insert_or_assign(id, mail);
    return id;
}

void LocalMailbox::discardDraft(const std::string& draftId) {
    m_drafts.erase(draftId);
}

std::string LocalMailbox::wireMessage(const OutgoingMail& mail, bool, SendOutcome&) {
    // Checked before composing, so send() fails here before it has touched the disk.
    if (mail.recipients.empty()) {
        throw Error("Kein Empf\xE4nger angegeben");
    }
    return mime::compose(mail, m_owner);
}

SendOutcome LocalMailbox::send(const OutgoingMail& mail, bool allowPartial) {
    SendOutcome unused;
    const std::string message = wireMessage(mail, allowPartial, unused);
    // Repeated here so that sending also works without an earlier connect().
    makeFolder(m_root, false);
    makeFolder(m_root + kSent, true);
    // The returned name includes the ":2,S" suffix, which the removal below needs to find the
    // file.
    const std::string sent = deliverToMaildir(m_root + kSent, "cur", "S", message);
    try {
        deliverToMaildir(m_root, "new", "", message);
    } catch (...) {
        // Not delivered means not sent: the copy in Sent would claim otherwise.
        ::unlink((m_root + kSent + "/cur/" + sent).c_str());
        throw;
    }
    SendOutcome outcome;
    outcome.keptLocally = m_root;
    return outcome;
}

std::optional<ReceivedMail> LocalMailbox::newestInboxMail() {
    // The mailbox comes into being with its first use; before that it is simply empty.
    if (::access((m_root + "/new").c_str(), F_OK) != 0 && ::access((m_root + "/cur").c_str(), F_OK) != 0) {
        return std::nullopt;
    }
    return newestMaildirMail(m_root);
}

std::string LocalMailbox::inboxName() {
    return "Posteingang";
}

std::string LocalMailbox::outboxName() {
    return "Postausgang";
}

std::string localMailboxRoot() {
    const std::string base = paths::dataHome();
    if (base.empty()) {
        throw Error("Kein Heimatverzeichnis f\xFCr das lokale Postfach");
    }
    return base + "/korvalo/mailbox";
}

Address localUser() {
    Address user;
    std::string login;
    if (const passwd* account = ::getpwuid(::getuid())) {
        if (account->pw_gecos) {
            const std::string gecos = account->pw_gecos;
            // "Anna Beispiel,Raum 5" gives "Anna Beispiel"; without a comma, find() returns npos
            // and the whole field is kept.
            user.name = codec::utf8ToAnsi(gecos.substr(0, gecos.find(',')));
        }
        if (account->pw_name) {
            login = account->pw_name;
        }
    }
    // Also covers a user id without an account entry, where login is still empty.
    if (!isLogin(login)) {
        login = "korvalo";
    }
    std::string host = paths::hostName();
    if (!isHostName(host)) {
        host = "localhost";
    }
    user.address = login + "@" + host;
    return user;
}

std::unique_ptr<MailAccount> openLocalMailbox() {
    return std::make_unique<LocalMailbox>(localMailboxRoot(), localUser());
}

} // namespace mapi
