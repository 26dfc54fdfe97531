/*
 * Reports the run's state to the service manager through sd_notify. The constructor announces
 * readiness with a first status and, when the manager asks for it, starts a watchdog timer. After
 * that logged() sorts activity messages by how they begin, updates the counter and texts, and
 * sends a new status. statusText() reads the form's timers and paths at that moment, so the line
 * follows the form's present state.
 */
#include "shell/ServiceNotify.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/DirMon.h"
#include "platform/Text.h"
#include "shell/Unit1.h"

#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <systemd/sd-daemon.h>

namespace {

constexpr std::size_t kFailureLength = 160;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

bool ServiceNotify::wanted() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

void ServiceNotify::stopping() {
    if (wanted()) {
        sd_notify(0, "STOPPING=1");
    }
}

ServiceNotify::ServiceNotify(TForm1& form) : QObject(&form), m_form(form) {
    sendStatus("READY=1\n");
    std::uint64_t usec = 0;
    // Also checks WATCHDOG_PID: a watchdog meant for another process is not ours to feed.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        m_watchdog = new QTimer(this);
        // From the event loop: a loop that stops handling events stops feeding it, and the manager restarts us.
        m_watchdog->setInterval(static_cast<int>(std::max<std::uint64_t>(usec / 2000, 1)));
        connect(m_watchdog, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
        m_watchdog->start();
        sd_notify(0, "WATCHDOG=1");
    }
}

void ServiceNotify::logged(const std::string& message) {
    const std::string now = datetext::dateTimeText(datetext::nowDayNumber());
    // A start message only stores the time; it reaches the manager with the status of the next
    // message.
    if (startsWith(message, "Start einer Mail")) {
        m_lastRequest = now;
        return;
    }
    if (startsWith(message, "Mail wurde gesendet.")) {
        // Messages that match none of the known beginnings count as failures, so a new harmless
        // log text must be added to the conditions here.
        ++m_sent;
    } else if (!startsWith(message, "Ende einer Mail") && !startsWith(message, "Kein Empf\xE4nger angegeben.")) {
        // The mail's text after " Text=" says which mail, not what failed.
        std::string failure = text::printable(message.substr(0, message.find(" Text=")));
        if (failure.size() > kFailureLength) {
            // The text is still Windows-1252, one byte per character, so the cut cannot split a
            // character; sendStatus() converts to UTF-8 afterwards.
            failure.resize(kFailureLength);
        }
        m_lastFailure = now + " " + failure;
    }
    sendStatus("");
}

void ServiceNotify::sendStatus(const char* prefix) {
    // A non-empty prefix must end with a newline, which separates the assignments within one
    // notification.
    const std::string state = std::string(prefix) + "STATUS=" + codec::ansiToUtf8(statusText());
    sd_notify(0, state.c_str());
}

std::string ServiceNotify::statusText() const {
    std::string status;
    if (m_form.requestFile().empty()) {
        status = "Fenster";
    } else if (m_form.timer1()->isActive()) {
        status = "Fragt " + codec::pathText(m_form.requestFile()) + " alle " +
                 std::to_string(m_form.timer1()->interval() / 1000) + " s ab";
    } else {
        // The literal is split because "be" would otherwise be read as further digits of the hex
        // escape.
        status = "\xDC"
                 "berwacht " +
                 codec::pathText(m_form.requestFile());
    }
    if (m_form.timer2()->isActive()) {
        status += ", Posteingang alle " + std::to_string(m_form.timer2()->interval() / 1000) + " s nach " +
                  codec::pathText(m_form.lastMailFile());
    }
    status += "; " + std::to_string(m_sent) + (m_sent == 1 ? " Mail" : " Mails") + " gesendet";
    status += "; letzte Anfrage: " + (m_lastRequest.empty() ? std::string("keine") : m_lastRequest);
    status += "; letzter Fehler: " + (m_lastFailure.empty() ? std::string("keiner") : m_lastFailure);
    return status;
}
