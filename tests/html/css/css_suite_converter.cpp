/*
 * Runs the CSS tokenizer and parser on an input and turns the result into JSON arrays that a test
 * suite can compare. RunSuiteFunction tokenizes the text, picks the parsing entry point by name
 * and passes the outcome to the converters. Those call each other recursively, since rules and
 * declarations hold component values and blocks hold further ones. Most arrays start with a string
 * naming their kind, and failures appear as a two-item "error" array in place of a value.
 */
#include "css_suite_converter.h"

#include <array>

#include "css_tokenizer.h"

using namespace zendra;

namespace csstest {

namespace {

JsonValue Str(std::string s) {
    return JsonValue::MakeString(std::move(s));
}

JsonValue Error(const char *kind) {
    return JsonValue::MakeArray({Str("error"), Str(kind)});
}

// The numeric part of a number, percentage or dimension's source.
std::string_view NumberRepr(std::string_view source) {
    // The bounds check is part of the test, so the scans below stop at the end of the source
    // without checks of their own.
    auto digit = [&](size_t i) { return i < source.size() && source[i] >= '0' && source[i] <= '9'; };
    size_t i = 0;
    if (i < source.size() && (source[i] == '+' || source[i] == '-'))
        ++i;
    while (digit(i))
        ++i;
    // A dot belongs to the number only when a digit follows it: "1.5" is taken whole, while "1.x"
    // stops after "1".
    if (i < source.size() && source[i] == '.' && digit(i + 1))
        for (++i; digit(i); ++i) {
        }
    // Looks ahead with j and moves i only once a digit is found. "1e-3px" gives "1e-3", but "1em"
    // gives "1" because its e starts the unit.
    if (i < source.size() && (source[i] == 'e' || source[i] == 'E')) {
        size_t j = i + 1;
        if (j < source.size() && (source[j] == '+' || source[j] == '-'))
            ++j;
        if (digit(j))
            for (i = j; digit(i); ++i) {
            }
    }
    return source.substr(0, i);
}

// The spelling is cut from the source because Value cannot give it back: "+1.50" keeps its sign
// and trailing zero next to the number 1.5.
JsonValue Numeric(const char *kind, const TZendraCssToken &t) {
    JsonValue v = JsonValue::MakeArray({Str(kind), Str(std::string(NumberRepr(t.Source))),
                                        JsonValue::MakeNumber(t.Value), Str(t.NumberType ? "number" : "integer")});
    // A dimension carries its Text as a fifth item after the four that all numeric kinds share.
    if (t.Kind == ctkDimension)
        v.items.push_back(Str(t.Text));
    return v;
}

// Children follow the kind in the same array and are not wrapped in a list of their own: "(a)"
// becomes ["()", ["ident", "a"]].
JsonValue Block(const char *kind, const TZendraCssToken &t) {
    JsonValue v = JsonValue::MakeArray({Str(kind)});
    for (const auto &child : t.Children)
        v.items.push_back(ComponentValueToJson(child));
    return v;
}

// Null means that the rule had no block, and an empty array means that the block was empty.
JsonValue ListOrNull(const TZendraCssToken *block) {
    return block ? ComponentListToJson(block->Children) : JsonValue::MakeNull();
}

// Declarations come first and rules after them, whatever their order in the source, because the
// parser delivers them in two separate lists.
JsonValue RulesAndDeclarations(const TZendraCssRawDeclarationList &declarations, const TZendraCssRawRuleList &rules) {
    JsonValue v = JsonValue::MakeArray();
    for (const auto &d : declarations)
        v.items.push_back(DeclarationToJson(d));
    for (const auto &r : rules)
        v.items.push_back(RuleToJson(*r));
    return v;
}

JsonValue RuleList(const TZendraCssRawRuleList &rules) {
    JsonValue v = JsonValue::MakeArray();
    for (const auto &r : rules)
        v.items.push_back(RuleToJson(*r));
    return v;
}

// Parse a component value: the one value between optional whitespace.
JsonValue OneComponentValue(TZendraCssTokenList tokens) {
    // Grouping must come before the count, so that "(a b)" is one value and not several tokens. It
    // changes the list, which is why the list is taken by value.
    GroupComponentValues(tokens);
    TrimWhitespaceTokens(tokens);
    if (tokens.empty())
        return Error("empty");
    // Whitespace at both ends is gone by now, so a second item is real extra input, as in "a b".
    if (tokens.size() > 1)
        return Error("extra-input");
    return ComponentValueToJson(tokens[0]);
}

// Parse a declaration: an ident, then the declaration runs to the end of the input.
JsonValue OneDeclaration(const TZendraCssTokenList &tokens) {
    TZendraCssParser parser(tokens);
    // Advances the parser's own Index, so that Peek and the consume call below start at the first
    // meaningful token.
    SkipWhitespaceTokens(tokens, parser.Index);
    const TZendraCssToken *first = parser.Peek();
    if (!first)
        return Error("empty");
    if (first->Kind != ctkIdent)
        return Error("invalid");
    TZendraCssRawDeclaration declaration = parser.ConsumeDeclaration();
    // An empty name is how a failed declaration shows itself, for input that starts with an ident
    // but does not go on as a declaration.
    if (declaration.Name.empty())
        return Error("invalid");
    return DeclarationToJson(declaration);
}

// Parse a rule: one at-rule or qualified rule between optional whitespace.
JsonValue OneRule(const TZendraCssTokenList &tokens) {
    TZendraCssParser parser(tokens);
    SkipWhitespaceTokens(tokens, parser.Index);
    const TZendraCssToken *first = parser.Peek();
    if (!first)
        return Error("empty");
    // The first token alone decides which kind of rule is read.
    auto rule = first->Kind == ctkAtKeyword ? parser.ConsumeAtRule() : parser.ConsumeQualifiedRule();
    if (!rule)
        return Error("invalid");
    // Whitespace may follow the rule, but any other token makes the input invalid as a single
    // rule. A rule that fails to parse is reported as "invalid" before this is looked at.
    SkipWhitespaceTokens(tokens, parser.Index);
    if (parser.Peek())
        return Error("extra-input");
    return RuleToJson(*rule);
}

// Keep these names in step with the branches of RunSuiteFunction: a name listed here without a
// branch would be accepted by IsSuiteFunction and then yield null.
constexpr std::array<std::string_view, 7> kFunctions = {"component_value_list",
                                                        "one_component_value",
                                                        "declaration_list",
                                                        "one_declaration",
                                                        "one_rule",
                                                        "rule_list",
                                                        "stylesheet"};

} // namespace

JsonValue ComponentValueToJson(const TZendraCssToken &t) {
    switch (t.Kind) {
    case ctkIdent:
        return JsonValue::MakeArray({Str("ident"), Str(t.Text)});
    case ctkAtKeyword:
        return JsonValue::MakeArray({Str("at-keyword"), Str(t.Text)});
    case ctkHash:
        return JsonValue::MakeArray({Str("hash"), Str(t.Text), Str(t.IsIdHash ? "id" : "unrestricted")});
    case ctkString:
        return JsonValue::MakeArray({Str("string"), Str(t.Text)});
    case ctkBadString:
        return Error("bad-string");
    case ctkUrl:
        return JsonValue::MakeArray({Str("url"), Str(t.Text)});
    case ctkBadUrl:
        return Error("bad-url");
    case ctkNumber:
        return Numeric("number", t);
    case ctkPercentage:
        return Numeric("percentage", t);
    case ctkDimension:
        return Numeric("dimension", t);
    case ctkWhitespace:
        // A run of whitespace is one token and is written as a single space, whatever its length.
        return Str(" ");
    case ctkCdo:
        return Str("<!--");
    case ctkCdc:
        return Str("-->");
    case ctkParenBlock:
        return Block("()", t);
    case ctkBracketBlock:
        return Block("[]", t);
    case ctkBraceBlock:
        return Block("{}", t);
    case ctkFunction: {
        JsonValue v = Block("function", t);
        // Block puts the kind first and the children from position 1, so inserting there places
        // the name between them: "f(a)" becomes ["function", "f", ["ident", "a"]].
        v.items.insert(v.items.begin() + 1, Str(t.Text));
        return v;
    }
    case ctkFunctionName: // a flat function start never survives grouping
        return JsonValue::MakeArray({Str("function-name"), Str(t.Text)});
    default:
        // After grouping a closer delimiter is one that matched nothing.
        if (t.Kind == ')' || t.Kind == ']' || t.Kind == '}')
            return JsonValue::MakeArray({Str("error"), Str(std::string(1, char(t.Kind)))});
        // For a token that reaches this point Kind is the character code itself, so a comma is
        // written as ",".
        return Str(std::string(1, char(t.Kind)));
    }
}

JsonValue ComponentListToJson(const TZendraCssTokenList &list) {
    JsonValue v = JsonValue::MakeArray();
    for (const auto &t : list)
        v.items.push_back(ComponentValueToJson(t));
    return v;
}

JsonValue RuleToJson(const TZendraCssRawRule &rule) {
    // An at-rule has four items, the name being the second, and a qualified rule has three. The
    // optional block is passed on as a pointer that is null when there is none.
    if (rule.IsAtRule)
        return JsonValue::MakeArray({Str("at-rule"), Str(rule.Name), ComponentListToJson(rule.Prelude),
                                     ListOrNull(rule.Block ? &*rule.Block : nullptr)});
    return JsonValue::MakeArray(
        {Str("qualified rule"), ComponentListToJson(rule.Prelude), ListOrNull(rule.Block ? &*rule.Block : nullptr)});
}

JsonValue DeclarationToJson(const TZendraCssRawDeclaration &d) {
    return JsonValue::MakeArray(
        {Str("declaration"), Str(d.Name), ComponentListToJson(d.Value), JsonValue::MakeBool(d.Important)});
}

bool IsSuiteFunction(std::string_view name) {
    for (std::string_view f : kFunctions)
        if (f == name)
            return true;
    return false;
}

// An unknown name gives JSON null and not an "error" array, so it can be told from a parse
// failure.
JsonValue RunSuiteFunction(std::string_view name, std::string_view input) {
    TZendraCssTokenList tokens = TokenizeCss(input);
    if (name == "component_value_list") {
        // The tokenizer returns a flat list. The two component value functions group it
        // themselves, and the others pass it on to the parser as it is.
        GroupComponentValues(tokens);
        return ComponentListToJson(tokens);
    }
    if (name == "one_component_value")
        return OneComponentValue(std::move(tokens));
    if (name == "declaration_list") {
        TZendraCssRawDeclarationList declarations;
        TZendraCssRawRuleList rules;
        ParseRawDeclarations(tokens, declarations, rules);
        return RulesAndDeclarations(declarations, rules);
    }
    if (name == "one_declaration")
        return OneDeclaration(tokens);
    if (name == "one_rule")
        return OneRule(tokens);
    // Goes through the same parser call as "stylesheet" below, with the flag as the only
    // difference.
    if (name == "rule_list")
        return RuleList(ParseRawRules(tokens, false));
    if (name == "stylesheet")
        return RuleList(ParseRawRules(tokens, true));
    return JsonValue::MakeNull();
}

} // namespace csstest
