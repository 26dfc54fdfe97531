#pragma once

#include <QString>

#include <exception>
#include <string>

// Every message box of the program goes through here, so a run without a screen writes them to standard
// error instead of waiting for a click nobody can give, and tests can answer them. With a screen the boxes are
// the windowing library's, loaded when the first one is shown.
namespace dialogs {

enum class Kind {
    Error,        // caption "Fehler"
    Information,  // caption "Information"
    Confirmation, // caption "Bestätigen", "&Ja" "&Nein" "Abbrechen"
    Stop,         // the standard error box, caption "Korvalo"
};

enum class Answer { Ok, Yes, No, Cancel };

struct Box {
    Kind kind = Kind::Information;
    QString caption;
    QString text;
    /// What a run without a screen answers.
    Answer defaultAnswer = Answer::Ok;
};

/// Shows a box and returns the answer. The standard one writes "<caption>: <text>" to standard error and
/// answers the default when nothing can be shown.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual Answer show(const Box& box) = 0;
};

/// Installs a presenter (nullptr restores the standard one); returns the previous one.
Presenter* setPresenter(Presenter* presenter);

Answer show(const Box& box);

/// Error or information box with one button "OK" and the German caption of its kind.
void message(Kind kind, const QString& text);
/// "Einstellungen speichern?"-style question; Yes, No or Cancel.
Answer confirm(const QString& text);

/// The standard error box: caption "Korvalo", stop icon, the failure's text with a period added when its last
/// character's code is above the period's. Windows-1252 text.
void showStandardError(const std::string& ansiText);
void showStandardError(const std::exception& failure);

/// The text the standard error box shows for a failure text.
std::string withPeriod(const std::string& ansiText);

} // namespace dialogs

namespace dialogs {

/// Runs an event's work; a failure that escapes it is shown in the standard error box instead of ending the
/// program.
template <class Work> void guarded(Work&& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        showStandardError(failure);
    } catch (...) {
        showStandardError(std::string("Unbekannter Fehler"));
    }
}

} // namespace dialogs
