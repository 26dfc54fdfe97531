#include "transport/RemoteAccount.h"

#include "platform/Codec.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "transport/Address.h"
#include "transport/Imap.h"
#include "transport/MaildirInbox.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"
#include "transport/Smtp.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace mapi {
namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The start-up's logon test, the monitor and every send each log on to the same profile. A login costs a
// connection, a TLS handshake and maybe a password command, so one process keeps them per profile: the secret
// and the idle connections by server. Everything runs on one thread.
struct SharedLogin {
    std::unique_ptr<Secret> secret;
    std::map<std::string, std::unique_ptr<ImapSession>> idle;
};

bool g_sharedLoginsMade = false;

std::map<std::string, SharedLogin>& sharedLogins() {
    // Made after libcurl's set-up, so the connections log out at exit while TLS still works.
    static std::map<std::string, SharedLogin> logins =
        (initCurl(), g_sharedLoginsMade = true, std::map<std::string, SharedLogin>());
    return logins;
}

// Everything that decides how the login goes; a profile file edited while running makes another key.
std::string shareKey(const Profile& profile, const Timeouts& timeouts) {
    std::string key;
    for (const std::string& part :
         {profile.file, profile.name, profile.user, profile.secretSource, profile.cafile,
          std::to_string(static_cast<int>(profile.secretKind)), std::to_string(timeouts.connect.count()),
          std::to_string(timeouts.operation.count())}) {
        key += part;
        key += '\0';
    }
    return key;
}

} // namespace

RemoteAccount::RemoteAccount(Profile profile, Timeouts timeouts)
    : m_profile(std::move(profile)), m_timeouts(timeouts), m_shareKey(shareKey(m_profile, m_timeouts)) {}

RemoteAccount::~RemoteAccount() = default;

ServerAccess RemoteAccount::access() {
    SharedLogin& shared = sharedLogins()[m_shareKey];
    if (!shared.secret && m_profile.secretKind != SecretKind::None) {
        shared.secret = std::make_unique<Secret>(readSecret(m_profile));
    }
    ServerAccess result;
    result.user = m_profile.user;
    result.secret = shared.secret.get();
    result.oauth2 = m_profile.secretKind == SecretKind::OAuth2TokenCommand;
    result.cafile = m_profile.cafile;
    result.timeouts = m_timeouts;
    return result;
}

void RemoteAccount::withImap(const Endpoint& endpoint, const std::function<void(ImapSession&)>& use) {
    std::unique_ptr<ImapSession> session = std::move(sharedLogins()[m_shareKey].idle[endpoint.server]);
    try {
        if (!session) {
            session = std::make_unique<ImapSession>(endpoint, access());
        }
        use(*session);
    } catch (...) {
        session.reset();
        forgetShared();
        throw;
    }
    sharedLogins()[m_shareKey].idle[endpoint.server] = std::move(session);
}

void RemoteAccount::forgetShared() {
    // Connections first: their handles point at the secret.
    sharedLogins()[m_shareKey].idle.clear();
    sharedLogins().erase(m_shareKey);
}

void endKeptLogins() {
    if (g_sharedLoginsMade) {
        // Each login's connections go before its secret.
        sharedLogins().clear();
    }
}

void RemoteAccount::connect() {
    if (!m_profile.inbox) {
        return;
    }
    const Endpoint& inbox = *m_profile.inbox;
    if (inbox.isImap()) {
        // On a connection of this profile that is still logged in, this costs one NOOP.
        withImap(inbox, [&](ImapSession& session) { session.open(inbox.folder); });
    } else if (!isDirectory(inbox.path + "/new") || !isDirectory(inbox.path + "/cur")) {
        throw Error("Posteingang " + text::quoted(inbox.path) + " ist kein Maildir (new/ und cur/ fehlen)");
    }
}

void RemoteAccount::disconnect() {
    // The profile's connections wait for its next session; the process logs out when it ends.
    m_serverSent.reset();
}

