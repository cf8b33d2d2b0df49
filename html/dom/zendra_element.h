// The base class of every node of a document: the links of the tree, the computed values, the
// selectors that matched the node, its CSS counters, and the operations the document, the cascade
// and event handling call on a node. The base forms mostly do nothing; TZendraHtmlTag implements
// the element side. The document owns every element; an element never frees another one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "css_selector.h"
#include "render_item_list.h"
#include "css_selector_matching.h"
#include "style_cascade.h"
#include "style_source.h"
#include "zendra_css_properties.h"

namespace zendra {

class TZendraCanvas;
class TZendraDocument;
class TZendraRenderItem;
class TZendraStyle;
class TZendraStylesheet;

// Counter values are kept in 64 bits and every sum saturates, so no run of increments wraps.
using TZendraCounterMap = std::unordered_map<int32_t, int64_t>;
int64_t SaturatingAdd(int64_t a, int64_t b);

class TZendraElement : public TZendraSelectorMatching {
public:
    explicit TZendraElement(TZendraDocument *document);
    ~TZendraElement() override;
    TZendraElement(const TZendraElement &) = delete;
    TZendraElement &operator=(const TZendraElement &) = delete;

    TZendraElement *Parent = nullptr;
    TZendraDocument *const Document;
    std::vector<TZendraElement *> Children;
    TZendraRenderItemList RenderItems;              // made by layout for this element; not owned
    std::unique_ptr<TZendraCascadeRecords> Cascade; // the rules that matched, none before the first
    std::unique_ptr<TZendraCounterMap> Counters;

    // The computed style. Records are shared: by elements that computed alike in one pass, by the
    // text nodes of parents with one record (its TextStyle), by nodes not yet styled. Nothing
    // writes to a record through Css(); OwnCss first gives the element a record of its own.
    const TZendraCssProperties &Css() const { return *Style; }
    const TZendraCssProperties &GetCssConst() const { return Css(); }
    const std::shared_ptr<TZendraCssProperties> &SharedCss() const { return Style; }
    TZendraCssProperties &OwnCss();
    // Not styled yet: the shared initial record.
    bool HasInitialStyle() const;
    TZendraElement *GetParent() const { return Parent; }
    void SetParent(TZendraElement *parent) { Parent = parent; }
    TZendraDocument *GetDocument() const { return Document; }
    const std::vector<TZendraElement *> &GetChildren() const { return Children; }
    void AddRenderItem(TZendraRenderItem *item) { RenderItems.push_back(item); }
    TZendraRenderItem *GetRenderItem() const { return RenderItems.empty() ? nullptr : RenderItems.front(); }
    void FreeCascade() { Cascade.reset(); }
    void FreeCounters() { Counters.reset(); }

    bool IsInNormalFlow() const;
    bool IsInlineLevel() const;
    bool IsAtomicInline() const;
    bool IsBlockLevel() const;
    bool IsPositioned() const { return Css().Position != cpStatic; }
    bool IsFloated() const { return Css().Float != 0; }
    bool IsRoot() const { return Parent == nullptr; }
    bool IsIgnorable() const { return IsSpace() || IsComment() || Css().Display == cdNone; }
    bool IsFormattingContextRoot() const;
    bool IsDescendantOf(const TZendraElement *element) const;
    // Text nodes and comments: what sibling counting and sibling combinators pass over.
    bool IsNonElement() const { return Css().Display == cdInlineText || IsComment(); }
    bool IsPseudoElement() const;

    virtual void QuerySelectorAll(const TZendraCssSelector &, std::vector<TZendraElement *> &) {}
    virtual bool AppendChild(TZendraElement *) { return false; }
    virtual bool InsertChildBefore(TZendraElement *, TZendraElement *) { return false; }
    virtual bool RemoveChild(TZendraElement *) { return false; }
    virtual void ClearChildren() {}
    virtual int32_t GetIdStringId() const { return -1; }
    virtual int32_t GetTagId() const { return -1; }
    virtual std::string GetTagName() const { return {}; }
    virtual void SetTagName(std::string_view) {}
    virtual void AppendData(std::string_view) {}
    virtual void SetAttribute(std::string_view, std::string_view) {}
    virtual std::string GetAttribute(std::string_view, std::string_view def) const { return std::string(def); }
    // The sheet's rules over this element and its descendants; ancestors holds the names of
    // this element's ancestors, and holds them again on return.
    virtual void ApplyStylesheet(const TZendraStylesheet &, TZendraAncestorFilter &) {}
    virtual void ResetStyles() {}
    virtual void ComputeStyles(bool) {}

    uint32_t MatchSelectorList(const TZendraCssSelectorList &, bool) override { return 0; }
    uint32_t MatchSelector(const TZendraCssSelector &, bool) override { return 0; }
    uint32_t MatchCompound(const TZendraCompoundSelector &, bool) override { return 0; }
    TZendraSelectorMatching *FindAncestor(const TZendraCssSelector &, bool, bool &) override { return nullptr; }
    TZendraSelectorMatching *FindPrevSibling(const TZendraSelectorMatching &, const TZendraCssSelector &, bool,
                                             bool &) override {
        return nullptr;
    }
    TZendraSelectorMatching *FindAnyPrevSibling(const TZendraSelectorMatching &, const TZendraCssSelector &, bool,
                                                bool &) override {
        return nullptr;
    }
    bool IsNthChild(const TZendraSelectorMatching &, int32_t, int32_t, bool, const TZendraCssSelectorList *) override {
        return false;
    }
    bool IsNthLastChild(const TZendraSelectorMatching &, int32_t, int32_t, bool,
                        const TZendraCssSelectorList *) override {
        return false;
    }
    bool IsOnlyChild(const TZendraSelectorMatching &, bool) override { return false; }

