/*
 * Turns one named section of an INI text into a checked Profile and opens the mail account that
 * belongs to it. openAccount() takes the local mailbox when there is no profiles file; otherwise
 * loadProfile() reads the file and parseProfile() works on its text. There a ProfileReader first
 * reduces the text to the keys of the wanted section, and its helpers then turn single values into
 * endpoints, a sender address and absolute paths. A value that fails a check ends the parse with
 * an Error, so no half-filled Profile is returned.
 */
#include "transport/Profile.h"

#include "platform/Codec.h"
#include "platform/FileIo.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "transport/Address.h"
#include "transport/LocalMailbox.h"
#include "transport/Mapi.h"
#include "transport/RemoteAccount.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mapi {
namespace {

// section() refuses a key of the wanted profile that is not listed here, so a new key needs an
// entry before parseProfile() can take it.
constexpr std::array<std::string_view, 11> kKeys = {
    "address", "smtp",        "inbox", "sent", "user", "password-command", "password-file", "oauth2-token-command",
    "cafile",  "addressbook", "idle"};
// At most one of these may have a value. A fourth needs its own case in parseProfile(), where
// whatever is not one of the first two counts as the token command.
constexpr std::array<std::string_view, 3> kSecretKeys = {"password-command", "password-file", "oauth2-token-command"};

class ProfileReader {
public:
    ProfileReader(const std::string& name, const std::string& file) : m_name(name), m_file(file) {}

    // The profile name is already ANSI like the message, while the file path is UTF-8 and has to
    // be converted.
    [[noreturn]] void fail(const std::string& detail) const {
        throw Error("Profil \x84" + m_name + "\x93 in " + codec::utf8ToAnsi(m_file) + ": " + detail);
    }

    [[noreturn]] void failLine(int line, const std::string& detail) const {
        fail("Zeile " + std::to_string(line) + ": " + detail);
    }

