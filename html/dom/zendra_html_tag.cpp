/*
 * Keeps an element's children, attributes, pseudo-classes and declared style, and turns them into
 * computed style. Declarations are shared between elements and copied on the first write, so every
 * change to them goes through OwnDeclarations. Presentational hints enter through ParseAttributes,
 * cascade rules through AddStyle, and the style attribute in ComputeStyles, which resolves
 * variables and computes parents before children. Counter effects are recorded as rules arrive, so
 * that a restyle can call UndoCounters, collect rules again and finish with ApplyCounters.
 * Children are plain pointers; the document deletes the elements.
 */
#include "zendra_html_tag.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "css_token.h"
#include "zendra_document.h"
#include "zendra_el_text.h"
#include "zendra_node.h"
#include "style_sharing.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr std::string_view kHtmlSpace = " \n\r\t\f";

} // namespace

// Gives null for a null pointer and for elements of other classes, so callers can pass a Parent
// straight in and test only the result.
TZendraHtmlTag *AsHtmlTag(TZendraElement *element) {
    return dynamic_cast<TZendraHtmlTag *>(element);
}
const TZendraHtmlTag *AsHtmlTag(const TZendraElement *element) {
    return dynamic_cast<const TZendraHtmlTag *>(element);
}

namespace {

// The declarations of every element that has none yet; never written (OwnDeclarations replaces it).
const std::shared_ptr<TZendraStyle> &NoDeclarations() {
    // One record serves every element without declarations, so such elements allocate none, and
    // comparing the pointer is enough to recognise the state.
    static const auto none = std::make_shared<TZendraStyle>();
    return none;
}

} // namespace

TZendraHtmlTag::TZendraHtmlTag(TZendraDocument *document) : TZendraElement(document), Declarations(NoDeclarations()) {}

// Copy on write: a record that others hold, or the common empty one, is replaced by a private copy
// before the caller may change it. Fetch the reference again after PoolDeclarations or
// ClearDeclarations, as the element may then hold another record.
TZendraStyle &TZendraHtmlTag::OwnDeclarations() {
    if (Declarations.use_count() > 1 || Declarations == NoDeclarations()) {
        auto own = std::make_shared<TZendraStyle>();
        own->Combine(*Declarations);
        // The flags are carried over explicitly so that the copy behaves like its source;
        // ComputeStyles, for one, tests HasVarValues to decide whether variables need resolving.
        own->FixedOrder = Declarations->FixedOrder;
        own->HasVarValues = Declarations->HasVarValues;
        own->HasDeferredValues = Declarations->HasDeferredValues;
        Declarations = std::move(own);
    }
    return *Declarations;
}

// Swaps the pointer and does not empty the record, because other elements may still be reading it.
void TZendraHtmlTag::ClearDeclarations() {
    Declarations = NoDeclarations();
}

void TZendraHtmlTag::PoolDeclarations() {
    if (Document)
        Document->DeclarationPool.Intern(Declarations);
}

TZendraHtmlTag::~TZendraHtmlTag() = default;

std::unique_ptr<TZendraHtmlTag> TZendraHtmlTag::CreateAnonymous(TZendraElement &parent, std::string_view styleText) {
    auto element = std::make_unique<TZendraHtmlTag>(parent.Document);
    TZendraStyle style;
    style.ParseDeclarations(styleText, {});
    element->AddStyle(style);
    // Parent has to be set before ComputeStyles, which takes the inherited values from the
    // parent's computed style. The parent's Children stay untouched.
    element->Parent = &parent;
    element->Anonymous = true;
    element->ComputeStyles(true);
    return element;
}

const TZendraStyledElement *TZendraHtmlTag::GetParentHtmlElement() const {
    return AsHtmlTag(Parent);
}

const TZendraStyleSource *TZendraHtmlTag::GetStyleParent() const {
    return AsHtmlTag(Parent);
}

TZendraStyleHost *TZendraHtmlTag::GetStyleHost() const {
    return Document;
}

// Computes into a new record, so elements that share the old one keep their values.
void TZendraHtmlTag::MakeStyleOwn() {
    Style = std::make_shared<TZendraCssProperties>();
    Style->Compute(*this);
}

