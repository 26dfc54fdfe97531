#include "templates/StateIcon.h"

#include <gtest/gtest.h>

namespace {

TEST(StateIcon, PositionInTheCell) {
    const struct {
        QRect cell;
        QPoint topLeft;
    } cases[] = {
        {{0, 0, 18, 17}, {1, 0}}, // the marker column at start-up: one pixel in, flush with the top
        {{0, 34, 18, 17}, {1, 34}},
        {{5, 17, 64, 20}, {29, 19}}, // wider and higher cells: centred across, 2 px below the top
        {{0, 0, 10, 10}, {-3, -3}},  // narrower than the icon: both halves round toward zero
        {{0, 0, 17, 16}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stateicon::topLeft(c.cell), c.topLeft)
            << c.cell.x() << "," << c.cell.y() << " " << c.cell.width() << "x" << c.cell.height();
    }
}

TEST(StateIcon, OnlyDataRowsMarkedExactlyHashShowTheSign) {
    const struct {
        int col;
        int row;
        const char* text;
        bool shows;
    } cases[] = {
        {0, 1, "#", true}, {0, 7, "#", true},   {0, 0, "#", false},  {1, 1, "#", false},
        {0, 1, "", false}, {0, 1, "# ", false}, {0, 1, "##", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stateicon::showsDisabled(c.col, c.row, c.text), c.shows)
            << c.col << "," << c.row << " '" << c.text << "'";
    }
}

} // namespace
