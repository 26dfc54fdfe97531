/*
 * Drives the template window with synthetic mouse and key events and checks the table behind the
 * grid, the saved file and the boxes that come up. GridFormTest builds one form per test. Its
 * start() has to run before anything that touches the window or the grid, and the boxes go to a
 * recording presenter that answers from a list queued beforehand. CaptionTest shows real modal
 * windows instead, which block the code that opened them. WhenModal and ModalAnswers therefore act
 * from timers that run inside the dialog's own event loop, and must exist before the click or key
 * that opens it.
 */
#include "platform/Application.h"
#include "platform/ui/WidgetPresenter.h"
#include "shell/ProgramVariables.h"
#include "shell/Unit1.h"
#include "support/FakeMapi.h"
#include "support/TestSupport.h"
#include "support/TitleBar.h"
#include "templates/StateIcon.h"
#include "templates/ui/MainWindow.h"
#include "templates/ui/TSortGrid.h"
#include "templates/ui/Unit2.h"
#include "transport/ServiceUi.h"
#include "transport/ui/ServiceDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Windows-1252 text, as in the table file. The leading tab leaves the caption of column 0, the
// marker column, empty, so Beschreibung is column 1 and Parameter column 5. Tests that append a
// caption get column 6. The escape \xE4 ends where it does because n is no hex digit; a letter
// from a to f there would be swallowed.
const std::string kHeader = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter";

// Runs work on the modal widget of type T once it shows. If none shows, or work leaves it open, it is closed
// after a few seconds and the test fails instead of hanging.
template <class T> class WhenModal {
public:
    // Both timers start at once, so the five seconds count from construction and not from the
    // moment the dialog shows.
    explicit WhenModal(std::function<void(T&)> work) : m_work(std::move(work)) {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            // The cast gives null when no modal widget is up and also when one of another type is,
            // so a wrong dialog is never handed to work and stays for the timeout to close.
            auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
            if (modal != nullptr && !m_done) {
                // Set before work runs, so that later ticks pass over a dialog that work has left
                // open.
                m_done = true;
                m_work(*modal);
            }
        });
        m_poll.start();
        m_timeout.setSingleShot(true);
        QObject::connect(&m_timeout, &QTimer::timeout, [this] {
            // Takes a modal widget of whatever type, not just T, because an unexpected box would
            // block the test just as long.
            if (auto* modal = QApplication::activeModalWidget()) {
                m_leftOpen = true;
                modal->close();
            }
        });
        m_timeout.start(5000);
    }
    // Reports only a dialog that had to be closed by the timeout. A dialog that never came up
    // passes here, so tests that expect one must check done() as well.
    ~WhenModal() { EXPECT_FALSE(m_leftOpen) << "a dialog was left open"; }
    bool done() const { return m_done; }

private:
    std::function<void(T&)> m_work;
    // The timer callbacks capture this. The connections end with the timers, which are members and
    // so go away together with the object.
    QTimer m_poll;
    QTimer m_timeout;
    bool m_done = false;
    bool m_leftOpen = false;
};

// Takes the column first, as the table's cell() does, while the model's index() wants the row
// first. The point is in viewport coordinates, so mouse events at it belong to the grid's
// viewport. Row 0 holds the captions and row 1 the first template.
QPoint cellCentre(const TSortGrid& grid, int col, int row) {
    return grid.visualRect(grid.model()->index(row, col)).center();
}

// The point is relative to the header's viewport, which is a different widget from the one that
// takes cell clicks.
QPoint captionCentre(const TSortGrid& grid, int col) {
    const QHeaderView* header = grid.horizontalHeader();
    return {header->sectionViewportPosition(col) + header->sectionSize(col) / 2, header->height() / 2};
}

// Looks at the current cell alone and gives null when no line edit is open there. The tests use
// that null as the sign that an editor has closed.
QLineEdit* editorOf(const TSortGrid& grid) {
    return qobject_cast<QLineEdit*>(grid.indexWidget(grid.currentIndex()));
}

// Types into the current cell, the first key opening the editor.
void typeInto(TSortGrid& grid, const QString& text) {
    for (const QChar ch : text) {
        // Looked up again for each key, since the first one goes to the grid and opens the editor
        // that must receive the rest. Characters outside Latin-1 would arrive as 0, so the texts
        // have to stay within it.
        QWidget* target = editorOf(grid);
        QTest::keyClick(target != nullptr ? target : static_cast<QWidget*>(&grid), ch.toLatin1());
    }
}