// Only links the two elements. The child is not taken out of an earlier parent's list, so a caller
// that moves an element must call RemoveChild there first.
bool TZendraHtmlTag::AppendChild(TZendraElement *child) {
    if (!child)
        return false;
    child->Parent = this;
    Children.push_back(child);
    return true;
}

// A null reference means append. A reference that is not among the children fails before the
// child's Parent is touched, so a false result leaves both elements as they were.
bool TZendraHtmlTag::InsertChildBefore(TZendraElement *child, TZendraElement *reference) {
    if (!child)
        return false;
    if (!reference)
        return AppendChild(child);
    auto it = std::find(Children.begin(), Children.end(), reference);
    if (it == Children.end())
        return false;
    child->Parent = this;
    Children.insert(it, child);
    return true;
}

// Unlinks without deleting; DetachPseudoElement relies on this to keep the element for later.
bool TZendraHtmlTag::RemoveChild(TZendraElement *child) {
    if (!child || child->Parent != this)
        return false;
    auto it = std::find(Children.begin(), Children.end(), child);
    if (it == Children.end())
        return false;
    child->Parent = nullptr;
    Children.erase(it);
    return true;
}

void TZendraHtmlTag::ClearChildren() {
    std::vector<TZendraElement *> children;
    // Children is emptied before the deletions start, so a call back into this element while one
    // runs finds no children and cannot disturb the loop.
    children.swap(Children);
    if (Document)
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            Document->DeleteElement(*it);
}

const TZendraAttributeMap &TZendraHtmlTag::Attributes() const {
    static const TZendraAttributeMap none;
    return AttributeMap ? *AttributeMap : none;
}

void TZendraHtmlTag::RemoveAttribute(std::string_view name) {
    if (AttributeMap)
        AttributeMap->erase(std::string(name));
}

void TZendraHtmlTag::SetAttribute(std::string_view name, std::string_view value) {
    if (!AttributeMap)
        AttributeMap = std::make_unique<TZendraAttributeMap>();
    (*AttributeMap)[std::string(name)] = std::string(value);
    // The lower-case form only serves the comparison; the map keeps the name as it was passed.
    std::string lower = AsciiLowerCase(name);
    if (lower != "class" && lower != "id")
        return;
    std::string text(value);
    // In quirks mode ids and class names match regardless of ASCII case, so they are lowered
    // before they are interned. The attribute map still holds the original value.
    if (GetQuirksMode() == qmQuirks)
        AsciiLowerCaseInPlace(text);
    if (lower == "id") {
        IdStringId = InternString(text);
        return;
    }
    std::vector<std::string> names;
    SplitString(text, names, " \n\r\t\f", {}, "\"");
    // A new class value replaces the old names; they are not merged.
    ClassIds.clear();
    for (const std::string &name : names)
        ClassIds.push_back(InternString(name));
    std::stable_sort(ClassIds.begin(), ClassIds.end());
}

// The default is returned only for an absent attribute. One that is present but empty gives an
// empty string, a difference IsDisabled depends on.
std::string TZendraHtmlTag::GetAttribute(std::string_view name, std::string_view def) const {
    const TZendraAttributeMap &attributes = Attributes();
    auto it = attributes.find(std::string(name));
    return it != attributes.end() ? it->second : std::string(def);
}

bool TZendraHtmlTag::HasPseudoClass(int32_t id) const {
    return std::find(PseudoClasses.begin(), PseudoClasses.end(), id) != PseudoClasses.end();
}

bool TZendraHtmlTag::SetPseudoClass(int32_t id, bool on) {
    auto it = std::find(PseudoClasses.begin(), PseudoClasses.end(), id);
    bool present = it != PseudoClasses.end();
    // Returning early when nothing changes keeps each id in the list at most once and guarantees a
    // valid iterator for the erase below.
    if (present == on)
        return false;
    if (on)
        PseudoClasses.push_back(id);
    else
        PseudoClasses.erase(it);
    // Focus also switches focus-within on this element and all its ancestors. The nested calls
    // pass a different id, so they do not start another walk.
    if (id == zsid_focus)
        for (TZendraElement *node = this; node; node = node->Parent)
            node->SetPseudoClass(zsid_focus_within, on);
    return true;
}

