/*
 * Fills boxes and passes them to one replaceable presenter. The helpers choose caption and default
 * answer, then call show, which forwards to g_presenter. Its initial presenter tries the windowing
 * library and otherwise writes to standard error.
 */
#include "platform/Dialogs.h"

#include "platform/Application.h"
#include "platform/Codec.h"
#include "platform/Gui.h"

#include <cstdio>

namespace dialogs {
namespace {

QString captionOf(Kind kind) {
    switch (kind) {
    case Kind::Error:
        return QStringLiteral("Fehler");
    case Kind::Information:
        return QStringLiteral("Information");
    case Kind::Confirmation:
        return QStringLiteral("Best\u00e4tigen");
    case Kind::Stop:
        return QStringLiteral("Korvalo");
    }
    return {};
}

class StandardPresenter : public Presenter {
public:
    Answer show(const Box& box) override {
        // Testing for headless first keeps such a run from calling ensureGui; a library that fails
        // to load also ends in the text output below.
        if (!application::isHeadless() && application::ensureGui()) {
            if (gui::Library* library = gui::load()) {
                return library->presenter().show(box);
            }
        }
        const QByteArray line = (box.caption + QStringLiteral(": ") + box.text).toUtf8();
        std::fprintf(stderr, "%s\n", line.constData());
        std::fflush(stderr);
        return box.defaultAnswer;
    }
};

StandardPresenter g_standard;
Presenter* g_presenter = &g_standard;

} // namespace

// Keeps g_presenter non-null, which show relies on. The standard presenter is returned as nullptr,
// so passing the result back in undoes the call.
Presenter* setPresenter(Presenter* presenter) {
    Presenter* previous = g_presenter;
    g_presenter = presenter != nullptr ? presenter : &g_standard;
    return previous == &g_standard ? nullptr : previous;
}

Answer show(const Box& box) {
    return g_presenter->show(box);
}

void message(Kind kind, const QString& text) {
    show(Box{kind, captionOf(kind), text, Answer::Ok});
}

Answer confirm(const QString& text) {
    return show(Box{Kind::Confirmation, captionOf(Kind::Confirmation), text, Answer::Cancel});
}

std::string withPeriod(const std::string& ansiText) {
    // Unsigned, since 0xFC (ü) would be negative as a signed char and get no period. "Fehler"
    // becomes "Fehler."; "Halt!" stays, '!' (0x21) being below '.' (0x2E).
    if (!ansiText.empty() && static_cast<unsigned char>(ansiText.back()) > '.') {
        return ansiText + '.';
    }
    return ansiText;
}

void showStandardError(const std::string& ansiText) {
    show(Box{Kind::Stop, captionOf(Kind::Stop), codec::fromAnsi(withPeriod(ansiText)), Answer::Ok});
}

void showStandardError(const std::exception& failure) {
    showStandardError(std::string(failure.what()));
}

} // namespace dialogs
