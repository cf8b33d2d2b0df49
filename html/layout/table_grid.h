// The slot matrix of one table: one slot list per row, one record per column and per row, the
// cells with their spans, and the captions. The table box fills it once when the render tree is
// normalised (header groups, then row groups and bare rows in document order, then footer groups)
// and finishes it; table layout, sizing, painting and hit testing read and rewrite its measures.
// The grid refers to boxes but owns none. Records are stored by value.
#pragma once

#include <cstdint>
#include <vector>

#include "css_length.h"
#include "zendra_types.h"

namespace zendra {

class TZendraRenderBox;

// The most slots a table keeps, and the most columns its column spans may add.
constexpr int32_t kMaxTableSlots = 1000000;
constexpr int32_t kMaxTableSpanColumns = 1000000;
// Table lengths and coordinates stay within this magnitude.
constexpr float kTableLengthLimit = 10000000.0f;

// A column or row is auto, a percentage or fixed by its specified width or height.
inline bool IsAutoTableLength(const TZendraCssLength &spec) {
    return spec.IsPredefined;
}
inline bool IsPercentTableLength(const TZendraCssLength &spec) {
    return !spec.IsPredefined && spec.Units == cssUnitsPercentage;
}
inline bool IsFixedTableLength(const TZendraCssLength &spec) {
    return !spec.IsPredefined && spec.Units != cssUnitsPercentage;
}

struct TZendraTableCell {
    TZendraRenderBox *Box = nullptr; // none for a slot another cell covers or a filler
    int32_t ColSpan = 1;
    int32_t RowSpan = 1;
    float MinWidth = 0; // outer min-content width, measured by layout
    float MaxWidth = 0; // outer max-content width
    TZendraMargins Borders;
    TZendraCssLength WidthSpec;
    TZendraCssLength HeightSpec;
};

struct TZendraTableRow {
    float UsedHeight = 0;
    float BorderTop = 0;    // the thinnest top border of the cells starting in the row
    float BorderBottom = 0; // the thinnest bottom border
    float Top = 0;          // whole-pixel edges in the table's content coordinates
    float Bottom = 0;
    float BaseHeight = 0; // the height before the table's extra height is shared out
    TZendraRenderBox *Box = nullptr;
    TZendraCssLength HeightSpec;
};

struct TZendraTableColumn {
    TZendraTableColumn();

    float MinWidth = 0;
    float MaxWidth = 0;
    float UsedWidth = 0;
    float BorderLeft = 0;  // the thinnest left border of the cells starting in the column
    float BorderRight = 0; // the thinnest right border
    float Left = 0;        // whole-pixel edges in the table's content coordinates
    float Right = 0;
    TZendraCssLength WidthSpec; // auto until a cell or a column element gives one
};

// Which measure of a column GetColumnValue and SetColumnValue address.
enum : uint8_t { kColumnMin = 0, kColumnMax = 1, kColumnUsed = 2 };

class TZendraTableGrid {
public:
    int32_t RowCount = 0; // fixed by Finish
    int32_t ColCount = 0;
    std::vector<std::vector<TZendraTableCell>> Cells; // one slot list per row
    std::vector<TZendraTableColumn> Columns;
    std::vector<TZendraTableRow> Rows;
    std::vector<TZendraRenderBox *> Captions; // in the order they were met
    float TopCaptionHeight = 0;
    float BottomCaptionHeight = 0;
    bool HasPercentColumns = false;
    // Per column, the first row no longer covered by a row span from an earlier row.
    std::vector<int32_t> RowSpanEnd;
    int32_t GroupStartRow = 0;
    int32_t ExtraSpanColumns = 0; // the columns column spans added so far

    // Building: rows and their cells, row groups, then Finish once.
    void AddRow(TZendraRenderBox *box, const TZendraCssLength &heightSpec);
    // Places a cell in the last row; there must be one.
    void AddCell(TZendraRenderBox *box, int32_t colSpan, int32_t rowSpan, const TZendraMargins &borders,
                 const TZendraCssLength &widthSpec, const TZendraCssLength &heightSpec);
    bool IsSlotCovered(int32_t row, int32_t column) const;
    // Ends the row group being filled: no row span reaches into the next group.
    void CloseRowGroup();
    // Fixes the counts, fills short rows and makes the column records.
    void Finish();

    // None outside the grid.
    TZendraTableCell *GetCell(int32_t column, int32_t row);
    TZendraTableColumn &ColumnAt(int32_t index) { return Columns[size_t(index)]; }
    TZendraTableColumn GetColumn(int32_t index) const { return Columns[size_t(index)]; }
    void SetColumn(int32_t index, const TZendraTableColumn &column) { Columns[size_t(index)] = column; }
    TZendraTableRow GetRow(int32_t index) const { return Rows[size_t(index)]; }
    void SetRow(int32_t index, const TZendraTableRow &row) { Rows[size_t(index)] = row; }
    const std::vector<TZendraRenderBox *> &GetCaptions() const { return Captions; }
    static float GetColumnValue(const TZendraTableColumn &column, uint8_t which);
    static void SetColumnValue(TZendraTableColumn &column, uint8_t which, float value);

    // Sizing, in the order table layout calls them (table_sizing.cpp). Column ranges outside the
    // grid do nothing.
    void DistributeSpanWidth(float amount, int32_t first, int32_t last, uint8_t which);
    void DistributeSpanMin(float amount, int32_t first, int32_t last) {
        DistributeSpanWidth(amount, first, last, kColumnMin);
    }
    void DistributeSpanMax(float amount, int32_t first, int32_t last) {
        DistributeSpanWidth(amount, first, last, kColumnMax);
    }
    // Changes the used widths by amount in total (which may be negative), never below a minimum.
    void DistributeWidth(float amount, int32_t first, int32_t last);
    void DistributeToAutoColumns(float amount, int32_t first, int32_t last);
    // Sets every used width; answers their sum.
    float ComputeColumnWidths(float available, bool noStretch, bool fixedLayout, float &minTotal, float &maxTotal);
    void PlaceColumns(const TZendraMargins &tableBorders, bool separate, float spacing);
    void PlaceRows(const TZendraMargins &tableBorders, bool separate, float spacing);
    void DistributeHeight(float target);

private:
    bool InRange(int32_t first, int32_t last) const;

    bool LastRowFull = false; // the last row can take no further cell
};

// A plain length clamped to +-10,000,000 in its own unit; keywords, calc and math functions as
// they are.
TZendraCssLength ClampTableLength(const TZendraCssLength &length);
// To the nearest whole number, halves to even, within +-10,000,000.
float RoundTableCoordinate(float value);

} // namespace zendra
