#pragma once

#include <QPoint>
#include <QRect>

#include <string>

// The state icon that column 0 shows instead of its text.
namespace stateicon {

/// The image of the state icons that marks a disabled template: the red no-entry sign.
inline constexpr int kDisabledImage = 3;
inline constexpr int kSize = 16;

/// Whether a cell shows the no-entry sign: column 0 of any row but row 0, holding exactly "#".
bool showsDisabled(int col, int row, const std::string& text);

/// Where the sign's top-left corner goes in a cell: centred across, and (Height + 17) / 2 above the cell's
/// bottom edge (just below its last pixel), both halves rounded toward zero. In a cell 18 wide and 17 high
/// that is one pixel right of its left edge, flush with its top.
QPoint topLeft(const QRect& cell);

} // namespace stateicon
