/*
 * Sorts the rows of a TemplateTable by one column, moves single rows and columns, and checks where
 * every cell ends up. The sort cases put their keys in column 1 and each row's original place in
 * column 2, so that after a sort column 2 spells out the permutation, even among equal keys. A
 * persistent index taken before the change shows whether the model carries the current cell along.
 * Sorting and moving must leave TableModified as it was, whereas loading clears it, so a test that
 * needs the flag set does so after filling the table.
 */
#include "templates/SortTable.h"
#include "templates/TemplateTable.h"

#include <QPersistentModelIndex>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The keys below are written for these conventions: 1.1.2024 18:30 reads as a date with a time,
// and 2,0 is the same number as 2.
const cellconv::Conventions kGerman{'.', ':', ',', cellconv::DateOrder::DayMonthYear};
const TSortOptions kAscending{};
// With false as the last option a-z and A-Z count as equal; the one case that passes true sorts B
// before a and b.
const TSortOptions kDescending{TSortStyle::Automatic, TSortDirection::Descending, false};

// A table with a header row and one data row per key: column 1 holds the key, column 2 the row's original place.
void fill(TemplateTable& table, const std::vector<std::string>& keys) {
    // The leading tab leaves column 0 empty, as the marker column. The header line also matters
    // for the row count: with at least one key the text has two lines, so row 0 stays a fixed row.
    std::string text = "\tKey\tNr\r\n";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        text += "\t" + keys[i] + "\t" + std::to_string(i) + "\r\n";
    }
    table.loadText(text, '\t');
}

// Reads from FixedRows on, so a header is left out, while a table without one yields every row.
std::vector<std::string> column(const TemplateTable& table, int col) {
    std::vector<std::string> cells;
    for (int row = table.FixedRows(); row < table.RowCount(); ++row) {
        cells.push_back(table.cell(col, row));
    }
    return cells;
}

// One table to sort and the outcome. For the keys 2, 10, 1 the result {"2", "0", "1"} means that
// the row from place 2 (key 1) comes first, then place 0 (key 2), then place 1 (key 10).
struct SortCase {
    std::vector<std::string> keys;
    TSortOptions options;
    std::vector<std::string> sorted; // the original places, column 2, after the sort
    TSortStyle style;
};

TEST(SortTable, SortsByTheStyleEveryKeyFits) {
    const SortCase cases[] = {
        // Numbers as numbers; one empty cell makes the column alphabetic.
        {{"2", "10", "1"}, kAscending, {"2", "0", "1"}, TSortStyle::Numeric},
        {{"2", "10", "1"}, kDescending, {"1", "0", "2"}, TSortStyle::Numeric},
        {{"2", "10", "", "1"}, kAscending, {"2", "3", "1", "0"}, TSortStyle::Alphabetic},
        {{"-1,5", "1e1", " 3 "}, kAscending, {"0", "2", "1"}, TSortStyle::Numeric},
        // Dates with optional times, then times.
        {{"24.12.2024", "1.1.2024 18:30", "31.12.2023"}, kAscending, {"2", "1", "0"}, TSortStyle::DateTime},
        {{"1.1.2024 18:30", "1.1.2024 9:00", "1.1.2024"}, kAscending, {"2", "1", "0"}, TSortStyle::DateTime},
        {{"18:30", "9:05", "12:00:01"}, kAscending, {"1", "2", "0"}, TSortStyle::Time},
        {{"18:30", "9:05", "24.12.2024"}, kAscending, {"0", "2", "1"}, TSortStyle::Alphabetic},
        // Only a-z are folded; bytes decide the rest, so umlauts come after Z and '_' after the letters.
        {{"b", "\xC4pfel", "B", "a", "_", "Zebra"}, kAscending, {"3", "0", "2", "5", "4", "1"}, TSortStyle::Alphabetic},
        {{"b", "B", "a"},
         {TSortStyle::Automatic, TSortDirection::Ascending, true},
         {"1", "2", "0"},
         TSortStyle::Alphabetic},
        // Equal keys keep their order in both directions.
        {{"x", "a", "x", "a"}, kAscending, {"1", "3", "0", "2"}, TSortStyle::Alphabetic},
        {{"x", "a", "X", "a"}, kDescending, {"0", "2", "1", "3"}, TSortStyle::Alphabetic},
        {{"2", "1", "2,0", "1"}, kDescending, {"0", "2", "1", "3"}, TSortStyle::Numeric},
    };
    for (const SortCase& c : cases) {
        TemplateTable table;
        fill(table, c.keys);
        // automaticStyle takes pointers, which stay valid here because the cases outlive the loop.
        std::vector<const std::string*> keys;
        for (const std::string& key : c.keys) {
            keys.push_back(&key);
        }
        EXPECT_EQ(sorting::automaticStyle(keys, kGerman), c.style) << c.keys.front();
        SortTableByColumn(table, 1, c.options, 1, kGerman);
        EXPECT_EQ(column(table, 2), c.sorted) << c.keys.front();
        // The header must stay in row 0 whatever the keys are.
        EXPECT_EQ(table.cell(1, 0), "Key");
    }
}

