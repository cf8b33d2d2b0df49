// The tree as a window under the display: its rows painted on screen, scrolled and resized with
// its native scroll bar, the auto-size column following its width, repaints, and redrawing
// switched off for the length of an update.
// The tree's headers come before X11's, whose macros (WidthValue, HeightValue) would rename their
// fields.
#include "treegrid/header.h"
#include "treegrid/tree_control.h"
#include "treegrid/tree_paint.h"

#include "controls/test_host.h"

#include "components/controls/window_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace arbolix;
using tvui::Application;
using tvui::testing::PumpUntil;
using tvui::testing::TTestHost;

namespace {

// Counts the paints that reach the tree.
class TPaintCounter : public TArbolixTree {
public:
    int Paints = 0;

protected:
    void Paint(const tvui::TPaintStruct &paint) override {
        ++Paints;
        TArbolixTree::Paint(paint);
    }
};

class TreeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TVUI_NEED_DISPLAY();
        tvui::UseTheme("Adwaita");
        Host = std::make_unique<TTestHost>(200, 120, 100, 100);
        Tree = std::make_unique<TPaintCounter>();
        Tree->SetBounds(0, 0, 200, 120);
        Tree->SetBorderStyle(tvui::TBorderStyle::bsNone);
        Tree->SetParent(Host.get());
        Tree->SetDefaultNodeHeight(20);
        Tree->SetRootNodeCount(5);
        Tree->Colors().Set(OddRowColor, 0x000000FF);  // red, as 0x00BBGGRR
        Tree->Colors().Set(EvenRowColor, 0x00FF0000); // blue
        Tree->SetSelected(Tree->GetFirst(), true);
        Host->Show();
        ASSERT_TRUE(PumpUntil([&] { return Tree->Paints > 0; }));
    }
    void TearDown() override {
        Tree.reset();
        Host.reset();
    }
    std::unique_ptr<TTestHost> Host;
    std::unique_ptr<TPaintCounter> Tree;
};

// The screenshot's pixel as 0xRRGGBB, read through ImageMagick's text output.
uint32_t PixelAt(const std::string &path, int x, int y) {
    const std::string command = "convert '" + path + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                " -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\\{6\\}'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0xFFFFFFFF;
    unsigned value = 0xFFFFFFFF;
    if (std::fscanf(pipe, "#%6x", &value) != 1)
        value = 0xFFFFFFFF;
    pclose(pipe);
    return value;
}

TEST_F(TreeWindow, RowsOnScreenWithTheSelection) {
    const std::string path = ::testing::TempDir() + "arbolix_rows.png";
    ASSERT_TRUE(tvui::testing::Screenshot(Host->Xid(), path));
    const uint32_t selection = PixelAt(path, 100, 10); // the first row is selected, not focused
    EXPECT_NE(selection, 0xFF0000u);
    EXPECT_NE(selection, 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(path, 100, 30), 0x0000FFu);  // the second row: an even row
    EXPECT_EQ(PixelAt(path, 100, 50), 0xFF0000u);  // the third: an odd row
    EXPECT_EQ(PixelAt(path, 100, 110), 0xFFFFFFu); // below the last row: the background
    std::remove(path.c_str());
}

TEST_F(TreeWindow, CreationEntersTheThemeState) {
    EXPECT_TRUE(Tree->HasTreeState(tsUseThemes)); // the theme-aware option is on by default
    EXPECT_FALSE(Tree->HasTreeState(tsWindowCreating));
}

TEST_F(TreeWindow, AnUpdateTurnsRedrawingOffUntilItEnds) {
    Tree->BeginUpdate();
    EXPECT_FALSE(Tree->RedrawEnabled());
    Tree->SetRootNodeCount(2);
    Tree->EndUpdate();
    EXPECT_TRUE(Tree->RedrawEnabled());
    const int before = Tree->Paints;
    Tree->SetEmptyListMessage("Nothing to show"); // a setter's repaint reaches the window
    ASSERT_TRUE(PumpUntil([&] { return Tree->Paints > before; }));
}

