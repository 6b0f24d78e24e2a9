#pragma once
// Column widths of the key grids (the main window's and the import dialog's): ID, owner (the
// rest), flat number, status, timer.

#include <algorithm>
#include <array>

inline std::array<int, 5> KeyGridColumnWidths(int gridWidth, int minOwnerWidth = 0)
{
    return {160, std::max(minOwnerWidth, gridWidth - 362), 80, 80, 80};
}
