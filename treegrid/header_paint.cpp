// The header's picture: the band's background, with hoGroupView one caption over each run of
// adjacent columns that share a group text, then each visible column's cell with its hot or
// pressed tint, bottom line and separator, its check box, its caption in the header font, the
// 29 x 9 sort glyph on the sort column and the drop mark while another column is dragged over it,
// each part left to the owner when it takes it (hoOwnerDraw, or a vsOwnerDraw column).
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

// With alpha 255 the colour covers what is there; lower values mix with it. At 100 about 39
// percent of the new colour shows.
void FillTinted(zendra::TZendraDrawingCanvas &canvas, const tvui::TRect &rect, TColor color, uint8_t alpha) {
    canvas.SetFill(ColorToWebColor(color, alpha));
    FillRectColor(canvas, rect);
}

// The default cell background: the header colour, a tint when hot or pressed, the bottom line and
// the separator at the right edge.
void PaintCellBackground(zendra::TZendraDrawingCanvas &canvas, const tvui::TRect &cell, TColor background, bool hot,
                         bool pressed, bool rightBorder) {
    // The opaque fill has to come first, as the tint and the lines are laid over it.
    FillTinted(canvas, cell, background, 255);
    // Pressed wins over hot, with twice the alpha.
    if (pressed || hot)
        FillTinted(canvas, cell, clHighlight, pressed ? 32 : 16);
    FillTinted(canvas, {cell.Left, cell.Bottom - 1, cell.Right, cell.Bottom}, clBtnShadow, 100);
    // The separator stops 4 pixels short at the top and bottom. A height of 9 leaves one pixel of
    // line, and 8 would leave none.
    if (rightBorder && cell.Height() >= 9)
        FillTinted(canvas, {cell.Right - 1, cell.Top + 4, cell.Right, cell.Bottom - 4}, clBtnShadow, 100);
}

} // namespace

// Paints from back to front: the band, the group captions, then the cells that show within
// clientWidth.
void TATHeader::PaintHeader(zendra::TZendraDrawingCanvas &canvas, int32_t clientWidth) {
    const int32_t height = HeightValue;
    if (height <= 0 || clientWidth <= 0)
        return;
    // The band behind the cells, the owner's when it takes it.
    THeaderPaintInfo band;
    band.TargetCanvas = &canvas;
    band.PaintRectangle = {0, 0, clientWidth, height};
    THeaderPaintElements taken = 0;
    // Both handlers must be set: one says which parts the owner takes, the other draws them.
    if (HasOption(hoOwnerDraw) && Owner->OnHeaderDrawQueryElements && Owner->OnAdvancedHeaderDraw) {
        Owner->DoHeaderDrawQueryElements(band, taken);
        // For the band just the background bit counts; the other elements are asked for again with
        // each cell.
        if (taken & hpeBackground)
            Owner->DoAdvancedHeaderDraw(band, hpeBackground);
    }
    if (!(taken & hpeBackground))
        FillTinted(canvas, band.PaintRectangle, Background, 255);
    if (HasOption(hoGroupView))
        PaintGroupCaptions(canvas, clientWidth);
    const TColumnIndex last = ColumnsValue->GetLastVisibleColumn();
    for (TColumnIndex column = ColumnsValue->GetFirstVisibleColumn(); column >= 0;
         column = ColumnsValue->GetNextVisibleColumn(column)) {
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        // The right edge is exclusive, so a cell that ends at 0 is already out of view.
        if (right <= 0 || left >= clientWidth)
            continue;
        PaintCell(canvas, column, {left, CellTop(), right, height}, column == last);
    }
}

