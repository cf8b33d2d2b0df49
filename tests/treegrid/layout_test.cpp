// Where rows and cells are and what a point is over: node tops, display rectangles, the hit test
// with all of its positions, the line images, the offsets clamped to the ranges, the scroll bars
// the ranges give, and scrolling nodes and columns into view.
#include "tree_fixture.h"

#include "treegrid/columns.h"
#include "treegrid/header.h"

#include "components/controls/messages.h"
#include "components/forms/image_list.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace arbolix;

namespace {

// A tree with a window of a fixed client size that keeps what it asks of its scroll bars.
class ScrollingTree : public TBaseArbolixTree {
public:
    ScrollingTree() {
        ClientWidth = 200;
        ClientHeight = 100;
    }
    bool HandleAllocated() const override { return true; }
    int32_t SetWindowScrollInfo(int bar, const tvui::TScrollInfo &info, bool) override {
        Bars[bar] = info;
        const int32_t top = std::max<int32_t>(info.nMin, info.nMax - static_cast<int32_t>(info.nPage) + 1);
        return std::clamp(info.nPos, info.nMin, std::max(info.nMin, top));
    }
    void ShowWindowScrollBar(int bar, bool show) override { Shown[bar] = show; }
    bool GetWindowScrollInfo(int, tvui::TScrollInfo &info) override {
        info.nTrackPos = TrackPos;
        return true;
    }
    void ScrollClientArea(int32_t dx, int32_t dy, const tvui::TRect &area) override {
        Scrolls.push_back({dx, dy, area});
    }
    int32_t DoGetNodeWidth(PArbolixNode, TColumnIndex, TCanvas *) override { return LabelWidth; }
    struct TScroll {
        int32_t Dx, Dy;
        tvui::TRect Area;
    };
    std::map<int, tvui::TScrollInfo> Bars;
    std::map<int, bool> Shown;
    std::vector<TScroll> Scrolls;
    int32_t LabelWidth = 50;
    int32_t TrackPos = 0;
};

TEST(Layout, NodeTopsAndDisplayRectangles) {
    ScrollingTree tree;
    tree.SetDefaultNodeHeight(20);
    tree.SetRootNodeCount(3);
    PArbolixNode first = tree.GetFirst(), second = tree.GetNext(first);
    tree.SetChildCount(first, 2);
    tree.SetExpanded(first, true);
    PArbolixNode child = tree.GetFirstChild(first);
    EXPECT_EQ(tree.GetNodeTop(second), 60u); // the first node's two children come before it
    int32_t top = -1;
    EXPECT_EQ(tree.GetNodeAt(0, 45, false, top), tree.GetNextSibling(child));
    EXPECT_EQ(top, 40);
    EXPECT_EQ(tree.GetNodeAt(0, 500, false, top), nullptr);
    // The whole row spans the client; the text starts after indentation, root step and margin.
    EXPECT_EQ(tree.GetDisplayRect(child, NoColumn, false), (tvui::TRect{0, 20, 200, 40}));
    EXPECT_EQ(tree.GetDisplayRect(child, NoColumn, true), (tvui::TRect{18 + 18 + 4, 20, 18 + 18 + 4 + 50, 40}));
    tree.SetExpanded(first, false);
    EXPECT_TRUE(tree.GetDisplayRect(child, NoColumn, false).IsEmpty()); // inside a collapsed parent
    // A visible header moves every rectangle down by its height.
    tree.Header().SetOptions(tree.Header().GetOptions() | hoVisible);
    EXPECT_EQ(tree.GetDisplayRect(second, NoColumn, false).Top, 20 + tree.Header().Height());
}

// Every one of the seventeen positions, over a tree whose geometry is fixed: 200 x 100 client,
// rows 20 high, indent 18, margin 4, 16-pixel check, state and normal images, labels 50 wide.
TEST(Layout, HitTestPositions) {
    ScrollingTree tree;
    tvui::TImageList normal(16, 16), state(16, 16);
    tree.SetImages(&normal);
    tree.SetStateImages(&state);
    tree.OnGetImageIndex = [](TBaseArbolixTree &, PArbolixNode, TATImageKind, TColumnIndex, bool &, int32_t &index) {
        index = 0;
    };
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport | toNodeHeightResize);
    tree.SetDefaultNodeHeight(20);
    tree.SetRootNodeCount(2);
    PArbolixNode parent = tree.GetFirst();
    tree.SetChildCount(parent, 1);
    parent->CheckType = static_cast<uint8_t>(TCheckType::ctCheckBox);
    // The top-level row: [0,18) button step, margin to 22, check to 40, state to 58, normal to
    // 76, label to 126.
    struct TCase {
        int32_t X, Y;
        THitPositions Positions;
    };
    const TCase cases[] = {
        {-5, 10, hiToLeft},
        {250, 10, hiToRight},
        {2, 1, hiOnItem | hiOnItemButton | hiUpperSplitter},
        {10, 10, hiOnItem | hiOnItemButton | hiOnItemButtonExact},
        {30, 10, hiOnItem | hiOnItemCheckbox},
        {50, 10, hiOnItem | hiOnStateIcon},
        {70, 10, hiOnItem | hiOnNormalIcon},
        {100, 10, hiOnItem | hiOnItemLabel},
        {150, 10, hiOnItem | hiOnItemRight},
        {150, 18, hiOnItem | hiOnItemRight | hiLowerSplitter},
        {150, 39, hiOnItem | hiOnItemRight | hiLowerSplitter},
        {150, 60, hiNowhere},
        {150, 130, hiBelow},
    };
    for (const TCase &c : cases) {
        THitInfo hit;
        tree.GetHitTestInfoAt(c.X, c.Y, true, hit);
        EXPECT_EQ(hit.HitPositions, c.Positions) << c.X << "," << c.Y;
    }
    THitInfo hit;
    tree.GetHitTestInfoAt(150, 10, true, hit);
    EXPECT_EQ(hit.HitNode, parent);
    EXPECT_EQ(hit.HitColumn, NoColumn);
    // The indentation of a node without buttons is a plain row hit; asked with nothing set yet it
    // is the indentation.
    tree.GetHitTestInfoAt(5, 30, true, hit);
    EXPECT_EQ(hit.HitPositions, hiOnItem);
    hit.HitPositions = 0;
    tree.DetermineHitPositionLTR(hit, 5, 200, TAlignment::taLeftJustify);
    EXPECT_EQ(hit.HitPositions, hiOnItemIndent);
    // Right-aligned content leaves a space on its left.
    tree.SetAlignment(TAlignment::taRightJustify);
    tree.GetHitTestInfoAt(100, 30, true, hit);
    EXPECT_EQ(hit.HitPositions, hiOnItem | hiOnItemLeft);
    // A label wider than the room left is hit anywhere right of the images.
    tree.LabelWidth = 500;
    tree.GetHitTestInfoAt(190, 30, true, hit);
    EXPECT_EQ(hit.HitPositions, hiOnItem | hiOnItemLabel);
    // The header band is above the rows.
    tree.Header().SetOptions(tree.Header().GetOptions() | hoVisible);
    tree.GetHitTestInfoAt(100, 5, true, hit);
    EXPECT_EQ(hit.HitPositions, hiAbove);
    EXPECT_EQ(hit.HitNode, nullptr);
}

