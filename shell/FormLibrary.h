#pragma once

#include "platform/Gui.h"

#include <memory>

class FormView;
class TForm1;
namespace mapi {
class ServiceUi;
}

namespace gui {

/// The windowing library as the form sees it: besides the platform's part, the main window and the messaging
/// service's dialogs.
class FormLibrary : public Library {
public:
    /// The main window over form's table, its toolbar, close and activation connected to form's handlers.
    virtual std::unique_ptr<FormView> createFormView(TForm1& form) = 0;
    /// The messaging service's dialogs as modal windows.
    virtual mapi::ServiceUi& serviceDialogs() = 0;
};

/// load() as the form's library; nullptr when it cannot be opened.
FormLibrary* loadForm();

} // namespace gui
