#include "transport/RemoteAccount.h"

#include "platform/Codec.h"
#include "platform/Text.h"
#include "transport/Address.h"
#include "transport/Imap.h"
#include "transport/MaildirInbox.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"
#include "transport/Smtp.h"

#include <QString>
#include <QtDebug>

#include <fstream>
#include <sys/stat.h>

namespace mapi {
namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

RemoteAccount::RemoteAccount(Profile profile, Timeouts timeouts)
    : m_profile(std::move(profile)), m_timeouts(timeouts) {}

RemoteAccount::~RemoteAccount() = default;

ServerAccess RemoteAccount::access() {
    if (!m_secret) {
        m_secret = readSecret(m_profile);
    }
    ServerAccess result;
    result.user = m_profile.user;
    result.secret = m_profile.secretKind == SecretKind::None ? nullptr : &*m_secret;
    result.oauth2 = m_profile.secretKind == SecretKind::OAuth2TokenCommand;
    result.cafile = m_profile.cafile;
    result.timeouts = m_timeouts;
    return result;
}

ImapSession& RemoteAccount::imapFor(const Endpoint& endpoint) {
    const bool inboxServer = m_profile.inbox && m_profile.inbox->isImap() && m_profile.inbox->server == endpoint.server;
    std::unique_ptr<ImapSession>& session = inboxServer ? m_inbox : m_sentServer;
    if (!session) {
        session = std::make_unique<ImapSession>(endpoint, access());
    }
    return *session;
}

void RemoteAccount::connect() {
    if (!m_profile.inbox) {
        return;
    }
    const Endpoint& inbox = *m_profile.inbox;
    if (inbox.isImap()) {
        imapFor(inbox).open(inbox.folder);
    } else if (!isDirectory(inbox.path + "/new") || !isDirectory(inbox.path + "/cur")) {
        throw Error("Posteingang " + text::quoted(inbox.path) + " ist kein Maildir (new/ und cur/ fehlen)");
    }
}

void RemoteAccount::disconnect() {
    // Logs out of the servers; the secret goes with the connections.
    m_inbox.reset();
    m_sentServer.reset();
    m_secret.reset();
}

std::vector<Address> RemoteAccount::lookup(const std::string& name) {
    std::vector<Address> matches;
    if (m_profile.addressbook.empty()) {
        return matches;
    }
    std::ifstream book(m_profile.addressbook, std::ios::binary);
    if (!book) {
        throw Error("Adressbuch " + text::quoted(m_profile.addressbook) + " kann nicht gelesen werden");
    }
    const QString wanted = codec::fromAnsi(text::trim(name));
    std::string line;
    while (std::getline(book, line)) {
        const std::size_t tab = line.find('\t');
        if (line.starts_with('#') || tab == std::string::npos) {
            continue;
        }
        const std::string_view entryName = text::trim(std::string_view(line).substr(0, tab));
        const std::string_view address = text::trim(std::string_view(line).substr(tab + 1));
        const QString entry = QString::fromUtf8(entryName.data(), static_cast<qsizetype>(entryName.size()));
        if (!address.empty() && entry.compare(wanted, Qt::CaseInsensitive) == 0) {
            matches.push_back(Address{codec::utf8ToAnsi(entryName), std::string(address)});
        }
    }
    return matches;
}

std::string RemoteAccount::storeDraft(const OutgoingMail& mail) {
    // Nothing to keep on a server: the draft lives until it is sent or discarded.
    std::string id = "draft-" + std::to_string(++m_nextDraft);
    m_drafts.emplace(id, mail);
    return id;
}

void RemoteAccount::discardDraft(const std::string& draftId) {
    m_drafts.erase(draftId);
}

SendOutcome RemoteAccount::send(const OutgoingMail& mail, bool allowPartial) {
    if (mail.recipients.empty()) {
        throw Error("Kein Empf\xE4nger angegeben");
    }
    SendOutcome outcome;
    // Addresses that cannot stand on an SMTP line or a command line are refused here, like a server would.
    std::vector<std::size_t> usable;
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < mail.recipients.size(); ++i) {
        if (isSafeAddress(mail.recipients[i].second.address)) {
            usable.push_back(i);
            addresses.push_back(mail.recipients[i].second.address);
        } else if (allowPartial) {
            outcome.refused.push_back(mail.recipients[i].first);
        } else {
            throw Error("Ung\xFCltige Empf\xE4ngeradresse f\xFCr " + text::printable(mail.recipients[i].first));
        }
    }
    if (usable.empty()) {
        throw Error("Kein g\xFCltiger Empf\xE4nger");
    }

    const std::string message = mime::compose(mail, m_profile.address);
    if (m_profile.smtp.kind == Endpoint::Kind::Sendmail) {
        sendWithSendmail(m_profile.smtp.path, m_profile.address.address, addresses, message, m_timeouts.operation);
    } else {
        const std::vector<std::size_t> refused =
            sendSmtp(m_profile.smtp, access(), m_profile.address.address, addresses, message, allowPartial);
        for (std::size_t index : refused) {
            outcome.refused.push_back(mail.recipients[usable[index]].first);
        }
    }
    keepSentCopy(message);
    return outcome;
}

void RemoteAccount::keepSentCopy(const std::string& message) {
    if (!m_profile.sent) {
        return;
    }
    // The mail is out; a missing copy must not turn that into a failure report.
    try {
        if (m_profile.sent->isImap()) {
            imapFor(*m_profile.sent).append(m_profile.sent->folder, message);
        } else {
            storeInMaildir(m_profile.sent->path, message);
        }
    } catch (const Error& error) {
        qWarning("Kopie der gesendeten Mail nicht abgelegt: %s", codec::ansiToUtf8(error.what()).c_str());
    }
}

std::optional<ReceivedMail> RemoteAccount::newestInboxMail() {
    if (!m_profile.inbox) {
        throw Error("Profil \x84" + m_profile.name + "\x93 hat keinen Posteingang (Schl\xFCssel \x84inbox\x93)");
    }
    const Endpoint& inbox = *m_profile.inbox;
    if (inbox.isImap()) {
        return imapFor(inbox).newest(inbox.folder);
    }
    return newestMaildirMail(inbox.path);
}

std::string RemoteAccount::inboxName() {
    if (m_profile.inbox && m_profile.inbox->isImap()) {
        return codec::utf8ToAnsi(m_profile.inbox->folder);
    }
    return "INBOX";
}

std::string RemoteAccount::outboxName() {
    return "Postausgang";
}

} // namespace mapi
