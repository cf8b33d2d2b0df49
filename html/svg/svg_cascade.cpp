// The style cascade: sheet rules, the style attribute and presentation attributes into the state.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include "svg_renderer_base.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// The added semicolon keeps a rule whose last declaration is unterminated from running into the
// text appended after it.
void AppendRule(const TZendraSvgSheetRules &rules, const std::string &key, std::string &text) {
    auto found = rules.find(key);
    if (found == rules.end())
        return;
    text += found->second;
    text += ';';
}

float Clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The number is the position in the table plus one, so multiply is 1 and luminosity is 15. It is
// passed on to the canvas's BeginBlendMode, so the order of the table must not change. Anything
// else, including an empty value, gives 0, for which no blending is started.
uint8_t BlendModeNumber(std::string_view value) {
    static constexpr std::string_view kModes[] = {
        "multiply",   "screen",     "overlay",   "darken", "lighten",    "color-dodge", "color-burn", "hard-light",
        "soft-light", "difference", "exclusion", "hue",    "saturation", "color",       "luminosity"};
    for (size_t i = 0; i < std::size(kModes); ++i) {
        if (value == kModes[i])
            return static_cast<uint8_t>(i + 1);
    }
    return 0;
}

// Expects text already in lower case. The results are the case numbers of the switch in DrawText,
// so the two have to change together; 0 leaves y as given.
uint8_t DominantBaselineNumber(std::string_view lower) {
    if (lower == "hanging")
        return 1;
    if (lower == "middle")
        return 2;
    if (lower == "central")
        return 3;
    if (lower == "mathematical")
        return 4;
    if (lower == "ideographic")
        return 5;
    if (lower == "text-before-edge" || lower == "text-top")
        return 6;
    if (lower == "text-after-edge" || lower == "text-bottom")
        return 7;
    return 0;
}

// The presentation properties the cascade reads.
const std::unordered_set<std::string_view> &PresentationProperties() {
    // A property that ParseSvgStyleProperty reads through its value helper has to be listed here.
    // Otherwise CollectDeclarations drops it from sheet rules, and an element with no other listed
    // attribute has its attribute skipped.
    static const std::unordered_set<std::string_view> kProperties = {"color",
                                                                     "fill",
                                                                     "stroke",
                                                                     "stroke-width",
                                                                     "visibility",
                                                                     "stroke-linecap",
                                                                     "stroke-linejoin",
                                                                     "stroke-dasharray",
                                                                     "stroke-dashoffset",
                                                                     "opacity",
                                                                     "fill-opacity",
                                                                     "stroke-opacity",
                                                                     "font-family",
                                                                     "font-size",
                                                                     "font-weight",
                                                                     "font-style",
                                                                     "letter-spacing",
                                                                     "baseline-shift",
                                                                     "dominant-baseline",
                                                                     "text-anchor",
                                                                     "text-decoration",
                                                                     "fill-rule",
                                                                     "paint-order",
                                                                     "marker",
                                                                     "marker-start",
                                                                     "marker-mid",
                                                                     "marker-end",
                                                                     "mix-blend-mode"};
    return kProperties;
}

bool HasPresentationAttribute(const TDOMElement &element) {
    for (const std::string &name : element.AttrNames) {
        if (PresentationProperties().count(name))
            return true;
    }
    return false;
}

// The rule keys that apply to the element, in cascade order: its tag, for each class the class
// and the tag with the class, then its id.
template <typename F> void ForEachRuleKey(const TDOMElement &element, F &&f) {
    // For a rect with class "A b" and id "x" the keys come as @rect, a, @rect.a, b, @rect.b and
    // #x. Callers apply them in that order and let later ones override, so the order decides which
    // rule wins.
    const std::string &tag = element.NodeName;
    f("@" + tag);
    std::string classes = element.GetAttribute("class");
    size_t i = 0;
    while (i < classes.size()) {
        // For the last class find returns npos, which min turns into the end of the string. An
        // empty stretch between two spaces is passed over by the test below.
        size_t end = std::min(classes.find(' ', i), classes.size());
        if (end > i) {
            // Class names are put in lower case while the id is used as written, so the keys in
            // SheetRules have to follow the same convention to be found.
            std::string name = AsciiLowerCase(std::string_view(classes).substr(i, end - i));
            f(name);
            f("@" + tag + "." + name);
        }
        i = end + 1;
    }
    std::string id = element.GetAttribute("id");
    if (!id.empty())
        f("#" + id);
}

} // namespace

