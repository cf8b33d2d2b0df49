// Which cells of a grid are taken: a matrix of rows by columns that grows on demand (at least
// doubling a dimension that is too small), cells outside it counting as free.
#pragma once

#include <cstdint>
#include <vector>

namespace zendra {

class TZendraGridOccupancy {
public:
    std::vector<std::vector<bool>> Cells; // [row][column], RowCapacity x ColumnCapacity
    int32_t RowCount = 0, ColumnCount = 0;
    int32_t RowCapacity = 0, ColumnCapacity = 0;

    void Clear();
    void EnsureSize(int32_t rows, int32_t columns);
    void Mark(int32_t rowStart, int32_t columnStart, int32_t rowEnd, int32_t columnEnd);
    bool IsOccupied(int32_t rowStart, int32_t columnStart, int32_t rowEnd, int32_t columnEnd) const;
};

} // namespace zendra