TEST(Layout, HitTestInColumnsSpansEmptyCells) {
    ScrollingTree tree;
    tree.SetDefaultNodeHeight(20);
    tree.SetRootNodeCount(1);
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().Add().SetWidth(100);
    tree.OnGetCellIsEmpty = [](TBaseArbolixTree &, PArbolixNode, TColumnIndex column, bool &empty) {
        empty = column == 1;
    };
    THitInfo hit;
    tree.GetHitTestInfoAt(150, 10, true, hit);
    EXPECT_EQ(hit.HitColumn, 1);
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoSpanColumns);
    tree.GetHitTestInfoAt(150, 10, true, hit); // the empty cell belongs to its left neighbour
    EXPECT_EQ(hit.HitColumn, 0);
    EXPECT_EQ(hit.HitPositions, hiOnItem | hiOnItemRight);
}

TEST(Layout, LineImages) {
    ScrollingTree tree;
    tree.SetRootNodeCount(2);
    PArbolixNode first = tree.GetFirst();
    tree.SetChildCount(first, 2);
    tree.SetExpanded(first, true);
    PArbolixNode a = tree.GetFirstChild(first), b = tree.GetNextSibling(a);
    TLineImage image;
    tree.DetermineLineImage(first, image);
    EXPECT_EQ(image, (TLineImage{TATLineType::ltNone})); // root lines are off by default
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowRootTreeLines);
    tree.DetermineLineImage(first, image);
    EXPECT_EQ(image, (TLineImage{TATLineType::ltBottomRight}));
    tree.DetermineLineImage(a, image);
    EXPECT_EQ(image, (TLineImage{TATLineType::ltTopDown, TATLineType::ltTopDownRight}));
    tree.DetermineLineImage(b, image);
    EXPECT_EQ(image, (TLineImage{TATLineType::ltTopDown, TATLineType::ltTopRight}));
    tree.DetermineLineImage(tree.GetNextSibling(first), image);
    EXPECT_EQ(image, (TLineImage{TATLineType::ltTopRight}));
    tree.SetSelected(first, true);
    EXPECT_EQ(tree.DetermineLineImage(b, image), 1u); // one selected ancestor
}

