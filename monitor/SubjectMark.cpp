#include "monitor/SubjectMark.h"

namespace monitor {

std::string markSubject(std::string_view subject) {
    std::string marked(subject);
    // An empty subject has no character to mark after.
    if (marked.empty()) {
        return marked;
    }
    for (std::size_t index : {std::size_t{1}, std::size_t{2}}) {
        if (index == marked.size() || static_cast<unsigned char>(marked[index]) < 'A') {
            marked.insert(index, 1, '_');
        }
    }
    return marked;
}

} // namespace monitor