// German settings for dates, as the program's users have them; the former locale comes back at the end.
class GermanLocale {
public:
    // The former name is copied into a string before the second call, because setlocale may reuse
    // the storage its result points to. When the locale is not installed the call returns null,
    // nothing changes and ok() is false.
    GermanLocale() : m_previous(std::setlocale(LC_ALL, nullptr)) { m_ok = std::setlocale(LC_ALL, "de_DE.UTF-8"); }
    ~GermanLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

// The fixture is built anew for each test, so no table, box record or window carries over from one
// test to the next.
class GridFormTest : public ::testing::Test {
protected:
    // Writes the table file before the form is created and shown, because the tests expect its
    // rows in the grid as soon as this returns.
    void start(const std::string& cfg) {
        writeFile(m_home.path("Korvalo.cfg"), cfg);
        m_form.FormCreate({});
        m_form.Show();
        m_window = qobject_cast<TMainWindow*>(m_form.window());
        ASSERT_NE(m_window, nullptr);
        m_grid = m_window->StringGrid1;
        m_window->activateWindow();
        // A widget has the keyboard focus only while its window is active, so the wait comes
        // before setFocus() and before the focus checks that tests make later.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window, 5000));
        m_grid->setFocus();
    }
    // The form is taken down before the program variables are cleared. CaptionTest ends each of
    // its cases with the same two calls in the same order.
    void TearDown() override {
        m_form.FormDestroy();
        clearProgramVariables();
    }

    TemplateTable& table() { return m_form.table(); }
    QWidget* cells() const { return m_grid->viewport(); }
    QWidget* captions() const { return m_grid->horizontalHeader()->viewport(); }
    QPoint cell(int col, int row) const { return cellCentre(*m_grid, col, row); }
    QPoint caption(int col) const { return captionCentre(*m_grid, col); }
    // Sends press, release, double click and release, the order in which a user's mouse delivers
    // them, so that the first click is handled as a click of its own.
    void doubleClick(QWidget* widget, const QPoint& at) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Starts at row 0, which is why the expected lists begin with the caption.
    std::vector<std::string> column(int col) {
        std::vector<std::string> cells;
        for (int row = 0; row < table().RowCount(); ++row) {
            cells.push_back(table().cell(col, row));
        }
        return cells;
    }
    QLineEdit* openEditor() const { return editorOf(*m_grid); }
    void type(const QString& text) { typeInto(*m_grid, text); }
    QToolButton* button(const char* name) const { return m_window->findChild<QToolButton*>(QString::fromLatin1(name)); }
    // Whether column 0 of a row shows the no-entry sign where the grid puts it.
    bool showsDisabledSign(int row) {
        const QRect rect = m_grid->visualRect(table().index(row, 0));
        const QImage shot = cells()->grab().toImage();
        const QImage sign = m_window->ilImages->image(stateicon::kDisabledImage).toImage();
        const QPoint origin = stateicon::topLeft(rect);
        for (int y = 0; y < sign.height(); ++y) {
            for (int x = 0; x < sign.width(); ++x) {
                const QColor expected = sign.pixelColor(x, y);
                // Only fully opaque pixels of the sign are compared. The others blend with the
                // cell's background and would differ even where the sign is drawn correctly.
                if (expected.alpha() == 255 && shot.pixelColor(origin + QPoint(x, y)).rgb() != expected.rgb()) {
                    return false;
                }
            }
        }
        return true;
    }

    // Declaration order matters here: the form takes its directory from m_home, and the service
    // and the presenter are in place before the form is built and outlive it.
    testsupport::TempHome m_home;
    FakeMailService m_service;
    testsupport::RecordingPresenter m_boxes;
    TForm1 m_form{m_home.dir()};
    // Null until start() has run, like m_grid.
    TMainWindow* m_window = nullptr;
    TSortGrid* m_grid = nullptr;
};

TEST_F(GridFormTest, AClickOnAMarkerCellDisablesAndASecondEnablesTheTemplate) {
    start(kHeader + "\r\n\teins\ta@x\tA\r\n\tzwei\tb@x\tB\r\n");
    // Also shows that the pixel comparison can fail; a sign without opaque pixels would seem to be
    // present in any cell.
    ASSERT_FALSE(showsDisabledSign(1));
    // The steps share one cell, and each begins with the marker the one before it left. A double
    // click toggles twice: the third step goes from empty to # and back to empty, the last from #
    // to empty and back to #. Changing the order changes the expected markers.
    const struct {
        Qt::MouseButton button;
        bool doubleClick;
        const char* marker;
    } steps[] = {{Qt::LeftButton, false, "#"},  {Qt::LeftButton, false, ""},   {Qt::LeftButton, true, ""},
                 {Qt::RightButton, false, "#"}, {Qt::MiddleButton, false, ""}, {Qt::RightButton, false, "#"},
                 {Qt::LeftButton, true, "#"}};
    for (const auto& step : steps) {
        if (step.doubleClick) {
            doubleClick(cells(), cell(0, 1));
        } else {
            QTest::mouseClick(cells(), step.button, Qt::NoModifier, cell(0, 1));
        }
        EXPECT_EQ(table().cell(0, 1), step.marker) << step.button << step.doubleClick;
        EXPECT_EQ(showsDisabledSign(1), std::string(step.marker) == "#") << step.button << step.doubleClick;
        EXPECT_EQ(table().cell(0, 2), "");
    }
    EXPECT_FALSE(showsDisabledSign(2));
    // Toggling a marker does not count as a modification, so the form closes without asking
    // whether to save.
    EXPECT_FALSE(table().TableModified);
    EXPECT_TRUE(m_form.FormClose());
    EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(GridFormTest, ALeftClickOnTheTopLeftCellTogglesItInvisiblyAndSortsByTheMarkers) {
    start(kHeader + "\r\n#\teins\ta@x\tA\r\n\tzwei\tb@x\tB\r\n#\tdrei\tc@x\tC\r\n\tvier\td@x\tD\r\n");
    // The empty marker sorts before #, and rows with equal markers keep their order: zwei and vier
    // come first, then eins and drei, each pair as it stood in the file.
    QTest::mouseClick(captions(), Qt::LeftButton, Qt::NoModifier, caption(0));
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "zwei", "vier", "eins", "drei"}));
    EXPECT_EQ(table().cell(0, 0), "#");
    EXPECT_FALSE(table().TableModified);
    m_form.Button1Click();
    const std::string saved = readFile(m_form.configFileName());
    EXPECT_EQ(saved.substr(0, 2), "#\t");
    // Rows are written with as many cells as the header has. The loaded rows had four cells, so
    // two empty ones follow, which gives the two tabs before each line end.
    EXPECT_EQ(saved,
              "#" + kHeader +
                  "\r\n\tzwei\tb@x\tB\t\t\r\n\tvier\td@x\tD\t\t\r\n#\teins\ta@x\tA\t\t\r\n#\tdrei\tc@x\tC\t\t\r\n");
}

