/*
 * Remembers the cells taken by placed grid items so that a search can test a whole area at once:
 * Mark grows the matrix to fit an area before setting its cells, and IsOccupied only reads.
 */
#include "grid_occupancy.h"

#include <algorithm>

namespace zendra {

void TZendraGridOccupancy::Clear() {
    Cells.clear();
    RowCount = ColumnCount = RowCapacity = ColumnCapacity = 0;
}

void TZendraGridOccupancy::EnsureSize(int32_t rows, int32_t columns) {
    RowCount = std::max(RowCount, rows);
    ColumnCount = std::max(ColumnCount, columns);
    // Columns grow before rows, so that rows added below are created at the new width and all rows
    // stay equally long.
    if (ColumnCount > ColumnCapacity) {
        ColumnCapacity = std::max(ColumnCount, 2 * ColumnCapacity);
        for (auto &row : Cells)
            row.resize(size_t(ColumnCapacity));
    }
    if (RowCount > RowCapacity) {
        RowCapacity = std::max(RowCount, 2 * RowCapacity);
        Cells.resize(size_t(RowCapacity), std::vector<bool>(size_t(ColumnCapacity)));
    }
}

void TZendraGridOccupancy::Mark(int32_t rowStart, int32_t columnStart, int32_t rowEnd, int32_t columnEnd) {
    EnsureSize(rowEnd, columnEnd);
    for (int32_t r = std::max(rowStart, 0); r < rowEnd; ++r)
        for (int32_t c = std::max(columnStart, 0); c < columnEnd; ++c)
            Cells[size_t(r)][size_t(c)] = true;
}

bool TZendraGridOccupancy::IsOccupied(int32_t rowStart, int32_t columnStart, int32_t rowEnd, int32_t columnEnd) const {
    // The counts, not the capacities, bound the test; Mark never sets a cell beyond them.
    for (int32_t r = std::max(rowStart, 0); r < std::min(rowEnd, RowCount); ++r)
        for (int32_t c = std::max(columnStart, 0); c < std::min(columnEnd, ColumnCount); ++c)
            if (Cells[size_t(r)][size_t(c)])
                return true;
    return false;
}

} // namespace zendra
