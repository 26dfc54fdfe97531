/*
 * Sends one mail built from LineItems, whose entries 2, 3 and 4 hold the recipients, the subject
 * and the text. A button click fills LineItems from the current table row and then takes the same
 * path as any other caller of SendCurrentMail: logon, compose and send, logoff. The result is left
 * in m_outcome, while messages go to the log in batch mode and to a dialog otherwise.
 */
#include "templates/ui/Unit1.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "platform/ui/Dialogs.h"
#include "shell/ProgramVariables.h"
#include "transport/Recipients.h"

namespace {

constexpr int kTextItem = 4;
constexpr int kHighImportance = 2;
constexpr int kRecipientTo = 1;

} // namespace

void TForm1::Button2Click() {
    const int row = currentRow();
    // Columns past the ten LineItems have no entry; they are left out of the copy.
    const int last = std::min(m_table.ColCount(), static_cast<int>(LineItems.size())) - 1;
    // Copying starts at column 1, so entry 0 keeps its earlier value. With ten entries, a
    // 12-column table gives last = 9 and a 6-column table gives last = 5.
    for (int c = 1; c <= last; ++c) {
        LineItems[static_cast<std::size_t>(c)] = m_table.cell(c, row);
    }
    SendCurrentMail();
}

// The failure flag only picks the dialog kind; a batch log line looks the same for both.
void TForm1::report(bool failure, const std::string& text) {
    if (BatchMode) {
        // The log line always has its sentence ended: "Logon gescheitert. Text=...".
        WriteLog((text.back() == '.' ? text : text + '.') + " Text=" + LineItems[kTextItem]);
    } else {
        dialogs::message(failure ? dialogs::Kind::Error : dialogs::Kind::Information, codec::fromAnsi(text));
    }
}

void TForm1::SendCurrentMail() {
    // An empty text ends the run before Sending is raised or a session is created, and nothing is
    // reported.
    if (LineItems[kTextItem].empty()) {
        m_outcome = RunOutcome::NothingToSend;
        return;
    }
    Sending = true;
    // The destructor lowers Sending on each way out, including the early return in the catch
    // block.
    struct ClearSending {
        bool& flag;
        ~ClearSending() { flag = false; }
    } clearSending{Sending};

    bool loggedOn = false;
    try {
        SendSession = mapi::CreateOleObject("Mapi.Session");
        SendSession->Logon(kProfile);
        loggedOn = true;
        ComposeAndSend();
    } catch (const std::exception&) {
        // A failing report escapes ComposeAndSend too; the outcome of the send itself stands then.
        if (!loggedOn) {
            m_outcome = RunOutcome::LogonFailed;
        }
        report(true, "Logon gescheitert");
        return;
    }
    // ComposeAndSend handles a failed send itself, so the logoff also follows a mail that was not
    // sent.
    logoffSendSession();
}

void TForm1::logoffSendSession() {
    try {
        SendSession->Logoff();
        SendSession.release();
    } catch (const std::exception&) {
        // m_outcome stays as the send left it.
        report(true, "Logoff gescheitert");
    }
}

void TForm1::ComposeAndSend() {
    const std::string& text = LineItems[kTextItem];
    bool sent = false;
    try {
        CurrentMessage = SendSession->Outbox()->Messages()->Add();
        CurrentMessage->setSubject(LineItems[3]);
        CurrentMessage->setText(text);
        CurrentMessage->setDeliveryReceipt(false);
        CurrentMessage->setReadReceipt(false);
        CurrentMessage->setImportance(kHighImportance);

        for (const std::string& name : recipients::split(LineItems[2])) {
            CurrentRecipient = CurrentMessage->Recipients()->Add();
            CurrentRecipient->setName(name);
            CurrentRecipient->setType(kRecipientTo);
            // In batch mode an unresolved name is logged and the loop goes on to the next one.
            // Otherwise the exception reaches the outer catch, and the mail is not sent.
            if (BatchMode) {
                try {
                    CurrentRecipient->Resolve(false);
                } catch (const std::exception&) {
                    WriteLog("Empf\xE4nger " + name + " unbekannt. Text=" + text);
                }
            } else {
                CurrentRecipient->Resolve();
            }
        }
        if (CurrentMessage->Recipients()->count() == 0) {
            report(false, "Kein Empf\xE4nger angegeben.");
        }
        CurrentMessage->Update();
        CurrentMessage->Send(!BatchMode);
        // Recipients the server refused while the mail went to the others count as unknown names.
        sent = true;
        m_outcome = RunOutcome::Sent;
        if (BatchMode) {
            for (const std::string& name : CurrentMessage->refusedRecipients()) {
                WriteLog("Empf\xE4nger " + name + " unbekannt. Text=" + text);
            }
        }
        setStatusPanel(0, codec::fromAnsi(datetext::dateTimeText(datetext::nowDayNumber())));
        setStatusPanel(1, codec::fromAnsi("Letzte Mail: " + text));
        report(false, "Mail wurde gesendet.");
    } catch (const std::exception&) {
        // An exception from the steps after Send, such as logging or the status panels, leaves the
        // outcome at Sent.
        if (!sent) {
            m_outcome = RunOutcome::NotSent;
        }
        report(true, "Mail wurde nicht gesendet.");
    }
}
