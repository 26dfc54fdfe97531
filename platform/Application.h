#pragma once

// The windowing platform is loaded only when something must be shown: an unattended send that needs no
// dialog runs without it.
namespace application {

/// Remembers the command line for a later QApplication.
void init(int& argc, char** argv);

/// No screen to show anything on: no display, or the offscreen or minimal platform.
bool isHeadless();

/// Tests that click real dialogs on the offscreen platform treat it as a screen.
void setHeadlessOverride(int headless); // -1: decide from the environment, 0: not headless, 1: headless

/// The QApplication, created on first use by the windowing library (offscreen when headless), with the title
/// and German texts. False when there is none and none can be created.
bool ensureGui();

/// A run nobody can see goes without the windowing platform: from now on ensureGui gives false and boxes go to
/// standard error, as on a machine without the library.
void doWithoutWindows();

/// Destroys the QApplication ensureGui created, if any.
void shutdown();

/// Whether a QCoreApplication exists (created by ensureGui or by a test).
bool hasApplication();

} // namespace application
