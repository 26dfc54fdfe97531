#include "shell/Program.h"

#include "platform/Application.h"
#include "platform/Codec.h"
#include "platform/Dialogs.h"
#include "platform/DirMon.h"
#include "platform/Paths.h"
#include "platform/Termination.h"
#include "shell/DryRun.h"
#include "shell/FormLibrary.h"
#include "shell/InboxIdle.h"
#include "shell/ProgramVariables.h"
#include "shell/RequestLock.h"
#include "shell/ServiceNotify.h"
#include "shell/Unit1.h"
#include "shell/Usage.h"
#include "transport/LocalMailbox.h"
#include "transport/Profile.h"
#include "transport/ProfileCheck.h"
#include "transport/RemoteAccount.h"
#include "transport/ServiceUi.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <sysexits.h>
#include <unistd.h>

namespace {

// In the message loop SIGTERM and SIGINT end the run in order, like an end the program asks for itself; a
// send in progress (its box may be waiting) finishes first.
void endOnTerminationSignal(TForm1& form) {
    if (termination::fd() < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(termination::fd(), QSocketNotifier::Read, &form);
    auto* waitForSend = new QTimer(&form);
    waitForSend->setInterval(100);
    const auto endRun = [&form, waitForSend] {
        // Nothing new starts: no poll, no request check.
        form.timer1()->stop();
        form.timer2()->stop();
        form.dirMon1()->Stop();
        if (form.sending()) {
            waitForSend->start();
            return;
        }
        waitForSend->stop();
        form.terminate();
        QCoreApplication::quit();
    };
    QObject::connect(waitForSend, &QTimer::timeout, &form, endRun);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [notifier, endRun] {
        char buffer[16];
        while (::read(termination::fd(), buffer, sizeof buffer) > 0) {
        }
        notifier->setEnabled(false);
        ServiceNotify::stopping();
        endRun();
    });
    termination::setWatched(true);
    if (termination::requested() != 0) {
        ServiceNotify::stopping();
        endRun();
    }
}

// Standard error carries the program's own lines, which callers read. Qt's remarks stay off it unless asked
// for (KORVALO_QT_DEBUG or QT_LOGGING_RULES); a fatal one still goes out, as it explains the abort after it.
void keepQtMessagesOffStandardError() {
    if (qEnvironmentVariableIsSet("KORVALO_QT_DEBUG") || qEnvironmentVariableIsSet("QT_LOGGING_RULES")) {
        return;
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", message.toUtf8().constData());
            std::fflush(stderr);
        }
    });
}

// The program works in Windows-1252. An argument that is well-formed UTF-8 is taken as UTF-8 whatever the
// locale says (cron and systemd start programs without one); any other is taken as Windows-1252 bytes. An
// empty argument is not counted, as the platform's command-line splitting drops an empty quoted parameter.
std::vector<std::string> captureCommandLine(int argc, char** argv) {
    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (!argument.empty()) {
            parameters.push_back(codec::isUtf8(argument) ? codec::utf8ToAnsi(argument) : std::string(argument));
        }
    }
    return parameters;
}

// The first parameter names a template, attended or not: the run's status says what happened to the mail.
bool namesTemplate(const std::vector<std::string>& parameters) {
    return !parameters.empty() && parameters::classify(parameters[0]) == parameters::Kind::TemplateKey;
}

// Only an unattended send may run without the windowing platform; every other run shows the window.
bool mayRunWithoutGui(const std::vector<std::string>& parameters) {
    return namesTemplate(parameters) && parameters[0].rfind('?', 0) != 0;
}

