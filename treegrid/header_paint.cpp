// The header's picture: the band's background, with hoGroupView one caption over each run of
// adjacent columns that share a group text, then each visible column's cell with its hot or
// pressed tint, bottom line and separator, its check box, its caption in the header font, the
// 29 x 9 sort glyph on the sort column and the drop mark while another column is dragged over it.
#include "base_tree.h"
#include "header.h"
#include "painting.h"
#include "tree_paint.h"

#include "drawing_canvas.h"

#include "components/controls/window_services.h"

#include <algorithm>

namespace arbolix {

namespace {

constexpr int32_t SortGlyphWidth = 29, SortGlyphHeight = 9;
constexpr TColor clBtnShadow = clSystemColor | 16;

void FillTinted(zendra::TZendraDrawingCanvas &canvas, const tvui::TRect &rect, TColor color, uint8_t alpha) {
    canvas.SetFill(ColorToWebColor(color, alpha));
    FillRectColor(canvas, rect);
}

// The default cell background: the header colour, a tint when hot or pressed, the bottom line and
// the separator at the right edge.
void PaintCellBackground(zendra::TZendraDrawingCanvas &canvas, const tvui::TRect &cell, TColor background, bool hot,
                         bool pressed, bool rightBorder) {
    FillTinted(canvas, cell, background, 255);
    if (pressed || hot)
        FillTinted(canvas, cell, clHighlight, pressed ? 32 : 16);
    FillTinted(canvas, {cell.Left, cell.Bottom - 1, cell.Right, cell.Bottom}, clBtnShadow, 100);
    if (rightBorder && cell.Height() >= 9)
        FillTinted(canvas, {cell.Right - 1, cell.Top + 4, cell.Right, cell.Bottom - 4}, clBtnShadow, 100);
}

} // namespace

void TATHeader::PaintHeader(zendra::TZendraDrawingCanvas &canvas, int32_t clientWidth) {
    const int32_t height = HeightValue;
    if (height <= 0 || clientWidth <= 0)
        return;
    FillTinted(canvas, {0, 0, clientWidth, height}, Background, 255);
    if (HasOption(hoGroupView))
        PaintGroupCaptions(canvas, clientWidth);
    const TColumnIndex last = ColumnsValue->GetLastVisibleColumn();
    for (TColumnIndex column = ColumnsValue->GetFirstVisibleColumn(); column >= 0;
         column = ColumnsValue->GetNextVisibleColumn(column)) {
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        if (right <= 0 || left >= clientWidth)
            continue;
        PaintCell(canvas, column, {left, CellTop(), right, height}, column == last);
    }
}

void TATHeader::PaintGroupCaptions(zendra::TZendraDrawingCanvas &canvas, int32_t clientWidth) {
    const int32_t top = 0, bottom = HeightValue / 2;
    TArbolixTreeColumns &columns = *ColumnsValue;
    for (TColumnIndex column = columns.GetFirstVisibleColumn(); column >= 0;) {
        const std::string &group = columns[column].GroupText;
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        TColumnIndex next = columns.GetNextVisibleColumn(column);
        // One caption over the run of adjacent columns with the same text.
        while (!group.empty() && next >= 0 && columns[next].GroupText == group) {
            int32_t nextLeft = 0;
            ClientBounds(next, nextLeft, right);
            next = columns.GetNextVisibleColumn(next);
        }
        column = next;
        if (group.empty() || right <= 0 || left >= clientWidth)
            continue;
        const tvui::TRect cell{left, top, right, bottom};
        canvas.SaveState();
        canvas.ClipRect(static_cast<float>(left), 0, static_cast<float>(right - left), static_cast<float>(bottom));
        PaintCellBackground(canvas, cell, Background, false, false, true);
        TATFont font = Font;
        font.Style |= zendra::kFontBold;
        LclFontToZendraFont(canvas, font);
        canvas.Font.Color = ColorToWebColor(Owner->Colors().HeaderFontColor());
        std::string caption;
        canvas.EllipsizeText(caption, group, static_cast<float>(std::max(1, right - left - 8)));
        canvas.DrawTextLine(static_cast<float>(left + 4), 0, static_cast<float>(std::max(1, right - left - 8)),
                            static_cast<float>(bottom), caption, 2, 5);
        canvas.RestoreState();
    }
}

void TATHeader::PaintCell(zendra::TZendraDrawingCanvas &canvas, TColumnIndex column, const tvui::TRect &cell,
                          bool last) {
    const TArbolixTreeColumn &item = (*ColumnsValue)[column];
    const int32_t left = cell.Left, right = cell.Right, height = cell.Height();
    const bool dragging = (StatesValue & hsDragging) != 0;
    canvas.SaveState();
    canvas.ClipRect(static_cast<float>(left), static_cast<float>(cell.Top), static_cast<float>(right - left),
                    static_cast<float>(height));
    const int32_t cellTop = cell.Top;
    const tvui::TRect &box = cell;
    const bool pressed = column == Down && !ColumnsValue->CheckBoxHit;
    const bool hot =
        column == Hover && HasOption(hoHotTrack) && item.HasOption(coEnabled) && Owner->IsControlEnabled() && !dragging;
    const bool rightBorder = !(last && HasOption(hoAutoResize) && Style != TATHeaderStyle::hsThickButtons);
    PaintCellBackground(canvas, box, Background, hot, pressed, rightBorder);
    const int32_t margin = item.Margin();
    int32_t textLeft = left + margin, textRight = right - margin;
    if (HasOption(hoShowSortGlyphs) && column == Sort && Direction != TSortDirection::sdNone) {
        const int32_t glyphLeft = right - margin - SortGlyphWidth;
        const int32_t glyphTop = cellTop + (height - SortGlyphHeight) / 2;
        Owner->TreeRenderer().DrawSortGlyph(
            canvas, {glyphLeft, glyphTop, glyphLeft + SortGlyphWidth, glyphTop + SortGlyphHeight},
            Direction == TSortDirection::sdDescending);
        textRight = glyphLeft - item.Spacing();
    }
    TArbolixTreeColumn &drawn = (*ColumnsValue)[column];
    drawn.GlyphRect = {};
    if (HasOption(hoShowImages) && item.CheckBox) {
        const tvui::TSize size = Owner->GetCheckImageSize();
        const int32_t top = cellTop + (height - size.Height) / 2;
        const int32_t index = CheckImageIndex(item.CheckType, item.CheckState,
                                              item.HasOption(coEnabled) && Owner->IsControlEnabled(), hot);
        drawn.GlyphRect = tvui::TRect::Bounds(textLeft, top, size.Width, size.Height);
        Owner->TreeRenderer().DrawCheckBox(canvas, drawn.GlyphRect, index);
        textLeft += size.Width + item.Spacing();
    }
    LclFontToZendraFont(canvas, Font);
    canvas.Font.Color = ColorToWebColor(hot ? Owner->Colors().Get(HeaderHotColor) : Owner->Colors().HeaderFontColor());
    const TAlignment alignment = item.HasOption(coUseCaptionAlignment) ? item.CaptionAlignment : item.Alignment;
    const uint8_t horizontal = alignment == TAlignment::taLeftJustify    ? 0
                               : alignment == TAlignment::taRightJustify ? 1
                                                                         : 2;
    std::string caption;
    const float available = static_cast<float>(std::max(1, textRight - textLeft));
    canvas.EllipsizeText(caption, item.Text(), available);
    canvas.DrawTextLine(static_cast<float>(textLeft), static_cast<float>(cellTop), available,
                        static_cast<float>(height), caption, horizontal, 5);
    if (dragging && column == ColumnsValue->DropTarget && column != ColumnsValue->DragIndex &&
        item.HasOption(coShowDropMark))
        Owner->DoPaintHeaderDropMark(canvas, box,
                                     ColumnsValue->DropBefore ? TATDropMarkMode::dmmLeft : TATDropMarkMode::dmmRight);
    canvas.RestoreState();
}

} // namespace arbolix
