/*
 * Tries out the accounts behind a profile and turns the findings into a German text and an exit
 * code. run() chooses the path: without a profile file the local mailbox is tried, otherwise
 * checkProfile() loads the profile, reads the secret and goes through outgoing mail, inbox and
 * Sent folder in that order. A profile or secret that cannot be read ends the check, while a
 * failed SMTP or inbox step lets the later ones go on. The check functions write to one shared
 * Report, which remembers the first failure for the closing line and the exit code.
 */
#include "transport/ProfileCheck.h"

#include "platform/Codec.h"
#include "platform/Text.h"
#include "transport/Imap.h"
#include "transport/ImapSmtpCurl.h"
#include "transport/LocalMailbox.h"
#include "transport/Mapi.h"
#include "transport/Profile.h"
#include "transport/Secret.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>
#include <vector>

namespace profilecheck {
namespace {

using mapi::Endpoint;

// Lines in Windows-1252 like every program text; the report is converted once at the end.
class Report {
public:
    void line(const std::string& text) { m_text += text + "\n"; }
    void item(const std::string& what, const std::string& value) { line("  " + what + ": " + value); }
    void failure(const std::string& step, const std::string& description) {
        line("  FEHLER bei " + step + ": " + text::printable(description));
        // The first failure wins: if the SMTP login and the inbox both fail, each gets its FEHLER
        // line, but the result line names the SMTP step.
        if (!m_failedStep) {
            m_failedStep = step;
        }
    }
    const std::optional<std::string>& failedStep() const { return m_failedStep; }
    std::string utf8() const { return codec::ansiToUtf8(m_text); }

private:
    std::string m_text;
    std::optional<std::string> m_failedStep;
};

// What the SMTP server said before and around the login; nothing of what was sent (AUTH carries the secret).
struct SmtpDialogue {
    const mapi::CurlHandle* curl = nullptr;
    // Turns true with the first command libcurl sends; from then on a 220 reply no longer belongs
    // to the greeting.
    bool spoke = false;
    std::string greeting;
    std::string mechanisms;
    std::string tls; // the version libcurl names once the handshake is done
};

// libcurl's debug callback, called for pieces of traffic and of its own log text. The data has no
// terminating NUL, so it is read through a view of the given size. The callback has to return 0.
int watchSmtp(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* dialogue = static_cast<SmtpDialogue*>(user);
    std::string_view text(data, size);
    // "SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384"
    if (constexpr std::string_view using_ = "SSL connection using ";
        type == CURLINFO_TEXT && text.starts_with(using_)) {
        text.remove_prefix(using_.size());
        // Cuts at the first blank or line break: in "TLSv1.3 / TLS_AES_256_GCM_SHA384" the blank
        // is at 7, leaving "TLSv1.3". With neither present the whole rest is kept.
        dialogue->tls = mapi::printableReply(text.substr(0, std::min(text.find(' '), text.find('\n'))));
        return 0;
    }
    if (type == CURLINFO_HEADER_OUT) {
        dialogue->spoke = true;
        // After STARTTLS the server may offer other mechanisms: the last EHLO's answer counts.
        if (text.size() >= 4 && ::strncasecmp(text.data(), "EHLO", 4) == 0) {
            dialogue->mechanisms.clear();
        }
        return 0;
    }
    if (type != CURLINFO_HEADER_IN) {
        return 0;
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // One call may bring several lines. A last piece without a line feed is taken whole;
        // without the npos test, end + 1 would wrap to 0 and the loop would never finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!dialogue->spoke && line.starts_with("220")) {
            // The answer to STARTTLS is a 220 as well, hence the test for spoke. substr(4) drops
            // code and separator, so "220-first" and "220 second" are joined to "first second".
            const std::string part = dialogue->curl->withoutSecret(mapi::printableReply(line.substr(4)));
            dialogue->greeting += (dialogue->greeting.empty() ? "" : " ") + part;
        } else if (line.size() > 9 && line.starts_with("250") && ::strncasecmp(line.data() + 4, "AUTH ", 5) == 0) {
            // Fits "250-AUTH PLAIN LOGIN" and "250 AUTH PLAIN LOGIN" alike: four characters of
            // code and separator plus the five of "AUTH " make 9, so "PLAIN LOGIN" remains.
            dialogue->mechanisms = dialogue->curl->withoutSecret(mapi::printableReply(line.substr(9)));
        }
    }
    return 0;
}

std::string tlsVersion(CURL* handle, const SmtpDialogue& dialogue) {
    curl_tlssessioninfo* session = nullptr;
    // internals is an SSL pointer only for the OpenSSL backend, so the backend is compared before
    // the cast.
    if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session != nullptr &&
        session->backend == CURLSSLBACKEND_OPENSSL && session->internals != nullptr) {
        return SSL_get_version(static_cast<SSL*>(session->internals));
    }
    // Where libcurl keeps the session to itself it still names the version it agreed on.
    return dialogue.tls.empty() ? std::string("unbekannt") : dialogue.tls;
}

