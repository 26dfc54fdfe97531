#include "shell/Program.h"

#include "platform/Application.h"
#include "platform/Codec.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "shell/FormLibrary.h"
#include "shell/ProgramVariables.h"
#include "shell/Unit1.h"
#include "transport/ServiceUi.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <memory>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM and SIGINT end the run from the message loop, like an end the program asks for itself.
void watchTerminationSignals(TForm1& form) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        form.terminate();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The command line arrives in the locale's encoding; the program works in Windows-1252. An empty argument is
// not counted, as the platform's command-line splitting drops an empty quoted parameter.
std::vector<std::string> captureCommandLine(int argc, char** argv) {
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '\0') {
            parameters.push_back(utf8 ? codec::utf8ToAnsi(argv[i]) : std::string(argv[i]));
        }
    }
    return parameters;
}

// Only an unattended send may run without the windowing platform; every other run shows the window.
bool mayRunWithoutGui(const std::vector<std::string>& parameters) {
    return !parameters.empty() && parameters[0].rfind('?', 0) != 0 &&
           parameters::classify(parameters[0]) == parameters::Kind::TemplateKey;
}

// With a screen the messaging service's dialogs are the windowing library's, loaded when the first one is
// needed; without the library they stay the standard-error ones.
class ServiceDialogsOnDemand : public mapi::ServiceUi {
public:
    ServiceDialogsOnDemand() : m_standard(mapi::setServiceUi(this)) {}
    ~ServiceDialogsOnDemand() override { mapi::setServiceUi(nullptr); }
    ServiceDialogsOnDemand(const ServiceDialogsOnDemand&) = delete;
    ServiceDialogsOnDemand& operator=(const ServiceDialogsOnDemand&) = delete;

    bool confirmSend(const mapi::SendPreview& preview) override { return dialogs().confirmSend(preview); }
    std::optional<std::size_t> chooseAddress(const std::string& name,
                                             const std::vector<std::string>& candidates) override {
        return dialogs().chooseAddress(name, candidates);
    }

private:
    mapi::ServiceUi& dialogs() {
        gui::FormLibrary* library = application::ensureGui() ? gui::loadForm() : nullptr;
        return library != nullptr ? library->serviceDialogs() : *m_standard;
    }

    mapi::ServiceUi* m_standard;
};

} // namespace

int runProgram(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    application::init(argc, argv);
    const std::vector<std::string> parameters = captureCommandLine(argc, argv);
    if (!mayRunWithoutGui(parameters)) {
        application::ensureGui();
    }
    std::unique_ptr<ServiceDialogsOnDemand> serviceDialogs;
    if (!application::isHeadless()) {
        serviceDialogs = std::make_unique<ServiceDialogsOnDemand>();
    }

    int status = 0;
    {
        TForm1 form(paths::programDirectory());
        form.FormCreate(parameters);
        if (!form.endRequested()) {
            std::unique_ptr<QCoreApplication> withoutWindows;
            if (!application::ensureGui()) {
                // Nothing can be shown, but request files and the inbox are still served.
                withoutWindows = std::make_unique<QCoreApplication>(argc, argv);
            }
            watchTerminationSignals(form);
            form.Show();
            QCoreApplication::exec();
        }
        status = form.endRequested() && form.batchMode() ? form.exitCode() : 0;
        form.FormDestroy();
    }
    serviceDialogs.reset();
    dialogs::guarded(clearProgramVariables);
    application::shutdown();
    return status;
}
