/*
 * Checks how selector text becomes selector objects. Text is tokenized, its component values are
 * grouped, and the result is parsed into a list in which an empty list means rejection. Most tests
 * go through One, which also calculates specificity, and then compare the compound, its items or
 * its Left chain with a table row. The an+b parser, the position test and the sort are also called
 * directly. The fixture runs the DOM startup first, and the tests share no other state.
 */
#include "css_selector.h"

#include <gtest/gtest.h>

#include "css_parser.h"
#include "css_tokenizer.h"
#include "dom_startup.h"

namespace zendra {
namespace {

// The fixture holds no data. Its static hook runs once before the first test of the suite, so the
// startup is not repeated for each test.
class CssSelector : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZendraDomStartup(); }
};

// The steps depend on their order: grouping changes the token list in place, and the parser reads
// the grouped list. An empty result stands for refused text, which is why the validity checks can
// work on the size alone.
TZendraCssSelectorList Parse(std::string_view text, uint32_t flags = 0, int32_t quirks = 0) {
    TZendraCssTokenList tokens = TokenizeCss(text);
    GroupComponentValues(tokens);
    return ParseSelectorList(tokens, flags, quirks);
}

// Joins the four counters from the most to the least significant, so a mismatch prints as
// "0,1,0,1" instead of an opaque object.
std::string Describe(const TZendraSpecificity &s) {
    return std::to_string(s.Counters[0]) + "," + std::to_string(s.Counters[1]) + "," + std::to_string(s.Counters[2]) +
           "," + std::to_string(s.Counters[3]);
}

// The one selector of the text, with its specificity calculated; none when it is not one.
std::unique_ptr<TZendraCssSelector> One(std::string_view text, uint32_t flags = 0, int32_t quirks = 0) {
    TZendraCssSelectorList list = Parse(text, flags, quirks);
    // Two valid selectors give null just as an invalid text does: "a, b" has size 2 and is refused
    // here.
    if (list.size() != 1)
        return nullptr;
    // Parsing alone does not fill in the specificity, so it has to be calculated before a test
    // reads the counters.
    list[0]->CalcSpecificity();
    // Ownership passes from the local list to the caller; the emptied list entry goes away with
    // the list.
    return std::move(list[0]);
}

// Each row gives the number of selectors that survive. Without spfForgiving one bad entry empties
// the whole list, so "a, p >, b" gives 0. With the flag only the bad entry is skipped, which
// leaves a and b, hence 2.
TEST_F(CssSelector, Validity) {
    const struct {
        const char *text;
        uint32_t flags;
        size_t selectors;
    } rows[] = {
        {"p ", 0, 1},
        {"p >", 0, 0},
        {"> p", 0, 0},
        {"p ! q", 0, 0},
        {",p", 0, 0},
        {",p", spfForgiving, 1},
        {"a, p >, b", 0, 0},
        {"a, p >, b", spfForgiving, 2},
        {"#1a", 0, 0},
        {"#a1", 0, 1},
        {"p::first-line", 0, 0},
        {"p::before.x", 0, 0},
        {"p:foo", 0, 0},
        {"p::before:hover", 0, 1},
        {"p:before", 0, 1},
        {"p::before", spfNoPseudoElement, 0},
        {":is(:before)", 0, 1}, // the pseudo-element is dropped from the forgiving argument
        {":not(:before)", 0, 0},
        {":not(.a, :foo)", 0, 0},
        {":not()", 0, 0},
        {":is()", 0, 1},
        {":is(:foo)", 0, 1},
        {":bogus(x)", 0, 0},
        {"a:hover::after", 0, 1},
        {"ns|a", 0, 1},
        {"*|*", 0, 1},
        {"|a", 0, 1},
        {"ns|", 0, 0},
        {"*.a#b[c]:hover", 0, 1},
        {":nth-child(2n+1 of .a, b)", 0, 1},
        {":nth-of-type(2n+1 of .a)", 0, 0}, // "of" only after nth-child and nth-last-child
        {":nth-child(3n-)", 0, 0},
        {":lang(en)", 0, 1},
        {"a b > c + d ~ e", 0, 1},
        {"", 0, 0},
    };
    // The text is streamed into the failure message because all rows share this one assertion.
    for (const auto &r : rows)
        EXPECT_EQ(Parse(r.text, r.flags).size(), r.selectors) << r.text;
}

