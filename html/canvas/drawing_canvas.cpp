// The drawing canvas's binding, shapes, fonts and single text lines.
#include "drawing_canvas.h"
#include "zendra_unicode.h"

#include <algorithm>

namespace zendra {

namespace {

// Each control point of a quarter circle lies 0.5523 of the radius from the arc's start.
constexpr float kCurveInset = 0.44771525f;

bool IsBlank(char c) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as blanks.
    return static_cast<unsigned char>(c) < 33;
}

std::string_view TrimRightBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

const char *const kEllipsis = "\xE2\x80\xA6";

} // namespace

// Font handles belong to one canvas, so a canvas with another id drops the current handle and the
// ring. Binding null keeps both, and binding the same canvas again reuses them. Ids are compared,
// not pointers.
void TZendraDrawingCanvas::BindCanvasAt(TZendraCanvas *canvas, float width, float height, float scale) {
    TargetWidth = width;
    TargetHeight = height;
    TargetScale = scale;
    if (canvas && canvas->CanvasId() != CanvasId) {
        FontHandle = 0;
        RingCount = RingNext = 0;
        CanvasId = canvas->CanvasId();
    }
    Canvas = canvas;
}

void TZendraDrawingCanvas::SetFill(const TZendraWebColor &color) {
    Brush.Style = kBrushSolid;
    Brush.Color = color;
    Pen.Style = kPenNone;
}

void TZendraDrawingCanvas::SetStroke(const TZendraWebColor &color, float width, uint8_t style) {
    Brush.Style = kBrushClear;
    Pen.Color = color;
    Pen.Width = width;
    Pen.Style = style;
}

TZendraDrawingFont &TZendraDrawingCanvas::SetFont(const char *family, float size, const TZendraWebColor &color,
                                                  bool bold) {
    // Nothing is created here: EnsureFont sees the changed fields at the next measuring or drawing
    // call. The style is replaced whole, so italic and decorations must be set again through the
    // returned reference.
    Font.Family = family ? family : "sans-serif";
    Font.Size = size;
    Font.Style = bold ? kFontBold : 0;
    Font.Color = color;
    return Font;
}

void TZendraDrawingCanvas::SaveState() {
    if (Canvas)
        Canvas->SaveState();
}

void TZendraDrawingCanvas::RestoreState() {
    if (Canvas)
        Canvas->RestoreState();
}

void TZendraDrawingCanvas::ClipRect(float x, float y, float w, float h) {
    if (Canvas)
        Canvas->PushClipBox({x, y, w, h}, TZendraBorderRadii{});
}

void TZendraDrawingCanvas::Line(float x1, float y1, float x2, float y2) {
    if (!Canvas || !PenDraws())
        return;
    uint8_t style = Pen.Style == kPenDashed ? 3 : Pen.Style == kPenDotted ? 2 : 0;
    Canvas->DrawLine(x1, y1, x2, y2, Pen.Color, Pen.Width, style);
}

// Solid pens stroke the rectangle; dashed and dotted ones draw its four sides clockwise.
void TZendraDrawingCanvas::Outline(float x, float y, float w, float h) {
    // Canvas is used unchecked, so the caller tests it first, as Rectangle does.
    if (Pen.Style == kPenSolid) {
        Canvas->DrawRect(x, y, w, h, Pen.Color, Pen.Width);
        return;
    }
    Line(x, y, x + w, y);
    Line(x + w, y, x + w, y + h);
    Line(x + w, y + h, x, y + h);
    Line(x, y + h, x, y);
}

void TZendraDrawingCanvas::Rectangle(float x, float y, float w, float h) {
    if (!Canvas)
        return;
    // The fill comes first so that the outline is drawn over its edge.
    if (BrushFills())
        Canvas->FillRect(x, y, w, h, Brush.Color);
    if (PenDraws())
        Outline(x, y, w, h);
}

void TZendraDrawingCanvas::FillRect(float x, float y, float w, float h) {
    if (Canvas && BrushFills())
        Canvas->FillRect(x, y, w, h, Brush.Color);
}

