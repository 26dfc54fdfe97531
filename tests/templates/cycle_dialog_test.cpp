/*
 * Drives the modal dialog that edits a cycle text such as "2 Stunden Montag Freitag", and checks
 * its layout and what it hands back. editCycle() blocks in its own event loop, so a test passes
 * its steps as a function to edit(), which has WhenShown run them from a timer while the dialog is
 * open. The steps read or change the controls and then close the dialog. The result is the rebuilt
 * text after OK, or nothing when the dialog was dismissed.
 */
#include "templates/ui/Unit2.h"
#include "templates/ui/UpDown.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

// Runs work on the dialog once it is shown modally. If it never shows, or work leaves it open, the dialog is
// rejected after a few seconds and the test fails instead of hanging.
class WhenShown {
public:
    // Must be constructed before the blocking call: both timers fire inside the dialog's own event
    // loop, after control has left the test body.
    WhenShown(TOKHelpBottomDlg& dialog, std::function<void(TOKHelpBottomDlg&)> work)
        : m_dialog(dialog), m_work(std::move(work)) {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (QApplication::activeModalWidget() == &m_dialog && !m_done) {
                // Set before the work runs, because the work may process events and let the poll
                // timer fire again; the steps would then run a second time.
                m_done = true;
                m_work(m_dialog);
            }
        });
        m_poll.start();
        m_timeout.setSingleShot(true);
        QObject::connect(&m_timeout, &QTimer::timeout, [this] {
            // By now the dialog may have been closed normally, and then there is nothing to reject
            // and no failure to record.
            if (m_dialog.isVisible()) {
                m_timedOut = true;
                m_dialog.reject();
            }
        });
        m_timeout.start(5000);
    }
    // Runs when edit() returns, so a timeout is reported against the case that caused it.
    ~WhenShown() { EXPECT_FALSE(m_timedOut) << "the dialog was left open"; }
    bool done() const { return m_done; }

private:
    TOKHelpBottomDlg& m_dialog;
    std::function<void(TOKHelpBottomDlg&)> m_work;
    // The timers are members, so destroying this object also ends the connections whose lambdas
    // use it.
    QTimer m_poll;
    QTimer m_timeout;
    bool m_done = false;
    bool m_timedOut = false;
};

class CycleDialogTest : public ::testing::Test {
protected:
    // Returns what editCycle() returned. The check on done() catches a call that comes back
    // without having shown the dialog, in which case the expectations inside work would have been
    // skipped unnoticed.
    std::optional<std::string> edit(const std::string& cell, std::function<void(TOKHelpBottomDlg&)> work) {
        WhenShown shown(m_dialog, std::move(work));
        const auto result = m_dialog.editCycle(cell);
        EXPECT_TRUE(shown.done());
        return result;
    }

    // The weekday boxes as seven characters, Monday first: Monday and Friday checked give
    // "x---x--".
    std::string days() const {
        std::string out;
        for (const QCheckBox* box : m_dialog.CheckBoxes) {
            out += box->isChecked() ? 'x' : '-';
        }
        return out;
    }

    // One dialog serves all cases of a test, so each edit() also shows that editCycle() resets
    // what the case before left in the controls.
    TOKHelpBottomDlg m_dialog;
};