// A selector list argument counts as its most specific entry: ":is(em, #foo)" gives 0,1,0,0. An
// "of" list adds to the pseudo-class itself, so ":nth-child(even of li.important)" is 0,0,1,0 plus
// 0,0,1,1, which makes 0,0,2,1. The argument of ":where" adds nothing.
TEST_F(CssSelector, Specificity) {
    const struct {
        const char *text;
        const char *specificity;
        // True for the rows with :hover, :focus or :visited, even when nested. ":where(:focus) p"
        // sets it although the argument has no specificity, while structural ones such as
        // :first-child leave it false.
        bool dynamic;
    } rows[] = {
        // The worked examples of Selectors Level 4 (a, b, c in the last three places).
        {"*", "0,0,0,0", false},
        {"LI", "0,0,0,1", false},
        {"UL LI", "0,0,0,2", false},
        {"UL OL+LI", "0,0,0,3", false},
        {"H1 + *[REL=up]", "0,0,1,1", false},
        {"UL OL LI.red", "0,0,1,3", false},
        {"LI.red.level", "0,0,2,1", false},
        {"#x34y", "0,1,0,0", false},
        {"#s12:not(FOO)", "0,1,0,1", false},
        {".foo :is(.bar, #baz)", "0,1,1,0", false},
        {":is(em, #foo)", "0,1,0,0", false},
        {".qux:where(em, #foo#bar#baz)", "0,0,1,0", false},
        {":nth-child(even of li.important)", "0,0,2,1", false},
        {":not(em, strong#foo)", "0,1,0,1", false},
        // This engine's own cases.
        {"div.a#b", "0,1,1,1", false},
        {":is(.a, #b)", "0,1,0,0", false},
        {":where(#b) p", "0,0,0,1", false},
        {":not(.a, .b)", "0,0,1,0", false},
        {":nth-child(2n+1 of #x)", "0,1,1,0", false},
        {":nth-child(2)", "0,0,1,0", false},
        {"p::before", "0,0,0,2", false},
        {":is(:foo)", "0,0,0,0", false},
        {"a:hover", "0,0,1,1", true},
        {"li:first-child", "0,0,1,1", false},
        {"li:nth-child(2n+1)", "0,0,1,1", false},
        {":not(:hover)", "0,0,1,0", true},
        {":where(:focus) p", "0,0,0,1", true},
        {"a:visited", "0,0,1,1", true},
        {"p:empty:root", "0,0,2,1", false},
    };
    for (const auto &r : rows) {
        auto s = One(r.text);
        // A fatal assertion, since the next lines dereference the pointer.
        ASSERT_TRUE(s) << r.text;
        EXPECT_EQ(Describe(s->Specificity), r.specificity) << r.text;
        EXPECT_EQ(s->HasDynamicPseudo, r.dynamic) << r.text;
    }
}

// A chain is read from its right end: the returned object is the rightmost compound, and Left
// leads to the one before it.
TEST_F(CssSelector, ChainsAndCompounds) {
    const struct {
        const char *text;
        // The combinator is kept as its own character, with a space for the descendant case. White
        // space around the other characters makes no difference, so "div>p" and "div > p" must
        // agree.
        int32_t combinator;
    } rows[] = {{"div p", ' '}, {"div>p", '>'}, {"div > p", '>'}, {"div + p", '+'}, {"div ~ p", '~'}};
    for (const auto &r : rows) {
        auto s = One(r.text);
        ASSERT_TRUE(s && s->Left) << r.text;
        EXPECT_EQ(s->Combinator, r.combinator) << r.text;
        EXPECT_EQ(s->Compound.TagId, zsid_p) << r.text;
        EXPECT_EQ(s->Left->Compound.TagId, zsid_div) << r.text;
        // The leftmost compound ends the chain with a null Left.
        EXPECT_FALSE(s->Left->Left) << r.text;
    }
    EXPECT_EQ(One("*")->Compound.TagId, UniversalId);
    // A compound without a type is stored as if "*" had been written.
    EXPECT_EQ(One(".a")->Compound.TagId, UniversalId);
    auto ns = One("NS|DIV");
    // The prefix was written in upper case but has to equal the id of the lower-case name.
    EXPECT_EQ(ns->Compound.NamespaceId, StringToId("ns"));
    EXPECT_EQ(ns->Compound.TagId, zsid_div);
    EXPECT_EQ(One("*|a")->Compound.NamespaceId, UniversalId);
    // No prefix and "*|" are kept apart: the first gives EmptyNameId, the second UniversalId.
    EXPECT_EQ(One("a")->Compound.NamespaceId, EmptyNameId);

    // Aliases are folded while parsing, so any-link is stored as link and focus-visible as focus.
    // The pseudo-element sits in the same item list, and the position of :hover after it shows
    // what it applies to.
    auto pseudo = One("a:any-link:focus-visible::after:hover");
    const auto &items = pseudo->Compound.Items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].NameId, zsid_link);
    EXPECT_EQ(items[1].NameId, zsid_focus);
    EXPECT_EQ(items[2].Kind, skPseudoElement);
    EXPECT_EQ(items[2].NameId, zsid_after);
    EXPECT_EQ(items[3].NameId, zsid_hover);
    // The optional name is compared without regard to case; leaving it out, as in the last call,
    // accepts any item of the kind.
    EXPECT_TRUE(SelectorHasSimpleKind(*pseudo, skPseudoElement, "AFTER"));
    EXPECT_FALSE(SelectorHasSimpleKind(*pseudo, skPseudoElement, "before"));
    EXPECT_TRUE(SelectorHasSimpleKind(*One("p::before x"), skPseudoElement)); // found left of the subject too

    // Stored under the id of "is" with IsWhere telling the two apart. The pseudo-element is
    // dropped from the forgiving argument, so two of the three entries remain.
    auto is = One(":where(.a, ::before, .b)");
    ASSERT_TRUE(is && is->Compound.Items[0].Selectors);
    EXPECT_EQ(is->Compound.Items[0].NameId, zsid_is);
    EXPECT_TRUE(is->Compound.Items[0].IsWhere);
    EXPECT_EQ(is->Compound.Items[0].Selectors->size(), 2u);
    EXPECT_EQ(One(":lang(en-US)")->Compound.Items[0].Value, "en-US");
}

