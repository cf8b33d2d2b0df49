/*
 * Gives every node of the tree its shared behaviour: questions about its display, the building of
 * its boxes, CSS counters, and the handling of its style record. Style records are shared until
 * someone writes: OwnCss and OwnInitialCss swap in a private one first. Counters live on the
 * elements that reset or first increment them, and are looked up through earlier siblings and
 * ancestors. RefreshStyles walks down the tree and recomputes the nodes whose matched rules have
 * changed.
 */
#include "zendra_element.h"

#include <algorithm>
#include <limits>

#include "css_media_query.h"
#include "string_id.h"
#include "zendra_document.h"
#include "zendra_render_item.h"
#include "zendra_strings.h"

namespace zendra {

TPseudoElementFactory PseudoElementFactory = nullptr;
TListMarkerFormatter ListMarkerFormatter = nullptr;

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum overflows only when both numbers have the same sign, so the sign of b tells which
    // limit was passed: the maximum plus 1 stays the maximum, the minimum minus 1 the minimum.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

namespace {

// The record of every element not yet styled; never written (OwnCss replaces it first).
const std::shared_ptr<TZendraCssProperties> &InitialStyle() {
    static const auto initial = std::make_shared<TZendraCssProperties>();
    return initial;
}

} // namespace

TZendraElement::TZendraElement(TZendraDocument *document) : TZendraElement(document, InitialStyle()) {}

TZendraElement::TZendraElement(TZendraDocument *document, std::shared_ptr<TZendraCssProperties> style)
    : Document(document), Style(std::move(style)) {}

TZendraElement::~TZendraElement() = default;

// Floated and relatively positioned elements count as in flow here; callers that treat floats
// apart must ask IsFloated as well.
bool TZendraElement::IsInNormalFlow() const {
    return Css().Display != cdNone && Css().Position != cpAbsolute && Css().Position != cpFixed;
}

bool TZendraElement::IsInlineLevel() const {
    switch (Css().Display) {
    case cdInline:
    case cdInlineBlock:
    case cdInlineTable:
    case cdInlineText:
    case cdInlineFlex:
    case cdInlineGrid:
        return true;
    default:
        return false;
    }
}

// Inline-level boxes that a line takes as one unit. Plain inline and inline-text are left out,
// since their content can be spread over several lines.
bool TZendraElement::IsAtomicInline() const {
    int32_t d = Css().Display;
    return d == cdInlineBlock || d == cdInlineTable || d == cdInlineFlex || d == cdInlineGrid;
}

bool TZendraElement::IsBlockLevel() const {
    int32_t d = Css().Display;
    return d == cdBlock || d == cdListItem || d == cdTable || d == cdFlex || d == cdGrid || d == cdFlowRoot;
}

bool TZendraElement::IsFormattingContextRoot() const {
    int32_t d = Css().Display;
    // A block child of a flex or grid container is one of its items and lays out its content
    // independently, whatever its other properties are.
    if (d == cdBlock && Parent) {
        int32_t p = Parent->Css().Display;
        if (p == cdFlex || p == cdInlineFlex || p == cdGrid || p == cdInlineGrid)
            return true;
    }
    switch (d) {
    case cdInlineBlock:
    case cdTableCaption:
    case cdTableCell:
    case cdFlex:
    case cdInlineFlex:
    case cdGrid:
    case cdInlineGrid:
    case cdFlowRoot:
        return true;
    default:
        break;
    }
    return IsRoot() || IsFloated() || Css().Position == cpAbsolute || Css().Position == cpFixed || Css().Overflow != 0;
}

// The walk starts at the parent, so an element is not its own descendant; null gives false.
bool TZendraElement::IsDescendantOf(const TZendraElement *element) const {
    for (const TZendraElement *p = Parent; p; p = p->Parent)
        if (p == element)
            return true;
    return false;
}

bool TZendraElement::IsPseudoElement() const {
    int32_t tag = GetTagId();
    return tag == zsid__tag_before || tag == zsid__tag_after;
}

std::unique_ptr<TZendraRenderItem> TZendraElement::CreateRenderItem(TZendraRenderItem *parent) {
    TZendraBoxKind kind;
    switch (Css().Display) {
    case cdNone:
        // The children are not asked either, so the whole subtree goes without boxes.
        return nullptr;
    case cdInline:
    case cdInlineText:
        kind = bkInline;
        break;
    case cdInlineTable:
    case cdTable:
        kind = bkTable;
        break;
    case cdTableColumn:
    case cdTableColumnGroup:
    case cdTableFooterGroup:
    case cdTableHeaderGroup:
    case cdTableRowGroup:
        kind = bkTablePart;
        break;
    case cdTableRow:
        kind = bkTableRow;
        break;
    case cdFlex:
    case cdInlineFlex:
        kind = bkFlex;
        break;
    case cdGrid:
    case cdInlineGrid:
        kind = bkGrid;
        break;
    // Table cells, captions, list items and inline-blocks end up here as well.
    default:
        kind = bkBlock;
        break;
    }
    std::unique_ptr<TZendraRenderItem> box = MakeRenderItem(*this, kind);
    // The element keeps a plain pointer while the returned unique_ptr owns the box, so RenderItems
    // must be cleared before it is used again once the boxes are gone.
    AddRenderItem(box.get());
    // The range test relies on the table displays standing together in the enum, from cdTable to
    // cdTableRowGroup. Registering before the children are built puts an outer table ahead of the
    // tables inside it.
    if (Css().Display == cdInlineTable || (Css().Display >= cdTable && Css().Display <= cdTableRowGroup))
        if (Document)
            Document->RegisterTableBox(box.get());
    box->Parent = parent;
    for (TZendraElement *child : Children)
        if (std::unique_ptr<TZendraRenderItem> childBox = child->CreateRenderItem(box.get()))
            box->AddChild(std::move(childBox));
    return box;
}

TZendraElement *TZendraElement::CreateBeforeElement() {
    if (!PseudoElementFactory)
        return nullptr;
    TZendraElement *element = PseudoElementFactory(Document, true);
    // The base InsertChildBefore refuses every child, and then the caller gets null. The new
    // element is not freed here, because the document owns it.
    if (element && !InsertChildBefore(element, Children.empty() ? nullptr : Children.front()))
        return nullptr;
    return element;
}

TZendraElement *TZendraElement::CreateAfterElement() {
    if (!PseudoElementFactory)
        return nullptr;
    TZendraElement *element = PseudoElementFactory(Document, false);
    if (element && !AppendChild(element))
        return nullptr;
    return element;
}

void TZendraElement::ResetCounter(int32_t name, int64_t value) {
    if (!Counters)
        Counters = std::make_unique<TZendraCounterMap>();
    (*Counters)[name] = value;
}

void TZendraElement::IncrementCounter(int32_t name, int64_t delta) {
    TZendraElement *owner;
    int64_t value;
    // The value is changed on the element that holds the counter, not on this one, so every later
    // lookup that reaches the holder sees the new sum.
    if (FindCounter(name, owner, value)) {
        (*owner->Counters)[name] = SaturatingAdd(value, delta);
        return;
    }
    TZendraElement *target = this;
    if (IsPseudoElement()) {
        target = PseudoOwner();
        if (!target)
            return;
    }
    // An unknown counter starts at delta on the parent, where following siblings can find it. Of
    // three siblings that each add 1, the first stores 1 on the parent, and the next two raise it
    // to 2 and 3. For a pseudo-element, the parent of its owner is used; a root holds the counter
    // itself.
    TZendraElement *holder = target->Parent ? target->Parent : target;
    holder->ResetCounter(name, delta);
}

TZendraElement *TZendraElement::FindCounterInPrevSiblings(int32_t name, int64_t &value) {
    value = 0;
    if (!Parent)
        return nullptr;
    const auto &siblings = Parent->Children;
    auto here = std::find(siblings.rbegin(), siblings.rend(), this);
    // Walks backwards from this element, so the nearest earlier sibling with the counter wins.
    // Only counters held by the siblings themselves are seen, not those of their descendants. An
    // element missing from its parent's list finds nothing.
    for (auto it = here == siblings.rend() ? here : std::next(here); it != siblings.rend(); ++it) {
        const TZendraCounterMap *counters = (*it)->Counters.get();
        if (!counters)
            continue;
        if (auto found = counters->find(name); found != counters->end()) {
            value = found->second;
            return *it;
        }
    }
    return nullptr;
}

bool TZendraElement::FindCounter(int32_t name, TZendraElement *&owner, int64_t &value) {
    // At each level the node's own counter comes first, then its earlier siblings, then the
    // parent's level, so the innermost counter hides outer ones of the same name.
    for (TZendraElement *node = this; node; node = node->Parent) {
        if (node->Counters) {
            if (auto found = node->Counters->find(name); found != node->Counters->end()) {
                owner = node;
                value = found->second;
                return true;
            }
        }
        if (TZendraElement *sibling = node->FindCounterInPrevSiblings(name, value)) {
            owner = sibling;
            return true;
        }
    }
    owner = nullptr;
    value = 0;
    return false;
}

void FormatCounter(std::string &text, int64_t value, std::string_view style) {
    // The position in this list is the number passed to ListMarkerFormatter, counted from 0:
    // decimal is 6 and upper-roman 20. Adding or moving a name shifts the numbers after it, so the
    // formatter must follow the same order.
    static constexpr std::string_view kStyles =
        "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;"
        "hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;"
        "upper-latin;upper-roman";
    int index = style.empty() ? -1 : IndexOfToken(style, kStyles, -1, ';');
    if (index >= 0 && ListMarkerFormatter)
        text = ListMarkerFormatter(value, index);
    else
        text = std::to_string(value);
}

void TZendraElement::CounterValue(std::string &text, std::string_view name, std::string_view style) {
    TZendraElement *owner;
    int64_t value;
    // The answer can be ignored because a failed search sets value to 0, so an unknown counter is
    // shown as 0 in the given style.
    FindCounter(StringToId(name), owner, value);
    FormatCounter(text, value, style);
}

void TZendraElement::CountersValue(std::string &text, const std::vector<std::string> &arguments) {
    text.clear();
    // The name and the separator are both required; with fewer arguments the text stays empty.
    if (arguments.size() < 2)
        return;
    int32_t name = StringToId(arguments[0]);
    std::string separator = TrimChars(arguments[1], "\"'");
    std::string style = arguments.size() > 2 ? TrimChars(arguments[2], " \n\r\t\f") : std::string();
    std::vector<std::string> parts; // innermost first
    for (TZendraElement *node = this; node; node = node->Parent) {
        int64_t value = 0;
        bool held = false;
        if (node->Counters) {
            if (auto found = node->Counters->find(name); found != node->Counters->end()) {
                value = found->second;
                held = true;
            }
        }
        // Each level gives at most one part: earlier siblings are searched only when the node does
        // not hold the counter itself.
        if (!held)
            held = node->FindCounterInPrevSiblings(name, value) != nullptr;
        if (held) {
            std::string part;
            FormatCounter(part, value, style);
            parts.push_back(std::move(part));
        }
    }
    if (parts.empty()) {
        FormatCounter(text, 0, style);
        return;
    }
    // The parts were collected from the inside out, so they are joined in reverse: 3, 1, 2 with
    // the separator "." gives "2.1.3".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it != parts.rbegin())
            text += separator;
        text += *it;
    }
}

