// How a text field paints on the native canvas: its frame (unless author-styled), the text with
// its selection, or the placeholder, the blinking caret and a text area's scrollbar thumb.
#include <algorithm>

#include "form_control.h"
#include "string_id.h"
#include "text_field_text.h"
#include "zendra_canvas.h"
#include "zendra_el_text_field.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

const TZendraWebColor kPlaceholder = Opaque(153, 153, 153);
const TZendraWebColor kSelection = Opaque(51, 102, 204), kSelectedText = Opaque(255, 255, 255);
const TZendraWebColor kThumb = Opaque(160, 160, 160);

} // namespace

// Nothing is painted when ControlCanvas yields no canvas; otherwise it has put the content box
// into content, and Paint gets the paddings separately to rebuild the padding box from it.
void TZendraElTextBase::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                             const TZendraRenderItem &item) {
    TZendraPosition content;
    if (TZendraCanvas *native = ControlCanvas(*this, item, x, y, clip, content))
        Paint(*native, content, item.Paddings(), HasPseudoClass(zsid_focus));
}

// Works on two boxes: the frame fills the padding box, while text, selection, caret and thumb are
// clipped to the content box r. The order of the calls is the stacking order, so the selection
// covers the plain text and the thumb comes last.
void TZendraElTextBase::Paint(TZendraCanvas &canvas, const TZendraPosition &r, const TZendraMargins &padding,
                              bool focused) {
    TZendraPosition box = r;
    box.Inflate(padding);
    const bool disabled = IsDisabled(), hasBorder = HasAuthorBorder(*this), hasBackground = HasAuthorBackground(*this);
    const TZendraWebColor border = hasBorder  ? Css().Border.Left.Color
                                   : disabled ? Opaque(204, 204, 204)
                                              : Opaque(153, 153, 153);
    const TZendraWebColor fill = hasBackground ? Css().Background->Color
                                 : disabled    ? Opaque(245, 245, 245)
                                               : Opaque(255, 255, 255);
    const TZendraWebColor text = disabled ? Opaque(153, 153, 153) : Css().Color;
    TZendraBorderRadii radii = TZendraBorderRadii::Uniform(3);
    // An author radius replaces the default of 3 and is resolved against the padding box, the same
    // box the frame fills.
    if (!HoldsNoLength(Css().Radius.TopLeftX))
        ComputeBorderRadii(Css().Radius, radii, box.Width, box.Height);
    // An enabled field with an author border or background gets no frame here. A disabled one is
    // framed regardless, using whichever author colours exist.
    if ((!hasBorder && !hasBackground) || disabled) {
        const bool ring = focused && !disabled;
        const float frame = ring ? 2 : hasBorder ? std::max(1.0f, Css().Border.Left.Width.GetValue()) : 1;
        // The frame is two stacked fills, the second inset on each side: with a ring of 2, a box
        // 100 wide leaves 96 for the inner fill.
        canvas.FillBox(box.X, box.Y, box.Width, box.Height, radii, ring ? kControlAccent : border);
        canvas.FillBox(box.X + frame, box.Y + frame, box.Width - 2 * frame, box.Height - 2 * frame, radii, fill);
    }
    // The scroll offsets have to be settled before any line is placed, since drawLine and the
    // visible-line test read them. Clearing the flag lets a wheel or thumb scroll stand until the
    // caret moves again.
    if (CaretDirty) {
        EnsureCaretVisible(r.Width, r.Height);
        CaretDirty = false;
    }
    canvas.SaveState();
    canvas.PushClipBox(r, TZendraBorderRadii{});
    const uint64_t font = CanvasFontOf(*this);
    // Centres the font's height in the line: a line of 20 with a font of 16 moves the text down by
    // 2.
    const float lineHeight = GetLineHeight(), textOffset = (lineHeight - Css().FontMetrics.Height) * 0.5f;
    auto width = [&](std::string_view s) { return canvas.MeasureText(s, font); };
    const bool selected = focused && HasSelection();
    // The anchor lies after the end when the selection was dragged backwards, so the two are
    // sorted before use.
    const int32_t lo = std::min(SelAnchor, SelEnd), hi = std::max(SelAnchor, SelEnd);
    // One line of text with the part [a, b) of it selected; extend adds the line break's highlight.
    auto drawLine = [&](const std::string &line, float lineY, int32_t a, int32_t b, bool extend) {
        const float align = GetAlignOffset(line), left = r.X - ScrollX + align;
        // The text starts ScrollX to the left of the box, so its width grows by the same amount:
        // with ScrollX 50 and a box of 200, the width of 350 still reaches 100 past the right
        // edge.
        canvas.DrawText(line, font, text, left, lineY + textOffset, ScrollX + r.Width + 100, lineHeight);
        if (a >= b && !extend)
            return;
        // Both edges are measured from the start of the line; a and b are byte offsets into the
        // line as drawn.
        const float x1 = width(std::string_view(line).substr(0, size_t(a)));
        float x2 = width(std::string_view(line).substr(0, size_t(b)));
        // Half a character's width stands for the selected line break, which also makes a selected
        // empty line visible.
        if (extend)
            x2 += Css().FontMetrics.ChWidth / 2;
        canvas.FillRect(left + x1, lineY, x2 - x1, lineHeight, kSelection);
        // The selected part is drawn a second time, over the highlight, because the highlight has
        // just covered the first drawing.
        canvas.DrawText(line.substr(size_t(a), size_t(b - a)), font, kSelectedText, left + x1, lineY + textOffset,
                        x2 - x1 + 100, lineHeight);
    };
    auto drawPlaceholder = [&] {
        canvas.DrawText(Placeholder, font, kPlaceholder, r.X + GetAlignOffset(Placeholder), r.Y + textOffset, r.Width,
                        lineHeight);
    };
    std::string caretLine;
    if (IsMultiLine) {
        if (!Value.empty() || Placeholder.empty()) {
            for (int32_t j = 0; j < GetLineCount(); ++j) {
                // Lines wholly above the box are skipped, and the first one below it ends the
                // loop, as lineY grows with j.
                const float lineY = r.Y + static_cast<float>(j) * lineHeight - ScrollY;
                if (lineY + lineHeight < r.Y)
                    continue;
                if (lineY > r.Y + r.Height)
                    break;
                const int32_t start = GetLineStart(j), end = GetLineEnd(j);
                // Turns offsets in the whole value into offsets in this line. For a line from 10
                // to 20, a selection of 12 to 15 gives 2 to 5 without extension, and one of 5 to
                // 30 gives 0 to 10 with it.
                const bool overlaps = selected && lo < end && hi > start;
                drawLine(GetLineText(j), lineY, overlaps ? std::max(lo, start) - start : 0,
                         overlaps ? std::min(end, hi) - start : 0, overlaps && hi > end);
            }
        } else {
            drawPlaceholder();
        }
        int32_t line = 0, column = 0;
        GetCaretLineCol(line, column);
        caretLine = GetLineText(line);
    } else {
        const std::string display = GetDisplayText();
        auto bulletOffset = [&](int32_t pos) {
            // A password's display text takes three bytes for each character, so a byte offset in
            // Value must be converted: offset 3 in "aé" is two characters and becomes 6.
            return IsPassword ? Utf8CharCount(std::string_view(Value).substr(0, size_t(pos))) * 3 : pos;
        };
        if (!display.empty())
            drawLine(display, r.Y, selected ? bulletOffset(lo) : 0, selected ? bulletOffset(hi) : 0, false);
        else if (!Placeholder.empty())
            drawPlaceholder();
        caretLine = display;
    }
    TZendraContainer *host = GetContainer();
    float cx = 0, cy = 0;
    // The blink state comes from the host, so without one no caret is drawn. The alignment offset
    // is that of the caret's own line, matching where drawLine put its text.
    if (focused && !disabled && host && host->GetCaretVisible() && GetCaretLocalPos(cx, cy)) {
        const float caretX = r.X + cx + GetAlignOffset(caretLine), top = r.Y + cy + textOffset;
        canvas.DrawLine(caretX, top + 1, caretX, top + Css().FontMetrics.Height - 1, text, 1, bsSolid);
    }
    float barX, barWidth, thumbY, thumbHeight, range;
    // The thumb keeps 2 free on either side of its strip: a bar 12 wide gives a thumb of 8 with
    // round ends of radius 4.
    if (GetScrollbar(r.Width, r.Height, barX, barWidth, thumbY, thumbHeight, range))
        canvas.FillBox(r.X + barX + 2, r.Y + thumbY, barWidth - 4, thumbHeight,
                       TZendraBorderRadii::Uniform((barWidth - 4) * 0.5f), kThumb);
    // Pairs with SaveState above and takes the content clip off again; an early return between the
    // two would leave it in place.
    canvas.RestoreState();
}

} // namespace zendra
