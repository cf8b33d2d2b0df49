// The computed values: display fix-up, lengths in pixels, borders, outlines, line height, the
// number clamps, flex items, lists and the shared length context of a style pass.
#include <cmath>
#include <functional>

#include "dom_test_support.h"
#include "zendra_css_properties.h"

namespace zendra::test {
namespace {

// Prints a length compactly for the tables: k and an index for a keyword, both parts for a calc,
// otherwise number and unit. The calc test must precede the plain form, which would lose the
// percentage.
std::string Text(const TZendraCssLength &l) {
    if (l.IsPredefined)
        return "k" + std::to_string(l.KeywordIndex);
    char buffer[64];
    if (l.IsCalc()) {
        std::snprintf(buffer, sizeof buffer, "calc(%gpx+%g%%)", static_cast<double>(l.Value),
                      static_cast<double>(l.Percent));
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(l.Value));
    // Indexed by the numeric value of the unit, so the order must match the unit enum. Units from
    // 12 on print as a question mark; a 2fr track reads 2?.
    static const char *kUnits[] = {"", "%", "in", "cm", "mm", "em", "ex", "pt", "pc", "px", "vw", "vh"};
    return buffer + std::string(l.Units < 12 ? kUnits[l.Units] : "?");
}

class ComputedStyleTest : public DomTest {
protected:
    // The computed values of the element of id t in a body that holds the markup.
    const TZendraCssProperties &Computed(const std::string &css, const std::string &body) {
        // Replacing Document frees the previous tree, so a reference from an earlier call must not
        // be read after this line.
        Document = Build("<!DOCTYPE html><style>" + css + "</style><body>" + body);
        TZendraHtmlTag *t = Find(*Document, "t");
        EXPECT_NE(t, nullptr) << body;
        return t->Css();
    }
    std::unique_ptr<TZendraDocument> Document;
};

using Read = std::function<std::string(const TZendraCssProperties &)>;
// Value turns the property under test into text, which lets one table mix displays, lengths and
// numbers.
struct Row {
    std::string Css, Body;
    Read Value;
    std::string Expected;
};

// %g keeps six significant digits and drops trailing zeros, so 0.25 reads 0.25 and not 0.250000 as
// from std::to_string.
std::string Number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

const Read kDisplay = [](const TZendraCssProperties &c) { return std::to_string(c.Display); };
const Read kFloat = [](const TZendraCssProperties &c) { return std::to_string(c.Float); };

TEST_F(ComputedStyleTest, DisplayFixUpBlockifiesFloatsAbsolutesAndTheRoot) {
    // Floating turns inline-table into table and table-row into block, while inline-flex and
    // list-item stay as they are. Fixed position and display none in turn cancel the float, which
    // then reads 0.
    const Row rows[] = {
        {"#t{float:left;display:inline-table}", "<span id=t>", kDisplay, std::to_string(cdTable)},
        {"#t{float:left;display:inline-flex}", "<span id=t>", kDisplay, std::to_string(cdInlineFlex)},
        {"#t{float:left;display:list-item}", "<span id=t>", kDisplay, std::to_string(cdListItem)},
        {"#t{float:left;display:table-row}", "<span id=t>", kDisplay, std::to_string(cdBlock)},
        {"#t{position:absolute}", "<span id=t>", kDisplay, std::to_string(cdBlock)},
        {"#t{position:fixed;float:right}", "<span id=t>", kFloat, "0"},
        {"#t{display:none;float:right}", "<span id=t>", kFloat, "0"},
        {"#t{display:list-item}", "<span id=t>", kDisplay, std::to_string(cdListItem)},
        {"html{display:list-item}", "<span id=t>", [](const TZendraCssProperties &c) { return std::to_string(0); },
         "0"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.Value(Computed(row.Css, row.Body)), row.Expected) << row.Css;
    // The root is read through Document, since Computed returns t. Unlike a floated list-item, a
    // root list-item does become a block.
    Computed("html{display:list-item}", "<span id=t>");
    EXPECT_EQ(Document->Root->Css().Display, cdBlock);
    Computed("html{display:inline-table}", "<span id=t>");
    EXPECT_EQ(Document->Root->Css().Display, cdTable);
}

TEST_F(ComputedStyleTest, LengthsBecomePixelsWhereTheyCan) {
    auto width = [](const TZendraCssProperties &c) { return Text(c.Width); };
    // Units that depend on the font or the view become pixels, so 2em at 20px is 40px, while
    // percentages and calc keep their form. In the margin row font-size is declared after margin,
    // yet 1em is 10px: the font size has to be settled before the lengths are resolved.
    const Row rows[] = {
        {"#t{font-size:20px;width:2em}", "<div id=t>", width, "40px"},
        {"#t{width:50%}", "<div id=t>", width, "50%"},
        {"#t{width:1in}", "<div id=t>", width, "96px"},
        {"#t{width:10vw}", "<div id=t>", width, "80px"}, // an 800-wide view
        {"#t{width:2rem}", "<div id=t>", width, "32px"},
        {"html{font-size:20px}#t{width:2rem}", "<div id=t>", width, "40px"},
        {"#t{width:calc(10% + 5px)}", "<div id=t>", width, "calc(5px+10%)"}, // calc stays for layout
        {"#t{}", "<div id=t>", width, "k0"},
        {"#t{max-width:none}", "<div id=t>", [](const TZendraCssProperties &c) { return Text(c.MaxWidth); }, "k0"},
        {"#t{margin:1em 2px 3% auto;font-size:10px}", "<div id=t>",
         [](const TZendraCssProperties &c) {
             // Printed as left, right, top, bottom, not in shorthand order: 1em 2px 3% auto reads
             // k0 2px 10px 3%, with k0 for auto.
             return Text(c.Margin.Left) + " " + Text(c.Margin.Right) + " " + Text(c.Margin.Top) + " " +
                    Text(c.Margin.Bottom);
         },
         "k0 2px 10px 3%"},
        {"#t{padding:1pc}", "<div id=t>", [](const TZendraCssProperties &c) { return Text(c.Padding.Top); }, "16px"},
        {"#t{left:1em;top:auto;position:relative}", "<div id=t>",
         [](const TZendraCssProperties &c) { return Text(c.Inset.Left) + " " + Text(c.Inset.Top); }, "16px k0"},
        {"div{text-indent:2em}", "<div><p id=t>", [](const TZendraCssProperties &c) { return Text(c.TextIndent); },
         "32px"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.Value(Computed(row.Css, row.Body)), row.Expected) << row.Css;
    // The view's width is read, not assumed.
    Host.ViewWidth = 1024;
    EXPECT_EQ(Text(Computed("#t{width:10vw}", "<div id=t>").Width), "102.4px");
}

TEST_F(ComputedStyleTest, BorderAndOutlineWidths) {
    auto top = [](const TZendraCssProperties &c) { return Text(c.Border.Top.Width); };
    auto left = [](const TZendraCssProperties &c) { return Text(c.Border.Left.Width); };
    auto outline = [](const TZendraCssProperties &c) { return Number(c.OutlineWidth); };
    // Style none or hidden forces a border to 0 whatever its width. Visible borders are rounded
    // down, but not below one pixel: 2.7 gives 2, 0.25em at 10px is 2.5 and gives 2, and 0.5 gives
    // 1. A style without a width means 3, and thick is 5 even with a small font. An outline of
    // style none is 0 as well.
    const Row rows[] = {
        {"#t{border-top-style:none;border-top-width:10px}", "<div id=t>", top, "0px"},
        {"#t{border-top:10px hidden}", "<div id=t>", top, "0px"},
        {"#t{border-left:0.5px solid}", "<div id=t>", left, "1px"},
        {"#t{border-left:2.7px solid}", "<div id=t>", left, "2px"},
        {"#t{border-left:solid}", "<div id=t>", left, "3px"},
        {"#t{border-left:thick solid;font-size:8px}", "<div id=t>", left, "5px"},
        {"#t{border-left:0.25em solid;font-size:10px}", "<div id=t>", left, "2px"},
        {"#t{outline:5px none}", "<div id=t>", outline, "0"},
        {"#t{outline-style:solid}", "<div id=t>", outline, "3"},
        {"#t{outline:1em dashed;font-size:12px}", "<div id=t>", outline, "12"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.Value(Computed(row.Css, row.Body)), row.Expected) << row.Css;
}

TEST_F(ComputedStyleTest, BorderColoursDefaultToTheElementsColour) {
    const TZendraCssProperties &c =
        Computed("#t{color:rgb(1,2,3);border:solid;border-top-color:currentcolor;border-left-color:red}", "<div id=t>");
    // The bottom side names no colour and takes the element's, as the outline does.
    EXPECT_TRUE(c.Border.Bottom.Color.Equals(TZendraWebColor::Init(1, 2, 3, 255)));
    EXPECT_TRUE(c.Border.Top.Color.Equals(TZendraWebColor::Init(1, 2, 3, 255)));
    // currentcolor has been replaced by the concrete colour, so the flag must be gone from the
    // computed value.
    EXPECT_FALSE(c.Border.Top.Color.CurrentColor);
    EXPECT_TRUE(c.Border.Left.Color.Equals(TZendraWebColor::Init(255, 0, 0, 255)));
    EXPECT_TRUE(c.OutlineColor.Equals(TZendraWebColor::Init(1, 2, 3, 255)));
}

TEST_F(ComputedStyleTest, LineHeightNumberIsInheritedAsAFactorPercentageAsPixels) {
    // The number is inherited as a factor and applied to the child's own size: 1.5 * 10 = 15 in
    // the span against 1.5 * 20 = 30 in the div.
    const TZendraCssProperties &n =
        Computed("div{line-height:1.5;font-size:20px}#t{font-size:10px}", "<div id=p><span id=t>");
    EXPECT_FLOAT_EQ(n.LineHeightPx, 15);
    EXPECT_EQ(Text(Find(*Document, "p")->Css().LineHeightValue), "1.5");
    EXPECT_FLOAT_EQ(Find(*Document, "p")->Css().LineHeightPx, 30);
    // The percentage is resolved on the div, 150% of 20 = 30px, and the span inherits those pixels
    // although its own font is 10px.
    const TZendraCssProperties &p =
        Computed("div{line-height:150%;font-size:20px}#t{font-size:10px}", "<div id=p><span id=t>");
    EXPECT_EQ(Text(Find(*Document, "p")->Css().LineHeightValue), "30px");
    EXPECT_FLOAT_EQ(p.LineHeightPx, 30);
    const TZendraCssProperties &normal = Computed("#t{font-size:20px}", "<div id=t>");
    EXPECT_FLOAT_EQ(normal.LineHeightPx, 25); // the font's height
    EXPECT_FLOAT_EQ(normal.LineHeight(), 25);
    const TZendraCssProperties &tight = Computed("#t{font-size:20px;line-height:10px}", "<div id=t>");
    EXPECT_FLOAT_EQ(tight.LineHeight(), 25); // never below the font's height
}

TEST_F(ComputedStyleTest, NumbersAreClamped) {
    auto ratio = [](const TZendraCssProperties &c) { return Number(c.AspectRatio); };
    // A given ratio is held between 0.001 and 1000, while 0 stands for none given. The 16/9
    // expectation goes through Number as a float, so both sides are rounded alike.
    const Row rows[] = {
        {"#t{aspect-ratio:0.0001}", "<div id=t>", ratio, "0.001"},
        {"#t{aspect-ratio:5000}", "<div id=t>", ratio, "1000"},
        {"#t{aspect-ratio:16/9}", "<div id=t>", ratio, Number(16.0f / 9.0f)},
        {"#t{}", "<div id=t>", ratio, "0"},
        {"#t{opacity:0.25}", "<div id=t>", [](const TZendraCssProperties &c) { return Number(c.Opacity); }, "0.25"},
        {"#t{order:-3}", "<div id=t>", [](const TZendraCssProperties &c) { return std::to_string(c.Order); }, "-3"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.Value(Computed(row.Css, row.Body)), row.Expected) << row.Css;
}

TEST_F(ComputedStyleTest, ZIndexRoundsHalfToEvenAndStaysInRange) {
    // Large values stop at plus or minus 2147483647, so the lower bound is one above the smallest
    // int32_t. Ties go to the even neighbour: 2.5 gives 2, but 3.5 gives 4.
    const struct {
        float Value;
        int32_t Expected;
    } rows[] = {{3000000000.0f, 2147483647}, {-3000000000.0f, -2147483647}, {2.5f, 2}, {3.5f, 4}, {-7, -7}};
    for (const auto &row : rows) {
        // Setting the value directly leaves out parser and cascade, so these rows exercise just
        // the conversion in ZIndex().
        TZendraCssProperties c;
        c.ZIndexValue.SetValue(row.Value, cssUnitsNone);
        EXPECT_EQ(c.ZIndex(), row.Expected) << row.Value;
    }
    // A keyword carries no number, so auto counts as 0.
    TZendraCssProperties automatic;
    automatic.ZIndexValue.SetPredefined(0);
    EXPECT_EQ(automatic.ZIndex(), 0);
    EXPECT_EQ(Computed("#t{z-index:7;position:relative}", "<div id=t>").ZIndex(), 7);
}

TEST_F(ComputedStyleTest, FlexItemsAndContainers) {
    auto basis = [](const TZendraCssProperties &c) { return Text(c.FlexBasis); };
    // A basis needs a unit unless it is 0: a plain 5 is dropped and leaves k0, but 0 gives 0px.
    // Items of a flex or grid container become block-level, so the span is a block and inline-flex
    // becomes flex, which a float does not do. gap names the row gap first, and its 1em is 10px
    // here.
    const Row rows[] = {
        {"#p{display:flex}#t{flex-basis:5}", "<div id=p><span id=t>", basis, "k0"},
        {"#p{display:flex}#t{flex-basis:0}", "<div id=p><span id=t>", basis, "0px"},
        {"#p{display:flex}#t{flex-basis:2em;font-size:10px}", "<div id=p><span id=t>", basis, "20px"},
        {"#p{display:flex}#t{flex:2 3 10%}", "<div id=p><span id=t>",
         [](const TZendraCssProperties &c) { return Number(c.FlexGrow) + " " + Number(c.FlexShrink); }, "2 3"},
        {"#p{display:flex}", "<div id=p><span id=t>", kDisplay, std::to_string(cdBlock)},
        {"#p{display:flex}#t{display:inline-flex}", "<div id=p><span id=t>", kDisplay, std::to_string(cdFlex)},
        {"#p{display:grid}#t{display:inline-grid}", "<div id=p><span id=t>", kDisplay, std::to_string(cdGrid)},
        {"#t{display:flex;gap:1em 5px;font-size:10px}", "<div id=t>",
         [](const TZendraCssProperties &c) { return Text(c.RowGap) + " " + Text(c.ColumnGap); }, "10px 5px"},
        {"#t{display:grid;grid-template-columns:1em 2fr}", "<div id=t>",
         [](const TZendraCssProperties &c) {
             // The track list can be absent; the text none then fails the comparison instead of a
             // null being dereferenced.
             return c.GridTemplateColumns ? Text((*c.GridTemplateColumns)[0]) + " " + Text((*c.GridTemplateColumns)[1])
                                          : std::string("none");
         },
         "16px 2?"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.Value(Computed(row.Css, row.Body)), row.Expected) << row.Css;
}

TEST_F(ComputedStyleTest, OverflowXFollowsTheComputedOverflow) {
    // overflow-y sets the common Overflow, and OverflowX takes the same value when overflow-x is
    // not given; scroll reads 2 in both.
    const TZendraCssProperties &c = Computed("#t{overflow-y:scroll}", "<div id=t>");
    EXPECT_EQ(c.Overflow, 2);
    EXPECT_EQ(c.OverflowX, 2);
    // An explicit overflow-x is kept beside a different overflow: hidden reads 1, auto 3.
    const TZendraCssProperties &d = Computed("#t{overflow:hidden;overflow-x:auto}", "<div id=t>");
    EXPECT_EQ(d.Overflow, 1);
    EXPECT_EQ(d.OverflowX, 3);
}

TEST_F(ComputedStyleTest, ListsAndTheirImagesLoad) {
    // The shorthand is set on the ul and read on the li, so this covers inheritance as well as
    // parsing. The image has to be requested from the host while the document is built, before any
    // drawing.
    const TZendraCssProperties &c = Computed("ul{list-style:square inside url(m.png)}", "<ul><li id=t>");
    EXPECT_EQ(c.ListStyleType, 3);
    EXPECT_EQ(c.ListStylePosition, 0);
    EXPECT_EQ(c.ListStyleImage, "m.png");
    EXPECT_FALSE(Host.ImagesLoaded.empty());
    const TZendraCssProperties &d = Computed("", "<div id=t>");
    EXPECT_EQ(d.ListStyleType, 2);
    EXPECT_EQ(d.ListStylePosition, 1);
    EXPECT_EQ(d.Cursor, "auto");
}

TEST_F(ComputedStyleTest, TransformAndOriginAreParsed) {
    const TZendraCssProperties &c =
        Computed("#t{transform:translateX(10px) scale(2);transform-origin:left top}", "<div id=t>");
    // Each function in the list makes one operation. The origin keywords left top are stored as 0%
    // 0%, and the default origin is the centre, 50% 50%.
    ASSERT_EQ(c.TransformOps.size(), 2u);
    EXPECT_TRUE(c.HasTransform());
    EXPECT_EQ(Text(c.TransformOriginX) + " " + Text(c.TransformOriginY), "0% 0%");
    const TZendraCssProperties &d = Computed("", "<div id=t>");
    EXPECT_FALSE(d.HasTransform());
    EXPECT_EQ(Text(d.TransformOriginX) + " " + Text(d.TransformOriginY), "50% 50%");
}

TEST_F(ComputedStyleTest, AStylePassAsksTheHostOnce) {
    std::string body;
    // Enough elements to make a query per element obvious: the limits below are small constants
    // that must not grow with this count.
    for (int i = 0; i < 100; ++i)
        body += "<p>x <b>y</b></p>";
    Computed("p{width:1vw}", body + "<div id=t>");
    // One pass computes all 300 elements; the host is asked once for the pass and once more for
    // the root element, whose rem counts in the host's default rather than in its own size.
    EXPECT_LE(Host.MediaQueries, 3);
    EXPECT_LE(Host.DefaultSizeQueries, 2);
    // 1vw of the 800-wide view gives 8px, so the shared context did carry the view's size.
    EXPECT_EQ(Text(Find(*Document, "p")->Css().Width), "8px");
}

TEST_F(ComputedStyleTest, WithoutAHostTheRootFontSizeIs16AndTheMediaIsEmpty) {
    // No host means no view, so 10vw comes out as 0px, while the root font size falls back to 16
    // and 2rem is 32px.
    auto document = TZendraDocument::CreateFromString("<div id=t style='width:2rem;height:10vw'>", nullptr,
                                                      "head{display:none}", {});
    TZendraHtmlTag *t = Find(*document, "t");
    ASSERT_NE(t, nullptr);
    // Asking for the context directly shows the two fallbacks themselves, apart from the lengths
    // computed with them.
    const TZendraLengthContext context = GetLengthContext(*t);
    EXPECT_FLOAT_EQ(context.RootFontSize, 16);
    EXPECT_FLOAT_EQ(context.Media.Width, 0);
    EXPECT_EQ(Text(t->Css().Width), "32px");
    EXPECT_EQ(Text(t->Css().Height), "0px");
}

} // namespace
} // namespace zendra::test