// Looks at the dialog before any cell is loaded, so these are its initial values: "2", "Stunden"
// and seven checked boxes. Loading an empty cell replaces them with "1", "Minuten" and no day, as
// the next test shows.
TEST_F(CycleDialogTest, ControlsNamesPlacesAndCaptions) {
    EXPECT_EQ(m_dialog.objectName(), QStringLiteral("OKHelpBottomDlg"));
    EXPECT_EQ(m_dialog.windowTitle(), QStringLiteral("Eingabedialog Programmzyklus"));
    EXPECT_EQ(m_dialog.size(), QSize(313, 209));
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    EXPECT_EQ(m_dialog.minimumSize(), m_dialog.maximumSize());
    EXPECT_EQ(m_dialog.font().pixelSize(), 11);
    const struct {
        const char* name;
        QRect geometry;
        const char* parent;
        QString text;
    } controls[] = {
        {"Bevel1", {8, 8, 297, 153}, "OKHelpBottomDlg", {}},
        {"OKBtn", {30, 172, 75, 25}, "OKHelpBottomDlg", QStringLiteral("OK")},
        {"CancelBtn", {198, 172, 75, 25}, "OKHelpBottomDlg", QStringLiteral("Abbrechen")},
        {"GroupBox2", {16, 16, 105, 137}, "OKHelpBottomDlg", QStringLiteral("Zykluszeit")},
        {"Edit1", {16, 32, 65, 24}, "GroupBox2", QStringLiteral("2")},
        {"UpDown1", {81, 32, 15, 24}, "GroupBox2", {}},
        {"ComboBox1", {16, 80, 81, 21}, "GroupBox2", QStringLiteral("Stunden")},
        {"GroupBox1", {144, 16, 153, 137}, "OKHelpBottomDlg", QStringLiteral("An diesen Tagen ausf\u00fchren")},
        {"CheckBox1", {8, 16, 97, 17}, "GroupBox1", QStringLiteral("Montag")},
        {"CheckBox2", {8, 32, 97, 17}, "GroupBox1", QStringLiteral("Dienstag")},
        {"CheckBox3", {8, 48, 97, 17}, "GroupBox1", QStringLiteral("Mittwoch")},
        {"CheckBox4", {8, 64, 97, 17}, "GroupBox1", QStringLiteral("Donnerstag")},
        {"CheckBox5", {8, 80, 97, 17}, "GroupBox1", QStringLiteral("Freitag")},
        {"CheckBox6", {8, 96, 97, 17}, "GroupBox1", QStringLiteral("Samstag")},
        {"CheckBox7", {8, 112, 97, 17}, "GroupBox1", QStringLiteral("Sonntag")},
    };
    for (const auto& c : controls) {
        auto* widget = m_dialog.findChild<QWidget*>(QString::fromLatin1(c.name));
        // Fatal, because the lines below dereference the widget.
        ASSERT_NE(widget, nullptr) << c.name;
        // Geometry is relative to the parent, so the parent's name is checked along with it.
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent)) << c.name;
        QString text;
        // Check boxes are buttons too and take this branch. Bevel1 and UpDown1 match none of the
        // branches and keep the empty text the table gives them.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
            if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                EXPECT_TRUE(box->isChecked()) << c.name;
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            text = group->title();
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            text = line->text();
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            text = combo->currentText();
        }
        EXPECT_EQ(text, c.text) << c.name;
    }
    EXPECT_TRUE(m_dialog.OKBtn->isDefault());
    EXPECT_EQ(m_dialog.Edit1->font().pixelSize(), 13);
    EXPECT_TRUE(m_dialog.ComboBox1->isEditable());
    ASSERT_EQ(m_dialog.ComboBox1->count(), 3);
    EXPECT_EQ(m_dialog.ComboBox1->itemText(2), QStringLiteral("Tage"));
    EXPECT_EQ(m_dialog.UpDown1->Min(), 1);
    EXPECT_EQ(m_dialog.UpDown1->Max(), 1000);
    EXPECT_EQ(m_dialog.UpDown1->Position(), 2);
}

// The unit is shown in its plural form and shortened again on writing, so "1 Tag" appears as "1"
// and "Tage" and comes back as "1 Tag". Text that is not understood is lost even without changes:
// "5" has no blank after a number and becomes "1 Minute".
TEST_F(CycleDialogTest, OkWritesTheTextRebuiltFromTheControls) {
    const struct {
        const char* cell;
        const char* number;
        const char* unit;
        const char* days;
        const char* written; // OK without changes
    } cases[] = {
        {"", "1", "Minuten", "-------", "1 Minute"},
        {"2 Stunden Montag Freitag", "2", "Stunden", "x---x--", "2 Stunden Montag Freitag"},
        {"1 Tag", "1", "Tage", "-------", "1 Tag"},
        {"3 Stunden Tag", "3", "Tage", "-------", "3 Tage"},
        {"5", "1", "Minuten", "-------", "1 Minute"},
        {"  4 Wochen Sonntag", "4", "Wochen", "------x", "4 Wochen Sonntag"},
        {"01 Monate", "01", "Monate", "-------", "01 Monate"},
    };
    for (const auto& c : cases) {
        const auto written = edit(c.cell, [&](TOKHelpBottomDlg& dialog) {
            EXPECT_EQ(dialog.Edit1->text(), QString::fromLatin1(c.number)) << c.cell;
            EXPECT_EQ(dialog.ComboBox1->currentText(), QString::fromLatin1(c.unit)) << c.cell;
            EXPECT_EQ(days(), c.days) << c.cell;
            QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
        });
        EXPECT_EQ(written, std::optional<std::string>(c.written)) << c.cell;
    }
}