void TZendraDrawingCanvas::RoundRect(float x, float y, float w, float h, float r) {
    RoundRectCorners(x, y, w, h, r, kCornerTopLeft | kCornerTopRight | kCornerBottomRight | kCornerBottomLeft);
}

// Runs clockwise from the end of the top-left corner, one line and one curve a corner; at a zero
// radius the line itself reaches the corner. With x = 0, w = 100 and a radius of 10, the top-right
// arc starts at 90, has its first control point at 95.52 and ends at 100. The X radius alone
// decides whether a curve is added, so both radii of a corner must be zero together, as
// RoundRectCorners provides.
void TZendraDrawingCanvas::RoundedRectPath(float x, float y, float w, float h, const TZendraBorderRadii &r) {
    const float k = kCurveInset;
    Canvas->BeginPath();
    Canvas->MoveTo(x + r.TopLeftX, y);
    Canvas->LineTo(x + w - r.TopRightX, y);
    if (r.TopRightX > 0)
        Canvas->CubicTo(x + w - k * r.TopRightX, y, x + w, y + k * r.TopRightY, x + w, y + r.TopRightY);
    Canvas->LineTo(x + w, y + h - r.BottomRightY);
    if (r.BottomRightX > 0)
        Canvas->CubicTo(x + w, y + h - k * r.BottomRightY, x + w - k * r.BottomRightX, y + h, x + w - r.BottomRightX,
                        y + h);
    Canvas->LineTo(x + r.BottomLeftX, y + h);
    if (r.BottomLeftX > 0)
        Canvas->CubicTo(x + k * r.BottomLeftX, y + h, x, y + h - k * r.BottomLeftY, x, y + h - r.BottomLeftY);
    Canvas->LineTo(x, y + r.TopLeftY);
    if (r.TopLeftX > 0)
        Canvas->CubicTo(x, y + k * r.TopLeftY, x + k * r.TopLeftX, y, x + r.TopLeftX, y);
    Canvas->ClosePath();
}

void TZendraDrawingCanvas::RoundRectCorners(float x, float y, float w, float h, float r, uint8_t corners) {
    if (!Canvas)
        return;
    // Half the shorter side is the limit, so neighbouring arcs cannot overlap: a radius of 20 on a
    // 100 by 30 box becomes 15. The negated test below also sends a NaN radius to the plain
    // rectangle.
    float radius = std::min(r, std::min(w, h) * 0.5f);
    if (!(radius > 0) || (corners & 0xF) == 0) {
        Rectangle(x, y, w, h);
        return;
    }
    auto pick = [&](uint8_t corner) { return (corners & corner) ? radius : 0.0f; };
    float tl = pick(kCornerTopLeft), tr = pick(kCornerTopRight), br = pick(kCornerBottomRight),
          bl = pick(kCornerBottomLeft);
    TZendraBorderRadii radii{tl, tl, tr, tr, br, br, bl, bl};
    if (BrushFills())
        Canvas->FillBox(x, y, w, h, radii, Brush.Color);
    if (PenDraws()) {
        RoundedRectPath(x, y, w, h, radii);
        Canvas->StrokePath(Pen.Color, Pen.Width);
    }
}

void TZendraDrawingCanvas::Ellipse(float x, float y, float w, float h) {
    if (!Canvas)
        return;
    if (BrushFills())
        Canvas->FillEllipse(x, y, w, h, Brush.Color);
    if (PenDraws())
        Canvas->DrawEllipse(x, y, w, h, Pen.Color, Pen.Width);
}

void TZendraDrawingCanvas::Circle(float cx, float cy, float r) {
    Ellipse(cx - r, cy - r, 2 * r, 2 * r);
}

