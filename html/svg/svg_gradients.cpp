// Gradient definitions: parsing into the cache and resolving what they inherit through href.
#include <algorithm>
#include <cmath>

#include "svg_renderer_base.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// The property of a stop's style attribute, "" when absent.
std::string StyleProperty(const TDOMElement &stop, std::string_view name) {
    TZendraSvgDeclarations declarations;
    ParseDeclarations(stop.GetAttribute("style"), declarations);
    auto found = declarations.find(std::string(name));
    return found == declarations.end() ? std::string() : found->second;
}

} // namespace

// Records just what the element itself states. The Set flags separate written values from
// defaults, so that ResolveGradient knows which ones it may fill in through href.
void TZendraSvgRendererBase::ParseGradient(const TDOMElement &element, bool radial) {
    std::string id = element.GetAttribute("id");
    // A gradient without an id cannot be cached, and the first one parsed under an id is kept.
    if (id.empty() || Gradients.count(id))
        return;
    auto g = std::make_unique<TZendraSvgGradient>();
    g->Id = id;
    g->Radial = radial;
    if (std::string units = GetSvgAttribute(element, "gradientUnits", ""); !units.empty()) {
        g->UnitsSet = true;
        g->UserSpace = AsciiLowerCase(units) == "userspaceonuse";
    }
    if (std::string href = GetSvgHref(element); !href.empty() && href[0] == '#')
        g->Href = href.substr(1);
    g->Transform = GetSvgAttribute(element, "gradientTransform", "");
    g->TransformSet = !g->Transform.empty();
    if (std::string spread = AsciiLowerCase(GetSvgAttribute(element, "spreadMethod", "")); !spread.empty()) {
        g->SpreadSet = true;
        // An unknown word gives pad but still counts as set, so it blocks inheritance.
        g->Spread = spread == "repeat" ? 1 : spread == "reflect" ? 2 : 0;
    }
    // An absent attribute leaves the field's default in place and the flag untouched.
    auto coordinate = [&](std::string_view name, float &field) {
        std::string text = GetSvgAttribute(element, name, "");
        if (text.empty())
            return;
        field = ParseSvgLength(text);
        g->CoordinatesSet = true;
    };
    if (radial) {
        coordinate("cx", g->Cx);
        coordinate("cy", g->Cy);
        coordinate("r", g->R);
        // The fallback text -1 matches the field's marker for no focus given.
        g->Fx = ParseSvgLength(GetSvgAttribute(element, "fx", "-1"));
        g->Fy = ParseSvgLength(GetSvgAttribute(element, "fy", "-1"));
    } else {
        coordinate("x1", g->X1);
        coordinate("y1", g->Y1);
        coordinate("x2", g->X2);
        coordinate("y2", g->Y2);
    }
    for (const TDOMNode *node = element.FirstChild; node; node = node->NextSibling) {
        if (node->NodeType != TDOMNode::ntElement)
            continue;
        const auto &stop = static_cast<const TDOMElement &>(*node);
        if (stop.NodeName != "stop")
            continue;
        TZendraSvgGradientStop s;
        s.Offset = std::clamp(ParseSvgLength(GetSvgAttribute(stop, "offset", "")), 0.0f, 1.0f);
        // The attribute comes first, then the style declaration, then black.
        std::string color = GetSvgAttribute(stop, "stop-color", "");
        if (color.empty())
            color = StyleProperty(stop, "stop-color");
        if (color.empty())
            color = "black";
        s.Color = TZendraWebColor::Black();
        ParseSvgColor(color, s.Color);
        std::string opacityText = GetSvgAttribute(stop, "stop-opacity", "");
        if (opacityText.empty())
            opacityText = StyleProperty(stop, "stop-opacity");
        float opacity = opacityText.empty() ? 1.0f : std::clamp(ParseSvgLength(opacityText), 0.0f, 1.0f);
        // The opacity scales the alpha the colour already has: 128 at 0.5 gives 64. Clamping the
        // opacity to 0 to 1 keeps the product within a byte.
        s.Color.A = static_cast<uint8_t>(std::nearbyint(s.Color.A * double(opacity)));
        g->Stops.push_back(s);
    }
    Gradients.emplace(id, std::move(g));
}

// Parses on first request, so a gradient may be referenced before it appears in the document. The
// cache owns the result; since each entry is a separate heap object, the pointer stays good when
// later parsing adds entries. ResolveGradient relies on this while it holds two of them.
bool TZendraSvgRendererBase::FindGradient(const std::string &id, TZendraSvgGradient *&gradient) {
    gradient = nullptr;
    if (!Gradients.count(id)) {
        const TDOMElement *element = FindElement(id);
        if (element && (element->NodeName == "lineargradient" || element->NodeName == "radialgradient"))
            ParseGradient(*element, element->NodeName == "radialgradient");
    }
    auto found = Gradients.find(id);
    if (found == Gradients.end())
        return false;
    gradient = found->second.get();
    return true;
}

// Writes inherited values into the cached gradient itself, so they are still there on the next
// call. Returns null when the id is unknown or no stops turn up along the chain.
TZendraSvgGradient *TZendraSvgRendererBase::ResolveGradient(const std::string &id) {
    TZendraSvgGradient *g = nullptr;
    if (!FindGradient(id, g))
        return nullptr;
    std::string next = g->Href;
    for (int link = 0; link < kSvgMaxHrefLinks && !next.empty(); ++link) {
        if (g->UnitsSet && g->CoordinatesSet && g->TransformSet && g->SpreadSet && !g->Stops.empty())
            break;
        TZendraSvgGradient *r = nullptr;
        // Stops a chain that returns to its start: for a to b to a, the second link finds a again.
        // Loops that bypass the start are ended by the link limit.
        if (!FindGradient(next, r) || r == g)
            break;
        // Setting the flag along with the value lets the nearest ancestor win, as later links then
        // skip it. The blocks below work the same way.
        if (!g->UnitsSet && r->UnitsSet) {
            g->UserSpace = r->UserSpace;
            g->UnitsSet = true;
        }
        if (!g->CoordinatesSet && r->CoordinatesSet) {
            g->X1 = r->X1, g->Y1 = r->Y1, g->X2 = r->X2, g->Y2 = r->Y2;
            g->Cx = r->Cx, g->Cy = r->Cy, g->R = r->R, g->Fx = r->Fx, g->Fy = r->Fy;
            g->CoordinatesSet = true;
        }
        if (!g->TransformSet && r->TransformSet) {
            g->Transform = r->Transform;
            g->TransformSet = true;
        }
        if (!g->SpreadSet && r->SpreadSet) {
            g->Spread = r->Spread;
            g->SpreadSet = true;
        }
        if (g->Stops.empty() && !r->Stops.empty())
            g->Stops = r->Stops;
        next = r->Href;
    }
    return g->Stops.empty() ? nullptr : g;
}

} // namespace zendra
