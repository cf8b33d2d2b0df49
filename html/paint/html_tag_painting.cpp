// How an HTML element paints its box: background layers, borders, the outline and the text
// decorations of inline boxes, all through the document's host.
#include "element_painting.h"

#include <algorithm>

#include "background_paint.h"
#include "html_tag_decorations.h"
#include "render_queries.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

// Corners that only the first or the last fragment of an inline box has.
void KeepCorners(TZendraBorderRadii &r, bool first, bool last) {
    // For a box split over three lines, the first fragment keeps its left corners, the middle one
    // none and the last its right corners. A box in one piece is both first and last and keeps all
    // four.
    if (!first)
        r.TopLeftX = r.TopLeftY = r.BottomLeftX = r.BottomLeftY = 0;
    if (!last)
        r.TopRightX = r.TopRightY = r.BottomRightX = r.BottomRightY = 0;
}

void DrawInlineBackground(const TZendraHtmlTag &e, TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                          const TZendraRenderItem &item);
void DrawBlockBackground(const TZendraHtmlTag &e, TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                         const TZendraRenderItem &item);

} // namespace

// Finds the background the element has to paint, or null for none. The pointer leads into the
// style of this element or of its body child, so it must not outlive that style. With ownOnly the
// sharing between root and body is left out, which also keeps the call for the body below from
// going any further.
const TZendraBackground *ElementBackground(const TZendraHtmlTag &e, bool ownOnly) {
    const TZendraBackground *own = e.Css().Background.get();
    const bool empty = own->IsEmpty();
    if (ownOnly)
        return empty ? nullptr : own;
    if (empty) {
        // An element without a parent is the root; with no background of its own it takes over
        // that of its body child. Other elements with an empty background paint nothing.
        if (e.Parent)
            return nullptr;
        for (const TZendraElement *child : e.Children)
            if (child->IsBody())
                if (const TZendraHtmlTag *body = AsHtmlTag(child))
                    return ElementBackground(*body, true);
        return nullptr;
    }
    // The counterpart of the borrowing above: without this test the same background would be
    // painted twice, once for the root and once for the body.
    if (e.IsBody() && e.Parent) {
        const TZendraHtmlTag *root = AsHtmlTag(e.Parent);
        if (root && root->Css().Background->IsEmpty())
            return nullptr; // the root paints it
    }
    return own;
}

// The order sets the stacking: background first, then the list marker, then what the element draws
// itself. Elements that are not HTML tags go straight to Draw.
void PaintElement(TZendraElement &element, TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                  const TZendraRenderItem &item) {
    if (const TZendraHtmlTag *e = AsHtmlTag(&element)) {
        DrawElementBackground(*e, canvas, x, y, clip, item);
        // DrawListItemMarker uses the container without testing it, so the test has to happen
        // here; DrawElementBackground makes its own.
        if (e->Document && e->Document->Container)
            DrawListItemMarker(*e, canvas, x, y, item);
    }
    element.Draw(canvas, x, y, clip, item);
}

void DrawElementBackground(const TZendraHtmlTag &e, TZendraCanvas *canvas, float x, float y,
                           const TZendraPosition *clip, const TZendraRenderItem &item) {
    if (!e.Document || !e.Document->Container)
        return;
    // Table rows share the inline path, which paints one box for each rectangle that InlineBoxesOf
    // yields instead of a single box around the item.
    if (e.Css().Display == cdInline || e.Css().Display == cdTableRow)
        DrawInlineBackground(e, canvas, x, y, clip, item);
    else
        DrawBlockBackground(e, canvas, x, y, clip, item);
}

