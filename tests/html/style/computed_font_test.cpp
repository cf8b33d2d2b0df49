// The font step: size keywords with the monospace base, relative sizes, the monospace
// adjustment, weights, decoration propagation; the document's font cache and its lengths.
#include <cmath>

#include "dom_test_support.h"
#include "zendra_css_properties.h"

namespace zendra::test {
namespace {

class ComputedFontTest : public DomTest {
protected:
    // Builds a new document per call and returns a reference into its element t, so the result
    // dies at the next call or when Document is reset. The markup must contain an element with id
    // t.
    const TZendraCssProperties &Computed(const std::string &css, const std::string &body) {
        Document = Build("<!DOCTYPE html><style>" + css + "</style><body>" + body);
        TZendraHtmlTag *t = Find(*Document, "t");
        EXPECT_NE(t, nullptr) << body;
        return t->Css();
    }
    std::unique_ptr<TZendraDocument> Document;
};

TEST_F(ComputedFontTest, SizeKeywordsRelativeSizesAndClamps) {
    // Relative sizes count from the parent: larger is 20 * 1.2 = 24, and 2ex of 12 gives 24, just
    // like 2em. Keywords follow the default size, so large is 24 when that is 20, and they are
    // smaller when monospace is the first family: xx-large drops from 32 to 26, small from 13 to
    // 10. The 10vw row relies on a view 800 wide, and 20000px stops at the limit of 10000.
    const struct {
        float DefaultSize;
        std::string Css, Body;
        float Expected;
    } rows[] = {
        {16, "#t{font-size:small}", "<p id=t>", 13},
        {16, "#t{font-size:x-large}", "<p id=t>", 24},
        {16, "#t{font-size:xx-small}", "<p id=t>", 9},
        {16, "#t{font-size:small;font-family:monospace}", "<p id=t>", 10},
        {16, "#t{font-size:xx-large;font-family:'monospace', serif}", "<p id=t>", 26},
        {16, "#t{font-size:xx-large;font-family:serif, monospace}", "<p id=t>", 32}, // only the first family counts
        {20, "#t{font-size:large}", "<p id=t>", 24},
        {20, "#t{font-size:medium}", "<p id=t>", 20},
        {16, "div{font-size:20px}#t{font-size:smaller}", "<div><p id=t>", static_cast<float>(20 / 1.2)},
        {16, "div{font-size:20px}#t{font-size:larger}", "<div><p id=t>", 24},
        {16, "div{font-size:12px}#t{font-size:150%}", "<div><p id=t>", 18},
        {16, "div{font-size:12px}#t{font-size:2em}", "<div><p id=t>", 24},
        {16, "div{font-size:12px}#t{font-size:2ex}", "<div><p id=t>", 24},
        {16, "#t{font-size:20000px}", "<p id=t>", 10000},
        {16, "#t{font-size:10vw}", "<p id=t>", 80},
        {16, "div{width:300px}#t{font-size:10cqw}", "<div><p id=t>", 30},
        {16, "#t{font-size:10cqw}", "<p id=t>", 80}, // no sized ancestor: the viewport
        {16, "#t{font-size:calc(1em + 2px)}", "<p id=t>", 18},
    };
    for (const auto &row : rows) {
        // Must be set before Computed builds the document, since the keywords resolve against it
        // during the style computation.
        Host.DefaultFontSize = row.DefaultSize;
        EXPECT_NEAR(Computed(row.Css, row.Body).FontSize(), row.Expected, 1e-4) << row.Css;
    }
}

TEST_F(ComputedFontTest, InheritedSizesFollowTheMonospaceFamily) {
    // Neither inner element sets a size. The code element inherits 16 and turns it into 16 * 13 /
    // 16 = 13 on the switch to monospace; the serif span inside undoes that and is back at 16.
    Computed("p{font-family:serif;font-size:16px}code{font-family:monospace}span{font-family:serif}",
             "<p><code id=t>a<span id=s>b</span></code></p>");
    EXPECT_FLOAT_EQ(Find(*Document, "t")->Css().FontSize(), 13);
    EXPECT_FLOAT_EQ(Find(*Document, "s")->Css().FontSize(), 16);
    // A size of its own is kept.
    Computed("p{font-size:16px}code{font-family:monospace;font-size:16px}", "<p><code id=t>a</code></p>");
    EXPECT_FLOAT_EQ(Find(*Document, "t")->Css().FontSize(), 16);
}

TEST_F(ComputedFontTest, WeightKeywordsCountFromTheParent) {
    // bolder and lighter step from the inherited weight through fixed stops instead of adding an
    // amount: bolder turns 500 into 700 but 600 into 900, and lighter turns 700 into 400 but 500
    // into 100.
    const struct {
        std::string Css, Body;
        float Expected;
    } rows[] = {
        {"div{font-weight:500}#t{font-weight:bolder}", "<div><p id=t>", 700},
        {"div{font-weight:600}#t{font-weight:bolder}", "<div><p id=t>", 900},
        {"div{font-weight:300}#t{font-weight:bolder}", "<div><p id=t>", 400},
        {"div{font-weight:700}#t{font-weight:lighter}", "<div><p id=t>", 400},
        {"div{font-weight:500}#t{font-weight:lighter}", "<div><p id=t>", 100},
        {"div{font-weight:900}#t{font-weight:lighter}", "<div><p id=t>", 700},
        {"#t{font-weight:bold}", "<p id=t>", 700},
        {"#t{font-weight:250}", "<p id=t>", 250},
        {"", "<p id=t>", 400},
    };
    for (const auto &row : rows)
        EXPECT_FLOAT_EQ(Computed(row.Css, row.Body).FontWeight.Value, row.Expected) << row.Css;
    // The root has no parent to count from, so bolder starts at the initial 400.
    Computed("html{font-weight:bolder}", "<p id=t>");
    EXPECT_FLOAT_EQ(Document->Root->Css().FontWeight.Value, 700);
}

TEST_F(ComputedFontTest, DecorationsPropagateExceptIntoInlineBlocksFloatsAndAbsolutes) {
    // Lines are bits, so an inline child gets its parent's lines or-ed with its own. An
    // inline-block keeps just its own overline, and a float or absolute box without one reads 0.
    const struct {
        std::string Css;
        uint32_t Expected;
    } rows[] = {
        {"#p{text-decoration:underline}#t{text-decoration:overline}", tdUnderline | tdOverline},
        {"#p{text-decoration:underline}#t{display:inline-block;text-decoration:overline}", tdOverline},
        {"#p{text-decoration:underline}#t{float:left}", 0},
        {"#p{text-decoration:underline}#t{position:absolute}", 0},
        {"#p{text-decoration:underline line-through}", tdUnderline | tdLineThrough},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Computed(row.Css, "<div id=p><span id=t>").TextDecorationLine, row.Expected) << row.Css;
    // The colour is held back along with the line: the float still has currentcolor, not the
    // parent's red. Read this result before the next Computed call, which destroys its document.
    const TZendraCssProperties &floated =
        Computed("#p{text-decoration:underline red}#t{float:left}", "<div id=p><span id=t>");
    EXPECT_TRUE(floated.TextDecorationColor.CurrentColor);
    // For an inline child the dashed style comes along too, and currentcolor arrives as a concrete
    // colour.
    const TZendraCssProperties &colored =
        Computed("#p{text-decoration:underline dashed;color:rgb(0,0,9)}", "<div id=p><span id=t>");
    EXPECT_EQ(colored.TextDecorationStyle, 3);
    EXPECT_TRUE(colored.TextDecorationColor.Equals(TZendraWebColor::Init(0, 0, 9, 255)));
}

TEST_F(ComputedFontTest, TheFontComesFromTheHostThroughTheCache) {
    const TZendraCssProperties &c =
        Computed("p{font:italic bold 20px Arial}", "<p id=t>a</p><p>b</p><p>c <i>d</i></p>");
    const TZendraFontDescription *d = Host.FontOf(c.FontHandle);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Family, "Arial");
    EXPECT_EQ(d->Size, 20);
    EXPECT_EQ(d->Italic, 1);
    EXPECT_EQ(d->Weight, 700);
    // The height of 25 at size 20 comes from the test host; without a document it would equal the
    // size.
    EXPECT_FLOAT_EQ(c.FontMetrics.Height, 25);
    // Three paragraphs and an italic share one font; html, head and body have another one.
    int arial = 0;
    for (const TZendraFontDescription &font : Host.Fonts)
        arial += font.Family == "Arial";
    EXPECT_EQ(arial, 1);
    // The count is taken first because the reset gives the fonts back, one deletion for each font
    // made. After it, c refers into a destroyed document.
    const size_t made = Host.Fonts.size();
    Document.reset();
    EXPECT_EQ(Host.FontsDeleted, static_cast<int>(made));
}

TEST_F(ComputedFontTest, DocumentFontCacheSkipsSizeZeroAndRemembersFailures) {
    TZendraDocument document(nullptr);
    TZendraFontDescription d;
    d.Family = "serif";
    TZendraFontMetrics metrics;
    // The 5 shows that the call with size zero really resets the metrics to 0, besides leaving no
    // cache entry.
    metrics.Size = 5;
    EXPECT_EQ(document.GetFont(d, metrics), nullptr);
    EXPECT_FLOAT_EQ(metrics.Size, 0);
    EXPECT_TRUE(document.FontCache.empty());
    d.Size = 12;
    EXPECT_EQ(document.GetFont(d, metrics), nullptr);
    EXPECT_EQ(document.FontCache.size(), 1u); // a failed font is asked for once
    EXPECT_EQ(document.GetFont(d, metrics), nullptr);
    EXPECT_EQ(document.FontCache.size(), 1u);
    // The emphasis style is part of the cache key, so the same family and size make a second
    // entry.
    d.EmphasisStyle = "dot";
    document.GetFont(d, metrics);
    EXPECT_EQ(document.FontCache.size(), 2u);
}

TEST_F(ComputedFontTest, WithoutADocumentTheMetricsFollowTheSize) {
    TZendraHtmlTag element(nullptr);
    element.OwnDeclarations().ParseDeclarations("font-size:20px", {});
    element.ComputeStyles(false);
    EXPECT_EQ(element.Css().FontHandle, nullptr);
    // With no font to measure, the height falls back to the font size, and XHeight and ChWidth to
    // half of it.
    EXPECT_FLOAT_EQ(element.Css().FontMetrics.Size, 20);
    EXPECT_FLOAT_EQ(element.Css().FontMetrics.Height, 20);
    EXPECT_FLOAT_EQ(element.Css().FontMetrics.XHeight, 10);
    EXPECT_FLOAT_EQ(element.Css().FontMetrics.ChWidth, 10);
}

TEST_F(ComputedFontTest, DocumentLengthsToPixels) {
    Host.ViewWidth = 1024;
    Host.ViewHeight = 768;
    auto document = Build("<html style='font-size:20px'>");
    // Three different values reveal which metric a unit uses: 2em is 2 * 10, 2ex is 2 * 4 and 2ch
    // is 2 * 6.
    TZendraFontMetrics m;
    m.Size = 10, m.XHeight = 4, m.ChWidth = 6;
    auto length = [](float v, TZendraCssUnits u) {
        TZendraCssLength l;
        l.SetValue(v, u);
        return l;
    };
    // Absolute units go by 96 pixels to the inch. 50vmin takes the smaller side, 768 / 2 = 384;
    // 2rem uses the root's 20; 25% counts from the 200 passed below; 1e9 is capped at 1e7.
    const struct {
        TZendraCssLength Length;
        float Expected;
    } rows[] = {
        {length(1, cssUnitsIn), 96},          {length(2.54f, cssUnitsCm), 96},   {length(25.4f, cssUnitsMm), 96},
        {length(72, cssUnitsPt), 96},         {length(1, cssUnitsPc), 16},       {length(2, cssUnitsRem), 40},
        {length(50, cssUnitsVmin), 384},      {length(10, cssUnitsCqw), 102.4f}, {length(1e9f, cssUnitsPx), 1e7f},
        {length(2, cssUnitsEm), 20},          {length(2, cssUnitsEx), 8},        {length(2, cssUnitsCh), 12},
        {length(25, cssUnitsPercentage), 50},
    };
    for (const auto &row : rows)
        EXPECT_NEAR(document->LengthToPixels(row.Length, m, 200), row.Expected, 1e-3) << row.Length.Units;
    TZendraCssLength keyword;
    keyword.SetPredefined(0);
    EXPECT_EQ(document->LengthToPixels(keyword, m, 200), 0);
    // With neither a host nor a root element, a rem falls back to 16 pixels.
    TZendraDocument empty(nullptr);
    EXPECT_FLOAT_EQ(empty.LengthToPixels(length(2, cssUnitsRem), m, 0), 32);
}

} // namespace
} // namespace zendra::test
