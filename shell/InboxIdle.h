#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class QTimer;
class TForm1;
namespace mapi {
class ImapIdle;
}

/// The last-mail monitor at once: where the profile asks for it (idle = yes) and its inbox is on IMAP, a
/// connection of its own idles on the inbox and each piece of news runs a poll on the form's thread. The poll
/// timer goes on as the parameters set it; with the interval digit 0 the news alone drive the polls. A poll that a
/// send holds back runs once the send is over.
class InboxIdle : public QObject {
public:
    /// Starts it for a run whose parameters name a last-mail file; nothing when the profile does not ask for it.
    static void start(TForm1& form, const std::vector<std::string>& parameters);
    ~InboxIdle() override;

private:
    explicit InboxIdle(TForm1& form);
    void poll();

    TForm1& m_form;
    QTimer* m_afterSend = nullptr;
    std::unique_ptr<mapi::ImapIdle> m_idle;
};
