/*
 * Expands var() references in token lists by repetition: each successful SubstituteVarOnce call
 * replaces one reference, and callers loop until it returns false. A custom property's tokens are
 * expanded on a copy, with its id on a stack to detect cycles, before they go into the outer list.
 * One TVarSubstState runs through the recursion and carries the token budget, the failure flag and
 * the base URL. ResolveVariables applies this to the properties of a style, SubstituteCssVariables
 * to plain text.
 */
#include "css_variables.h"

#include <algorithm>

#include "css_parser.h"
#include "css_style.h"
#include "css_token_list.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

bool IsVarFunction(const TZendraCssToken *t) {
    return t->Kind == ctkFunction && SameTextAscii(t->Text, "var");
}

// Replaces tokens[index] by the given tokens, in order.
void Splice(TZendraCssTokenList &tokens, size_t index, TZendraCssTokenList replacement) {
    tokens.erase(tokens.begin() + index);
    tokens.insert(tokens.begin() + index, std::make_move_iterator(replacement.begin()),
                  std::make_move_iterator(replacement.end()));
}

} // namespace

const TZendraPropertyValue *FindCustomProperty(const TZendraStyledElement *element, int32_t id) {
    for (; element; element = element->GetParentHtmlElement())
        if (const TZendraStyle *style = element->GetDeclaredStyle()) {
            const TZendraPropertyValue &v = style->GetProperty(id);
            if (v.Kind == pkTokenList)
                return &v;
        }
    return nullptr;
}

// The bare name "--" is too short and fails. A comma with nothing behind it is valid and means an
// empty fallback, so var(--x,) passes.
bool IsValidVarArguments(const TZendraCssTokenList &arguments) {
    const TZendraCssToken *name = SafeTokenAt(arguments, 0);
    if (!name || name->Kind != ctkIdent || name->Text.size() < 3 || !name->Text.starts_with("--"))
        return false;
    if (arguments.size() > 1 && !IsCssDelim(&arguments[1], ','))
        return false;
    return arguments.size() < 3 || IsValidDeclarationValue(arguments, 2);
}

// A cheap test before tokenizing. It also matches inside longer names such as myvar(, which costs
// a needless tokenizing but replaces nothing.
bool ContainsVarText(std::string_view text) {
    for (size_t i = 0; i + 4 <= text.size(); ++i)
        if (text[i + 3] == '(' && SameTextAscii(text.substr(i, 3), "var"))
            return true;
    return false;
}

// A block counts as one token plus its content: one identifier beside a block of two gives 4. The
// caller must initialize deepest, since it is only ever raised.
int32_t CountTokensDeep(const TZendraCssTokenList &tokens, int32_t depth, int32_t &deepest) {
    deepest = std::max(deepest, depth);
    int32_t count = int32_t(tokens.size());
    for (const auto &t : tokens)
        if (IsBlockToken(&t))
            count += CountTokensDeep(t.Children, depth + 1, deepest);
    return count;
}

bool ContainsUrl(const TZendraCssTokenList &tokens) {
    for (const auto &t : tokens)
        if (t.Kind == ctkUrl || (t.Kind == ctkFunction && SameTextAscii(t.Text, "url")) ||
            (IsBlockToken(&t) && ContainsUrl(t.Children)))
            return true;
    return false;
}

// Compares the list's address, not its content, so tokens must point at the stored list and not at
// a copy.
std::string FindDeclarationBaseUrl(const TZendraStyledElement *element, int32_t id, const TZendraCssTokenList *tokens) {
    for (; element; element = element->GetParentHtmlElement())
        if (const TZendraStyle *style = element->GetDeclaredStyle()) {
            const TZendraPropertyValue &v = style->GetProperty(id);
            if (v.Kind == pkTokenList && &v.Tokens() == tokens)
                return v.Text;
        }
    return {};
}