TEST_F(GridFormTest, RowsAreInsertedBelowTheCurrentOneAndDeletedFromTheToolbar) {
    start(kHeader + "\r\n\teins\r\n\tzwei\r\n");
    // A column other than the first, so that the check in the loop can tell whether inserting or
    // deleting moves the selection sideways.
    m_grid->setCol(3);
    // Each step works on the table the former one left. Inserting makes the new row current, so 2
    // becomes 3 and 1 becomes 2. Deleting makes the last remaining row current wherever the
    // deleted one stood: row 1 of four templates leaves row 3 current.
    const struct {
        const char* button;
        int currentBefore;
        std::vector<std::string> descriptions; // column 1 afterwards, header first
        int currentAfter;
    } steps[] = {
        {"SpeedButton6", 2, {"Beschreibung", "eins", "zwei", ""}, 3},     // at the end
        {"SpeedButton6", 1, {"Beschreibung", "eins", "", "zwei", ""}, 2}, // in the middle
        {"SpeedButton4", 1, {"Beschreibung", "", "zwei", ""}, 3},         // the last row becomes current
        {"SpeedButton4", 3, {"Beschreibung", "", "zwei"}, 2},
        {"SpeedButton4", 1, {"Beschreibung", "zwei"}, 1},
        {"SpeedButton4", 1, {"Beschreibung", ""}, 1}, // two rows: emptied, not removed
    };
    for (const auto& step : steps) {
        m_form.setCurrentRow(step.currentBefore);
        button(step.button)->click();
        EXPECT_EQ(column(1), step.descriptions) << step.button << " at " << step.currentBefore;
        EXPECT_EQ(m_form.currentRow(), step.currentAfter) << step.button << " at " << step.currentBefore;
        EXPECT_EQ(m_grid->Col(), 3);
    }
    // The loaded rows had only two cells, yet the table keeps the six columns of its header
    // through all the insertions and deletions.
    EXPECT_EQ(table().ColCount(), 6);
    EXPECT_FALSE(table().TableModified);
}

TEST_F(GridFormTest, DeletingTheOnlyTemplateEmptiesEveryCellOfItsRow) {
    // Each of the six cells is filled, the marker included, so a cell that the deletion passed
    // over would show up in the loop.
    start(kHeader + "\r\n#\teins\ta@x\tA\tText\tkey\r\n");
    button("SpeedButton4")->click();
    ASSERT_EQ(table().RowCount(), 2);
    for (int col = 0; col < table().ColCount(); ++col) {
        EXPECT_EQ(table().cell(col, 1), "") << col;
    }
    EXPECT_EQ(table().cell(3, 0), "Betreff");
    EXPECT_FALSE(table().TableModified);
}

TEST_F(GridFormTest, ARightClickOnBetreffSortsDescendingALeftClickSortsNothing) {
    start(kHeader + "\r\n\teins\ta@x\tMitte\r\n\tzwei\tb@x\tAnfang\r\n\tdrei\tc@x\tZiel\r\n");
    // The subjects stand in neither ascending nor descending order, so a sort in either direction
    // would change the list.
    QTest::mouseClick(captions(), Qt::LeftButton, Qt::NoModifier, caption(3));
    EXPECT_EQ(column(3), (std::vector<std::string>{"Betreff", "Mitte", "Anfang", "Ziel"}));
    QTest::mouseClick(captions(), Qt::RightButton, Qt::NoModifier, caption(3));
    EXPECT_EQ(column(3), (std::vector<std::string>{"Betreff", "Ziel", "Mitte", "Anfang"}));
    // Whole rows move with the sorted cell: drei belongs to Ziel, eins to Mitte and zwei to
    // Anfang.
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "drei", "eins", "zwei"}));
    EXPECT_FALSE(table().TableModified);
}

