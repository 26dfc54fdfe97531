#include "support/TitleBar.h"

#include "platform/ui/Application.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <dlfcn.h>
#include <stdexcept>

namespace testsupport {

QString titleBarText(const QWidget& window) {
    // static QString QPlatformWindow::formatWindowTitle(const QString& title, const QString& separator), exported
    // by QtGui for its plugins but declared only in its private headers.
    using Format = QString (*)(const QString&, const QString&);
    static const auto format =
        reinterpret_cast<Format>(dlsym(RTLD_DEFAULT, "_ZN15QPlatformWindow17formatWindowTitleERK7QStringS2_"));
    if (format == nullptr) {
        throw std::runtime_error("QtGui offers no QPlatformWindow::formatWindowTitle");
    }
    // The title the platform is given, and the separator xcb and wayland put before the display name.
    const QString title = window.windowHandle() != nullptr ? window.windowHandle()->title() : window.windowTitle();
    return format(title, QStringLiteral(" \u2014 "));
}

ProgramIdentity::ProgramIdentity()
    : m_name(QApplication::applicationName()), m_desktopFile(QApplication::desktopFileName()),
      m_icon(QApplication::windowIcon()) {
    application::nameApplication();
}

ProgramIdentity::~ProgramIdentity() {
    QApplication::setApplicationName(m_name);
    QApplication::setDesktopFileName(m_desktopFile);
    QApplication::setWindowIcon(m_icon);
}

} // namespace testsupport