void TATHeader::PaintGroupCaptions(zendra::TZendraDrawingCanvas &canvas, int32_t clientWidth) {
    // The same split as CellTop, so captions and cells meet without a gap.
    const int32_t top = 0, bottom = HeightValue / 2;
    TArbolixTreeColumns &columns = *ColumnsValue;
    // The loop has no step of its own: the body moves on to the first column after the run.
    for (TColumnIndex column = columns.GetFirstVisibleColumn(); column >= 0;) {
        const std::string &group = columns[column].GroupText;
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        TColumnIndex next = columns.GetNextVisibleColumn(column);
        // One caption over the run of adjacent columns with the same text.
        while (!group.empty() && next >= 0 && columns[next].GroupText == group) {
            // Each further column overwrites right while left stays with the first. Columns at 0
            // to 80, 80 to 150 and 150 to 230 with one text give a single cell from 0 to 230.
            int32_t nextLeft = 0;
            ClientBounds(next, nextLeft, right);
            next = columns.GetNextVisibleColumn(next);
        }
        // Must come before the continue below, or a column without a group text would repeat
        // forever.
        column = next;
        if (group.empty() || right <= 0 || left >= clientWidth)
            continue;
        const tvui::TRect cell{left, top, right, bottom};
        // Saved so that the clip set for this caption does not carry over to the next one or to
        // the cells.
        canvas.SaveState();
        canvas.ClipRect(static_cast<float>(left), 0, static_cast<float>(right - left), static_cast<float>(bottom));
        PaintCellBackground(canvas, cell, Background, false, false, true);
        // A copy, so that the bold style does not reach the header's own font.
        TATFont font = Font;
        font.Style |= zendra::kFontBold;
        LclFontToZendraFont(canvas, font);
        canvas.Font.Color = ColorToWebColor(Owner->Colors().HeaderFontColor());
        std::string caption;
        // The 8 stands for 4 pixels on each side: a cell from 0 to 230 leaves 222 for the text,
        // which starts at 4. In a very narrow cell the width is held at 1.
        canvas.EllipsizeText(caption, group, static_cast<float>(std::max(1, right - left - 8)));
        canvas.DrawTextLine(static_cast<float>(left + 4), 0, static_cast<float>(std::max(1, right - left - 8)),
                            static_cast<float>(bottom), caption, 2, 5);
        canvas.RestoreState();
    }
}