TEST_F(GridFormTest, AHeaderClickWhileACellIsEditedSortsNothingAndKeepsTheEditor) {
    start(kHeader + "\r\n\teins\ta@x\tMitte\r\n\tzwei\tb@x\tAnfang\r\n\tdrei\tc@x\tZiel\r\n");
    const std::vector<std::string> order{"Beschreibung", "eins", "zwei", "drei"};
    m_grid->setRow(2);
    m_grid->setCol(3);
    // Typing on a selected cell replaces its text, so the editor holds Neu and nothing of Anfang.
    type(QStringLiteral("Neu"));
    ASSERT_NE(openEditor(), nullptr);
    // Includes clicks that sort when no editor is open, such as the right button on column 3 and
    // the left one on column 0. One character is typed after each click to prove that the same
    // editor still has the keyboard.
    const struct {
        Qt::MouseButton button;
        int col;
        const char* typedAfter;
    } clicks[] = {
        {Qt::RightButton, 3, "x"}, {Qt::MiddleButton, 3, "y"}, {Qt::RightButton, 1, "z"}, {Qt::MiddleButton, 2, "1"},
        {Qt::LeftButton, 0, "2"},  {Qt::RightButton, 0, "3"},  {Qt::LeftButton, 2, "4"},
    };
    std::string typed = "Neu";
    for (const auto& click : clicks) {
        QTest::mouseClick(captions(), click.button, Qt::NoModifier, caption(click.col));
        ASSERT_NE(openEditor(), nullptr) << click.button << " on " << click.col;
        EXPECT_TRUE(openEditor()->hasFocus()) << click.button << " on " << click.col;
        EXPECT_EQ(column(1), order) << click.button << " on " << click.col;
        // Typing goes on in the same editor.
        type(QString::fromLatin1(click.typedAfter));
        typed += click.typedAfter;
        EXPECT_EQ(openEditor()->text().toStdString(), typed) << click.button << " on " << click.col;
        // The table follows each key while the editor is still open, and the row stays at 2
        // because nothing was sorted. After the last click both hold Neuxyz1234.
        EXPECT_EQ(table().cell(3, 2), typed) << click.button << " on " << click.col;
    }
    QTest::keyClick(openEditor(), Qt::Key_Return);
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(column(3), (std::vector<std::string>{"Betreff", "Mitte", typed, "Ziel"}));
    EXPECT_TRUE(table().TableModified);
    EXPECT_TRUE(m_boxes.shown.empty());

    // With the editor closed, the same click sorts.
    QTest::mouseClick(captions(), Qt::RightButton, Qt::NoModifier, caption(3));
    // Descending order puts Ziel before Neuxyz1234 and that before Mitte.
    EXPECT_EQ(column(3), (std::vector<std::string>{"Betreff", "Ziel", typed, "Mitte"}));
}

TEST_F(GridFormTest, NumbersSortAsNumbersUnlessACellIsEmpty) {
    // Only opens the window with a one-column table; the loop replaces its contents for each case.
    start("\tZahl\r\n\t1\r\n");
    // One empty cell switches the whole column to text order, not just the comparisons that
    // involve it: in the third case 10 comes before 2 although neither is empty. The last case
    // repeats the first to show that text order does not stick once the column is numeric again.
    const struct {
        const char* cells[3];
        std::vector<std::string> sorted;
    } cases[] = {
        {{"2", "10", "1"}, {"Zahl", "1", "2", "10"}},
        {{"2", "", "1"}, {"Zahl", "", "1", "2"}},
        {{"2", "10", ""}, {"Zahl", "", "10", "2"}},
        {{"2", "10", "1"}, {"Zahl", "1", "2", "10"}},
    };
    for (const auto& c : cases) {
        std::string cfg = "\tZahl\r\n";
        for (const char* value : c.cells) {
            cfg += std::string("\t") + value + "\r\n";
        }
        table().loadText(cfg, '\t');
        QTest::mouseClick(captions(), Qt::MiddleButton, Qt::NoModifier, caption(1));
        EXPECT_EQ(column(1), c.sorted) << c.cells[0] << "," << c.cells[1] << "," << c.cells[2];
    }
}