namespace {

bool SetOnChain(TZendraElement *element, int32_t id, bool on) {
    bool changed = false;
    for (TZendraElement *node = element; node; node = node->Parent)
        changed = node->SetPseudoClass(id, on) || changed;
    return changed;
}

} // namespace

bool TZendraHtmlTag::OnMouseOver() {
    return SetOnChain(this, zsid_hover, true);
}

bool TZendraHtmlTag::OnMouseLeave() {
    bool changed = SetOnChain(this, zsid_hover, false);
    // Active is cleared too, since the button may be released outside the element, where
    // OnLButtonUp would not reach it. The earlier result comes second so that this call is not
    // skipped.
    return SetOnChain(this, zsid_active, false) || changed;
}

bool TZendraHtmlTag::OnLButtonDown() {
    return SetOnChain(this, zsid_active, true);
}

// The result tells only whether the active state changed; what OnClick returns is dropped.
bool TZendraHtmlTag::OnLButtonUp(bool click) {
    bool changed = SetOnChain(this, zsid_active, false);
    if (click)
        OnClick();
    return changed;
}

// The click travels up the parents until the container accepts it for one of them. An element
// without a parent ends the walk and reports it as handled, without asking the container.
bool TZendraHtmlTag::OnClick() {
    if (!Parent)
        return true;
    if (TZendraContainer *container = GetContainer(); container && container->OnElementClick(*this))
        return true;
    return Parent->OnClick();
}

void TZendraHtmlTag::GetText(std::string &text) const {
    for (const TZendraElement *child : Children)
        child->GetText(text);
}

// Deletes the old children even when the text is empty, which leaves the element with no children
// at all.
void TZendraHtmlTag::SetInnerText(std::string_view text) {
    ClearChildren();
    if (text.empty() || !Document)
        return;
    AppendChild(Document->AddElement(std::make_unique<TZendraElText>(Document, text)));
}

// Hints are added before pooling so that elements with equal hints can share one record. The loop
// uses a copy of the children, because a child's handling may change the list.
void TZendraHtmlTag::ParseAttributes() {
    AddPresentationalHints();
    PoolDeclarations();
    HandOverAttributes();
    std::vector<TZendraElement *> children = Children;
    for (TZendraElement *child : children)
        child->ParseAttributes();
}

void TZendraHtmlTag::AddStyle(const TZendraStyle &style) {
    OwnDeclarations().Combine(style);
    // Counters are taken from the added rule alone, not from the combined declarations; otherwise
    // earlier increments would be applied again with each rule.
    ApplyCounterProperties(style);
}

// Drops the counter record without reversing what it did to the counters; UndoCounters is what
// takes increments back.
void TZendraHtmlTag::ClearStyle() {
    ClearDeclarations();
    CounterProperties.reset();
    CountersPending = false;
}

std::string TZendraHtmlTag::GetDescription() const {
    if (TagId == -1)
        return "anon [html_tag]";
    return GetTagName() + " [html_tag]";
}

TZendraContainer *TZendraHtmlTag::GetContainer() const {
    return Document ? Document->Container : nullptr;
}

int32_t TZendraHtmlTag::GetQuirksMode() const {
    return Document ? Document->QuirksMode : 0;
}

namespace {

// Walks a counter-reset or counter-increment list: a name, then an integer when one follows.
template <typename F> void ForEachCounterItem(const TZendraPropertyValue &value, int64_t def, F &&apply) {
    // Any other kind of value carries no list of names, so nothing is applied.
    if (value.Kind != pkStringList)
        return;
    const auto &items = value.StringList();
    for (size_t i = 0; i < items.size(); ++i) {
        int32_t name = StringToId(items[i]);
        int64_t amount = def;
        if (i + 1 < items.size()) {
            const std::string &next = items[i + 1];
            char *end = nullptr;
            long long n = next.empty() ? 0 : std::strtoll(next.c_str(), &end, 10);
            // The whole item must be a number to count as the amount. With a default of 1, the
            // list a 3 b gives a 3 and b 1, while in a 3x the second item is read as another name.
            if (!next.empty() && end && *end == 0) {
                amount = n;
                ++i;
            }
        }
        apply(name, amount);
    }
}

} // namespace

