// The header's picture: the band's background, then each visible column's cell with its hot or
// pressed tint, bottom line and separator, its caption in the header font and the 29 x 9 sort
// glyph on the sort column.
#include "base_tree.h"
#include "header.h"
#include "painting.h"

#include "drawing_canvas.h"

#include "components/controls/window_services.h"

#include <algorithm>

namespace arbolix {

namespace {

constexpr int32_t SortGlyphWidth = 29, SortGlyphHeight = 9;

void FillTinted(zendra::TZendraDrawingCanvas &canvas, const tvui::TRect &rect, TColor color, uint8_t alpha) {
    canvas.SetFill(ColorToWebColor(color, alpha));
    FillRectColor(canvas, rect);
}

} // namespace

void TATHeader::PaintHeader(zendra::TZendraDrawingCanvas &canvas, int32_t clientWidth) {
    const int32_t height = HeightValue;
    if (height <= 0 || clientWidth <= 0)
        return;
    FillTinted(canvas, {0, 0, clientWidth, height}, Background, 255);
    const TColumnIndex last = ColumnsValue->GetLastVisibleColumn();
    for (TColumnIndex column = ColumnsValue->GetFirstVisibleColumn(); column >= 0;
         column = ColumnsValue->GetNextVisibleColumn(column)) {
        const TArbolixTreeColumn &item = (*ColumnsValue)[column];
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        if (right <= 0 || left >= clientWidth)
            continue;
        const tvui::TRect cell{left, 0, right, height};
        canvas.SaveState();
        canvas.ClipRect(static_cast<float>(left), 0, static_cast<float>(right - left), static_cast<float>(height));
        FillTinted(canvas, cell, Background, 255);
        const bool pressed = column == Down;
        const bool hot = column == Hover && HasOption(hoHotTrack) && Owner->IsControlEnabled();
        if (pressed || hot)
            FillTinted(canvas, cell, clHighlight, pressed ? 32 : 16);
        FillTinted(canvas, {left, height - 1, right, height}, clSystemColor | 16, 100); // clBtnShadow
        const bool rightBorder =
            !(column == last && HasOption(hoAutoResize) && Style != TATHeaderStyle::hsThickButtons);
        if (rightBorder && height >= 9)
            FillTinted(canvas, {right - 1, 4, right, height - 4}, clSystemColor | 16, 100);
        const bool sortGlyph = HasOption(hoShowSortGlyphs) && column == Sort && Direction != TSortDirection::sdNone;
        const int32_t margin = item.Margin();
        int32_t textRight = right - margin;
        if (sortGlyph) {
            const int32_t glyphLeft = right - margin - SortGlyphWidth;
            const int32_t glyphTop = (height - SortGlyphHeight) / 2;
            Owner->TreeRenderer().DrawSortGlyph(
                canvas, {glyphLeft, glyphTop, glyphLeft + SortGlyphWidth, glyphTop + SortGlyphHeight},
                Direction == TSortDirection::sdDescending);
            textRight = glyphLeft - item.Spacing();
        }
        LclFontToZendraFont(canvas, Font);
        canvas.Font.Color =
            ColorToWebColor(hot ? Owner->Colors().Get(HeaderHotColor) : Owner->Colors().HeaderFontColor());
        const TAlignment alignment = item.HasOption(coUseCaptionAlignment) ? item.CaptionAlignment : item.Alignment;
        const uint8_t horizontal = alignment == TAlignment::taLeftJustify    ? 0
                                   : alignment == TAlignment::taRightJustify ? 1
                                                                             : 2;
        std::string caption;
        const float available = static_cast<float>(std::max(1, textRight - left - margin));
        canvas.EllipsizeText(caption, item.Text(), available);
        canvas.DrawTextLine(static_cast<float>(left + margin), 0, available, static_cast<float>(height), caption,
                            horizontal, 5);
        canvas.RestoreState();
    }
}

} // namespace arbolix
