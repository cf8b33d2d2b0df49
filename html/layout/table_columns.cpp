// The column and column-group elements of a table, walked in column order: their width
// attributes give columns without a width of their own one, layout gives their boxes the
// rectangle of the columns they cover, and painting paints their backgrounds under the cells.
#include <algorithm>
#include <cstdlib>

#include "table_boxes.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// One walk over the column elements in one mode. In the width and placing modes Cursor is the
// index of the next grid column, advanced by each element's span; the painting modes leave it
// alone, since they use the rectangles that placing stored.
class TColumnWalk {
public:
    TColumnWalk(TZendraRenderTable &table, uint8_t mode, float yOffset, TZendraCanvas *canvas, float x, float y,
                const TZendraPosition &clip)
        : Table(table), Grid(*table.Grid), Mode(mode), YOffset(yOffset), Canvas(canvas), X(x), Y(y), Clip(clip) {}

    void VisitChildren(TZendraRenderBox &box) {
        for (size_t i = 0; i < box.Children.size(); ++i) {
            TZendraRenderBox &child = box.Child(i);
            const int32_t display = child.Display();
            if (display == cdTableColumnGroup)
                VisitGroup(child);
            else if (display == cdTableColumn)
                VisitColumn(child, false);
            else if (IsColumnContainer(child))
                VisitChildren(child);
        }
    }

private:
    void VisitGroup(TZendraRenderBox &group) {
        // Returning here paints group backgrounds only; the single columns have their own mode, so
        // the caller can put them in a separate layer.
        if (Mode == kColumnsPaintGroups) {
            Table.PaintTablePartBackground(Canvas, X, Y, Clip, group);
            return;
        }
        // Remembered before the columns move Cursor on, so that the group's box covers exactly the
        // columns between.
        const int32_t first = Cursor;
        bool hasColumns = false;
        for (size_t i = 0; i < group.Children.size(); ++i)
            if (group.Child(i).Display() == cdTableColumn) {
                hasColumns = true;
                VisitColumn(group.Child(i), false);
            }
        // A group without column children takes its count from its own span attribute. The flag
        // keeps it from being painted a second time in the column mode.
        if (!hasColumns)
            VisitColumn(group, true); // the group stands for its own columns
        else if (Mode == kColumnsPlace)
            PlaceColumnBox(group, first, Cursor - first);
    }

    void VisitColumn(TZendraRenderBox &box, bool asGroup) {
        if (Mode == kColumnsPaintColumns && !asGroup)
            Table.PaintTablePartBackground(Canvas, X, Y, Clip, box);
        if (Mode == kColumnsPaintGroups || Mode == kColumnsPaintColumns)
            return;
        const int32_t span = box.Element ? GetSpanAttribute(*box.Element, "span", 1000) : 1;
        if (Mode == kColumnsApplyWidths && box.Element)
            ApplyColumnWidthAttribute(*box.Element, span);
        else if (Mode == kColumnsPlace)
            PlaceColumnBox(box, Cursor, span);
        // The sum is taken in 64 bits and capped at kMaxTableSlots, so many large spans cannot
        // overflow the index.
        Cursor = int32_t(std::min<int64_t>(int64_t(Cursor) + span, kMaxTableSlots));
    }

    void ApplyColumnWidthAttribute(const TZendraElement &element, int32_t span) {
        std::string text = TrimChars(element.GetAttribute("width", {}), kTableAttributeSpace);
        if (text.empty())
            return;
        // The percent sign must come off before the number is parsed, so "50%" becomes 50 with
        // percentage units.
        const bool percentage = text.back() == '%';
        if (percentage)
            text.pop_back();
        text = LeadingNumber(text);
        char *end = nullptr;
        const float value = std::strtof(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size())
            return;
        TZendraCssLength length;
        MakeCssLength(length, std::clamp(value, -kTableLengthLimit, kTableLengthLimit),
                      percentage ? cssUnitsPercentage : cssUnitsPx);
        // The width goes to each spanned column, not shared among them, and only where none is set
        // yet. With Cursor 1, span 3 and ColCount 3, columns 1 and 2 are reached.
        for (int32_t k = 0; k < span && Cursor + k < Grid.ColCount; ++k) {
            TZendraTableColumn &column = Grid.ColumnAt(Cursor + k);
            if (column.WidthSpec.IsPredefined)
                column.WidthSpec = length;
        }
    }

    void PlaceColumnBox(TZendraRenderBox &box, int32_t first, int32_t span) {
        // Cleared first so that a column beyond the grid, or a table without rows, gets an empty
        // box and not the rectangle of an earlier layout.
        box.X = box.Y = box.Width = box.Height = 0;
        if (first >= Grid.ColCount || Grid.RowCount == 0)
            return;
        // A span reaching past the table is cut at its last column: first 1 and span 5 in 4
        // columns end at index 3. Width then runs from the first column's left edge to the last
        // one's right edge, including the gaps between.
        const int32_t last = int32_t(std::min<int64_t>(Grid.ColCount, int64_t(first) + span)) - 1;
        box.X = Grid.ColumnAt(first).Left;
        box.Width = Grid.ColumnAt(last).Right - box.X;
        box.Y = Grid.Rows.front().Top + YOffset;
        // The offset moves only the top; the height is a difference of row edges and needs none.
        box.Height = Grid.Rows.back().Bottom - Grid.Rows.front().Top;
    }

    TZendraRenderTable &Table;
    TZendraTableGrid &Grid;
    const uint8_t Mode;
    const float YOffset;
    TZendraCanvas *const Canvas;
    const float X, Y;
    // Held by reference, so the walk must not outlive the caller's rectangle; ForEachColumn uses
    // it only as a temporary.
    const TZendraPosition &Clip;
    int32_t Cursor = 0;
};

} // namespace

void TZendraRenderTable::ForEachColumn(uint8_t mode, float yOffset, TZendraCanvas *canvas, float x, float y,
                                       const TZendraPosition &clip) {
    // Before Normalize there is no grid, and the walk's constructor dereferences it.
    if (!Grid)
        return;
    TColumnWalk(*this, mode, yOffset, canvas, x, y, clip).VisitChildren(*this);
}

} // namespace zendra