TEST(Layout, OffsetsClampAtBothEndsAndScrollTheWindow) {
    ScrollingTree tree;
    tree.SetDefaultNodeHeight(20);
    tree.SetRootNodeCount(10);                                           // 200 high in a client of 100
    EXPECT_FALSE(tree.DoSetOffsetXY({0, 50}, DefaultScrollUpdateFlags)); // never positive
    EXPECT_TRUE(tree.DoSetOffsetXY({0, -1000}, DefaultScrollUpdateFlags));
    EXPECT_EQ(tree.OffsetY(), -100); // never beyond client size less range
    ASSERT_EQ(tree.Scrolls.size(), 1u);
    EXPECT_EQ(tree.Scrolls[0].Dy, -100);
    EXPECT_EQ(tree.Scrolls[0].Area, (tvui::TRect{0, 0, 200, 100}));
    EXPECT_FALSE(tree.DoSetOffsetXY({0, -100}, DefaultScrollUpdateFlags));
    int scrolled = 0;
    tree.OnScroll = [&](TBaseArbolixTree &, int32_t, int32_t dy) { scrolled += dy; };
    tree.SetOffsetY(-30);
    EXPECT_EQ(scrolled, 70);
    EXPECT_EQ(tree.Bars[tvui::SB_VERT].nPos, 30);
    tree.BeginUpdate(); // during an update the offset moves but the window does not
    tree.SetOffsetY(0);
    tree.EndUpdate();
    EXPECT_EQ(tree.Scrolls.size(), 2u);
}

TEST(Layout, ScrollBarsFollowTheRanges) {
    ScrollingTree tree;
    tree.SetDefaultNodeHeight(20);
    tree.SetRootNodeCount(3);
    tree.UpdateScrollBars(true);
    EXPECT_FALSE(tree.Shown[tvui::SB_VERT]); // 60 rows fit 100
    EXPECT_EQ(tree.Bars[tvui::SB_VERT].nMax, 0);
    tree.SetRootNodeCount(50);
    tree.UpdateScrollBars(true);
    EXPECT_TRUE(tree.Shown[tvui::SB_VERT]);
    EXPECT_EQ(tree.Bars[tvui::SB_VERT].nMax, 1000);
    EXPECT_EQ(tree.Bars[tvui::SB_VERT].nPage, 100u);
    // A jump to the last node puts the bar at its end.
    EXPECT_TRUE(tree.ScrollIntoView(tree.GetLast(), false));
    EXPECT_EQ(tree.OffsetY(), -900);
    EXPECT_EQ(tree.Bars[tvui::SB_VERT].nPos, 900);
    EXPECT_EQ(tree.Bars[tvui::SB_VERT].nPos + static_cast<int32_t>(tree.Bars[tvui::SB_VERT].nPage),
              tree.Bars[tvui::SB_VERT].nMax);
    // Always visible keeps a bar that is not needed, disabled.
    tree.SetRootNodeCount(2);
    tree.ScrollBarOptions().SetAlwaysVisible(true);
    tree.UpdateScrollBars(true);
    EXPECT_TRUE(tree.Shown[tvui::SB_VERT]);
    EXPECT_TRUE(tree.Bars[tvui::SB_VERT].fMask & tvui::SIF_DISABLENOSCROLL);
    EXPECT_EQ(tree.OffsetY(), 0);
}

// Twenty rows of 20 px; the tenth gets one child, not yet shown, which is returned.
PArbolixNode HiddenChildOfTheTenthRow(ScrollingTree &tree, PArbolixNode &tenth) {
    tree.SetDefaultNodeHeight(20);
    tree.SetRootNodeCount(20);
    tenth = tree.GetFirst();
    for (int i = 0; i < 9; ++i)
        tenth = tree.GetNextSibling(tenth);
    tree.SetChildCount(tenth, 1);
    return tree.GetFirstChild(tenth);
}

TEST(Layout, ScrollIntoViewExpandsAndCentres) {
    ScrollingTree tree;
    PArbolixNode tenth = nullptr;
    PArbolixNode hidden = HiddenChildOfTheTenthRow(tree, tenth);
    EXPECT_TRUE(tree.ScrollIntoView(hidden, false));
    EXPECT_TRUE(tree.Expanded(tenth));                // the parent was expanded first
    EXPECT_EQ(tree.OffsetY(), 100 - 220);             // the child's bottom at the client's bottom
    EXPECT_FALSE(tree.ScrollIntoView(hidden, false)); // already in view
    EXPECT_TRUE(tree.ScrollIntoView(tree.GetFirst(), true));
    EXPECT_EQ(tree.OffsetY(), 0); // centred as far as the range allows
}

