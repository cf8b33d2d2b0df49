// The element class of every tagged HTML element: attributes, tag and id as interned ids, class
// names, the declared style the cascade fills, the pseudo-classes that are on, counter
// bookkeeping, the typed getters the computed values read, selector matching and the cascade.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "css_style.h"
#include "css_variables.h"
#include "zendra_container.h"
#include "zendra_element.h"

namespace zendra {

class TZendraHtmlTag : public TZendraElement, public TZendraStyledElement {
public:
    explicit TZendraHtmlTag(TZendraDocument *document);
    ~TZendraHtmlTag() override;

    int32_t TagId = -1;
    int32_t IdStringId = -1;
    std::vector<std::string> ClassNames;
    std::vector<int32_t> ClassIds; // sorted
    TZendraStyle DeclaredStyle;
    TZendraAttributeMap Attributes;
    std::vector<int32_t> PseudoClasses;
    std::unique_ptr<TZendraCounterMap> CounterIncrements, CounterResets, PreviousCounterResets;
    bool CountersPending = false;
    // How many of UsedSelectors came from the master sheet: a restyle adds them before the
    // element's hints and the rest after, as the first build did.
    size_t MasterRecordCount = 0;
    // Generated elements that content none or a rule that stopped applying took out of the tree;
    // kept, still owned by the document, so that a later match puts the same element back.
    TZendraElement *DetachedBefore = nullptr, *DetachedAfter = nullptr;

    // An anonymous box element with the style text as its declarations, reporting parent as its
    // parent without being among its children. The caller hands it to the document.
    static std::unique_ptr<TZendraHtmlTag> CreateAnonymous(TZendraElement &parent, std::string_view styleText);

    // TZendraStyledElement
    const TZendraStyle *GetDeclaredStyle() const override { return &DeclaredStyle; }
    const TZendraStyledElement *GetParentHtmlElement() const override;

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
    bool HasAttribute(std::string_view name) const { return Attributes.contains(std::string(name)); }
    void ApplyStylesheet(const TZendraStylesheet &sheet) override;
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
    void AddStyle(const TZendraStyle &style) override;
    void ClearStyle() override;
    std::string GetDescription() const override;

    // The element's own presentational hints as declarations. Hints have no side effects, so a
    // restyle can add them again; hand-overs to the document and host belong in ParseAttributes.
    virtual void AddPresentationalHints() {}
    // What the element hands to the document or the host when its attributes are read: style
    // sheets, the title, the base URL.
    virtual void HandOverAttributes() {}

    // Typed getters: the declared value of the property when it has the getter's kind, else the
    // parent's computed value when inherited (or declared inherit), else the default. member
    // names the parent's value: a member pointer, or a function of the parent's computed record.
    template <class F> int32_t GetEnumProperty(int32_t propertyId, bool inherited, int32_t def, F member) const {
        const TZendraPropertyValue &value = DeclaredStyle.GetProperty(propertyId);
        if (value.Kind == pkKeyword)
            return value.Keyword;
        const TZendraCssProperties *parent = InheritFrom(value, inherited);
        return parent ? static_cast<int32_t>(std::invoke(member, *parent)) : def;
    }
    template <class F>
    TZendraCssLength GetLengthProperty(int32_t propertyId, bool inherited, const TZendraCssLength &def,
                                       F member) const {
        return GetTyped(propertyId, pkLength, &TZendraPropertyValue::Length, inherited, def, member);
    }
    template <class F>
    TZendraWebColor GetColorProperty(int32_t propertyId, bool inherited, const TZendraWebColor &def, F member) const {
        return GetTyped(propertyId, pkColor, &TZendraPropertyValue::Color, inherited, def, member);
    }
    template <class F>
    std::string GetStringProperty(int32_t propertyId, bool inherited, const std::string &def, F member) const {
        return GetTyped(propertyId, pkString, &TZendraPropertyValue::Text, inherited, def, member);
    }
    template <class F> float GetNumberProperty(int32_t propertyId, bool inherited, float def, F member) const {
        return GetTyped(propertyId, pkNumber, &TZendraPropertyValue::Number, inherited, def, member);
    }
    // The declared length list, else none; never inherited.
    const std::vector<TZendraCssLength> *GetListProperty(int32_t propertyId) const;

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
    void ApplySelector(TZendraCssSelector &selector);

private:
    // The parent's computed values when the value is to be inherited, else none.
    const TZendraCssProperties *InheritFrom(const TZendraPropertyValue &value, bool inherited) const {
        return (inherited || value.Kind == pkInherit) && Parent ? &Parent->Css() : nullptr;
    }
    template <class T, class F>
    T GetTyped(int32_t propertyId, TZendraPropertyKind kind, T TZendraPropertyValue::*field, bool inherited,
               const T &def, F member) const {
        const TZendraPropertyValue &value = DeclaredStyle.GetProperty(propertyId);
        if (value.Kind == kind)
            return value.*field;
        const TZendraCssProperties *parent = InheritFrom(value, inherited);
        return parent ? T(std::invoke(member, *parent)) : def;
    }
    uint32_t MatchSelectorUncached(const TZendraCssSelector &selector, bool apply);
    void AddPixels(int32_t propertyId, float value, bool integer);
    // A ::before or ::after rule that matched: creates, styles or removes the pseudo-element.
    // True when the rule applied; created is set when it is a rule that gives content.
    bool ApplyPseudoRule(const TZendraCssSelector &selector, uint32_t flags, bool &created);
    void DetachPseudoElement(bool before);
    // Adds the recorded rule again when it still applies; false when it does not.
    bool ReapplyRecord(TZendraUsedSelector &record, bool &beforeCreated, bool &afterCreated);

    int32_t ChildIndexCache = 0;
};

// The element as an HTML element, or none.
TZendraHtmlTag *AsHtmlTag(TZendraElement *element);
const TZendraHtmlTag *AsHtmlTag(const TZendraElement *element);

} // namespace zendra
