// The marked subject: the subject with two underscores put in before its second byte when that is below 'A' or
// missing, else one before its third when that is, else none.
#include "monitor/SubjectMark.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view subject(reinterpret_cast<const char*>(data), size);
    const std::string marked = monitor::markSubject(subject);
    if (subject.empty()) {
        if (!marked.empty()) {
            std::abort();
        }
        return 0;
    }
    if (marked.size() < subject.size() || marked.size() > subject.size() + 2 || marked[0] != subject[0]) {
        std::abort();
    }
    // Two underscores in front of the second byte, or one in front of the third, or none.
    const std::size_t added = marked.size() - subject.size();
    const bool asPlaced =
        added == 0   ? marked == subject
        : added == 2 ? marked.compare(1, 2, "__") == 0 && marked.compare(3, std::string::npos, subject.substr(1)) == 0
                     : marked.compare(0, 2, subject.substr(0, 2)) == 0 && marked[2] == '_' &&
                           marked.compare(3, std::string::npos, subject.substr(2)) == 0;
    if (!asPlaced) {
        std::abort();
    }
    // Where the marks go, decided by the second and third bytes alone: a byte below 'A', or none, is marked.
    const auto below = [&](std::size_t i) {
        return i >= subject.size() || static_cast<unsigned char>(subject[i]) < 'A';
    };
    const std::string intended = below(1)   ? std::string(subject.substr(0, 1)) + "__" + std::string(subject.substr(1))
                                 : below(2) ? std::string(subject.substr(0, 2)) + "_" + std::string(subject.substr(2))
                                            : std::string(subject);
    if (marked != intended) {
        std::abort();
    }
    // Two letters in front keep the subject as it is.
    if (subject.size() >= 3 && static_cast<unsigned char>(subject[1]) >= 'A' &&
        static_cast<unsigned char>(subject[2]) >= 'A' && added != 0) {
        std::abort();
    }
    return 0;
}
