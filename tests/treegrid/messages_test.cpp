// The tree's window messages without a window: what the middle and right buttons select and which
// popup menu they open, WM_CONTEXTMENU after a menu was shown, the wheel, the hint query by hint
// mode, the scroll after an expand at the bottom, and the enable, colour, font and
// reading-direction changes.
#include "tree_fixture.h"
#include "treegrid/header.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace arbolix;
using namespace tvui;

namespace {

// Ten top-level rows of 20 pixels in a 200 x 100 client area without a header; the node at row i
// is "Ni". Popup menus come from OnGetPopupMenu and are recorded when shown.
struct MessageTree : arbolix_test::WindowedTree {
    MessageTree() {
        TreeOptions().SetAutoOptions(TreeOptions().AutoOptions() & ~toAutoSort);
        SetDefaultNodeHeight(20);
        SetRootNodeCount(10);
        ClientWidth = 200;
        ClientHeight = 100;
        OnGetPopupMenu = [this](TBaseArbolixTree &, PArbolixNode node, TColumnIndex, TPoint, bool &,
                                tvui::TPopupMenu *&menu) {
            if (node || !OnlyNodeMenus)
                menu = NodeMenu;
        };
    }
    ~MessageTree() override { OnGetPopupMenu = nullptr; }
    PArbolixNode Row(int index) {
        PArbolixNode node = GetFirst();
        while (index-- > 0)
            node = GetNextSibling(node);
        return node;
    }
    void ShowPopupMenu(tvui::TPopupMenu &menu, TPoint point) override { Shown.emplace_back(&menu, point); }
    std::string ControlHint() const override { return "control"; }
    std::string DoGetNodeHint(PArbolixNode node, TColumnIndex, TATHintLineBreakStyle &) override {
        return "hint " + std::to_string(node->Index);
    }
    std::string DoGetNodeTooltip(PArbolixNode node, TColumnIndex, TATHintLineBreakStyle &) override {
        return "text " + std::to_string(node->Index);
    }
    // Row 3's text is too wide for the window; the others fit.
    int32_t DoGetNodeWidth(PArbolixNode node, TColumnIndex, TCanvas *) override { return node->Index == 3 ? 400 : 40; }
    uint32_t WheelScrollLines() const override { return Lines; }
    bool ShowsHints() const override { return true; }
    uint32_t Lines = 3;
    tvui::TPopupMenu *NodeMenu = reinterpret_cast<tvui::TPopupMenu *>(0x1000);
    bool OnlyNodeMenus = true;
    std::vector<std::pair<tvui::TPopupMenu *, TPoint>> Shown;
};

// Client x of a row's text (margin, indent for the root, the text margin).
constexpr int32_t TextX = 40;

int32_t RowY(int row) {
    return row * 20 + 10;
}

TEST(Messages, TheRightButtonSelectsOnlyWithItsOptionAndAlwaysOpensTheNodesMenu) {
    for (const bool select : {false, true}) {
        MessageTree tree;
        tree.TreeOptions().SetSelectionOptions(select ? uint32_t(toRightClickSelect) : 0u);
        tree.HandleButtonDown(TMouseButton::mbRight, 0, TextX, RowY(2));
        EXPECT_TRUE(tree.HasTreeState(tsRightButtonDown));
        tree.HandleButtonUp(TMouseButton::mbRight, 0, TextX, RowY(2));
        EXPECT_FALSE(tree.HasTreeState(tsRightButtonDown));
        EXPECT_EQ(tree.Selected(tree.Row(2)), select);
        EXPECT_EQ(tree.FocusedNode, select ? tree.Row(2) : nullptr);
        ASSERT_EQ(tree.Shown.size(), 1u) << select;
        EXPECT_EQ(tree.Shown[0].second.Y, RowY(2));
        // The context-menu message that follows the release is the same gesture's: done.
        EXPECT_FALSE(tree.HandleContextMenu({TextX, RowY(2)}));
        // The next one (the keyboard's, without a menu for it) goes on to the inherited handling.
        EXPECT_TRUE(tree.HandleContextMenu({-1, -1}));
    }
}

TEST(Messages, TheMiddleButtonSelectsOnlyWithItsOptionAndTheHeaderStopsBoth) {
    MessageTree tree;
    tree.HandleButtonDown(TMouseButton::mbMiddle, 0, TextX, RowY(1));
    tree.HandleButtonUp(TMouseButton::mbMiddle, 0, TextX, RowY(1));
    EXPECT_EQ(tree.SelectedCount(), 0u);
    tree.TreeOptions().SetSelectionOptions(toMiddleClickSelect | toRightClickSelect);
    tree.HandleButtonDown(TMouseButton::mbMiddle, 0, TextX, RowY(1));
    tree.HandleButtonUp(TMouseButton::mbMiddle, 0, TextX, RowY(1));
    EXPECT_TRUE(tree.Selected(tree.Row(1)));
    // While the header tracks a column, the right button does nothing in the tree.
    TATHeader &header = tree.Header();
    header.Columns().Add().SetWidth(150);
    header.SetOptions(header.GetOptions() | hoVisible);
    tree.ClientHeight = 75; // the header's 25 pixels taken off
    ASSERT_TRUE(header.HandleMouseDown(TMouseButton::mbLeft, 0, {149, 5}));
    tree.HandleButtonDown(TMouseButton::mbRight, 0, TextX, 25 + RowY(3));
    tree.HandleButtonUp(TMouseButton::mbRight, 0, TextX, 25 + RowY(3));
    EXPECT_FALSE(tree.Selected(tree.Row(3)));
    EXPECT_TRUE(tree.Shown.empty());
    header.CancelTracking();
    // A context menu asked for over the header is the header's.
    EXPECT_FALSE(tree.HandleContextMenu({50, 5}));
    EXPECT_TRUE(tree.HandleContextMenu({50, 40}));
}

TEST(Messages, TheMenuKeyOpensTheMenuAtTheFocusedNodesText) {
    MessageTree tree;
    tree.SetOffsetY(-20); // row 1 at the top
    tree.SetFocusedNode(tree.Row(3));
    tree.HandleKeyDown(VK_APPS, 0);
    ASSERT_EQ(tree.Shown.size(), 1u);
    EXPECT_EQ(tree.Shown[0].second.Y, RowY(3) - 20);
    EXPECT_EQ(tree.Shown[0].second.X, 100); // the text's width limited to the client's
    EXPECT_FALSE(tree.HandleContextMenu({-1, -1}));
    // Without a focused node nothing shows unless the owner has a menu for the tree itself.
    tree.SetFocusedNode(nullptr);
    tree.HandleKeyDown(VK_APPS, 0);
    EXPECT_EQ(tree.Shown.size(), 1u);
    tree.OnlyNodeMenus = false;
    tree.HandleKeyDown(VK_APPS, 0);
    ASSERT_EQ(tree.Shown.size(), 2u);
    EXPECT_EQ(tree.Shown[1].second.X, -1);
}

TEST(Messages, TheHintFollowsTheHintMode) {
    const struct {
        TATHintMode Mode;
        int Row; // -1: below the rows
        const char *Text;
    } cases[] = {
        {TATHintMode::hmTooltip, 1, ""},       // fits its cell
        {TATHintMode::hmTooltip, 3, "text 3"}, // cut short
        {TATHintMode::hmTooltip, -1, ""},      // no node
        {TATHintMode::hmHint, 1, "hint 1"},    // the owner's
        {TATHintMode::hmHint, -1, ""},         // no node: nothing
        {TATHintMode::hmHintAndDefault, -1, "control"},
        {TATHintMode::hmHintAndDefault, 2, "hint 2"},
        {TATHintMode::hmDefault, 2, "control"},
    };
    for (const auto &c : cases) {
        MessageTree tree;
        tree.SetRootNodeCount(4);
        tree.HintMode = c.Mode;
        TATHintData data;
        const TPoint at{TextX + 5, c.Row < 0 ? 95 : RowY(c.Row)};
        EXPECT_EQ(tree.GetHintData(at, data), *c.Text != 0) << static_cast<int>(c.Mode) << " " << c.Row;
        EXPECT_EQ(data.HintText, c.Text);
        EXPECT_EQ(tree.HasTreeState(tsHint), *c.Text != 0);
        if (*c.Text != 0) {
            EXPECT_TRUE(data.HintRect.Contains(at));
        }
    }
}

TEST(Messages, AHintStaysInsideItsRectangleAndWaitsForTheMouseAndTheHeader) {
    MessageTree tree;
    tree.HintMode = TATHintMode::hmHint;
    TATHintData data;
    ASSERT_TRUE(tree.GetHintData({TextX, RowY(1)}, data));
    tree.SetRootNodeCount(0); // the rows went, the mouse stayed inside the hint
    EXPECT_TRUE(tree.GetHintData({TextX + 3, RowY(1)}, data));
    EXPECT_EQ(data.HintText, "hint 1");
    tree.ForgetHint();
    EXPECT_FALSE(tree.GetHintData({TextX + 3, RowY(1)}, data));
    tree.SetRootNodeCount(10);
    // No hint while a selection rectangle is drawn, nor while the header tracks.
    tree.DoStateChange(tsDrawSelecting);
    EXPECT_FALSE(tree.GetHintData({TextX, RowY(1)}, data));
    tree.DoStateChange(0, tsDrawSelecting);
    TATHeader &header = tree.Header();
    header.Columns().Add().SetWidth(150);
    header.Columns()[0].Hint = "column hint";
    header.SetOptions(header.GetOptions() | hoVisible);
    EXPECT_FALSE(tree.GetHintData({50, 5}, data)) << "column hints need hoShowHint";
    header.SetOptions(header.GetOptions() | hoShowHint);
    EXPECT_TRUE(tree.GetHintData({50, 5}, data));
    EXPECT_EQ(data.HintText, "column hint");
    EXPECT_EQ(data.HintRect, (TRect{0, 0, 150, 25}));
}

TEST(Messages, ANodeExpandedAtTheBottomBringsItsChildrenIntoView) {
    const struct {
        int Row;
        uint32_t Children;
        int32_t Offset;
    } cases[] = {
        {4, 2, -40}, // rows 5 and 6 below: the last child at the bottom
        {4, 9, -80}, // too many to show: the node at the top
        {1, 2, 0},   // they fit below it
        {7, 2, 0},   // the node out of view: not the expand's to scroll
    };
    for (const auto &c : cases) {
        MessageTree tree;
        PArbolixNode node = tree.Row(c.Row);
        tree.SetChildCount(node, c.Children);
        tree.ToggleNode(node);
        EXPECT_EQ(tree.OffsetY(), c.Offset) << c.Row << " " << c.Children;
        // Without toAutoScrollOnExpand nothing scrolls.
        MessageTree plain;
        plain.TreeOptions().SetAutoOptions(plain.TreeOptions().AutoOptions() & ~toAutoScrollOnExpand);
        plain.SetChildCount(plain.Row(c.Row), c.Children);
        plain.ToggleNode(plain.Row(c.Row));
        EXPECT_EQ(plain.OffsetY(), 0);
    }
}

TEST(Messages, EnableColourFontAndDirectionChangesRepaintAndReachColumnsAndHeader) {
    MessageTree tree;
    TATHeader &header = tree.Header();
    for (int i = 0; i < 3; ++i)
        header.Columns().Add().SetWidth(50);
    header.Columns()[1].SetOptions(header.Columns()[1].Options() & ~(coParentColor | coParentBidiMode));
    tree.Reset();
    tree.HandleEnabledChange();
    EXPECT_EQ(tree.FrameRedraws, 1);
    EXPECT_EQ(tree.Invalidations, 1);
    tree.SetColor(0x00FF00);
    EXPECT_EQ(header.Columns()[0].Color, 0x00FF00);
    EXPECT_EQ(header.Columns()[1].Color, clWindow);
    EXPECT_GT(tree.Invalidations, 0);
    TATFont font = tree.Font;
    font.Name = "DejaVu Serif";
    header.ParentFont = true;
    tree.SetFont(font);
    EXPECT_EQ(header.Font.Name, "DejaVu Serif");
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoBidiColumnOrdering);
    tree.SetRightToLeft(true);
    EXPECT_EQ(header.Columns().PositionToIndex(), (std::vector<TColumnIndex>{2, 1, 0}));
    EXPECT_EQ(header.Columns()[0].BiDiMode, TBiDiMode::bdRightToLeft);
    EXPECT_EQ(header.Columns()[1].BiDiMode, TBiDiMode::bdLeftToRight);
    tree.SetRightToLeft(false);
    EXPECT_EQ(header.Columns().PositionToIndex(), (std::vector<TColumnIndex>{0, 1, 2}));
}