// The filter for what is kept from parsed sheet rules. The extra names are properties that
// ParseSvgStyleProperty does not read as presentation attributes but that can still be asked for
// through FindDeclaration.
bool IsSvgDeclaredProperty(std::string_view name) {
    static const std::unordered_set<std::string_view> kOthers = {"font",       "display",           "mask",
                                                                 "overflow",   "stroke-miterlimit", "stop-opacity",
                                                                 "stop-color", "flood-opacity",     "flood-color"};
    return PresentationProperties().count(name) || kOthers.count(name);
}

// Gives the unfiltered text of the matching rules with the style attribute last, the same order
// that CollectDeclarations uses.
std::string TZendraSvgRendererBase::CollectElementDeclarations(const TDOMElement &element) const {
    std::string text;
    if (!SheetRules.empty())
        ForEachRuleKey(element, [&](const std::string &key) { AppendRule(SheetRules, key, text); });
    text += GetSvgAttribute(element, "style", "");
    return text;
}

void TZendraSvgRendererBase::CollectDeclarations(const TDOMElement &element, TZendraSvgDeclarations &declarations) {
    if (!SheetRules.empty()) {
        ForEachRuleKey(element, [&](const std::string &key) {
            auto rule = SheetRules.find(key);
            if (rule == SheetRules.end())
                return;
            // Each rule is parsed the first time an element matches it, and later matches reuse
            // the result. An existing entry is not parsed again, so ParsedRules has to be emptied
            // whenever SheetRules changes.
            auto [parsed, added] = ParsedRules.try_emplace(key);
            if (added) {
                TZendraSvgDeclarations all;
                ParseDeclarations(rule->second, all);
                for (auto &[name, value] : all) {
                    // Names the renderer has no use for are dropped once here, which keeps the
                    // copying for each element short. FindDeclaration knows of this and goes back
                    // to the text for such names.
                    if (IsSvgDeclaredProperty(name))
                        parsed->second.emplace(name, std::move(value));
                }
            }
            // Assignment, not emplace, so that a later and more specific key replaces what an
            // earlier one set.
            for (const auto &[name, value] : parsed->second)
                declarations[name] = value;
        });
    }
    // The style attribute is parsed into the same map after the sheet rules.
    ParseDeclarations(GetSvgAttribute(element, "style", ""), declarations);
}

std::string TZendraSvgRendererBase::FindDeclaration(const TDOMElement &element, std::string_view property) const {
    // The walk asks right after computing the element's state, whose declarations are at hand.
    TZendraSvgDeclarations collected;
    const TZendraSvgDeclarations *declarations = &Declarations;
    // Declarations describes only the element handled last and leaves out undeclared sheet
    // properties. For another element or such a property, the declarations are collected and
    // parsed afresh into the local map.
    if (DeclarationsOwner != &element || !IsSvgDeclaredProperty(property)) {
        ParseDeclarations(CollectElementDeclarations(element), collected);
        declarations = &collected;
    }
    auto found = declarations->find(std::string(property));
    // An absent property and an empty one look the same to the caller.
    return found == declarations->end() ? std::string() : found->second;
}

// Fill and stroke share these rules through the three references. A value that is not understood
// changes nothing, so the paint copied from the parent stays in force.
void TZendraSvgRendererBase::ApplyPaint(std::string_view value, bool stroke, TZendraSvgState &state) const {
    TZendraWebColor &color = stroke ? state.StrokeColor : state.FillColor;
    bool &on = stroke ? state.HasStroke : state.HasFill;
    std::string &server = stroke ? state.StrokeServer : state.FillServer;
    std::string lower = AsciiLowerCase(value);
    if (value == "none") {
        on = false;
        server.clear();
    } else if (Contains(lower, "url(")) {
        server = ExtractUrlId(value);
        on = true;
        // Whatever follows the closing bracket is the fallback: "url(#g) red" paints red when no
        // element g is found. A fallback that is not a colour turns the paint off. With no
        // fallback the server name is kept even if nothing has that id.
        size_t close = value.find(')');
        std::string_view fallback =
            close == std::string_view::npos ? std::string_view() : SvgTrim(value.substr(close + 1));
        if (!fallback.empty() && !FindElement(server)) {
            server.clear();
            TZendraWebColor parsed;
            if (ParseSvgColor(fallback, parsed))
                color = parsed;
            else
                on = false;
        }
    } else if (lower == "currentcolor") {
        // Relies on the element's own color property having been applied before this call.
        color = state.CurrentColor;
        on = true;
        server.clear();
    } else if (lower == "context-stroke" && HasContextStroke) {
        // Taken only when a context colour has been set; otherwise the keyword goes on to the
        // colour parser at the end.
        color = ContextStroke;
        on = true;
        server.clear();
    } else if (lower == "context-fill" && HasContextFill) {
        color = ContextFill;
        on = true;
        server.clear();
    } else if (value != "inherit") {
        TZendraWebColor parsed;
        if (ParseSvgColor(value, parsed)) {
            color = parsed;
            on = true;
            // An inherited server has to be cleared, because FillStrokePath looks at the server
            // before the plain colour and would go on painting with it.
            server.clear();
        }
    }
}

