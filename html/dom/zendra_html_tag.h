// The element class of every tagged HTML element: attributes, tag and id as interned ids, class
// names, the declared style the cascade fills, the pseudo-classes that are on, counter
// bookkeeping, selector matching, and what the cascade asks of an element.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "css_style.h"
#include "css_variables.h"
#include "zendra_container.h"
#include "zendra_element.h"

namespace zendra {

class TZendraHtmlTag : public TZendraElement,
                       public TZendraStyledElement,
                       public TZendraStyleSource,
                       public TZendraCascadeTarget {
public:
    explicit TZendraHtmlTag(TZendraDocument *document);
    ~TZendraHtmlTag() override;

    int32_t TagId = -1;
    int32_t IdStringId = -1;
    std::vector<int32_t> ClassIds; // sorted
    // The declared style the cascade filled: shared with the elements that computed alike, so
    // read through DeclaredStyle and written only through OwnDeclarations.
    const TZendraStyle &DeclaredStyle() const { return *Declarations; }
    TZendraStyle &OwnDeclarations();
    void ClearDeclarations();
    // Shares the declarations so far with the elements that have equal ones (the document's pool).
    void PoolDeclarations();
    // The attributes as set; an element without any holds no map.
    const TZendraAttributeMap &Attributes() const;
    void RemoveAttribute(std::string_view name);
    std::vector<int32_t> PseudoClasses;
    // What the counter properties of the declared style did, kept for a restyle to undo; made
    // by the first rule that names a counter.
    struct TCounterProperties {
        TZendraCounterMap Increments, Resets, PreviousResets;
    };
    std::unique_ptr<TCounterProperties> CounterProperties;
    bool CountersPending = false; // undone for a restyle, and not applied again yet
    // Generated elements that content none or a rule that stopped applying took out of the tree;
    // kept, still owned by the document, so that a later match puts the same element back.
    TZendraElement *DetachedBefore = nullptr, *DetachedAfter = nullptr;

    // An anonymous box element with the style text as its declarations, reporting parent as its
    // parent without being among its children. The caller hands it to the document.
    static std::unique_ptr<TZendraHtmlTag> CreateAnonymous(TZendraElement &parent, std::string_view styleText);

    // TZendraStyledElement
    const TZendraStyle *GetDeclaredStyle() const override { return Declarations.get(); }
    const TZendraStyledElement *GetParentHtmlElement() const override;
    // TZendraStyleSource; the parent is an HTML element too (text and comments have no children).
    TZendraStyle *GetDeclarations() override { return Declarations.get(); }
    const TZendraStyleSource *GetStyleParent() const override;
    const TZendraCssProperties &GetComputedStyle() const override { return Css(); }
    bool HasReplacedContent() const override { return IsReplaced(); }
    TZendraStyleHost *GetStyleHost() const override;
    // TZendraCascadeTarget
    TZendraSelectorMatching &GetMatching() override { return *this; }
    bool ApplyPseudoRule(const TZendraCssSelector &selector, uint32_t flags, bool &created) override;

    void QuerySelectorAll(const TZendraCssSelector &selector, std::vector<TZendraElement *> &list) override;
    bool AppendChild(TZendraElement *child) override;
    bool InsertChildBefore(TZendraElement *child, TZendraElement *reference) override;
    bool RemoveChild(TZendraElement *child) override;
    void ClearChildren() override;
    int32_t GetIdStringId() const override { return IdStringId; }
    int32_t GetTagId() const override { return TagId; }
    std::string GetTagName() const override { return std::string(IdToString(TagId)); }
    void SetTagName(std::string_view name) override { TagId = StringToId(name); }
    void SetAttribute(std::string_view name, std::string_view value) override;
    std::string GetAttribute(std::string_view name, std::string_view def) const override;
    bool HasAttribute(std::string_view name) const { return Attributes().contains(std::string(name)); }
    void ApplyStylesheet(const TZendraStylesheet &sheet, TZendraAncestorFilter &ancestors) override;
    void ResetStyles() override;
    void ComputeStyles(bool recursive) override;

    uint32_t MatchSelectorList(const TZendraCssSelectorList &list, bool apply) override;
    uint32_t MatchSelector(const TZendraCssSelector &selector, bool apply) override;
    uint32_t MatchCompound(const TZendraCompoundSelector &compound, bool apply) override;
    TZendraSelectorMatching *FindAncestor(const TZendraCssSelector &selector, bool apply, bool &dynamic) override;
    TZendraSelectorMatching *FindPrevSibling(const TZendraSelectorMatching &child, const TZendraCssSelector &selector,
                                             bool apply, bool &dynamic) override;
    TZendraSelectorMatching *FindAnyPrevSibling(const TZendraSelectorMatching &child,
                                                const TZendraCssSelector &selector, bool apply, bool &dynamic) override;
    bool IsNthChild(const TZendraSelectorMatching &child, int32_t a, int32_t b, bool ofType,
                    const TZendraCssSelectorList *ofSelectors) override;
    bool IsNthLastChild(const TZendraSelectorMatching &child, int32_t a, int32_t b, bool ofType,
                        const TZendraCssSelectorList *ofSelectors) override;
    bool IsOnlyChild(const TZendraSelectorMatching &child, bool ofType) override;

    bool SetPseudoClass(int32_t id, bool on) override;
    bool HasPseudoClass(int32_t id) const;
    bool OnMouseOver() override;
    bool OnMouseLeave() override;
    bool OnLButtonDown() override;
    bool OnLButtonUp(bool click) override;
    bool OnClick() override;
    void GetText(std::string &text) const override;
    void SetInnerText(std::string_view text) override;
    void ParseAttributes() override;
    void AddStyle(const TZendraStyle &style) override; // TZendraElement and TZendraCascadeTarget
    void ClearStyle() override;
    std::string GetDescription() const override;

    // The element's own presentational hints as declarations. Hints have no side effects, so a
    // restyle can add them again; hand-overs to the document and host belong in ParseAttributes.
    void AddPresentationalHints() override {}
    // What the element hands to the document or the host when its attributes are read: style
    // sheets, the title, the base URL.
    virtual void HandOverAttributes() {}

    TZendraContainer *GetContainer() const;
    int32_t GetQuirksMode() const;
    TZendraElement *GetBeforeElement(bool create);
    TZendraElement *GetAfterElement(bool create);

    void ApplyCounterProperties(const TZendraStyle &style);
    void UndoCounters();
    void ApplyCounters();

    bool CanBeDisabled() const;
    bool IsDisabled() const;

    // Presentational-hint helpers.
    static bool ParseAttrInteger(std::string_view text, int32_t &value);
    static bool ParseAttrNumber(std::string_view text, float &value, bool &percent);
    static bool ParseAttrNonZeroNumber(std::string_view text, float &value, bool &percent);
    void SetPixelsAttr(int32_t propertyId, std::string_view text);
    void SetPixelsAttrDefault(int32_t propertyId, std::string_view text, int32_t def);
    void SetLengthAttr(int32_t propertyId, std::string_view text);
    void SetNonZeroLengthAttr(int32_t propertyId, std::string_view text);
    void SetAlignAttr(std::string_view text);
    // A value text declared without the important flag.
    void AddHint(int32_t propertyId, std::string_view text);
    // The attribute's value, empty when absent.
    std::string Attr(std::string_view name) const { return GetAttribute(name, {}); }

    int32_t IndexOfChild(const TZendraElement *child);

    bool MatchPseudoClass(const TZendraAttrSelector &simple);
    bool MatchAttribute(const TZendraAttrSelector &simple) const;
    bool IsEmptyElement() const;
    bool MatchLang(std::string_view lang) const;

private:
    uint32_t MatchSelectorUncached(const TZendraCssSelector &selector, bool apply);
    void AddPixels(int32_t propertyId, float value, bool integer);
    void DetachPseudoElement(bool before);
    // Its declarations computed again into a record of its own.
    void MakeStyleOwn() override;

    int32_t ChildIndexCache = 0;
    std::shared_ptr<TZendraStyle> Declarations;
    std::unique_ptr<TZendraAttributeMap> AttributeMap;
};

// The element as an HTML element, or none.
TZendraHtmlTag *AsHtmlTag(TZendraElement *element);
const TZendraHtmlTag *AsHtmlTag(const TZendraElement *element);

} // namespace zendra
