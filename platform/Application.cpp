#include "platform/Application.h"

#include "platform/Gui.h"

#include <QCoreApplication>

#include <cstdlib>

namespace application {
namespace {

int* g_argc = nullptr;
char** g_argv = nullptr;
int g_fallbackArgc = 1;
char g_fallbackName[] = "korvalo";
char* g_fallbackArgv[] = {g_fallbackName, nullptr};
int g_headlessOverride = -1;
bool g_created = false;

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

void init(int& argc, char** argv) {
    g_argc = &argc;
    g_argv = argv;
}

void setHeadlessOverride(int headless) {
    g_headlessOverride = headless;
}

bool isHeadless() {
    if (g_headlessOverride >= 0) {
        return g_headlessOverride == 1;
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal")) {
        return true;
    }
    return !envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY");
}

bool ensureGui() {
    if (const QCoreApplication* existing = QCoreApplication::instance()) {
        return existing->inherits("QApplication");
    }
    gui::Library* library = gui::load();
    if (library == nullptr) {
        return false;
    }
    int& argc = g_argc != nullptr ? *g_argc : g_fallbackArgc;
    char** argv = g_argv != nullptr ? g_argv : g_fallbackArgv;
    g_created = library->createApplication(argc, argv, isHeadless());
    return g_created;
}

void shutdown() {
    if (g_created) {
        g_created = false;
        gui::load()->destroyApplication();
    }
}

bool hasApplication() {
    return QCoreApplication::instance() != nullptr;
}

} // namespace application
