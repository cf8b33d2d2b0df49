#include "layout_test_support.h"

#include "layout_limits.h"

namespace zendra::test {
namespace {

class InlineContext : public LayoutTest {};

TEST_F(InlineContext, LinesBreakAtTheFreeBandBesideFloats) {
    // Words of 24 px and spaces of 6 px in 100 px with a 40 px float: two words a line beside it
    // (the space at each break is trimmed), the rest below the float.
    Layout("<div id=d style='width:100px'><div style='float:left;width:40px;height:24px'></div>"
           "<span id=s>aaaa bbbb cccc dddd eeee</span></div>");
    std::vector<TZendraPosition> fragments;
    Box("s").GetInlineBoxes(fragments);
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(TRecordingContainer::Rect(fragments[0]), "40,0 54x12");
    EXPECT_EQ(TRecordingContainer::Rect(fragments[1]), "40,12 54x12");
    EXPECT_EQ(TRecordingContainer::Rect(fragments[2]), "0,24 24x12");
    EXPECT_EQ(Box("d").Height, 36);
}

TEST_F(InlineContext, WhiteSpaceCollapsesAtLineStartsAndInRuns) {
    Layout("<div id=d style='width:30px'>aaaa bbbb</div>");
    // "aaaa" fills the line with its space; the space before "bbbb" is the line's end, not its start.
    EXPECT_EQ(Box("d").Height, 24);
    Layout("<div id=d><span id=s>  aa</span></div>");
    std::vector<TZendraPosition> fragments;
    Box("s").GetInlineBoxes(fragments);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(TRecordingContainer::Rect(fragments[0]), "0,0 12x12"); // the leading space vanished
}

// Words of n letters are 6n px wide, spaces 6 px, lines 12 px high.
constexpr const char *kFloatMidLine = "<div id=d style='width:100px'>aaaa <span style='float:left;width:40px;"
                                      "height:20px'></span>bbbb cccc dddd eeee ffff</div>";

TEST_F(InlineContext, Paragraphs) {
    struct Row {
        const char *Name, *Html;
        float Height;
        const char *Text;   // the box of this text
        const char *Placed; // at "x,y", or "-" when not rendered
    } rows[] = {
        {"words break between them", "<div id=d style='width:60px'>aaaa bbbb cccc</div>", 24, "cccc", "0,12"},
        {"the space at a break is trimmed", "<div id=d style='width:30px'>aaaa bbbb</div>", 24, " ", "-"},
        {"a word wider than the box stands alone", "<div id=d style='width:30px'>aaaaaaaaaa bb</div>", 24, "bb",
         "0,12"},
        {"pre breaks only at newlines", "<div id=d style='width:10px;white-space:pre'>aa bb\ncc</div>", 24, "cc",
         "0,12"},
        {"nowrap never breaks", "<div id=d style='width:10px;white-space:nowrap'>aa bb cc</div>", 12, "cc", "36,0"},
        {"text-indent 10% moves the first line only",
         "<div id=d style='width:300px;text-indent:10%'>aaaa <br>bbbb</div>", 24, "aaaa", "30,0"},
        {"an inside marker adds a font size",
         "<div id=d style='width:300px;text-indent:10%;display:list-item;list-style-position:inside'>aaaa</div>", 12,
         "aaaa", "40,0"},
        {"content ending in white space gives no extra line", "<div id=d style='width:24px'>aaaa </div>", 12, "aaaa",
         "0,0"},
        {"a word and two br: the second line holds the second br", "<div id=d>aaaa<br><br></div>", 24, "aaaa", "0,0"},
        {"a left float met mid-line: the line re-flows beside it", kFloatMidLine, 36, "aaaa", "40,0"},
        {"the next line starts beside the float", kFloatMidLine, 36, "cccc", "40,12"},
        {"the line below the float starts at the left again", kFloatMidLine, 36, "eeee", "0,24"},
    };
    for (const Row &r : rows) {
        Layout(r.Html);
        EXPECT_EQ(Box("d").Height, r.Height) << r.Name;
        const TPlacedText text = Placed(r.Text);
        char placed[32];
        std::snprintf(placed, sizeof placed, "%g,%g", text.X, text.Y);
        EXPECT_EQ(text.NotRendered ? std::string("-") : std::string(placed), r.Placed) << r.Name;
    }
    Layout("<div id=d><span></span></div>");
    EXPECT_EQ(Box("d").Height, 0); // an empty span gives no line
}

TEST_F(InlineContext, ATextRunHasABoxOnEveryLineItIsBrokenOver) {
    struct Row {
        const char *Name, *Html;
        size_t Boxes;       // of the run "aaaa bbbb cccc dddd"
        const char *Ranges; // [start, end) of each box's text
        const char *Placed; // where "cccc" went
    } rows[] = {
        {"two words a line, the blank at the break dropped", "<div id=d style='width:60px'>aaaa bbbb cccc dddd</div>",
         2, "0-9 10-19", "0,12"},
        {"one line at a wider width: the boxes join again", "<div id=d style='width:200px'>aaaa bbbb cccc dddd</div>",
         1, "0-19", "60,0"},
        {"pre-wrap keeps the blank at the break on its line",
         "<div id=d style='width:56px;white-space:pre-wrap'>aaaa bbbb cccc dddd</div>", 2, "0-10 10-19", "0,12"},
        {"nowrap keeps the run whole", "<div id=d style='width:60px;white-space:nowrap'>aaaa bbbb cccc dddd</div>", 1,
         "0-19", "60,0"},
        {"justified lines give every word and blank a box",
         "<div id=d style='width:64px;text-align:justify'>aaaa bbbb cccc dddd</div>", 7,
         "0-4 4-5 5-9 9-10 10-14 14-15 15-19", "0,12"},
    };
    for (const Row &r : rows) {
        Layout(r.Html);
        const TZendraElement *run = nullptr;
        for (const auto &element : Document->Elements)
            if (auto *text = dynamic_cast<TZendraElText *>(element.get()); text && text->Run)
                run = text;
        ASSERT_TRUE(run) << r.Name;
        std::string ranges;
        for (const TZendraRenderItem *box : run->RenderItems)
            ranges.append(ranges.empty() ? "" : " ")
                .append(std::to_string(box->TextStart))
                .append("-")
                .append(std::to_string(std::min<uint32_t>(box->TextEnd, 19)));
        EXPECT_EQ(run->RenderItems.size(), r.Boxes) << r.Name;
        EXPECT_EQ(ranges, r.Ranges) << r.Name;
        const TPlacedText cccc = Placed("cccc");
        char placed[32];
        std::snprintf(placed, sizeof placed, "%g,%g", cccc.X, cccc.Y);
        EXPECT_EQ(cccc.NotRendered ? std::string("-") : std::string(placed), r.Placed) << r.Name;
    }
    // The same run laid out again at another width joins its boxes and breaks anew.
    Layout("<div id=d>aaaa bbbb cccc dddd</div>");
    RenderDocument(*Document, 30);
    EXPECT_EQ(Placed("dddd").Y, 36);
    RenderDocument(*Document, 800);
    EXPECT_EQ(Placed("dddd").Y, 0);
    EXPECT_EQ(Placed("dddd").X, 90);
}

TEST_F(InlineContext, ARunsLastBlankThatDoesNotFitBreaksTheLineBeforeIt) {
    Layout("<div id=d style='width:26px'>aaaa <b>bb</b></div>");
    EXPECT_EQ(Placed("bb").X, 0);
    EXPECT_EQ(Placed("bb").Y, 12);
    // A justified line shares its free room between every word and blank of the run: the 10 px
    // left by "aaaa bbbb" go to the blank between them, the last word ending at the line's end.
    Layout("<div id=d style='width:64px;text-align:justify'>aaaa bbbb cccc dddd</div>");
    EXPECT_EQ(Placed("aaaa").X, 0);
    EXPECT_EQ(Placed("bbbb").X, 40);
}

TEST_F(InlineContext, AnInlineBlockTooWideBesideAFloatMovesDown) {
    Layout("<div style='width:100px'><div style='float:left;width:60px;height:20px'></div>"
           "<span id=b style='display:inline-block'>aaaaaaaa</span></div>");
    EXPECT_EQ(BorderRect("b"), "0,20 48x12");
}

TEST_F(InlineContext, AQuirksCellHoldingOnlyAnImageHasNoStrut) {
    const char *cell = "<table><tr><td id=c style='line-height:20px'><img data-w=20 data-h=30></td></tr></table>";
    Layout(cell); // no doctype: quirks mode
    EXPECT_EQ(Box("c").Height, 30);
    Layout(std::string("<!DOCTYPE html>") + cell); // the strut reaches 4 + 3 below the baseline
    EXPECT_EQ(Box("c").Height, 37);
}

TEST_F(InlineContext, AMeasuringPassNeverMovesAnUnbreakableRun) {
    // 가 and 나 (18 px each) join: the run does not fit 20 px and cannot break.
    Layout("<div id=d style='width:20px'><b>가</b><b>나</b></div>");
    EXPECT_EQ(Box("d").Height, 24);
    TZendraContainingBlock measuring;
    measuring.Init();
    measuring.Width.Init(20, kTypedDefinite);
    measuring.InnerWidth = measuring.Width;
    measuring.Flags = kCbMeasuring;
    Box("d").LayoutAt(0, 0, measuring, nullptr, false);
    EXPECT_EQ(Box("d").Height, 12);
}

TEST_F(InlineContext, ReflowedItemsNeverJoinTheFinishedLine) {
    // "c" would fit the 6 px the first line's trimmed space left: it starts the second line again.
    Layout("<div id=d style='width:60px;text-align:right'>aaaa bbbb c <span style='float:right;width:50px;"
           "height:5px'></span>dd</div>");
    EXPECT_EQ(Placed("aaaa").X, 6);
    EXPECT_EQ(Placed("c").Y, 12);
    EXPECT_EQ(Placed("c").X, 4);
}

TEST_F(InlineContext, VerticalAlignMovesLinesItemsAndFragments) {
    for (const char *align : {"middle", "bottom"}) {
        Layout(std::string("<div id=d style='width:30px;height:100px;line-height:20px;vertical-align:") + align +
               "'><span id=s>aaaa bbbb</span></div>");
        TZendraRenderBox &d = Box("d");
        d.ApplyVerticalAlign(); // the two lines end at 40
        const float dy = std::string(align) == "middle" ? 30 : 60;
        EXPECT_EQ(Placed("bbbb").Y, 20 + 4 + dy) << align;
        std::vector<TZendraPosition> fragments;
        Box("s").GetInlineBoxes(fragments);
        ASSERT_EQ(fragments.size(), 2u);
        EXPECT_EQ(fragments[1].Y, 20 + 4 + dy) << align;
    }
}

TEST_F(InlineContext, Baselines) {
    Layout("<div id=d style='padding-top:5px'>x</div><div id=e style='padding:3px;margin-bottom:4px'></div>"
           "<div>z</div>");
    EXPECT_EQ(Box("d").GetFirstBaseline(), 14); // 5 + the 12 px line less its descent of 3
    EXPECT_EQ(Box("d").GetLastBaseline(), 14);
    EXPECT_EQ(Box("e").GetFirstBaseline(), 6);
    EXPECT_EQ(Box("e").GetLastBaseline(), 10);
}

TEST_F(InlineContext, ALineThatClearsTheFloatsSideOnlyMovesItsEdges) {
    // The second line starts with a br that clears left: a left float placed beside it moves the
    // line's items right, and the line stays where it is.
    Layout("<div id=d style='width:100px'>aa<br id=br style='clear:left'>bb <span style='float:left;width:30px;"
           "height:10px'></span>cc</div>");
    EXPECT_EQ(Box("br").X, 30);
    EXPECT_EQ(Placed("bb").X, 30);
    EXPECT_EQ(Placed("bb").Y, 12);
    EXPECT_EQ(Placed("cc").X, 48);
    // Any other first item: the line is built anew beside the float.
    Layout("<div id=d style='width:100px'>aa<br>bb <span style='float:left;width:30px;height:10px'></span>cc</div>");
    EXPECT_EQ(Placed("bb").X, 30);
    EXPECT_EQ(Placed("bb").Y, 12);
}

TEST_F(InlineContext, OnceTheLayoutBudgetIsSpentAFloatLeavesTheLineAsFilled) {
    Layout(kFloatMidLine);
    EXPECT_EQ(Placed("aaaa").X, 40);
    TZendraLayoutBudget budget(0);
    TZendraLayoutBudgetScope scope(budget);
    while (!LayoutBudgetExhausted())
        SpendLayout();
    TZendraContainingBlock constraints;
    constraints.Init();
    constraints.Width.Init(800, kTypedDefinite);
    constraints.InnerWidth = constraints.Width;
    Box("d").LayoutAt(0, 0, constraints, nullptr, false);
    EXPECT_EQ(Placed("aaaa").X, 0); // under the float: hostile pages cannot re-flow lines without end
}

} // namespace
} // namespace zendra::test
