/*
 * Parses short style sheet texts and checks what the sheet then holds: selectors numbered in order
 * of addition, the styles they share, the media contexts that guard them and the index used to
 * look them up. ParseText fills the sheet and may be called again to append. UpdateMedia sets the
 * match flags that Matches reads back. The index lookups stay empty until SortSelectors has put
 * the selectors in cascade order and filed them. Many expectations are written as Order values,
 * because Order still names the source position after sorting has moved a selector.
 */
#include "css_stylesheet.h"

#include <gtest/gtest.h>

#include "dom_startup.h"
#include "string_id.h"

namespace zendra {
namespace {

class CssStylesheet : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, not before each test.
    static void SetUpTestSuite() { ZendraDomStartup(); }
};

// Leaves the sheet unsorted and FontFaces untouched, with an empty base URL and no enclosing media
// context. A test that needs the index has to call SortSelectors itself.
std::unique_ptr<TZendraStylesheet> Sheet(std::string_view text) {
    auto sheet = std::make_unique<TZendraStylesheet>();
    sheet->ParseText(text, "", 0, nullptr, true);
    return sheet;
}

// A sheet's declarations and its index live as long as the sheet, whichever way it is moved or
// assigned over, and what an element gathers from them is its own.
TEST_F(CssStylesheet, DeclarationsOutliveMovesOfTheirSheet) {
    // Reads the length without looking at Kind, so it is meant only for styles that declare a
    // width.
    auto width = [](const TZendraStyle &style) { return style.GetProperty(zsid_width).Length.Value; };
    TZendraStylesheet first;
    first.ParseText("a { width: 1px; --x: var(--y) } b { width: 2px }", "", 0, nullptr, true);
    first.SortSelectors();
    TZendraStylesheet moved(std::move(first));
    ASSERT_EQ(moved.Styles.size(), 2u);
    // Both selectors are a single tag name, so specificity ties and source order keeps b at
    // position 1 after sorting.
    EXPECT_EQ(width(*moved.Selectors[1]->Style), 2);
    ASSERT_EQ(moved.SelectorsByTag(zsid_b).size(), 1u);
    EXPECT_EQ(width(*moved.SelectorsByTag(zsid_b).front().Selector->Style), 2);

    // The gathered style is filled before its source sheet is assigned over, so the reads further
    // down prove that it holds its own copy of both the length and the token list.
    TZendraStyle gathered;
    gathered.Combine(moved.Styles[0]);
    // Assigns over a sheet whose index is built, then parses into the same object. The b lookup
    // below must come back empty, or entries of the old index have survived.
    moved = TZendraStylesheet();
    moved.ParseText("i { width: 3px }", "", 0, nullptr, true);
    moved.SortSelectors();
    EXPECT_EQ(width(*moved.Selectors[0]->Style), 3);
    EXPECT_TRUE(moved.SelectorsByTag(zsid_b).empty());
    moved = TZendraStylesheet();
    EXPECT_TRUE(moved.Styles.empty());
    EXPECT_EQ(width(gathered), 1);
    EXPECT_EQ(TokensToText(gathered.GetProperty(InternString("--x")).Tokens(), 0, -1, false), "var(--y)");
    // A sorted sheet going out of scope frees its index before the memory the index lives in,
    // which the sanitizers check.
    {
        TZendraStylesheet sorted;
        sorted.ParseText("p { width: 4px } .c { width: 5px }", "", 0, nullptr, true);
        sorted.SortSelectors();
        EXPECT_EQ(width(*sorted.SelectorsByClass(InternString("c")).front().Selector->Style), 5);
    }
}

// MediaType 3 is the value that satisfies "@media screen" in these tests. Only the width varies,
// so a changed result between two of these comes from a width condition.
TZendraMediaFeatures Screen(float width) {
    TZendraMediaFeatures f;
    f.MediaType = 3;
    f.Width = width;
    f.Height = 600;
    f.Color = 8;
    return f;
}

TEST_F(CssStylesheet, OrderAndSharedStyles) {
    // The empty block of b still yields a selector and a style of its own.
    auto sheet = Sheet("a { color: red } b { }");
    ASSERT_EQ(sheet->Selectors.size(), 2u);
    EXPECT_EQ(sheet->Styles.size(), 2u);
    EXPECT_EQ(sheet->Selectors[0]->Order, 0);
    EXPECT_EQ(sheet->Selectors[1]->Order, 1);
    EXPECT_EQ(sheet->Selectors[0]->Style, &sheet->Styles[0]);
    EXPECT_FALSE(sheet->Styles[0].GetProperty(zsid_color).Kind == pkEmpty);
    EXPECT_EQ(sheet->Selectors[0]->Media, nullptr);
    // A second parse appends: numbering goes on from 2 and does not restart at 0.
    sheet->ParseText("c {}", "", 0, nullptr, true);
    EXPECT_EQ(sheet->Selectors.back()->Order, 2);
    EXPECT_EQ(sheet->NextOrder, 3);

    // A selector list makes one selector per item, each with its own order, but a single style
    // that both point to.
    auto shared = Sheet("a, b { color: red }");
    ASSERT_EQ(shared->Selectors.size(), 2u);
    EXPECT_EQ(shared->Styles.size(), 1u);
    EXPECT_EQ(shared->Selectors[0]->Style, shared->Selectors[1]->Style);
    EXPECT_EQ(shared->Selectors[1]->Order, 1);

    // One unknown pseudo-class drops the whole list, including the valid b. The dropped rule
    // leaves no style and uses up no order number, so c gets order 0.
    auto dropped = Sheet("a:foo, b { color: red } c {}");
    ASSERT_EQ(dropped->Selectors.size(), 1u);
    EXPECT_EQ(dropped->Styles.size(), 1u);
    EXPECT_EQ(dropped->Selectors[0]->Order, 0);
    EXPECT_EQ(dropped->NextOrder, 1);

    auto specificity = Sheet("#a .b p {}");
    EXPECT_EQ(specificity->Selectors[0]->Specificity.Counters[1], 1); // calculated on the way in
}

TEST_F(CssStylesheet, MediaContexts) {
    auto print = Sheet("@media print { a {} }");
    ASSERT_EQ(print->Selectors.size(), 1u);
    TZendraMediaQueryListList *context = print->Selectors[0]->Media;
    ASSERT_TRUE(context);
    ASSERT_EQ(context->Lists.size(), 1u);
    EXPECT_EQ(context->Lists[0]->Queries[0]->MediaType, 2);

    auto nested = Sheet("@media screen { @media (min-width: 100px) { a {} } b {} }");
    ASSERT_EQ(nested->Selectors.size(), 2u);
    // The inner context holds the enclosing screen list as well as its own. The two contexts refer
    // to three lists in total, yet the sheet owns two, because the screen list is shared.
    EXPECT_EQ(nested->Selectors[0]->Media->Lists.size(), 2u);
    EXPECT_EQ(nested->Selectors[1]->Media->Lists.size(), 1u);
    EXPECT_EQ(nested->MediaLists.size(), 2u);
    // At width 50 the screen list matches but min-width: 100px does not. One failing list is
    // enough to fail a's context, while b depends on screen alone.
    nested->UpdateMedia(Screen(50));
    EXPECT_FALSE(nested->Selectors[0]->Media->Matches());
    EXPECT_TRUE(nested->Selectors[1]->Media->Matches());
    nested->UpdateMedia(Screen(150));
    EXPECT_TRUE(nested->Selectors[0]->Media->Matches());
    // Going from 50 to 150 crosses the 100px limit, so a result changes. 150 and 1500 both lie
    // above it, so nothing does.
    EXPECT_TRUE(nested->MediaResultChanged(Screen(50), Screen(150)));
    EXPECT_FALSE(nested->MediaResultChanged(Screen(150), Screen(1500)));
    EXPECT_TRUE(nested->Selectors[0]->Media->Matches()); // asking changes no flag

    // A media rule ended by a semicolon has no block to guard and must leave no context behind.
    EXPECT_TRUE(Sheet("@media print;")->Selectors.empty());
    EXPECT_TRUE(Sheet("@media print;")->MediaContexts.empty());
    EXPECT_FALSE(Sheet("a {}")->MediaResultChanged(Screen(1), TZendraMediaFeatures()));
}

TEST_F(CssStylesheet, MediaAttributeGuardsTheText) {
    TZendraStylesheet sheet;
    auto context = std::make_unique<TZendraMediaQueryListList>();
    context->Add(ParseMediaQueryListList("(min-width: 500px)"));
    // Ownership of the context passes to the sheet. Text outside any at-rule uses this context
    // directly, and the screen block gets a second one that adds its list to the attribute's.
    sheet.ParseText("a {} @media screen { b {} }", "", 0, std::move(context), true);
    ASSERT_EQ(sheet.Selectors.size(), 2u);
    EXPECT_EQ(sheet.MediaContexts.size(), 2u);
    EXPECT_EQ(sheet.MediaLists.size(), 2u); // the attribute's list is the sheet's now
    EXPECT_EQ(sheet.Selectors[0]->Media->Lists.size(), 1u);
    EXPECT_EQ(sheet.Selectors[1]->Media->Lists.size(), 2u);
    sheet.UpdateMedia(Screen(400));
    EXPECT_FALSE(sheet.Selectors[0]->Media->Matches());
    sheet.UpdateMedia(Screen(600));
    EXPECT_TRUE(sheet.Selectors[1]->Media->Matches());
}

TEST_F(CssStylesheet, SupportsLayerAndIgnoredAtRules) {
    // The selector count shows whether the body was read. Mixing "and" with "or" at one level
    // gives 0 even when every operand is true, as the row with three color tests shows, but a
    // parenthesised group may hold another operator.
    const struct {
        const char *text;
        size_t selectors;
    } rows[] = {
        {"@supports (display: grid) { a {} }", 1},
        {"@supports (display: foo) { a {} }", 0},
        {"@supports not (display: foo) { a {} }", 1},
        {"@supports not (display: grid) { a {} }", 0},
        {"@supports (foo: bar) { a {} }", 0},
        {"@supports (display: grid) and (color: red) { a {} }", 1},
        {"@supports (display: foo) or (color: red) { a {} }", 1},
        {"@supports (display: grid) AND (display: foo) { a {} }", 0},
        {"@supports (a: b) and (c: d) or (e: f) { a {} }", 0},
        {"@supports (color: red) and (color: red) or (color: red) { a {} }", 0},
        {"@supports ((display: grid) or (x: y)) { a {} }", 1},
        {"@supports selector(a > b) { a {} }", 1},
        {"@supports selector(a:foo) { a {} }", 0},
        {"@supports SELECTOR(p) { a {} }", 1},
        {"@supports foo(p) { a {} }", 0},
        {"@supports () { a {} }", 0},
        {"@supports { a {} }", 0},
        {"@supports not not (color: red) { a {} }", 0},
        {"@supports (color: red) (color: red) { a {} }", 0},
        {"@supports (color: red);", 0},
        {"@layer base { a {} }", 1},
        {"@layer base;", 0},
        {"@layer { a {} @layer inner { b {} } }", 2},
        {"@import url(x.css); a {}", 1},
        {"@charset \"utf-8\"; a {}", 1},
        {"@namespace svg url(http://www.w3.org/2000/svg); a {}", 1},
        {"@keyframes k { from { color: red } to { color: blue } }", 0},
        {"@page { margin: 1cm }", 0},
        {"@font-face { font-family: x; src: url(y) }", 0},
        {"@MEDIA screen { a {} }", 1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(Sheet(r.text)->Selectors.size(), r.selectors) << r.text;
    // Neither @layer nor @supports adds a media list, so only the print list is counted.
    auto layered = Sheet("@media print { @layer x { @supports (color: red) { a {} } } }");
    ASSERT_EQ(layered->Selectors.size(), 1u);
    EXPECT_EQ(layered->Selectors[0]->Media->Lists.size(), 1u); // the enclosing context carries through
}

TEST_F(CssStylesheet, SupportsDepthIsBounded) {
    std::string deep = "(color: red)";
    // The condition is true at any depth, so nesting alone decides the result: 301 levels are
    // refused and 101 accepted. The exact limit between them is left open.
    for (int i = 0; i < 300; ++i)
        deep = "(" + deep + ")";
    EXPECT_EQ(Sheet("@supports " + deep + " { a {} }")->Selectors.size(), 0u);
    std::string shallow = "(color: red)";
    for (int i = 0; i < 100; ++i)
        shallow = "(" + shallow + ")";
    EXPECT_EQ(Sheet("@supports " + shallow + " { a {} }")->Selectors.size(), 1u);
}

TEST_F(CssStylesheet, FontFacesOnlyWhileCollecting) {
    // Declared before the sheet, which keeps a plain pointer to Entries, so the registry is
    // destroyed after it.
    TZendraFontFaceRegistry registry;
    TZendraStylesheet author;
    author.FontFaces = &registry.Entries;
    // The second face names no family and is not recorded, which leaves one entry.
    author.ParseText("@font-face { font-family: x; src: url(y) } @font-face { src: url(z) }", "http://h/", 0, nullptr,
                     true);
    ASSERT_EQ(registry.Entries.size(), 1u);
    EXPECT_EQ(registry.Entries[0]->Family, "x");
    EXPECT_EQ(registry.Entries[0]->BaseUrl, "http://h/");
    auto master = Sheet("@font-face { font-family: x; src: url(y) }");
    EXPECT_TRUE(master->Selectors.empty());
}

TEST_F(CssStylesheet, IndexKeys) {
    // Orders run from 0 for p#a.b to 7 for the last p. The rightmost compound supplies the key:
    // its id if there is one, else its first class, else its tag.
    auto sheet = Sheet("p#a.b {} .b.c {} div p {} #a p {} *:hover {} [x] {} .b {} p {}");
    EXPECT_FALSE(sheet->IndexBuilt);
    // Lookups before sorting return empty lists and do not fail.
    EXPECT_TRUE(sheet->SelectorsByTag(zsid_p).empty());
    EXPECT_TRUE(sheet->UnindexedSelectors().empty());
    sheet->SortSelectors();
    ASSERT_TRUE(sheet->IndexBuilt);
    // Each entry knows its selector's place in cascade order.
    auto texts = [&sheet](TZendraStylesheet::TSelectorList list) {
        std::vector<int32_t> orders;
        for (const TZendraIndexedSelector &entry : list) {
            EXPECT_EQ(sheet->Selectors.at(entry.Rank).get(), entry.Selector);
            orders.push_back(entry.Selector->Order);
        }
        return orders;
    };
    EXPECT_EQ(texts(sheet->SelectorsById(InternString("a"))), (std::vector<int32_t>{0}));
    EXPECT_EQ(texts(sheet->SelectorsByClass(InternString("b"))), (std::vector<int32_t>{6, 1})); // cascade order
    // Specificity rises from p through div p to #a p, hence 7, 2, 3. The last is filed under p
    // because its id belongs to an ancestor.
    EXPECT_EQ(texts(sheet->SelectorsByTag(zsid_p)), (std::vector<int32_t>{7, 2, 3}));
    // A pseudo-class or an attribute test gives no key, so these two go to the list that is
    // consulted for any element.
    EXPECT_EQ(texts(sheet->UnindexedSelectors()), (std::vector<int32_t>{4, 5}));
    // The second class of .b.c and the ancestor in div p are not keys. Filing under them too would
    // present a selector twice.
    EXPECT_TRUE(sheet->SelectorsByClass(InternString("c")).empty());
    EXPECT_TRUE(sheet->SelectorsByTag(zsid_div).empty());
    size_t filed = 0;
    // The four lists hold 1, 2, 3 and 2 entries, which add up to the 8 selectors.
    for (auto list : {sheet->SelectorsById(InternString("a")), sheet->SelectorsByClass(InternString("b")),
                      sheet->SelectorsByTag(zsid_p), sheet->UnindexedSelectors()})
        filed += list.size();
    EXPECT_EQ(filed, sheet->Selectors.size()); // every selector under exactly one key
    // Cascade order of the whole list: specificity, then order.
    std::vector<int32_t> orders;
    for (const auto &s : sheet->Selectors)
        orders.push_back(s->Order);
    // Tags alone come first (7, 2). Then 4, 5 and 6 tie at one class-level part and keep source
    // order, followed by two classes (1), an id with a tag (3), and an id with class and tag (0).
    EXPECT_EQ(orders, (std::vector<int32_t>{7, 2, 4, 5, 6, 1, 3, 0}));
    sheet->ClearIndex();
    EXPECT_FALSE(sheet->IndexBuilt);
    EXPECT_TRUE(sheet->SelectorsByTag(zsid_p).empty());
}

} // namespace
} // namespace zendra
