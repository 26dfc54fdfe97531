/*
 * Hands a finished message to the mail system, through libcurl or by running a local sendmail
 * program, and throws with a German text on failure. Both ways first demand a recipient and check
 * the addresses. Over SMTP, libcurl pulls the message through readUpload while watchDialogue files
 * the server's reply to each RCPT TO under the recipient's index; after the transfer sendSmtp uses
 * those replies to tell refused recipients from other failures. The callbacks work on objects on
 * sendSmtp's stack, which must be set up before perform() and outlive it.
 */
#include "transport/Smtp.h"

#include "platform/Process.h"
#include "platform/Text.h"
#include "transport/Address.h"
#include "transport/Mapi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <strings.h>

namespace mapi {
namespace {

// Reading position in the message. data is only a view, so the string behind it must stay
// unchanged until the transfer ends.
struct Upload {
    std::string_view data;
    std::size_t offset = 0;
};

// Copies the next piece of the message and moves the offset on. A message of 100 bytes read
// through a 64-byte buffer gives 64, then 36, then 0, which libcurl takes as the end of the data.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
    std::memcpy(buffer, upload->data.data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// libcurl reports a refused RCPT only as a failure of the whole transfer (or not at all when refusals are
// allowed), so the dialogue is watched for each RCPT TO and the reply that follows it. Nothing else of it
// (the AUTH lines carry the credentials) is kept.
struct RecipientReplies {
    const CurlHandle* curl = nullptr; // hides the secret in what the server says
    std::vector<std::string> replies; // per recipient, its final reply line; empty when never asked
    // Number of RCPT TO commands seen so far, and so the index of the next recipient. This holds
    // because libcurl sends them in the order of the list it was given.
    std::size_t asked = 0;
    // Index of the recipient whose reply is still due; empty while replies belong to other
    // commands.
    std::optional<std::size_t> waiting;
};

int watchDialogue(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* watch = static_cast<RecipientReplies*>(user);
    std::string_view text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        // Whatever is sent next ends the wait, so the reply to a later command cannot be filed
        // under a recipient.
        watch->waiting.reset();
        // The data has no terminating null, so the length is checked before the comparison. The
        // bound on asked keeps the index inside replies.
        if (text.size() >= 8 && ::strncasecmp(text.data(), "RCPT TO:", 8) == 0 &&
            watch->asked < watch->replies.size()) {
            watch->waiting = watch->asked++;
        }
        return 0;
    }
    if (type != CURLINFO_HEADER_IN || !watch->waiting) {
        return 0;
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The last line of a reply has a blank after its code; continuation lines have a dash.
        if (line.size() >= 4 && line[3] == ' ') {
            // Of "550-Mailbox" followed by "550 Unknown user" only the second line is kept,
            // stripped of the secret in case the server echoes it.
            watch->replies[*watch->waiting] = watch->curl->withoutSecret(printableReply(line));
            watch->waiting.reset();
            break;
        }
    }
    return 0;
}

std::string listed(const std::vector<std::string>& recipients, const std::vector<std::size_t>& indexes,
                   const RecipientReplies& watch) {
    std::string text;
    for (std::size_t i : indexes) {
        text += (text.empty() ? "" : ", ") + recipients[i] + " (" + watch.replies[i] + ")";
    }
    return text;
}

// Addresses end up on SMTP command lines and in sendmail's arguments.
void checkAddresses(const std::string& sender, const std::vector<std::string>& recipients) {
    if (!isSafeAddress(sender)) {
        throw Error("Ung\xFCltige Absenderadresse " + printableReply(sender));
    }
    for (const std::string& address : recipients) {
        if (!isSafeAddress(address)) {
            throw Error("Ung\xFCltige Empf\xE4ngeradresse " + printableReply(address));
        }
    }
}

} // namespace

std::vector<SmtpRefusal> sendSmtp(const Endpoint& server, const ServerAccess& access, const std::string& sender,
                                  const std::vector<std::string>& recipients, const std::string& message,
                                  bool allowPartial) {
    if (recipients.empty()) {
        throw Error("Kein Empf\xE4nger angegeben");
    }
    checkAddresses(sender, recipients);

    CurlHandle curl;
    curl.configure(access, "smtp,smtps");
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, server.server.c_str());
    // The connection is closed, QUIT and all, inside the bounded transfer, not later when the handle goes.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    const std::string from = "<" + sender + ">";
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* rcpt = nullptr;
    for (const std::string& address : recipients) {
        rcpt = curl_slist_append(rcpt, ("<" + address + ">").c_str());
    }
    // libcurl keeps only the pointer to this list, so the list must live until perform() has
    // returned. The owner frees it on every way out, exceptions included.
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptList(rcpt, curl_slist_free_all);
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, rcpt);
    // libcurl 7.88 spells it with three L.
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT_ALLLOWFAILS, allowPartial ? 1L : 0L);

    Upload upload{message};
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    // Must equal the number of bytes readUpload delivers.
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    RecipientReplies watch;
    watch.curl = &curl;
    // One empty slot per recipient, needed before the transfer because watchDialogue only counts
    // recipients that have a slot.
    watch.replies.resize(recipients.size());
    curl.watchDialogue(watchDialogue, &watch);

    const CURLcode code = curl.perform();
    std::vector<std::size_t> refused;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        // The first digit of the code decides: "250 OK" is accepted, "451 ..." and "550 ..." are
        // refusals. An empty reply means the recipient was never asked or never answered, and is
        // not counted as refused.
        if (!watch.replies[i].empty() && watch.replies[i].front() != '2') {
            refused.push_back(i);
        }
    }
    if (code != CURLE_OK) {
        // Refusals come before libcurl's own error because they name the addresses and the
        // server's reasons. This also covers allowPartial when no recipient was accepted.
        if (!refused.empty()) {
            throw Error("Mail nicht versandt, Empf\xE4nger abgelehnt: " + listed(recipients, refused, watch));
        }
        // The literal is split because "b" and "e" are hex digits and would otherwise be read as
        // part of the \xFC escape.
        const std::string text = curl.describe(code, "Versand \xFC"
                                                     "ber " +
                                                         server.server);
        // Needs its own type: composeAndSend catches LogonRefused apart from other errors and
        // reports a failed logon.
        if (code == CURLE_LOGIN_DENIED) {
            throw LogonRefused(text);
        }
        throw Error(text);
    }
    if (!refused.empty() && !allowPartial) {
        throw Error("Empf\xE4nger abgelehnt: " + listed(recipients, refused, watch));
    }
    std::vector<SmtpRefusal> refusals;
    for (const std::size_t i : refused) {
        refusals.push_back({i, watch.replies[i]});
    }
    return refusals;
}