void TZendraDrawingCanvas::Polygon(const std::vector<TZendraPoint> &points) {
    if (!Canvas || points.size() < 2)
        return;
    Canvas->BeginPath();
    Canvas->MoveTo(points[0].X, points[0].Y);
    for (size_t i = 1; i < points.size(); ++i)
        Canvas->LineTo(points[i].X, points[i].Y);
    Canvas->ClosePath();
    // The path is already built at this point, so with neither brush nor pen it is discarded
    // instead of being left pending.
    if (BrushFills() && PenDraws())
        Canvas->FillAndStrokePath(Brush.Color, Pen.Color, Pen.Width, false);
    else if (BrushFills())
        Canvas->FillPath(Brush.Color, false);
    else if (PenDraws())
        Canvas->StrokePath(Pen.Color, Pen.Width);
    else
        Canvas->DiscardPath();
}

void TZendraDrawingCanvas::Polyline(const std::vector<TZendraPoint> &points) {
    if (!Canvas || points.size() < 2 || !PenDraws())
        return;
    // Only Line passes the pen's style on, so a dashed or dotted polyline is drawn segment by
    // segment.
    if (Pen.Style != kPenSolid) {
        for (size_t i = 1; i < points.size(); ++i)
            Line(points[i - 1].X, points[i - 1].Y, points[i].X, points[i].Y);
        return;
    }
    std::vector<float> flat;
    flat.reserve(points.size() * 2);
    for (const TZendraPoint &p : points)
        flat.insert(flat.end(), {p.X, p.Y});
    Canvas->DrawPolyline(flat.data(), int32_t(flat.size() - 1), Pen.Color, Pen.Width);
}

void TZendraDrawingCanvas::DrawImage(TZendraImageHandle image, float x, float y, float w, float h) {
    if (Canvas)
        Canvas->DrawImage(image, x, y, w, h);
}

// Looks for the font in three steps: the one used last, the ring of recent fonts, then the
// canvas's shared fonts. FontHandle and FontMetrics change together, so callers may read
// FontMetrics after a nonzero result. The colour takes no part, as it is given when drawing.
TZendraFontHandle TZendraDrawingCanvas::EnsureFont() {
    if (!Canvas)
        return 0;
    uint8_t styleKey = Font.Style & 0xF3; // decorations are drawn here, not by the font
    if (FontHandle != 0 && Font.Family == LastFamily && Font.Size == LastSize && styleKey == LastStyle)
        return FontHandle;
    // Recorded before the lookup succeeds, which is harmless: a failed creation leaves FontHandle
    // at 0, so the shortcut above is skipped and the next call tries again.
    LastFamily = Font.Family;
    LastSize = Font.Size;
    LastStyle = styleKey;
    for (int32_t i = 0; i < RingCount; ++i) {
        const TRingEntry &e = FontRing[size_t(i)];
        if (e.Size == Font.Size && e.StyleKey == styleKey && e.Family == Font.Family) {
            FontHandle = e.Handle;
            FontMetrics = e.Metrics;
            return FontHandle;
        }
    }
    TZendraFontDescription description;
    InitFontDescription(description);
    description.Family = Font.Family;
    description.Size = Font.Size;
    description.Weight = (Font.Style & kFontBold) ? 700 : 400;
    description.Italic = (Font.Style & kFontItalic) ? 1 : 0;
    FontHandle = Canvas->GetSharedFont(description, FontMetrics);
    if (FontHandle != 0) {
        FontRing[size_t(RingNext)] = {Font.Family, Font.Size, styleKey, FontHandle, FontMetrics};
        // Once the ring is full, RingNext points at the entry added longest ago, which is
        // overwritten next. A hit does not move an entry.
        RingNext = (RingNext + 1) % kRingSize;
        RingCount = std::min(RingCount + 1, kRingSize);
    }
    return FontHandle;
}

float TZendraDrawingCanvas::TextWidth(std::string_view text) {
    TZendraFontHandle font = EnsureFont();
    return font ? Canvas->TextWidth(text, font) : 0;
}

float TZendraDrawingCanvas::TextHeight() {
    return EnsureFont() ? FontMetrics.Height : 0;
}

