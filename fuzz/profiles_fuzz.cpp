// profiles.ini as the user writes it: any text gives a profile or a clear error, never a crash.
#include "transport/Address.h"
#include "transport/Mapi.h"
#include "transport/Profile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const mapi::Profile profile = mapi::parseProfile(text, "Microsoft Outlook", "/fuzz/profiles.ini");
        // Whatever the file says, the sender's address is one that can stand on an SMTP line.
        if (!mapi::isSafeAddress(profile.address.address)) {
            std::abort();
        }
    } catch (const mapi::Error&) {
    }
    return 0;
}
