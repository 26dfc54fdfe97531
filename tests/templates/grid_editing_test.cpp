/*
 * Exercises the template grid through simulated mouse and keyboard input: sorting and dragging by
 * header and marker cells, in-place editing with masks and validation, custom drawing and column
 * resizing. The fixture shows a real window holding a grid over a small TemplateTable, whose row 0
 * holds the captions and whose column 0 holds the "#" marker. Tests act on the widgets and then
 * read the table, since sorting and moving rearrange the data itself. Many cases reload the table
 * first, because the grid and its window stay the same throughout a test.
 */
#include "templates/EditMask.h"
#include "templates/TemplateTable.h"
#include "templates/ui/GridHeader.h"
#include "templates/ui/TSortGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The leading tab leaves the caption of column 0 empty, so there are six columns. Umlauts are
// single bytes here, as in the expected values below.
const std::string kHeaderLine = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n";

struct Press {
    Qt::MouseButton button;
    int x;
    int y;
};

// The grid in a window with a second control that can take the focus from it.
class GridEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&m_window);
        m_grid = new TSortGrid(&m_window);
        m_other = new QLineEdit(&m_window);
        layout->addWidget(m_grid);
        layout->addWidget(m_other);
        m_grid->setTable(&m_table);
        // Three data rows whose subjects in column 3 are B, C and A, so the original order is
        // neither ascending nor descending and a sort either way is visible. Row 2 carries the
        // "#".
        m_table.loadText(kHeaderLine + "\tzwei\ta@x\tB\r\n#\tdrei\tb@x\tC\r\n\teins\tc@x\tA\r\n", '\t');
        m_window.resize(600, 300);
        m_window.show();
        m_window.activateWindow();
        // A fatal failure in SetUp keeps the test body from running; without an active window the
        // focus and key steps would fail in confusing ways.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window, 5000));
        m_grid->setFocus();
        QObject::connect(m_grid, &TSortGrid::mouseDown, m_grid,
                         [this](Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
                             m_presses.push_back({button, x, y});
                         });
    }

    QHeaderView* header() const { return m_grid->horizontalHeader(); }
    // The middle of a header cell, in the header's coordinates.
    QPoint headerCell(int col) const {
        return {header()->sectionViewportPosition(col) + header()->sectionSize(col) / 2, header()->height() / 2};
    }
    // The helpers take the column first, as the grid does, while a model index takes the row
    // first.
    QPoint cell(int col, int row) const { return m_grid->visualRect(m_table.index(row, col)).center(); }
    // The result starts with the caption in row 0, so expected lists do too.
    std::vector<std::string> column(int col) const {
        std::vector<std::string> cells;
        for (int row = 0; row < m_table.RowCount(); ++row) {
            cells.push_back(m_table.cell(col, row));
        }
        return cells;
    }
    // The open in-place editor; closed ones linger until their deferred deletion.
    QLineEdit* openEditor() const { return qobject_cast<QLineEdit*>(m_grid->indexWidget(m_grid->currentIndex())); }
    // Types into the current cell: the first key opens the editor.
    QLineEdit* type(const QString& text) {
        for (const QChar ch : text) {
            // Looked up anew for each character, because the editor does not exist until the first
            // key has reached the grid. The result is null when the keys opened no editor.
            QWidget* target = openEditor();
            if (target == nullptr) {
                target = m_grid;
            }
            QTest::keyClick(target, ch.toLatin1());
        }
        return openEditor();
    }

    TemplateTable m_table; // outlives the window and its grid
    QWidget m_window;
    TSortGrid* m_grid = nullptr;
    QLineEdit* m_other = nullptr;
    std::vector<Press> m_presses;
};