    /// The keys of the wanted section; syntax errors anywhere in the file are reported.
    std::map<std::string, std::string> section(std::string_view text) const {
        // With a byte order mark left in front, a first line "[name]" would not start with "[" and
        // would be reported as a line without "=".
        if (text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
        }
        const std::string wanted = codec::ansiToUtf8(m_name);
        std::map<std::string, std::string> keys;
        bool inWanted = false;
        bool found = false;
        int lineNumber = 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text::trim(text.substr(0, end));
            // A last line without a newline must empty the text: npos + 1 wraps to 0, which would
            // remove nothing and loop forever.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ++lineNumber;
            if (line.empty() || line.front() == '#' || line.front() == ';') {
                continue;
            }
            if (line.front() == '[') {
                // This also refuses a lone "[", so the line has at least two characters when the
                // brackets are cut off below.
                if (line.back() != ']') {
                    failLine(lineNumber, "unvollst\xE4ndiger Abschnittsname");
                }
                inWanted = text::trim(line.substr(1, line.size() - 2)) == wanted;
                if (inWanted && found) {
                    failLine(lineNumber, "Abschnitt doppelt");
                }
                found = found || inWanted;
                continue;
            }
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos) {
                failLine(lineNumber, "Zeile ohne \x84Schl\xFCssel = Wert\x93");
            }
            // Lines outside the wanted section need an "=" but may hold unknown or repeated keys,
            // so another profile's keys do not block this one.
            if (!inWanted) {
                continue;
            }
            const std::string key(text::trim(line.substr(0, equals)));
            if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
                failLine(lineNumber, "unbekannter Schl\xFCssel " + text::quoted(key));
            }
            // Only the first "=" separates, so a command may contain more of them. An empty value
            // occupies its key too: "idle =" followed by "idle = yes" is a duplicate.
            if (!keys.emplace(key, std::string(text::trim(line.substr(equals + 1)))).second) {
                failLine(lineNumber, "Schl\xFCssel " + text::quoted(key) + " doppelt");
            }
        }
        if (!found) {
            throw Error("Profil \x84" + m_name + "\x93 nicht gefunden in " + codec::utf8ToAnsi(m_file));
        }
        return keys;
    }

    // With the home directory /home/u, "~/Mail" becomes "/home/u/Mail". "~other/Mail" is not
    // expanded and fails as a relative path.
    std::string expandHome(const std::string& key, const std::string& path) const {
        std::string result = path;
        if (path == "~" || path.starts_with("~/")) {
            result = paths::homeDirectory() + path.substr(1);
        }
        if (!result.starts_with('/')) {
            fail("Schl\xFCssel " + text::quoted(key) + ": absoluter Pfad erwartet");
        }
        return result;
    }

    Endpoint endpoint(const std::string& key, const std::string& value, bool outgoing) const {
        Endpoint result;
        const std::size_t colon = value.find(':');
        const std::string scheme = colon == std::string::npos ? std::string() : value.substr(0, colon);
        // The two path schemes are each valid in one direction only; the wrong way round they
        // reach the table search below and are refused there. Schemes are compared
        // case-sensitively.
        if (outgoing && scheme == "sendmail") {
            result.kind = Endpoint::Kind::Sendmail;
            result.path = expandHome(key, value.substr(colon + 1));
            return result;
        }
        if (!outgoing && scheme == "maildir") {
            result.kind = Endpoint::Kind::Maildir;
            result.path = expandHome(key, value.substr(colon + 1));
            return result;
        }
        struct Scheme {
            std::string_view name;
            Endpoint::Kind kind;
            int port;
        };
        static constexpr std::array<Scheme, 2> kOutgoing = {
            {{"smtp", Endpoint::Kind::SmtpStartTls, 587}, {"smtps", Endpoint::Kind::SmtpTls, 465}}};
        static constexpr std::array<Scheme, 2> kIncoming = {
            {{"imap", Endpoint::Kind::ImapStartTls, 143}, {"imaps", Endpoint::Kind::ImapTls, 993}}};
        // Both tables need the same length, since the conditional can only bind one array type.
        const auto& schemes = outgoing ? kOutgoing : kIncoming;
        const auto known =
            std::find_if(schemes.begin(), schemes.end(), [&](const Scheme& s) { return s.name == scheme; });
        if (known == schemes.end()) {
            fail("Schl\xFCssel " + text::quoted(key) + ": " +
                 (outgoing ? "smtp://, smtps:// oder sendmail: erwartet" : "imap://, imaps:// oder maildir: erwartet"));
        }
        // Strict mode rejects malformed text instead of repairing it. The host test catches values
        // such as "imap:Work", whose scheme is known but which name no server.
        const QUrl url(QString::fromStdString(value), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) {
            fail("Schl\xFCssel " + text::quoted(key) + ": keine g\xFCltige Adresse");
        }
        // Credentials in the address would end up in error texts; they have keys of their own.
        if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
            fail("Schl\xFCssel " + text::quoted(key) +
                 ": Benutzer, Kennwort, Abfrage oder Anker geh\xF6ren nicht in die "
                 "Adresse");
        }
        result.kind = known->kind;
        const int port = url.port(known->port);
        QString host = url.host(QUrl::FullyEncoded);
        // QUrl returns an IPv6 host without its brackets; without them its colons would run into
        // the port.
        if (host.contains(':')) {
            host = '[' + host + ']';
        }
        // The port is always written out, so imaps on host mx gives "mx:993" after the scheme
        // whether or not the port was given. RemoteAccount keeps its idle connections under this
        // text, so both spellings share one.
        result.server = std::string(known->name) + "://" + host.toStdString() + ":" + std::to_string(port);
        const std::string path = url.path(QUrl::FullyDecoded).toStdString();
        if (outgoing) {
            if (!path.empty() && path != "/") {
                fail("Schl\xFCssel " + text::quoted(key) + ": die Adresse hat keinen Pfad");
            }
        } else {
            // Only the leading slash goes: "/Work/Old" names the folder "Work/Old", while no path
            // or a bare "/" means INBOX.
            result.folder = path.size() > 1 ? path.substr(1) : "INBOX";
        }
        return result;
    }

    Address address(const std::string& value) const {
        Address result;
        std::string_view text = value;
        const std::size_t open = text.rfind('<');
        if (open != std::string_view::npos && text.back() == '>') {
            std::string_view name = text::trim(text.substr(0, open));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
            }
            result.name = codec::utf8ToAnsi(name);
            // The 2 stands for both angle brackets: in "Bo <abc>" the size is 8 and open is 3, so
            // 3 characters are taken from position 4.
            text = text.substr(open + 1, text.size() - open - 2);
        }
        result.address = std::string(text::trim(text));
        if (!isSafeAddress(result.address)) {
            fail("Schl\xFCssel \x84"
                 "address\x93: keine g\xFCltige Absenderadresse");
        }
        return result;
    }

    void checkReadable(const std::string& key, const std::string& path) const {
        if (::access(path.c_str(), R_OK) != 0) {
            fail("Schl\xFCssel " + text::quoted(key) + ": Datei " + text::quoted(path) + " nicht lesbar");
        }
    }

private:
    std::string m_name;
    std::string m_file;
};

} // namespace

std::string profilesPath() {
    return paths::configHome() + "/korvalo/profiles.ini";
}

