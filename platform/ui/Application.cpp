#include "platform/ui/Application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <cstdlib>
#include <memory>

namespace application {
namespace {

int* g_argc = nullptr;
char** g_argv = nullptr;
int g_fallbackArgc = 1;
char g_fallbackName[] = "korvalo";
char* g_fallbackArgv[] = {g_fallbackName, nullptr};

std::unique_ptr<QApplication>& ownedApp() {
    static std::unique_ptr<QApplication> app;
    return app;
}

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void configure(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("korvalo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvalo"));
    QApplication::setDesktopFileName(QStringLiteral("korvalo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app-icon.svg")));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }
}

} // namespace

void init(int& argc, char** argv) {
    g_argc = &argc;
    g_argv = argv;
}

int g_headlessOverride = -1;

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

QApplication& ensureGui() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    if (isHeadless() && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int& argc = g_argc != nullptr ? *g_argc : g_fallbackArgc;
    char** argv = g_argv != nullptr ? g_argv : g_fallbackArgv;
    ownedApp() = std::make_unique<QApplication>(argc, argv);
    // Qt resets the C locale's numeric part; the program's date text needs the user's locale in full.
    std::setlocale(LC_ALL, "");
    configure(*ownedApp());
    return *ownedApp();
}

void shutdown() {
    ownedApp().reset();
}

bool hasApplication() {
    return QCoreApplication::instance() != nullptr;
}

} // namespace application
