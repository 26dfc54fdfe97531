#pragma once

#include "templates/ui/OkCancl1.h"

#include <array>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class TUpDown;

/// The cycle dialog "Eingabedialog Programmzyklus": a number with its spinner and a time unit ("Zykluszeit"),
/// and the weekdays to run on. Created once and shown for every "Zyklus" cell; between showings it keeps its
/// controls' state.
class TOKHelpBottomDlg : public TOKBottomDlg {
    Q_OBJECT
public:
    explicit TOKHelpBottomDlg(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    TUpDown* UpDown1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    std::array<QCheckBox*, 7> CheckBoxes{}; // CheckBox1 (Montag) to CheckBox7 (Sonntag)

    /// Fills the controls from a cycle cell's text (Windows-1252), shows the dialog modally and returns the text
    /// rebuilt from the controls after OK; nothing after Cancel, Escape or the close box.
    std::optional<std::string> editCycle(const std::string& cellText);

    /// The OK button's handler. OK closes the dialog through its result; nothing else is needed.
    void OKBtnClick() {}
};
