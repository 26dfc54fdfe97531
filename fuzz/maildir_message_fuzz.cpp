// A message file as another program may leave it in a Maildir: read with the limit the inbox reads with.
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The texts go on lines of their own in the last-mail file: no line break may be left in them.
void checkOneLine(const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    try {
        const mapi::ReceivedMail mail = mime::parse(message);
        checkOneLine(mail.subject);
        checkOneLine(mail.senderName);
        checkOneLine(mail.senderAddress);
        checkOneLine(mail.id);
    } catch (const mapi::Error&) {
    }
    mime::mergedEncodedWords(message);
    return 0;
}