// Blanks around the 1 do not matter for the unit but stay in the text: "1 " gives "1", its own
// blank, the separating blank and "Tag". "01" is not taken as one and keeps "Tage".
TEST_F(CycleDialogTest, ChangedControlsAreWrittenAndTheUnitKeepsItsLastLetterUnlessTheNumberIsOne) {
    const struct {
        const char* number;
        const char* unit;
        const char* written;
    } cases[] = {{"01", "Tage", "01 Tage Dienstag"},
                 {"1 ", "Tage", "1  Tag Dienstag"},
                 {"1", "Monate", "1 Monat Dienstag"},
                 {"12", "Wochen", "12 Wochen Dienstag"}};
    for (const auto& c : cases) {
        const auto written = edit("", [&](TOKHelpBottomDlg& dialog) {
            dialog.Edit1->setText(QString::fromLatin1(c.number));
            dialog.ComboBox1->setEditText(QString::fromLatin1(c.unit));
            dialog.CheckBoxes[1]->setChecked(true);
            QTest::keyClick(&dialog, Qt::Key_Return); // the default button
        });
        EXPECT_EQ(written, std::optional<std::string>(c.written)) << c.number;
    }
}

TEST_F(CycleDialogTest, CancelEscapeAndTheCloseBoxLeaveTheCell) {
    // The lambdas have different types, so std::function lets them share an array.
    const std::function<void(TOKHelpBottomDlg&)> closers[] = {
        [](TOKHelpBottomDlg& dialog) { QTest::mouseClick(dialog.CancelBtn, Qt::LeftButton); },
        [](TOKHelpBottomDlg& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
        [](TOKHelpBottomDlg& dialog) { dialog.close(); },
    };
    for (const auto& close : closers) {
        const auto written = edit("2 Stunden Montag", [&](TOKHelpBottomDlg& dialog) {
            // Changes are made first, so a dialog that wrote them back despite being dismissed
            // would be noticed.
            dialog.Edit1->setText(QStringLiteral("9"));
            dialog.CheckBoxes[6]->setChecked(true);
            close(dialog);
        });
        EXPECT_EQ(written, std::nullopt);
    }
}

// Clicks start from the text in the field, even when it was set directly: 7 goes up to 8, 1000
// stays at the upper limit, 1 stays at the lower limit and then goes up to 2, which OK writes as
// "2 Tage".
TEST_F(CycleDialogTest, TheSpinnerFollowsTheNumberAndWritesIt) {
    const auto written = edit("7 Tage", [](TOKHelpBottomDlg& dialog) {
        EXPECT_EQ(dialog.UpDown1->Position(), 7);
        QTest::mouseClick(dialog.UpDown1->upButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.Edit1->text(), QStringLiteral("8"));
        dialog.Edit1->setText(QStringLiteral("1000"));
        QTest::mouseClick(dialog.UpDown1->upButton(), Qt::LeftButton); // no wrap-around
        EXPECT_EQ(dialog.Edit1->text(), QStringLiteral("1000"));
        dialog.Edit1->setText(QStringLiteral("1"));
        QTest::mouseClick(dialog.UpDown1->downButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.Edit1->text(), QStringLiteral("1"));
        QTest::mouseClick(dialog.UpDown1->upButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    });
    EXPECT_EQ(written, std::optional<std::string>("2 Tage"));
}

} // namespace