TEST_F(GridFormTest, ARowDraggedByItsMarkerCellIsSavedAtItsNewPlace) {
    start(kHeader + "\r\n\teins\r\n\tzwei\r\n\tdrei\r\n");
    // Press, move and release are sent one by one, since a click would let go on the cell where it
    // began. Row 3 moves to row 1 and the rows between shift down; a swap would have given drei,
    // zwei, eins.
    QTest::mousePress(cells(), Qt::LeftButton, Qt::NoModifier, cell(0, 3));
    QTest::mouseMove(cells(), cell(0, 1));
    QTest::mouseRelease(cells(), Qt::LeftButton, Qt::NoModifier, cell(0, 1));
    // The press toggled the marker before the drag moved the row.
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "drei", "eins", "zwei"}));
    EXPECT_EQ(table().cell(0, 1), "#");
    EXPECT_FALSE(table().TableModified);
    m_form.Button1Click();
    EXPECT_EQ(readFile(m_form.configFileName()),
              kHeader + "\r\n#\tdrei\t\t\t\t\r\n\teins\t\t\t\t\r\n\tzwei\t\t\t\t\r\n");
}

TEST_F(GridFormTest, AnEditedColumnIsFivePixelsWiderThanItsWidestText) {
    start(kHeader + "\r\n\teins\ta@x\tA\r\n");
    // At this point the caption is the widest text of the column, as the only subject is the
    // single letter A.
    const int startWidth = m_form.colWidth(3);
    m_grid->setRow(1);
    m_grid->setCol(3);
    type(QStringLiteral("Ein recht langer Betreff"));
    // Checked with the editor still open: the width follows the typing and does not wait for
    // Return.
    EXPECT_EQ(m_form.colWidth(3), m_grid->ColumnTextWidth(3) + 5);
    EXPECT_GT(m_form.colWidth(3), startWidth);
    QTest::keyClick(openEditor(), Qt::Key_Return);
    // Narrower again: the caption is now the widest text, and the margin is 5 where start-up gave 10.
    type(QStringLiteral("x"));
    EXPECT_EQ(m_form.colWidth(3), m_grid->ColumnTextWidth(3) + 5);
    // With a caption 40 pixels wide, start-up would give 50 and an edit 45, hence the difference
    // of 5.
    EXPECT_EQ(m_form.colWidth(3), startWidth - 5);
    EXPECT_TRUE(table().TableModified);
}

TEST_F(GridFormTest, NoToAProgramThatNothingOpensRestoresTextAndModified) {
    // The appended caption makes Programm column 6. The second row is there to be clicked, which
    // leaves the edited cell.
    start(kHeader + "\tProgramm\r\n\teins\ta@x\tA\tT\tk\t/bin/sh\r\n\tzwei\r\n");
    const std::string question =
        "Ung\u00fcltiges Programm !: Programm nicht ausf\u00fchrbar. Trotzdem \u00fcbernehmen ?";
    m_grid->setRow(1);
    m_grid->setCol(6);
    type(QStringLiteral("kein-programm"));
    ASSERT_TRUE(table().TableModified);
    // Queued before the click, because the question comes up while the click is being handled.
    m_boxes.answers = {dialogs::Answer::No};
    QTest::mouseClick(cells(), Qt::LeftButton, Qt::NoModifier, cell(1, 2));
    EXPECT_EQ(m_boxes.shown, (std::vector<std::string>{question}));
    EXPECT_EQ(table().cell(6, 1), "/bin/sh");
    // No brings back the modified state together with the text. The typing had set it, and it was
    // false when the edit began.
    EXPECT_FALSE(table().TableModified);
    // Nothing else was edited: closing asks nothing.
    m_boxes.shown.clear();
    EXPECT_TRUE(m_form.FormClose());
    EXPECT_TRUE(m_boxes.shown.empty());

    // An emptied name is never a program; Yes keeps it.
    m_grid->setRow(1);
    m_grid->setCol(6);
    // F2 opens the editor on the existing text. A typed character would replace it, and the case
    // of a name that the user empties could not be reached.
    QTest::keyClick(m_grid, Qt::Key_F2);
    ASSERT_NE(openEditor(), nullptr);
    openEditor()->selectAll();
    QTest::keyClick(openEditor(), Qt::Key_Delete);
    EXPECT_EQ(table().cell(6, 1), "");
    m_boxes.answers = {dialogs::Answer::Yes};
    QTest::keyClick(openEditor(), Qt::Key_Return);
    // The record was cleared after the first question, so this one entry belongs to the emptied
    // cell.
    EXPECT_EQ(m_boxes.shown, (std::vector<std::string>{question}));
    EXPECT_EQ(table().cell(6, 1), "");
    EXPECT_TRUE(table().TableModified);
}

