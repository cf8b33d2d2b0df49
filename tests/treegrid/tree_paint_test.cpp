// The tree painted: PaintTree of small fixed trees into pictures held against goldens (DejaVu Sans
// named for the cells' text), and the pixels that say which colours a row and a cell took.
#include "golden_fixture.h"
#include "tree_fixture.h"

#include "treegrid/columns.h"
#include "treegrid/header.h"
#include "treegrid/tree_paint.h"

#include "drawing_canvas.h"

#include "components/forms/image_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace arbolix;

namespace {

// A tree that names its cells ("Node 1.2", "Cell 1") and draws the names in its content rectangle.
class PaintedTree : public TBaseArbolixTree {
public:
    PaintedTree() {
        Font.Name = "DejaVu Sans";
        Font.Height = -12;
        Font.Color = 0x000000;
        ClientWidth = 240;
        ClientHeight = 160;
        SetDefaultNodeHeight(20);
    }
    bool HasFocus() const override { return Focused; }
    std::string Text(PArbolixNode node, TColumnIndex column) {
        if (column > 0)
            return "Cell " + std::to_string(column);
        std::string path;
        for (PArbolixNode run = node; run && run != RootNode(); run = run->Parent)
            path = std::to_string(run->Index + 1) + (path.empty() ? "" : "." + path);
        return "Node " + path;
    }
    int32_t DoGetNodeWidth(PArbolixNode node, TColumnIndex column, TCanvas *canvas) override {
        if (!canvas)
            return 60;
        LclFontToZendraFont(*canvas, Font);
        return static_cast<int32_t>(canvas->TextWidth(Text(node, column))) + 2 * TextMargin();
    }
    void DoPaintNode(TTreeCellPaintInfo &info) override {
        TCanvas &canvas = *info.Canvas;
        LclFontToZendraFont(canvas, Font);
        if (Selected(info.Node) && Focused)
            canvas.Font.Color = zendra::TZendraWebColor::White();
        const tvui::TRect &r = info.ContentRect;
        canvas.DrawTextLine(static_cast<float>(r.Left + TextMargin()), static_cast<float>(r.Top),
                            static_cast<float>(r.Width() - TextMargin()), static_cast<float>(r.Height()),
                            Text(info.Node, info.Column), 0, 5);
    }
    bool Focused = true;
};

// A picture the tree paints into with PaintTree, as the window's paint does.
struct TTreePicture {
    int32_t Width, Height;
    std::vector<uint8_t> Bits;
    TTreePicture(int32_t width, int32_t height)
        : Width(width), Height(height), Bits(static_cast<size_t>(width) * height * 4, 0) {}
    void Paint(TBaseArbolixTree &tree) {
        zendra::TZendraPixelTarget target{Bits.data(), Width, Height, Width * 4};
        tree.PaintTree(&target, {0, 0, Width, Height}, {0, 0}, WindowPaintOptions);
    }
    uint32_t At(int x, int y) const { // 0xRRGGBB
        const uint8_t *p = Bits.data() + (static_cast<size_t>(y) * Width + x) * 4;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
};

void HoldAgainstGolden(const TTreePicture &picture, const std::string &name) {
    arbolix_test::HoldAgainstGolden(picture.Bits, picture.Width, picture.Height, name);
}

// Three top-level nodes, the first expanded with two children, the second with a collapsed child.
void BuildTree(PaintedTree &tree) {
    tree.SetRootNodeCount(3);
    PArbolixNode first = tree.GetFirst();
    tree.SetChildCount(first, 2);
    tree.SetExpanded(first, true);
    tree.SetChildCount(tree.GetNextSibling(first), 1);
}

// A colour of the component library as the picture holds it.
uint32_t RGB(TColor color) {
    const zendra::TZendraWebColor c = ColorToWebColor(color);
    return (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
}

constexpr TColor Red = 0x0000FF, Blue = 0xFF0000; // 0x00BBGGRR

TEST(TreePaint, LinesButtonsAndTheFocusedSelection) {
    PaintedTree tree;
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowRootTreeLines);
    BuildTree(tree);
    PArbolixNode child = tree.GetFirstChild(tree.GetFirst());
    tree.SetSelected(child, true);
    TTreePicture picture(240, 160);
    picture.Paint(tree);
    HoldAgainstGolden(picture, "tree-lines.png");
    // The selected row (the second) is filled with the focused selection colour right of its
    // text; the rows below the five take the background.
    EXPECT_EQ(picture.At(200, 30), RGB(tree.Colors().Get(FocusedSelectionColor)));
    EXPECT_EQ(picture.At(200, 150), RGB(clWindow));
    tree.Focused = false;
    picture.Paint(tree);
    EXPECT_EQ(picture.At(200, 30), RGB(tree.Colors().Get(UnfocusedSelectionColor)));
    // At two device pixels per window pixel the same rows fill a picture twice the size.
    tree.DeviceScale = 2;
    TTreePicture doubled(480, 320);
    zendra::TZendraPixelTarget target{doubled.Bits.data(), 480, 320, 480 * 4};
    tree.PaintTree(&target, {0, 0, 240, 160}, {0, 0}, WindowPaintOptions);
    EXPECT_EQ(doubled.At(400, 60), RGB(tree.Colors().Get(UnfocusedSelectionColor)));
    EXPECT_EQ(doubled.At(400, 100), RGB(clWindow));
}

TEST(TreePaint, HiddenSelectionAndPopupMode) {
    PaintedTree tree;
    tree.Focused = false;
    BuildTree(tree);
    tree.SetSelected(tree.GetFirst(), true);
    TTreePicture picture(240, 160);
    TCustomArbolixTreeOptions &options = tree.TreeOptions();
    options.SetPaintOptions(options.PaintOptions() | toHideSelection);
    picture.Paint(tree);
    EXPECT_EQ(picture.At(200, 10), RGB(clWindow)); // not focused: no highlight
    options.SetPaintOptions(options.PaintOptions() & ~toHideSelection);
    options.SetPaintOptions(options.PaintOptions() | toPopupMode);
    picture.Paint(tree);
    EXPECT_EQ(picture.At(200, 10), RGB(tree.Colors().Get(FocusedSelectionColor))); // as if focused
    options.SetPaintOptions(options.PaintOptions() | toAlwaysHideSelection);
    picture.Paint(tree);
    EXPECT_EQ(picture.At(200, 10), RGB(clWindow));
}

TEST(TreePaint, OddAndEvenRowsAndTheUnfocusedSelection) {
    PaintedTree tree;
    tree.Focused = false;
    BuildTree(tree);
    tree.Colors().Set(OddRowColor, Red);
    tree.Colors().Set(EvenRowColor, Blue);
    tree.SetSelected(tree.GetLast(), true);
    TTreePicture picture(240, 160);
    picture.Paint(tree);
    HoldAgainstGolden(picture, "odd-even-unfocused.png");
    EXPECT_EQ(picture.At(230, 5), 0xFF0000u);  // first top-level row: odd
    EXPECT_EQ(picture.At(230, 25), 0xFF0000u); // its child shares its colour
    EXPECT_EQ(picture.At(230, 65), 0x0000FFu); // second top-level row: even
}

TEST(TreePaint, GridColumnsChecksAndImages) {
    PaintedTree tree;
    tree.Focused = false;
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().Add().SetWidth(80);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowHorzGridLines | toShowVertGridLines);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport);
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() & ~toFullRowSelect);
    tvui::TImageList images(16, 16);
    std::vector<uint8_t> square(16 * 16 * 4);
    for (size_t i = 0; i < square.size(); i += 4) {
        square[i] = 0x20;     // B
        square[i + 1] = 0xA0; // G
        square[i + 2] = 0x20; // R
        square[i + 3] = 0xFF;
    }
    images.AddPixels(square.data(), 16, 16, 16 * 4);
    tree.SetImages(&images);
    tree.OnGetImageIndex = [](TBaseArbolixTree &, PArbolixNode, TATImageKind kind, TColumnIndex column, bool &,
                              int32_t &index) {
        if (column == 0 && kind != TATImageKind::ikOverlay)
            index = 0;
    };
    tree.SetRootNodeCount(4);
    const uint8_t states[] = {csUncheckedNormal, csCheckedNormal, csMixedNormal, csCheckedNormal};
    int i = 0;
    for (PArbolixNode node = tree.GetFirst(); node; node = tree.GetNextSibling(node), ++i) {
        node->CheckType = static_cast<uint8_t>(i == 3 ? TCheckType::ctRadioButton : TCheckType::ctCheckBox);
        node->CheckState = states[i];
    }
    tree.FocusedColumn = 0;
    tree.SetSelected(tree.GetFirst(), true);
    TTreePicture picture(240, 100);
    picture.Paint(tree);
    HoldAgainstGolden(picture, "grid-checks-images.png");
    EXPECT_EQ(picture.At(22 + 18 + 8, 30), 0x20A020u); // the image after the root step, margin and check
    // The last column's vertical grid line goes while the header sizes that column itself.
    auto lastLine = [&] {
        int dots = 0;
        for (int y = 0; y < 79; ++y)
            dots += y % 20 != 19 && picture.At(239, y) != RGB(clWindow); // rows' own lines aside
        return dots;
    };
    EXPECT_GT(lastLine(), 20);
    tree.Header().SetOptions(tree.Header().GetOptions() | hoAutoResize);
    picture.Paint(tree);
    EXPECT_EQ(lastLine(), 0);
}

