#pragma once

#include "transport/MailAccount.h"

#include <optional>
#include <string>
#include <string_view>

// A profile of profiles.ini: which account a profile name stands for. The file is UTF-8; names in
// error texts and the sender's display name are converted to Windows-1252 like every program text.
namespace mapi {

/// Where mail goes out or comes in.
struct Endpoint {
    enum class Kind {
        SmtpStartTls, // smtp://host:port, STARTTLS required
        SmtpTls,      // smtps://host:port
        Sendmail,     // sendmail:/path/to/program
        ImapStartTls, // imap://host:port/folder, STARTTLS required
        ImapTls,      // imaps://host:port/folder
        Maildir,      // maildir:/path/to/Maildir
    };
    Kind kind = Kind::Maildir;
    /// scheme://host:port for the network kinds, with the port always given.
    std::string server;
    /// The IMAP folder (decoded, UTF-8), for the IMAP kinds.
    std::string folder;
    /// The program or directory, for sendmail and maildir.
    std::string path;

    bool isImap() const { return kind == Kind::ImapStartTls || kind == Kind::ImapTls; }
    bool isNetwork() const { return kind != Kind::Sendmail && kind != Kind::Maildir; }
};

enum class SecretKind { None, PasswordCommand, PasswordFile, OAuth2TokenCommand };

struct Profile {
    std::string name; // Windows-1252, as the program asked for it
    std::string file; // where it was read from
    Address address;
    Endpoint smtp;
    std::optional<Endpoint> inbox;
    std::optional<Endpoint> sent;
    /// "sent =" with nothing after it: no copy of sent mail is kept anywhere.
    bool noSentCopy = false;
    std::string user;
    SecretKind secretKind = SecretKind::None;
    /// The command line or the file the secret comes from; never the secret itself.
    std::string secretSource;
    std::string cafile;
    std::string addressbook;
    /// "idle = yes": the monitor also keeps a connection idling on the IMAP inbox, to poll as soon as mail comes.
    bool idle = false;
};

/// korvalo/profiles.ini in the user's configuration directory.
std::string profilesPath();

/// The profile called name in the text of a profiles.ini read from file. Throws Error naming the section
/// or key at fault, never a value.
Profile parseProfile(std::string_view iniText, const std::string& name, const std::string& file);

/// Reads file and parses the profile; throws Error when the file cannot be read.
Profile loadProfile(const std::string& file, const std::string& name);

} // namespace mapi
