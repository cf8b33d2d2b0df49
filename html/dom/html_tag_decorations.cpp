// The text decorations of an inline box, line by line: under, over and through the text and the
// inline children of the line, with gaps where replaced children (images, controls) stand.
#include "zendra_document.h"
#include "zendra_html_tag.h"
#include "zendra_render_item.h"

namespace zendra {

// Boxes that merely touch do not overlap: a child whose top is at 40 is not on a line from 20 to
// 40.
bool TZendraHtmlTag::IsOnLine(float y, const TZendraRenderItem &child, const TDecorationLine &line) {
    const float top = y + child.Y;
    return top < line.Bottom && top + child.Height > line.Top;
}

// line.Start is the point up to which decoration is settled, and nested calls move it on too. The
// stretch after the last replaced child is not drawn here but left between line.Start and
// line.End.
void TZendraHtmlTag::DrawInlineDecorations(TZendraCanvas *canvas, float x, float y, const TZendraRenderItem &item,
                                           TDecorationLine &line) {
    const auto &children = item.Children;
    for (size_t i = 0; i < children.size(); ++i) {
        const TZendraRenderItem &child = *children[i];
        const float left = x + child.X, right = left + child.Width;
        if (right < line.Start || left > line.End || !IsOnLine(y, child, line) || !child.Element)
            continue;
        if (!child.Element->IsReplaced()) {
            if (child.Element->Css().Display == cdInline)
                DrawInlineDecorations(canvas, x, y, child, line);
            continue;
        }
        DrawDecorationSegment(canvas, line, line.Start, left);
        const TZendraRenderItem *next = i + 1 < children.size() ? children[i + 1].get() : nullptr;
        // On a line from 0 to 200 with an image from 50 to 80 and the next box at 84, the segment
        // 0 to 50 is drawn and Start becomes 84. With no next box on the line nothing remains to
        // decorate.
        if (!next || !IsOnLine(y, *next, line))
            line.Start = line.End;
        else if (x + next->X > right)
            line.Start = x + next->X;
        else
            line.Start = right;
    }
}

// An image at the very start of the line gives an empty segment, which is skipped.
void TZendraHtmlTag::DrawDecorationSegment(TZendraCanvas *canvas, const TDecorationLine &line, float from, float to) {
    if (!(from < to))
        return;
    TZendraContainer &host = *Document->Container;
    const float ascent = Css().FontMetrics.Ascent;
    auto draw = [&](float at) { host.DrawLine(canvas, from, at, to, at, line.Color, 1.0f, Css().TextDecorationStyle); };
    if (Css().TextDecorationLine & tdUnderline)
        draw(line.Top + ascent + 2);
    if (Css().TextDecorationLine & tdOverline)
        draw(line.Top);
    // With Top 100, ascent 12 and x-height 6 this line lies at 109 and the underline at 114.
    if (Css().TextDecorationLine & tdLineThrough)
        draw(line.Top + ascent - Css().FontMetrics.XHeight / 2);
}

} // namespace zendra