// Increments take effect at once and are summed per name, so 1 and then 2 are kept as 3 for a
// later undo. Resets are recorded with the last value winning, and during a restyle they wait for
// ApplyCounters.
void TZendraHtmlTag::ApplyCounterProperties(const TZendraStyle &style) {
    auto properties = [this]() -> TCounterProperties & {
        if (!CounterProperties)
            CounterProperties = std::make_unique<TCounterProperties>();
        return *CounterProperties;
    };
    ForEachCounterItem(style.GetProperty(zsid_counter_reset), 0, [&](int32_t name, int64_t value) {
        properties().Resets[name] = value;
        if (!CountersPending)
            ResetCounter(name, value);
    });
    ForEachCounterItem(style.GetProperty(zsid_counter_increment), 1, [&](int32_t name, int64_t amount) {
        int64_t &total = properties().Increments[name];
        total = SaturatingAdd(total, amount);
        IncrementCounter(name, amount);
    });
}

// Starts a restyle by reversing the summed increments. The pending flag is set even without a
// counter record, so that a counter rule matching for the first time is deferred as well.
void TZendraHtmlTag::UndoCounters() {
    const bool first = !CountersPending;
    CountersPending = true;
    if (!CounterProperties)
        return;
    TCounterProperties &own = *CounterProperties;
    // INT64_MIN has no positive counterpart, so the largest value stands in for its negation.
    for (const auto &[name, total] : own.Increments)
        IncrementCounter(name, total == INT64_MIN ? INT64_MAX : -total);
    own.Increments.clear();
    // PreviousResets must describe the resets actually in effect. A second undo before
    // ApplyCounters would overwrite them with resets that were only recorded.
    if (first) {
        own.PreviousResets = std::move(own.Resets);
        own.Resets.clear();
    }
}

// Ends the restyle by comparing the new resets with the previous ones. Resets stays filled
// afterwards, as the next UndoCounters needs it.
void TZendraHtmlTag::ApplyCounters() {
    if (!CountersPending)
        return;
    CountersPending = false;
    if (!CounterProperties)
        return;
    TCounterProperties &own = *CounterProperties;
    for (const auto &[name, value] : own.Resets) {
        auto old = own.PreviousResets.find(name);
        bool hasCurrent = Counters && Counters->contains(name);
        // A counter that was already reset here is shifted by the difference, which keeps the
        // increments made since. If the reset goes from 0 to 5 while the counter stands at 3, it
        // becomes 8.
        if (old != own.PreviousResets.end() && hasCurrent) {
            if (old->second != value)
                (*Counters)[name] = SaturatingAdd((*Counters)[name], SaturatingAdd(value, -old->second));
            continue;
        }
        int64_t increment = 0;
        if (auto it = own.Increments.find(name); it != own.Increments.end())
            increment = it->second;
        // The increments of this restyle were applied before the reset, but a reset has to come
        // first. They are taken back and added again, so reset 2 with increment 3 ends at 5 and
        // not at 2.
        if (increment != 0)
            IncrementCounter(name, -increment);
        ResetCounter(name, value);
        if (increment != 0)
            IncrementCounter(name, increment);
    }
    // A counter that was reset here before and no longer is gets removed from this element.
    if (Counters)
        for (const auto &[name, value] : own.PreviousResets)
            if (!own.Resets.contains(name))
                Counters->erase(name);
    own.PreviousResets.clear();
}

bool TZendraHtmlTag::CanBeDisabled() const {
    switch (TagId) {
    case zsid_button:
    case zsid_fieldset:
    case zsid_input:
    case zsid_optgroup:
    case zsid_option:
    case zsid_select:
    case zsid_textarea:
        return true;
    default:
        return false;
    }
}