std::vector<Address> RemoteAccount::lookup(const std::string& name) {
    std::vector<Address> matches;
    if (m_profile.addressbook.empty()) {
        return matches;
    }
    // Like the profile file: a FIFO or a device there must not hold the send.
    const fileio::UniqueFd book(fileio::openRegularFile(m_profile.addressbook.c_str()));
    std::string content;
    if (book.get() < 0 || !fileio::readAll(book.get(), content)) {
        const bool irregular = book.get() < 0 && errno == EINVAL;
        throw Error("Adressbuch " + text::quoted(m_profile.addressbook) +
                    (irregular ? " ist keine gew\xF6hnliche Datei" : " kann nicht gelesen werden"));
    }
    const QString wanted = codec::fromAnsi(text::trim(name));
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t end = std::min(content.find('\n', start), content.size());
        const std::string_view line = std::string_view(content).substr(start, end - start);
        start = end + 1;
        const std::size_t tab = line.find('\t');
        if (line.starts_with('#') || tab == std::string::npos) {
            continue;
        }
        const std::string_view entryName = text::trim(line.substr(0, tab));
        const std::string_view address = text::trim(line.substr(tab + 1));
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

std::string RemoteAccount::wireMessage(const OutgoingMail& mail, bool allowPartial, SendOutcome& outcome) {
    std::vector<std::size_t> usable;
    std::vector<std::string> addresses;
    return composeDeliverable(mail, allowPartial, outcome, usable, addresses);
}

std::string RemoteAccount::composeDeliverable(const OutgoingMail& mail, bool allowPartial, SendOutcome& outcome,
                                              std::vector<std::size_t>& usable, std::vector<std::string>& addresses) {
    if (mail.recipients.empty()) {
        throw Error("Kein Empf\xE4nger angegeben");
    }
    // Addresses that cannot stand on an SMTP line or a command line are refused here, like a server would.
    // The To header names only those the mail goes to.
    OutgoingMail sent = mail;
    sent.recipients.clear();
    for (std::size_t i = 0; i < mail.recipients.size(); ++i) {
        if (isSafeAddress(mail.recipients[i].second.address)) {
            usable.push_back(i);
            addresses.push_back(mail.recipients[i].second.address);
            sent.recipients.push_back(mail.recipients[i]);
        } else if (allowPartial) {
            outcome.refused.push_back({mail.recipients[i].first, "Ung\xFCltige Empf\xE4ngeradresse"});
        } else {
            throw Error("Ung\xFCltige Empf\xE4ngeradresse f\xFCr " + text::printable(mail.recipients[i].first));
        }
    }
    if (usable.empty()) {
        throw Error("Kein g\xFCltiger Empf\xE4nger");
    }
    return mime::compose(sent, m_profile.address);
}

SendOutcome RemoteAccount::send(const OutgoingMail& mail, bool allowPartial) {
    SendOutcome outcome;
    std::vector<std::size_t> usable;
    std::vector<std::string> addresses;
    const std::string message = composeDeliverable(mail, allowPartial, outcome, usable, addresses);
    if (m_profile.smtp.kind == Endpoint::Kind::Sendmail) {
        sendWithSendmail(m_profile.smtp.path, m_profile.address.address, addresses, message, m_timeouts.operation);
    } else {
        std::vector<SmtpRefusal> refused;
        try {
            refused = sendSmtp(m_profile.smtp, access(), m_profile.address.address, addresses, message, allowPartial);
        } catch (const Error&) {
            forgetShared();
            throw;
        }
        for (SmtpRefusal& refusal : refused) {
            outcome.refused.push_back({mail.recipients[usable[refusal.index]].first, std::move(refusal.reply)});
        }
    }
    keepSentCopy(message);
    return outcome;
}

void RemoteAccount::keepSentCopy(const std::string& message) {
    // Without a sent key the inbox's server keeps the copy where mail clients would put it.
    const bool serverSent = !m_profile.sent && m_profile.inbox && m_profile.inbox->isImap();
    if (m_profile.noSentCopy || (!m_profile.sent && !serverSent)) {
        return;
    }
    // The mail is out; a missing copy must not turn that into a failure report.
    try {
        if (serverSent) {
            withImap(*m_profile.inbox, [&](ImapSession& imap) {
                if (!m_serverSent) {
                    m_serverSent = imap.sentMailbox();
                }
                imap.append(*m_serverSent, message);
            });
        } else if (m_profile.sent->isImap()) {
            withImap(*m_profile.sent, [&](ImapSession& session) { session.append(m_profile.sent->folder, message); });
        } else {
            storeInMaildir(m_profile.sent->path, message);
        }
    } catch (const Error& error) {
        // The send still counts as done; the caller learns of the lost copy on standard error, like other reasons.
        const std::string line = "korvalo: Kopie der gesendeten Mail nicht abgelegt: " + text::printable(error.what());
        std::fprintf(stderr, "%s\n", codec::ansiToUtf8(line).c_str());
        std::fflush(stderr);
    }
}

std::optional<ReceivedMail> RemoteAccount::newestInboxMail() {
    if (!m_profile.inbox) {
        throw Error("Profil \x84" + m_profile.name + "\x93 hat keinen Posteingang (Schl\xFCssel \x84inbox\x93)");
    }
    const Endpoint& inbox = *m_profile.inbox;
    if (inbox.isImap()) {
        std::optional<ReceivedMail> newest;
        withImap(inbox, [&](ImapSession& session) { newest = session.newest(inbox.folder); });
        return newest;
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