bool SubstituteVarOnce(TZendraCssTokenList &tokens, const TZendraStyledElement *element, std::vector<int32_t> &stack,
                       int32_t depth, TVarSubstState &state) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        TZendraCssToken *t = &tokens[i];
        if (IsVarFunction(t)) {
            const TZendraCssTokenList &args = t->Children;
            // An invalid var(), or one with neither a value nor a fallback, stays in the list
            // without setting Failed.
            if (!IsValidVarArguments(args))
                return false;
            int32_t id = InternString(args[0].Text);
            // If --a uses --b and --b uses --a, the second lookup of --a finds its id on the stack
            // and ends the run.
            if (std::find(stack.begin(), stack.end(), id) != stack.end() || stack.size() >= kVarStackLimit) {
                state.Failed = true;
                return false;
            }
            if (const TZendraPropertyValue *found = FindCustomProperty(element, id)) {
                int32_t deepest = 0;
                // Charged before copying, so an oversized value is never copied. The budget is
                // shared by the whole run because nesting multiplies: when each property names the
                // next one twice, 17 levels already ask for more than 65,536 tokens.
                state.Budget -= CountTokensDeep(found->Tokens(), depth, deepest);
                if (state.Budget < 0 || deepest > kVarDepthLimit) {
                    state.Failed = true;
                    return false;
                }
                // The first URL found decides the base URL for the whole value. The lookup needs
                // the stored list's address, so it uses found and not the copy.
                if (!state.UrlFound && ContainsUrl(found->Tokens())) {
                    state.UrlFound = true;
                    state.BaseUrl = FindDeclarationBaseUrl(element, id, &found->Tokens());
                }
                TZendraCssTokenList copy;
                CopyTokens(found->Tokens(), copy);
                stack.push_back(id);
                // Expands the copy completely while its id is on the stack. The id is popped
                // afterwards, so using the same property twice side by side is no cycle.
                while (SubstituteVarOnce(copy, element, stack, depth, state)) {
                }
                stack.pop_back();
                if (state.Failed)
                    return false;
                Splice(tokens, i, std::move(copy));
            } else {
                if (args.size() < 2)
                    return false;
                TZendraCssTokenList fallback;
                // The fallback starts behind the name and the comma. It is moved out first because
                // Splice erases the var() token along with its children.
                for (size_t k = 2; k < args.size(); ++k)
                    fallback.push_back(std::move(t->Children[k]));
                Splice(tokens, i, std::move(fallback));
            }
            // Splice has invalidated t and args, so the scan cannot go on from here. The caller's
            // next call starts over and also finds any var() that the fallback brought in.
            return true;
        }
        if (IsBlockToken(t) && !t->Children.empty()) {
            if (SubstituteVarOnce(t->Children, element, stack, depth + 1, state))
                return true;
            if (state.Failed)
                return false;
        }
    }
    return false;
}

void SubstituteVarsInTokens(int32_t propertyId, TZendraCssTokenList &tokens, const TZendraStyledElement *element,
                            std::string &baseUrl) {
    TVarSubstState state;
    // Starting with the property's own id makes a custom property that refers to itself fail at
    // the first reference.
    std::vector<int32_t> stack{propertyId};
    while (SubstituteVarOnce(tokens, element, stack, 0, state)) {
    }
    // Without a substituted URL the caller's base URL stays as it was.
    if (state.UrlFound)
        baseUrl = state.BaseUrl;
}

std::string SubstituteCssVariables(std::string_view text, const TZendraStyledElement *element) {
    if (!element || !ContainsVarText(text))
        return std::string(text);
    TZendraCssTokenList tokens = TokenizeCssValue(text, cppGroup, nullptr);
    TVarSubstState state;
    std::vector<int32_t> stack;
    while (SubstituteVarOnce(tokens, element, stack, 0, state)) {
    }
    return TokensToText(tokens, 0, -1, false);
}

void TZendraStyle::ResolveVariables(const TZendraStyledElement *element) {
    if (!HasVarValues)
        return;
    // AddProperty changes Properties while this runs, so the ids are collected first and each one
    // is looked up afresh.
    std::vector<int32_t> ids;
    ids.reserve(Properties.size());
    for (const auto &entry : Properties)
        ids.push_back(entry.first);
    for (int32_t id : ids) {
        auto it = Properties.find(id);
        if (it == Properties.end() || it->second.Kind != pkTokenList || !it->second.HasVar)
            continue;
        // The run works on a copy: storing under the same id replaces the value it came from.
        const TZendraPropertyValue &value = it->second;
        TZendraCssTokenList tokens;
        CopyTokens(value.Tokens(), tokens);
        std::string baseUrl = value.Text;
        bool important = value.Important;
        int32_t order = value.Order;
        SubstituteVarsInTokens(id, tokens, element, baseUrl);
        // Hands the old value's Order to AddProperty, so that declaring the value again does not
        // make it count as a later declaration. It must go back to 0 afterwards, or it would stick
        // to later additions.
        FixedOrder = order;
        AddProperty(id, tokens, baseUrl, important);
        FixedOrder = 0;
    }
}

} // namespace zendra