// All states and places are worked out first and kept in info. The owner's drawing and the default
// drawing then use the same values, and each default part is skipped if the owner took it.
void TATHeader::PaintCell(zendra::TZendraDrawingCanvas &canvas, TColumnIndex column, const tvui::TRect &cell,
                          bool last) {
    TArbolixTreeColumn &item = (*ColumnsValue)[column];
    const int32_t left = cell.Left, right = cell.Right, height = cell.Height(), cellTop = cell.Top;
    const bool dragging = (StatesValue & hsDragging) != 0;
    // The cell's states and the places of its parts.
    THeaderPaintInfo info;
    info.TargetCanvas = &canvas;
    info.Column = &item;
    info.PaintRectangle = cell;
    info.IsDownIndex = column == Down && !ColumnsValue->CheckBoxHit;
    info.IsEnabled = item.HasOption(coEnabled) && Owner->IsControlEnabled();
    // While a column is dragged no cell looks hot, so the drop mark stands out alone.
    info.IsHoverIndex = column == Hover && HasOption(hoHotTrack) && info.IsEnabled && !dragging;
    // An auto-sized last column ends at the border, where a separator would be of no use, except
    // with thick buttons.
    info.ShowRightBorder = !(last && HasOption(hoAutoResize) && Style != TATHeaderStyle::hsThickButtons);
    info.ShowSortGlyph = HasOption(hoShowSortGlyphs) && column == Sort && Direction != TSortDirection::sdNone;
    info.ShowHeaderGlyph = HasOption(hoShowImages) && item.CheckBox;
    // The dragged column shows no mark on itself, as a drop there changes nothing.
    if (dragging && column == ColumnsValue->DropTarget && column != ColumnsValue->DragIndex &&
        item.HasOption(coShowDropMark))
        info.DropMark = ColumnsValue->DropBefore ? TATDropMarkMode::dmmLeft : TATDropMarkMode::dmmRight;
    const int32_t margin = item.Margin();
    int32_t textLeft = left + margin, textRight = right - margin;
    if (info.ShowSortGlyph) {
        // For a cell from 100 to 220 with margin 4 and spacing 4, the glyph starts at 187 and the
        // text ends at 183.
        info.SortGlyphPos = {right - margin - SortGlyphWidth, cellTop + (height - SortGlyphHeight) / 2};
        textRight = info.SortGlyphPos.X - item.Spacing();
    }
    // Cleared first because the mouse code tests this rectangle: a check box no longer shown must
    // not be hit at its old place.
    item.GlyphRect = {};
    if (info.ShowHeaderGlyph) {
        const tvui::TSize size = Owner->GetCheckImageSize();
        info.GlyphPos = {textLeft, cellTop + (height - size.Height) / 2};
        item.GlyphRect = tvui::TRect::Bounds(info.GlyphPos.X, info.GlyphPos.Y, size.Width, size.Height);
        textLeft += size.Width + item.Spacing();
    }
    // In a narrow cell the glyphs can push the left side past the right. The text then keeps a
    // width of 1 before it is cut to the cell.
    info.TextRectangle = tvui::TRect{textLeft, cellTop, std::max(textLeft + 1, textRight), cell.Bottom}.Intersect(cell);

    canvas.SaveState();
    canvas.ClipRect(static_cast<float>(left), static_cast<float>(cellTop), static_cast<float>(right - left),
                    static_cast<float>(height));
    // What the owner draws itself: the elements it takes (hoOwnerDraw), or all of a vsOwnerDraw cell.
    THeaderPaintElements taken = 0;
    // The owner draws before the default parts, so a caption left to the header lands on top of
    // the owner's background. This branch wins over vsOwnerDraw even if the owner takes nothing.
    if (HasOption(hoOwnerDraw) && Owner->OnHeaderDrawQueryElements && Owner->OnAdvancedHeaderDraw) {
        Owner->DoHeaderDrawQueryElements(info, taken);
        if (taken)
            Owner->DoAdvancedHeaderDraw(info, taken);
    } else if (item.Style == TArbolixTreeColumnStyle::vsOwnerDraw && Owner->OnHeaderDraw) {
        Owner->DoHeaderDraw(canvas, &item, cell, info.IsHoverIndex, info.IsDownIndex, info.DropMark);
        // With each of the five bits set, none of the default parts below is drawn.
        taken = hpeBackground | hpeHeaderGlyph | hpeText | hpeSortGlyph | hpeDropMark;
    }
    if (!(taken & hpeBackground))
        PaintCellBackground(canvas, cell, Background, info.IsHoverIndex, info.IsDownIndex, info.ShowRightBorder);
    if (info.ShowHeaderGlyph && !(taken & hpeHeaderGlyph))
        Owner->TreeRenderer().DrawCheckBox(
            canvas, item.GlyphRect,
            CheckImageIndex(item.CheckType, item.CheckState, info.IsEnabled, info.IsHoverIndex));
    if (!(taken & hpeText)) {
        LclFontToZendraFont(canvas, Font);
        canvas.Font.Color = ColorToWebColor(info.IsHoverIndex ? Owner->Colors().Get(HeaderHotColor)
                                                              : Owner->Colors().HeaderFontColor());
        // The caption follows the alignment of the column's cells unless the column asks for its
        // own.
        const TAlignment alignment = item.HasOption(coUseCaptionAlignment) ? item.CaptionAlignment : item.Alignment;
        // DrawTextLine is given 0 for left, 1 for right and 2 for centred text.
        const uint8_t horizontal = alignment == TAlignment::taLeftJustify    ? 0
                                   : alignment == TAlignment::taRightJustify ? 1
                                                                             : 2;
        std::string caption;
        const float available = static_cast<float>(info.TextRectangle.Width());
        canvas.EllipsizeText(caption, item.Text(), available);
        canvas.DrawTextLine(static_cast<float>(info.TextRectangle.Left), static_cast<float>(cellTop), available,
                            static_cast<float>(height), caption, horizontal, 5);
    }
    if (info.ShowSortGlyph && !(taken & hpeSortGlyph))
        Owner->TreeRenderer().DrawSortGlyph(
            canvas, tvui::TRect::Bounds(info.SortGlyphPos.X, info.SortGlyphPos.Y, SortGlyphWidth, SortGlyphHeight),
            Direction == TSortDirection::sdDescending);
    // Drawn last so that no other part of the cell covers the mark.
    if (info.DropMark != TATDropMarkMode::dmmNone && !(taken & hpeDropMark))
        Owner->DoPaintHeaderDropMark(canvas, cell, info.DropMark);
    // Undoes the clip and the font for the next cell.
    canvas.RestoreState();
}

} // namespace arbolix