// Presses on the header and on the cells arrive through the same signal. Their coordinates must
// fit MouseCoord(), which gives row 0 for the header, so a receiver need not know which widget was
// hit.
TEST_F(GridEditingTest, EveryPressIsReportedWithTheCellUnderIt) {
    const struct {
        bool inHeader;
        int col;
        int row;
    } places[] = {{true, 3, 0}, {true, 0, 0}, {false, 2, 1}, {false, 0, 2}, {false, 4, 3}};
    for (const auto& place : places) {
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
            m_presses.clear();
            QWidget* target = place.inHeader ? header()->viewport() : m_grid->viewport();
            const QPoint at = place.inHeader ? headerCell(place.col) : cell(place.col, place.row);
            // A double click: a press and release, then the second press as a double-click event.
            QTest::mouseClick(target, button, Qt::NoModifier, at);
            QTest::mouseDClick(target, button, Qt::NoModifier, at);
            QTest::mouseRelease(target, button, Qt::NoModifier, at);
            // Two reports are expected: the press of the single click and the second press of the
            // double click.
            ASSERT_EQ(m_presses.size(), 2u) << place.col << "," << place.row << " button " << button;
            for (const Press& press : m_presses) {
                EXPECT_EQ(press.button, button);
                EXPECT_EQ(m_grid->MouseCoord(press.x, press.y), QPoint(place.col, place.row))
                    << place.col << "," << place.row << " button " << button;
            }
            // Sorting by column 0 and dragging must not have moved anything for the next place.
            m_table.loadText(kHeaderLine + "\tzwei\ta@x\tB\r\n#\tdrei\tb@x\tC\r\n\teins\tc@x\tA\r\n", '\t');
        }
    }
    // A point outside the grid has neither column nor row.
    EXPECT_EQ(m_grid->MouseCoord(-5, -5), QPoint(-1, -1));
}

// The right button sorts descending and the middle one ascending. The left button sorts by column
// 0 alone, putting rows without "#" first, while the right button puts "#" first. Rows that
// compare equal keep their order: B stays ahead of A in both column 0 cases. With Shift or Control
// held, nothing is sorted.
TEST_F(GridEditingTest, ReleasesOnHeaderCellsSortByTheirButton) {
    const struct {
        int col;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> subjects; // column 3 afterwards, header first
    } cases[] = {
        {3, Qt::RightButton, Qt::NoModifier, {"Betreff", "C", "B", "A"}},
        {3, Qt::LeftButton, Qt::NoModifier, {"Betreff", "B", "C", "A"}}, // the press starts a column drag
        {3, Qt::MiddleButton, Qt::NoModifier, {"Betreff", "A", "B", "C"}},
        {1, Qt::RightButton, Qt::NoModifier, {"Betreff", "B", "A", "C"}}, // zwei, eins, drei
        {0, Qt::LeftButton, Qt::NoModifier, {"Betreff", "B", "A", "C"}},  // enabled templates first
        {0, Qt::RightButton, Qt::NoModifier, {"Betreff", "C", "B", "A"}},
        {3, Qt::RightButton, Qt::ShiftModifier, {"Betreff", "B", "C", "A"}},
        {3, Qt::RightButton, Qt::ControlModifier, {"Betreff", "B", "C", "A"}},
    };
    for (const auto& c : cases) {
        m_table.loadText(kHeaderLine + "\tzwei\ta@x\tB\r\n#\tdrei\tb@x\tC\r\n\teins\tc@x\tA\r\n", '\t');
        QTest::mouseClick(header()->viewport(), c.button, c.modifiers, headerCell(c.col));
        EXPECT_EQ(column(3), c.subjects) << c.col << " button " << c.button;
        // A new order does not count as a change to the templates.
        EXPECT_FALSE(m_table.TableModified);
    }
}

// Row 3 holds subject A, which an ascending sort puts in row 1. The current cell has to move there
// with it, or the next key would edit another template.
TEST_F(GridEditingTest, TheCurrentCellFollowsItsDataWhenSorting) {
    m_grid->setRow(3);
    m_grid->setCol(2);
    QTest::mouseClick(header()->viewport(), Qt::MiddleButton, Qt::NoModifier, headerCell(3));
    EXPECT_EQ(m_grid->Row(), 1);
    EXPECT_EQ(m_grid->Col(), 2);
    EXPECT_EQ(m_table.cell(2, m_grid->Row()), "c@x");
}

TEST_F(GridEditingTest, NoSortWhileACellIsEditedOrWithOneDataRow) {
    m_grid->setRow(1);
    ASSERT_NE(type(QStringLiteral("x")), nullptr);
    // Called directly, so the refusal is shown to lie in the sort itself and not in the handling
    // of header clicks.
    m_grid->SortByColumn(3, TSortDirection::Descending);
    EXPECT_EQ(column(3), (std::vector<std::string>{"Betreff", "B", "C", "A"}));

    // With a single data row there is nothing to reorder, and the caption must stay in row 0.
    m_table.loadText(kHeaderLine + "\ta\r\n", '\t');
    QTest::mouseClick(header()->viewport(), Qt::RightButton, Qt::NoModifier, headerCell(1));
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "a"}));
}