TEST(Messages, TheWheelScrollsBySystemLinesPagesOrColumns) {
    const struct {
        int32_t Delta;
        TShiftState Shift;
        uint32_t Lines;
        uint32_t Rows; // 10 scroll vertically in the 100-pixel client, 4 do not
        TPoint Offset;
    } cases[] = {
        {-120, 0, 3, 10, {0, -72}},                 // 3 lines of 24 pixels
        {-60, 0, 3, 10, {0, -36}},                  // half a notch
        {-120, ssCtrl, 3, 10, {0, -100}},           // a page
        {-120, 0, UINT32_MAX, 10, {0, -100}},       // the system scrolls pages
        {-120, ssShift, 1, 10, {-100, 0}},          // a line of the average column width
        {-120, 0, 1, 4, {-100, 0}},                 // nothing to scroll vertically: horizontally
        {-120, ssShift | ssCtrl, 1, 10, {-150, 0}}, // the client width less the fixed column
    };
    for (const auto &c : cases) {
        MessageTree tree;
        tree.SetDefaultNodeHeight(24);
        tree.SetRootNodeCount(c.Rows);
        tree.Lines = c.Lines;
        TATHeader &header = tree.Header();
        for (int i = 0; i < 4; ++i)
            header.Columns().Add().SetWidth(i == 0 ? 50 : 100);
        header.Columns()[0].SetOptions(header.Columns()[0].Options() | coFixed);
        tree.UpdateScrollBars(true);
        tree.HandleMouseWheel(c.Delta, c.Shift);
        EXPECT_EQ(tree.OffsetX(), c.Offset.X) << c.Delta << " " << c.Shift << " " << c.Lines << " " << c.Rows;
        EXPECT_EQ(tree.OffsetY(), c.Offset.Y) << c.Delta << " " << c.Shift << " " << c.Lines << " " << c.Rows;
        EXPECT_FALSE(tree.HasTreeState(tsMouseWheelPanning));
    }
}

} // namespace
