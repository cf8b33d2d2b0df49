/*
 * Pins down the geometry of single line items without a line around them. An item wraps a box of a
 * laid-out document: opening and closing edges stand for the left and right sides of an inline
 * box, a reopened edge takes no room, and an ordinary item stands for a whole margin box.
 * SetPosition takes the outer left and top, from which the other coordinates follow.
 */
#include "layout_test_support.h"

#include "line_box_item.h"

namespace zendra::test {
namespace {

class LineBoxItem : public LayoutTest {};

TEST_F(LineBoxItem, EdgesTakeTheBoxSides) {
    Layout("<div><span id=s style='margin-left:4px;border-left:1px solid;padding-left:3px;margin-right:2px;"
           "padding-right:5px'>ab</span><b id=w>cd</b></div>");
    TZendraRenderBox &span = Box("s");
    TZendraLbiStart start(span);
    EXPECT_EQ(start.GetKind(), lbiStart);
    // Margin 4 + border 1 + padding 3 = 8; the closing edge below takes the right sides, 2 + 5 =
    // 7, as there is no right border.
    EXPECT_EQ(start.GetOuterWidth(), 8);
    EXPECT_EQ(start.GetOuterHeight(), 12); // the box's font height
    start.SetPosition(100, 7);
    EXPECT_EQ(start.PositionX(), 108); // where the content begins
    EXPECT_EQ(start.GetLeft(), 100);
    EXPECT_EQ(start.GetRight(), 108);
    EXPECT_EQ(start.GetTop(), 7);
    start.ShiftY(3);
    EXPECT_EQ(start.GetTop(), 10);

    TZendraLbiEnd end(span);
    EXPECT_EQ(end.GetKind(), lbiEnd);
    EXPECT_EQ(end.GetOuterWidth(), 7);
    end.SetPosition(50, 7);
    EXPECT_EQ(end.GetLeft(), 50);
    EXPECT_EQ(end.GetRight(), 57);
    end.ShiftY(3);
    EXPECT_EQ(end.GetTop(), 7); // a closing edge stays where it is

    // The left sides were already spent on the opening edge, so the continuation has no width and
    // its left and right coincide.
    TZendraLbiContinue reopen(span);
    EXPECT_EQ(reopen.GetKind(), lbiContinue);
    reopen.SetPosition(20, 0);
    EXPECT_EQ(reopen.GetOuterWidth(), 0);
    EXPECT_EQ(reopen.GetMeasuredWidth(), 0);
    EXPECT_EQ(reopen.GetContentWidth(), 0);
    EXPECT_EQ(reopen.GetLeft(), reopen.GetRight());
}

TEST_F(LineBoxItem, OrdinaryItemsPlaceTheirMarginBox) {
    Layout("<div><span id=b style='display:inline-block;width:20px;height:10px;margin:1px 2px 3px 4px;"
           "padding:5px'></span></div>");
    TZendraRenderBox &box = Box("b");
    TZendraLineBoxItem item(box);
    EXPECT_EQ(item.GetKind(), lbiOrdinary);
    item.SetPosition(100, 50);
    EXPECT_EQ(box.X, 109); // margin 4 + padding 5
    EXPECT_EQ(box.Y, 56);  // margin 1 + padding 5
    EXPECT_EQ(item.GetLeft(), 100);
    EXPECT_EQ(item.GetTop(), 50);
    // Width 4 + 5 + 20 + 5 + 2 = 36 and height 1 + 5 + 10 + 5 + 3 = 24, margins included.
    EXPECT_EQ(item.GetOuterWidth(), 36);
    EXPECT_EQ(item.GetOuterHeight(), 24);
    EXPECT_EQ(item.GetRight(), 136);
    EXPECT_EQ(item.GetBottom(), 74);
    EXPECT_EQ(item.GetMeasuredWidth(), 0);
    // The measured width is stored apart from the geometry: it can be 33 while the outer width is
    // 36.
    item.SetMeasuredWidth(33);
    EXPECT_EQ(item.GetMeasuredWidth(), 33);
    EXPECT_EQ(item.GetContentWidth(), 20);
    item.ExtendExtent(-5, 2);
    // The extent only grows: the top keeps the smaller of -5 and -1, the bottom the larger of 2
    // and 8.
    item.ExtendExtent(-1, 8);
    EXPECT_EQ(item.GetExtentTop(), -5);
    EXPECT_EQ(item.GetExtentBottom(), 8);
}

} // namespace
} // namespace zendra::test