// Builds the element's state from a copy of the parent's, so a property that is not set is
// inherited. The order of the reads matters: color comes before the paints, shorthands before
// their longhands, and the font size before the baseline shift.
void TZendraSvgRendererBase::ParseSvgStyleProperty(const TDOMElement &element, TZendraSvgState &state,
                                                   const TZendraSvgState &parent) {
    state = parent;
    Declarations.clear();
    CollectDeclarations(element, Declarations);
    // Animated values are written over the collected declarations last, so they take part in
    // everything read below.
    if (AnimationSet)
        AnimationSet->CopyAnimatedValues(element, Declarations);
    // Marks whose declarations these are, so that FindDeclaration can use them without parsing
    // again.
    DeclarationsOwner = &element;
    auto declared = [this](std::string_view name) {
        if (Declarations.empty())
            return std::string();
        auto found = Declarations.find(std::string(name));
        return found == Declarations.end() ? std::string() : found->second;
    };
    // Most elements carry no presentation attribute at all; they skip the attribute reads.
    // (Animated properties reach the state through the declarations.)
    const bool presentation = HasPresentationAttribute(element);
    // A declaration from a rule, the style attribute or an animation wins over the presentation
    // attribute of the same name, which is read only when there is no such declaration.
    auto value = [&](std::string_view name) {
        std::string v = declared(name);
        return v.empty() && presentation ? GetSvgAttribute(element, name, "") : v;
    };
    float number = 0;
    std::string v;

    // Read first because currentcolor in fill and stroke resolves to CurrentColor as it stands
    // when ApplyPaint runs.
    if (v = value("color"); !v.empty() && v != "inherit") {
        TZendraWebColor color;
        // currentColor as the colour itself keeps the inherited one.
        if (ParseSvgColor(v, color) && !color.CurrentColor)
            state.CurrentColor = color;
    }
    if (v = value("fill"); !v.empty())
        ApplyPaint(v, false, state);
    if (v = value("stroke"); !v.empty())
        ApplyPaint(v, true, state);
    // A missing or unreadable length fails to parse, and the inherited width is kept; the other
    // lengths below work the same way.
    if (TryParseSvgLength(value("stroke-width"), number))
        state.StrokeWidth = number;
    if (v = value("visibility"); v == "visible")
        state.Hidden = false;
    else if (v == "hidden" || v == "collapse")
        state.Hidden = true;
    // Cap and join are stored as the numbers that SetLineCapJoin is given, with 0 for butt and
    // miter, the values FillStrokePath also resets to. Other words leave the inherited setting.
    if (v = value("stroke-linecap"); v == "butt" || v == "round" || v == "square")
        state.LineCap = v == "butt" ? 0 : v == "round" ? 1 : 2;
    if (v = value("stroke-linejoin"); v == "miter" || v == "round" || v == "bevel")
        state.LineJoin = v == "miter" ? 0 : v == "round" ? 1 : 2;
    if (v = std::string(SvgTrim(value("stroke-dasharray"))); !v.empty())
        state.DashArray = v == "none" || v == "inherit" ? TZendraSingleArray() : ParseDashArray(v);
    if (TryParseSvgLength(value("stroke-dashoffset"), number))
        state.DashOffset = number;
    // Opacity is not inherited. Without this reset a group at 0.5 would pass its value on, and its
    // children would be faded again inside the faded group.
    state.Opacity = 1;
    if (TryParseSvgLength(value("opacity"), number))
        state.Opacity = Clamp01(number);
    if (TryParseSvgLength(value("fill-opacity"), number))
        state.FillOpacity = Clamp01(number);
    if (TryParseSvgLength(value("stroke-opacity"), number))
        state.StrokeOpacity = Clamp01(number);
    // The shorthand goes before the separate font properties so that they can override it. It is
    // read with declared because font is not a presentation attribute.
    if (v = declared("font"); !v.empty())
        ParseFontShorthand(v, state);
    if (v = value("font-family"); !v.empty())
        state.FontFamily = FirstFontFamily(v);
    // The parent's size is passed because state.FontSize may already have been changed by the
    // shorthand above.
    if (v = value("font-size"); !v.empty())
        state.FontSize = ParseFontSizeValue(v, parent.FontSize);
    // A numeric weight is clamped before the cast below, since converting a float outside the
    // range of int32_t is undefined.
    if (v = value("font-weight"); v == "bold")
        state.FontWeight = 700;
    else if (v == "normal")
        state.FontWeight = 400;
    else if (!v.empty())
        state.FontWeight = static_cast<int32_t>(std::nearbyint(std::clamp(ParseSvgNumber(v), -1e9f, 1e9f)));
    if (v = value("font-style"); !v.empty())
        state.Italic = v == "italic" || v == "oblique";
    if (v = value("letter-spacing"); v == "normal")
        state.LetterSpacing = 0;
    else if (TryParseSvgLength(v, number))
        state.LetterSpacing = number;
    // Stored as an offset in y, so negative values raise the text. At font size 20, super gives
    // -8, sub gives 4 and 50% gives -10. This has to stay after the font size has been settled.
    if (v = AsciiLowerCase(value("baseline-shift")); !v.empty()) {
        if (v == "super")
            state.BaselineShift = -0.4f * state.FontSize;
        else if (v == "sub")
            state.BaselineShift = 0.2f * state.FontSize;
        else if (v.size() > 1 && v.back() == '%')
            state.BaselineShift = -(ParseSvgNumber(std::string_view(v).substr(0, v.size() - 1)) / 100) * state.FontSize;
        else if (v != "baseline")
            state.BaselineShift = -ParseSvgLength(v);
    }
    if (v = AsciiLowerCase(value("dominant-baseline")); !v.empty())
        state.DominantBaseline = DominantBaselineNumber(v);
    // The numbers do not follow the order along the line: start is 0, end is 1 and middle is 2.
    if (v = value("text-anchor"); v == "middle")
        state.TextAnchor = 2;
    else if (v == "end")
        state.TextAnchor = 1;
    else if (v == "start")
        state.TextAnchor = 0;
    if (v = AsciiLowerCase(value("text-decoration")); !v.empty()) {
        // A new value replaces the inherited lines and does not add to them. The bits are the ones
        // DrawText tests, so "underline overline" gives 3.
        state.TextDecoration = 0;
        if (v != "none") {
            state.TextDecoration |= Contains(v, "underline") ? 1 : 0;
            state.TextDecoration |= Contains(v, "overline") ? 2 : 0;
            state.TextDecoration |= Contains(v, "line-through") ? 4 : 0;
        }
    }
    if (v = value("fill-rule"); v == "evenodd")
        state.EvenOdd = true;
    else if (v == "nonzero")
        state.EvenOdd = false;
    if (v = AsciiLowerCase(SvgTrim(value("paint-order"))); v == "normal")
        state.StrokeFirst = false;
    else if (!v.empty()) {
        // The stroke goes first when it is named before the fill or when the fill is not named:
        // "stroke" and "markers stroke" give true, while "fill stroke" and "markers" give false.
        size_t strokeAt = v.find("stroke"), fillAt = v.find("fill");
        state.StrokeFirst = strokeAt != std::string::npos && (fillAt == std::string::npos || fillAt > strokeAt);
    }
    // The shorthand sets all three markers before the separate properties are read, so
    // marker-start can still replace one of them. An empty string stands for no marker.
    if (v = value("marker"); v == "none")
        state.MarkerStart = state.MarkerMid = state.MarkerEnd = "";
    else if (!v.empty())
        state.MarkerStart = state.MarkerMid = state.MarkerEnd = v;
    // The pointers lead into the state being built, so one loop serves the three fields; a
    // property that is not set leaves its field alone.
    for (auto [name, field] : {std::pair{"marker-start", &state.MarkerStart}, std::pair{"marker-mid", &state.MarkerMid},
                               std::pair{"marker-end", &state.MarkerEnd}}) {
        if (v = value(name); !v.empty())
            *field = v == "none" ? "" : v;
    }
    // Read straight from the element, so sheet rules and the style attribute have no say in it.
    if (v = element.GetAttribute("space"); v == "preserve")
        state.PreserveSpaces = true;
    else if (v == "default")
        state.PreserveSpaces = false;
    // Assigned without a test, so an element that sets no blend mode gets 0 and does not inherit
    // its parent's.
    state.BlendMode = BlendModeNumber(value("mix-blend-mode"));
}

} // namespace zendra