// The tree scrolled by its offset and resized: the picture moves with the rows and the native
// bar's range, page and position follow.
TEST_F(TreeWindow, ScrolledAndResizedWithItsScrollBar) {
    Tree->SetRootNodeCount(50); // 1000 pixels of rows in 120
    ASSERT_TRUE(PumpUntil([&] { return Tree->ScrollBarVisible(tvui::SB_VERT); }));
    tvui::TScrollInfo info;
    info.fMask = tvui::SIF_ALL;
    ASSERT_TRUE(Tree->GetScrollInfo(tvui::SB_VERT, info));
    EXPECT_EQ(info.nMax, 1000);
    EXPECT_EQ(info.nPage, 120u);
    const std::string path = ::testing::TempDir() + "arbolix_scrolled.png";
    int before = Tree->Paints;
    Tree->SetOffsetY(-30); // the second row's last half at the top
    ASSERT_TRUE(PumpUntil([&] { return Tree->Paints > before; }));
    ASSERT_TRUE(tvui::testing::Screenshot(Host->Xid(), path));
    EXPECT_EQ(PixelAt(path, 50, 5), 0x0000FFu);  // the second row: even
    EXPECT_EQ(PixelAt(path, 50, 15), 0xFF0000u); // the third: odd
    ASSERT_TRUE(Tree->GetScrollInfo(tvui::SB_VERT, info));
    EXPECT_EQ(info.nPos, 30);
    // Jumping to the end puts the bar at its end.
    Tree->ScrollIntoView(Tree->GetLast(), false);
    ASSERT_TRUE(Tree->GetScrollInfo(tvui::SB_VERT, info));
    EXPECT_EQ(info.nPos + static_cast<int32_t>(info.nPage), info.nMax);
    // A taller window shows more rows and a larger page.
    before = Tree->Paints;
    Tree->SetBounds(0, 0, 200, 200);
    gtk_window_resize(GTK_WINDOW(Host->Native().Outer), 200, 200);
    ASSERT_TRUE(PumpUntil([&] { return Tree->ClientHeight == 200 && Tree->Paints > before; }));
    ASSERT_TRUE(Tree->GetScrollInfo(tvui::SB_VERT, info));
    EXPECT_EQ(info.nPage, 200u);
    EXPECT_EQ(Tree->OffsetY(), -800); // still at the end
    ASSERT_TRUE(tvui::testing::Screenshot(Host->Xid(), path));
    EXPECT_EQ(PixelAt(path, 50, 190), 0x0000FFu); // the last row (the fiftieth: even)
    std::remove(path.c_str());
}

// With auto resize the auto-size column takes the width the others leave each time the tree's
// window changes size, growing and shrinking with it.
TEST_F(TreeWindow, TheAutoSizeColumnFollowsTheWindowsWidth) {
    Tree->SetRootNodeCount(1); // no vertical scroll bar takes from the width
    TATHeader &header = Tree->Header();
    for (int32_t width : {60, 40, 30})
        header.Columns().Add().SetWidth(width);
    header.SetAutoSizeIndex(2);
    header.SetOptions(header.GetOptions() | hoVisible | hoAutoResize);
    EXPECT_EQ(header.Columns()[2].Width(), 200 - 60 - 40);
    for (const int32_t width : {320, 150}) {
        Tree->SetBounds(0, 0, width, 120);
        gtk_window_resize(GTK_WINDOW(Host->Native().Outer), width, 120);
        ASSERT_TRUE(PumpUntil([&] { return Tree->ClientWidth == width; })) << width;
        EXPECT_EQ(header.Columns()[2].Width(), width - 60 - 40) << width;
        EXPECT_EQ(header.Columns().TotalWidth(), width);
    }
}

// Showing the header takes its height from the rows' area, and the rows move below it.
TEST_F(TreeWindow, TheHeaderTakesItsBandFromTheRows) {
    const int32_t rows = Tree->ClientHeight;
    Tree->Header().SetOptions(Tree->Header().GetOptions() | hoVisible);
    EXPECT_EQ(Tree->ClientHeight, rows - Tree->Header().Height());
    EXPECT_EQ(Tree->GetDisplayRect(Tree->GetFirst(), NoColumn, false).Top, Tree->Header().Height());
    Tree->Header().SetOptions(Tree->Header().GetOptions() & ~hoVisible);
    EXPECT_EQ(Tree->ClientHeight, rows);
}

