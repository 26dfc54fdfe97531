/*
 * Supplies the widget versions of the application, dialogs and form view behind the
 * gui::FormLibrary interface, for an executable that opens this library at run time. The presenter
 * and service dialogs are members handed out by reference; a form view belongs to its caller.
 */
#include "platform/ui/Application.h"
#include "platform/ui/WidgetPresenter.h"
#include "shell/FormLibrary.h"
#include "shell/ui/MainFormView.h"
#include "transport/ui/ServiceDialogs.h"

namespace {

class WindowingLibrary : public gui::FormLibrary {
public:
    bool createApplication(int& argc, char** argv, bool offscreen) override {
        return application::createWidgetApplication(argc, argv, offscreen);
    }
    void destroyApplication() override { application::destroyWidgetApplication(); }
    dialogs::Presenter& presenter() override { return m_presenter; }
    std::unique_ptr<FormView> createFormView(TForm1& form) override { return std::make_unique<MainFormView>(form); }
    mapi::ServiceUi& serviceDialogs() override { return m_serviceDialogs; }

private:
    WidgetPresenter m_presenter;
    ServiceDialogs m_serviceDialogs;
};

} // namespace

// The one way into the library: the executable looks this name up after opening it.
extern "C" __attribute__((visibility("default"))) gui::Library* korvalo_gui_library() {
    // Built on the first call and shared by later ones; the caller must not delete it.
    static WindowingLibrary library;
    return &library;
}