// The dragged column takes the place of the one it is dropped on and those between close up:
// moving 1 to 4 shifts columns 2, 3 and 4 one to the left. A drop on column 0 ends at column 1.
TEST_F(GridEditingTest, ColumnsDraggedByTheirHeaderCellMoveTheirData) {
    const struct {
        int from;
        int to;
        std::vector<std::string> row0;
    } cases[] = {
        {3, 1, {"", "Betreff", "Beschreibung", "Empf\xE4nger", "Text", "Parameter"}},
        {1, 4, {"", "Empf\xE4nger", "Betreff", "Text", "Beschreibung", "Parameter"}},
        {2, 0, {"", "Empf\xE4nger", "Beschreibung", "Betreff", "Text", "Parameter"}}, // never in front of column 0
    };
    for (const auto& c : cases) {
        m_table.loadText(kHeaderLine + "\tzwei\ta@x\tB\r\n", '\t');
        const QPoint from = headerCell(c.from);
        const QPoint to = headerCell(c.to);
        QTest::mousePress(header()->viewport(), Qt::LeftButton, Qt::NoModifier, from);
        // A move with the button down lies between press and release, as in a real drag; the
        // release point decides the target.
        QTest::mouseMove(header()->viewport(), (from + to) / 2);
        QTest::mouseRelease(header()->viewport(), Qt::LeftButton, Qt::NoModifier, to);
        std::vector<std::string> row0;
        for (int col = 0; col < m_table.ColCount(); ++col) {
            row0.push_back(m_table.cell(col, 0));
        }
        EXPECT_EQ(row0, c.row0) << c.from << "->" << c.to;
        // The data moved with its caption, and the header shows the table's order.
        const int subject = static_cast<int>(std::find(row0.begin(), row0.end(), "Betreff") - row0.begin());
        EXPECT_EQ(m_table.cell(subject, 1), "B");
        for (int col = 0; col < m_table.ColCount(); ++col) {
            // The header must not keep a visual order of its own: with the table's columns already
            // moved, shifted sections would apply the move twice.
            EXPECT_EQ(header()->visualIndex(col), col);
        }
        EXPECT_FALSE(m_table.TableModified);
    }
}

// Row 1 dropped on row 3 lets "drei" and "eins" move up, and the current row follows "zwei" to 3.
TEST_F(GridEditingTest, RowsDraggedByTheirMarkerCellMoveTheirData) {
    m_grid->setRow(1);
    m_grid->setCol(2);
    const QPoint from = cell(0, 1);
    const QPoint to = cell(0, 3);
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(m_grid->viewport(), to);
    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "drei", "eins", "zwei"}));
    EXPECT_EQ(m_grid->Row(), 3);
    EXPECT_FALSE(m_table.TableModified);

    // Nothing is dropped in front of the header row; a drag with the right button moves nothing.
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell(0, 3));
    // The release lies above the viewport, over the header, and the row ends up as row 1, directly
    // below the captions.
    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cell(0, 1).x(), -10));
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "zwei", "drei", "eins"}));
    QTest::mousePress(m_grid->viewport(), Qt::RightButton, Qt::NoModifier, cell(0, 1));
    QTest::mouseRelease(m_grid->viewport(), Qt::RightButton, Qt::NoModifier, cell(0, 3));
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "zwei", "drei", "eins"}));
}

TEST_F(GridEditingTest, EveryEditorChangeIsStoredAtOnce) {
    std::vector<std::pair<int, int>> stored;
    std::vector<std::string> seen;
    QObject::connect(m_grid, &TSortGrid::editTextStored, m_grid, [&](int col, int row) {
        stored.emplace_back(col, row);
        // The cell is read inside the slot, which proves that the new text is already in the table
        // when the signal arrives.
        seen.push_back(m_table.cell(col, row));
    });
    m_grid->setRow(2);
    m_grid->setCol(4);
    QLineEdit* editor = type(QStringLiteral("ok"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"o", "ok"}));
    EXPECT_EQ(stored, (std::vector<std::pair<int, int>>{{4, 2}, {4, 2}}));
    EXPECT_TRUE(m_table.TableModified);
    EXPECT_EQ(editor->text(), QStringLiteral("ok"));
    // Storing the text must not reload the editor, or the cursor would jump while the user types.
    EXPECT_EQ(editor->cursorPosition(), 2);
}

