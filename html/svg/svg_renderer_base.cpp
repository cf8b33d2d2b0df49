/*
 * Keeps what the SVG renderer knows about its loaded document and offers the lookups that drawing
 * code needs. IndexElements fills the id index in one walk over the tree and passes gradients,
 * style sheets and animations on to their parsers. FindElement and the attribute helpers then read
 * from that, with animated values ahead of those in the markup. Clear takes everything back to the
 * empty state.
 */
#include "svg_renderer_base.h"

#include <cmath>

#include "svg_transform.h"

namespace zendra {

// Any derived part is already destroyed here, so virtual functions reached through Clear run in
// this class's version.
TZendraSvgRendererBase::~TZendraSvgRendererBase() {
    Clear();
}

void TZendraSvgRendererBase::Clear() {
    ReleaseImages();
    Gradients.clear();
    // The pattern cache and the id index hold plain pointers into the element tree, so they are
    // emptied before Document is released.
    PatternCache.clear();
    ElementIndex.clear();
    SheetRules.clear();
    ParsedRules.clear();
    Declarations.clear();
    DeclarationsOwner = nullptr;
    RootElement = nullptr;
    Document.reset();
    ViewBoxX = ViewBoxY = ViewBoxWidth = ViewBoxHeight = 0;
    ExplicitSize = false;
    OverflowVisible = true;
    ClearAnimations();
    AnimationTime = 0;
    AnimationDirty = false;
}

// An animated value is returned as it is, even when empty; def only steps in when the markup's
// attribute is missing or empty.
std::string TZendraSvgRendererBase::GetSvgAttribute(const TDOMElement &element, std::string_view name,
                                                    std::string_view def) const {
    std::string value;
    if (AnimationSet && AnimationSet->GetAnimatedValue(element, name, value))
        return value;
    value = element.GetAttribute(name);
    return value.empty() ? std::string(def) : value;
}

float TZendraSvgRendererBase::ViewportDiagonal() const {
    // The root of half the summed squares: 300 by 400 gives about 353.6, and a square viewport
    // gives its side.
    return static_cast<float>(
        std::sqrt((double(ViewportWidth) * ViewportWidth + double(ViewportHeight) * ViewportHeight) / 2));
}

// The matrix is filled in either case; the result only tells whether applying it would change
// anything.
bool TZendraSvgRendererBase::GetElementTransform(const TDOMElement &element, TZendraMatrix &matrix) const {
    matrix = ParseSvgTransform(GetSvgAttribute(element, "transform", ""));
    return IsNotIdentity(matrix);
}

void TZendraSvgRendererBase::ApplyElementTransform(const TDOMElement &element) {
    TZendraMatrix matrix;
    if (GetElementTransform(element, matrix))
        ApplyTransform(matrix);
}

// An opacity of 1 or more opens no group, and begun tells the caller whether there is one to end.
void TZendraSvgRendererBase::BeginOpacityGroup(const TZendraSvgState &state, bool &begun) {
    begun = state.Opacity < 1;
    if (begun)
        BeginGroup(state.Opacity);
}

const TDOMElement *TZendraSvgRendererBase::FindElement(std::string_view id) const {
    auto found = ElementIndex.find(std::string(id));
    return found == ElementIndex.end() ? nullptr : found->second;
}

// Records the element's id, then handles its children in document order before going down into
// each. When an id occurs twice, the later element wins.
void TZendraSvgRendererBase::IndexElements(const TDOMElement &element) {
    std::string id = element.GetAttribute("id");
    if (!id.empty())
        ElementIndex[id] = &element;
    for (const TDOMNode *node = element.FirstChild; node; node = node->NextSibling) {
        if (node->NodeType != TDOMNode::ntElement)
            continue;
        const auto &child = static_cast<const TDOMElement &>(*node);
        // Names are compared in lower case, so animateTransform matches only once its name has
        // been lowered. The enclosing element is passed along as the animation's parent.
        if (child.NodeName == "animate" || child.NodeName == "animatetransform" || child.NodeName == "set")
            RegisterAnimation(child, element,
                              child.NodeName == "animate"            ? TZendraSvgAnimSource::kAnimate
                              : child.NodeName == "animatetransform" ? TZendraSvgAnimSource::kAnimateTransform
                                                                     : TZendraSvgAnimSource::kSet);
        // Parses the gradients directly below defs before the walk goes into it. The recursion
        // meets them again, so ParseGradient has to cope with seeing the same element twice.
        if (child.NodeName == "defs")
            CollectDefsGradients(child);
        else if (child.NodeName == "lineargradient" || child.NodeName == "radialgradient")
            ParseGradient(child, child.NodeName == "radialgradient");
        else if (child.NodeName == "style") {
            std::string sheet = GetTextContent(child);
            if (!sheet.empty())
                ParseStyleSheet(sheet);
        }
        IndexElements(child);
    }
}

void TZendraSvgRendererBase::CollectDefsGradients(const TDOMElement &defs) {
    for (const TDOMNode *node = defs.FirstChild; node; node = node->NextSibling) {
        if (node->NodeType != TDOMNode::ntElement)
            continue;
        const auto &child = static_cast<const TDOMElement &>(*node);
        if (child.NodeName == "lineargradient" || child.NodeName == "radialgradient")
            ParseGradient(child, child.NodeName == "radialgradient");
    }
}

// Takes one unit per call: a budget of 2 grants two calls and refuses the third.
bool TZendraSvgRendererBase::SpendBudget() {
    if (ElementBudget <= 0)
        return false;
    --ElementBudget;
    return true;
}

// A missing attribute reads as "0", and an animated value counts here too because the text comes
// from GetSvgAttribute.
float TZendraSvgRendererBase::LengthAttribute(const TDOMElement &element, std::string_view name,
                                              float reference) const {
    return ParseSvgLengthRef(GetSvgAttribute(element, name, "0"), reference);
}

} // namespace zendra
