#pragma once

// The QApplication of the windowing library.
namespace application {

/// Creates the QApplication with the program's title, icon and German texts, on the offscreen platform when
/// nothing can be shown. False when the windowing platform cannot be opened.
bool createWidgetApplication(int& argc, char** argv, bool offscreen);

/// Names the QApplication as the program to the desktop: its name (the window class), desktop entry and icon.
/// createWidgetApplication does it; tests do it to see the program's windows as the desktop does.
void nameApplication();

/// Destroys the QApplication createWidgetApplication made.
void destroyWidgetApplication();

} // namespace application