TEST_F(GridEditingTest, TheEditorTakesTheMaskItsOwnerGives) {
    QObject::connect(m_grid, &TSortGrid::editMaskWanted, m_grid, [](int col, int, std::string& mask) {
        if (col == 4) {
            mask = editmask::kDateTimeMask;
        }
    });
    // Taken from the current locale, so the expected text is built from its separators instead of
    // being spelled out.
    const cellconv::Conventions conventions = cellconv::systemConventions();
    m_grid->setRow(1);
    m_grid->setCol(4);
    // Twelve digits without separators: the mask supplies those and the cursor skips over them.
    QLineEdit* editor = type(QStringLiteral("241220241830"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->inputMask(),
              QString::fromStdString(editmask::toInputMask(editmask::kDateTimeMask, conventions)) + ";_");
    // The first piece is made a std::string because adding a char to a plain literal would move a
    // pointer instead of appending.
    const std::string expected = std::string("24") + conventions.dateSeparator + "12" + conventions.dateSeparator +
                                 "2024 18" + conventions.timeSeparator + "30";
    EXPECT_EQ(m_table.cell(4, 1), expected);
    // Letters find no place in the mask.
    QTest::keyClick(editor, 'x');
    EXPECT_EQ(m_table.cell(4, 1), expected);
    QTest::keyClick(editor, Qt::Key_Return);

    // No mask was given for this column, so its editor must not inherit the one used before.
    m_grid->setCol(3);
    ASSERT_NE(type(QStringLiteral("x")), nullptr);
    EXPECT_TRUE(openEditor()->inputMask().isEmpty());
}

// Typing stores at once, so validation comes after the fact: the slot receives the new value, and
// setting valid to false makes the grid put the old text back. Three ways of leaving the cell are
// tried with both answers.
TEST_F(GridEditingTest, LeavingAChangedCellValidatesItAndNoRestoresTextAndModified) {
    struct Call {
        int col;
        int row;
        std::string value;
    };
    std::vector<Call> calls;
    // Captured by reference, so each case can change the answer of the one connected slot.
    bool answer = true;
    QObject::connect(m_grid, &TSortGrid::cellValidate, m_grid, [&](int col, int row, std::string& value, bool& valid) {
        EXPECT_TRUE(valid);
        calls.push_back({col, row, value});
        valid = answer;
    });
    const struct {
        const char* how;
        bool answer;
    } cases[] = {{"click", false}, {"enter", false}, {"focus", false},
                 {"click", true},  {"enter", true},  {"focus", true}};
    for (const auto& c : cases) {
        m_table.loadText(kHeaderLine + "\tzwei\ta@x\tB\r\n\tdrei\tb@x\tC\r\n", '\t');
        // The focus cases leave the focus in the other control, so it has to return before typing.
        m_grid->setFocus();
        m_grid->setRow(1);
        m_grid->setCol(1);
        calls.clear();
        answer = c.answer;
        QLineEdit* editor = type(QStringLiteral("neu"));
        ASSERT_NE(editor, nullptr);
        // Confirms that typing set the flag, without which the check after a refusal would prove
        // nothing.
        ASSERT_TRUE(m_table.TableModified);
        const std::string how = c.how;
        if (how == "click") {
            QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell(2, 2));
        } else if (how == "enter") {
            QTest::keyClick(editor, Qt::Key_Return);
        } else {
            m_other->setFocus();
        }
        ASSERT_EQ(calls.size(), 1u) << how;
        EXPECT_EQ(calls[0].col, 1);
        EXPECT_EQ(calls[0].row, 1);
        EXPECT_EQ(calls[0].value, "neu");
        EXPECT_EQ(m_table.cell(1, 1), c.answer ? "neu" : "zwei") << how;
        // A refusal takes back the modified flag as well as the text, so the table counts as
        // untouched again.
        EXPECT_EQ(m_table.TableModified, c.answer) << how;
        // Validated once: moving on asks nothing more.
        m_grid->setFocus();
        m_grid->setRow(2);
        EXPECT_EQ(calls.size(), 1u) << how;
    }

    // A cell left unchanged is not validated, nor one whose text came back to the remembered one.
    calls.clear();
    m_grid->setRow(1);
    m_grid->setRow(2);
    // Row 2 is current, so its remembered text is "drei". The cell changes and changes back, and
    // leaving it compares texts, not the number of writes.
    m_table.setCell(1, 2, "anders");
    m_table.setCell(1, 2, "drei");
    m_grid->setRow(1);
    EXPECT_TRUE(calls.empty());
}

