// The element walk: which elements draw and with what state, and the structural elements g, a,
// nested svg, use with symbol, switch and image.
#include <cmath>

#include "svg_element_frame.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

bool IsAncestorOrSelf(const TDOMElement &candidate, const TDOMElement &element) {
    // The walk starts at the element itself, so an element counts as its own ancestor.
    for (const TDOMNode *node = &element; node; node = node->ParentNode) {
        if (node == &candidate)
            return true;
    }
    return false;
}

// These names are still entered in the hidden state, because the elements or tspans inside get
// states of their own and may be visible.
bool IsStructural(const std::string &name) {
    return name == "g" || name == "a" || name == "svg" || name == "use" || name == "switch" || name == "text";
}

bool Above(float v) {
    return std::fabs(v) > 0.0001f;
}

// Maps a view box onto a size, each axis on its own, when all four are above 0.0001.
void ApplyViewBoxMapping(TZendraSvgRendererBase &renderer, float vbX, float vbY, float vbWidth, float vbHeight,
                         float width, float height) {
    // An empty or negative size leaves the drawing unscaled and avoids a division by zero.
    if (!(vbWidth > 0.0001f && vbHeight > 0.0001f && width > 0.0001f && height > 0.0001f))
        return;
    // A view box "10 0 100 50" on 200 by 100 gives factor 2 on both axes and then a shift by -10.
    // The shift is applied after the scale because it is measured in view box units.
    float sx = width / vbWidth, sy = height / vbHeight;
    TZendraMatrix m;
    if (std::fabs(sx - 1) > 0.0001f || std::fabs(sy - 1) > 0.0001f) {
        AffineScale(m, sx, sy);
        renderer.ApplyTransform(m);
    }
    if (Above(vbX) || Above(vbY)) {
        AffineTranslate(m, -vbX, -vbY);
        renderer.ApplyTransform(m);
    }
}

} // namespace

bool TZendraSvgRendererBase::MatchesLanguage(std::string_view list) const {
    size_t i = 0;
    while (i < list.size()) {
        // Without a further separator the entry runs to the end of the list.
        size_t end = std::min(list.find_first_of(" ,", i), list.size());
        std::string entry = AsciiLowerCase(list.substr(i, end - i));
        i = end + 1;
        if (entry.empty())
            continue;
        if (entry == Language)
            return true;
        // An entry matches a longer Language at a hyphen: "en" matches "en-us", but "e" does not,
        // and "en-us" does not match a Language of "en". Entries are lower-cased, so Language has
        // to be in lower case too.
        if (entry.size() < Language.size() && Language.compare(0, entry.size(), entry) == 0 &&
            Language[entry.size()] == '-')
            return true;
    }
    return false;
}

// Each child gets a fresh state derived from parentState, so the style of one sibling does not
// reach the next.
void TZendraSvgRendererBase::DrawChildren(const TDOMElement &element, const TZendraSvgState &parentState) {
    for (const TDOMNode *node = element.FirstChild; node; node = node->NextSibling) {
        if (node->NodeType != TDOMNode::ntElement)
            continue;
        const auto &child = static_cast<const TDOMElement &>(*node);
        TZendraSvgState state;
        ParseSvgStyleProperty(child, state, parentState);
        DrawElement(child, state);
    }
}

void TZendraSvgRendererBase::DrawElement(const TDOMElement &element, const TZendraSvgState &state) {
    // The attribute is looked at first; the style declaration counts only when the attribute is
    // empty.
    std::string display = GetSvgAttribute(element, "display", "");
    if (display.empty())
        display = FindDeclaration(element, "display");
    if (display == "none")
        return;
    // Every element drawn through a use or a marker costs one unit, so that references cannot
    // multiply a small file into unbounded work.
    if ((UseDepth > 0 || MarkerDepth > 0) && !SpendBudget())
        return;
    const std::string &name = element.NodeName;
    // A symbol met in the walk draws nothing; DrawUse draws its children directly.
    if (name == "symbol" || (state.Hidden && !IsStructural(name)))
        return;
    // An element whose name matches no branch is skipped together with its children.
    if (name == "g" || name == "a")
        DrawInFrame(element, state, true, [&] { DrawChildren(element, state); });
    else if (name == "svg")
        DrawNestedSvg(element, state);
    else if (name == "rect")
        DrawRect(element, state);
    else if (name == "circle")
        DrawCircle(element, state);
    else if (name == "ellipse")
        DrawEllipse(element, state);
    else if (name == "line")
        DrawLine(element, state);
    else if (name == "polyline" || name == "polygon")
        DrawPolyline(element, state, name == "polygon");
    else if (name == "path")
        DrawPath(element, state);
    else if (name == "text")
        DrawTextRun(element, state);
    else if (name == "image")
        DrawImageElement(element, state);
    else if (name == "use")
        DrawUse(element, state);
    else if (name == "switch")
        DrawSwitch(element, state);
    else if (name == "defs")
        CollectDefsGradients(element);
    else if (name == "lineargradient" || name == "radialgradient")
        ParseGradient(element, name == "radialgradient");
}

