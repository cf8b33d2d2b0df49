// The @supports condition: not, and, or over declaration tests and selector() tests.
#include <vector>

#include "css_stylesheet.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Caps how deep ( ) blocks may nest, because each level recurses through both condition functions;
// a block past the cap counts as false.
constexpr int32_t kMaxSupportsDepth = 256;

// The result points into tokens, so the list must stay alive and unchanged while the pointers are
// used.
std::vector<const TZendraCssToken *> NonWhitespace(const TZendraCssTokenList &tokens) {
    std::vector<const TZendraCssToken *> out;
    for (const auto &t : tokens)
        if (!IsCssWhitespace(&t))
            out.push_back(&t);
    return out;
}

// A ( ) block that is a declaration: whether the style layer keeps it.
bool TestDeclaration(const TZendraCssToken &block, const std::vector<const TZendraCssToken *> &inner) {
    if (!IsCssPropertyName(inner[0]->Text))
        return false;
    // A scratch style takes the declaration and is then dropped; only whether a property was kept
    // matters.
    TZendraStyle style;
    style.AddDeclarations(block.Children, std::string());
    return !style.Properties.empty();
}

} // namespace

bool ParseSupportsCondition(const TZendraCssTokenList &tokens, int32_t depth) {
    std::vector<const TZendraCssToken *> terms = NonWhitespace(tokens);
    if (terms.empty())
        return false;
    // A not takes exactly one operand: "not (a) and (b)" has four terms and is false as a whole.
    if (terms[0]->Kind == ctkIdent && SameTextAscii(terms[0]->Text, "not"))
        return terms.size() == 2 && (terms[1]->Kind == ctkParenBlock || terms[1]->Kind == ctkFunction) &&
               !EvaluateSupportsCondition(*terms[1], depth);
    // Operands sit at even positions and operators at odd ones, so a well-formed chain has an odd
    // number of terms.
    if (terms.size() % 2 == 0)
        return false;
    bool result = EvaluateSupportsCondition(*terms[0], depth);
    std::string previous;
    for (size_t i = 1; i + 1 < terms.size(); i += 2) {
        // The keyword is empty for anything but an ident, so a stray token here fails the test
        // below. Mixing fails too: in "(a) and (b) or (c)" the second operator differs from the
        // first.
        std::string op = TokenKeyword(terms[i]);
        if ((op != "and" && op != "or") || (!previous.empty() && op != previous))
            return false;
        previous = op;
        // Evaluated even when the result is already settled, and the loop runs on, since a
        // malformed operator later still makes the whole condition false.
        bool term = EvaluateSupportsCondition(*terms[i + 1], depth);
        result = op == "and" ? result && term : result || term;
    }
    return result;
}

bool EvaluateSupportsCondition(const TZendraCssToken &token, int32_t depth) {
    if (!IsBlockToken(&token) || depth > kMaxSupportsDepth)
        return false;
    if (token.Kind == ctkFunction)
        return SameTextAscii(token.Text, "selector") && !ParseSelectorList(token.Children, 0, 0).empty();
    if (token.Kind != ctkParenBlock)
        return false;
    std::vector<const TZendraCssToken *> inner = NonWhitespace(token.Children);
    if (inner.empty())
        return false;
    // Whitespace is already dropped, so "(color : red)" is taken as a declaration just like
    // "(color:red)".
    if (inner[0]->Kind == ctkIdent && inner.size() > 1 && IsCssDelim(inner[1], ':'))
        return TestDeclaration(token, inner);
    // Depth grows only here, once per ( ) level.
    return ParseSupportsCondition(token.Children, depth + 1);
}

} // namespace zendra
