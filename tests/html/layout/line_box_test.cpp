/*
 * Exercises a line while it is being filled: whether an item fits, which spaces are refused, where
 * the line may break and what happens when its edges move. The usual path is to ask CanFit, call
 * TryBreak for an item that does not fit, and otherwise hand the item to AddItem, which places its
 * box. Items that have to leave a line are returned to the caller. Each test builds its lines by
 * hand over one laid-out document, so the rules can be checked one at a time.
 */
#include "layout_test_support.h"

#include "line_box.h"

namespace zendra::test {
namespace {

// Boxes of fixed widths, a space, line breaks and words; 가 and 나 join (no break between them).
constexpr const char *kItems =
    "<div id=d><i id=w150 style='display:inline-block;width:150px'></i>"
    "<i id=w504 style='display:inline-block;width:50.4px'></i><i id=w506 style='display:inline-block;width:50.6px'>"
    "</i> <br id=br><br id=cbr style='clear:left'><i id=wbr>aa</i> <b id=b1>가</b><b id=b2>나</b><b id=b3>다</b>"
    "cc</div>";

class LineBox : public LayoutTest {
protected:
    // Every test lays the document out afresh, which discards positions and NotRendered marks set
    // by an earlier one.
    void SetUp() override {
        LayoutTest::SetUp();
        Layout(kItems);
    }
    TZendraLineBox MakeLine(float right, uint8_t textAlign = 0) {
        const TZendraCssProperties &css = Element("d")->Css();
        return TZendraLineBox(0, 0, right, {css.LineHeightValue, css.LineHeightPx}, css.FontMetrics, textAlign, false);
    }
    // Each call wraps the same box in a new item. The item refers to the box without copying it,
    // so one box can be queried, added twice or placed on several lines, and its position is that
    // of the last placement.
    std::unique_ptr<TZendraLineBoxItem> Item(std::string_view id) {
        return std::make_unique<TZendraLineBoxItem>(Box(id));
    }
    std::unique_ptr<TZendraLineBoxItem> Text(std::string_view text) {
        return std::make_unique<TZendraLineBoxItem>(TextBox(text));
    }
};

TEST_F(LineBox, FitsWithinHalfAPixel) {
    TZendraLineBox line = MakeLine(200);
    line.AddItem(Item("w150"));
    EXPECT_EQ(line.GetUsedWidth(), 150);
    // The limit is 200 + 0.5: 150 + 50.4 = 200.4 fits, 150 + 50.6 = 200.6 does not. CanFit only
    // looks at the item, so a temporary will do.
    EXPECT_TRUE(line.CanFit(*Item("w504"), wsNormal));
    EXPECT_FALSE(line.CanFit(*Item("w506"), wsNormal));
    line.AddItem(Item("w504"));
    EXPECT_EQ(Box("w504").X, 150); // edge to edge from the left
}

TEST_F(LineBox, CollapsibleSpaceIsRefusedAtTheStartAndAfterASpaceOrBreak) {
    TZendraLineBox line = MakeLine(800);
    line.AddItem(Text(" "));
    EXPECT_TRUE(line.GetItems().empty());
    EXPECT_TRUE(TextBox(" ").NotRendered);
    line.AddItem(Text("cc"));
    line.AddItem(Text(" "));
    EXPECT_EQ(line.GetItems().size(), 2u);
    EXPECT_FALSE(TextBox(" ").NotRendered);
    // AddItem drops a refused space and marks its box as not rendered. All the space items here
    // share one box, so the mark set at the start is cleared when the space is accepted and set
    // again by this second one.
    line.AddItem(Text(" "));
    EXPECT_EQ(line.GetItems().size(), 2u);
    EXPECT_TRUE(TextBox(" ").NotRendered);
    TZendraLineBox broken = MakeLine(800);
    broken.AddItem(Text("cc"));
    broken.AddItem(Item("br"));
    broken.AddItem(Text(" "));
    EXPECT_EQ(broken.GetItems().size(), 2u);
}

TEST_F(LineBox, LineBreaks) {
    TZendraLineBox line = MakeLine(800);
    EXPECT_FALSE(line.CanFit(*Item("cbr"), wsNormal)); // a clearing break opens the next line
    line.AddItem(Item("w150"));
    line.AddItem(Item("w150"));
    EXPECT_TRUE(line.CanFit(*Item("br"), wsNormal));
    line.AddItem(Item("br"));
    EXPECT_TRUE(line.EndsWithBreak());
    EXPECT_FALSE(line.CanFit(*Text("cc"), wsNormal)); // nothing follows a plain break
    // An opening edge is still accepted after the break, although a word is not.
    EXPECT_TRUE(line.CanFit(*std::make_unique<TZendraLbiStart>(Box("wbr")), wsNormal));
    TZendraLineBox full = MakeLine(100);
    full.AddItem(Item("w150"));
    EXPECT_TRUE(full.CanFit(*Item("br"), wsNormal)); // a plain break always fits
}

TEST_F(LineBox, WhiteSpaceThatKeepsLines) {
    struct Row {
        const char *Name;
        uint8_t WhiteSpace;
        bool Space, Word;
    } rows[] = {
        {"normal", wsNormal, false, false},   {"nowrap", wsNowrap, true, true},      {"pre", wsPre, true, true},
        {"pre-wrap", wsPreWrap, true, false}, {"pre-line", wsPreLine, false, false},
    };
    // The box fills the line exactly, so a space or word fits only where white space lets it
    // overflow: both for nowrap and pre, the space alone for pre-wrap.
    for (const Row &r : rows) {
        TZendraLineBox line = MakeLine(150);
        line.AddItem(Item("w150"));
        EXPECT_EQ(line.CanFit(*Text(" "), r.WhiteSpace), r.Space) << r.Name;
        EXPECT_EQ(line.CanFit(*Text("cc"), r.WhiteSpace), r.Word) << r.Name;
    }
}

TEST_F(LineBox, BreakBeforeAnItemOrBeforeTheRunItJoins) {
    TLineItems moved;
    // A box does not join 가: the break falls right before it.
    TZendraLineBox line = MakeLine(30);
    line.AddItem(Text("aa"));
    line.AddItem(Text(" "));
    line.AddItem(Text("가"));
    // False means the break may fall right before the new item, so the line is left untouched.
    EXPECT_FALSE(line.TryBreak(*Item("w150"), moved));
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(line.GetItems().size(), 3u);
    // 나 joins 가, which does not join the space: 가 moves along.
    EXPECT_TRUE(line.TryBreak(*Text("나"), moved));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(&moved[0]->GetRenderItem(), &TextBox("가"));
    EXPECT_EQ(line.GetUsedWidth(), 18); // "aa" and the space
    EXPECT_EQ(line.GetItems().size(), 2u);
}

TEST_F(LineBox, ARunThatJoinsAllTheWayBackCannotBreak) {
    TLineItems moved;
    TZendraLineBox line = MakeLine(20);
    line.AddItem(std::make_unique<TZendraLbiStart>(Box("b1")));
    line.AddItem(Text("가"));
    line.AddItem(std::make_unique<TZendraLbiEnd>(Box("b1")));
    // True with nothing moved means the run reaches back to the start of the line and there is no
    // place to break. The floor then rises to the item count, 3, so these items are not searched
    // again.
    EXPECT_TRUE(line.TryBreak(*Text("나"), moved));
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(line.GetBreakFloor(), 3u);
    // Later calls look only at what came after the floor.
    line.AddItem(Text("나"));
    // Only the item added since, at index 3, is examined. It joins too, so the floor rises to 4.
    EXPECT_TRUE(line.TryBreak(*Text("다"), moved));
    EXPECT_EQ(line.GetBreakFloor(), 4u);
    EXPECT_FALSE(line.TryBreak(*std::make_unique<TZendraLbiStart>(Box("b3")), moved)); // never before an edge
}

TEST_F(LineBox, NewEdges) {
    TZendraLineBox line = MakeLine(400);
    line.AddItem(Item("w150"));
    line.AddItem(Item("w504"));
    // With the left edge unchanged the call does nothing, and even the new right edge of 100 is
    // ignored.
    EXPECT_TRUE(line.SetEdges(0, 100).empty()); // the left edge did not move
    EXPECT_EQ(line.GetRight(), 400);
    // Moving the left edge shifts the items by 100, and those that no longer fit are handed back
    // to the caller, who then owns them.
    TLineItems rest = line.SetEdges(100, 290);
    ASSERT_EQ(rest.size(), 1u); // 100 + 150 + 50.4 > 290.5
    EXPECT_EQ(&rest[0]->GetRenderItem(), &Box("w504"));
    EXPECT_EQ(Box("w150").X, 100);
    EXPECT_EQ(line.GetUsedWidth(), 150);
    line.ShiftBy(5);
    EXPECT_EQ(line.GetTop(), 5);
    EXPECT_EQ(Box("w150").Y, 5);
    // The arguments are top, left and right. Unlike ShiftBy, which adds to the current position,
    // MoveTo sets it.
    line.MoveTo(20, 10, 290);
    EXPECT_EQ(Box("w150").X, 10);
    EXPECT_EQ(Box("w150").Y, 20);
}

TEST_F(LineBox, EmptyLinesAndBreaks) {
    TZendraLineBox line = MakeLine(400);
    EXPECT_TRUE(line.IsEmpty());
    // A line without items is empty but does not count as having only breaks; that takes at least
    // one break.
    EXPECT_FALSE(line.HasOnlyBreaks());
    line.AddItem(std::make_unique<TZendraLbiStart>(Box("wbr")));
    line.AddItem(Item("br"));
    EXPECT_TRUE(line.IsEmpty());
    EXPECT_TRUE(line.HasOnlyBreaks());
    // The opening edge is passed over when looking for the first render item.
    EXPECT_EQ(line.FirstRenderItem(), &Box("br"));
    line.AddItem(Item("w150"));
    EXPECT_FALSE(line.IsEmpty());
    EXPECT_FALSE(line.HasOnlyBreaks());
    EXPECT_EQ(line.LastRenderItem(), &Box("w150"));
    TZendraLineBox clearing = MakeLine(400);
    clearing.AddItem(Item("cbr"));
    EXPECT_TRUE(clearing.IsEmpty());
}

} // namespace
} // namespace zendra::test