TEST_F(CssSelector, AttributeSelectors) {
    const struct {
        const char *text;
        const char *name;
        // The first character of the operator, with 0 for a bare presence test such as "[href]".
        int32_t op;
        const char *value;
        // Set by the "i" flag or by certain attribute names, here lang and type; the "s" flag
        // switches it off again. When it is set the value is stored in lower case, so
        // "[type=TEXT]" holds "text" but "[type=TEXT s]" holds "TEXT".
        bool ignoreCase;
    } rows[] = {
        {"[href]", "href", 0, "", false},
        {"[lang|=en]", "lang", '|', "en", true},
        {"[a|=b]", "a", '|', "b", false},
        {"[a=\"B\" i]", "a", '=', "b", true},
        {"[a=\"B\" S]", "a", '=', "B", false},
        {"[type=TEXT]", "type", '=', "text", true},
        {"[type=TEXT s]", "type", '=', "TEXT", false},
        {"[data-x=Y]", "data-x", '=', "Y", false},
        {"[ HREF ~= x ]", "href", '~', "x", false},
        {"[a^=b]", "a", '^', "b", false},
        {"[a$='b']", "a", '$', "b", false},
        {"[a*=b]", "a", '*', "b", false},
    };
    for (const auto &r : rows) {
        auto s = One(r.text);
        ASSERT_TRUE(s) << r.text;
        const TZendraAttrSelector &a = s->Compound.Items[0];
        EXPECT_EQ(a.Kind, skAttribute) << r.text;
        EXPECT_EQ(IdToString(a.NameId), r.name) << r.text;
        EXPECT_EQ(a.Operator, r.op) << r.text;
        EXPECT_EQ(a.Value, r.value) << r.text;
        EXPECT_EQ(a.IgnoreCase, r.ignoreCase) << r.text;
    }
    // An unquoted value must be an identifier, so "[a=1]" fails, and the only letters taken after
    // the value are the two case flags.
    for (const char *invalid : {"[a=b c]", "[a=b x]", "[=b]", "[a=]", "[a~b]", "[a=1]", "[]"})
        EXPECT_TRUE(Parse(invalid).empty()) << invalid;
    auto ns = One("[ns|a=b]");
    EXPECT_EQ(ns->Compound.Items[0].NamespaceId, StringToId("ns"));
    EXPECT_EQ(IdToString(ns->Compound.Items[0].NameId), "a");
}

TEST_F(CssSelector, QuirksLowerCasesClassesAndIds) {
    // Only mode 1 lower-cases; modes 0 and 2 must both keep the text as written.
    for (int32_t quirks : {0, 1, 2}) {
        auto s = One(".Foo#Bar", 0, quirks);
        std::string cls = quirks == 1 ? "foo" : "Foo", id = quirks == 1 ? "bar" : "Bar";
        EXPECT_EQ(s->Compound.Items[0].Value, cls);
        // A class carries its name both as text and as an id, and the two have to agree in case.
        EXPECT_EQ(IdToString(s->Compound.Items[0].NameId), cls);
        EXPECT_EQ(s->Compound.Items[1].Value, id);
    }
}

