#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace testsupport {

/// The text a window manager shows in a window's title bar. Qt's window-system plugins (xcb, wayland) hand a
/// window's title over through QPlatformWindow::formatWindowTitle, which may add the application's display name;
/// the offscreen platform the tests run on shows no title, so this asks the same function of the QtGui in use.
QString titleBarText(const QWidget& window);

/// The program's own name, desktop entry and icon on the test's QApplication while it lives, so its windows get
/// the titles the program's get; the test program's come back at the end.
class ProgramIdentity {
public:
    ProgramIdentity();
    ~ProgramIdentity();
    ProgramIdentity(const ProgramIdentity&) = delete;
    ProgramIdentity& operator=(const ProgramIdentity&) = delete;

private:
    QString m_name;
    QString m_desktopFile;
    QIcon m_icon;
};

} // namespace testsupport