TEST(TreePaint, EmptyListMessageCentred) {
    PaintedTree tree;
    tree.SetEmptyListMessage("Nothing here");
    TTreePicture picture(240, 160);
    picture.Paint(tree);
    HoldAgainstGolden(picture, "empty-message.png");
    // Grey text around the middle, nothing near the edges.
    int left = 240, right = 0, top = 160, bottom = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x)
            if (picture.At(x, y) != RGB(clWindow)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_LT(left, right);
    EXPECT_NEAR((left + right) / 2, 120, 3);
    EXPECT_NEAR((top + bottom) / 2, 80, 3);
}

TEST(TreePaint, BeforeItemPaintSuppressesTheRow) {
    PaintedTree tree;
    BuildTree(tree);
    int cells = 0, afterItems = 0;
    tree.OnBeforeItemPaint = [](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &, PArbolixNode node,
                                const tvui::TRect &, bool &customDraw) { customDraw = node->Index == 0; };
    tree.OnAfterCellPaint = [&](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &, PArbolixNode, TColumnIndex,
                                const tvui::TRect &) { ++cells; };
    tree.OnAfterItemPaint = [&](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &, PArbolixNode, const tvui::TRect &) {
        ++afterItems;
    };
    TTreePicture picture(240, 160);
    picture.Paint(tree);
    // Five rows show; the first row and its first child (both index 0) are drawn by the handler.
    EXPECT_EQ(cells, 3);
    EXPECT_EQ(afterItems, 3);
    EXPECT_FALSE(tree.HasTreeState(tsPainting));
}

