// The request file's lines: at most ten, none holding a CR, and joined again they give back what stood before
// the first Ctrl-Z with every line end as one CR.
#include "shell/RequestFile.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    TParameterlist lines;
    lines.fill("vorher");
    int count = 0;
    try {
        count = requestfile::splitLines(content, lines);
    } catch (const std::range_error&) {
        return 0;
    }
    if (count < 0 || count > static_cast<int>(lines.size())) {
        std::abort();
    }
    std::string joined;
    for (int i = 0; i < count; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i)];
        if (line.find('\r') != std::string::npos || line.find('\x1A') != std::string::npos) {
            std::abort();
        }
        joined += (i == 0 ? "" : "\r") + line;
    }
    for (std::size_t i = static_cast<std::size_t>(count); i < lines.size(); ++i) {
        if (lines[i] != "vorher") {
            std::abort();
        }
    }
    std::string expected(content.substr(0, content.find('\x1A')));
    for (std::size_t at = expected.find("\r\n"); at != std::string::npos; at = expected.find("\r\n", at + 1)) {
        expected.erase(at + 1, 1);
    }
    if (!expected.empty() && expected.back() == '\r') {
        expected.pop_back();
    }
    if (joined != expected) {
        std::abort();
    }
    return 0;
}
