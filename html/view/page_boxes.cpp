/*
 * Collects one border box for each distinct id of a laid-out document and turns the list into JSON
 * text. PageBoxes walks the elements and asks BorderBoxOf for the union of the boxes of their
 * render items, moved to document coordinates. PageBoxesJson formats that list and changes nothing
 * in the document, which must be laid out before either is called.
 */
#include "page_boxes.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "render_box.h"

namespace zendra {

namespace {

// The offset of a box's own coordinates from the document origin: a fixed box is placed in the
// view, which is at the origin of a page that is not scrolled.
void OriginOf(const TZendraRenderBox &box, float &x, float &y) {
    x = y = 0;
    if (!box.IsFixed())
        box.GetAbsoluteOrigin(x, y);
}

// The first box is copied, not united: the starting value of `into` is no real box and would
// stretch the result towards the origin.
void Unite(TZendraPosition &into, const TZendraPosition &box, bool &any) {
    if (!any) {
        into = box;
        any = true;
        return;
    }
    // Both far edges are taken before X and Y move, since they depend on the old values. Spans 10
    // to 30 and 20 to 50 give X 10 and width 40.
    const float right = std::max(into.X + into.Width, box.X + box.Width);
    const float bottom = std::max(into.Y + into.Height, box.Y + box.Height);
    into.X = std::min(into.X, box.X);
    into.Y = std::min(into.Y, box.Y);
    into.Width = right - into.X;
    into.Height = bottom - into.Y;
}

TZendraPosition BorderBoxOf(const TZendraElement &element) {
    TZendraPosition result;
    bool any = false;
    for (TZendraRenderItem *item : element.RenderItems) {
        auto &box = static_cast<TZendraRenderBox &>(*item);
        if (box.NotRendered)
            continue;
        float ox = 0, oy = 0;
        OriginOf(box, ox, oy);
        std::vector<TZendraPosition> fragments;
        box.GetInlineBoxes(fragments);
        // A box without inline fragments counts as one rectangle.
        if (fragments.empty()) {
            Unite(result, box.BorderBox(ox, oy), any);
            continue;
        }
        for (TZendraPosition fragment : fragments) {
            fragment.SetOrigin(fragment.X + ox, fragment.Y + oy);
            // Taking the margins off leaves the border box of the fragment.
            fragment.Deflate(box.Margins());
            Unite(result, fragment, any);
        }
    }
    return result;
}

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::round(double(value) * 100) / 100);
    std::string out = text;
    // The decimal point stops this loop, so "100.00" becomes "100." and then "100", keeping its
    // own zeros; "12.50" becomes "12.5".
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    // A tiny negative such as -0.001 rounds to negative zero and would print as "-0".
    return out == "-0" ? "0" : out;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters below 0x20
    // and pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

} // namespace

TZendraPageBoxes PageBoxes(const TZendraDocument &document) {
    TZendraPageBoxes boxes;
    std::set<std::string> seen;
    for (const auto &element : document.Elements) {
        std::string id = element->GetAttribute("id", {});
        // The set keeps its own copy of the id, so moving the string into the result afterwards is
        // fine. A repeated id is skipped.
        if (!id.empty() && seen.insert(id).second)
            boxes.emplace_back(std::move(id), BorderBoxOf(*element));
    }
    return boxes;
}

std::string PageBoxesJson(const TZendraDocument &document) {
    std::string json = "{";
    bool first = true;
    for (const auto &[id, box] : PageBoxes(document)) {
        json += (first ? "\n " : ",\n ") + JsonString(id) + ": [" + Number(box.X) + ", " + Number(box.Y) + ", " +
                Number(box.Width) + ", " + Number(box.Height) + "]";
        first = false;
    }
    return json + "\n}\n";
}

} // namespace zendra
