/*
 * Checks which elements the CSS content property generates for ::before and ::after, flattening
 * the generated children into one string to compare. The first tests read a freshly built
 * document; the later ones hover an element, refresh the styles from the root and read again. A
 * rebuild of the render tree follows the refresh, because replaced children stay parked until
 * then.
 */
#include "dom_test_support.h"
#include "zendra_el_before_after.h"

namespace zendra::test {
namespace {

class GeneratedContentTest : public DomTest {
protected:
    // The generated pieces of the host's ::before or ::after, spaces as "_", images as "img:src";
    // "(none)" when there is no such element.
    static std::string Pieces(TZendraHtmlTag &host, bool before) {
        // With false the getter gives null for a host that has no generated element; an element
        // without children yields an empty string instead, and the tests tell the two apart.
        TZendraElement *element = before ? host.GetBeforeElement(false) : host.GetAfterElement(false);
        if (!element)
            return "(none)";
        std::string out;
        for (TZendraElement *child : element->Children) {
            if (!out.empty())
                out += '|';
            std::string text;
            child->GetText(text);
            // A child that is neither blank nor text is taken for an image and shown by its src.
            out += child->IsSpace() ? "_" : child->IsText() ? text : "img:" + child->GetAttribute("src", {});
        }
        return out;
    }
};

TEST_F(GeneratedContentTest, ContentValuesBecomeChildren) {
    struct Row {
        // The blank after the escape 26, an ampersand, ends the escape and is used up. Hex 110000
        // lies past the last Unicode code point, 10FFFF, and becomes U+FFFD. An empty expectation
        // means the element exists but has no children. A counter that no rule has set reads 0.
        const char *Content, *Expected;
    } rows[] = {
        {"\"a\" attr(title) \"b\"", "a|x|_|y|b"},
        {"\"\\26 x\"", "&x"},
        {"\"\\110000\"", "\xEF\xBF\xBD"},
        {"none", "(none)"},
        {"normal", ""},
        {"open-quote", ""},
        {"open-quote \"s\"", "s"},
        {"counter(item)", "0"},
        {"url('a b.png')", "img:a b.png"},
        {"url()", ""},
        {"\"one two\"", "one|_|two"},
    };
    for (const Row &row : rows) {
        auto document =
            Build("<!DOCTYPE html><p id=t title='x y'>p</p>", std::string("p::before{content:") + row.Content + "}");
        EXPECT_EQ(Pieces(*Find(*document, "t"), true), row.Expected) << row.Content;
    }
}

TEST_F(GeneratedContentTest, ABareRuleStylesExistingElementsAndCreatesNone) {
    auto document =
        Build("<!DOCTYPE html><p id=a>a</p><div id=b>b</div>", "p::before{content:\"x\"} ::before{color:red}");
    TZendraElement *before = Find(*document, "a")->GetBeforeElement(false);
    ASSERT_NE(before, nullptr);
    // The colour comes from the rule without content, applied to the element that the other rule
    // generated.
    EXPECT_EQ(Declared(*AsHtmlTag(before), zsid_color), "rgb(255,0,0)");
    EXPECT_EQ(Find(*document, "b")->GetBeforeElement(false), nullptr);
}

TEST_F(GeneratedContentTest, CountersNestInGeneratedText) {
    // The outer li brings the outer counter to 1; the inner ol opens a second one, which b and c
    // bring to 2, and counters() joins both levels with the dot.
    auto document =
        Build("<!DOCTYPE html><ol><li>a<ol><li>b</li><li id=t>c</li></ol></li></ol>",
              "ol{counter-reset:item} li{counter-increment:item} li::before{content:counters(item, \".\")}");
    EXPECT_EQ(Pieces(*Find(*document, "t"), true), "1.2");
}

// Generated content follows the state: created when a hover rule starts to apply, removed when
// it stops or when content none arrives, and the same element serves every round.
TEST_F(GeneratedContentTest, HoverCreatesAndRemovesGeneratedContent) {
    auto document = Build("<!DOCTYPE html><a id=a href=x>link</a><p id=p>p</p>",
                          "a:hover::after{content:\"\\2192\"} p::before{content:\"x\"} p:hover::before{content:none}");
    TZendraHtmlTag *a = Find(*document, "a"), *p = Find(*document, "p");
    EXPECT_EQ(Pieces(*a, false), "(none)");
    EXPECT_EQ(Pieces(*p, true), "x");
    size_t elements = 0;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(a->OnMouseOver());
        ASSERT_TRUE(p->OnMouseOver());
        ASSERT_TRUE(document->Root->RefreshStyles());
        EXPECT_EQ(Pieces(*a, false), "\xE2\x86\x92");
        EXPECT_EQ(Pieces(*p, true), "(none)");
        a->OnMouseLeave();
        p->OnMouseLeave();
        ASSERT_TRUE(document->Root->RefreshStyles());
        EXPECT_EQ(Pieces(*a, false), "(none)");
        EXPECT_EQ(Pieces(*p, true), "x");
        document->RebuildRenderTree();
        // The first hover may add the ::after element, so the count is taken after round 0; rounds
        // 1 to 4 then fail if another one is added.
        if (round == 0)
            elements = document->Elements.size();
        EXPECT_EQ(document->Elements.size(), elements);
    }
}

TEST_F(GeneratedContentTest, ChangedContentParksTheOldChildren) {
    auto document = Build("<!DOCTYPE html><p id=t>p</p>",
                          "p::before{content:\"a\"} p:hover::before{content:\"b\"} p:hover::before{color:red}");
    TZendraHtmlTag *p = Find(*document, "t");
    auto *before = dynamic_cast<TZendraElBeforeAfterBase *>(p->GetBeforeElement(false));
    ASSERT_NE(before, nullptr);
    TZendraElement *first = before->Children.at(0);
    // Cleared so that the check below sees only what the restyle sets.
    document->Dirty = false;
    p->OnMouseOver();
    document->Root->RefreshStyles();
    EXPECT_EQ(Pieces(*p, true), "b");
    // The replaced child is kept here, since render boxes may point at it until the tree is
    // rebuilt.
    EXPECT_EQ(before->Parked.size(), 1u);
    EXPECT_TRUE(document->Dirty);
    TZendraElement *second = before->Children.at(0);
    EXPECT_NE(second, first);
    document->RebuildRenderTree();
    EXPECT_TRUE(before->Parked.empty());
    // Re-applying equal content keeps the children the boxes point at.
    TZendraStyle same;
    same.ParseDeclarations("content: \"b\" ", {});
    before->LastContent.clear(); // compared by the generated text instead
    before->AddStyle(same);
    EXPECT_EQ(before->Children.at(0), second);
    EXPECT_TRUE(before->Parked.empty());
}

} // namespace
} // namespace zendra::test