bool TZendraElement::HasInitialStyle() const {
    // Compares pointers, not values: a styled element whose values all equal the initial ones
    // still counts as styled.
    return Style == InitialStyle();
}

TZendraCssProperties &TZendraElement::OwnCss() {
    // A record held by this element alone is written in place. A text node on its parent's
    // TextStyle shares it at least with that record, so it always splits off first.
    if (Style.use_count() > 1 || HasInitialStyle())
        MakeStyleOwn();
    return *Style;
}

// Unlike OwnCss it skips MakeStyleOwn, so a new record holds plain initial values even for a text
// node. A record the element already owns is returned with its present values, not reset.
TZendraCssProperties &TZendraElement::OwnInitialCss() {
    if (Style.use_count() > 1 || HasInitialStyle())
        Style = std::make_shared<TZendraCssProperties>();
    return *Style;
}

void TZendraElement::MakeStyleOwn() {
    Style = std::make_shared<TZendraCssProperties>();
}

bool TZendraElement::NeedsRestyle() {
    // A node without cascade records has no matched rules that could change, so it is never
    // restyled on its own account.
    return Cascade && CascadeChanged(*this, *Cascade);
}

bool TZendraElement::RefreshStyles() {
    if (Css().Display == cdInlineText)
        return false;
    bool changed = false;
    if (NeedsRestyle()) {
        ResetStyles();
        // A child hidden by its parent gets display none directly instead of computed values, so
        // no matched rule can make it visible again.
        if (Parent && Parent->IsChildHidden(*this))
            OwnCss().Display = cdNone;
        else
            ComputeStyles(true);
        changed = true;
    }
    // A restyle may add or remove generated children; walk a copy.
    std::vector<TZendraElement *> children = Children;
    // The recursive call stands before the "or", so a change found earlier does not keep later
    // children from being refreshed.
    for (TZendraElement *child : children)
        changed = child->RefreshStyles() || changed;
    return changed;
}

} // namespace zendra
