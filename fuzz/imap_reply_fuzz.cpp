// What an IMAP server answers, hostile ones included: the FETCH reader, the change scan and INTERNALDATE.
#include "transport/Imap.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view response(reinterpret_cast<const char*>(data), size);
    if (const std::optional<mapi::FetchedHeader> fetched = mapi::parseFetchResponse(response)) {
        // The header is a piece of the response or a quoted string taken from it, never more.
        if (fetched->header.size() > response.size()) {
            std::abort();
        }
    }
    mapi::announcesChange(response);
    mapi::parseInternalDate(response.substr(0, 64));
    return 0;
}
