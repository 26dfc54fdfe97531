/*
 * Decides whether this run can show windows and creates the Qt application only when one is first
 * needed. init stores the command line, ensureGui passes it to the windowing library, and shutdown
 * destroys only an application that ensureGui made. Once g_unavailable is set nothing clears it,
 * so isHeadless then stays true and ensureGui makes no further attempt.
 */
#include "platform/Application.h"

#include "platform/Gui.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace application {
namespace {

// Addresses, not copies: Qt refers to argc and argv for the application's whole life, so what init
// was given must live as long.
int* g_argc = nullptr;
char** g_argv = nullptr;
int g_fallbackArgc = 1;
char g_fallbackName[] = "korvalo";
char* g_fallbackArgv[] = {g_fallbackName, nullptr};
int g_headlessOverride = -1;
bool g_created = false;
// The windowing library or its platform could not be opened: nothing can be shown in this run.
bool g_unavailable = false;

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

void init(int& argc, char** argv) {
    g_argc = &argc;
    g_argv = argv;
}

void doWithoutWindows() {
    g_unavailable = true;
}

void setHeadlessOverride(int headless) {
    g_headlessOverride = headless;
}

bool isHeadless() {
    if (g_unavailable) {
        return true;
    }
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
    // An application made elsewhere is used as it is, even after doWithoutWindows; a plain
    // QCoreApplication cannot show widgets and gives false.
    if (const QCoreApplication* existing = QCoreApplication::instance()) {
        return existing->inherits("QApplication");
    }
    if (g_unavailable) {
        return false;
    }
    gui::Library* library = gui::load();
    if (library == nullptr) {
        g_unavailable = true;
        return false;
    }
    int& argc = g_argc != nullptr ? *g_argc : g_fallbackArgc;
    char** argv = g_argv != nullptr ? g_argv : g_fallbackArgv;
    const bool offscreen = isHeadless();
    g_created = library->createApplication(argc, argv, offscreen);
    if (!g_created) {
        // From here on the run behaves as one without a display: boxes go to standard error.
        g_unavailable = true;
        const QByteArray display =
            qgetenv(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY");
        std::fprintf(stderr,
                     "korvalo: Fenster nicht verf\xC3\xBCgbar: Anzeige \xE2\x80\x9E%s\xE2\x80\x9C nicht erreichbar\n",
                     display.constData());
        std::fflush(stderr);
    }
    return g_created;
}

void shutdown() {
    if (g_created) {
        // Cleared first, so a second shutdown does nothing and does not load the library.
        g_created = false;
        gui::load()->destroyApplication();
    }
}

bool hasApplication() {
    return QCoreApplication::instance() != nullptr;
}

} // namespace application
