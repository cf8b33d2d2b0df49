// Column and row sizing of a table grid: spanning cells' widths shared over their columns, used
// column widths in the automatic and fixed layouts, the table's extra height shared over its
// rows, and column and row edges on whole pixels for separated and collapsing borders. Sums,
// products and quotients are formed in double precision and stored as float after each step.
#include <algorithm>
#include <cmath>

#include "table_grid.h"

namespace zendra {

namespace {

// The sum is formed in double and rounded to float once. Callers pass differences such as
// double(amount) - given as b, so the subtraction is not rounded to float before it is added.
float Add(float a, double b) {
    return float(double(a) + b);
}

} // namespace

// Clamps to the table limit in both directions, then rounds to a whole pixel. nearbyint follows
// the current rounding mode; in the default one halves go to the even neighbour, so 2.5 gives 2
// and 3.5 gives 4.
float RoundTableCoordinate(float value) {
    if (value >= kTableLengthLimit)
        return kTableLengthLimit;
    if (value < -kTableLengthLimit)
        return -kTableLengthLimit;
    return std::nearbyint(value);
}

// Shares amount in proportion to MaxWidth and adds the shares to the column value that which
// selects: 90 over columns with MaxWidth 10 and 20 adds 30 and 60.
void TZendraTableGrid::DistributeSpanWidth(float amount, int32_t first, int32_t last, uint8_t which) {
    if (!InRange(first, last))
        return;
    // The total is fixed before the loop below writes to the columns, so the shares are measured
    // against one sum even if which selects MaxWidth.
    float total = 0;
    for (int32_t i = first; i <= last; ++i)
        total = Add(total, ColumnAt(i).MaxWidth);
    // Equal shares stand when the MaxWidth total is zero, which also avoids dividing by it.
    float share = float(double(amount) / (last - first + 1));
    float given = 0;
    for (int32_t i = first; i <= last; ++i) {
        TZendraTableColumn &column = ColumnAt(i);
        if (total != 0)
            share = float(double(column.MaxWidth) / total * amount);
        given = Add(given, share);
        SetColumnValue(column, which, Add(GetColumnValue(column, which), share));
    }
    // Rounding can leave the shares a little short of amount; the first column takes the
    // difference.
    if (amount > given) {
        TZendraTableColumn &column = ColumnAt(first);
        SetColumnValue(column, which, Add(GetColumnValue(column, which), double(amount) - given));
    }
}

// Changes UsedWidth by amount in up to three passes: auto columns, then percentage columns, then
// every column in the range. Within a pass the shares follow MaxWidth - MinWidth, so 30 over
// differences of 10 and 20 gives 10 and 20. What a pass does not place moves on to the next.
void TZendraTableGrid::DistributeWidth(float amount, int32_t first, int32_t last) {
    if (!InRange(first, last))
        return;
    std::vector<int32_t> candidates;
    for (int32_t pass = 0; pass < 3; ++pass) {
        candidates.clear();
        for (int32_t i = first; i <= last; ++i) {
            const TZendraCssLength &spec = ColumnAt(i).WidthSpec;
            if (pass == 2 || (pass == 0 && IsAutoTableLength(spec)) || (pass == 1 && IsPercentTableLength(spec)))
                candidates.push_back(i);
        }
        float given = 0;
        if (!candidates.empty()) {
            float flex = 0;
            for (int32_t i : candidates)
                flex = Add(flex, double(ColumnAt(i).MaxWidth) - ColumnAt(i).MinWidth);
            if (flex != 0) {
                for (int32_t i : candidates) {
                    TZendraTableColumn &column = ColumnAt(i);
                    const float share = float((double(column.MaxWidth) - column.MinWidth) / flex * amount);
                    // A share that would end below MinWidth is cut there. When shrinking, given
                    // records only what was taken: UsedWidth 50, MinWidth 40 and a share of -20
                    // leave 40 and add -10 to given, so the other -10 stays for a later pass.
                    if (column.MinWidth > Add(column.UsedWidth, share)) {
                        const double held = double(column.UsedWidth) - column.MinWidth;
                        if (share > 0)
                            given = Add(given, held);
                        else if (share < 0)
                            given = Add(given, -held);
                        column.UsedWidth = column.MinWidth;
                    } else {
                        column.UsedWidth = Add(column.UsedWidth, share);
                        given = Add(given, share);
                    }
                }
                // Pass 0 is left out, so a shortfall among the auto columns goes on to the later
                // passes. From pass 1 on the first candidate takes it, and setting given to amount
                // makes the equality test below end the function.
                if (amount > given && pass > 0) {
                    TZendraTableColumn &column = ColumnAt(candidates.front());
                    column.UsedWidth = Add(column.UsedWidth, double(amount) - given);
                    given = amount;
                }
            } else {
                // The candidates' MaxWidth and MinWidth add up to the same, so no proportion can
                // be formed; the last candidate takes the whole amount and no later pass runs.
                TZendraTableColumn &column = ColumnAt(candidates.back());
                column.UsedWidth = Add(column.UsedWidth, amount);
                given = amount;
            }
        }
        if (given == amount)
            return;
        amount = float(double(amount) - given);
    }
}

// Weighs auto columns by MaxWidth, not by MaxWidth - MinWidth as DistributeWidth does: 60 over
// MaxWidth 100 and 200 adds 20 and 40. DistributeWidth takes over the whole amount when there is
// no auto column or their MaxWidth total is not positive.
void TZendraTableGrid::DistributeToAutoColumns(float amount, int32_t first, int32_t last) {
    if (!InRange(first, last))
        return;
    float total = 0;
    int32_t lastAuto = -1;
    for (int32_t i = first; i <= last; ++i)
        if (IsAutoTableLength(ColumnAt(i).WidthSpec)) {
            total = Add(total, ColumnAt(i).MaxWidth);
            lastAuto = i;
        }
    if (lastAuto < 0 || total <= 0) {
        DistributeWidth(amount, first, last);
        return;
    }
    float given = 0;
    for (int32_t i = first; i <= last; ++i) {
        TZendraTableColumn &column = ColumnAt(i);
        if (!IsAutoTableLength(column.WidthSpec))
            continue;
        const float share = float(double(column.MaxWidth) / total * amount);
        column.UsedWidth = Add(column.UsedWidth, share);
        given = Add(given, share);
    }
    if (amount > given)
        ColumnAt(lastAuto).UsedWidth = Add(ColumnAt(lastAuto).UsedWidth, double(amount) - given);
}

// Sets every UsedWidth and returns the width the columns take. The automatic path starts from the
// specified and minimum widths, then either spreads spare room or rescales the percentage columns;
// the result exceeds available when the minimum widths do not fit.
float TZendraTableGrid::ComputeColumnWidths(float available, bool noStretch, bool fixedLayout, float &minTotal,
                                            float &maxTotal) {
    minTotal = maxTotal = 0;
    HasPercentColumns = false;
    auto usedSum = [this]() {
        float sum = 0;
        for (const TZendraTableColumn &column : Columns)
            sum = Add(sum, column.UsedWidth);
        return sum;
    };
    if (fixedLayout) {
        // The specified widths alone; what the cells hold plays no part.
        float sum = 0;
        int32_t autoCount = 0;
        for (TZendraTableColumn &column : Columns) {
            if (IsAutoTableLength(column.WidthSpec)) {
                column.UsedWidth = 0;
                ++autoCount;
                continue;
            }
            if (IsPercentTableLength(column.WidthSpec)) {
                HasPercentColumns = true;
                column.UsedWidth = column.WidthSpec.CalcPercent(available);
            } else {
                column.UsedWidth = column.WidthSpec.Value;
            }
            sum = Add(sum, column.UsedWidth);
        }
        // What the specified columns leave is split evenly: with 300 available, a 100 column and a
        // 50% column use 250, so two auto columns get 25 each. With nothing left they stay at 0.
        if (autoCount > 0 && available > sum)
            for (TZendraTableColumn &column : Columns)
                if (IsAutoTableLength(column.WidthSpec))
                    column.UsedWidth = float((double(available) - sum) / autoCount);
        minTotal = maxTotal = available;
        return available;
    }
    float used = 0, autoMax = 0, autoMin = 0;
    for (TZendraTableColumn &column : Columns) {
        minTotal = Add(minTotal, column.MinWidth);
        maxTotal = Add(maxTotal, column.MaxWidth);
        if (!IsAutoTableLength(column.WidthSpec)) {
            HasPercentColumns = HasPercentColumns || IsPercentTableLength(column.WidthSpec);
            // A specified width yields to MinWidth: 10% of 300 is 30, but a MinWidth of 45 makes
            // the column 45.
            column.UsedWidth = std::max(column.WidthSpec.CalcPercent(available), column.MinWidth);
        } else {
            column.UsedWidth = column.MinWidth;
            autoMax = Add(autoMax, column.MaxWidth);
            autoMin = Add(autoMin, column.MinWidth);
        }
        used = Add(used, column.UsedWidth);
    }
    if (available == used)
        return used;
    if (available > used) {
        // Swapping autoMin for autoMax in used gives the width with the auto columns at MaxWidth.
        // With used 200, autoMin 50 and autoMax 120 that is 270: at 300 available they reach
        // MaxWidth and 30 is left over, at 240 the spare 40 goes through DistributeWidth.
        if (available >= Add(float(double(used) - autoMin), autoMax)) {
            // Room for every auto column at its max-content width.
            for (TZendraTableColumn &column : Columns)
                if (IsAutoTableLength(column.WidthSpec))
                    column.UsedWidth = column.MaxWidth;
            used = usedSum();
            // With noStretch the columns may stay narrower than available, but a percentage column
            // cancels this and the rest is spread.
            if (available == used || (noStretch && !HasPercentColumns))
                return used;
            DistributeToAutoColumns(float(double(available) - used), 0, ColCount - 1);
        } else {
            DistributeWidth(float(double(available) - used), 0, ColCount - 1);
        }
        return usedSum();
    }
    // The columns do not fit: percentages are rescaled to add up to 100 and share what is left.
    float fixed = 0, pct = 0;
    // Auto columns count as fixed here, at the MinWidth they were given above.
    for (const TZendraTableColumn &column : Columns) {
        if (IsPercentTableLength(column.WidthSpec))
            pct = Add(pct, column.WidthSpec.Value);
        else
            fixed = Add(fixed, column.UsedWidth);
    }
    // Without percentages no column can give way, so the widths stay and run past available. The
    // test also guards the division below.
    if (pct <= 0)
        return used;
    const float factor = float(100.0 / pct);
    float room = float(double(available) - fixed);
    for (const TZendraTableColumn &column : Columns) {
        if (!IsPercentTableLength(column.WidthSpec))
            continue;
        const float q = float(double(factor) * column.WidthSpec.Value);
        // The room grows until each percentage column reaches MinWidth at its rescaled share.
        // Percentages 60 and 90 become 40 and 60; a room of 200 would give 80 and 120, but a
        // MinWidth of 100 on the first raises the room to 250 and the widths to 100 and 150.
        if (q > 0)
            room = std::max(room, float(double(column.MinWidth) * 100 / q));
    }
    used = fixed;
    for (TZendraTableColumn &column : Columns) {
        if (!IsPercentTableLength(column.WidthSpec))
            continue;
        column.UsedWidth = float(double(room) * (double(factor) * column.WidthSpec.Value / 100));
        used = Add(used, column.UsedWidth);
    }
    return used;
}

// Needs final UsedWidth values. x carries the unrounded position, so rounding does not build up:
// three 33.4 columns without spacing or borders get edges at 0, 33, 67 and 100.
void TZendraTableGrid::PlaceColumns(const TZendraMargins &tableBorders, bool separate, float spacing) {
    float x = 0;
    if (separate)
        x = spacing;
    else if (ColCount > 0)
        x = float(double(x) - std::min(tableBorders.Left, Columns.front().BorderLeft));
    for (int32_t i = 0; i < ColCount; ++i) {
        TZendraTableColumn &column = ColumnAt(i);
        // Collapsing neighbours overlap by the narrower of the two borders that meet: 1 and 2 pull
        // this column back by 1.
        if (!separate && i > 0)
            x = float(double(x) - std::min(column.BorderLeft, ColumnAt(i - 1).BorderRight));
        column.Left = RoundTableCoordinate(x);
        x = Add(x, column.UsedWidth);
        column.Right = RoundTableCoordinate(x);
        if (separate)
            x = Add(x, spacing);
    }
}

// Rounding carries from row to row here, unlike in PlaceColumns: three 33.4 rows without spacing
// or borders end at 33, 66 and 99.
void TZendraTableGrid::PlaceRows(const TZendraMargins &tableBorders, bool separate, float spacing) {
    float y = 0;
    if (separate)
        y = spacing;
    else if (!Rows.empty())
        y = float(double(y) - std::min(tableBorders.Top, Rows.front().BorderTop));
    for (size_t i = 0; i < Rows.size(); ++i) {
        TZendraTableRow &row = Rows[i];
        if (!separate && i > 0)
            y = float(double(y) - std::min(row.BorderTop, Rows[i - 1].BorderBottom));
        row.Top = RoundTableCoordinate(y);
        row.Bottom = RoundTableCoordinate(Add(row.UsedHeight, y));
        // The next row starts from this one's rounded bottom.
        y = separate ? Add(row.Bottom, spacing) : row.Bottom;
    }
}

// Grows the rows towards target: percentage rows first, then auto rows evenly, or all rows when
// none is auto. With target 100 and three rows of 20, one 50% and two auto, the first becomes 50
// and the others 25 each.
void TZendraTableGrid::DistributeHeight(float target) {
    float total = 0;
    for (TZendraTableRow &row : Rows) {
        if (IsFixedTableLength(row.HeightSpec) && row.HeightSpec.Value > row.UsedHeight)
            row.UsedHeight = row.HeightSpec.Value;
        // BaseHeight is the floor for the give-back at the end, so it is recorded after the
        // specified height is applied and before any extra is added.
        row.BaseHeight = row.UsedHeight;
        total = Add(total, row.UsedHeight);
    }
    if (total >= target)
        return;
    float extra = float(double(target) - total);
    int32_t autoCount = 0;
    for (TZendraTableRow &row : Rows) {
        if (IsPercentTableLength(row.HeightSpec)) {
            row.UsedHeight = std::max(row.HeightSpec.CalcPercent(target), row.BaseHeight);
            extra = float(double(extra) - (double(row.UsedHeight) - row.BaseHeight));
            // Later percentage rows keep their base height once the extra is gone. autoCount may
            // then be incomplete, but it is read only while extra is positive.
            if (extra <= 0)
                break;
        } else if (IsAutoTableLength(row.HeightSpec)) {
            ++autoCount;
        }
    }
    if (extra > 0) {
        const bool toAuto = autoCount > 0;
        // A grid without rows would otherwise divide by zero.
        if (toAuto || !Rows.empty()) {
            const float share = float(double(extra) / (toAuto ? autoCount : int32_t(Rows.size())));
            for (TZendraTableRow &row : Rows)
                if (!toAuto || IsAutoTableLength(row.HeightSpec))
                    row.UsedHeight = Add(row.UsedHeight, share);
        }
    } else if (extra < 0) {
        // Percentage rows took more than there was: the last ones give it back.
        extra = -extra;
        for (size_t i = Rows.size(); i-- > 0 && extra > 0;) {
            TZendraTableRow &row = Rows[i];
            if (row.UsedHeight <= row.BaseHeight)
                continue;
            // The row covers the whole debt if that leaves it at BaseHeight or above; otherwise it
            // falls to BaseHeight and the row before it is tried.
            if (row.BaseHeight <= float(double(row.UsedHeight) - extra)) {
                row.UsedHeight = float(double(row.UsedHeight) - extra);
                extra = 0;
            } else {
                extra = float(double(extra) - (double(row.UsedHeight) - row.BaseHeight));
                row.UsedHeight = row.BaseHeight;
            }
        }
    }
}

} // namespace zendra
