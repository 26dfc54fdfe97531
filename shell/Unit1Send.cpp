#include "shell/Unit1.h"

#include "platform/Codec.h"
#include "platform/Dialogs.h"
#include "platform/Termination.h"
#include "shell/ProgramVariables.h"
#include "templates/Columns.h"

// Attended, outcomes are message boxes; unattended, log lines ending with the mail's text.
class TForm1::SendReports : public sendmail::Reporter {
public:
    explicit SendReports(TForm1& form) : m_form(form) {}

    bool attended() const override { return !m_form.BatchMode; }

    void report(bool failure, const std::string& text) override {
        if (m_form.BatchMode) {
            // The log line always has its sentence ended: "Logon gescheitert. Text=...".
            m_form.WriteLog((text.back() == '.' ? text : text + '.') + " Text=" + m_form.LineItems[columns::kText]);
        } else {
            dialogs::message(failure ? dialogs::Kind::Error : dialogs::Kind::Information, codec::fromAnsi(text));
        }
    }

    void writeLog(const std::string& message) override { m_form.WriteLog(message); }

    void explain(const std::string& what, const std::string& description) override {
        TForm1::explain(what, description);
    }

    void showStatus(const std::string& time, const std::string& lastMail) override {
        m_form.setStatusPanel(0, codec::fromAnsi(time));
        m_form.setStatusPanel(1, codec::fromAnsi(lastMail));
    }

private:
    TForm1& m_form;
};

int exitStatusOf(sendmail::Outcome outcome) {
    switch (outcome) {
    case sendmail::Outcome::Sent:
        return static_cast<int>(RunOutcome::Sent);
    case sendmail::Outcome::NothingToSend:
        return static_cast<int>(RunOutcome::NothingToSend);
    case sendmail::Outcome::LogonFailed:
        return static_cast<int>(RunOutcome::LogonFailed);
    case sendmail::Outcome::NotSent:
        return static_cast<int>(RunOutcome::NotSent);
    }
    return static_cast<int>(RunOutcome::NotSent);
}

int TForm1::exitCode() const {
    return m_dispatchFailure ? static_cast<int>(*m_dispatchFailure) : exitStatusOf(m_outcome);
}

sendmail::Variables TForm1::sendVariables() {
    return {Sending, SendSession, CurrentMessage, CurrentRecipient, m_outcome};
}

sendmail::Mail TForm1::mailOfLineItems() const {
    return {LineItems[columns::kRecipients], LineItems[columns::kSubject], LineItems[columns::kText]};
}

void TForm1::Button2Click() {
    const int row = currentRow();
    // Columns past the ten LineItems have no entry; they are left out of the copy.
    const int last = std::min(m_table.ColCount(), static_cast<int>(LineItems.size())) - 1;
    for (int c = columns::kDescription; c <= last; ++c) {
        LineItems[static_cast<std::size_t>(c)] = m_table.cell(c, row);
    }
    SendCurrentMail();
}

void TForm1::SendCurrentMail() {
    // A signal waits until the mail is out and reported.
    const termination::BusyScope busy;
    // A request check held back by this send runs once it has ended, however it ended.
    struct AfterSend {
        TForm1& form;
        ~AfterSend() { form.runPendingRequestCheck(); }
    } afterSend{*this};
    SendReports reports(*this);
    sendmail::sendMail(kProfile, mailOfLineItems(), sendVariables(), reports);
}

void TForm1::ComposeAndSend() {
    SendReports reports(*this);
    sendmail::composeAndSend(mailOfLineItems(), sendVariables(), reports);
}

void TForm1::logoffSendSession() {
    SendReports reports(*this);
    sendmail::logoff(SendSession, reports);
}

// Reads the newest inbox message through a session of its own and discards what it reads.
void TForm1::SpeedButton8Click() {
    try {
        SendSession = mapi::CreateOleObject("Mapi.Session");
        SendSession->Logon(kProfile);
        CurrentFolder = SendSession->Inbox();
        CurrentMessage = SendSession->Inbox()->Messages()->Getlast();
        LastSender = CurrentMessage->Sender();
        (void)LastSender->Address();
        (void)CurrentMessage->Text();
        (void)CurrentFolder->name();
        // The folder's message list takes the place of the message here; the list itself is not kept.
        CurrentMessage.release();
        LastMessage = CurrentFolder->Messages()->Getlast();
        (void)LastMessage->TimeReceived();
        (void)LastMessage->Folderid();
        (void)LastMessage->type();
        (void)LastMessage->Subject();
    } catch (const std::exception& failure) {
        dialogs::message(dialogs::Kind::Error, QStringLiteral("Logon gescheitert"));
        explain("Logon gescheitert", failure.what());
        return;
    }
    logoffSendSession();
}
