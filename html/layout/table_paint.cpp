// Painting a table through its grid, since its parts and cells sit in the table's content
// coordinates rather than their parents': captions, then the backgrounds of column groups,
// columns, row groups and rows from the bottom up, then the cells row by row. Collapsed borders
// are no separate step: each cell draws its own, and the later cell lies on top where they overlap.
#include "background_paint.h"
#include "element_painting.h"
#include "table_boxes.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra {

namespace {

constexpr uint8_t kLayerBlocks = 1;

void DrawOwnBox(TZendraRenderBox &box, TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip) {
    if (ElementDrawer && box.Element)
        ElementDrawer(*box.Element, canvas, x, y, clip, box);
}

} // namespace

void TZendraRenderTable::Paint(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip, uint8_t layer,
                               int32_t z) {
    if (!Grid)
        return;
    // No scroll offset moves the table's content.
    const float ox = x + X, oy = y + Y;
    for (TZendraRenderBox *caption : Grid->Captions) {
        if (caption->IsHidden())
            continue;
        if (layer == kLayerBlocks && caption->IsVisible())
            DrawOwnBox(*caption, canvas, ox, oy, clip);
        caption->Paint(canvas, ox, oy, clip, layer, z);
    }
    if (layer == kLayerBlocks) {
        ForEachColumn(kColumnsPaintGroups, 0, canvas, ox, oy, clip);
        ForEachColumn(kColumnsPaintColumns, 0, canvas, ox, oy, clip);
        for (size_t i = 0; i < Children.size(); ++i) {
            const int32_t display = Child(i).Display();
            if (IsRowGroupDisplay(display))
                PaintTablePartBackground(canvas, ox, oy, clip, Child(i));
        }
        // A row's background lies under each cell that starts in the row.
        for (const TZendraTableRow &row : Grid->Rows)
            if (row.Box && row.Box->IsVisible())
                DrawOwnBox(*row.Box, canvas, ox, oy, clip);
    }
    for (auto &slots : Grid->Cells)
        for (TZendraTableCell &slot : slots) {
            if (!slot.Box || slot.Box->IsHidden())
                continue;
            if (layer == kLayerBlocks && slot.Box->IsVisible())
                DrawOwnBox(*slot.Box, canvas, ox, oy, clip);
            slot.Box->Paint(canvas, ox, oy, clip, layer, z);
        }
}

void TZendraRenderTable::PaintTablePartBackground(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip,
                                                  TZendraRenderBox &box) {
    const TZendraHtmlTag *element = AsHtmlTag(box.Element);
    TZendraContainer *host = GetContainer();
    const TZendraBackground *background = element ? ElementBackground(*element, false) : nullptr;
    TZendraPosition r = box.GetPos();
    r.SetOrigin(r.X + x, r.Y + y);
    if (!background || !host || r.Width <= 0 || r.Height <= 0 || !box.IsVisible() || !r.Intersects(clip))
        return;
    // Only the background, over the whole rectangle; these parts never draw borders.
    for (int32_t index = background->LayerCount() - 1; index >= 0; --index) {
        TZendraBackgroundLayer layer;
        if (!GetBackgroundLayer(*background, index, r, *element, box, layer, &clip))
            continue;
        layer.BorderBox = layer.ClipBox = r;
        layer.BorderBox.Round();
        layer.ClipBox.Round();
        layer.ImageRect.Round();
        DrawBackgroundLayer(*background, canvas, index, layer, *host, element->Css().Color);
    }
}

} // namespace zendra
