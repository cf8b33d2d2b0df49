// The boxes of tables: the table box, which builds its grid when the render tree is normalised,
// lays the whole table out and paints and hit-tests it through the grid; the box of a row group,
// column or column group; and the row box. Cells and captions are ordinary block containers.
// Below a table box every part, cell and caption box is placed in the table's content coordinates,
// although cells are children of row boxes in the tree.
#pragma once

#include <memory>
#include <string_view>

#include "render_box.h"
#include "table_grid.h"

namespace zendra {

// What ForEachColumn does at each column element.
enum : uint8_t { kColumnsApplyWidths = 0, kColumnsPlace = 1, kColumnsPaintGroups = 2, kColumnsPaintColumns = 3 };

class TZendraRenderTable : public TZendraRenderBox {
public:
    using TZendraRenderBox::TZendraRenderBox;

    std::unique_ptr<TZendraTableGrid> Grid; // none until Normalize
    float BorderSpacingX = 0;               // 0 when borders collapse
    float BorderSpacingY = 0;

    float Layout(float x, float y, const TZendraContainingBlock &constraints, TZendraFormattingContext *context,
                 bool secondPass) override;
    void Paint(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip, uint8_t layer, int32_t z) override;
    TZendraElement *HitTestLayer(float x, float y, float viewX, float viewY, uint8_t layer, int32_t z,
                                 const TZendraHitFilter &filter) override;
    TZendraElement *HitTestChildren(float x, float y) override;
    TZendraElement *FindNearestText(float x, float y) override;
    // Goes on with a nearest-text search that has found best (with its score) so far; (x, y) as
    // for FindNearestText. The general search hands tables over to this.
    void SearchNearestText(float x, float y, TZendraElement *&best, float &bestScore);
    std::unique_ptr<TZendraRenderBox> Normalize() override;
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    float GetGridTop() override { return Grid ? Grid->TopCaptionHeight : 0; }
    float GetGridBottom() override { return Grid ? Grid->BottomCaptionHeight : 0; }
    // The table's background and borders leave its captions out.
    float GetBackgroundTopInset() const override { return Grid ? Grid->TopCaptionHeight : 0; }
    float GetBackgroundBottomInset() const override { return Grid ? Grid->BottomCaptionHeight : 0; }

    // Steps of Normalize.
    void AddRowGroup(TZendraRenderBox &group);
    void AddRowBox(TZendraRenderBox &row);
    void AddCellBox(TZendraRenderBox &row, size_t index);
    // Walks the column and column-group elements in column order (table_columns.cpp); canvas,
    // x, y and clip serve the painting modes only.
    void ForEachColumn(uint8_t mode, float yOffset, TZendraCanvas *canvas, float x, float y,
                       const TZendraPosition &clip);
    // The background of a column, column group or row group over its whole rectangle.
    void PaintTablePartBackground(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip,
                                  TZendraRenderBox &box);
};

// A row group, a column or a column group: positioned by the table, never laid out itself.
class TZendraRenderTablePart : public TZendraRenderBox {
public:
    using TZendraRenderBox::TZendraRenderBox;

    std::unique_ptr<TZendraRenderBox> CreateSame() override;
};

class TZendraRenderTableRow : public TZendraRenderBox {
public:
    using TZendraRenderBox::TZendraRenderBox;

    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    // One rectangle under each cell of the row, stretched by the row's own vertical padding and
    // border, in the table's content coordinates; appended, the list is not cleared.
    void GetInlineBoxes(std::vector<TZendraPosition> &boxes) override;
    // What the element painter reads: the same rectangles.
    void GetInlineBoxes(std::vector<TZendraPosition> &boxes) const override;
};

inline bool IsRowGroupDisplay(int32_t display) {
    return display == cdTableRowGroup || display == cdTableHeaderGroup || display == cdTableFooterGroup;
}

// The white space trimmed from table attributes.
constexpr std::string_view kTableAttributeSpace = " \n\r\t\f";

// The span attribute as a number from 1 to max; a text that is not an integer gives 1.
int32_t GetSpanAttribute(const TZendraElement &element, std::string_view name, int32_t max);
// An anonymous box that only wraps column elements.
bool IsColumnContainer(const TZendraRenderBox &box);

// The box of a table, table part or row for the element.
std::unique_ptr<TZendraRenderItem> MakeTableBox(TZendraElement &element, TZendraBoxKind kind);

} // namespace zendra
