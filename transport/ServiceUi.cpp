/*
 * Keeps one process-wide pointer to the dialogs in use. It starts at a fallback that writes to
 * standard error and answers at once: yes to sending, the first candidate for an address.
 * setServiceUi() swaps the pointer atomically but takes no ownership, so an installed object must
 * stay alive until another one replaces it.
 */
#include "transport/ServiceUi.h"

#include "platform/Codec.h"
#include "platform/Text.h"

#include <atomic>
#include <cstdio>

namespace mapi {
namespace {

// Texts from templates and mails reach a terminal here; control characters (escape sequences, line breaks)
// must not steer it.
std::string terminalText(const std::string& ansi) {
    return codec::ansiToUtf8(text::printable(ansi));
}

void writeLine(const std::string& utf8) {
    std::fprintf(stderr, "Korvalo: %s\n", utf8.c_str());
    std::fflush(stderr);
}

class StandardErrorUi : public ServiceUi {
public:
    bool confirmSend(const SendPreview& preview) override {
        writeLine("Senden: " + terminalText(preview.recipients) + " | " + terminalText(preview.subject));
        return true;
    }

    std::optional<std::size_t> chooseAddress(const std::string& name,
                                             const std::vector<std::string>& candidates) override {
        if (candidates.empty()) {
            return std::nullopt;
        }
        writeLine("Adresse f\xC3\xBCr " + terminalText(name) + ": " + terminalText(candidates.front()));
        return 0;
    }
};

StandardErrorUi g_standardError;
std::atomic<ServiceUi*> g_installed{&g_standardError};

} // namespace

ServiceUi& serviceUi() {
    return *g_installed.load();
}

// The pointer returned may be the built-in static fallback, so it can be installed again but must
// not be deleted.
ServiceUi* setServiceUi(ServiceUi* ui) {
    return g_installed.exchange(ui ? ui : &g_standardError);
}

} // namespace mapi