// A size change sizes the auto-size column to what the others leave; one that arrives while a
// size change is handled is left to it.
TEST_F(TreeWindow, ASizeChangeFillsTheAutoSizeColumnAndIgnoresOneInside) {
    Tree->SetRootNodeCount(1); // no vertical scroll bar
    TATHeader &header = Tree->Header();
    header.Columns().Add().SetWidth(60);
    header.Columns().Add().SetWidth(60);
    header.SetAutoSizeIndex(1);
    header.SetOptions(header.GetOptions() | hoVisible | hoAutoResize);
    int resizes = 0;
    Tree->OnResize = [&] {
        ++resizes;
        EXPECT_TRUE(Tree->HasTreeState(tsSizing));
        Tree->Perform(tvui::WM_SIZE); // the nested one does nothing
    };
    Tree->SetBounds(0, 0, 260, 120);
    gtk_window_resize(GTK_WINDOW(Host->Native().Outer), 260, 120);
    ASSERT_TRUE(PumpUntil([&] { return Tree->ClientWidth == 260; }));
    EXPECT_EQ(resizes, 1);
    EXPECT_FALSE(Tree->HasTreeState(tsSizing));
    EXPECT_EQ(header.Columns()[1].Width(), 260 - 60);
    Tree->OnResize = nullptr;
}

// The selection frame is drawn only while the left button is down; in the themed state it is a
// blended fill with a solid border.
TEST_F(TreeWindow, SelectionFrameWhileTheLeftButtonIsDown) {
    Tree->SelectRect = {50, 10, 150, 70};
    Tree->DoStateChange(tsDrawSelecting);
    std::vector<uint8_t> bits(200 * 120 * 4);
    zendra::TZendraPixelTarget target{bits.data(), 200, 120, 200 * 4};
    const zendra::TZendraWebColor border = ColorToWebColor(Tree->Colors().Get(SelectionRectangleBorderColor));
    auto borderPixels = [&] {
        int count = 0;
        for (int y = 12; y < 68; ++y) {
            const uint8_t *p = bits.data() + (static_cast<size_t>(y) * 200 + 50) * 4;
            count += p[0] == border.B && p[1] == border.G && p[2] == border.R;
        }
        return count;
    };
    // The selected first row is painted in the border's colour while the window has the focus, as it
    // has whenever another test leaves the pointer over it (there is no window manager).
    Tree->ClearSelection();
    {
        // No button, whatever the display's pointer is doing: other tests drag on the same display.
        tvui::TKeyEventState none(0);
        Tree->PaintTree(&target, {0, 0, 200, 120}, {0, 0}, WindowPaintOptions);
    }
    EXPECT_EQ(borderPixels(), 0);
    {
        tvui::TKeyEventState button(GDK_BUTTON1_MASK); // the left button, as a mouse event has it
        Tree->PaintTree(&target, {0, 0, 200, 120}, {0, 0}, WindowPaintOptions);
    }
    EXPECT_EQ(borderPixels(), 68 - 12);
    Tree->DoStateChange(0, tsDrawSelecting);
}

TEST_F(TreeWindow, AssignCopiesTheControlsSettingsToo) {
    TArbolixTree copy;
    Tree->TreeOptions().SetMiscOptions(Tree->TreeOptions().MiscOptions() | toToggleOnDblClick);
    Tree->Align = tvui::TAlign::alClient;
    Tree->Anchors = tvui::akLeft | tvui::akBottom;
    Tree->SetEnabled(false);
    Tree->SetShowHint(true);
    Tree->TabStop = false;
    copy.Assign(*Tree);
    EXPECT_TRUE(copy.HasMiscOption(toToggleOnDblClick));
    EXPECT_EQ(copy.Align, tvui::TAlign::alClient);
    EXPECT_EQ(copy.Anchors, tvui::akLeft | tvui::akBottom);
    EXPECT_EQ(copy.GetBorderStyle(), tvui::TBorderStyle::bsNone);
    EXPECT_FALSE(copy.GetEnabled());
    EXPECT_TRUE(copy.GetShowHint());
    EXPECT_FALSE(copy.TabStop);
    EXPECT_EQ(copy.RootNodeCount(), 5u);
}

} // namespace
