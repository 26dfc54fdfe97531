#include "monitor/InboxPoll.h"

#include "monitor/LastMailFile.h"
#include "platform/Clock.h"
#include "platform/Codec.h"

#include <exception>
#include <optional>

namespace monitor {
namespace {

// Polling holds off the request check for the whole poll; it is cleared on every way out, before a failure is
// shown, since the box's own message loop lets request checks run.
class PollingFlag {
public:
    explicit PollingFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~PollingFlag() { m_flag = false; }
    PollingFlag(const PollingFlag&) = delete;
    PollingFlag& operator=(const PollingFlag&) = delete;

private:
    bool& m_flag;
};

// The newest message's receive time; -1 for an empty inbox, and after the monitor session had to be made anew.
// A failing recovery leaves the poll. Nothing when the read was cut short because the program is to end.
std::optional<double> readNewest(PollContext& c) {
    try {
        c.lastMessage = c.monitorSession->Inbox()->Messages()->Getlast();
        return c.lastMessage->TimeReceived();
    } catch (const mapi::EmptyFolder&) {
        // Read, with nothing to report. A first poll remembers it as it does a failed read, so the first mail
        // that arrives is reported.
        return -1.0;
    } catch (...) {
        if (c.ending()) {
            // A new logon would only hold up the end.
            return std::nullopt;
        }
        c.monitorSession = mapi::CreateOleObject("Mapi.Session");
        c.monitorSession->Logon(c.profile);
        c.writeLog("Lesen der InBox gescheitert. Logon wiederholt");
        return -1.0;
    }
}

// false when the message could not be read or the file not written.
bool reportIfNew(PollContext& c, double received) {
    try {
        if (c.lastReceived == 0) {
            c.lastReceived = received;
        }
        // Exact comparisons: any other receive time, an earlier one included, is news.
        if (received == c.lastReceived || received <= 0) {
            if (c.lastMailWriter != nullptr) {
                // Space may have come back: the newest report is not lost for good.
                c.lastMailWriter->rewrite(c.lastMailFile, Clock::current().now());
            }
            return true;
        }
        LastMail mail;
        mail.subject = c.lastMessage->Subject();
        mail.senderAddress = c.lastMessage->Sender()->Address();
        mail.senderName = c.lastMessage->Sender()->Name();
        const double now = Clock::current().now();
        // From here on the message counts as reported, even if the file cannot take it now.
        c.lastReceived = received;
        return c.lastMailWriter != nullptr ? c.lastMailWriter->write(c.lastMailFile, mail, now)
                                           : writeLastMailFile(c.lastMailFile, lastMailText(now, mail));
    } catch (...) {
        return false;
    }
}

void poll(PollContext& c) {
    const PollingFlag polling(c.polling);
    const std::optional<double> received = readNewest(c);
    if (received && !reportIfNew(c, *received)) {
        c.writeLog("Fehler beim Schreiben der Datei " + codec::pathText(c.lastMailFile));
    }
    try {
        c.lastMessage.release();
    } catch (...) {
        c.writeLog("Logoff beim Lesen der InBox gescheitert.");
    }
}

} // namespace

void pollInbox(PollContext& context) {
    if (context.sending || context.ending()) {
        return;
    }
    try {
        poll(context);
    } catch (const std::exception& failure) {
        // A recovery cut short because the program is to end is no failure to show.
        if (!context.ending()) {
            context.showStandardError(failure.what());
        }
    } catch (...) {
        if (!context.ending()) {
            context.showStandardError("Unbekannter Fehler");
        }
    }
}

} // namespace monitor
