// How a list item paints its marker: a bullet or an image through the host's marker drawing, or
// the item's number in its list style, right-aligned before the content. Layout numbers the items
// (their "list_index" attribute) and formats the numbers (ListMarkerFormatter).
#include <charconv>

#include "element_painting.h"
#include "render_queries.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

constexpr int32_t kFirstNumberedStyle = 4; // none, circle, disc and square come before
constexpr uint8_t kListOutside = 1;

// The whole attribute has to be a number: "12" gives 12, while "12a", an empty text or a value too
// large for 64 bits gives 0.
int64_t ListIndexOf(const TZendraHtmlTag &element) {
    const std::string text = element.GetAttribute("list_index", "0");
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

} // namespace

// The formatter is an optional hook; without one the plain decimal number is used whatever the
// list style.
std::string ListMarkerText(const TZendraHtmlTag &e, int64_t index) {
    return ListMarkerFormatter ? ListMarkerFormatter(index, e.Css().ListStyleType) : std::to_string(index);
}

void DrawListItemMarker(const TZendraHtmlTag &e, TZendraCanvas *canvas, float x, float y,
                        const TZendraRenderItem &item) {
    // An item with list style 0 still gets a marker if it has an image. The container is used
    // unchecked below, so callers must make sure of the document and its container first.
    if (e.Css().Display != cdListItem || (e.Css().ListStyleType == 0 && e.Css().ListStyleImage.empty()))
        return;
    TZendraContainer &host = *e.Document->Container;
    TZendraPosition content;
    content.Init(item.X + x, item.Y + y, item.Width, item.Height);
    const bool clipped = e.Css().Overflow != 0 || e.Css().OverflowX != 0;
    if (clipped) {
        TZendraPosition border = content;
        border.Inflate(item.Paddings());
        border.Inflate(item.Borders());
        TZendraBorderRadii radii;
        ComputeBorderRadii(e.Css().Radius, radii, border.Width, border.Height);
        // The radii are worked out for the border box, then reduced by borders and padding to fit
        // the content box that is used as the clip. The clip set here is taken off again after the
        // marker is painted.
        ShrinkBorderRadii(radii, item.Borders());
        ShrinkBorderRadii(radii, item.Paddings());
        host.SetClip(content, radii);
    }
    PaintListMarker(e, canvas, content, item);
    if (clipped)
        host.DelClip();
}

void PaintListMarker(const TZendraHtmlTag &e, TZendraCanvas *canvas, const TZendraPosition &content,
                     const TZendraRenderItem &item) {
    TZendraContainer &host = *e.Document->Container;
    TZendraListMarker marker;
    float imageWidth = 0, imageHeight = 0;
    if (!e.Css().ListStyleImage.empty()) {
        marker.Image = e.Css().ListStyleImage;
        marker.BaseUrl = e.Css().ListStyleImageBaseUrl;
        host.GetImageSize(marker.Image, marker.BaseUrl, imageWidth, imageHeight);
    }
    const float f = e.Css().FontSize();
    marker.Pos.X = content.X;
    marker.Pos.Width = f / 3;
    marker.Color = e.Css().Color;
    marker.MarkerType = e.Css().ListStyleType;
    marker.Font = e.Css().FontHandle;
    const bool bullet = e.Css().ListStyleType < kFirstNumberedStyle;
    if (bullet) {
        marker.Pos.Height = f / 3;
        // Centres the bullet on the first line: with a font size of 12, a line height of 18 and
        // content at Y 100, the bullet is 4 high and starts at 107.
        marker.Pos.Y = content.Y + e.Css().LineHeight() / 2 - marker.Pos.Height / 2;
        marker.Index = -1;
    } else {
        // Borders, padding and margin are taken off the baseline to measure it from the content
        // top; taking off the ascent then gives the top of the number's text.
        const float edges = item.Borders().Top + item.Paddings().Top + item.Margins().Top;
        marker.Pos.Y =
            content.Y + FirstBaselineOf(const_cast<TZendraRenderItem &>(item)) - edges - e.Css().FontMetrics.Ascent;
        marker.Pos.Height = e.Css().FontMetrics.Height;
        marker.Index = ListIndexOf(e);
    }
    // An image whose size is unknown or zero leaves the marker at its bullet or text size. One
    // wider than the marker grows to the left, so its right edge stays put: 10 wide in place of 4
    // moves X back by 6.
    if (imageWidth != 0 && imageHeight != 0) {
        if (marker.Pos.Y + imageHeight > content.Bottom())
            marker.Pos.Y = content.Bottom() - imageHeight;
        if (imageWidth > marker.Pos.Width)
            marker.Pos.X -= imageWidth - marker.Pos.Width;
        marker.Pos.Width = imageWidth;
        marker.Pos.Height = imageHeight;
    }
    if (e.Css().ListStylePosition == kListOutside) {
        if (bullet) {
            marker.Pos.X -= f;
        } else {
            const float space = marker.Font ? host.TextWidth(" ", marker.Font) : 0;
            // Leaves one space between number and content: with content at X 40 and a space 4
            // wide, the box runs from 32 to 36, and a text 14 wide starts at 22.
            marker.Pos.X = content.X - 2 * space;
            marker.Pos.Width = space;
        }
    }
    std::string text = bullet ? std::string() : ListMarkerText(e, marker.Index);
    // Bullets come this way, and so do numbers for which the formatter returns an empty text; the
    // host then draws the marker from the fields set above.
    if (text.empty()) {
        host.DrawListMarker(canvas, marker);
        return;
    }
    if (marker.Font)
        text += ".";
    const float width = host.TextWidth(text, marker.Font);
    TZendraPosition at;
    at.Init(marker.Pos.Right() - width, marker.Pos.Y, width, marker.Pos.Height);
    at.Round();
    host.DrawText(canvas, text, marker.Font, marker.Color, at);
}

} // namespace zendra
