// The declared values of one declaration block, by property id: a style rule's block, the block
// an element gathers from the rules that match it, a style attribute, or presentational hints.
// Each declaration is parsed once into a TZendraPropertyValue; shorthands are expanded into their
// longhands on the way in; values holding var(), or calc()-like math in font or viewport units,
// stay token lists and are parsed again per element. Nothing here reports an error: a value that
// does not fit its property is dropped and what was stored before stays.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

#include "css_parser.h"
#include "css_property_value.h"
#include "css_token.h"
#include "css_values.h"
#include "css_value_parts.h"

namespace zendra {

class TZendraStyledElement;

class TZendraStyle {
public:
    TZendraStyle() = default;
    // A style whose map takes its nodes from arena, which must outlive it; the values' own lists
    // still come from the heap. A style sheet keeps its rules' styles so.
    explicit TZendraStyle(std::pmr::memory_resource *arena) : Properties(arena) {}

    std::pmr::unordered_map<int32_t, TZendraPropertyValue> Properties;
    int32_t Counter = 0;    // the last declaration-order stamp handed out
    int32_t FixedOrder = 0; // when not 0, the stamp of every value stored
    bool HasVarValues = false;
    bool HasDeferredValues = false;

    void Clear();
    // A style attribute's text or an anonymous box's inline style.
    void ParseDeclarations(std::string_view text, const std::string &baseUrl);
    // The declarations of a block, as grouped component values; the rvalue form takes the tokens
    // over instead of copying them.
    void AddDeclarations(const TZendraCssTokenList &tokens, const std::string &baseUrl);
    void AddDeclarations(TZendraCssTokenList &&tokens, const std::string &baseUrl);
    // The declarations of the block the parser left open, read in place up to its "}".
    void AddDeclarations(TZendraCssParser &parser, const std::string &baseUrl);
    void AddPropertyText(int32_t propertyId, std::string_view text, const std::string &baseUrl, bool important);
    // Parses one declaration (whitespace already removed) and stores what it yields; the tokens
    // are only read.
    void AddProperty(int32_t propertyId, const TZendraCssTokenList &tokens, const std::string &baseUrl, bool important);
    // The stored value, or an empty one; its lists stay the style's.
    const TZendraPropertyValue &GetProperty(int32_t propertyId) const;
    void Combine(const TZendraStyle &other);
    // Inherit for the property, or for each longhand of a shorthand.
    void SetInherit(int32_t propertyId, bool important);
    void StoreProperty(int32_t propertyId, TZendraPropertyValue value);
    // An important value beats a normal one; of equal importance the greater stamp wins, the
    // later call on a tie.
    void StoreWithOrder(int32_t propertyId, TZendraPropertyValue value, int32_t order);
    void AddLengthProperty(int32_t propertyId, const TZendraCssToken *token, std::string_view keywords, uint32_t flags,
                           bool important);
    // Four consecutive longhand ids from one to four values, by the box rule.
    void StoreBoxLengths(int32_t firstId, const TZendraCssLength *values, int count, bool important);
    void StoreBoxKeywords(int32_t firstId, const int32_t *values, int count, bool important);
    void StoreBoxColors(int32_t firstId, const TZendraWebColor *values, int count, bool important);
    void ResolveDeferredProperty(int32_t propertyId, const TZendraCalcContext &context);
    void ResolveDeferred(const TZendraCalcContext &context);
    // Substitutes the var() references of every flagged value against the element.
    void ResolveVariables(const TZendraStyledElement *element);

    // Shorthands with background layers, borders, lists, fonts and text decoration.
    void ExpandBackground(const TZendraCssTokenList &tokens, const std::string &baseUrl, bool important);
    void ExpandBackgroundImage(const TZendraCssTokenList &tokens, const std::string &baseUrl, bool important);
    void ExpandBackgroundPosition(const TZendraCssTokenList &tokens, bool important);
    void ExpandBackgroundSize(const TZendraCssTokenList &tokens, bool important);
    void ExpandBackgroundKeywords(int32_t propertyId, const TZendraCssTokenList &tokens, bool important);
    void ExpandBorder(const TZendraCssTokenList &tokens, bool important);
    void ExpandBorderSide(int32_t propertyId, const TZendraCssTokenList &tokens, bool important);
    void ExpandOutline(const TZendraCssTokenList &tokens, bool important);
    void ExpandBorderRadius(const TZendraCssTokenList &tokens, bool important);
    void ExpandListStyle(const TZendraCssTokenList &tokens, const std::string &baseUrl, bool important);
    void ExpandFont(const TZendraCssTokenList &tokens, bool important);
    void ExpandTextDecoration(const TZendraCssTokenList &tokens, bool important);
    void ParseTextDecorationLine(const TZendraCssTokenList &tokens, bool important);
    void ExpandTextEmphasis(const TZendraCssTokenList &tokens, bool important);
    void ParseTextEmphasisPosition(const TZendraCssTokenList &tokens, bool important);

    // Flex, gap, grid and alignment values.
    void ExpandFlex(const TZendraCssTokenList &tokens, bool important);
    void ExpandFlexFlow(const TZendraCssTokenList &tokens, bool important);
    void ExpandGap(const TZendraCssTokenList &tokens, bool important);
    void ExpandGridLine(int32_t propertyId, const TZendraCssTokenList &tokens, bool important);
    void ParseGridTemplate(int32_t propertyId, const TZendraCssTokenList &tokens, bool important);
    void ParseAlignment(int32_t propertyId, const TZendraCssTokenList &tokens, bool important);
    void ParseGridLine(int32_t propertyId, const TZendraCssTokenList &tokens, bool important);

private:
    void AddRawDeclarations(std::vector<TZendraCssRawDeclaration> &declarations, const std::string &baseUrl);
    void AddRawDeclaration(TZendraCssRawDeclaration &declaration, const std::string &baseUrl);
    // The property table's rows other than the shorthands; false for an unknown property.
    bool AddLonghand(int32_t propertyId, const TZendraCssTokenList &tokens, const std::string &baseUrl, bool important);
    bool AddShorthand(int32_t propertyId, const TZendraCssTokenList &tokens, const std::string &baseUrl,
                      bool important);
    void AddKeywordProperty(int32_t propertyId, const TZendraCssToken *token, bool important);
    void AddCornerRadius(int32_t propertyId, const TZendraCssTokenList &tokens, bool important);
    void AddAspectRatio(const TZendraCssTokenList &tokens, bool important);
};

// -webkit-, -moz- and -ms-user-select become user-select; other names pass unchanged.
std::string_view MapVendorPropertyName(std::string_view name);

// The grid track marker that stands before the minimum and maximum of a minmax() track.
constexpr int32_t kGridMinMaxMarker = 32766;
// A track list holds at most this many tracks, however many repeat() asks for.
constexpr size_t kMaxGridTracks = 10000;

} // namespace zendra