    virtual bool SetPseudoClass(int32_t, bool) { return false; }
    virtual bool IsWhiteSpace() const { return false; }
    virtual bool IsSpace() const { return false; }
    virtual bool IsComment() const { return false; }
    virtual bool IsBody() const { return false; }
    virtual bool IsBreak() const { return false; }
    virtual bool IsText() const { return false; }
    virtual bool IsReplaced() const { return false; }
    virtual bool OnMouseOver() { return false; }
    virtual bool OnMouseLeave() { return false; }
    virtual bool OnLButtonDown() { return false; }
    virtual bool OnLButtonUp(bool) { return false; }
    virtual bool OnClick() { return false; }
    virtual void GetCursor(std::string &text, float, float) const { text = Css().Cursor; }
    // Keyboard focus, keys (virtual-key codes, modifier bits 0 Shift, 1 Alt, 2 Ctrl), characters,
    // a double click, a mouse move while the button is held, the wheel (120 per notch): answers
    // whether something visible changed or the event was handled.
    virtual bool IsFocusable() const { return false; }
    virtual void OnFocus() {}
    virtual void OnBlur() {}
    virtual bool OnKeyDown(uint16_t, uint32_t) { return false; }
    virtual bool OnKeyPress(char32_t) { return false; }
    virtual bool OnDoubleClick() { return false; }
    virtual bool OnMouseMove(float, float) { return false; }
    virtual bool OnMouseWheel(int32_t) { return false; }
    // The caret of a focused text field in document coordinates; false for every other element.
    virtual bool GetCaretRect(float &, float &, float &) const { return false; }
    // Appends the node's text.
    virtual void GetText(std::string &) const {}
    // The text as painted: transformed, tabs widened, line breaks collapsed.
    virtual void GetRenderedText(std::string &) const {}
    // No line break may fall between the previous node and this one.
    virtual bool JoinsWithPrevious(const TZendraElement &) const { return false; }
    // The size layout gives the element's box where its computed size leaves it open: the
    // intrinsic size of replaced content (image pixels, control size); 0 x 0 when none.
    virtual void GetContentSize(TZendraSizeF &, float) {}
    // Paints the element's content; (x, y) is added to the box's content position; clip may be none.
    // Its box (background, borders, outline, list marker) is painted before, by PaintElement.
    virtual void Draw(TZendraCanvas *, float, float, const TZendraPosition *, const TZendraRenderItem &) {}
    void GetInnerText(std::string &text) const {
        text.clear();
        GetText(text);
    }
    virtual void SetInnerText(std::string_view) {}
    // Presentational hints with their hand-overs to the document and the host, then the children's.
    virtual void ParseAttributes() {}
    virtual void AddStyle(const TZendraStyle &) {}
    virtual void ClearStyle() {}
    virtual bool IsChildHidden(const TZendraElement &) const { return false; }
    // The element's box by its display, with its children's boxes; none for display none. Table
    // parts are registered with the document for the table fix-up.
    virtual std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *parent);
    virtual void ClearRenderItems() { RenderItems.clear(); }
    virtual std::string GetDescription() const { return "element"; }

    // Generated ::before and ::after elements, made through PseudoElementFactory.
    TZendraElement *CreateBeforeElement();
    TZendraElement *CreateAfterElement();

    // CSS counters.
    void ResetCounter(int32_t name, int64_t value);
    void IncrementCounter(int32_t name, int64_t delta);
    bool FindCounter(int32_t name, TZendraElement *&owner, int64_t &value);
    TZendraElement *FindCounterInPrevSiblings(int32_t name, int64_t &value);
    void CounterValue(std::string &text, std::string_view name, std::string_view style);
    void CountersValue(std::string &text, const std::vector<std::string> &arguments);

    // Restyling after a pseudo-class change.
    bool NeedsRestyle();
    bool RefreshStyles();

protected:
    // An element whose style starts as the given one (every other starts with the shared initial
    // record).
    TZendraElement(TZendraDocument *document, std::shared_ptr<TZendraCssProperties> style);
    // Replaces a shared record by one of the element's own with the same values: the base, which
    // has no declarations, starts from the initial values.
    virtual void MakeStyleOwn();
    // A record of the element's own with the initial values, for elements that are not computed.
    TZendraCssProperties &OwnInitialCss();

    std::shared_ptr<TZendraCssProperties> Style;

    // The element that owns a generated ::before or ::after element; none for every other.
    virtual TZendraElement *PseudoOwner() const { return nullptr; }

public:
    // Declared last: a derived class's small members take the space after it (text nodes' do).
    bool Anonymous = false; // made by the table fix-up
};

// Makes a ::before (before true) or ::after element for the document; set by generated content.
using TPseudoElementFactory = TZendraElement *(*)(TZendraDocument *document, bool before);
extern TPseudoElementFactory PseudoElementFactory;

// Formats a counter value as the list-marker style of that position in the list-style-type list;
// layout registers it. While it is not set every style gives decimal.
using TListMarkerFormatter = std::string (*)(int64_t index, int32_t style);
extern TListMarkerFormatter ListMarkerFormatter;

// counter() text: styles of the list-marker list go through ListMarkerFormatter, any other in
// decimal.
void FormatCounter(std::string &text, int64_t value, std::string_view style);

} // namespace zendra