// Depends on CURLOPT_CERTINFO having been switched on before the transfer. Entry 0 is the server's
// own certificate, and its fields are "name:value" strings. The list belongs to the curl handle
// and must not be freed here.
std::string certificateSubject(CURL* handle) {
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr || info->num_of_certs < 1) {
        return "unbekannt";
    }
    for (const curl_slist* field = info->certinfo[0]; field != nullptr; field = field->next) {
        const std::string_view entry(field->data);
        if (entry.size() > 8 && ::strncasecmp(entry.data(), "Subject:", 8) == 0) {
            return mapi::printableReply(text::trim(entry.substr(8)));
        }
    }
    return "unbekannt";
}

std::string loginText(const mapi::Profile& profile) {
    return "Anmeldung als " + text::quoted(profile.user);
}

// A test login: libcurl connects, reads the greeting, says EHLO, upgrades by STARTTLS and authenticates, then
// stops before MAIL FROM (connect only); QUIT ends it.
void checkSmtp(const mapi::Profile& profile, const mapi::ServerAccess& access, Report& report) {
    report.line("SMTP " + profile.smtp.server);
    mapi::CurlHandle curl;
    curl.configure(access, "smtp,smtps");
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, profile.smtp.server.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
    SmtpDialogue dialogue;
    dialogue.curl = &curl;
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, watchSmtp);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &dialogue);
    // watchSmtp() is called only while verbose is on; without it the AUTH list would stay empty
    // and the report would say that no mechanism was offered.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    const CURLcode code = curl.perform();
    if (!dialogue.greeting.empty()) {
        report.item("Begr\xFC\xDFung", dialogue.greeting);
    }
    // A refused login is let through here: connection and TLS worked, so their details are
    // reported first and the failure follows under the login step.
    if (code != CURLE_OK && code != CURLE_LOGIN_DENIED) {
        report.failure("SMTP-Verbindung", curl.describe(code, "Verbindung zu " + profile.smtp.server));
        return;
    }
    report.item("TLS", tlsVersion(handle, dialogue));
    report.item("Zertifikat", certificateSubject(handle));
    report.item("AUTH", dialogue.mechanisms.empty() ? std::string("keine angeboten") : dialogue.mechanisms);
    if (code == CURLE_LOGIN_DENIED) {
        report.failure("SMTP-Anmeldung", curl.describe(code, "Anmeldung bei " + profile.smtp.server));
        return;
    }
    if (access.secret == nullptr) {
        report.item("Anmeldung", "keine (kein Kennwort im Profil)");
    } else {
        report.item(loginText(profile), "angenommen");
    }
    // Connect only leaves the connection open for raw sending. The result is not checked, because
    // nothing in the report depends on it.
    std::size_t sent = 0;
    curl_easy_send(handle, "QUIT\r\n", 6, &sent);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void checkSendmail(const Endpoint& endpoint, Report& report) {
    report.line("sendmail " + codec::pathText(endpoint.path));
    struct stat info {};
    // The file type is tested as well because a directory may carry the execute bit too and would
    // pass the X_OK test as a program.
    if (::stat(endpoint.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        report.failure("sendmail", "Programm " + codec::pathText(endpoint.path) + " nicht vorhanden");
    } else if (::access(endpoint.path.c_str(), X_OK) != 0) {
        report.failure("sendmail", "Programm " + codec::pathText(endpoint.path) + " nicht ausf\xFChrbar");
    } else {
        report.item("Programm", "ausf\xFChrbar");
    }
}

// Mail is read from new/ and cur/ and written through tmp/.
void checkMaildir(const std::string& step, const Endpoint& endpoint, bool writes, Report& report) {
    const std::string& path = endpoint.path;
    report.line(step + " maildir:" + codec::pathText(path));
    // A Sent folder is made by the first copy, where its parent lets it.
    const std::string parent = path.substr(0, path.find_last_of('/', path.find_last_not_of('/')) + 1);
    // The parent is found with trailing slashes ignored: in "/home/anna/Sent/" the last other
    // character is at 14 and the slash before it at 10, so the first 11 characters give
    // "/home/anna/". A bare "Sent" has no slash; npos + 1 is 0 and the parent is empty.
    struct stat info {};
    // errno has to be read before isDirectory() makes its own stat call. Creating an entry needs
    // write and search permission on the parent. An inbox (writes is false) must exist already and
    // fails below.
    if (writes && ::stat(path.c_str(), &info) != 0 && errno == ENOENT && !parent.empty() && isDirectory(parent) &&
        ::access(parent.c_str(), W_OK | X_OK) == 0) {
        report.item("Maildir", "fehlt noch, wird bei der ersten Kopie angelegt");
        return;
    }
    for (const char* sub : {"/new", "/cur", "/tmp"}) {
        const std::string folder = path + sub;
        if (!isDirectory(folder)) {
            report.failure(step, codec::pathText(path) + " ist kein Maildir (" + (sub + 1) + "/ fehlt)");
            return;
        }
        // X_OK is needed even for reading, since a directory must be entered as well as listed.
        // The first bad subdirectory ends the check, so a broken Maildir gives one failure and not
        // three.
        if (::access(folder.c_str(), writes ? (R_OK | W_OK | X_OK) : (R_OK | X_OK)) != 0) {
            report.failure(step, codec::pathText(folder) + (writes ? " nicht beschreibbar" : " nicht lesbar"));
            return;
        }
    }
    report.item("Maildir", writes ? "beschreibbar" : "lesbar");
}

std::string folderText(const std::string& utf8) {
    return text::quoted(utf8);
}

void checkSentFolder(mapi::ImapSession& session, const std::string& name, const std::string& how, Report& report) {
    // how says where the name came from: "benannt" for the profile, "SPECIAL-USE" for the server's
    // flag, "Namensraum" for sentMailbox(). A missing folder is no failure.
    const bool exists = session.exists(name);
    report.item("Gesendet", folderText(name) + " (" + how + "), " +
                                (exists ? "vorhanden" : "fehlt noch, wird bei der ersten Kopie angelegt"));
}

void checkImap(const mapi::Profile& profile, const mapi::ServerAccess& access, Report& report) {
    const Endpoint& inbox = *profile.inbox;
    report.line("IMAP " + inbox.server);
    try {
        mapi::ImapSession session(inbox, access);
        // A refused login is caught next to open() so that it gets its own step name; a
        // mapi::Error from the later calls goes to the outer handler as "IMAP".
        try {
            session.open(inbox.folder);
        } catch (const mapi::LogonRefused& refused) {
            report.failure("IMAP-Anmeldung", refused.what());
            return;
        }
        report.item(access.secret ? loginText(profile) : std::string("Anmeldung"), "angenommen");
        const unsigned long long count = session.messageCount(inbox.folder);
        report.item("Posteingang " + folderText(inbox.folder),
                    std::to_string(count) + (count == 1 ? " Nachricht" : " Nachrichten"));
        // The same choice a send makes for its copy.
        if (profile.noSentCopy) {
            report.item("Gesendet", "keine Kopie (sent = leer)");
        } else if (profile.sent && profile.sent->isImap() && profile.sent->server == inbox.server) {
            // On the same server the open session is used again instead of logging in a second
            // time. A Sent folder elsewhere matches no branch here and is left to
            // checkSeparateSent().
            checkSentFolder(session, profile.sent->folder, "benannt", report);
        } else if (!profile.sent) {
            if (const std::optional<std::string> flagged = session.specialUseMailbox("\\Sent")) {
                checkSentFolder(session, *flagged, "SPECIAL-USE", report);
            } else {
                checkSentFolder(session, session.sentMailbox(), "Namensraum", report);
            }
        }
    } catch (const mapi::Error& error) {
        report.failure("IMAP", error.what());
    }
}

// A Sent folder on another server than the inbox, or a Maildir.
void checkSeparateSent(const mapi::Profile& profile, const mapi::ServerAccess& access, Report& report) {
    if (profile.noSentCopy || !profile.sent) {
        return;
    }
    const Endpoint& sent = *profile.sent;
    if (!sent.isImap()) {
        checkMaildir("Gesendet", sent, true, report);
        return;
    }
    // checkImap() handles this folder through the inbox session. If it gave up earlier, its
    // failure is already in the report.
    if (profile.inbox && profile.inbox->isImap() && profile.inbox->server == sent.server) {
        return;
    }
    report.line("Gesendet " + sent.server);
    try {
        mapi::ImapSession session(sent, access);
        checkSentFolder(session, sent.folder, "benannt", report);
    } catch (const mapi::Error& error) {
        report.failure("Gesendet", error.what());
    }
}

void checkLocalMailbox(const std::string& file, Report& report) {
    report.line("Keine Mailkonten eingerichtet (" + codec::pathText(file) + " fehlt)");
    try {
        const std::string root = mapi::localMailboxRoot();
        report.line("Lokales Postfach " + codec::pathText(root));
        mapi::openLocalMailbox()->connect();
        report.item("Postfach", "nutzbar");
    } catch (const std::exception& error) {
        report.failure("lokales Postfach", error.what());
    }
}

void checkProfile(const std::string& file, const std::string& profileName, Report& report) {
    report.line("Profildatei: " + codec::pathText(file));
    mapi::Profile profile;
    try {
        profile = mapi::loadProfile(file, profileName);
    } catch (const std::exception& error) {
        report.failure("Profil", error.what());
        return;
    }
    report.line("Abschnitt: [" + profile.name + "]");
    report.line("Absender: " + (profile.address.name.empty()
                                    ? profile.address.address
                                    : profile.address.name + " <" + profile.address.address + ">"));
    // Has to live until the end of the function, because access.secret points into it. It is read
    // once for all servers, and not at all when mail goes out by sendmail and no inbox is named.
    std::optional<mapi::Secret> secret;
    if (profile.secretKind != mapi::SecretKind::None && (profile.smtp.isNetwork() || profile.inbox)) {
        try {
            secret.emplace(mapi::readSecret(profile));
        } catch (const std::exception& error) {
            report.failure("Kennwort", error.what());
            return;
        }
    }
    mapi::ServerAccess access;
    access.user = profile.user;
    access.secret = secret ? &*secret : nullptr;
    access.oauth2 = profile.secretKind == mapi::SecretKind::OAuth2TokenCommand;
    access.cafile = profile.cafile;

    if (profile.smtp.kind == Endpoint::Kind::Sendmail) {
        checkSendmail(profile.smtp, report);
    } else {
        checkSmtp(profile, access, report);
    }
    if (profile.inbox && profile.inbox->isImap()) {
        checkImap(profile, access, report);
    } else if (profile.inbox) {
        checkMaildir("Posteingang", *profile.inbox, false, report);
    } else {
        report.line("Posteingang: keiner (Schl\xFCssel \x84inbox\x93 fehlt)");
    }
    checkSeparateSent(profile, access, report);
}

} // namespace

int run(const std::string& profileName, std::string& out) {
    Report report;
    const std::string file = mapi::profilesPath();
    struct stat info {};
    // Only a file that does not exist leads to the local mailbox. Another stat error, such as a
    // directory without access, goes on to checkProfile(), where loading reports it instead of it
    // being taken for "no accounts".
    if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) {
        checkLocalMailbox(file, report);
    } else {
        try {
            mapi::initCurl();
            checkProfile(file, profileName, report);
        } catch (const std::exception& error) {
            // The literal is split because f is a hex digit: "\xFCf" would be read as one escape.
            report.failure("Pr\xFC"
                           "fung",
                           error.what());
        }
    }
    if (report.failedStep()) {
        report.line("Ergebnis: gescheitert bei " + *report.failedStep());
    } else {
        report.line("Ergebnis: alles in Ordnung");
    }
    // Set on both paths, so the caller has a report to show after a failure too.
    out = report.utf8();
    return report.failedStep() ? EX_UNAVAILABLE : EX_OK;
}

} // namespace profilecheck
