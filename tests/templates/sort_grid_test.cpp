#include "templates/ui/TSortGrid.h"

#include "platform/Codec.h"
#include "templates/TemplateTable.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Types text as key presses: the first opens the in-place editor, the rest go into it.
QLineEdit* typeIntoGrid(TSortGrid& grid, const QString& text) {
    // The target moves to the editor as soon as one exists, so the first character reaches it
    // through the grid and the later ones directly. If no key opens an editor, the result is null.
    QWidget* target = &grid;
    for (const QChar ch : text) {
        // Key codes of letters stand for the upper-case form; the character actually typed travels
        // in the event's text.
        QKeyEvent press(QEvent::KeyPress, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &release);
        if (auto* editor = grid.findChild<QLineEdit*>(); editor != nullptr) {
            target = editor;
        }
    }
    return grid.findChild<QLineEdit*>();
}

// The leading tab leaves column 0, the marker column, without a caption, so "Beschreibung" is
// column 1 and "Betreff" column 3.
const std::string kHeaderLine = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n";

class SortGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_grid.setTable(&m_table);
        m_grid.resize(500, 300);
        m_grid.show();
    }

    // Reads the grid's font on each call, so the expected width follows an earlier setFont().
    int advance(const QString& text) const { return m_grid.fontMetrics().horizontalAdvance(text); }

    // visualRect() is in viewport coordinates, hence the grab of the viewport and not of the whole
    // grid, whose header would shift the cut-out.
    QImage cellImage(int row, int col) {
        const QImage all = m_grid.viewport()->grab().toImage();
        return all.copy(m_grid.visualRect(m_table.index(row, col)));
    }

    // Declared before the grid so that it outlives the grid that refers to it.
    TemplateTable m_table;
    TSortGrid m_grid;
};

TEST_F(SortGridTest, ColumnTextWidthIsTheWidestTextOfAllRowsHeaderIncluded) {
    // Column 1 is decided by the last row, column 2 by the header because its other cells are
    // empty, and column 0 by the lone marker.
    m_table.loadText(kHeaderLine + "#\tkurz\t\r\n\tein viel l\xE4ngerer Text\t\r\n", '\t');

    EXPECT_EQ(m_grid.ColumnTextWidth(1), advance(QString::fromUtf16(u"ein viel l\u00E4ngerer Text")));
    EXPECT_EQ(m_grid.ColumnTextWidth(2), advance(QString::fromUtf16(u"Empf\u00E4nger")));
    EXPECT_EQ(m_grid.ColumnTextWidth(0), advance(QStringLiteral("#")));
    // Column numbers just outside either end give zero and no failure.
    EXPECT_EQ(m_grid.ColumnTextWidth(-1), 0);
    EXPECT_EQ(m_grid.ColumnTextWidth(m_table.ColCount()), 0);
}

// Texts made of the same characters differ in width only by kerning: the widest must be found, not one close to it.
TEST_F(SortGridTest, ColumnTextWidthFindsTheWidestOfManySimilarTexts) {
    const std::string letters = "AVAVTeToWaWeYoYoLTPAF.r,y.\"A-G'A\xC4V\xD6T\xE4 %fi7/";
    for (const int pointSize : {8, 11, 24}) {
        QFont font = m_grid.font();
        font.setPointSize(pointSize);
        m_grid.setFont(font);
        for (unsigned seed = 1; seed <= 5; ++seed) {
            // Each pair of seed and size gets its own repeatable sequence, for example 1 * 100 + 8
            // = 108 and 5 * 100 + 24 = 524, so a failure can be reproduced.
            std::mt19937 random(seed * 100 + static_cast<unsigned>(pointSize));
            m_table.setRowCount(300);
            int expected = 0;
            for (int row = 0; row < m_table.RowCount(); ++row) {
                std::string text = letters;
                std::shuffle(text.begin(), text.end(), random);
                m_table.setCell(1, row, text);
                // Latin-1 is enough here: the only characters beyond ASCII are three umlauts,
                // which have the same codes in the ANSI code page.
                expected = std::max(expected, advance(QString::fromLatin1(text.data(), qsizetype(text.size()))));
            }
            EXPECT_EQ(m_grid.ColumnTextWidth(1), expected) << pointSize << " pt, seed " << seed;
        }
    }
}