TEST(TreePaint, DropMarkOnTheDropTarget) {
    PaintedTree tree;
    BuildTree(tree);
    tree.Colors().Set(DropMarkColor, Red);
    tree.DropTargetNode = tree.GetLast();
    tree.LastDropMode = TDropMode::dmAbove;
    TTreePicture picture(240, 160);
    picture.Paint(tree);
    // The insertion mark at the top edge of the fifth row, in the drop mark's colour.
    int marked = 0;
    for (int y = 78; y < 84; ++y)
        for (int x = 0; x < 240; ++x)
            marked += picture.At(x, y) == 0xFF0000u;
    EXPECT_GT(marked, 100);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() & ~toShowDropmark);
    picture.Paint(tree);
    marked = 0;
    for (int y = 78; y < 84; ++y)
        for (int x = 0; x < 240; ++x)
            marked += picture.At(x, y) == 0xFF0000u;
    EXPECT_EQ(marked, 0);
}

TEST(TreePaint, ImageListsRepaintAndAreForgottenWhenGone) {
    arbolix_test::WindowedTree tree;
    auto images = std::make_unique<tvui::TImageList>(16, 16);
    tree.SetImages(images.get());
    EXPECT_EQ(tree.Invalidations, 1);
    std::vector<uint8_t> pixel(16 * 16 * 4, 0xFF);
    images->AddPixels(pixel.data(), 16, 16, 16 * 4); // a change of the list repaints the tree
    EXPECT_EQ(tree.Invalidations, 2);
    tree.SetImages(images.get()); // the same list again changes nothing
    EXPECT_EQ(tree.Invalidations, 2);
    images.reset();
    EXPECT_EQ(tree.Images(), nullptr);
    tvui::TImageList states(8, 8);
    tree.SetStateImages(&states);
    tree.SetStateImages(nullptr); // the old list's link goes with it
    const int before = tree.Invalidations;
    states.AddPixels(pixel.data(), 16, 16, 16 * 4);
    EXPECT_EQ(tree.Invalidations, before);
}

TEST(TreePaint, CheckImageIndexes) {
    EXPECT_EQ(CheckImageIndex(TCheckType::ctRadioButton, csUncheckedNormal, true, true), 2);
    EXPECT_EQ(CheckImageIndex(TCheckType::ctRadioButton, csUncheckedNormal, false, false), 4);
    EXPECT_EQ(CheckImageIndex(TCheckType::ctRadioButton, csCheckedPressed, true, false), 7);
    EXPECT_EQ(CheckImageIndex(TCheckType::ctCheckBox, csUncheckedNormal, true, false), 9);
    EXPECT_EQ(CheckImageIndex(TCheckType::ctTriStateCheckBox, csCheckedNormal, true, true), 14);
    EXPECT_EQ(CheckImageIndex(TCheckType::ctCheckBox, csCheckedNormal, false, false), 16);
    EXPECT_EQ(CheckImageIndex(TCheckType::ctCheckBox, csMixedPressed, true, false), 19);
    EXPECT_EQ(CheckImageIndex(TCheckType::ctRadioButton, csMixedNormal, false, false), 20);
    EXPECT_EQ(CheckImageIndex(TCheckType::ctNone, csCheckedNormal, true, false), -1);
}

} // namespace
