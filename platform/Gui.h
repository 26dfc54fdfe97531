#pragma once

#include "platform/Dialogs.h"

// The windows, dialogs, tray and help are a shared library of their own, opened the first time something must
// be shown, so a run that shows nothing never maps the windowing libraries.
namespace gui {

/// What the windowing library offers the platform layer; the layers above extend it.
class Library {
public:
    virtual ~Library() = default;
    /// Creates the QApplication (on the offscreen platform when offscreen is true). False when the windowing
    /// platform cannot be opened; nothing can be shown then.
    virtual bool createApplication(int& argc, char** argv, bool offscreen) = 0;
    virtual void destroyApplication() = 0;
    /// Message boxes as modal windows.
    virtual dialogs::Presenter& presenter() = 0;
};

/// The library's one entry point, `extern "C" gui::Library* korvalo_gui_library()`.
inline constexpr const char* kEntryPoint = "korvalo_gui_library";
using EntryPoint = Library* (*)();

/// The library, opened on first use: one already in the process, else libkorvalo_gui.so beside the executable,
/// else where it was built, else where it is installed. Nullptr, after one line on standard error, when none
/// of them opens.
Library* load();

} // namespace gui
