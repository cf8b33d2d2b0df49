// Where a text field's text sits in its box: line height, alignment, the text area's scrollbar,
// the caret's place, the offset under a point and the scrolling that keeps the caret in view.
// Widths come from the native canvas; without it nothing is measured.
#include <algorithm>
#include <cmath>

#include "form_control.h"
#include "text_field_text.h"
#include "zendra_canvas.h"
#include "zendra_el_text_field.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

// GetAlignOffset compares these with Css().TextAlign, so they must keep its numbering.
enum : uint8_t { taRight = 1, taCenter = 2, taWebkitCenter = 4, taWebkitRight = 6 };
constexpr float kBarWidth = 10, kMinThumb = 24, kCaretMargin = 4;

float Width(const TZendraElement &element, TZendraCanvas &canvas, std::string_view text) {
    return canvas.MeasureText(text, CanvasFontOf(element));
}

// The box's content offsets and those of its ancestors, table rows and row groups left out.
void AddBoxOffsets(const TZendraRenderItem *box, float &x, float &y, float sign) {
    for (; box; box = box->Parent)
        if (box->Kind != bkTablePart && box->Kind != bkTableRow) {
            // A sign of 1 turns box coordinates into document ones, and -1 does the reverse.
            x += sign * box->X;
            y += sign * box->Y;
        }
}

} // namespace

// Binary search for the character bound nearest to x, where lo and hi stay on bounds with x
// between their widths or past the end. With four letters of width 10 and x = 26, it measures 2
// letters (20), then 3 (30), and ends with lo 2 and hi 3; 30 is nearer, so the answer is 3.
int32_t HitTestTextX(TZendraCanvas &canvas, uint64_t font, std::string_view text, float x) {
    if (text.empty() || x <= 0)
        return 0;
    int32_t lo = 0, hi = static_cast<int32_t>(text.size());
    float loWidth = 0, hiWidth = canvas.MeasureText(text, font);
    for (;;) {
        // Rounds the middle down to the start of a character. If that does not get past lo, the
        // next bound is tried, and reaching hi means that only one character lies between them.
        int32_t mid = Utf8PrevCharPos(text, (lo + hi) / 2 + 1);
        if (mid <= lo)
            mid = Utf8NextCharPos(text, lo);
        if (mid >= hi)
            break;
        const float width = canvas.MeasureText(text.substr(0, static_cast<size_t>(mid)), font);
        if (x >= width)
            lo = mid, loWidth = width;
        else
            hi = mid, hiWidth = width;
    }
    return std::fabs(x - loWidth) <= std::fabs(x - hiWidth) ? lo : hi;
}

float TZendraElTextBase::GetLineHeight() const {
    return Css().LineHeightPx > 0 ? Css().LineHeightPx : Css().FontMetrics.Height;
}

float TZendraElTextBase::GetAlignOffset(const std::string &text) const {
    TZendraCanvas *canvas = NativeCanvasOf(*this);
    const TZendraRenderItem *box = GetRenderItem();
    if (!canvas || !box)
        return 0;
    const float spare = box->Width - Width(*this, *canvas, text);
    // Text wider than the box starts at its left edge and is reached by scrolling.
    if (spare <= 0)
        return 0;
    switch (Css().TextAlign) {
    case taRight:
    case taWebkitRight:
        return spare;
    case taCenter:
    case taWebkitCenter:
        return spare / 2;
    default:
        return 0;
    }
}

// False means that no bar is needed, and the outputs are then not all set, so callers must test
// the result first.
bool TZendraElTextBase::GetScrollbar(float w, float h, float &barX, float &barWidth, float &thumbY, float &thumbHeight,
                                     float &range) const {
    if (!IsMultiLine)
        return false;
    const float content = GetLineHeight() * static_cast<float>(GetLineCount());
    range = content - h;
    if (range <= 0)
        return false;
    barX = w - kBarWidth;
    barWidth = kBarWidth;
    // The thumb takes the visible share of the track, but at least kMinThumb and at most h. With h
    // = 100 and content 400 it is 25 high, the range is 300, and a ScrollY of 150 puts it at 75 *
    // 150 / 300 = 37.5.
    thumbHeight = std::min(std::max(h * h / content, kMinThumb), h);
    thumbY = h - thumbHeight > 0 ? (h - thumbHeight) * ScrollY / range : 0;
    return true;
}

