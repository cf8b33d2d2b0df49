// The renderer's side of SMIL: registering animation elements while indexing, preparing them
// after loading with base values from the document, and applying them before a drawing.
#include "svg_renderer_base.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Gathers the attribute texts of animation elements into one animation set, prepares that set with
// base values taken from the document, and applies it at the current animation time. Registration
// comes first and creates the set on demand; preparation then resolves target ids and discards a
// set that yields no groups. Applying does work only while the dirty flag is up. Apart from
// registration, a null set means there is nothing to do.
struct TPropertyDefault {
    const char *Name;
    bool Inherited;
    const char *Initial; // null: the current colour
};

// The Inherited flag decides whether GetAnimationBaseValue may climb to parent elements. A name
// without a row is looked up on the element alone and falls back to an empty text.
constexpr TPropertyDefault kSvgPropertyDefaults[] = {
    {"fill", true, "black"},          {"stroke", true, "none"},         {"color", true, nullptr},
    {"fill-opacity", true, "1"},      {"stroke-opacity", true, "1"},    {"stroke-width", true, "1"},
    {"stroke-dashoffset", true, "0"}, {"stroke-miterlimit", true, "4"}, {"font-size", true, "16"},
    {"visibility", true, "visible"},  {"opacity", false, "1"},          {"stop-opacity", false, "1"},
    {"stop-color", false, "black"},   {"flood-opacity", false, "1"},    {"flood-color", false, "black"},
    {"display", false, "inline"},
};

const TPropertyDefault *FindPropertyDefault(std::string_view name) {
    for (const TPropertyDefault &row : kSvgPropertyDefaults)
        if (SameTextAscii(name, row.Name))
            return &row;
    return nullptr;
}

} // namespace

void TZendraSvgRendererBase::RegisterAnimation(const TDOMElement &animation, const TDOMElement &parent, uint8_t kind) {
    const std::string href = animation.GetAttribute("href");
    if (!href.empty() && href[0] != '#')
        return; // another file's element: never ours to animate
    TZendraSvgAnimSource source;
    source.Kind = kind;
    // The two arrays run in parallel: the text of kNames[i] is stored through texts[i]. A new
    // attribute must take the same position in both, because the loop below is bounded by kNames
    // only.
    std::string *texts[] = {&source.AttributeName, &source.Type,      &source.Values,
                            &source.From,          &source.To,        &source.By,
                            &source.Dur,           &source.Begin,     &source.End,
                            &source.RepeatCount,   &source.RepeatDur, &source.Fill,
                            &source.CalcMode,      &source.KeyTimes,  &source.KeySplines,
                            &source.Additive,      &source.Accumulate};
    static const char *const kNames[] = {"attributeName", "type",     "values",     "from",        "to",        "by",
                                         "dur",           "begin",    "end",        "repeatCount", "repeatDur", "fill",
                                         "calcMode",      "keyTimes", "keySplines", "additive",    "accumulate"};
    for (size_t i = 0; i < std::size(kNames); ++i)
        *texts[i] = animation.GetAttribute(kNames[i]);
    if (!AnimationSet)
        AnimationSet = std::make_unique<TZendraSvgAnimationSet>();
    // Without href the parent element is the target. With "#a" the id "a" is kept beside a null
    // target, which PrepareAnimations fills in later, so the target may stand after the animation
    // in the document.
    if (href.empty())
        AnimationSet->AddAnimation(&parent, "", source);
    else
        AnimationSet->AddAnimation(nullptr, href.substr(1), source);
}

void TZendraSvgRendererBase::PrepareAnimations() {
    if (!AnimationSet)
        return;
    // Ids must be resolved before Prepare, which groups the animations by target element.
    for (const auto &animation : AnimationSet->Animations)
        if (!animation->TargetId.empty())
            animation->Target = FindElement(animation->TargetId);
    // The second callback captures this renderer, so it must not be called once the renderer is
    // gone.
    AnimationSet->Prepare(
        [](std::string_view text, TZendraWebColor &color) { return ParseSvgColor(text, color); },
        [this](const TDOMElement &element, const std::string &name) { return GetAnimationBaseValue(element, name); });
    // Dropping the empty set lets later calls leave at their first test.
    if (AnimationSet->GroupList.empty()) {
        AnimationSet.reset();
        return;
    }
    for (const auto &group : AnimationSet->GroupList) {
        const std::string &name = group->Target->NodeName;
        // One animated paint server is enough: the flag accumulates over the groups and stays set
        // until ClearAnimations.
        PaintServersAnimated |=
            name == "stop" || name == "lineargradient" || name == "radialgradient" || name == "pattern";
    }
    AnimationDirty = true;
}

// Finds the value an attribute has without animation: at each element a style declaration wins
// over the attribute. For fill on a path that sets none, inside a g with fill="red", the loop
// moves up once and returns "red".
std::string TZendraSvgRendererBase::GetAnimationBaseValue(const TDOMElement &element,
                                                          const std::string &attributeName) const {
    const TPropertyDefault *row = FindPropertyDefault(attributeName);
    for (const TDOMElement *at = &element; at;) {
        std::string value = FindDeclaration(*at, attributeName);
        if (value.empty())
            value = at->GetAttribute(attributeName);
        if (!value.empty() && !SameTextAscii(value, "inherit"))
            return value;
        const TDOMNode *parent = at->ParentNode;
        // Properties that do not inherit stop at the element itself, so an element without opacity
        // gets the initial "1" whatever its parent says. The node type test also protects the cast
        // below, as the topmost parent need not be an element.
        if (!row || !row->Inherited || !parent || parent->NodeType != TDOMNode::ntElement)
            break;
        at = static_cast<const TDOMElement *>(parent);
    }
    if (!row)
        return "";
    // The colour is written out as rgb() text because callers expect the base value in attribute
    // syntax.
    if (!row->Initial) {
        const TZendraWebColor &c = BaseState.CurrentColor;
        return "rgb(" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) + ")";
    }
    return row->Initial;
}

void TZendraSvgRendererBase::ApplyAnimations() {
    if (!AnimationSet || !AnimationDirty)
        return;
    // Repeated drawings at an unchanged time skip the work; whoever changes AnimationTime has to
    // raise the flag again.
    AnimationDirty = false;
    AnimationSet->ApplyAt(AnimationTime);
    if (PaintServersAnimated) {
        // Both caches refill from the animated attributes as the drawing asks for them.
        Gradients.clear();
        PatternCache.clear();
    }
    // RootState derives from the root's own properties, so it is parsed again once animated values
    // may have changed them.
    if (RootElement && AnimationSet->IsAnimated(*RootElement))
        ParseSvgStyleProperty(*RootElement, RootState, BaseState);
}

void TZendraSvgRendererBase::ClearAnimations() {
    AnimationSet.reset();
    PaintServersAnimated = false;
}

std::unique_ptr<TZendraSvgAnimTimeline> TZendraSvgRendererBase::CreateTimeline() const {
    return AnimationSet ? AnimationSet->CreateTimeline() : nullptr;
}

} // namespace zendra
