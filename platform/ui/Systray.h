#pragma once

#include <QObject>

class QSystemTrayIcon;
class QWidget;

/// While the window is minimised, the application's icon in the notification area instead of a taskbar entry;
/// a double click brings the window back. Without a notification area the window minimises the ordinary way,
/// so it never becomes unreachable.
class TSystray : public QObject {
    Q_OBJECT
public:
    explicit TSystray(QWidget* window, QObject* parent = nullptr);

    /// The window was minimised (by the user or by the program).
    void minimized();
    void restore();
    bool iconShown() const;

private:
    QWidget* m_window;
    QSystemTrayIcon* m_icon = nullptr;
};
