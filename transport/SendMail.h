#pragma once

#include "transport/Mapi.h"

#include <string>

// One mail sent from a template's cells: a session of its own, the message composed in the outbox, its
// recipients resolved, sent, the session logged off, and every outcome reported.
namespace sendmail {

/// The cells a mail is made of, Windows-1252.
struct Mail {
    std::string recipients; // names or addresses separated by ";"
    std::string subject;
    std::string text;
};

/// How the send ended for the mail.
enum class Outcome { Sent, NothingToSend, LogonFailed, NotSent };

/// The caller's variables the send works in; the service's objects stay in them afterwards.
struct Variables {
    bool& sending; // set for the whole send, however it ends
    mapi::Ref<mapi::Session>& session;
    mapi::Ref<mapi::Message>& message;
    mapi::Ref<mapi::Recipient>& recipient;
    Outcome& outcome; // set as soon as it is known, so it holds when a failing report escapes
};

/// Where the outcomes go: message boxes when attended, log lines when not.
class Reporter {
public:
    virtual ~Reporter() = default;
    virtual bool attended() const = 0;
    /// Attended: a box of that kind; unattended: the text, " Text=" and the mail's text in the log.
    virtual void report(bool failure, const std::string& text) = 0;
    /// A log line of its own; sent only when unattended.
    virtual void writeLog(const std::string& message) = 0;
    /// The mail went out: the texts of the status bar's two panels.
    virtual void showStatus(const std::string& time, const std::string& lastMail) = 0;
};

/// The whole send with a new session logged on with profile. An empty text sends and reports nothing.
void sendMail(const char* profile, const Mail& mail, const Variables& variables, Reporter& reporter);

/// Composes, resolves, sends and reports on the logged-on variables.session. It handles its own failures:
/// only a failing report escapes.
void composeAndSend(const Mail& mail, const Variables& variables, Reporter& reporter);

/// Logs the session off and lets it go; a failure is reported as "Logoff gescheitert".
void logoff(mapi::Ref<mapi::Session>& session, Reporter& reporter);

} // namespace sendmail