// The inverse of the thumb position in GetScrollbar: in that example a thumb at 37.5 gives 300 *
// 37.5 / 75 = 150. Dragging beyond the track is clamped to the range.
void TZendraElTextBase::ScrollFromThumb(float thumbY, float w, float h) {
    float barX, barWidth, y, thumbHeight, range;
    if (!GetScrollbar(w, h, barX, barWidth, y, thumbHeight, range))
        return;
    const float track = h - thumbHeight;
    ScrollY = track > 0 ? std::clamp(range * thumbY / track, 0.0f, range) : 0;
}

// Takes a document point to the content box: with the box at (10, 5) in a parent at (20, 30), the
// point (35, 40) becomes (5, 5). Without a box the point is left unchanged.
bool TZendraElTextBase::DocToLocal(float &x, float &y) const {
    const TZendraRenderItem *box = GetRenderItem();
    if (!box)
        return false;
    AddBoxOffsets(box, x, y, -1);
    return true;
}

bool TZendraElTextBase::GetCaretLocalPos(float &x, float &y) const {
    x = y = 0;
    TZendraCanvas *canvas = NativeCanvasOf(*this);
    if (!canvas)
        return false;
    if (IsMultiLine) {
        int32_t line = 0, column = 0;
        GetCaretLineCol(line, column);
        x = Width(*this, *canvas, GetLineText(line).substr(0, static_cast<size_t>(column))) - ScrollX;
        y = static_cast<float>(line) * GetLineHeight() - ScrollY;
    } else if (IsPassword) {
        // The caret counts bytes of Value, so it is first turned into characters and then into
        // three bytes of bullets for each.
        const int32_t characters = Utf8CharCount(std::string_view(Value).substr(0, static_cast<size_t>(CaretPos)));
        x = Width(*this, *canvas, GetDisplayText().substr(0, static_cast<size_t>(characters) * 3)) - ScrollX;
    } else {
        x = Width(*this, *canvas, std::string_view(Value).substr(0, static_cast<size_t>(CaretPos))) - ScrollX;
    }
    return true;
}

bool TZendraElTextBase::GetCaretDocPos(float &x, float &y, float &height) const {
    const TZendraRenderItem *box = GetRenderItem();
    if (!box || !GetCaretLocalPos(x, y))
        return false;
    AddBoxOffsets(box, x, y, 1);
    // The caret is as high as the font, not as the line.
    height = Css().FontMetrics.Height;
    return true;
}

int32_t TZendraElTextBase::HitTest(float x, float y) const {
    TZendraCanvas *canvas = NativeCanvasOf(*this);
    if (!canvas)
        return 0;
    std::string text;
    int32_t base = 0;
    if (IsMultiLine) {
        const float height = GetLineHeight();
        // A point above or below the text falls to the first or last line.
        const int32_t line =
            std::clamp(height > 0 ? static_cast<int32_t>((ScrollY + y) / height) : 0, 0, GetLineCount() - 1);
        text = GetLineText(line);
        base = GetLineStart(line);
    } else {
        text = GetDisplayText();
    }
    const int32_t pos = HitTestTextX(*canvas, CanvasFontOf(*this), text, ScrollX + x - GetAlignOffset(text));
    if (!IsMultiLine && IsPassword) {
        // The position is in bullets here: 6 bytes are two characters, and walking over two
        // characters of Value gives the real offset.
        int32_t offset = 0;
        for (int32_t i = 0; i < pos / 3; ++i)
            offset = Utf8NextCharPos(Value, offset);
        return offset;
    }
    return base + pos;
}

// Scrolls just far enough. In a field 100 wide, a caret at 120 adds 24 to ScrollX and lands at 96,
// and one at -10 takes off 14 and lands at 4.
void TZendraElTextBase::EnsureCaretVisible(float w, float h) {
    float cx = 0, cy = 0;
    if (!GetCaretLocalPos(cx, cy))
        return;
    if (cx > w - kCaretMargin)
        ScrollX += cx - w + kCaretMargin;
    if (cx < kCaretMargin)
        ScrollX += cx - kCaretMargin;
    ScrollX = std::max(ScrollX, 0.0f);
    if (!IsMultiLine)
        return;
    const float height = GetLineHeight();
    if (cy < 0)
        ScrollY += cy;
    if (cy + height > h)
        ScrollY += cy + height - h;
    // The outer max comes last because text shorter than the box makes the upper limit negative:
    // 60 of content in a height of 100 gives -40, and so 0.
    ScrollY = std::max(std::min(ScrollY, static_cast<float>(GetLineCount()) * height - h), 0.0f);
}

} // namespace zendra