// The typed "x" replaces "zwei" in row 1. Sorting by subject gives C, B, A, so the edited row with
// subject B moves to row 2. Had the grid remembered just the position, it would compare and
// restore the wrong template.
TEST_F(GridEditingTest, TheRememberedCellFollowsItsRowWhenRowsMove) {
    std::vector<std::string> values;
    QObject::connect(m_grid, &TSortGrid::cellValidate, m_grid, [&](int, int row, std::string& value, bool& valid) {
        values.push_back(std::to_string(row) + ":" + value);
        valid = false;
    });
    m_grid->setRow(1);
    m_grid->setCol(1);
    QLineEdit* editor = type(QStringLiteral("x"));
    ASSERT_NE(editor, nullptr);
    // Closes the editor first, since no sort takes place while a cell is edited; the "x" stays in
    // the table because it was stored when typed.
    QTest::keyClick(editor, Qt::Key_Escape);
    // zwei+x moves to the end by the sort; leaving it asks about that row and restores it there.
    m_grid->SortByColumn(3, TSortDirection::Descending);
    EXPECT_EQ(m_grid->Row(), 2);
    m_grid->setRow(1);
    // One call, for row 2 with the text "x"; the refusal then restores "zwei" in that row.
    EXPECT_EQ(values, (std::vector<std::string>{"2:x"}));
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "drei", "zwei", "eins"}));
}

// For each cell the grid first asks for its format and then draws it. Switching default drawing
// off in the first slot hands the cell to the drawCell slot, which switches it on again so that
// the cells of other columns are drawn as usual.
TEST_F(GridEditingTest, ColumnZeroIsDrawnByItsHandlerWhileDefaultDrawingIsOff) {
    // A set, so a cell painted more than once still counts once.
    std::set<std::pair<int, int>> drawn;
    QObject::connect(m_grid, &TSortGrid::cellFormatWanted, m_grid, [this](int col, int, QStyle::State) {
        if (col == 0) {
            m_grid->setDefaultDrawing(false);
        }
    });
    QObject::connect(m_grid, &TSortGrid::drawCell, m_grid, [&](int col, int row, const QRect& rect, QStyle::State) {
        m_grid->setDefaultDrawing(true);
        drawn.emplace(col, row);
        EXPECT_EQ(rect, m_grid->visualRect(m_table.index(row, col)));
        ASSERT_NE(m_grid->Canvas(), nullptr);
        if (m_table.cell(col, row) == "#") {
            // Inset by two pixels on each side, which leaves the cell's centre, sampled below,
            // inside the red area.
            m_grid->Canvas()->fillRect(rect.adjusted(2, 2, -2, -2), Qt::red);
        }
    });
    m_grid->setColWidth(0, 18);
    // Grabbing paints the viewport immediately, so both slots have run when the call returns.
    const QImage image = m_grid->viewport()->grab().toImage();
    EXPECT_EQ(drawn, (std::set<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}}));
    EXPECT_EQ(image.pixelColor(cell(0, 2)), QColor(Qt::red));
    EXPECT_NE(image.pixelColor(cell(0, 1)), QColor(Qt::red));
    // The painter is offered during painting and withdrawn afterwards.
    EXPECT_EQ(m_grid->Canvas(), nullptr);
    EXPECT_TRUE(m_grid->DefaultDrawing());
}

} // namespace

namespace {

TEST_F(GridEditingTest, ALeftPressOnAColumnBorderResizesAndNeitherSortsNorMoves) {
    const int width = m_grid->ColWidth(1);
    // The last pixel of column 1: its left edge plus its width less one.
    const QPoint border(header()->sectionViewportPosition(1) + width - 1, header()->height() / 2);
    // Makes sure the press really hits the resize zone; elsewhere it would start a column drag and
    // the test would check something else.
    ASSERT_TRUE(static_cast<GridHeader*>(header())->onResizeHandle(border.x()));
    QTest::mousePress(header()->viewport(), Qt::LeftButton, Qt::NoModifier, border);
    QTest::mouseMove(header()->viewport(), border + QPoint(25, 0));
    QTest::mouseRelease(header()->viewport(), Qt::LeftButton, Qt::NoModifier, border + QPoint(25, 0));
    EXPECT_EQ(m_grid->ColWidth(1), width + 25);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "zwei", "drei", "eins"}));
    EXPECT_EQ(m_table.cell(2, 0), "Empf\xE4nger");

    // The other buttons do not resize: they sort by the column under the pointer.
    const QPoint newBorder = border + QPoint(25, 0);
    // Column 1 grew by 25 pixels, so this point is again its last pixel. A right click there sorts
    // that column descending: "zwei", "eins", "drei".
    QTest::mouseClick(header()->viewport(), Qt::RightButton, Qt::NoModifier, newBorder);
    EXPECT_EQ(m_grid->ColWidth(1), width + 25);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Beschreibung", "zwei", "eins", "drei"}));
}

} // namespace
