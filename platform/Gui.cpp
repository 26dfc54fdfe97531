#include "platform/Gui.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace gui {
namespace {

constexpr const char* kFileName = "libkorvalo_gui.so";

std::string executableDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

EntryPoint open(std::string& failures) {
    // Tests link the library; the executable finds it in the process then.
    if (void* symbol = ::dlsym(RTLD_DEFAULT, kEntryPoint)) {
        return reinterpret_cast<EntryPoint>(symbol);
    }
    std::vector<std::string> candidates;
    if (const std::string beside = executableDirectory(); !beside.empty()) {
        candidates.push_back(beside + kFileName);
    }
    if (const std::string built = KORVALO_GUI_BUILD_DIR; !built.empty()) {
        candidates.push_back(built + "/" + kFileName);
    }
    candidates.push_back(std::string(KORVALO_GUI_INSTALL_DIR "/") + kFileName);
    for (const std::string& candidate : candidates) {
        if (::access(candidate.c_str(), F_OK) != 0) {
            continue;
        }
        // Local: the library's own symbols stay its own; what it needs of the program the executable exports.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            failures = ::dlerror();
            continue;
        }
        if (void* symbol = ::dlsym(handle, kEntryPoint)) {
            return reinterpret_cast<EntryPoint>(symbol);
        }
        failures = candidate + ": " + kEntryPoint + " fehlt";
    }
    return nullptr;
}

} // namespace

Library* load() {
    static Library* const library = []() -> Library* {
        std::string failure;
        if (const EntryPoint entry = open(failure)) {
            return entry();
        }
        std::fprintf(stderr, "korvalo: Fenster nicht verf\xC3\xBCgbar: %s nicht gefunden%s%s\n", kFileName,
                     failure.empty() ? "" : ": ", failure.c_str());
        std::fflush(stderr);
        return nullptr;
    }();
    return library;
}

} // namespace gui
