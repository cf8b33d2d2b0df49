// The builder's limits: 512/520 open elements with the dropped-tag memory, the 16-entry active
// formatting list, the end-of-file processing limit; and that deep or wide input stays linear
// in time and bounded in stack.
#include <ctime>
#include <algorithm>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>

#include "dom_startup.h"
#include "tree_dump_format.h"
#include "html_tree_builder.h"

namespace {

using namespace zendra;

std::string Repeat(const std::string &s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::unique_ptr<TZendraHtmlNode> Parse(const std::string &html) {
    ZendraDomStartup();
    return ParseHtml(html);
}

const TZendraHtmlNode *Body(const TZendraHtmlNode &root) {
    return root.Children.back()->Children.back().get();
}

// Follows the last element child while it is named name; returns the count and the deepest.
size_t Chain(const TZendraHtmlNode *&node, const std::string &name) {
    size_t n = 0;
    for (;;) {
        const TZendraHtmlNode *next = nullptr;
        for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
            if ((*it)->Kind == nkElement) {
                next = it->get();
                break;
            }
        if (!next || next->Name != name)
            return n;
        node = next;
        ++n;
    }
}

TEST(HtmlTreeLimits, DeepNestingStopsAt512OpenElements) {
    // html and body are open, so 510 divs are made; the other 90 are dropped, and the 64
    // remembered ones drop their end tags too.
    auto root = Parse(Repeat("<div>", 600) + "x<br><span>z</span>" + Repeat("</div>", 600) + "y");
    const TZendraHtmlNode *node = Body(*root);
    EXPECT_EQ(Chain(node, "div"), 510u);
    ASSERT_EQ(node->Children.size(), 3u);
    EXPECT_EQ(node->Children[0]->Data, "x");
    EXPECT_EQ(node->Children[1]->Name, "br"); // a void tag still passes at 512
    EXPECT_EQ(node->Children[2]->Data, "z");  // the span was dropped, its text stays
    const TZendraHtmlNode *body = Body(*root);
    EXPECT_EQ(body->Children.back()->Data, "y");
}

TEST(HtmlTreeLimits, DroppedEndTagsAreRemembered) {
    // 512 open, then two dropped spans: their two end tags are dropped, the next </div> closes
    // the deepest div, so "b" lands one level up.
    auto root = Parse(Repeat("<div>", 510) + "<span><span>a</span></span></div>b");
    const TZendraHtmlNode *node = Body(*root);
    EXPECT_EQ(Chain(node, "div"), 510u);
    EXPECT_EQ(node->Children[0]->Data, "a");
    EXPECT_EQ(node->Parent->Children.back()->Data, "b");
}

TEST(HtmlTreeLimits, ExemptTagsStopAt520OpenElements) {
    // SVG style elements are not raw text, so they nest: 8 pass between 512 and 520.
    auto root = Parse(Repeat("<div>", 509) + "<svg>" + Repeat("<style>", 12) + "x");
    const TZendraHtmlNode *node = Body(*root);
    EXPECT_EQ(Chain(node, "div"), 509u);
    EXPECT_EQ(Chain(node, "svg"), 1u);
    EXPECT_EQ(Chain(node, "style"), 8u);
    EXPECT_EQ(node->Children.back()->Data, "x");
}

TEST(HtmlTreeLimits, ActiveFormattingKeeps16Entries) {
    std::string b17;
    for (int i = 1; i <= 17; ++i)
        b17 += "<b a=" + std::to_string(i) + ">";
    // Reconstruction in the second p clones the 16 entries left: a=2 to a=17.
    auto root = Parse("<p>" + b17 + "</p><p>x");
    const TZendraHtmlNode *p = Body(*root)->Children[1].get();
    const TZendraHtmlNode *node = p;
    EXPECT_EQ(Chain(node, "b"), 16u);
    EXPECT_EQ(p->Children[0]->GetAttribute("a"), "2");
    EXPECT_EQ(node->Children[0]->Data, "x");
}

TEST(HtmlTreeLimits, CapDropsOldestEntryAcrossMarkers) {
    // i, marker and 15 b: the 15th push drops i, so nothing is reconstructed after the object.
    std::string b15;
    for (int i = 1; i <= 15; ++i)
        b15 += "<b a=" + std::to_string(i) + ">";
    std::string html = "<p><i><object>" + b15 + "</object></p><p>x";
    auto root = Parse(html);
    const TZendraHtmlNode *p = Body(*root)->Children[1].get();
    ASSERT_EQ(p->Children.size(), 1u);
    EXPECT_EQ(p->Children[0]->Data, "x");
    // With 14 b the i stays in the list and is reconstructed.
    std::string b14 = b15.substr(0, b15.rfind("<b"));
    root = Parse("<p><i><object>" + b14 + "</object></p><p>x");
    p = Body(*root)->Children[1].get();
    EXPECT_EQ(p->Children[0]->Name, "i");
}

TEST(HtmlTreeLimits, MarkerPushRemovesNothing) {
    std::string b16;
    for (int i = 1; i <= 16; ++i)
        b16 += "<b a=" + std::to_string(i) + ">";
    auto root = Parse("<p>" + b16 + "<object></object></p><p>x");
    const TZendraHtmlNode *p = Body(*root)->Children[1].get();
    const TZendraHtmlNode *node = p;
    EXPECT_EQ(Chain(node, "b"), 16u);
    EXPECT_EQ(p->Children[0]->GetAttribute("a"), "1");
}

TEST(HtmlTreeLimits, DeepestTemplateNestingEndsWithinTheEndOfFileLimit) {
    // Every open template costs one more end-of-file pass; the deepest nesting the depth limit
    // allows still closes them all and makes the body.
    auto root = Parse(Repeat("<template>", 600) + "x");
    const TZendraHtmlNode *html = root->Children.back().get();
    ASSERT_EQ(html->Children.size(), 2u);
    EXPECT_EQ(html->Children[1]->Name, "body");
    const TZendraHtmlNode *node = html->Children[0].get();
    EXPECT_EQ(Chain(node, "template"), 510u);
}

// CPU time of this thread, best of three, so that a busy machine does not look like
// quadratic growth.
double Seconds(const std::string &html) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        Parse(html);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        best = std::min(best, double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9);
    }
    return best;
}

