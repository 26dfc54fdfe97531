// The recipients cell split into names: each piece trimmed, none empty, none holding the separator.
#include "transport/Recipients.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    for (const std::string& name : recipients::split(text)) {
        if (name.empty() || static_cast<unsigned char>(name.front()) <= 32 ||
            static_cast<unsigned char>(name.back()) <= 32 || name.find(';') != std::string::npos) {
            std::abort();
        }
        // In the order they stand in the cell.
        from = text.find(name, from);
        if (from == std::string::npos) {
            std::abort();
        }
        from += name.size();
    }
    return 0;
}