namespace {

void DrawInlineBackground(const TZendraHtmlTag &e, TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                          const TZendraRenderItem &item) {
    TZendraContainer &host = *e.Document->Container;
    const TZendraBackground *background = ElementBackground(e, false);
    std::vector<TZendraPosition> boxes;
    InlineBoxesOf(item, boxes);
    // An inline box that holds just images and white space gets no decoration lines; one child
    // that is neither replaced nor a space is enough to turn them on.
    const bool decorate = e.Css().TextDecorationLine != 0 &&
                          std::any_of(e.Children.begin(), e.Children.end(), [](const TZendraElement *child) {
                              return !child->IsReplaced() && !child->IsSpace();
                          });
    for (size_t i = 0; i < boxes.size(); ++i) {
        const bool first = i == 0, last = i + 1 == boxes.size();
        TZendraPosition border = boxes[i];
        border.SetOrigin(border.X + x, border.Y + y);
        border.Deflate(item.Margins());
        // Goes on to the next box, since a later line of the same element may still be in view.
        // First and last come from the index, so skipped boxes do not shift which fragment gets
        // the end borders.
        if (clip && !border.Intersects(*clip))
            continue;
        TZendraPosition content = border;
        content.Deflate(item.Borders());
        content.Deflate(item.Paddings());
        TZendraBorderRadii radii;
        ComputeBorderRadii(e.Css().Radius, radii, border.Width, border.Height);
        KeepCorners(radii, first, last);
        if (background) {
            // In CSS the first background layer is the topmost, so painting runs from the last
            // index down to 0.
            for (int32_t layerIndex = background->LayerCount() - 1; layerIndex >= 0; --layerIndex) {
                TZendraBackgroundLayer layer;
                if (!GetBackgroundLayer(*background, layerIndex, content, e, item, layer, nullptr))
                    continue;
                layer.Radii = radii;
                layer.BorderBox.Round();
                layer.ClipBox.Round();
                layer.ImageRect.Round();
                DrawBackgroundLayer(*background, canvas, layerIndex, layer, host, e.Css().Color);
            }
        }
        // A copy, because the side borders are removed for this fragment alone: the left one stays
        // with the first fragment and the right one with the last, matching the corners.
        TZendraCssBorderSides sides = e.Css().Border;
        if (!first)
            sides.Left = {};
        if (!last)
            sides.Right = {};
        if (HasCssBorderWidth(sides)) {
            TZendraBorders borders;
            InitBorders(borders);
            ComputeBorders(borders, sides);
            borders.Radii = radii;
            border.Round();
            host.DrawBorders(canvas, borders, border, false);
        }
        if (decorate) {
            TZendraDecorationLine line;
            line.Color = e.Css().TextDecorationColor.CurrentColor ? e.Css().Color : e.Css().TextDecorationColor;
            line.Start = content.X;
            line.End = content.Right();
            line.Top = content.Y;
            line.Bottom = content.Bottom();
            // The order matters: the first call draws up to each replaced child and moves
            // line.Start, and the second draws what is left. Without replaced children the second
            // call draws the whole width.
            DrawInlineDecorations(e, canvas, x, y, item, line);
            DrawDecorationSegment(e, canvas, line, line.Start, line.End);
        }
    }
}

void DrawBlockBackground(const TZendraHtmlTag &e, TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                         const TZendraRenderItem &item) {
    TZendraContainer &host = *e.Document->Container;
    TZendraPosition content;
    // The item's rectangle is its content box, so the border box is found by growing outwards
    // through padding and then borders; margins stay outside.
    content.Init(item.X + x, item.Y + y, item.Width, item.Height);
    TZendraPosition border = content;
    border.Inflate(item.Paddings());
    border.Inflate(item.Borders());
    // The root is painted even when its box misses the clip, because its background is spread over
    // the whole clip further down.
    if (clip && !border.Intersects(*clip) && e.Parent)
        return;
    const float top = item.GetBackgroundTopInset(), bottom = item.GetBackgroundBottomInset();
    // Both boxes are cut by the same amounts: at Y 100 and height 300, insets of 20 and 30 give Y
    // 120 and height 250.
    for (TZendraPosition *box : {&content, &border}) {
        box->Y += top;
        box->Height -= top + bottom;
    }
    if (const TZendraBackground *background = ElementBackground(e, false)) {
        for (int32_t i = background->LayerCount() - 1; i >= 0; --i) {
            TZendraBackgroundLayer layer;
            if (!GetBackgroundLayer(*background, i, content, e, item, layer, clip))
                continue;
            // Done after GetBackgroundLayer, so the image rectangle keeps the place worked out
            // from the element's own box.
            if (!e.Parent && clip) // the root's background covers the whole painted area
                layer.BorderBox = layer.ClipBox = *clip;
            layer.BorderBox.Round();
            layer.ClipBox.Round();
            layer.ImageRect.Round();
            TZendraPosition &tile = layer.ImageRect;
            // A tile that would fit but sticks out is pulled back to the edge: 20 wide at X 90 in
            // a clip box that ends at 100, it moves to 80. A tile larger than the clip box is left
            // where it is.
            if (tile.Width <= layer.ClipBox.Width && tile.Right() > layer.ClipBox.Right())
                tile.X = layer.ClipBox.Right() - tile.Width;
            if (tile.Height <= layer.ClipBox.Height && tile.Bottom() > layer.ClipBox.Bottom())
                tile.Y = layer.ClipBox.Bottom() - tile.Height;
            DrawBackgroundLayer(*background, canvas, i, layer, host, e.Css().Color);
        }
    }
    // These radii belong to the border box before rounding and serve the outline; the borders
    // compute their own from the rounded box.
    TZendraBorderRadii radii;
    ComputeBorderRadii(e.Css().Radius, radii, border.Width, border.Height);
    if (HasCssBorderWidth(e.Css().Border)) {
        border.Round();
        TZendraBorders borders;
        InitBorders(borders);
        ComputeBorders(borders, e.Css().Border);
        ComputeBorderRadii(e.Css().Radius, borders.Radii, border.Width, border.Height);
        host.DrawBorders(canvas, borders, border, e.Parent == nullptr);
    }
    const float w = e.Css().OutlineWidth;
    if (e.Css().OutlineStyle != bsNone && e.Css().OutlineStyle != bsHidden && w > 0) {
        TZendraBorders outline;
        InitBordersUniform(outline, w, e.Css().OutlineStyle, e.Css().OutlineColor);
        // The outline lies outside the border box: with a width of 3, a border box 100 wide gives
        // an outline box 106 wide. Its radii grow along only if there is a rounded corner, so
        // square boxes keep square outlines.
        TZendraPosition around = border;
        TZendraMargins grow;
        grow.Left = grow.Right = grow.Top = grow.Bottom = w;
        around.Inflate(grow);
        around.Round();
        outline.Radii = radii;
        if (HasBorderRadius(radii))
            GrowBorderRadii(outline.Radii, grow);
        host.DrawBorders(canvas, outline, around, false);
    }
}

} // namespace

} // namespace zendra
