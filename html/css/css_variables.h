// var() substitution: the values a style holds as token lists with var() references get the
// tokens of the custom properties they name, found on the element or its nearest ancestor that
// declares them, or their fallback, and are declared again. Limits of one run: 65,536 tokens
// brought in, 256 ids on the reference stack, nesting level 256.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "css_property_value.h"
#include "css_token.h"

namespace zendra {

class TZendraStyle;

// What substitution needs of an HTML element: its declared style and its parent, when that is an
// HTML element too.
class TZendraStyledElement {
public:
    virtual ~TZendraStyledElement() = default;
    virtual const TZendraStyle *GetDeclaredStyle() const = 0;
    virtual const TZendraStyledElement *GetParentHtmlElement() const = 0;
};

constexpr int32_t kVarTokenBudget = 65536;
constexpr size_t kVarStackLimit = 256;
constexpr int32_t kVarDepthLimit = 256;

struct TVarSubstState {
    int32_t Budget = kVarTokenBudget; // tokens substitutions may still bring in
    bool Failed = false;              // a limit or a cycle stopped the run
    bool UrlFound = false;
    std::string BaseUrl; // of the custom property that brought the first URL
};

// The element's own custom property of that id, else the nearest ancestor's; none when absent.
const TZendraPropertyValue *FindCustomProperty(const TZendraStyledElement *element, int32_t id);
// Substitutes in place, the property's own id first on the reference stack; baseUrl becomes the
// declaring sheet's when a substituted value brought a URL.
void SubstituteVarsInTokens(int32_t propertyId, TZendraCssTokenList &tokens, const TZendraStyledElement *element,
                            std::string &baseUrl);
// A text with its var() references substituted; unchanged without an element or without var(.
std::string SubstituteCssVariables(std::string_view text, const TZendraStyledElement *element);
// Replaces one var() (scanning into functions and blocks); false when none was replaced.
bool SubstituteVarOnce(TZendraCssTokenList &tokens, const TZendraStyledElement *element, std::vector<int32_t> &stack,
                       int32_t depth, TVarSubstState &state);
bool IsValidVarArguments(const TZendraCssTokenList &arguments);
bool ContainsVarText(std::string_view text);
// Tokens at all levels; deepest becomes at least the deepest level reached.
int32_t CountTokensDeep(const TZendraCssTokenList &tokens, int32_t depth, int32_t &deepest);
bool ContainsUrl(const TZendraCssTokenList &tokens);
// The base URL of the declaration, on the element or an ancestor, that holds exactly that list.
std::string FindDeclarationBaseUrl(const TZendraStyledElement *element, int32_t id, const TZendraCssTokenList *tokens);

} // namespace zendra
