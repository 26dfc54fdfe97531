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

bool createWidgetApplication(int& argc, char** argv, bool offscreen) {
    if (offscreen && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ownedApp() = std::make_unique<QApplication>(argc, argv);
    // Qt resets the C locale's numeric part; the program's date text needs the user's locale in full.
    std::setlocale(LC_ALL, "");
    configure(*ownedApp());
    return true;
}

void destroyWidgetApplication() {
    ownedApp().reset();
}

} // namespace application