TEST_F(GridFormTest, AnAusfuehrungCellTakesAMaskedDateAndAsksAboutAnImpossibleOne) {
    GermanLocale german;
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed";
    start(kHeader + "\tAusf\xFChrung\r\n\teins\ta@x\tA\tT\tk\t\r\n");
    m_grid->setRow(1);
    m_grid->setCol(6);
    // The mask takes digits only: 2412 fills day and month, x is refused, 2024 fills the year and
    // 1830 the time, and the final 99 finds no place left.
    type(QStringLiteral("2412x2024183099"));
    EXPECT_EQ(openEditor()->inputMask(), QStringLiteral("99.99.9999 99:99;_"));
    EXPECT_EQ(table().cell(6, 1), "24.12.2024 18:30");
    QTest::keyClick(openEditor(), Qt::Key_Return);
    EXPECT_TRUE(m_boxes.shown.empty());

    type(QStringLiteral("310220241000"));
    // The mask checks digits and not the calendar, so 31 February gets into the table and is
    // questioned only when the edit ends.
    EXPECT_EQ(table().cell(6, 1), "31.02.2024 10:00");
    m_boxes.answers = {dialogs::Answer::No};
    QTest::keyClick(openEditor(), Qt::Key_Return);
    EXPECT_EQ(m_boxes.shown,
              (std::vector<std::string>{"Ung\u00fcltiges Datum !: Ung\u00fcltiges Datum \u00fcbernehmen ?"}));
    EXPECT_EQ(table().cell(6, 1), "24.12.2024 18:30");
    EXPECT_TRUE(table().TableModified); // as it was when the cell was remembered, after the first entry
}

// Uses the widget presenter on its own and never calls start(), so TearDown runs FormDestroy on a
// form that was not created.
TEST_F(GridFormTest, TheQuestionBoxHasYesAndNoAndNoIcon) {
    WidgetPresenter presenter;
    // Has to exist before show(), which returns only once the box is closed.
    WhenModal<QMessageBox> answer([](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Ung\u00fcltiges Datum !"));
        EXPECT_EQ(box.text(), QStringLiteral("Ung\u00fcltiges Datum \u00fcbernehmen ?"));
        EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
        QStringList texts;
        for (QAbstractButton* b : box.buttons()) {
            texts << b->text();
        }
        // The order of the buttons depends on the platform's style, so the texts are sorted before
        // they are compared.
        texts.sort();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("&Ja"), QStringLiteral("&Nein")}));
        for (QAbstractButton* b : box.buttons()) {
            if (b->text() == QStringLiteral("&Nein")) {
                b->click();
            }
        }
    });
    // The box is given Answer::Yes and the click goes to &Nein, so the result shows that the
    // button decides.
    const dialogs::Answer result =
        presenter.show(dialogs::Box{dialogs::Kind::Question, QStringLiteral("Ung\u00fcltiges Datum !"),
                                    QStringLiteral("Ung\u00fcltiges Datum \u00fcbernehmen ?"), dialogs::Answer::Yes});
    EXPECT_TRUE(answer.done());
    EXPECT_EQ(result, dialogs::Answer::No);
}

TEST_F(GridFormTest, APressOnAZyklusCellEditsItInTheCycleDialog) {
    start(kHeader + "\tZyklus\r\n\teins\t\t\t\t\t\r\n\tzwei\t\t\t\t\t2 Stunden Montag Freitag\r\n"
                    "\tdrei\t\t\t\t\t3 Tage\r\n");
    // An empty cell accepted unchanged becomes 1 Minute, and an existing cycle comes back as it
    // was. The number is taken as typed, so 01 stays 01. The last case starts from the 01 Tage of
    // the one before and shows that Cancel drops both the new number and the checked box.
    const struct {
        int row;
        std::function<void(TOKHelpBottomDlg&)> answer;
        const char* cell;
    } cases[] = {
        {1, [](TOKHelpBottomDlg& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); }, "1 Minute"},
        {2, [](TOKHelpBottomDlg& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); }, "2 Stunden Montag Freitag"},
        {3,
         [](TOKHelpBottomDlg& d) {
             d.Edit1->setText(QStringLiteral("01"));
             QTest::mouseClick(d.OKBtn, Qt::LeftButton);
         },
         "01 Tage"},
        {3,
         [](TOKHelpBottomDlg& d) {
             d.Edit1->setText(QStringLiteral("1"));
             d.CheckBoxes[0]->setChecked(true);
             QTest::mouseClick(d.CancelBtn, Qt::LeftButton);
         },
         "01 Tage"},
    };
    for (const auto& c : cases) {
        WhenModal<TOKHelpBottomDlg> shown(c.answer);
        // The release of a press that opened a dialog never reaches the grid.
        QTest::mousePress(cells(), Qt::LeftButton, Qt::NoModifier, cell(6, c.row));
        // The press returns only after the dialog has closed, so done() and the cell can be
        // checked right away.
        EXPECT_TRUE(shown.done()) << c.row;
        EXPECT_EQ(table().cell(6, c.row), c.cell) << c.row;
    }
    EXPECT_EQ(m_window->findChildren<TOKHelpBottomDlg*>().size(), 1); // one dialog, used again
    // Cycles accepted in the dialog leave the modified flag alone, unlike text typed into a cell.
    EXPECT_FALSE(table().TableModified);

    // A press on the caption opens nothing, and the grid edits as before.
    {
        // Rejects a dialog that should not appear, so that a failure shows in done() without
        // waiting for the timeout.
        WhenModal<TOKHelpBottomDlg> none([](TOKHelpBottomDlg& d) { d.reject(); });
        QTest::mouseClick(captions(), Qt::LeftButton, Qt::NoModifier, caption(6));
        EXPECT_FALSE(none.done());
    }
    m_grid->setRow(1);
    m_grid->setCol(6);
    type(QStringLiteral("5 Wochen"));
    EXPECT_EQ(table().cell(6, 1), "5 Wochen");
}

