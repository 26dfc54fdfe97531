#include "transport/SendMail.h"

#include "platform/DateText.h"
#include "transport/Recipients.h"

namespace sendmail {
namespace {

constexpr int kHighImportance = 2;
constexpr int kRecipientTo = 1;

} // namespace

void sendMail(const char* profile, const Mail& mail, const Variables& variables, Reporter& reporter) {
    if (mail.text.empty()) {
        variables.outcome = Outcome::NothingToSend;
        return;
    }
    variables.sending = true;
    struct ClearSending {
        bool& flag;
        ~ClearSending() { flag = false; }
    } clearSending{variables.sending};

    bool loggedOn = false;
    try {
        variables.session = mapi::CreateOleObject("Mapi.Session");
        variables.session->Logon(profile);
        loggedOn = true;
        composeAndSend(mail, variables, reporter);
    } catch (const std::exception&) {
        // A failing report escapes composeAndSend too; the outcome of the send itself stands then.
        if (!loggedOn) {
            variables.outcome = Outcome::LogonFailed;
        }
        reporter.report(true, "Logon gescheitert");
        return;
    }
    logoff(variables.session, reporter);
}

void logoff(mapi::Ref<mapi::Session>& session, Reporter& reporter) {
    try {
        session->Logoff();
        session.release();
    } catch (const std::exception&) {
        reporter.report(true, "Logoff gescheitert");
    }
}

void composeAndSend(const Mail& mail, const Variables& variables, Reporter& reporter) {
    const bool attended = reporter.attended();
    mapi::Ref<mapi::Message>& message = variables.message;
    bool sent = false;
    try {
        message = variables.session->Outbox()->Messages()->Add();
        message->setSubject(mail.subject);
        message->setText(mail.text);
        message->setDeliveryReceipt(false);
        message->setReadReceipt(false);
        message->setImportance(kHighImportance);

        for (const std::string& name : recipients::split(mail.recipients)) {
            variables.recipient = message->Recipients()->Add();
            variables.recipient->setName(name);
            variables.recipient->setType(kRecipientTo);
            if (attended) {
                variables.recipient->Resolve();
            } else {
                try {
                    variables.recipient->Resolve(false);
                } catch (const std::exception&) {
                    reporter.writeLog("Empf\xE4nger " + name + " unbekannt. Text=" + mail.text);
                }
            }
        }
        if (message->Recipients()->count() == 0) {
            reporter.report(false, "Kein Empf\xE4nger angegeben.");
        }
        message->Update();
        message->Send(attended);
        sent = true;
        variables.outcome = Outcome::Sent;
        // Recipients the server refused while the mail went to the others count as unknown names.
        if (!attended) {
            for (const std::string& name : message->refusedRecipients()) {
                reporter.writeLog("Empf\xE4nger " + name + " unbekannt. Text=" + mail.text);
            }
        }
        reporter.showStatus(datetext::dateTimeText(datetext::nowDayNumber()), "Letzte Mail: " + mail.text);
        reporter.report(false, "Mail wurde gesendet.");
    } catch (const std::exception&) {
        if (!sent) {
            variables.outcome = Outcome::NotSent;
        }
        reporter.report(true, "Mail wurde nicht gesendet.");
    }
}

} // namespace sendmail
