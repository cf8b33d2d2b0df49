#include "css_ancestor_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "css_parser.h"
#include "css_selector.h"
#include "css_tokenizer.h"
#include "dom_startup.h"
#include "string_id.h"

namespace zendra {
namespace {

class CssAncestorFilter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZendraDomStartup(); }
};

TZendraAncestorHashes HashesOf(std::string_view text) {
    TZendraCssTokenList tokens = TokenizeCss(text);
    GroupComponentValues(tokens);
    TZendraCssSelectorList list = ParseSelectorList(tokens, 0, 0);
    EXPECT_EQ(list.size(), 1u) << text;
    return list.empty() ? TZendraAncestorHashes() : AncestorHashesOf(*list[0]);
}

size_t Count(const TZendraAncestorHashes &hashes) {
    size_t n = 0;
    for (uint32_t h : hashes.Values)
        n += h != 0;
    return n;
}

// Only compounds that must be ancestors of the subject give names; alternatives, exclusions,
// attributes and siblings give none.
TEST_F(CssAncestorFilter, NamesComeFromAncestorCompoundsOnly) {
    const struct {
        const char *Selector;
        size_t Names;
    } rows[] = {
        {"p", 0},
        {".a.b#c", 0},            // the subject's own names are the index's business
        {"div p", 1},             // a tag
        {"div.a#b > p", 3},       // tag, class and id of one compound
        {".a + p", 0},            // a sibling of the subject
        {".a ~ p", 0},            //
        {".a ~ .b > p", 1},       // .b is the parent; .a its sibling, no ancestor of p
        {".a > .b ~ p", 1},       // .a is the parent of p's sibling, so p's parent too
        {"* p", 0},               // the universal selector names nothing
        {":not(.a) p", 0},        //
        {":is(.a, .b) p", 0},     //
        {":where(.a) p", 0},      //
        {"[data-x] p", 0},        //
        {"a b c d e f", 3},       // at most three are kept
        {"div > section ~ p", 1}, // section is a sibling
    };
    for (const auto &row : rows)
        EXPECT_EQ(Count(HashesOf(row.Selector)), row.Names) << row.Selector;
}

TEST_F(CssAncestorFilter, AnswersNoOnlyForNamesNoAncestorCarries) {
    const int32_t div = InternString("div"), section = InternString("section"), a = InternString("a"),
                  b = InternString("b"), w = InternString("w");
    const std::vector<int32_t> classesA{a}, none;
    TZendraAncestorFilter filter;
    EXPECT_FALSE(filter.MayMatch(HashesOf("div p")));
    EXPECT_TRUE(filter.MayMatch(HashesOf("p")));
    filter.Push(div, w, classesA);
    EXPECT_TRUE(filter.MayMatch(HashesOf("div p")));
    EXPECT_TRUE(filter.MayMatch(HashesOf("div.a#w > p")));
    EXPECT_FALSE(filter.MayMatch(HashesOf(".b p")));
    EXPECT_FALSE(filter.MayMatch(HashesOf("#a p"))) << "an id is not a class of the same name";
    EXPECT_FALSE(filter.MayMatch(HashesOf("a p"))) << "nor is a tag";
    // Names many ancestors carry saturate their counters and are never counted out.
    for (int i = 0; i < 300; ++i)
        filter.Push(section, -1, none);
    for (int i = 0; i < 300; ++i)
        filter.Pop(section, -1, none);
    EXPECT_TRUE(filter.MayMatch(HashesOf("div.a#w p")));
    filter.Pop(div, w, classesA);
    EXPECT_FALSE(filter.MayMatch(HashesOf(".a p")));
    EXPECT_FALSE(filter.MayMatch(HashesOf("#w p")));
    filter.Push(section, b, {});
    EXPECT_TRUE(filter.MayMatch(HashesOf("section#b p")));
}

} // namespace
} // namespace zendra