// Answers the modal windows the program opens, one after the other: records each as "<title bar>: <text>" (its
// object name where it has no text) and clicks the button of the next answer. Windows still open after a
// generous bound are closed, so a missed one fails the test instead of hanging it.
class ModalAnswers {
public:
    explicit ModalAnswers(std::vector<QString> buttons) : m_buttons(std::move(buttons)) {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { answer(); });
        m_poll.start();
        m_bound.setSingleShot(true);
        QObject::connect(&m_bound, &QTimer::timeout, [this] {
            // Polling stops first, so that no further window is answered while the rest are being
            // closed.
            m_poll.stop();
            // Closing one modal window can uncover another beneath it, hence the loop. The events
            // processed in between let each closing take effect.
            while (QWidget* modal = QApplication::activeModalWidget()) {
                shown.push_back("left open: " + testsupport::titleBarText(*modal).toStdString());
                modal->close();
                QApplication::processEvents();
            }
        });
        m_bound.start(20000);
    }

    // Holds the complaints about missing buttons and leftover windows too, so comparing this one
    // list catches them all.
    std::vector<std::string> shown; // UTF-8

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        // An answered window may still be the active one at the next tick; the mark keeps it from
        // being recorded and answered twice.
        if (modal == nullptr || modal->property("answered").toBool()) {
            return;
        }
        modal->setProperty("answered", true);
        const auto* box = qobject_cast<QMessageBox*>(modal);
        shown.push_back(
            (testsupport::titleBarText(*modal) + QStringLiteral(": ") + (box ? box->text() : modal->objectName()))
                .toStdString());
        // Past the last answer the text is empty. If no button matches, the window is noted as
        // having none and is closed, so an unexpected window shows up in the record.
        const QString button = m_next < m_buttons.size() ? m_buttons[m_next++] : QString();
        for (QAbstractButton* candidate : modal->findChildren<QAbstractButton*>()) {
            // The text must match exactly, mnemonic included, which is why some answers read &Nein
            // and others plain OK.
            if (candidate->text() == button && candidate->isVisible()) {
                candidate->click();
                return;
            }
        }
        shown.push_back("no button " + button.toStdString());
        modal->close();
    }

    std::vector<QString> m_buttons;
    std::size_t m_next = 0;
    QTimer m_poll;
    QTimer m_bound;
};

// The real form with its real boxes and the messaging service's own dialogs, as the program shows them.
class CaptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        application::setHeadlessOverride(0);
        m_previousUi = mapi::setServiceUi(&m_serviceDialogs);
    }
    void TearDown() override {
        // The former service UI returns before m_serviceDialogs is destroyed with the fixture, so
        // the pointer set in SetUp never outlives its object.
        mapi::setServiceUi(m_previousUi);
        application::setHeadlessOverride(-1);
    }

    testsupport::ProgramIdentity m_identity;
    ServiceDialogs m_serviceDialogs;
    mapi::ServiceUi* m_previousUi = nullptr;
};

// Holds references only, so it is valid no longer than the form and directory of the case it was
// made for.
struct FormDriver {
    TForm1& form;
    TMainWindow& window;
    TSortGrid& grid;
    const testsupport::TempHome& home;

    void click(const char* button) const { window.findChild<QToolButton*>(QString::fromLatin1(button))->click(); }
    void typeIntoCell(int col, int row, const char* text) const {
        grid.setRow(row);
        grid.setCol(col);
        typeInto(grid, QString::fromUtf8(text));
    }
};