// Each scroll bar code from a middle offset: 1,000 px of rows in 100, 400 px of columns in 200.
TEST(Layout, ScrollBarCodesMoveTheOffsets) {
    struct Case {
        bool Vertical, RightToLeft;
        uint32_t Code;
        int32_t Expected;
    };
    const Case cases[] = {
        {true, false, tvui::SB_LINEUP, -280},         {true, false, tvui::SB_LINEDOWN, -320},
        {true, false, tvui::SB_PAGEUP, -200},         {true, false, tvui::SB_PAGEDOWN, -400},
        {true, false, tvui::SB_THUMBTRACK, -650},     {true, false, tvui::SB_TOP, 0},
        {true, false, tvui::SB_BOTTOM, -900},         {false, false, tvui::SB_LINELEFT, -90},
        {false, false, tvui::SB_LINERIGHT, -110},     {false, false, tvui::SB_PAGELEFT, 0},
        {false, false, tvui::SB_PAGERIGHT, -200},     {false, true, tvui::SB_LINELEFT, -110},
        {false, false, tvui::SB_THUMBPOSITION, -150}, {false, true, tvui::SB_THUMBTRACK, -50},
        {false, false, tvui::SB_RIGHT, -200},         {false, false, tvui::SB_LEFT, 0},
    };
    for (const Case &c : cases) {
        ScrollingTree tree;
        tree.SetDefaultNodeHeight(20);
        tree.SetRootNodeCount(50);
        for (int i = 0; i < 4; ++i)
            tree.Header().Columns().Add().SetWidth(100);
        tree.ScrollBarOptions().SetVerticalIncrement(20);
        tree.ScrollBarOptions().SetHorizontalIncrement(10);
        tree.UpdateScrollBars(true);
        tree.SetOffsetXY({-100, -300});
        tree.RightToLeft = c.RightToLeft;
        tree.TrackPos = c.Vertical ? 650 : 150;
        tree.HandleScroll(c.Vertical, c.Code);
        EXPECT_EQ(c.Vertical ? tree.OffsetY() : tree.OffsetX(), c.Expected) << c.Vertical << " " << c.Code;
        EXPECT_EQ(c.Vertical ? tree.OffsetX() : tree.OffsetY(), c.Vertical ? -100 : -300);
        const bool tracking = c.Code == tvui::SB_THUMBTRACK || c.Code == tvui::SB_THUMBPOSITION;
        EXPECT_EQ(tree.HasTreeState(tsThumbTracking), tracking);
        tree.HandleScroll(c.Vertical, tvui::SB_ENDSCROLL);
        EXPECT_FALSE(tree.HasTreeState(tsThumbTracking));
    }
}

TEST(Layout, ScrollNodeToTopAndBottom) {
    ScrollingTree tree;
    PArbolixNode tenth = nullptr;
    PArbolixNode hidden = HiddenChildOfTheTenthRow(tree, tenth);
    tree.ScrollNodeToTop(hidden);
    EXPECT_TRUE(tree.Expanded(tenth));
    EXPECT_EQ(tree.OffsetY(), -200); // the child's row starts at 200
    tree.ScrollNodeToBottom(hidden);
    EXPECT_EQ(tree.OffsetY(), 100 - 220);
    tree.ScrollNodeToTop(tree.GetLast()); // clamped: the range ends at 420
    EXPECT_EQ(tree.OffsetY(), 100 - 420);
    tree.ScrollNodeToBottom(tree.GetFirst()); // clamped at the top
    EXPECT_EQ(tree.OffsetY(), 0);
}

TEST(Layout, ColumnsScrollIntoViewAndMeasure) {
    ScrollingTree tree;
    tree.SetRootNodeCount(3);
    for (int i = 0; i < 4; ++i)
        tree.Header().Columns().Add().SetWidth(100);
    tree.UpdateHorizontalScrollBar(false);
    EXPECT_EQ(tree.RangeX(), 400);
    EXPECT_TRUE(tree.ScrollColumnIntoView(3, false));
    EXPECT_EQ(tree.OffsetX(), -200);
    EXPECT_EQ(tree.Bars[tvui::SB_HORZ].nPos, 200);
    EXPECT_FALSE(tree.ScrollColumnIntoView(3, false));
    EXPECT_TRUE(tree.ScrollColumnIntoView(0, false));
    EXPECT_EQ(tree.OffsetX(), 0);
    // The main column's widest row: root step + margin + label; grid lines add a pixel.
    EXPECT_EQ(tree.GetMaxColumnWidth(0, false), 18 + 4 + 50);
    EXPECT_EQ(tree.GetMaxColumnWidth(1, false), 4 + 50);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowVertGridLines);
    EXPECT_EQ(tree.GetMaxColumnWidth(1, false), 4 + 50 + 1);
}

TEST(Layout, BorderDimensions) {
    EXPECT_EQ(BorderDimensions(0, 0), (tvui::TSize{0, 0}));
    EXPECT_EQ(BorderDimensions(0x00800000, 0), (tvui::TSize{-1, -1}));
}

} // namespace