void TZendraSvgRendererBase::DrawUse(const TDOMElement &element, const TZendraSvgState &state) {
    // The depth limit ends cycles that the ancestor check below does not see, such as two groups
    // that each hold a use of the other.
    if (ElementIndex.empty() || UseDepth >= kSvgMaxUseDepth)
        return;
    std::string href = GetSvgHref(element);
    // Only references of the form "#id" are followed, and a bare "#" is refused.
    const TDOMElement *target = href.size() > 1 && href[0] == '#' ? FindElement(href.substr(1)) : nullptr;
    // A target that contains this use would draw itself again and again.
    if (!target || IsAncestorOrSelf(*target, element))
        return;
    float x = LengthAttribute(element, "x", ViewportWidth), y = LengthAttribute(element, "y", ViewportHeight);
    DrawInFrame(element, state, true, [&] {
        if (Above(x) || Above(y)) {
            TZendraMatrix m;
            AffineTranslate(m, x, y);
            ApplyTransform(m);
        }
        TZendraSvgState targetState;
        // The target takes its inherited style from the use, not from the place where it is
        // defined.
        ParseSvgStyleProperty(*target, targetState, state);
        // The destructor lowers the depth on each way out of the lambda, the early return
        // included. While it is raised, DrawElement charges the budget and a nested use sees the
        // higher depth.
        struct TDepth {
            int &Depth;
            explicit TDepth(int &depth) : Depth(depth) { ++Depth; }
            ~TDepth() { --Depth; }
        } depth(UseDepth);
        if (target->NodeName != "symbol") {
            DrawElement(*target, targetState);
            return;
        }
        float vbX = 0, vbY = 0, vbWidth = 0, vbHeight = 0;
        ParseViewBox(GetSvgAttribute(*target, "viewBox", ""), vbX, vbY, vbWidth, vbHeight);
        ApplyViewBoxMapping(*this, vbX, vbY, vbWidth, vbHeight, LengthAttribute(element, "width", ViewportWidth),
                            LengthAttribute(element, "height", ViewportHeight));
        // DrawElement returns at once for a symbol, so its children are drawn from here.
        DrawChildren(*target, targetState);
    });
}

void TZendraSvgRendererBase::DrawSwitch(const TDOMElement &element, const TZendraSvgState &state) {
    DrawInFrame(element, state, false, [&] {
        const TDOMElement *fallback = nullptr;
        const TDOMElement *chosen = nullptr;
        // The first child with a matching language wins, even when a usable fallback stands before
        // it.
        for (const TDOMNode *node = element.FirstChild; node && !chosen; node = node->NextSibling) {
            if (node->NodeType != TDOMNode::ntElement)
                continue;
            const auto &child = static_cast<const TDOMElement &>(*node);
            std::string languages = GetSvgAttribute(child, "systemLanguage", "");
            if (!languages.empty()) {
                if (MatchesLanguage(languages))
                    chosen = &child;
                // A child with a language list that does not match is out for good and cannot
                // become the fallback.
                continue;
            }
            // The first child without a language list and without required features or extensions
            // is kept in case no language matches.
            if (!fallback && child.GetAttribute("requiredFeatures").empty() &&
                child.GetAttribute("requiredExtensions").empty())
                fallback = &child;
        }
        if (!chosen)
            chosen = fallback;
        if (!chosen)
            return;
        TZendraSvgState childState;
        ParseSvgStyleProperty(*chosen, childState, state);
        DrawElement(*chosen, childState);
    });
}

void TZendraSvgRendererBase::DrawNestedSvg(const TDOMElement &element, const TZendraSvgState &state) {
    // Position and size are resolved against the outer viewport, before the members change below.
    float x = LengthAttribute(element, "x", ViewportWidth), y = LengthAttribute(element, "y", ViewportHeight);
    float width = LengthAttribute(element, "width", ViewportWidth);
    float height = LengthAttribute(element, "height", ViewportHeight);
    float vbX = 0, vbY = 0, vbWidth = 0, vbHeight = 0;
    ParseViewBox(GetSvgAttribute(element, "viewBox", ""), vbX, vbY, vbWidth, vbHeight);
    std::string overflow = AsciiLowerCase(SvgTrim(GetSvgAttribute(element, "overflow", "")));
    if (overflow.empty())
        overflow = FindDeclaration(element, "overflow");
    // Any overflow other than "visible" clips, an absent one included, provided that the size is
    // positive.
    bool clip = overflow != "visible" && width > 0 && height > 0;
    DrawInFrame(element, state, false, [&] {
        if (Above(x) || Above(y)) {
            TZendraMatrix m;
            AffineTranslate(m, x, y);
            ApplyTransform(m);
        }
        // The clip rectangle is laid after the move to x and y and before the view box scaling, so
        // it starts at 0 0 and is measured in width and height.
        if (clip) {
            MoveTo(0, 0);
            LineTo(width, 0);
            LineTo(width, height);
            LineTo(0, height);
            ClosePath();
            ClipToPath(false);
        }
        ApplyViewBoxMapping(*this, vbX, vbY, vbWidth, vbHeight, width, height);
        // Children resolve percentages against the view box, or against the size when there is no
        // usable view box. With a view box of 100 by 50 on 200 by 100, a child width of "50%" is
        // 50 units. The old values must return afterwards, because the siblings of this element
        // read the same members.
        float savedWidth = ViewportWidth, savedHeight = ViewportHeight;
        if (vbWidth > 0.0001f && vbHeight > 0.0001f)
            ViewportWidth = vbWidth, ViewportHeight = vbHeight;
        else if (width > 0.0001f && height > 0.0001f)
            ViewportWidth = width, ViewportHeight = height;
        DrawChildren(element, state);
        ViewportWidth = savedWidth;
        ViewportHeight = savedHeight;
    });
}

void TZendraSvgRendererBase::DrawImageElement(const TDOMElement &element, const TZendraSvgState &state) {
    float x = LengthAttribute(element, "x", ViewportWidth), y = LengthAttribute(element, "y", ViewportHeight);
    float width = LengthAttribute(element, "width", ViewportWidth);
    float height = LengthAttribute(element, "height", ViewportHeight);
    std::string href = GetSvgHref(element);
    // An image without a reference or a positive size returns before a frame is opened.
    if (href.empty() || width <= 0 || height <= 0)
        return;
    DrawInFrame(element, state, true, [&] { DrawImage(href, x, y, width, height); });
}

} // namespace zendra