// Coefficients that do not fit 32 bits make the text invalid instead of being clamped: 2147483647n
// is accepted and 2147483648n is not.
TEST_F(CssSelector, AnPlusB) {
    const struct {
        const char *text;
        bool valid;
        int32_t a, b;
    } rows[] = {
        {"odd", true, 2, 1},
        {"EVEN", true, 2, 0},
        {"-n+3", true, -1, 3},
        {"2n + 1", true, 2, 1},
        {"+5", true, 0, 5},
        {"n", true, 1, 0},
        {" -N- 7 ", true, -1, -7},
        {"3n-", false, 0, 0},
        {"2x+1", false, 0, 0},
        {"", false, 0, 0},
        {"2147483647n-2147483648", true, 2147483647, -2147483648},
        {"2147483648n", false, 0, 0},
        {"-2147483649", false, 0, 0},
    };
    for (const auto &r : rows) {
        TZendraAnPlusB nth = ParseAnPlusB(r.text);
        EXPECT_EQ(nth.Valid, r.valid) << r.text;
        // A and B are compared only for valid rows, so the zeros in the invalid rows are not a
        // promise about the result.
        if (r.valid) {
            EXPECT_EQ(nth.A, r.a) << r.text;
            EXPECT_EQ(nth.B, r.b) << r.text;
        }
    }
    // The same extremes must also survive the way through the tokenizer and the selector parser,
    // not just the direct call.
    auto s = One(":nth-child(2147483647n-2147483648)");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Compound.Items[0].NthA, 2147483647);
    EXPECT_EQ(s->Compound.Items[0].NthB, -2147483648);
}

// A position p matches when p - b is a multiple of a and the quotient is not negative. For -n+3 at
// 4 the difference is 1 and the quotient -1, so it fails. With a equal to 0 only p equal to b
// matches. For a = 2147483647, b = -2147483648 and p = 2147483646 the difference is 4294967294,
// exactly twice a.
TEST_F(CssSelector, NthPositionsIn64Bits) {
    const struct {
        int32_t a, b;
        int64_t position;
        bool matches;
    } rows[] = {
        {2, 1, 1, true},
        {2, 1, 2, false},
        {2, 1, 5, true},
        {-1, 3, 3, true},
        {-1, 3, 4, false},
        {0, 0, 1, false},
        {0, 2, 2, true},
        // p - b and (p - b) x a leave the 32-bit range here.
        {2, -2147483647 - 1, 2, true},
        {2147483647, -2147483647 - 1, 2147483646, true},
        {2147483647, -2147483647 - 1, 1, false},
        {-2147483647 - 1, 2147483647, 2147483647, true},
        {-2147483647 - 1, 2147483647, 1, false},
        {-2, 2147483647, 1, true},
        {-2, 2147483647, 2, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(IsNthPosition(r.a, r.b, r.position), r.matches) << r.a << "n+" << r.b << " at " << r.position;
}

TEST_F(CssSelector, SortIsStableBySpecificityThenOrder) {
    TZendraCssSelectorList list = Parse("#a, .b, p, .c, p.d, .e");
    const int32_t orders[] = {5, 1, 2, 1, 4, 0}; // two .b/.c selectors share an order
    // The orders are matched by index, so the array needs at least as many entries as the text has
    // selectors.
    for (size_t i = 0; i < list.size(); ++i) {
        list[i]->CalcSpecificity();
        list[i]->Order = orders[i];
    }
    SortCssSelectors(list);
    std::vector<std::string> got;
    // Each selector is named by the value of its last item, so "p.d" appears as "d"; the bare "p"
    // has no items and gets its name by hand.
    for (auto &s : list)
        got.push_back(s->Compound.Items.empty() ? "p" : s->Compound.Items.back().Value);
    // The type selector comes first and the id last. Among the single classes .e leads with order
    // 0, then .b and .c tie at 1 and keep their input order. The extra type in p.d puts it after
    // them.
    EXPECT_EQ(got, (std::vector<std::string>{"p", "e", "b", "c", "d", "a"}));
    // A sorted list stays as it is.
    std::vector<TZendraCssSelector *> sorted;
    // Plain pointers record identity without owning anything; the list keeps the objects alive
    // while they are compared.
    for (auto &s : list)
        sorted.push_back(s.get());
    SortCssSelectors(list);
    for (size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(sorted[i], list[i].get());
    // A negative result means the left side is less specific. A class and an attribute selector
    // weigh the same, hence the 0 below.
    EXPECT_LT(CompareSpecificity(One(".a")->Specificity, One("#a")->Specificity), 0);
    EXPECT_EQ(CompareSpecificity(One(".a")->Specificity, One("[x]")->Specificity), 0);
}

// Parsing, calculating the specificity and destroying the chain at the end of the test all have to
// cope with 100001 compounds. One stack frame per compound in any of them could exhaust the stack.
TEST_F(CssSelector, LongChainsNeedNoDeepStack) {
    std::string text = "a";
    for (int i = 0; i < 100000; ++i)
        text += " > b";
    auto s = One(text);
    ASSERT_TRUE(s);
    // One type for the leading a and 100000 for the b's; the counter must hold this without a cap
    // or a carry at 16 bits.
    EXPECT_EQ(s->Specificity.Counters[3], 100001);
}

} // namespace
} // namespace zendra
