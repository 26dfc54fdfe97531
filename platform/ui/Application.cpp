#include "platform/ui/Application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <memory>

namespace application {
namespace {

std::unique_ptr<QApplication>& ownedApp() {
    static std::unique_ptr<QApplication> app;
    return app;
}

void configure(QApplication& app) {
    nameApplication();
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }
}

} // namespace

void nameApplication() {
    // No display name: the platform would add it to every window title that does not end in it already, and each
    // box's caption must read as the program gives it. The main window's title names the program.
    QApplication::setApplicationName(QStringLiteral("korvalo"));
    QApplication::setDesktopFileName(QStringLiteral("korvalo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app-icon.svg")));
}

bool createWidgetApplication(int& argc, char** argv, bool offscreen) {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (offscreen) {
        if (chosen.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    } else {
        // Qt aborts when no platform of its list opens. With offscreen as the last one it goes on there
        // instead, and the program can tell that nothing can be shown.
        QByteArray platforms = chosen;
        if (platforms.isEmpty()) {
            platforms = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "wayland;xcb";
        }
        qputenv("QT_QPA_PLATFORM", platforms + ";offscreen");
    }
    ownedApp() = std::make_unique<QApplication>(argc, argv);
    if (!offscreen) {
        // Programs the service starts (sendmail, password commands) see the environment as it was.
        if (chosen.isNull()) {
            qunsetenv("QT_QPA_PLATFORM");
        } else {
            qputenv("QT_QPA_PLATFORM", chosen);
        }
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            ownedApp().reset();
            return false;
        }
    }
    // Qt resets the C locale's numeric part; the program's date text needs the user's locale in full.
    std::setlocale(LC_ALL, "");
    configure(*ownedApp());
    return true;
}

void destroyWidgetApplication() {
    ownedApp().reset();
}

} // namespace application