void sendWithSendmail(const std::string& program, const std::string& sender, const std::vector<std::string>& recipients,
                      const std::string& message, std::chrono::milliseconds timeout) {
    if (recipients.empty()) {
        throw Error("Kein Empf\xE4nger angegeben");
    }
    checkAddresses(sender, recipients);
    // "-i" keeps a line holding a single dot from ending the message, "-f" sets the envelope
    // sender, and "--" ends the options so that no recipient can be read as one.
    std::vector<std::string> argv = {program, "-i", "-f", sender, "--"};
    argv.insert(argv.end(), recipients.begin(), recipients.end());
    // A local MTA reads the message with the system's line ends.
    std::string local;
    local.reserve(message.size());
    // Drops a CR only when an LF follows: "a\r\nb\rc" becomes "a\nb\rc".
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (!(message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')) {
            local.push_back(message[i]);
        }
    }
    process::Options options;
    options.captureErrors = true;
    options.timeout = timeout;
    const process::Result result = process::run(argv, local, options);
    // The exit status is looked at last, once a failed run and a timeout are ruled out.
    if (!result.failure.empty()) {
        throw Error(result.failure);
    }
    const std::string name = text::quoted(program);
    if (result.timedOut) {
        throw Error("sendmail " + name + " antwortete nicht rechtzeitig");
    }
    if (result.exitStatus != 0) {
        std::string text = "sendmail " + name + " endete mit Status " + std::to_string(result.exitStatus);
        if (!result.firstErrorLine.empty()) {
            text += ": " + printableReply(result.firstErrorLine);
        }
        throw Error(text);
    }
}

} // namespace mapi