bool TZendraHtmlTag::IsDisabled() const {
    if (!CanBeDisabled())
        return false;
    // A default that marks absence; a bare disabled attribute has an empty value, which differs
    // from it and so counts as disabled.
    const std::string_view kAbsent = "\x01";
    if (GetAttribute("disabled", kAbsent) != kAbsent)
        return true;
    // Trails one step behind node, so at a fieldset it is the direct child through which the walk
    // came up.
    const TZendraElement *child = this;
    for (const TZendraElement *node = Parent; node; child = node, node = node->Parent) {
        const TZendraHtmlTag *tag = AsHtmlTag(node);
        if (!tag || tag->TagId != zsid_fieldset || tag->GetAttribute("disabled", kAbsent) == kAbsent)
            continue;
        auto legend = std::find_if(tag->Children.begin(), tag->Children.end(),
                                   [](const TZendraElement *c) { return c->GetTagId() == zsid_legend; });
        // Controls inside the first legend of a disabled fieldset are exempt from it, but an outer
        // disabled fieldset can still disable them. Those in a second legend are not exempt.
        if (legend == tag->Children.end() || *legend != child)
            return true;
    }
    return false;
}

bool TZendraHtmlTag::ParseAttrInteger(std::string_view text, int32_t &value) {
    std::string digits = LeadingDigits(TrimChars(text, kHtmlSpace));
    if (digits.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number. 2147483648 parses but fails the range test, leaving value
    // unchanged.
    errno = 0;
    long long n = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno != 0 || n > INT32_MAX)
        return false;
    value = int32_t(n);
    return true;
}

// Accepts a non-negative number with an optional percent sign: 50% gives 50 with percent true. The
// percent flag is written even on failure, value only on success.
bool TZendraHtmlTag::ParseAttrNumber(std::string_view text, float &value, bool &percent) {
    std::string trimmed = TrimChars(text, kHtmlSpace);
    percent = !trimmed.empty() && trimmed.back() == '%';
    if (percent)
        trimmed.pop_back();
    std::string number = LeadingNumber(trimmed);
    if (number.empty() || std::count(number.begin(), number.end(), '.') > 1 || number == ".")
        return false;
    char *end = nullptr;
    double n = std::strtod(number.c_str(), &end);
    // The upper limit lies just below the largest float, so the conversion cannot go out of range.
    if (*end != 0 || std::isnan(n) || n < 0 || n > 3.4e38)
        return false;
    value = float(n);
    return true;
}

bool TZendraHtmlTag::ParseAttrNonZeroNumber(std::string_view text, float &value, bool &percent) {
    return ParseAttrNumber(text, value, percent) && value != 0;
}

void TZendraHtmlTag::AddPixels(int32_t propertyId, float value, bool integer) {
    TZendraCssTokenList tokens;
    tokens.push_back(CreateCssNumberToken(ctkDimension, value, integer ? 0 : 1, "px"));
    OwnDeclarations().AddProperty(propertyId, tokens, {}, false);
}

void TZendraHtmlTag::SetPixelsAttr(int32_t propertyId, std::string_view text) {
    int32_t value;
    if (ParseAttrInteger(text, value))
        AddPixels(propertyId, float(value), true);
}

// Unlike SetPixelsAttr, this adds a declaration in any case, with the default replacing text that
// does not parse.
void TZendraHtmlTag::SetPixelsAttrDefault(int32_t propertyId, std::string_view text, int32_t def) {
    int32_t value;
    AddPixels(propertyId, float(ParseAttrInteger(text, value) ? value : def), true);
}

// 50 becomes 50px and 50% stays a percentage; text that does not parse declares nothing.
void TZendraHtmlTag::SetLengthAttr(int32_t propertyId, std::string_view text) {
    float value;
    bool percent;
    if (!ParseAttrNumber(text, value, percent))
        return;
    if (!percent) {
        AddPixels(propertyId, value, false);
        return;
    }
    TZendraCssTokenList tokens;
    tokens.push_back(CreateCssNumberToken(ctkPercentage, value, 1, {}));
    OwnDeclarations().AddProperty(propertyId, tokens, {}, false);
}

void TZendraHtmlTag::SetNonZeroLengthAttr(int32_t propertyId, std::string_view text) {
    float value;
    bool percent;
    // The first parse only filters out zero, so 0 and 0% declare nothing; SetLengthAttr parses the
    // text again for the value.
    if (ParseAttrNonZeroNumber(text, value, percent))
        SetLengthAttr(propertyId, text);
}

// Center, left and right, in any letter case, become the -webkit- keywords, so Center is declared
// as -webkit-center. Other text is passed on trimmed but otherwise unchanged.
void TZendraHtmlTag::SetAlignAttr(std::string_view text) {
    std::string trimmed = TrimChars(text, kHtmlSpace);
    std::string lower = AsciiLowerCase(trimmed);
    if (lower == "center" || lower == "left" || lower == "right")
        trimmed = "-webkit-" + lower;
    AddHint(zsid_text_align, trimmed);
}