TEST_F(CaptionTest, EveryBoxAndDialogShowsItsOwnCaptionAlone) {
    GermanLocale german;
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed";
    // Ausf\xFChrung is column 6, Programm 7 and Zyklus 8. Row 1 can be sent as it stands, while
    // row 2 has no recipient.
    const std::string table = kHeader + "\tAusf\xFChrung\tProgramm\tZyklus\r\n"
                                        "\tRechnung\tanna@example.org\tIhre Rechnung\tAnbei.\tr\t\t/bin/sh\t1 Tag\r\n"
                                        "\tOhne\t\tOhne Empf\xE4nger\tText\to\t\t\t\r\n";
    const auto send = [](int row) {
        return [row](const FormDriver& f) {
            f.form.setCurrentRow(row);
            f.click("SpeedButton1");
        };
    };
    const struct {
        const char* name;
        std::function<void(FakeMailService&)> service; // nothing: the real local mailbox
        std::function<void(const FormDriver&)> act;
        std::vector<QString> answers;
        std::vector<std::string> shown; // %DIR% stands for the program's directory
    } cases[] = {
        {"standard error box",
         nullptr,
         [](const FormDriver& f) {
             // A directory where the table is saved: the failure escapes the click.
             const QString file = QString::fromStdString(f.home.path("Korvalo.cfg"));
             ASSERT_TRUE(QFile::remove(file) && QDir().mkpath(file));
             f.click("SpeedButton2");
         },
         {"OK"},
         {"Korvalo: Datei %DIR%Korvalo.cfg kann nicht erstellt werden."}},
        {"save prompt",
         nullptr,
         [](const FormDriver& f) {
             // An edit has to come first, as an unmodified table closes without a question.
             f.typeIntoCell(1, 1, "x");
             f.click("SpeedButton3");
         },
         {"Abbrechen"},
         {"Best\u00e4tigen: Einstellungen speichern?"}},
        {"date validation",
         nullptr,
         [](const FormDriver& f) {
             f.typeIntoCell(6, 1, "310220241000");
             QTest::keyClick(editorOf(f.grid), Qt::Key_Return);
         },
         {"&Nein"},
         {"Ung\u00fcltiges Datum !: Ung\u00fcltiges Datum \u00fcbernehmen ?"}},
        {"program validation",
         nullptr,
         [](const FormDriver& f) {
             f.typeIntoCell(7, 1, "kein-programm");
             QTest::keyClick(editorOf(f.grid), Qt::Key_Return);
         },
         {"&Nein"},
         {"Ung\u00fcltiges Programm !: Programm nicht ausf\u00fchrbar. Trotzdem \u00fcbernehmen ?"}},
        {"cycle dialog",
         nullptr,
         [](const FormDriver& f) {
             // Column 8 may lie outside the visible part of the grid, and a press at its centre
             // would then miss the cell.
             f.grid.scrollTo(f.grid.model()->index(1, 8));
             QTest::mousePress(f.grid.viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(f.grid, 8, 1));
         },
         {"Abbrechen"},
         {"Eingabedialog Programmzyklus: OKHelpBottomDlg"}},
        {"attended send",
         nullptr,
         send(1),
         {"Senden", "OK"},
         {"Korvalo: SendPreviewDialog", "Information: Mail wurde gesendet."}},
        {"attended send cancelled",
         nullptr,
         send(1),
         {"Abbrechen", "OK"},
         {"Korvalo: SendPreviewDialog", "Fehler: Mail wurde nicht gesendet."}},
        {"attended send without recipient",
         nullptr,
         send(2),
         {"OK", "OK"},
         {"Information: Kein Empf\u00e4nger angegeben.", "Fehler: Mail wurde nicht gesendet."}},
        {"logon failing at start-up",
         [](FakeMailService& service) { service.failOn("Logon", 1); },
         [](const FormDriver&) {},
         {"OK"},
         {"Fehler: Korvalo: Logon gescheitert!"}},
        {"logon failing at the send",
         [](FakeMailService& service) { service.failOn("Logon", 3); },
         send(1),
         {"OK"},
         {"Fehler: Logon gescheitert"}},
        {"logoff failing after the send",
         [](FakeMailService& service) { service.failOn("Logoff", 2); },
         send(1),
         {"OK", "OK"},
         {"Information: Mail wurde gesendet.", "Fehler: Logoff gescheitert"}},
        {"diagnostic inbox read failing",
         [](FakeMailService& service) { service.failOn("Logon", 3); },
         [](const FormDriver& f) { f.click("SpeedButton8"); },
         {"OK"},
         {"Fehler: Logon gescheitert"}},
    };
    for (const auto& c : cases) {
        testsupport::TempHome home;
        testsupport::writeFile(home.path("Korvalo.cfg"), table);
        std::optional<FakeMailService> service;
        if (c.service) {
            // The failure is set up before the form exists, because the start-up itself can
            // already meet it.
            c.service(service.emplace());
        }
        // Created ahead of the form, since a failing logon opens its box during start-up, before
        // act has run.
        ModalAnswers answers(c.answers);
        TForm1 form(home.dir());
        form.FormCreate({});
        form.Show();
        auto* window = qobject_cast<TMainWindow*>(form.window());
        ASSERT_NE(window, nullptr) << c.name;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000)) << c.name;
        EXPECT_EQ(testsupport::titleBarText(*window), QStringLiteral("Korvalo")) << c.name;
        window->StringGrid1->setFocus();
        c.act(FormDriver{form, *window, *window->StringGrid1, home});
        std::vector<std::string> expected = c.shown;
        for (std::string& line : expected) {
            if (const auto at = line.find("%DIR%"); at != std::string::npos) {
                // The expected text has no separator after the placeholder, so the directory is
                // taken to end with a slash.
                line.replace(at, 5, home.dir());
            }
        }
        // Compares the complete lists, so an extra box, a missing one or a changed order fails the
        // case.
        EXPECT_EQ(answers.shown, expected) << c.name;
        form.FormDestroy();
        clearProgramVariables();
    }
}

} // namespace