void TZendraDrawingCanvas::DrawTextLine(float x, float y, float w, float h, std::string_view text, uint8_t horzAlign,
                                        uint8_t vertAlign) {
    TZendraFontHandle font = EnsureFont();
    if (!font)
        return;
    // The far edges are taken before alignment moves x and y, so the size passed to DrawText still
    // ends at the box. With w = 100 and a text 40 wide, centring starts at x + 30 and leaves 70. A
    // text wider than the box starts left of it when centred or right-aligned.
    float right = x + w, bottom = y + h;
    float tw = TextWidth(text), lineHeight = FontMetrics.Height;
    if (horzAlign == 1)
        x = x + w - tw;
    else if (horzAlign == 2)
        x = x + (w - tw) * 0.5f;
    if (vertAlign == 5)
        y = y + (h - lineHeight) * 0.5f;
    else if (vertAlign == 6)
        y = y + h - lineHeight;
    Canvas->DrawText(text, font, Font.Color, x, y, right - x, bottom - y);
    DrawDecorations(x, y, tw);
}

void TZendraDrawingCanvas::DrawDecorations(float x, float y, float width) {
    if (!Canvas || !(width > 0))
        return;
    // y is the top of the line. With an ascent of 16 and an x-height of 10, the underline lies at
    // y + 18 and the strike-out at y + 11.
    if (Font.Style & kFontUnderline) {
        float at = y + FontMetrics.Ascent + 2;
        Canvas->DrawLine(x, at, x + width, at, Font.Color, 1, 0);
    }
    if (Font.Style & kFontStrikeOut) {
        float at = y + FontMetrics.Ascent - FontMetrics.XHeight * 0.5f;
        Canvas->DrawLine(x, at, x + width, at, Font.Color, 1, 0);
    }
}

// Returns a byte offset into text, not a length: the end of the longest run of whole graphemes
// from start that fits together with the suffix, or start when none fits. At most 4096 graphemes
// are considered.
size_t TZendraDrawingCanvas::FitPrefix(std::string_view text, size_t start, size_t stop, float maxWidth,
                                       std::string_view suffix) {
    stop = std::min(stop, text.size());
    std::vector<size_t> bounds;
    size_t limit = std::min<size_t>(stop > start ? stop - start : 0, 4096);
    for (size_t p = start; p < stop && bounds.size() < limit;) {
        size_t next = NextGraphemeBoundary(text, p);
        // A boundary that does not advance would loop forever, and a grapheme reaching past stop
        // is left out whole.
        if (next <= p || next > stop)
            break;
        bounds.push_back(next);
        p = next;
    }
    // count must be at least 1, as it indexes bounds[count - 1]. The suffix is measured joined to
    // the piece, as it will be drawn.
    auto fits = [&](size_t count) {
        std::string piece(text.substr(start, bounds[count - 1] - start));
        piece += suffix;
        return TextWidth(piece) <= maxWidth;
    };
    size_t lo = 0, hi = bounds.size();
    while (lo < hi) {
        // Rounding up keeps mid above lo, so the search ends and fits never gets 0. With five
        // graphemes of which three fit, mid is 3 (fits), then 4 (does not), and lo stays 3. The
        // search relies on longer prefixes not being narrower.
        size_t mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo == 0 ? start : bounds[lo - 1];
}

void TZendraDrawingCanvas::EllipsizeText(std::string &result, std::string_view text, float maxWidth) {
    EllipsizeTextEx(result, text, maxWidth, false);
}

void TZendraDrawingCanvas::EllipsizeTextEx(std::string &result, std::string_view text, float maxWidth, bool force) {
    // text must not be a view of result, which is overwritten here while text is still needed
    // below. With force, the ellipsis is added even to a text that fits.
    result = force ? std::string(TrimRightBlanks(text)) + kEllipsis : std::string(text);
    if (TextWidth(result) <= maxWidth)
        return;
    size_t k = FitPrefix(text, 0, text.size(), maxWidth, kEllipsis);
    // Blanks before the cut are dropped after fitting, so the ellipsis follows a visible
    // character. When not even one grapheme fits, k is 0 and the result is the ellipsis alone,
    // even if that is wider than maxWidth.
    result = std::string(TrimRightBlanks(text.substr(0, k))) + kEllipsis;
}

} // namespace zendra
