#include "transport/SendMail.h"

#include "platform/Codec.h"
#include "platform/DateText.h"
#include "transport/Recipients.h"

#include <optional>

namespace sendmail {
namespace {

constexpr int kHighImportance = 2;
constexpr int kRecipientTo = 1;

// The reason follows what the user is told, and is given even when telling fails.
class ReasonAfter {
public:
    ReasonAfter(Reporter& reporter, std::string what, std::string description)
        : m_reporter(reporter), m_what(std::move(what)), m_description(std::move(description)) {}
    ~ReasonAfter() { m_reporter.explain(m_what, m_description); }
    ReasonAfter(const ReasonAfter&) = delete;
    ReasonAfter& operator=(const ReasonAfter&) = delete;

private:
    Reporter& m_reporter;
    std::string m_what;
    std::string m_description;
};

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
    } catch (const std::exception& failure) {
        // A failing report escapes composeAndSend too; the outcome of the send itself stands then.
        std::optional<ReasonAfter> reason;
        if (!loggedOn) {
            variables.outcome = Outcome::LogonFailed;
            reason.emplace(reporter, "Logon gescheitert", failure.what());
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
    } catch (const std::exception& failure) {
        const ReasonAfter reason(reporter, "Logoff gescheitert", failure.what());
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
                } catch (const std::exception& failure) {
                    const ReasonAfter reason(reporter, "Empf\xE4nger " + name + " unbekannt", failure.what());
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
        // Whoever sends to a customer must learn that the mail never left this machine.
        if (const std::string kept = message->keptLocally(); !kept.empty()) {
            reporter.explain("kein Mailkonto eingerichtet",
                             "Mail im lokalen Postfach " + codec::pathText(kept) + " abgelegt");
        }
        // Recipients the server refused while the mail went to the others count as unknown names; the server's
        // reply says why.
        if (!attended) {
            for (const mapi::RecipientRefusal& refusal : message->refusedRecipients()) {
                const ReasonAfter reason(reporter, "Empf\xE4nger " + refusal.name + " unbekannt", refusal.reason);
                reporter.writeLog("Empf\xE4nger " + refusal.name + " unbekannt. Text=" + mail.text);
            }
        }
        reporter.showStatus(datetext::dateTimeText(datetext::nowDayNumber()), "Letzte Mail: " + mail.text);
        reporter.report(false, "Mail wurde gesendet.");
    } catch (const mapi::LogonRefused& failure) {
        // The server turned the login down when the mail was handed over: as with a refused logon, nothing went out
        // and trying again will not help.
        variables.outcome = Outcome::LogonFailed;
        const ReasonAfter reason(reporter, "Logon gescheitert", failure.what());
        reporter.report(true, "Logon gescheitert");
    } catch (const std::exception& failure) {
        // After the send only a report can fail; its failure explains itself where it is shown.
        std::optional<ReasonAfter> reason;
        if (!sent) {
            variables.outcome = Outcome::NotSent;
            reason.emplace(reporter, "Mail wurde nicht gesendet", failure.what());
        }
        reporter.report(true, "Mail wurde nicht gesendet.");
    }
}

} // namespace sendmail