// The widest text measured one by one, as the widths must come out however the grid finds them. Each text is
// measured once per font (widths: text to width), or the test would take minutes.
int plainColumnWidth(const TSortGrid& grid, const TemplateTable& table, int col,
                     std::unordered_map<std::string, int>& widths) {
    // Passing the grid as the paint device gives metrics for its resolution; other metrics could
    // differ by a few pixels.
    const QFontMetrics metrics(grid.font(), &grid);
    int widest = 0;
    for (int row = 0; row < table.RowCount(); ++row) {
        if (const std::string& text = table.cell(col, row); !text.empty()) {
            // try_emplace() adds an entry only for a text not seen before, and only then is the
            // text measured. The map knows nothing of fonts, so the caller needs a fresh one for
            // each font.
            auto [known, added] = widths.try_emplace(text, 0);
            if (added) {
                known->second = metrics.horizontalAdvance(codec::fromAnsi(text));
            }
            widest = std::max(widest, known->second);
        }
    }
    return widest;
}

// Texts that tie the widest or come close to it in every way but one: the same letters in another order (kerning
// alone differs), other digits, ligatures, umlauts, control characters, empty cells; a few rows and very many.
TEST_F(SortGridTest, ColumnTextWidthEqualsThePlainComputationAtStartAndAfterEdits) {
    // One way of filling the column: a name for failure messages, the number of rows and a
    // generator that returns the text for a row.
    struct Case {
        const char* name;
        int rows;
        std::function<std::string(int row, std::mt19937& random)> text;
    };
    const std::string kerning = "AVAVTeToWaWeYoLTPAF.r,y.\"A-G'A\xC4V\xD6T\xE4 %fi7/ffl";
    const std::vector<Case> cases = {
        {"same letters, other order", 400,
         [&](int, std::mt19937& random) {
             std::string text = kerning;
             std::shuffle(text.begin(), text.end(), random);
             return text;
         }},
        {"other digits, every fifth empty", 3000,
         [](int row, std::mt19937& random) {
             if (row % 5 == 0) {
                 return std::string();
             }
             // The number always has five digits, from 10000 to 99999, and zero to six letters x
             // follow, so many rows differ in their digits alone.
             return "Rechnung %1 f\xFCr Auftrag " + std::to_string(10000 + random() % 90000) + " an Kunde " +
                    std::string(static_cast<std::size_t>(row % 7), 'x');
         }},
        {"control characters among ties", 200,
         [](int row, std::mt19937&) {
             // Rows 7, 57, 107 and 157 get the control characters; the others repeat ten texts
             // that differ in one digit.
             return row % 50 == 7 ? std::string("AV\tAV\x01W") : "WAVE " + std::to_string(row % 10) + " To";
         }},
        {"many rows like templates, the widest last", 10000,
         [](int row, std::mt19937&) {
             const std::string n = std::to_string(row);
             // Row 9999 gets 9999 % 40 = 39 letters a, the largest number possible, and alone gets
             // a W as well. It is the longest text, and a search that stopped early would miss it.
             return "Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung %1 zu Auftrag " + n + ". " +
                    std::string(static_cast<std::size_t>(row % 40), 'a') + (row == 9999 ? "W" : "") +
                    " Mit freundlichen Gr\xFC\xDF"
                    "en";
         }},
    };
    const std::vector<std::pair<QString, int>> fonts = {{QString(), 0},
                                                        {QStringLiteral("DejaVu Serif"), 11},
                                                        {QStringLiteral("DejaVu Sans"), 8},
                                                        {QStringLiteral("DejaVu Sans Mono"), 9},
                                                        {QStringLiteral("DejaVu Sans Condensed"), 23}};
    for (const auto& [family, pointSize] : fonts) {
        QFont font = QApplication::font();
        // An empty family keeps the application's own font; the 0 beside it then serves only the
        // seed and the failure message.
        if (!family.isEmpty()) {
            font.setFamily(family);
            font.setPointSize(pointSize);
        }
        m_grid.setFont(font);
        // Created anew for each font, since widths measured with another font would be wrong; all
        // cases of one font share it.
        std::unordered_map<std::string, int> plainWidths;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << font.family().toStdString() << " " << pointSize);
            std::mt19937 random(static_cast<unsigned>(c.rows + pointSize));
            m_table.setRowCount(c.rows);
            for (int row = 0; row < c.rows; ++row) {
                m_table.setCell(1, row, c.text(row, random));
            }
            // A new font or new texts: the widths of a start-up, then those of keystrokes in cells.
            m_grid.setFont(QFont(font.family(), font.pointSize() + 1));
            // The detour over a font one point larger makes this a real font change and not a
            // repeat of the font already set.
            m_grid.setFont(font);
            ASSERT_EQ(m_grid.ColumnTextWidth(1), plainColumnWidth(m_grid, m_table, 1, plainWidths));
            // Four kinds of edit take turns: cut the last character, lengthen a copied text,
            // repeat a neighbour, halve the widest. If the row picked for cutting is empty, the
            // edit falls through to the last kind.
            for (int edit = 0; edit < 16; ++edit) {
                int row = static_cast<int>(random() % static_cast<unsigned>(c.rows));
                std::string text = m_table.cell(1, row);
                if (edit % 4 == 0 && !text.empty()) {
                    text.pop_back();
                } else if (edit % 4 == 1) {
                    // The added W can push this text past the widest so far, so the column may
                    // have to grow.
                    text = m_table.cell(1, static_cast<int>(random() % static_cast<unsigned>(c.rows))) + "W";
                } else if (edit % 4 == 2) {
                    // Creates a duplicate; the remainder wraps the last row round to row 0.
                    text = m_table.cell(1, (row + 1) % c.rows);
                } else {
                    // The widest text loses its end: one of those that tied it or came close is the widest now.
                    const int widest = plainColumnWidth(m_grid, m_table, 1, plainWidths);
                    const QFontMetrics metrics(m_grid.font(), &m_grid);
                    // Needs no upper bound: the widest width was just taken from these same cells
                    // with equal metrics, so some row matches. The row picked at random above is
                    // replaced by the first such row.
                    for (row = 0; metrics.horizontalAdvance(codec::fromAnsi(m_table.cell(1, row))) != widest;) {
                        ++row;
                    }
                    text = m_table.cell(1, row);
                    text.resize(text.size() / 2);
                }
                m_table.setCell(1, row, text);
                // Compared after every edit, not once at the end, so that a later edit cannot hide
                // a stale width.
                ASSERT_EQ(m_grid.ColumnTextWidth(1), plainColumnWidth(m_grid, m_table, 1, plainWidths))
                    << "edit " << edit;
            }
        }
    }
}

