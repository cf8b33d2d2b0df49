#include "css_variables.h"

#include <gtest/gtest.h>

#include "css_style_test_support.h"

namespace zendra {
namespace {

// An element with a declared style and an optional parent.
class Element : public TZendraStyledElement {
public:
    explicit Element(std::string_view declarations, const Element *parent = nullptr, std::string baseUrl = "")
        : Style(Declared(declarations, baseUrl)), Parent(parent) {}
    const TZendraStyle *GetDeclaredStyle() const override { return &Style; }
    const TZendraStyledElement *GetParentHtmlElement() const override { return Parent; }
    TZendraStyle Style;
    const Element *Parent;
};

std::string Resolved(std::string_view declarations, const char *property, const Element *parent = nullptr) {
    Element e(declarations, parent);
    e.Style.ResolveVariables(&e);
    return Stored(e.Style, property);
}

TEST(CssVariables, FoundInheritedAndFallback) {
    Element root("--a: 10px; --b: 7px; --list: 1px 2px");
    struct Row {
        const char *declarations, *property, *expected;
    } rows[] = {
        {"width: var(--a)", "width", "10px"},
        {"--a: 20px; width: var(--a)", "width", "20px"}, // the element's own declaration
        {"width: var(--missing, 5px)", "width", "5px"},
        {"width: var(--missing)", "width", "tokens var var(--missing)"},
        {"width: var(--missing,)", "width", "tokens var var(--missing ,)"}, // empty result ignored
        {"width: var(--missing, var(--b))", "width", "7px"},
        {"margin: var(--list) 3px", "margin-bottom", "3px"},
        {"margin: var(--list) 3px", "margin-left", "2px"},
        {"width: var(a)", "width", "tokens var var(a)"},
        {"width: var(--a 1)", "width", "tokens var var(--a 1)"},
        {"width: calc(var(--a) * 2)", "width", "20px"},
        {"--c: var(--a); width: var(--c)", "width", "10px"},
        {"--c: var(--a); width: var(--c)", "--c", "tokens 10px"}, // stored again as plain
        {"width: var(--A)", "width", "tokens var var(--A)"},      // names are case-sensitive
        {"width: var(--a) !important", "width", "10px !"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(Resolved(r.declarations, r.property, &root), r.expected) << r.declarations;
}

TEST(CssVariables, CyclesStayUnresolved) {
    struct Row {
        const char *declarations, *expected;
    } rows[] = {
        {"--a: var(--b); --b: var(--a); width: var(--a)", "tokens var var(--a)"},
        {"--a: var(--a); width: var(--a)", "tokens var var(--a)"},
        {"width: var(--width); --width: var(--width)", "tokens var var(--width)"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(Resolved(r.declarations, "width"), r.expected) << r.declarations;
    // A property that refers to itself through its own name.
    EXPECT_EQ(Resolved("--w: var(--w, 1px)", "--w"), "tokens var var(--w , 1px)");
}

TEST(CssVariables, ReferenceStackHolds256Ids) {
    // On the parent, --v1 refers to --v2 and so on up to --vN, which holds a value; the child's
    // width refers to --v1, so the stack holds the width's id and one id per name but the last.
    auto chain = [](int n) {
        std::string d;
        for (int i = 1; i < n; ++i)
            d += "--v" + std::to_string(i) + ": var(--v" + std::to_string(i + 1) + ");";
        return d + "--v" + std::to_string(n) + ": 3px";
    };
    Element shortChain(chain(255)), longChain(chain(256));
    EXPECT_EQ(Resolved("width: var(--v1)", "width", &shortChain), "3px");
    EXPECT_EQ(Resolved("width: var(--v1)", "width", &longChain), "tokens var var(--v1)");
}

TEST(CssVariables, TokenBudgetAndDepth) {
    std::string big = "--big:";
    for (int i = 0; i < kVarTokenBudget; ++i)
        big += " a";
    Element parent(big);
    // One reference may bring in all 65,536 tokens; a second in the same run fails, and the
    // value stays as substituted so far.
    std::string once = Resolved("content: var(--big)", "content", &parent);
    EXPECT_EQ(once.size(), 2 * size_t(kVarTokenBudget) + 1);
    std::string twice = Resolved("content: var(--big) var(--big)", "content", &parent);
    EXPECT_TRUE(twice.starts_with("tokens var a a")) << twice.substr(0, 40);
    EXPECT_TRUE(twice.ends_with("a var(--big)")) << twice.substr(twice.size() - 40);

    // Nesting: the value's deepest token counts from the level of the var() replaced.
    auto nested = [](int levels, const std::string &inner) {
        return std::string(levels, '(') + inner + std::string(levels, ')');
    };
    Element deep("--deep: " + nested(250, "1"));
    EXPECT_EQ(Resolved("content: " + nested(6, "var(--deep)"), "content", &deep).substr(0, 3), "'((");
    EXPECT_EQ(Resolved("content: " + nested(7, "var(--deep)"), "content", &deep).substr(0, 10), "tokens var");
}

TEST(CssVariables, BaseUrlOfTheDeclaringSheet) {
    Element sheet("--img: url(img.png)", nullptr, "http://sheet/");
    Element e("background-image: var(--img)", &sheet, "http://document/");
    e.Style.ResolveVariables(&e);
    EXPECT_EQ(Stored(e.Style, "background-image-baseurl"), "'http://sheet/'");
    EXPECT_EQ(Stored(e.Style, "background-image"), "tokens url(img.png)");
    Element plain("background-image: var(--x, url(a.png))", nullptr, "http://document/");
    plain.Style.ResolveVariables(&plain);
    EXPECT_EQ(Stored(plain.Style, "background-image-baseurl"), "'http://document/'");
}

TEST(CssVariables, TextSubstitutionAndHelpers) {
    Element e("--a: 4px");
    EXPECT_EQ(SubstituteCssVariables("1px var(--a) 2px", &e), "1px 4px 2px");
    EXPECT_EQ(SubstituteCssVariables("no references", &e), "no references");
    EXPECT_EQ(SubstituteCssVariables("var(--a)", nullptr), "var(--a)");
    EXPECT_TRUE(ContainsVarText("x VaR(--a)"));
    EXPECT_FALSE(ContainsVarText("var (--a)"));
    int32_t deepest = 0;
    EXPECT_EQ(CountTokensDeep(CssStripped("a f(b (c)) d"), 3, deepest), 6);
    EXPECT_EQ(deepest, 5);
    EXPECT_TRUE(ContainsUrl(CssStripped("f(URL('x'))")));
    EXPECT_FALSE(ContainsUrl(CssStripped("'url(x)'")));
    EXPECT_TRUE(IsValidVarArguments(CssStripped("--a,1px")));
    EXPECT_TRUE(IsValidVarArguments(CssStripped("--a,")));
    EXPECT_FALSE(IsValidVarArguments(CssStripped("--,1px")));
    EXPECT_FALSE(IsValidVarArguments(CssStripped("--a,;")));
}

} // namespace
} // namespace zendra
