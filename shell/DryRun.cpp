/*
 * Plays through a send and leaves the composed text in message instead of delivering it. The run
 * loads the table, takes key and values from the parameters, selects a template and fills its
 * cells, and each failed step ends it with an explanation on standard error and its own exit
 * status. Only then is the session factory swapped for one that wraps the profile's account in a
 * DryRunAccount, so that sendMail runs its usual course against it. The swap is undone on return.
 */
#include "shell/DryRun.h"

#include "platform/Codec.h"
#include "platform/Text.h"
#include "shell/Parameters.h"
#include "shell/Unit1.h"
#include "templates/Columns.h"
#include "templates/TemplateTable.h"
#include "transport/DryRunAccount.h"
#include "transport/ProfileSession.h"
#include "transport/SendMail.h"

#include <cstdio>
#include <stdexcept>

namespace dryrun {
namespace {

void explain(const std::string& what, const std::string& description) {
    // The text is cleaned before the conversion to UTF-8, because printable judges single
    // Windows-1252 bytes. In UTF-8 a byte such as 0x81 can be half of a valid letter (C3 81),
    // which a blank would destroy.
    const std::string line = "korvalo: " + what + ": " + text::printable(description);
    std::fprintf(stderr, "%s\n", codec::ansiToUtf8(line).c_str());
    std::fflush(stderr);
}

// The send's reports as a run without attendance gives them, but on standard error: a dry run writes no log.
class Reports : public sendmail::Reporter {
public:
    bool attended() const override { return false; }
    void report(bool failure, const std::string& text) override {
        // Reports of success are dropped; only failures are explained.
        if (failure) {
            explain("Probelauf", text);
        }
    }
    void writeLog(const std::string& message) override { explain("Probelauf", message); }
    void showStatus(const std::string&, const std::string&) override {}
    // Inside this class the plain name explain finds this member, so the calls above pass through
    // here. The qualified name reaches the free function; without it this method would call
    // itself.
    void explain(const std::string& what, const std::string& description) override {
        dryrun::explain(what, description);
    }
};

// The service's sessions for this run: the profile's own account, stopped at the hand-over.
class DryRunService {
public:
    // The factory keeps a reference to message, so the string must outlive this object. The
    // factory that was set before is kept for the destructor to put back.
    explicit DryRunService(std::string& message)
        : m_previous(mapi::setSessionFactory([&message] {
              return mapi::createAccountSession([&message](const std::string& profile) {
                  return std::make_unique<mapi::DryRunAccount>(mapi::openAccount(profile), message);
              });
          })) {}
    ~DryRunService() { mapi::setSessionFactory(std::move(m_previous)); }
    DryRunService(const DryRunService&) = delete;
    DryRunService& operator=(const DryRunService&) = delete;

private:
    mapi::SessionFactory m_previous;
};

} // namespace

int run(const std::vector<std::string>& parameters, const paths::FilePlaces& places, std::string& message) {
    message.clear();
    const std::string file = places.table + "Korvalo.cfg";
    TemplateTable table;
    bool tooWide = false;
    try {
        table.LoadTable(file, '\t');
    } catch (const std::range_error&) {
        tooWide = true;
    } catch (const std::exception&) {
        // A missing or unreadable table has no template: the key finds none below.
    }
    TParameterlist values{};
    // Parameters beyond the list's fixed size are not copied, but templateCells below still gets
    // the full count.
    const std::size_t captured = std::min(parameters.size(), values.size());
    std::copy_n(parameters.begin(), captured, values.begin());
    const std::string tableText = codec::pathText(file);
    // Too many columns shows in two ways: LoadTable throws range_error, or the loaded table is
    // wider than the parameter list. Both end alike, and before the key is looked at.
    if (tooWide || table.ColCount() > static_cast<int>(values.size())) {
        explain("Tabelle unbrauchbar", tableText + " hat mehr als " + std::to_string(values.size()) + " Spalten");
        return static_cast<int>(RunOutcome::TableUnusable);
    }
    if (table.RowCount() < 2) {
        explain("Tabelle unbrauchbar", tableText + " enth\xE4lt keine Vorlagen");
        return static_cast<int>(RunOutcome::TableUnusable);
    }
    std::string key = values[0];
    // Attended or not, a dry run asks nothing.
    if (key.starts_with('?')) {
        key.erase(0, 1);
    }
    if (key.empty()) {
        explain("kein Schl\xFCssel", "der erste Parameter nennt keinen Schl\xFCssel");
        return static_cast<int>(RunOutcome::EmptyKey);
    }
    const std::optional<int> row = parameters::selectTemplate(table, key);
    if (!row) {
        explain("keine Vorlage", "keine aktivierte Vorlage mit dem Schl\xFCssel \x84" + key + "\x93 in " + tableText);
        return static_cast<int>(RunOutcome::NothingToSend);
    }
    const TLineItems cells = parameters::templateCells(table, *row, values, static_cast<int>(parameters.size()));
    if (cells[columns::kText].empty()) {
        explain("Vorlage ohne Text", "die Vorlage \x84" + key + "\x93 in " + tableText + " hat keinen Text");
        return static_cast<int>(RunOutcome::NothingToSend);
    }

    // Declared before the session, message and recipient references, so it is destroyed after
    // them: they are released while the dry-run factory is still in place.
    const DryRunService service(message);
    bool sending = false;
    mapi::Ref<mapi::Session> session;
    mapi::Ref<mapi::Message> composed;
    mapi::Ref<mapi::Recipient> recipient;
    sendmail::Outcome outcome = sendmail::Outcome::NotSent;
    Reports reports;
    sendmail::sendMail(TForm1::kProfile, {cells[columns::kRecipients], cells[columns::kSubject], cells[columns::kText]},
                       {sending, session, composed, recipient, outcome}, reports);
    // A send that stopped part of the way may have left text behind; the caller gets a message
    // only with the outcome Sent.
    if (outcome != sendmail::Outcome::Sent) {
        message.clear();
    }
    return exitStatusOf(outcome);
}

} // namespace dryrun