TEST_F(SortGridTest, ColumnTextWidthOfAnEmptyColumnIsZero) {
    m_table.loadText("a\t\tc\r\nd\t\tf\r\n", '\t');
    EXPECT_EQ(m_grid.ColumnTextWidth(1), 0);
}

TEST_F(SortGridTest, ColumnTextWidthFollowsEditsAndTheFont) {
    m_table.loadText(kHeaderLine + "\tx\r\n", '\t');
    const int caption = m_grid.ColumnTextWidth(1);
    ASSERT_GT(caption, 0);

    // Goes through the model's setData() with a QString, unlike the tests that write ANSI text
    // with setCell().
    m_table.setData(m_table.index(1, 1), QStringLiteral("Beschreibung und noch mehr"));
    const int grown = m_grid.ColumnTextWidth(1);
    EXPECT_EQ(grown, advance(QStringLiteral("Beschreibung und noch mehr")));
    EXPECT_GT(grown, caption);

    // The column must shrink as well as grow: with the long text gone, the caption in row 0 is the
    // widest again.
    m_table.setData(m_table.index(1, 1), QStringLiteral("B"));
    EXPECT_EQ(m_grid.ColumnTextWidth(1), caption);

    QFont larger = m_grid.font();
    larger.setPointSize(larger.pointSize() * 3);
    m_grid.setFont(larger);
    EXPECT_EQ(m_grid.ColumnTextWidth(1), advance(QStringLiteral("Beschreibung")));
    EXPECT_GT(m_grid.ColumnTextWidth(1), caption);
}

