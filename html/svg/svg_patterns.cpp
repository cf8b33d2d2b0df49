// Pattern paint servers: the href chain resolved into one cached info.
#include <vector>

#include "svg_renderer_base.h"
#include "svg_transform.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Text between the tags does not count, so a pattern holding nothing but whitespace has no content
// of its own and keeps what its href chain supplied.
bool HasElementChild(const TDOMElement &element) {
    for (const TDOMNode *node = element.FirstChild; node; node = node->NextSibling) {
        if (node->NodeType == TDOMNode::ntElement)
            return true;
    }
    return false;
}

} // namespace

bool TZendraSvgRendererBase::IsPatternReference(const std::string &id) const {
    const TDOMElement *element = FindElement(id);
    return element && element->NodeName == "pattern";
}

// Searches depth first in document order for the first image, following use elements to their
// targets within the document. The depth limit ends use elements that refer to each other in a
// circle; the budget caps the total number of visits, which depth alone would not when many
// branches lead to the same targets.
const TDOMElement *TZendraSvgRendererBase::FindPatternImage(const TDOMElement *element, int depth) {
    if (!element || depth >= kSvgMaxHrefLinks)
        return nullptr;
    // A search has to start at depth 0, as only that refills the budget; the nested calls all draw
    // on the same one.
    if (depth == 0)
        ImageSearchBudget = kSvgImageSearchBudget;
    if (ImageSearchBudget <= 0)
        return nullptr;
    --ImageSearchBudget;
    if (element->NodeName == "image")
        return element;
    if (element->NodeName == "use") {
        std::string href = GetSvgHref(*element);
        // "#a" looks up "a"; a lone "#" or a reference to another document ends this branch.
        return href.size() > 1 && href[0] == '#' ? FindPatternImage(FindElement(href.substr(1)), depth + 1) : nullptr;
    }
    for (const TDOMNode *node = element->FirstChild; node; node = node->NextSibling) {
        if (node->NodeType != TDOMNode::ntElement)
            continue;
        if (const TDOMElement *image = FindPatternImage(static_cast<const TDOMElement *>(node), depth + 1))
            return image;
    }
    return nullptr;
}

// Resets info first, then fills it from the cache or from the href chain. False means that the id
// names no pattern, or that the result lacks a tile area or anything to paint.
bool TZendraSvgRendererBase::GetPatternInfo(const std::string &id, TZendraSvgPatternInfo &info) {
    info = TZendraSvgPatternInfo{};
    if (auto cached = PatternCache.find(id); cached != PatternCache.end()) {
        info = cached->second;
        return info.IsValid();
    }
    const TDOMElement *first = FindElement(id);
    if (!first || first->NodeName != "pattern")
        return false;
    std::vector<const TDOMElement *> chain{first};
    // The limit also ends a chain that loops: a pattern pointing at itself is only listed
    // repeatedly, and reading the same attributes again gives the same values.
    while (chain.size() < size_t(kSvgMaxHrefLinks)) {
        std::string href = GetSvgHref(*chain.back());
        const TDOMElement *next = href.size() > 1 && href[0] == '#' ? FindElement(href.substr(1)) : nullptr;
        if (!next || next->NodeName != "pattern")
            break;
        chain.push_back(next);
    }
    // Runs from the far end of the chain to the pattern asked for, so nearer values overwrite
    // inherited ones and missing attributes leave them alone. A width of 10 on the referenced
    // pattern and 20 on the first gives 20.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const TDOMElement &pattern = **it;
        auto read = [&](std::string_view name, auto apply) {
            std::string value = GetSvgAttribute(pattern, name, "");
            if (!value.empty())
                apply(value);
        };
        read("x", [&](const std::string &v) { info.X = ParseSvgLength(v); });
        read("y", [&](const std::string &v) { info.Y = ParseSvgLength(v); });
        read("width", [&](const std::string &v) { info.Width = ParseSvgLength(v); });
        read("height", [&](const std::string &v) { info.Height = ParseSvgLength(v); });
        read("viewBox", [&](const std::string &v) {
            ParseViewBox(v, info.ViewBoxX, info.ViewBoxY, info.ViewBoxWidth, info.ViewBoxHeight);
            info.HasViewBox = info.ViewBoxWidth > 0 && info.ViewBoxHeight > 0;
        });
        read("patternUnits", [&](const std::string &v) { info.UserSpace = SameTextAscii(v, "userSpaceOnUse"); });
        read("patternContentUnits",
             [&](const std::string &v) { info.ContentBoundingBox = SameTextAscii(v, "objectBoundingBox"); });
        read("patternTransform", [&](const std::string &v) {
            info.HasTransform = true;
            info.Transform = ParseSvgTransform(v);
        });
        // Content is not merged along the chain: the nearest pattern with child elements replaces
        // the content of those further away.
        if (HasElementChild(pattern)) {
            info.ContentElement = &pattern;
            info.HasContent = true;
        }
        if (const TDOMElement *image = FindPatternImage(&pattern, 0)) {
            // Address and box are replaced together, so they belong to the same image.
            info.ImageUrl = GetSvgHref(*image);
            info.ImageX = LengthAttribute(*image, "x", ViewportWidth);
            info.ImageY = LengthAttribute(*image, "y", ViewportHeight);
            info.ImageWidth = LengthAttribute(*image, "width", ViewportWidth);
            info.ImageHeight = LengthAttribute(*image, "height", ViewportHeight);
        }
    }
    // Unusable results are stored too, which spares walking the chain again on the next request.
    PatternCache[id] = info;
    return info.IsValid();
}

} // namespace zendra
