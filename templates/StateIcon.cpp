#include "templates/StateIcon.h"

namespace stateicon {

bool showsDisabled(int col, int row, const std::string& text) {
    return col == 0 && row != 0 && text == "#";
}

QPoint topLeft(const QRect& cell) {
    const int bottom = cell.top() + cell.height(); // the edge below the cell's last pixel
    return {cell.left() + (cell.width() - kSize) / 2, bottom - (cell.height() + 17) / 2};
}

} // namespace stateicon
