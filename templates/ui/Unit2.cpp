/*
 * Builds the dialog for one cycle text and carries its values into and out of the widgets. The
 * constructor lays out the controls with their start values. Each editCycle call parses the cell
 * text into fields, loads them into the controls, runs the dialog and builds a new text from what
 * the controls hold after OK. The number and unit are read from their edit texts, so the spinner
 * matters only through what it writes into Edit1.
 */
#include "templates/ui/Unit2.h"

#include "platform/Codec.h"
#include "templates/CycleText.h"
#include "templates/ui/UpDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

TOKHelpBottomDlg::TOKHelpBottomDlg(QWidget* parent) : TOKBottomDlg(parent) {
    setObjectName(QStringLiteral("OKHelpBottomDlg"));
    setWindowTitle(QStringLiteral("Eingabedialog Programmzyklus"));
    setClientSize(313, 209);
    Bevel1->setGeometry(8, 8, 297, 153);
    OKBtn->move(30, 172);
    CancelBtn->move(198, 172);
    connect(OKBtn, &QPushButton::clicked, this, &TOKHelpBottomDlg::OKBtnClick);

    GroupBox2 = new QGroupBox(QStringLiteral("Zykluszeit"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(16, 16, 105, 137);

    Edit1 = new QLineEdit(QStringLiteral("2"), GroupBox2);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(16, 32, 65, 24);
    QFont numberFont = font();
    numberFont.setPixelSize(13);
    Edit1->setFont(numberFont);

    // The spinner does not read the field when it is created, so its start position 2 has to match
    // the "2" already in Edit1.
    UpDown1 = new TUpDown(Edit1, 1, 1000, 2, GroupBox2);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    UpDown1->setGeometry(81, 32, 15, 24);

    ComboBox1 = new QComboBox(GroupBox2);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(16, 80, 81, 21);
    ComboBox1->setEditable(true);
    // The unit can be typed freely. NoInsert keeps typed units out of the list, which would
    // otherwise grow while this dialog object is reused.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->addItems({QStringLiteral("Minuten"), QStringLiteral("Stunden"), QStringLiteral("Tage")});
    ComboBox1->setEditText(QStringLiteral("Stunden"));

    GroupBox1 = new QGroupBox(QStringLiteral("An diesen Tagen ausf\u00fchren"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(144, 16, 153, 137);
    for (std::size_t day = 0; day < CheckBoxes.size(); ++day) {
        auto* box = new QCheckBox(codec::fromAnsi(cycle::kWeekdays[day]), GroupBox1);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(day + 1));
        box->setGeometry(8, 16 + 16 * static_cast<int>(day), 97, 17);
        box->setChecked(true);
        CheckBoxes[day] = box;
    }

    // Tab order: the buttons, the weekdays (GroupBox1), then number, unit and spinner (GroupBox2).
    QWidget* previous = OKBtn;
    for (QWidget* next : {static_cast<QWidget*>(CancelBtn), static_cast<QWidget*>(CheckBoxes[0])}) {
        setTabOrder(previous, next);
        previous = next;
    }
    for (std::size_t day = 1; day < CheckBoxes.size(); ++day) {
        setTabOrder(previous, CheckBoxes[day]);
        previous = CheckBoxes[day];
    }
    setTabOrder(previous, Edit1);
    setTabOrder(Edit1, ComboBox1);
}

std::optional<std::string> TOKHelpBottomDlg::editCycle(const std::string& cellText) {
    const cycle::CycleFields shown = cycle::parseCycle(cellText);
    // Every control is overwritten here, so changes left behind by a cancelled showing do not leak
    // into the next one.
    for (std::size_t day = 0; day < CheckBoxes.size(); ++day) {
        CheckBoxes[day]->setChecked(shown.weekdays[day]);
    }
    ComboBox1->setEditText(codec::fromAnsi(shown.unit));
    // Setting the text also moves the spinner, which listens to textChanged. A text that is not a
    // number leaves the spinner at its previous position.
    Edit1->setText(codec::fromAnsi(shown.number));

    if (exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // The number is taken as typed: 5000 reaches buildCycle unchanged although the spinner stops
    // at 1000. The weekdays start out empty and are filled by the loop below.
    cycle::CycleFields chosen{codec::toAnsi(Edit1->text()), codec::toAnsi(ComboBox1->currentText()), {}};
    for (std::size_t day = 0; day < CheckBoxes.size(); ++day) {
        chosen.weekdays[day] = CheckBoxes[day]->isChecked();
    }
    return cycle::buildCycle(chosen);
}
