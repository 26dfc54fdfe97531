/*
 * Lets news from an IMAP inbox trigger the form's Timer2Timer at once. The watch starts only if
 * the first two parameters are both polled request files and the profile asks for idle on an IMAP
 * inbox; otherwise start returns silently.
 */
#include "shell/InboxIdle.h"

#include "shell/Parameters.h"
#include "shell/Unit1.h"
#include "transport/ImapIdle.h"
#include "transport/Profile.h"

#include <QTimer>

#include <cerrno>
#include <sys/stat.h>

void InboxIdle::start(TForm1& form, const std::vector<std::string>& parameters) {
    const bool monitors = parameters.size() >= 2 &&
                          parameters::classify(parameters[0]) == parameters::Kind::PolledRequestFile &&
                          parameters::classify(parameters[1]) == parameters::Kind::PolledRequestFile;
    const std::string file = mapi::profilesPath();
    struct stat info {};
    if (!monitors || ::stat(file.c_str(), &info) != 0) {
        return;
    }
    mapi::Profile profile;
    try {
        profile = mapi::loadProfile(file, TForm1::kProfile);
    } catch (const std::exception&) {
        // The monitor's own logon says what is wrong with the profile.
        return;
    }
    if (!profile.idle || !profile.inbox || !profile.inbox->isImap()) {
        return;
    }
    // The form becomes the QObject parent and deletes the watcher, so no pointer is kept here.
    auto* idle = new InboxIdle(form);
    // The queued call runs poll from the event loop of the watcher's own thread, not inside the
    // callback.
    idle->m_idle = std::make_unique<mapi::ImapIdle>(
        std::move(profile), [idle] { QMetaObject::invokeMethod(idle, &InboxIdle::poll, Qt::QueuedConnection); });
}

InboxIdle::InboxIdle(TForm1& form) : QObject(&form), m_form(form), m_afterSend(new QTimer(this)) {
    m_afterSend->setSingleShot(true);
    m_afterSend->setInterval(100);
    connect(m_afterSend, &QTimer::timeout, this, &InboxIdle::poll);
}

InboxIdle::~InboxIdle() {
    // The worker first: no news may come for an object half gone.
    m_idle.reset();
}

void InboxIdle::poll() {
    if (m_form.sending()) {
        // During a send, poll tries again every 100 ms. Further news only restarts the single-shot
        // timer, so several arrivals can merge into one poll.
        m_afterSend->start();
        return;
    }
    m_form.Timer2Timer();
}