TEST(SortTable, RowsMoveWithAllTheirCellsAndTheCurrentRowFollows) {
    TemplateTable table;
    table.loadText("#\tBeschreibung\tBetreff\r\n\tc\tdrei\r\n#\ta\teins\r\n\tb\tzwei\r\n", '\t');
    const QPersistentModelIndex current = table.index(1, 2);

    // The fourth argument is the row to follow and the result is its new place: c starts in row 1
    // and ends in row 3, behind a and b.
    EXPECT_EQ(SortTableByColumn(table, 1, kAscending, 1, kGerman), 3);
    EXPECT_EQ(table.saveText('\t'), "#\tBeschreibung\tBetreff\r\n#\ta\teins\r\n\tb\tzwei\r\n\tc\tdrei\r\n");
    EXPECT_EQ(current.row(), 3);
    EXPECT_EQ(current.column(), 2);

    // Sorting by the marker column puts the enabled templates first.
    EXPECT_EQ(SortTableByColumn(table, 0, kAscending, 3, kGerman), 2);
    // The empty marker sorts before "#", and b and c, whose markers are equal, keep their order; c
    // therefore moves from row 3 to row 2.
    EXPECT_EQ(column(table, 1), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(SortTable, NeverMarksTheTableModified) {
    // Starting from false catches a sort that sets the flag, starting from true one that clears
    // it.
    for (const bool modified : {false, true}) {
        TemplateTable table;
        fill(table, {"b", "a"});
        table.TableModified = modified;
        SortTableByColumn(table, 1, kAscending, 1, kGerman);
        EXPECT_EQ(column(table, 1), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(table.TableModified, modified);
    }
}

TEST(SortTable, NothingHappensWithFewerThanTwoDataRowsOrOutsideTheTable) {
    TemplateTable one;
    fill(one, {"b"});
    const std::string before = one.saveText('\t');
    // A single data row has nothing to change places with, so the row passed in comes back.
    EXPECT_EQ(SortTableByColumn(one, 1, kDescending, 1, kGerman), 1);
    EXPECT_EQ(one.saveText('\t'), before);

    TemplateTable two;
    fill(two, {"a", "b"});
    // The table has columns 0 to 2, so 3 is the first one beyond its end. A descending sort that
    // ran after all would turn a, b into b, a.
    for (const int col : {-1, 3, 9}) {
        EXPECT_EQ(SortTableByColumn(two, col, kDescending, 2, kGerman), 2);
        EXPECT_EQ(column(two, 1), (std::vector<std::string>{"a", "b"}));
    }
}

TEST(SortTable, WithoutAHeaderRowEveryRowIsSorted) {
    TemplateTable table;
    // Loading one line sets FixedRows to 0, and inserting a row does not bring the header back.
    // Loading both lines at once would make row 0 a header and leave one row to sort.
    table.loadText("b\r\n", '\t');
    table.insertTableRow(1);
    table.setCell(0, 1, "a");
    ASSERT_EQ(table.FixedRows(), 0);
    EXPECT_EQ(SortTableByColumn(table, 0, kAscending, 0, kGerman), 1);
    EXPECT_EQ(column(table, 0), (std::vector<std::string>{"a", "b"}));
}

// The target is the place the row or column has after the move. Moving row 1 to 3 gives a2, a3,
// a1, so the watched cell in row 2 slides up to row 1; moving 2 to 2 changes nothing.
TEST(TableOrder, RowsAndColumnsMoveWithTheirDataAndTheCurrentCellFollows) {
    const std::string text = "\tA\tB\tC\r\n\ta1\tb1\tc1\r\n\ta2\tb2\tc2\r\n\ta3\tb3\tc3\r\n";
    const struct {
        bool rows;
        int from;
        int to;
        const char* expected;
        int currentRow; // where the cell (2, 2) went
        int currentCol;
    } cases[] = {
        {true, 1, 3, "\tA\tB\tC\r\n\ta2\tb2\tc2\r\n\ta3\tb3\tc3\r\n\ta1\tb1\tc1\r\n", 1, 2},
        {true, 3, 1, "\tA\tB\tC\r\n\ta3\tb3\tc3\r\n\ta1\tb1\tc1\r\n\ta2\tb2\tc2\r\n", 3, 2},
        {true, 2, 3, "\tA\tB\tC\r\n\ta1\tb1\tc1\r\n\ta3\tb3\tc3\r\n\ta2\tb2\tc2\r\n", 3, 2},
        {false, 1, 3, "\tB\tC\tA\r\n\tb1\tc1\ta1\r\n\tb2\tc2\ta2\r\n\tb3\tc3\ta3\r\n", 2, 1},
        {false, 3, 2, "\tA\tC\tB\r\n\ta1\tc1\tb1\r\n\ta2\tc2\tb2\r\n\ta3\tc3\tb3\r\n", 2, 3},
        {false, 2, 2, "\tA\tB\tC\r\n\ta1\tb1\tc1\r\n\ta2\tb2\tc2\r\n\ta3\tb3\tc3\r\n", 2, 2},
    };
    for (const auto& c : cases) {
        TemplateTable table;
        table.loadText(text, '\t');
        const QPersistentModelIndex current = table.index(2, 2);
        if (c.rows) {
            table.moveTableRow(c.from, c.to);
        } else {
            table.moveTableColumn(c.from, c.to);
        }
        EXPECT_EQ(table.saveText('\t'), c.expected) << c.rows << c.from << c.to;
        EXPECT_EQ(current.row(), c.currentRow) << c.rows << c.from << c.to;
        EXPECT_EQ(current.column(), c.currentCol) << c.rows << c.from << c.to;
        EXPECT_FALSE(table.TableModified);
    }
}

} // namespace