struct Shape {
    const char *name;
    std::string unit;
    // When not 0: a start tag written once before the units, with one attribute per this many
    // of them.
    size_t unitsPerLeadingAttribute = 0;
    size_t count = 5000;
};

std::string Attributes(size_t n) {
    std::string attrs;
    for (size_t i = 0; i < n; ++i)
        attrs += " a" + std::to_string(i) + "=v";
    return attrs;
}

std::string Input(const Shape &s, size_t n) {
    std::string head;
    if (s.unitsPerLeadingAttribute)
        head = "<p" + Attributes(n / s.unitsPerLeadingAttribute) + ">";
    return head + Repeat(s.unit, n);
}

// Twice the input may take at most 2.5 times as long: a quadratic cost takes four times, every
// time, while a busy machine seldom slows the larger run three times over.
TEST(HtmlTreeLimits, DeepAndWideInputIsLinear) {
    std::string attrs = Attributes(2000);
    const Shape shapes[] = {
        {"nested div", "<div>x"},
        {"nested formatting", "<b><i><a>x"},
        {"misnested formatting", "<b><p>x</b>"},
        {"nested tables", "<table><tr><td>x"},
        {"foster parenting", "<table>x<b>y"},
        {"nested svg", "<svg><g>x"},
        {"many attributes", "<b" + attrs + ">x"},
        {"repeated html attributes", "<html" + attrs + ">"},
        {"small tags after one with many attributes", "<i>", 4, 40000},
    };
    for (const Shape &s : shapes) {
        size_t n = s.count / (1 + s.unit.size() / 64);
        double one = 0, two = 0;
        for (int attempt = 0; attempt < 3 && (attempt == 0 || two >= 2.5 * one + 0.05); ++attempt) {
            one = Seconds(Input(s, n));
            two = Seconds(Input(s, 2 * n));
        }
        EXPECT_LT(two, 2.5 * one + 0.05) << s.name << ": " << one << " s then " << two << " s";
    }
}

// The tokenizer's duplicate-name set, filled by one tag with many attributes, must cost the
// tags after it nothing: their time is the same as without that tag.
TEST(HtmlTreeLimits, SmallTagsAfterOneWithManyAttributesCostNoMore) {
    // The cost of the tags is a difference of two larger times, so each attempt measures the
    // three anew, side by side: a busy moment then slows all of them, not just one.
    std::string head = "<p" + Attributes(100000) + ">", tags = Repeat("<i>", 50000);
    double headAlone = 0, tagsAlone = 0, both = 0;
    for (int attempt = 0; attempt < 5 && (attempt == 0 || both - headAlone >= 2.5 * tagsAlone + 0.05); ++attempt) {
        headAlone = Seconds(head);
        tagsAlone = Seconds("<p>" + tags);
        both = Seconds(head + tags);
    }
    EXPECT_LT(both - headAlone, 2.5 * tagsAlone + 0.05)
        << "tags alone " << tagsAlone << " s, after the tag " << both - headAlone << " s";
}

void *ParseOnSmallStack(void *arg) {
    const std::string &html = *static_cast<const std::string *>(arg);
    ParseHtml(html);
    return nullptr;
}

TEST(HtmlTreeLimits, DeepInputNeedsLittleStack) {
    ZendraDomStartup();
    std::string html = Repeat("<div><b><table><tr><td><svg><a>", 20000);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1u << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, ParseOnSmallStack, &html), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace
