/*
 * Checks selector matching by styling one element and looking for the colour the rule gives, so a
 * table row runs through parsing, cascade and matching together. The tables cover combinators,
 * structural and attribute selectors, and the cascade's early skipping by ancestor names. Two
 * tests also call MatchSelector directly, on a selector taken from an element's recorded rules or
 * from the parsed master sheet, to see its result flags and its cost on deep trees.
 */
#include <chrono>

#include "dom_test_support.h"

namespace zendra::test {
namespace {

class MatchingTest : public DomTest {
protected:
    // Whether the selector, as the only rule of the master sheet, styles the element of id t.
    bool Styles(const std::string &html, const std::string &selector) {
        // The doctype added here keeps the rows in standards mode, so a quirks-mode page has to be
        // built without this helper.
        auto document = Build("<!DOCTYPE html>" + html, selector + "{color:rgb(1,2,3)}");
        TZendraHtmlTag *target = Find(*document, "t");
        // EXPECT does not stop the function, so the return tests target again before using it; a
        // missing element fails the test and counts as no match.
        EXPECT_NE(target, nullptr) << html;
        return target && Declared(*target, zsid_color) == "rgb(1,2,3)";
    }
};

// In div > section span the nearest section has article as its parent and fails, so the search
// must go on to the outer section, whose parent is a div. With body > that one fails too.
TEST_F(MatchingTest, SelectorsOverSmallDocuments) {
    // For n = 0, 1, 2 the formula -n+3 yields 3, 2, 1, so the third item matches and the fourth
    // does not. With 2 of .x only items of class x are counted, and an item without the class
    // cannot match even in second place.
    struct Row {
        // An empty operand matches nothing with ^= and ~=, but = compares it as it is. The value
        // of type is compared without regard to case unless the s flag is given, that of data-x
        // exactly unless i is given.
        const char *Html, *Selector;
        bool Matches;
    } rows[] = {
        // combinators
        {"<div><section><p id=t>", "div p", true},
        {"<div><section><p id=t>", "div > p", false},
        {"<div><section><article><section><span id=t>", "div > section span", true}, // backtracks upwards
        {"<div><section><article><section><span id=t>", "body > section span", false},
        {"<h1></h1><p id=t>", "h1 + p", true},
        {"<h1></h1><span></span><p id=t>", "h1 + p", false},
        {"<h1></h1><span></span><p id=t>", "h1 ~ p", true},
        {"<p id=t></p><h1></h1>", "h1 ~ p", false},
        // comments and text are not siblings
        {"<h1></h1><!-- c --> text <p id=t>", "h1 + p", true},
        {"<ul><!-- x --><li id=t></li></ul>", "li:first-child", true},
        {"<ul><li id=t></li><!-- x --></ul>", "li:last-child", true},
        {"<ul><!-- x --><li id=t></li><!-- y --></ul>", "li:only-child", true},
        {"<ul><!-- x --><li></li><li id=t></li></ul>", "li:nth-child(2)", true},
        // nth
        {"<ul><li><li><li id=t></ul>", "li:nth-child(2n+1)", true},
        {"<ul><li><li id=t><li></ul>", "li:nth-child(2n+1)", false},
        {"<ul><li><li><li id=t><li></ul>", "li:nth-child(-n+3)", true},
        {"<ul><li><li><li><li id=t></ul>", "li:nth-child(-n+3)", false},
        {"<ul><li id=t></ul>", "li:nth-child(0n+0)", false},
        {"<ul><li class=x><li><li class=x id=t></ul>", "li:nth-child(2 of .x)", true},
        {"<ul><li class=x><li id=t><li class=x></ul>", "li:nth-child(2 of .x)", false},
        {"<ul><li><li id=t><li></ul>", "li:nth-last-child(2)", true},
        {"<div><p></p><span></span><p id=t></p></div>", "p:nth-of-type(2)", true},
        {"<div><p id=t></p><span></span></div>", "p:only-of-type", true},
        // attributes
        {"<p id=t lang=en-US>", "[lang|=en]", true},
        {"<p id=t lang=en>", "[lang|=en]", true},
        {"<p id=t lang=english>", "[lang|=en]", false},
        {"<p id=t title='a b'>", "[title~=\"\"]", false},
        {"<p id=t title='a b'>", "[title~=b]", true},
        {"<p id=t title='ab'>", "[title^=\"\"]", false},
        {"<p id=t title=''>", "[title=\"\"]", true},
        {"<p id=t title='abc'>", "[title$=bc]", true},
        {"<p id=t title='abc'>", "[title*=b]", true},
        {"<input id=t type=text>", "[type=TEXT i]", true},
        {"<input id=t type=text>", "[type=TEXT]", true},
        {"<input id=t type=text>", "[type=TEXT s]", false},
        {"<p id=t data-x=Abc>", "[data-x=abc]", false},
        {"<p id=t data-x=Abc>", "[data-x=abc i]", true},
        // :empty, :is, :not
        {"<p id=t> </p>", "p:empty", false},
        {"<p id=t><!-- c --></p>", "p:empty", true},
        {"<p id=t><b></b></p>", "p:empty", false},
        {"<p id=t class=b>", "p:is(.a, .b)", true},
        {"<p id=t class=b>", "p:not(.a, .b)", false},
        {"<p id=t class=c>", "p:where(.a, .b)", false},
        // disabled through a fieldset, and its first legend's exemption
        {"<fieldset disabled><input id=t></fieldset>", "input:disabled", true},
        {"<fieldset disabled><legend><input id=t></legend></fieldset>", "input:enabled", true},
        {"<fieldset disabled><legend></legend><legend><input id=t></legend></fieldset>", "input:disabled", true},
        {"<input id=t>", "input:enabled", true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Styles(row.Html, row.Selector), row.Matches) << row.Selector << "  over  " << row.Html;
}

// The cascade skips a rule that needs a name no ancestor carries: none of these may be skipped
// wrongly, whatever combinators, pseudo-classes or spellings lie between.
TEST_F(MatchingTest, TheAncestorFilterSkipsNoRuleThatMatches) {
    // 300 nested ancestors of the same class; the row that closes one of them first hangs its div
    // of class b under the 299th.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<div class=a>";
    // Only a name that an ancestor must carry may be required. In .a ~ .b > p the .a is a sibling
    // of the parent, in :not(.z) p the absence of z is the condition, and in :is(.a, .b) p either
    // name will do, so demanding one of these would drop a match.
    struct Row {
        std::string Html, Selector;
        bool Matches;
    } rows[] = {
        {"<div class=a><section><p id=t>", ".a p", true},
        {"<div class=a><section><p id=t>", "div.a section p", true},
        {"<div id=x class='b a'><p id=t>", "div#x.a.b > p", true},
        {"<div class=a></div><p id=t>", ".a + p", true},
        {"<div class=a></div><span></span><p id=t>", ".a ~ p", true},
        {"<div class=a></div><div class=b><p id=t>", ".a ~ .b > p", true},
        {"<div class=a><span class=b></span><p id=t>", ".a > .b ~ p", true},
        {"<div class=a><span class=b></span><p id=t>", ".a > .b + p", true},
        {"<div><p id=t>", ":not(.z) p", true},
        {"<div><p id=t>", "div:not(.z) > p", true},
        {"<div class=b><p id=t>", ":is(.a, .b) p", true},
        {"<div class=q><p id=t>", ":where(.q, .r) > p", true},
        {"<div class=x><div class=y><p id=t>", ":is(.x .y) p", true},
        {"<div data-k=v><p id=t>", "[data-k=v] p", true},
        {"<div class=a><p id=t>", "[class~=a] p", true},
        {"<div id=w><p id=t>", "[id=w] > p", true},
        {"<DiV><SECTION><p id=t>", "DIV Section > P", true},
        {deep + "<p id=t>", ".a > .a .a p", true},
        {deep + "</div><div class=b><p id=t>", ".a > .b > p", true},
        // and the subject is not its own ancestor
        {"<div class=a id=t>", ".a .a", false},
        {"<div class=a><p class=a id=t>", ".a .a", true},
        {"<div><p id=t>", ".z p", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Styles(row.Html, row.Selector), row.Matches) << row.Selector << "  over  " << row.Html;
    // In quirks mode class names match without regard to case, ancestors' too.
    auto quirks = Build("<div class=Foo><p id=t>", ".FOO p{color:rgb(1,2,3)}");
    EXPECT_EQ(Declared(*Find(*quirks, "t"), zsid_color), "rgb(1,2,3)");
}

TEST_F(MatchingTest, DynamicPseudoClassesAreRecordedAndRetested) {
    auto document = Build("<a href=x><span id=t>s</span></a>", "a:hover span{color:red}");
    TZendraHtmlTag *span = Find(*document, "t");
    ASSERT_TRUE(span->Cascade);
    ASSERT_EQ(span->Cascade->Used.size(), 1u);
    const TZendraCssSelector &selector = *span->Cascade->Used[0].Selector;
    // With false the :hover condition is taken as met and reported through smDynamic; with true
    // the current state counts, so the same selector gives 0.
    EXPECT_EQ(span->MatchSelector(selector, false), uint32_t(smMatched | smDynamic));
    EXPECT_EQ(span->MatchSelector(selector, true), 0u);
    EXPECT_EQ(Declared(*span, zsid_color), "-");
    // The mouse enters the span, but the rule needs the a element hovered, so the hover state has
    // to reach the parent.
    EXPECT_TRUE(span->OnMouseOver());
    EXPECT_TRUE(document->Root->RefreshStyles());
    EXPECT_EQ(Declared(*span, zsid_color), "rgb(255,0,0)");
    EXPECT_TRUE(span->OnMouseLeave());
    EXPECT_TRUE(document->Root->RefreshStyles());
    EXPECT_EQ(Declared(*span, zsid_color), "-");
}

// Ten compounds over 500 nested divs with no match at the top: a full backtracking search tries
// every way to place the compounds; matching must stay linear in depth.
TEST_F(MatchingTest, DeepDescendantChainsMatchInLinearTime) {
    std::string html = "<!DOCTYPE html>";
    for (int i = 0; i < 500; ++i)
        html += "<div>";
    html += "<span id=t>x</span>";
    // The page has no p, so the first two cannot match; placing 8 div compounds among 500 divs
    // leaves about 9 * 10^16 combinations to try.
    const char *selectors[] = {
        "p div div div div div div div div span",
        "p div > div div > div div div > div div span",
        "div div div div div div div div div span",
    };
    for (const char *selector : selectors) {
        auto start = std::chrono::steady_clock::now();
        auto document = Build(html, std::string(selector) + "{color:red}");
        TZendraHtmlTag *span = Find(*document, "t");
        const TZendraCssSelector &parsed = *document->MasterSheet.Selectors[0];
        // Direct calls time the matcher itself, since the cascade may skip the p selectors on
        // finding no p among the ancestors.
        for (int i = 0; i < 20; ++i)
            span->MatchSelector(parsed, true);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0) << selector; // a backtracking search would not end at all
        // Only the third selector starts with d, and it alone matches.
        EXPECT_EQ(span->MatchSelector(parsed, true) != 0, selector[0] == 'd') << selector;
    }
}

} // namespace
} // namespace zendra::test
