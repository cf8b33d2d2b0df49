// Helpers of the table tests: lengths, and a grid filled row by row from a compact description.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "render_box.h"
#include "table_grid.h"

namespace zendra::test {

inline TZendraCssLength Px(float value) {
    TZendraCssLength length;
    MakeCssLength(length, value, cssUnitsPx);
    return length;
}

inline TZendraCssLength Pct(float value) {
    TZendraCssLength length;
    MakeCssLength(length, value, cssUnitsPercentage);
    return length;
}

inline TZendraCssLength Auto() {
    TZendraCssLength length;
    MakeCssPredefined(length, 0);
    return length;
}

// A grid of auto columns with the given min- and max-content widths, finished.
inline void MakeColumns(TZendraTableGrid &grid, const std::vector<std::pair<float, float>> &measures) {
    static TZendraRenderBox cell(nullptr, bkBlock);
    grid.AddRow(nullptr, Auto());
    for (size_t i = 0; i < measures.size(); ++i)
        grid.AddCell(&cell, 1, 1, {}, Auto(), Auto());
    grid.Finish();
    for (size_t i = 0; i < measures.size(); ++i) {
        grid.ColumnAt(int32_t(i)).MinWidth = measures[i].first;
        grid.ColumnAt(int32_t(i)).MaxWidth = measures[i].second;
    }
}

} // namespace zendra::test