// A run that serves a request file (and the inbox) where no screen could show its window, as a service does:
// the window would cost the windowing libraries' memory and start-up for nothing.
bool servesWithoutScreen(const std::vector<std::string>& parameters) {
    return !parameters.empty() && !namesTemplate(parameters) && application::isHeadless();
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

std::string localMailboxText() {
    try {
        return mapi::localMailboxRoot();
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

// Options are answered before anything starts: no lock, no window, no logon test; nothing when the parameters
// ask for none. Returns the run's exit status.
std::optional<int> answerOption(const std::vector<std::string>& parameters, const paths::FilePlaces& places) {
    std::string text;
    int status = 0;
    switch (usage::requested(parameters)) {
    case usage::Request::None:
        return std::nullopt;
    case usage::Request::Help:
        text = usage::helpText(places, mapi::profilesPath(), localMailboxText());
        break;
    case usage::Request::Version:
        text = usage::versionText();
        break;
    case usage::Request::DryRun:
        status = dryrun::run({parameters.begin() + 1, parameters.end()}, places, text);
        break;
    case usage::Request::Check:
        status = profilecheck::run(TForm1::kProfile, text);
        break;
    case usage::Request::Misuse:
        std::fputs(usage::misuseText(parameters).c_str(), stderr);
        return EX_USAGE;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return status;
}

} // namespace

int runProgram(int argc, char** argv) {
    termination::install();
    keepQtMessagesOffStandardError();
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> parameters = captureCommandLine(argc, argv);
    const paths::FilePlaces places = paths::filePlaces(paths::programDirectory());
    if (const std::optional<int> status = answerOption(parameters, places)) {
        return *status;
    }
    // Held until the process ends: a second process on the same request file would send every request twice.
    requestlock::Lock requestLock;
    if (!requestlock::serveAlone(parameters, requestLock)) {
        return requestlock::kServedElsewhere;
    }
    application::init(argc, argv);
    if (servesWithoutScreen(parameters)) {
        application::doWithoutWindows();
    }
    std::unique_ptr<QCoreApplication> withoutWindows;
    if (!mayRunWithoutGui(parameters) && !application::ensureGui()) {
        // Nothing can be shown, but request files and the inbox are still served; the timers the parameters
        // arm need the event dispatcher from the start.
        withoutWindows = std::make_unique<QCoreApplication>(argc, argv);
    }
    std::unique_ptr<ServiceDialogsOnDemand> serviceDialogs;
    if (!application::isHeadless()) {
        serviceDialogs = std::make_unique<ServiceDialogsOnDemand>();
    }

    int status = 0;
    bool looped = false;
    {
        TForm1 form(places);
        form.FormCreate(parameters);
        if (termination::requested() != 0) {
            // The signal came while the start-up's send was running; that send has reported by now.
            form.terminate();
        }
        if (form.createFailed() && namesTemplate(parameters) && application::isHeadless()) {
            // Nobody could ever close a window nobody sees; the failure is on standard error already.
            form.terminate();
        }
        if (!form.endRequested()) {
            if (!withoutWindows && !application::ensureGui()) {
                withoutWindows = std::make_unique<QCoreApplication>(argc, argv);
            }
            looped = true;
            endOnTerminationSignal(form);
            if (ServiceNotify::wanted()) {
                auto* notify = new ServiceNotify(form);
                form.setLogListener([notify](const std::string& message) { notify->logged(message); });
            }
            InboxIdle::start(form, parameters);
            form.Show();
            QCoreApplication::exec();
        }
        const bool reportsTheMail = form.batchMode() || form.createFailed();
        status = namesTemplate(parameters) && reportsTheMail ? form.exitCode() : 0;
        termination::setStatus(status);
        form.FormDestroy();
    }
    serviceDialogs.reset();
    dialogs::guarded(clearProgramVariables);
    application::shutdown();
#ifndef __SANITIZE_ADDRESS__
    if (mayRunWithoutGui(parameters) && !looped) {
        // The send has reported and logged. What is left to do is log out; the libraries' destructors and exit
        // handlers would only free memory, at a cost like that of the send's own work. (Sanitizer builds end
        // normally, for the leak check.)
        mapi::endKeptLogins();
        std::fflush(nullptr);
        ::_exit(status);
    }
#endif
    return status;
}