TEST_F(SortGridTest, MarkerTextIsNeverPainted) {
    m_table.loadText(kHeaderLine + "\t\r\n", '\t');
    m_grid.setColWidth(0, 60);
    m_grid.setColWidth(1, 60);
    const QImage emptyMarker = cellImage(1, 0);
    const QImage emptyText = cellImage(1, 1);

    m_table.setCell(0, 1, "WWWW");
    m_table.setCell(1, 1, "WWWW");
    // The same text is written to both columns. The changed picture of column 1 proves that the
    // comparison would notice painted text.
    EXPECT_EQ(cellImage(1, 0), emptyMarker);
    EXPECT_NE(cellImage(1, 1), emptyText);
}

TEST_F(SortGridTest, CellTextStartsTwoPixelsFromTheLeftAndTop) {
    m_table.loadText(kHeaderLine + "\t\tHx\r\n", '\t');
    m_grid.setColWidth(2, 80);
    // Row 1, column 2 is not the current cell, which is at column 1 after loading, so no focus or
    // selection marks disturb the comparison.
    const QImage cell = cellImage(1, 2);

    // The same text drawn 2 px into a cell of the grid's background, font and text colour.
    QImage expected(cell.size(), cell.format());
    expected.fill(m_grid.palette().color(QPalette::Inactive, QPalette::Base));
    QPainter painter(&expected);
    painter.setFont(m_grid.font());
    painter.setPen(m_grid.palette().color(QPalette::Inactive, QPalette::Text));
    // The rectangle keeps the cell's size but is moved by 2 pixels; whatever sticks out on the
    // right and below is cut off by the image.
    painter.drawText(QRect(QPoint(2, 2), cell.size()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QStringLiteral("Hx"));
    painter.end();
    EXPECT_EQ(cell, expected);
}

TEST_F(SortGridTest, HeaderRowShowsRowZeroWhileItIsFixed) {
    m_table.loadText(kHeaderLine + "\tA\r\n", '\t');
    // Row 0 appears in the header instead of the body, and the current cell starts at the first
    // cell that is not fixed.
    EXPECT_TRUE(m_grid.isRowHidden(0));
    EXPECT_FALSE(m_grid.isRowHidden(1));
    EXPECT_FALSE(m_grid.horizontalHeader()->isHidden());
    EXPECT_EQ(m_grid.horizontalHeader()->sizeHint().height(), TSortGrid::kDefaultRowHeight);
    EXPECT_EQ(m_grid.model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Betreff"));
    EXPECT_EQ(m_grid.Row(), 1);
    EXPECT_EQ(m_grid.Col(), 1);
}

TEST_F(SortGridTest, OneLineFileShowsRowZeroAsAnEditableDataRow) {
    m_table.loadText(kHeaderLine, '\t');
    // With a single line there would be no data row left under a fixed header, so the header
    // disappears and row 0 becomes a normal row.
    EXPECT_FALSE(m_grid.isRowHidden(0));
    EXPECT_TRUE(m_grid.horizontalHeader()->isHidden());
    EXPECT_EQ(m_grid.Row(), 0);

    m_grid.setFocus();
    m_grid.setCol(3);
    QLineEdit* editor = typeIntoGrid(m_grid, QString::fromUtf16(u"Gr\u00FC\u00DFe"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QString::fromUtf16(u"Gr\u00FC\u00DFe"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits through a queued call.
    QCoreApplication::processEvents();

    // The literal is split because the e would otherwise be read as another hex digit of \xDF.
    // What was typed has replaced the old "Betreff".
    EXPECT_EQ(m_table.cell(3, 0), "Gr\xFC\xDF"
                                  "e");
    EXPECT_TRUE(m_table.TableModified);
}

TEST_F(SortGridTest, FixedCellsOpenNoEditor) {
    m_table.loadText(kHeaderLine + "#\tA\r\n", '\t');
    // edit() asks for the editor directly, without a key or a click, so only the cell itself can
    // refuse: first the marker column, then the header row.
    m_grid.edit(m_table.index(1, 0));
    m_grid.edit(m_table.index(0, 1));
    EXPECT_EQ(m_grid.findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(m_table.cell(0, 1), "#");
    EXPECT_FALSE(m_table.TableModified);
}

TEST_F(SortGridTest, KeysNeverMoveTheCurrentCellOntoFixedCells) {
    m_table.loadText(kHeaderLine + "\ta\tb\r\n\tc\td\r\n", '\t');
    m_grid.setFocus();
    // Expected positions after each key, in sequence: every step starts where the last one ended,
    // so entries cannot be reordered. Home stops at column 1 and PageUp at row 1, never at 0.
    const struct {
        Qt::Key key;
        int row;
        int col;
    } cases[] = {{Qt::Key_Left, 1, 1},  {Qt::Key_Up, 1, 1},   {Qt::Key_Home, 1, 1},  {Qt::Key_Down, 2, 1},
                 {Qt::Key_Right, 2, 2}, {Qt::Key_Home, 2, 1}, {Qt::Key_PageUp, 1, 1}};
    for (const auto& c : cases) {
        QTest::keyClick(&m_grid, c.key);
        EXPECT_EQ(m_grid.Row(), c.row) << c.key;
        EXPECT_EQ(m_grid.Col(), c.col) << c.key;
    }
}

TEST_F(SortGridTest, HeaderRowStaysRowZeroWhenRowsAreInsertedOrRemovedAtTheTop) {
    m_table.loadText(kHeaderLine + "\ta\r\n\tb\r\n", '\t');
    // Hiding belongs to position 0 and not to the row's content. The old header moves down to row
    // 1 and becomes visible; after the two deletions "a" is row 0 and is hidden in turn.
    m_table.insertTableRow(0);
    EXPECT_TRUE(m_grid.isRowHidden(0));
    EXPECT_FALSE(m_grid.isRowHidden(1));
    m_table.deleteTableRow(0);
    m_table.deleteTableRow(0);
    EXPECT_TRUE(m_grid.isRowHidden(0));
    EXPECT_FALSE(m_grid.isRowHidden(1));
}

TEST_F(SortGridTest, GridGeometry) {
    m_table.loadText(kHeaderLine + "\ta\r\n", '\t');
    EXPECT_FALSE(m_grid.showGrid());
    EXPECT_EQ(m_grid.rowHeight(1), TSortGrid::kDefaultRowHeight);
    for (int col = 0; col < m_table.ColCount(); ++col) {
        const int width = m_grid.ColumnTextWidth(col) + 10;
        m_grid.setColWidth(col, width);
        EXPECT_EQ(m_grid.ColWidth(col), width);
    }
    m_grid.setColWidth(0, 18);
    EXPECT_EQ(m_grid.ColWidth(0), 18);
    // Column 1 starts exactly where the 18 pixels of column 0 end, so no grid line takes up space
    // between them.
    EXPECT_EQ(m_grid.columnViewportPosition(1), 18);
}

TEST_F(SortGridTest, CurrentCellIsSetInTableCoordinates) {
    m_table.loadText(kHeaderLine + "\ta\tb\r\n\tc\td\r\n", '\t');
    // Rows are counted with the header as row 0, so row 2 and column 2 mean the cell holding "d".
    m_grid.setRow(2);
    m_grid.setCol(2);
    EXPECT_EQ(m_grid.currentIndex(), m_table.index(2, 2));
    EXPECT_EQ(m_grid.Row(), 2);
    EXPECT_EQ(m_grid.Col(), 2);

    // The shorter table has no row 2 any more, so the current row falls back to 1, while column 2
    // still exists and is kept.
    m_table.loadText(kHeaderLine + "\ta\r\n", '\t');
    EXPECT_EQ(m_grid.Row(), 1);
    EXPECT_EQ(m_grid.Col(), 2);
}

} // namespace
