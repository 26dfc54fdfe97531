/*
 * Drives the application's main window the way a user would and checks what comes of it. Each test
 * runs against a form built anew over a temporary home directory and a fake mail service. Tests
 * find widgets by object name, click, resize or minimise them, and then look at the widgets, the
 * form's table and timers, the recorded message boxes and the calls counted by the fake service.
 * The form has to be created and shown before its window can be examined.
 */
#include "platform/Application.h"
#include "platform/ui/HelpRouter.h"
#include "platform/ui/Systray.h"
#include "shell/ProgramVariables.h"
#include "shell/Unit1.h"
#include "support/FakeMapi.h"
#include "support/TestSupport.h"
#include "templates/ui/MainWindow.h"
#include "templates/ui/TSortGrid.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests use m_window
    // without checking it.
    void SetUp() override {
        m_form.FormCreate({});
        m_form.Show();
        m_window = qobject_cast<TMainWindow*>(m_form.window());
        ASSERT_NE(m_window, nullptr);
    }
    // Runs before the members are destroyed, so the form shuts down while the fake service and the
    // home directory still exist.
    void TearDown() override {
        m_form.FormDestroy();
        clearProgramVariables();
    }

    // A missing name is recorded as a failure but does not stop the test: null comes back, and a
    // caller that must go on has to check for it.
    template <class T> T* find(const char* name) const {
        T* found = m_window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The order matters: the form takes the home directory in its constructor, and it is destroyed
    // before the service and the directory.
    testsupport::TempHome m_home;
    FakeMailService m_service;
    TForm1 m_form{m_home.dir()};
    TMainWindow* m_window = nullptr;
};

} // namespace

TEST_F(MainWindowTest, LayoutAndNames) {
    EXPECT_EQ(m_window->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Korvalo"));
    EXPECT_EQ(m_window->size(), QSize(536, 438));
    EXPECT_EQ(find<QWidget>("Panel1")->height(), 33);
    EXPECT_EQ(find<QWidget>("Panel1")->width(), 536);
    EXPECT_EQ(find<QStatusBar>("StatusBar1")->height(), 19);
    EXPECT_NE(find<TSortGrid>("StringGrid1"), nullptr);
    EXPECT_EQ(find<TSortGrid>("StringGrid1")->DefaultRowHeight(), 17);
    EXPECT_NE(find<QObject>("ilImages"), nullptr);
    EXPECT_NE(find<QObject>("Systray1"), nullptr);
    EXPECT_NE(find<QObject>("HTMLhelpRouter1"), nullptr);
    // The timers and DirMon1 are looked up below the form itself, while find() searches only below
    // its window.
    EXPECT_NE(m_form.findChild<QTimer*>(QStringLiteral("Timer1")), nullptr);
    EXPECT_NE(m_form.findChild<QTimer*>(QStringLiteral("Timer2")), nullptr);
    EXPECT_NE(m_form.findChild<QObject*>(QStringLiteral("DirMon1")), nullptr);
    EXPECT_EQ(m_window->ilImages->count(), 4);
}

TEST_F(MainWindowTest, ToolbarButtons) {
    // Positions are relative to the parent widget. A button can be invisible and still enabled,
    // which is why other tests can click SpeedButton5, 7 and 8.
    const struct {
        const char* name;
        int left;
        int top;
        bool visible;
        const char* hint;
    } buttons[] = {
        {"SpeedButton2", 8, 4, true, "Einstellungen speichern"},
        {"SpeedButton3", 40, 4, true, "Programm beenden"},
        {"SpeedButton4", 88, 4, true, "Eintrag entfernen"},
        {"SpeedButton6", 120, 4, true, "Eintrag hinzufügen"},
        {"SpeedButton1", 152, 4, true, "Eine Mail sofort versenden"},
        {"SpeedButton5", 208, 4, false, "Scheduler deaktivieren"},
        {"SpeedButton7", 248, 4, false, ""},
        {"SpeedButton8", 288, 0, false, ""},
    };
    for (const auto& b : buttons) {
        auto* button = find<QToolButton>(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), QRect(b.left, b.top, 25, 25)) << b.name;
        EXPECT_EQ(button->isVisible(), b.visible) << b.name;
        EXPECT_TRUE(button->isEnabled()) << b.name;
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(b.hint)) << b.name;
    }
}

TEST_F(MainWindowTest, StatusBarPanelsStartEmptyAndTheFirstKeepsItsWidth) {
    auto* first = find<QLabel>("StatusPanel0");
    auto* second = find<QLabel>("StatusPanel1");
    EXPECT_TRUE(first->text().isEmpty());
    EXPECT_TRUE(second->text().isEmpty());
    // At 800 pixels the first panel must still have its 120, which leaves at most 680 for the
    // second; the limit of 600 allows for margins.
    m_window->resize(800, 438);
    QApplication::processEvents();
    EXPECT_EQ(first->width(), 120);
    EXPECT_GT(second->width(), 600);
}

