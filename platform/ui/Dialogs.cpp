/*
 * Shows message boxes through one replaceable presenter. The helpers message, confirm and
 * showStandardError each fill a Box and pass it to show, which hands it to the presenter
 * g_presenter points at: the built-in one, or one set by setPresenter. In a headless run the
 * built-in one prints the box to standard error and returns its default answer, so callers get an
 * answer without anybody there.
 */
#include "platform/ui/Dialogs.h"

#include "platform/Codec.h"
#include "platform/ui/Application.h"

#include <QMessageBox>
#include <QPushButton>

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
        if (application::isHeadless()) {
            const QByteArray line = (box.caption + QStringLiteral(": ") + box.text).toUtf8();
            std::fprintf(stderr, "%s\n", line.constData());
            std::fflush(stderr);
            // Nobody can click here, so the caller's default decides: confirm passes Cancel,
            // message passes Ok.
            return box.defaultAnswer;
        }
        application::ensureGui();
        QMessageBox mb;
        mb.setWindowTitle(box.caption);
        mb.setText(box.text);
        switch (box.kind) {
        case Kind::Error:
        case Kind::Stop:
            mb.setIcon(QMessageBox::Critical);
            break;
        case Kind::Information:
            mb.setIcon(QMessageBox::Information);
            break;
        case Kind::Confirmation:
            mb.setIcon(QMessageBox::Question);
            break;
        }
        if (box.kind == Kind::Confirmation) {
            QPushButton* yes = mb.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
            QPushButton* no = mb.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
            QPushButton* cancel = mb.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
            mb.setDefaultButton(yes);
            mb.setEscapeButton(cancel);
            mb.exec();
            // With buttons added by text and role, the click is told by comparing pointers, not by
            // exec's return value. Escape or closing the window counts as a click on Abbrechen.
            if (mb.clickedButton() == yes) {
                return Answer::Yes;
            }
            return mb.clickedButton() == no ? Answer::No : Answer::Cancel;
        }
        QPushButton* ok = mb.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        mb.setDefaultButton(ok);
        mb.setEscapeButton(ok);
        mb.exec();
        return Answer::Ok;
    }
};

StandardPresenter g_standard;
Presenter* g_presenter = &g_standard;

} // namespace

// The pointer is stored but not owned, so a presenter must stay alive while it is set. The
// built-in one is reported as nullptr, which this function also accepts, so passing the returned
// value back restores the earlier state.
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
    // Only a last byte with a code above that of '.' (46) gets a period: "Fehler 5" becomes
    // "Fehler 5.", while "Ende!" ('!' is 33) and "Ende." stay. The cast makes a final umlaut count
    // as above it too.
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