Profile parseProfile(std::string_view iniText, const std::string& name, const std::string& file) {
    const ProfileReader reader(name, file);
    std::map<std::string, std::string> keys = reader.section(iniText);
    // An empty value counts as not given, except for sent, where it says that no copy is wanted.
    const bool noSentCopy = keys.contains("sent") && keys.at("sent").empty();
    // Has to come after noSentCopy is set, because an empty sent is gone from here on. The count
    // of secrets below relies on it too: an empty password-file beside a filled password-command
    // is no conflict.
    std::erase_if(keys, [](const auto& entry) { return entry.second.empty(); });
    const auto take = [&](const std::string& key) -> std::optional<std::string> {
        const auto it = keys.find(key);
        if (it == keys.end()) {
            return std::nullopt;
        }
        return it->second;
    };
    const auto require = [&](const std::string& key) {
        std::optional<std::string> value = take(key);
        if (!value) {
            reader.fail("Schl\xFCssel " + text::quoted(key) + " fehlt");
        }
        return *value;
    };

    Profile profile;
    profile.name = name;
    profile.file = file;
    profile.noSentCopy = noSentCopy;
    profile.smtp = reader.endpoint("smtp", require("smtp"), true);
    profile.address = reader.address(require("address"));
    if (std::optional<std::string> inbox = take("inbox")) {
        profile.inbox = reader.endpoint("inbox", *inbox, false);
    }
    if (std::optional<std::string> sent = take("sent")) {
        // Only these three prefixes make the value an address of its own; anything else is taken
        // as a folder name.
        if (sent->starts_with("maildir:") || sent->starts_with("imap://") || sent->starts_with("imaps://")) {
            profile.sent = reader.endpoint("sent", *sent, false);
        } else if (profile.inbox && profile.inbox->isImap()) {
            // A bare folder name lives on the inbox's server.
            profile.sent = *profile.inbox;
            // Kind and server stay those of the inbox, so the copy can go over the connection kept
            // for reading it.
            profile.sent->folder = *sent;
        } else {
            reader.fail("Schl\xFCssel \x84sent\x93: ein Ordnername braucht einen IMAP-Posteingang (\x84inbox\x93); "
                        "sonst maildir:, imap:// oder imaps:// angeben");
        }
    }

    std::vector<std::string_view> secrets;
    for (std::string_view key : kSecretKeys) {
        if (keys.contains(std::string(key))) {
            secrets.push_back(key);
        }
    }
    if (secrets.size() > 1) {
        reader.fail("nur einer der Schl\xFCssel \x84password-command\x93, \x84password-file\x93, "
                    "\x84oauth2-token-command\x93 darf angegeben sein");
    }
    if (!secrets.empty()) {
        const std::string key(secrets.front());
        profile.secretKind = key == "password-command" ? SecretKind::PasswordCommand
                             : key == "password-file"  ? SecretKind::PasswordFile
                                                       : SecretKind::OAuth2TokenCommand;
        profile.secretSource = keys.at(key);
        // Commands stay as written, because splitCommandLine() takes them apart later and expands
        // no "~".
        if (profile.secretKind == SecretKind::PasswordFile) {
            profile.secretSource = reader.expandHome(key, profile.secretSource);
        }
    }
    // One network endpoint is enough to demand a user and a secret. Without one, both are optional
    // and are kept if given.
    const bool network = profile.smtp.isNetwork() || (profile.inbox && profile.inbox->isNetwork()) ||
                         (profile.sent && profile.sent->isNetwork());
    if (network) {
        profile.user = require("user");
        if (secrets.empty()) {
            reader.fail("Schl\xFCssel \x84password-command\x93, \x84password-file\x93 oder "
                        "\x84oauth2-token-command\x93 fehlt");
        }
    } else {
        profile.user = take("user").value_or("");
    }
    if (std::optional<std::string> cafile = take("cafile")) {
        profile.cafile = reader.expandHome("cafile", *cafile);
        reader.checkReadable("cafile", profile.cafile);
    }
    // Unlike cafile, the address book is not tested for reading here; lookup() opens it on each
    // call and reports a failure then.
    if (std::optional<std::string> book = take("addressbook")) {
        profile.addressbook = reader.expandHome("addressbook", *book);
    }
    if (std::optional<std::string> idle = take("idle")) {
        if (*idle != "yes" && *idle != "no") {
            reader.fail("Schl\xFCssel \x84idle\x93: yes oder no");
        }
        profile.idle = *idle == "yes";
    }
    return profile;
}

Profile loadProfile(const std::string& file, const std::string& name) {
    const int fd = fileio::openRegularFile(file.c_str());
    std::string text;
    const bool read = fd >= 0 && fileio::readAll(fd, text);
    // Saved before close(), which may overwrite errno; the message below depends on it.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!read) {
        throw Error("Profildatei " + codec::utf8ToAnsi(file) +
                    (error == EINVAL ? " ist keine gew\xF6hnliche Datei" : " kann nicht gelesen werden"));
    }
    return parseProfile(text, name, file);
}

std::unique_ptr<MailAccount> openAccount(const std::string& profileName) {
    const std::string file = profilesPath();
    struct stat info {};
    // Only a missing file selects the local mailbox, and the profile name then plays no part. With
    // any other stat() failure, such as a denied directory, loadProfile() gets to report the
    // problem instead of mail silently going to the local mailbox.
    if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) {
        return openLocalMailbox();
    }
    return std::make_unique<RemoteAccount>(loadProfile(file, profileName));
}

} // namespace mapi
