// The text decorations of an inline box, line by line: under, over and through the text and the
// inline children of the line, with gaps where replaced children (images, controls) stand.
#include "html_tag_decorations.h"

#include "zendra_document.h"
#include "zendra_html_tag.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

// The comparisons are strict, so a child that just touches an edge is off the line: for a line
// from 10 to 30, a child whose top is 30 does not count.
bool IsOnLine(float y, const TZendraRenderItem &child, const TZendraDecorationLine &line) {
    const float top = y + child.Y;
    return top < line.Bottom && top + child.Height > line.Top;
}

} // namespace

void DrawInlineDecorations(const TZendraHtmlTag &e, TZendraCanvas *canvas, float x, float y,
                           const TZendraRenderItem &item, TZendraDecorationLine &line) {
    const auto &children = item.Children;
    for (size_t i = 0; i < children.size(); ++i) {
        const TZendraRenderItem &child = *children[i];
        const float left = x + child.X, right = left + child.Width;
        if (right < line.Start || left > line.End || !IsOnLine(y, child, line) || !child.Element)
            continue;
        if (!child.Element->IsReplaced()) {
            // The recursion shares line, so a replaced child inside a nested inline box moves the
            // same start on. A child that is neither replaced nor inline is stepped over, and the
            // line runs on beneath it.
            if (child.Element->Css().Display == cdInline)
                DrawInlineDecorations(e, canvas, x, y, child, line);
            continue;
        }
        DrawDecorationSegment(e, canvas, line, line.Start, left);
        const TZendraRenderItem *next = i + 1 < children.size() ? children[i + 1].get() : nullptr;
        // On a line from 0 to 200 with an image from 50 to 80 and text at 84, 0 to 50 is drawn and
        // the start becomes 84. With nothing after the image on this line, the start jumps to the
        // end and leaves no remainder.
        if (!next || !IsOnLine(y, *next, line))
            line.Start = line.End;
        else if (x + next->X > right)
            line.Start = x + next->X;
        else
            line.Start = right;
    }
}

void DrawDecorationSegment(const TZendraHtmlTag &e, TZendraCanvas *canvas, const TZendraDecorationLine &line,
                           float from, float to) {
    // Written as a negation so that NaN is turned away along with empty and reversed spans.
    if (!(from < to))
        return;
    TZendraContainer &host = *e.Document->Container;
    const float ascent = e.Css().FontMetrics.Ascent;
    auto draw = [&](float at) {
        host.DrawLine(canvas, from, at, to, at, line.Color, 1.0f, e.Css().TextDecorationStyle);
    };
    // With a line top of 100, an ascent of 12 and an x-height of 6, the underline lands at 114,
    // the overline at 100 and the line-through at 109.
    if (e.Css().TextDecorationLine & tdUnderline)
        draw(line.Top + ascent + 2);
    if (e.Css().TextDecorationLine & tdOverline)
        draw(line.Top);
    if (e.Css().TextDecorationLine & tdLineThrough)
        draw(line.Top + ascent - e.Css().FontMetrics.XHeight / 2);
}

} // namespace zendra
