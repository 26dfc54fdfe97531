#pragma once

#include <QObject>

#include <string>

class QTimer;
class TForm1;

/// The service manager's notify protocol (a Type=notify unit): READY=1 once the run's start-up is done and its
/// request file is watched, a German STATUS= line (what is watched, mails sent, the last request, the last
/// failure), WATCHDOG=1 from the event loop at half the manager's interval, STOPPING=1 when the end begins.
/// Without NOTIFY_SOCKET every call does nothing.
class ServiceNotify : public QObject {
public:
    /// Whether a service manager listens (NOTIFY_SOCKET is set).
    static bool wanted();
    /// The end has begun (a signal came): said at once, even while a send still finishes.
    static void stopping();

    /// Call when the start-up has ended and the message loop is about to run: READY=1 with the first STATUS.
    explicit ServiceNotify(TForm1& form);

    /// Every message of the activity log (written or not, as the log file exists or not): the STATUS follows it.
    void logged(const std::string& message);

private:
    void sendStatus(const char* prefix);
    std::string statusText() const;

    TForm1& m_form;
    QTimer* m_watchdog = nullptr;
    unsigned long m_sent = 0;
    std::string m_lastRequest; // date and time text, Windows-1252
    std::string m_lastFailure;
};
