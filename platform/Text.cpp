#include "platform/Text.h"

namespace text {

std::string trimControls(const std::string& text) {
    const auto isControlOrBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isControlOrBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isControlOrBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

} // namespace text