TEST_F(MainWindowTest, SchedulerToggleSwitchesTimer1AndItsHint) {
    auto* toggle = find<QToolButton>("SpeedButton5");
    EXPECT_TRUE(toggle->isChecked());
    // The hint names what the next click will do, so switching the timer off must turn it to
    // "aktivieren".
    toggle->click();
    EXPECT_FALSE(m_form.timer1()->isActive());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Scheduler aktivieren"));
    toggle->click();
    EXPECT_TRUE(m_form.timer1()->isActive());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Scheduler deaktivieren"));
}

TEST_F(MainWindowTest, ExitWithUnsavedChangesAndAbbrechenKeepsTheWindowOpen) {
    application::setHeadlessOverride(0);
    m_form.table().TableModified = true;
    QString asked;
    // Queued before the click because the box's modal loop keeps click() from returning. The
    // lambda runs inside that loop, where the box is the active modal widget.
    QTimer::singleShot(0, [&asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        asked = box->windowTitle() + QStringLiteral(": ") + box->text();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("Abbrechen")) {
                button->click();
            }
        }
    });
    // Should the box not appear, this answers nothing and the test fails instead of hanging.
    QTimer::singleShot(5000, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    find<QToolButton>("SpeedButton3")->click();
    application::setHeadlessOverride(-1);
    EXPECT_EQ(asked, QStringLiteral("Bestätigen: Einstellungen speichern?"));
    EXPECT_TRUE(m_window->isVisible());
    // Cancelling must neither close the window nor write the settings.
    EXPECT_FALSE(testsupport::fileExists(m_home.path("Korvalo.cfg")));
}

TEST_F(MainWindowTest, OnlyOneHelpRouterMayExist) {
    try {
        // The fixture's window already holds one router, so this constructor has to throw.
        THTMLhelpRouter second;
        FAIL() << "a second router was created";
    } catch (const std::exception& failure) {
        EXPECT_STREQ(failure.what(), "Multiple instances of THTMLhelpRouter are not allowed");
    }
    find<QToolButton>("SpeedButton7")->click(); // no help file here: nothing happens, nothing fails
}

TEST_F(MainWindowTest, DiagnosticReadWithTheServiceFailingChangesNothing) {
    testsupport::RecordingPresenter boxes;
    m_form.table().loadText("\tA\tB\r\n\tx\ty\r\n", '\t');
    const std::string before = m_form.table().saveText('\t');
    // Set only after the start-up has logged on successfully, so the failure hits the click alone.
    m_service.failOn("Logon");
    find<QToolButton>("SpeedButton8")->click();
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"Fehler: Logon gescheitert"}));
    EXPECT_EQ(m_form.table().saveText('\t'), before);
    EXPECT_TRUE(find<QLabel>("StatusPanel0")->text().isEmpty());
    EXPECT_TRUE(find<QLabel>("StatusPanel1")->text().isEmpty());
    EXPECT_EQ(m_service.count("Logoff"), 1); // only the start-up's logon test logged off
}

TEST_F(MainWindowTest, DiagnosticReadReadsTheNewestMessageAndLogsOff) {
    testsupport::RecordingPresenter boxes;
    m_service.inbox.push_back({45640.5, "Betreff", "Text", "Anna", "anna@example.org", "1"});
    // Drops the calls made during start-up; the counts below belong to the click alone.
    m_service.calls.clear();
    find<QToolButton>("SpeedButton8")->click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(m_service.count("Getlast"), 2);
    EXPECT_EQ(m_service.count("TimeReceived"), 1);
    EXPECT_EQ(m_service.count("Logoff"), 1);
}

TEST_F(MainWindowTest, RequestFileModeMinimisesWhenTheWindowBecomesActive) {
    m_form.setRequestFile("/srv/in/req.txt");
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window, 2000));
    // Minimising may need further events after the activation, so it is polled for up to two
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_window->isMinimized(); }, 2000));
}

TEST_F(MainWindowTest, WithoutANotificationAreaMinimisingKeepsTheTaskbarEntry) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // offscreen has none
    m_window->showMinimized();
    // Gives a delayed hide time to happen. Qt counts a minimised window as visible, so isVisible()
    // turns false only if the window was really hidden.
    QTest::qWait(50);
    EXPECT_TRUE(m_window->isMinimized());
    EXPECT_TRUE(m_window->isVisible()); // not hidden: nothing else would bring it back
    EXPECT_FALSE(m_window->Systray1->iconShown());
}
