/*
 * Swaps the window for a tray icon and back: minimized shows the icon and hides the window,
 * restore does the reverse.
 */
#include "platform/ui/Systray.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

TSystray::TSystray(QWidget* window, QObject* parent) : QObject(parent), m_window(window) {}

void TSystray::minimized() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    // Created on first use and kept, so the double click is connected only once; as a child of
    // this object the icon is deleted with it.
    if (m_icon == nullptr) {
        m_icon = new QSystemTrayIcon(QApplication::windowIcon(), this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) {
                restore();
            }
        });
    }
    m_icon->show();
    m_window->hide();
}

void TSystray::restore() {
    if (m_icon != nullptr) {
        m_icon->hide();
    }
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}

bool TSystray::iconShown() const {
    return m_icon != nullptr && m_icon->isVisible();
}