void TZendraHtmlTag::AddHint(int32_t propertyId, std::string_view text) {
    OwnDeclarations().AddPropertyText(propertyId, text, {}, false);
}

// Tries the child after the last one found, then the last one itself, before scanning the list, so
// asking for siblings in order avoids the scan. Each guess is compared with the child, so an index
// made stale by a change to the list does no harm.
int32_t TZendraHtmlTag::IndexOfChild(const TZendraElement *child) {
    int32_t count = int32_t(Children.size());
    if (ChildIndexCache + 1 < count && ChildIndexCache + 1 >= 0 && Children[ChildIndexCache + 1] == child)
        return ++ChildIndexCache;
    if (ChildIndexCache >= 0 && ChildIndexCache < count && Children[ChildIndexCache] == child)
        return ChildIndexCache;
    for (int32_t i = 0; i < count; ++i)
        if (Children[i] == child)
            return ChildIndexCache = i;
    return -1;
}

// The generated element is recognised only as the first child. If it is missing, a detached one is
// put back before a new one is created.
TZendraElement *TZendraHtmlTag::GetBeforeElement(bool create) {
    if (!Children.empty() && Children.front()->GetTagId() == zsid__tag_before)
        return Children.front();
    if (!create)
        return nullptr;
    // Empties the slot while taking the element, so that it is never both detached and in the
    // tree.
    if (TZendraElement *detached = std::exchange(DetachedBefore, nullptr)) {
        InsertChildBefore(detached, Children.empty() ? nullptr : Children.front());
        return detached;
    }
    return CreateBeforeElement();
}

// Looks only at the last child, so the generated element has to stay behind all others to be
// found.
TZendraElement *TZendraHtmlTag::GetAfterElement(bool create) {
    if (!Children.empty() && Children.back()->GetTagId() == zsid__tag_after)
        return Children.back();
    if (!create)
        return nullptr;
    if (TZendraElement *detached = std::exchange(DetachedAfter, nullptr)) {
        AppendChild(detached);
        return detached;
    }
    return CreateAfterElement();
}

void TZendraHtmlTag::DetachPseudoElement(bool before) {
    // Passing false keeps the lookup from creating an element, or putting a detached one back,
    // just to remove it.
    TZendraElement *element = before ? GetBeforeElement(false) : GetAfterElement(false);
    if (!element || !RemoveChild(element))
        return;
    if (Document) {
        Document->ForgetElement(element);
        Document->InvalidateRenderTree();
    }
    (before ? DetachedBefore : DetachedAfter) = element;
}

void TZendraHtmlTag::ComputeStyles(bool recursive) {
    TZendraStylePassScope pass(*this);
    // Remembered from before the computation, since a different display value means the render
    // tree has to be rebuilt.
    int32_t display = Css().Display;
    // The style attribute is added after the rules the cascade has already combined, and before
    // the variables are resolved, so var() works in it too.
    if (std::string style = Attr("style"); !style.empty())
        OwnDeclarations().ParseDeclarations(style, {});
    // Tested on the shared record first, so an element without variables does not make a private
    // copy.
    if (Declarations->HasVarValues)
        OwnDeclarations().ResolveVariables(this);
    ComputeStyle(*this, Style, Parent ? Parent->SharedCss() : nullptr, Declarations);
    if (Css().Display != display && Document)
        Document->InvalidateRenderTree();
    if (!recursive)
        return;
    // The children come after this element because they inherit from the style just computed. A
    // copy is walked in case computing a child changes the list.
    std::vector<TZendraElement *> children = Children;
    for (TZendraElement *child : children)
        child->ComputeStyles(true);
}

// Tests the element before its descendants, so matches are listed in document order.
void TZendraHtmlTag::QuerySelectorAll(const TZendraCssSelector &selector, std::vector<TZendraElement *> &list) {
    if (MatchSelector(selector, true))
        list.push_back(this);
    for (TZendraElement *child : Children)
        child->QuerySelectorAll(selector, list);
}

} // namespace zendra
