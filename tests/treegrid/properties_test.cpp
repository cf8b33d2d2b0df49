// The tree's published properties (defaults and setter effects) and the geometry helpers that
// painting and dropping share.
#include "tree_fixture.h"
#include "treegrid/header.h"
#include "treegrid/tree_geometry.h"
#include "picture_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace arbolix;
using arbolix_test::WindowedTree;

namespace {

// Pins the values of a freshly constructed tree. Other tests build on some of them, such as the
// indent of 18, the height of 25 and the margin of 4, so a changed default shows up here first.
TEST(Properties, ConstructorDefaults) {
    TBaseArbolixTree tree;
    EXPECT_EQ(tree.DefaultNodeHeight(), 25u); // not the 24 that the standard density would give
    EXPECT_EQ(tree.Indent(), 18);
    EXPECT_EQ(tree.Margin(), 4);
    EXPECT_EQ(tree.TextMargin(), 4);
    EXPECT_EQ(tree.DragHeight, 350);
    EXPECT_EQ(tree.DragWidth, 200);
    EXPECT_EQ(tree.ButtonStyle(), TATButtonStyle::bsRectangle);
    EXPECT_EQ(tree.CheckImageKind(), TATCheckImageKind::ckSystem);
    EXPECT_EQ(tree.AnimationDuration(), 200u);
    // A duration of 200 does not mean that animation is on: construction leaves the animation
    // options empty, while calling SetAnimationDuration with a positive value switches the toggle
    // animation on, as ValueSideEffects checks.
    EXPECT_EQ(tree.TreeOptions().AnimationOptions(), 0u); // the options keep their published default
    EXPECT_EQ(tree.AutoExpandDelay, 1000u);
    EXPECT_EQ(tree.AutoScrollDelay, 1000u);
    EXPECT_EQ(tree.AutoScrollInterval, 1u);
    EXPECT_EQ(tree.DefaultPasteMode, TATAddMode::amAddChildLast);
    EXPECT_EQ(tree.HintMode, TATHintMode::hmTooltip);
    EXPECT_EQ(tree.IncrementalSearch(), TATIncrementalSearch::isNone);
    EXPECT_EQ(tree.IncrementalSearchStart, TATSearchStart::ssFocusedNode);
    EXPECT_EQ(tree.IncrementalSearchTimeout, 1000u);
    EXPECT_EQ(tree.NodeAlignment(), TATNodeAlignment::naProportional);
    EXPECT_EQ(tree.SelectionBlendFactor, 128);
    EXPECT_EQ(tree.SelectionCurveRadius(), 0u);
    EXPECT_EQ(tree.LineMode(), TATLineMode::lmNormal);
    EXPECT_EQ(tree.Alignment(), TAlignment::taLeftJustify);
    EXPECT_FALSE(tree.WantTabs);
    EXPECT_EQ(tree.GetButtonSize(), 13);
}

// Runs each setter on a fresh tree and counts the repaints and scroll bar updates it asks for. The
// same setter appears under several conditions to show when it must stay quiet: while loading,
// inside an update, or without a window.
TEST(Properties, SetterRepaints) {
    // The state the tree is put into before the setter runs. Plain means a windowed tree that is
    // neither loading nor updating.
    enum Condition { Plain, Loading, Updating, NoWindow };
    struct Case {
        const char *Name;
        std::function<void(WindowedTree &)> Set;
        Condition When;
        // Exact counts, not minimums: a setter that repaints twice fails just as one that does not
        // repaint.
        int Invalidations, ScrollBarUpdates;
    };
    // A setter needs a value that differs from the default to have an effect, such as an indent of
    // 24 against 18 or a margin of 6 against 4. The case named "same" passes the value already
    // held and expects nothing. In this table only the indent touches the scroll bars, because it
    // changes how wide the content is.
    const Case cases[] = {
        {"Alignment", [](WindowedTree &t) { t.SetAlignment(TAlignment::taCenter); }, Plain, 1, 0},
        {"Alignment loading", [](WindowedTree &t) { t.SetAlignment(TAlignment::taCenter); }, Loading, 0, 0},
        {"ButtonStyle", [](WindowedTree &t) { t.SetButtonStyle(TATButtonStyle::bsTriangle); }, Plain, 1, 0},
        {"CheckImageKind", [](WindowedTree &t) { t.SetCheckImageKind(TATCheckImageKind::ckDark); }, Plain, 1, 0},
        {"CheckImageKind updating", [](WindowedTree &t) { t.SetCheckImageKind(TATCheckImageKind::ckDark); }, Updating,
         0, 0},
        {"CheckImageKind loading", [](WindowedTree &t) { t.SetCheckImageKind(TATCheckImageKind::ckDark); }, Loading, 0,
         0},
        {"CheckImageKind no window", [](WindowedTree &t) { t.SetCheckImageKind(TATCheckImageKind::ckDark); }, NoWindow,
         0, 0},
        {"EmptyListMessage", [](WindowedTree &t) { t.SetEmptyListMessage("Nothing here"); }, Plain, 1, 0},
        {"EmptyListMessage same", [](WindowedTree &t) { t.SetEmptyListMessage(""); }, Plain, 0, 0},
        {"ImagesWidth", [](WindowedTree &t) { t.SetImagesWidth(20); }, Plain, 1, 0},
        {"StateImagesWidth", [](WindowedTree &t) { t.SetStateImagesWidth(20); }, Plain, 1, 0},
        {"Indent", [](WindowedTree &t) { t.SetIndent(24); }, Plain, 1, 1},
        {"Indent updating", [](WindowedTree &t) { t.SetIndent(24); }, Updating, 0, 0},
        {"Indent loading", [](WindowedTree &t) { t.SetIndent(24); }, Loading, 0, 0},
        {"Indent no window", [](WindowedTree &t) { t.SetIndent(24); }, NoWindow, 0, 0},
        {"LineMode", [](WindowedTree &t) { t.SetLineMode(TATLineMode::lmBands); }, Plain, 1, 0},
        {"Margin", [](WindowedTree &t) { t.SetMargin(6); }, Plain, 1, 0},
        {"TextMargin", [](WindowedTree &t) { t.SetTextMargin(6); }, Plain, 1, 0},
        {"NodeAlignment", [](WindowedTree &t) { t.SetNodeAlignment(TATNodeAlignment::naFromTop); }, Plain, 1, 0},
        {"NodeAlignment loading", [](WindowedTree &t) { t.SetNodeAlignment(TATNodeAlignment::naFromTop); }, Loading, 0,
         0},
        {"SelectionCurveRadius", [](WindowedTree &t) { t.SetSelectionCurveRadius(4); }, Plain, 1, 0},
        {"AnimationDuration", [](WindowedTree &t) { t.SetAnimationDuration(0); }, Plain, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A new tree per case, so that neither a changed value nor an open update or loading state
        // carries over into the next case.
        WindowedTree tree;
        // Set before loading or updating begins, because BeginUpdate behaves differently without a
        // window: it then switches no redrawing off.
        tree.Windowed = c.When != NoWindow;
        if (c.When == Loading)
            tree.BeginLoading();
        if (c.When == Updating)
            tree.BeginUpdate();
        // Reset after the condition has been set up, so that the counters hold only what the
        // setter itself causes.
        tree.Reset();
        // The update or loading is deliberately still open when the counters are read. Repaints
        // that closing it would bring are not part of the expected numbers.
        c.Set(tree);
        EXPECT_EQ(tree.Invalidations, c.Invalidations);
        EXPECT_EQ(tree.ScrollBarUpdates, c.ScrollBarUpdates);
    }
}

TEST(Properties, ValueSideEffects) {
    TBaseArbolixTree tree;
    // A duration of zero leaves the toggle animation off, and a positive one, as below, turns the
    // option on. The two are linked through the setter, so the option need not be set separately.
    tree.SetAnimationDuration(0);
    EXPECT_EQ(tree.TreeOptions().AnimationOptions() & toAnimatedToggle, 0u);
    tree.SetAnimationDuration(150);
    EXPECT_NE(tree.TreeOptions().AnimationOptions() & toAnimatedToggle, 0u);
    EXPECT_EQ(tree.AnimationDuration(), 150u);

    tree.SetRootNodeCount(4);
    // The range before the change is the reference, so the check holds for whatever height the
    // four nodes add up to: only the 30 of bottom space may be added.
    const uint32_t range = tree.RangeY();
    tree.SetBottomSpace(30);
    EXPECT_EQ(tree.RangeY(), range + 30);

    // The default mode is isNone, so another mode is set first to make the return to isNone a real
    // change.
    tree.SetIncrementalSearch(TATIncrementalSearch::isAll);
    // Planted by hand to stand for a search in progress. Switching the search off must forget both
    // this node and the typed text, or a later search would start from stale state.
    tree.LastSearchNode = tree.GetFirstNoInit();
    tree.SetIncrementalSearch(TATIncrementalSearch::isNone);
    EXPECT_EQ(tree.LastSearchNode, nullptr);
    EXPECT_TRUE(tree.SearchText().empty());
}

TEST(Geometry, ButtonSizeAndNodeAnchor) {
    // 13 is kept and 26 comes out as 25: an odd size has a middle pixel on which the button's sign
    // and the tree lines can meet.
    EXPECT_EQ(ButtonSize(13), 13);
    EXPECT_EQ(ButtonSize(26), 25);
    struct Case {
        TATNodeAlignment Alignment;
        uint32_t Height;
        uint8_t Align;
        bool Buttons;
        int32_t Anchor;
    };
    // From the bottom the anchor is height less align, 25 - 8 = 17; from the top it is align
    // itself, with or without buttons. Proportional alignment takes align as a percentage, of the
    // full height without buttons and of the height less the button with them, then adds half the
    // button. That keeps the button inside the node at either extreme.
    const Case cases[] = {
        {TATNodeAlignment::naFromBottom, 25, 8, false, 17},    {TATNodeAlignment::naFromTop, 25, 8, true, 8},
        {TATNodeAlignment::naProportional, 25, 50, false, 13}, // 12.5 rounds up
        {TATNodeAlignment::naProportional, 25, 50, true, 12},  // (25 - 13) / 2 + 6: the button centred
        {TATNodeAlignment::naProportional, 40, 25, true, 13},  // 27 / 4 = 6.75 -> 7, + 6
        {TATNodeAlignment::naProportional, 40, 0, false, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NodeAnchor(c.Alignment, c.Height, c.Align, c.Buttons, 13), c.Anchor)
            << int(c.Alignment) << " " << c.Height << " " << int(c.Align);
    EXPECT_EQ(ButtonTop(12, 13), 5); // anchor less half the height, one more for odd heights
    EXPECT_EQ(ButtonTop(12, 12), 6);

    TBaseArbolixTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirst();
    // The node is 25 high with the default alignment of 50 percent and has room for buttons, so
    // this is the fourth row of the table above: 12 and not 13.
    EXPECT_EQ(tree.GetNodeAlignment(node), 12);
    tree.SetNodeAlignment(TATNodeAlignment::naFromBottom);
    // The node's stored 50 is not converted when the mode changes. It is now read as pixels from
    // the bottom, so the anchor comes out at -25, above the node's top edge.
    EXPECT_EQ(tree.GetNodeAlignment(node), 25 - 50);
}

TEST(Geometry, ImagePlacement) {
    // Passed in and changed by each call: placing an image takes its width and a gap of 2 off the
    // side it was placed on, so the next image or the text starts from what is left.
    tvui::TRect remaining{10, 0, 110, 20};
    // The image sits at the left end, x 10 to 26, and is centred on the anchor: 100 + 10 - 16 / 2
    // = 102. The row's top comes from the argument and not from the rectangle, whose own vertical
    // extent is left alone.
    EXPECT_EQ(PlaceImage({16, 16}, remaining, 100, 10, false), (tvui::TRect{10, 102, 26, 118}));
    EXPECT_EQ(remaining, (tvui::TRect{28, 0, 110, 20}));
    // Right to left, the image takes the right end: 110 - 16 = 94. The odd height of 15 is halved
    // downwards, so the top is 10 - 7 = 3, and the remaining right edge moves to 94 - 2 = 92.
    EXPECT_EQ(PlaceImage({16, 15}, remaining, 0, 10, true), (tvui::TRect{94, 3, 110, 18}));
    EXPECT_EQ(remaining, (tvui::TRect{28, 0, 92, 20}));
}

TEST(Geometry, TreeLinePieces) {
    // x 100, y 40, height 20, anchor 10, indent 18: mid 109, bottom 60, anchor y 50, far 118 (100
    // reversed).
    using P = TLinePiece;
    // An expected piece reads as: vertical or not, the fixed coordinate, then the start and end
    // along the other axis. P{true, 109, 50, 60} is thus a vertical at x 109 from y 50 to y 60.
    struct Case {
        TATLineType Type;
        bool Reverse;
        std::vector<P> Pieces;
    };
    // Reversal changes only what depends on the side. Horizontals from the middle run to 100
    // instead of 118, so their end is smaller than their start, and a left line moves from x 100
    // to x 118. The bottom line of ltLeftBottom spans the whole indent and is the same both ways.
    const Case cases[] = {
        {TATLineType::ltNone, false, {}},
        {TATLineType::ltBottomRight, false, {P{true, 109, 50, 60}, P{false, 50, 109, 118}}},
        {TATLineType::ltBottomRight, true, {P{true, 109, 50, 60}, P{false, 50, 109, 100}}},
        {TATLineType::ltTopDown, false, {P{true, 109, 40, 60}}},
        {TATLineType::ltTopDownRight, false, {P{true, 109, 40, 60}, P{false, 50, 109, 118}}},
        {TATLineType::ltRight, false, {P{false, 50, 109, 118}}},
        {TATLineType::ltTopRight, false, {P{true, 109, 40, 50}, P{false, 50, 109, 118}}},
        {TATLineType::ltLeft, false, {P{true, 100, 40, 60}}},
        {TATLineType::ltLeft, true, {P{true, 118, 40, 60}}},
        {TATLineType::ltLeftBottom, false, {P{true, 100, 40, 60}, P{false, 60, 100, 118}}},
        {TATLineType::ltLeftBottom, true, {P{true, 118, 40, 60}, P{false, 60, 100, 118}}},
    };
    for (const Case &c : cases) {
        const TLinePieces got = LineImagePieces(c.Type, 100, 40, 20, 10, 18, c.Reverse);
        // The pieces lie in fixed storage of which only the first Count entries are meaningful, so
        // just those are copied for the comparison.
        std::vector<P> pieces(got.Pieces.begin(), got.Pieces.begin() + got.Count);
        EXPECT_EQ(pieces, c.Pieces) << int(c.Type) << " reverse " << c.Reverse;
    }
    // An odd indent has no whole middle: 17 / 2 = 8.5 goes up to 9, the same column that an indent
    // of 18 gives.
    EXPECT_EQ(LineImagePieces(TATLineType::ltTopDown, 0, 0, 10, 5, 17, false).Pieces[0].At, 9); // round(8.5)
}

TEST(Geometry, DropModes) {
    // Rows 100 to 120, so the middle is y 110. The calls below go through the decisions in their
    // order of precedence.
    const tvui::TRect node{0, 100, 200, 120};
    // The first flag wins over everything: without a node under the point, the other two flags do
    // not matter.
    EXPECT_EQ(DropModeFor(false, true, true, 105, node), TDropMode::dmNowhere);
    EXPECT_EQ(DropModeFor(true, true, true, 105, node), TDropMode::dmOnNode);   // on the label or an image
    EXPECT_EQ(DropModeFor(true, false, false, 105, node), TDropMode::dmOnNode); // no drop mark
    EXPECT_EQ(DropModeFor(true, false, true, 105, node), TDropMode::dmAbove);
    // The middle row itself already counts as the lower half, so there is no gap between above and
    // below.
    EXPECT_EQ(DropModeFor(true, false, true, 110, node), TDropMode::dmBelow);
}

TEST(Geometry, OddAndEvenRowColours) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(3);
    PArbolixNode first = tree.GetFirst();
    tree.SetChildCount(first, 1);
    PArbolixNode child = tree.GetFirstChild(first);
    PArbolixNode second = tree.GetNextSibling(first);
    PArbolixNode third = tree.GetNextSibling(second);
    // Read before any row colour is set. The second row must fall back to this colour as long as
    // only the odd row colour is given.
    const TColor background = tree.Colors().BackgroundColor();
    tree.Colors().Set(OddRowColor, 0x00112233);
    // The first and third rows (even indexes) are the odd rows; children share their ancestor's.
    EXPECT_EQ(tree.RowColor(first), 0x00112233);
    EXPECT_EQ(tree.RowColor(child), 0x00112233);
    EXPECT_EQ(tree.RowColor(second), background);
    EXPECT_EQ(tree.RowColor(third), 0x00112233);
    // Setting the second colour replaces the fallback to the background.
    tree.Colors().Set(EvenRowColor, 0x00445566);
    EXPECT_EQ(tree.RowColor(second), 0x00445566);
}

} // namespace

namespace {

TEST(Properties, OutermostUpdateSwitchesRedrawingOffAndOn) {
    // This tree records each switch of window redrawing as a bool, so both the number and the
    // order of the switches can be checked.
    WindowedTree tree;
    tree.BeginUpdate();
    tree.BeginUpdate();
    tree.SetCheckImageKind(TATCheckImageKind::ckLight); // repaints nothing inside the update
    tree.EndUpdate();
    // After the inner EndUpdate one level is still open, so redrawing has been switched off once
    // and not yet on again. Switching it on here would let a half-finished state be painted.
    EXPECT_EQ(tree.RedrawSwitches, std::vector<bool>{false});
    tree.EndUpdate();
    EXPECT_EQ(tree.RedrawSwitches, (std::vector<bool>{false, true}));
    // Without a window there is nothing to switch: the pair below must add no entry, and the list
    // stays at the two from before.
    tree.Windowed = false;
    tree.BeginUpdate();
    tree.EndUpdate();
    EXPECT_EQ(tree.RedrawSwitches.size(), 2u);
}

} // namespace

namespace {

TEST(Properties, OperationsResetTheCancelOnlyAtTheFirstLevel) {
    TBaseArbolixTree tree;
    // One entry per event: true for a start and false for an end, with the kind of operation. This
    // makes the nesting order visible.
    std::vector<std::pair<bool, TATOperationKind>> fired;
    tree.OnStartOperation = [&](TBaseArbolixTree &, TATOperationKind k) { fired.push_back({true, k}); };
    tree.OnEndOperation = [&](TBaseArbolixTree &, TATOperationKind k) { fired.push_back({false, k}); };
    tree.CancelOperation(); // outside an operation: nothing to cancel
    EXPECT_FALSE(tree.OperationCanceled());
    // The first level clears any old cancel request as it opens. Nested levels must not, otherwise
    // an inner step could wipe out the user's request to stop the outer operation.
    tree.StartOperation(TATOperationKind::okSortTree);
    tree.CancelOperation();
    EXPECT_TRUE(tree.OperationCanceled());
    tree.StartOperation(TATOperationKind::okSortNode); // a nested one keeps the request
    EXPECT_TRUE(tree.OperationCanceled());
    tree.EndOperation(TATOperationKind::okSortNode);
    tree.EndOperation(TATOperationKind::okSortTree);
    // Once the last level is closed the request is gone, and the new operation below starts
    // without it.
    EXPECT_FALSE(tree.OperationCanceled());
    tree.StartOperation(TATOperationKind::okAutoFitColumns);
    EXPECT_FALSE(tree.OperationCanceled());
    tree.EndOperation(TATOperationKind::okAutoFitColumns);
    // Three operations with a start and an end each. The cancel calls raise no events of their
    // own.
    EXPECT_EQ(fired.size(), 6u);
    // Entry 1 is the nested start: it comes after the outer start and before either end.
    EXPECT_EQ(fired[1], std::make_pair(true, TATOperationKind::okSortNode));
    EXPECT_EQ(tree.OperationCount(), 0u);
}

TEST(Properties, PermissionQueries) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirst();
    tree.Header().Columns().Add();
    tree.Header().Columns().Add();
    // The new flag is combined with the column's existing options, so that the column stays
    // otherwise as created. Only fixed columns offer the splitter.
    tree.Header().Columns()[1].SetOptions(tree.Header().Columns()[1].Options() | coFixed);
    // Several conditions have to hold together: the option, an existing fixed column and a node.
    // Each call here breaks one of them, and the one call that meets all of them must succeed.
    EXPECT_FALSE(tree.CanSplitterResizeNode({}, node, 1)); // the option is off
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toNodeHeightResize);
    EXPECT_TRUE(tree.CanSplitterResizeNode({}, node, 1));
    EXPECT_FALSE(tree.CanSplitterResizeNode({}, node, 0)); // not fixed
    EXPECT_FALSE(tree.CanSplitterResizeNode({}, node, 2)); // no such column
    EXPECT_FALSE(tree.CanSplitterResizeNode({}, nullptr, 1));
    // The handler is asked after the built-in conditions and can take the permission away,
    // although option, column and node are all in order.
    tree.OnCanSplitterResizeNode = [](TBaseArbolixTree &, tvui::TPoint, PArbolixNode, TColumnIndex, bool &allowed) {
        allowed = false;
    };
    EXPECT_FALSE(tree.CanSplitterResizeNode({}, node, 1));

    // Without a handler the cell counts as empty.
    EXPECT_TRUE(tree.DoGetCellIsEmpty(node, 0));
    // For column 1 the handler reports false, which overrides the default answer.
    tree.OnGetCellIsEmpty = [](TBaseArbolixTree &, PArbolixNode, TColumnIndex column, bool &empty) {
        empty = column != 1;
    };
    EXPECT_FALSE(tree.DoGetCellIsEmpty(node, 1));

    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoScroll);
    EXPECT_FALSE(tree.CanAutoScroll()); // no button held, no drag
    // The option alone is not enough; a held left button, here set directly as a state, is one
    // that allows scrolling.
    tree.DoStateChange(tsLeftButtonDown);
    EXPECT_TRUE(tree.CanAutoScroll());
    // The button state is still set, so the refusal now comes from the option alone.
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() & ~toAutoScroll);
    EXPECT_FALSE(tree.CanAutoScroll());
}

TEST(Properties, ChangeScaleFollowsTheAutoScaleOption) {
    TBaseArbolixTree tree;
    // From 96 to 144 the factor is 1.5, so 25 becomes 37.5 and is stored as the whole number 38.
    tree.ChangeScale(144, 96);
    EXPECT_EQ(tree.DefaultNodeHeight(), 38u); // 37.5 rounded
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() & ~toAutoChangeScale);
    // With the option off the height must not move. Scaling back would have given about 25.
    tree.ChangeScale(96, 144);
    EXPECT_EQ(tree.DefaultNodeHeight(), 38u);
}

} // namespace

namespace {

// A tree whose focus the test sets.
class FocusTree : public TBaseArbolixTree {
public:
    // Replaces the check of the real keyboard focus, so that the row painting can be driven into
    // either selection colour without a window.
    bool HasFocus() const override { return Focus; }
    bool Focus = false;
};

TEST(Geometry, RowBackgroundSelectionAndEraseActions) {
    FocusTree tree;
    tree.SetRootNodeCount(2);
    PArbolixNode first = tree.GetFirst();
    PArbolixNode second = tree.GetNextSibling(first);
    // The selection colours differ from each other and from the row colour, so that a single pixel
    // tells which of them was used: blue for focused, green for unfocused.
    tree.Colors().Set(OddRowColor, 0x000000FF); // red, as 0x00BBGGRR
    tree.Colors().Set(FocusedSelectionColor, 0x00FF0000);
    tree.Colors().Set(FocusedSelectionBorderColor, 0x00FF0000);
    tree.Colors().Set(UnfocusedSelectionColor, 0x0000FF00);
    tree.Colors().Set(UnfocusedSelectionBorderColor, 0x0000FF00);
    tree.Colors().Set(GridLineColor, 0x00000000);
    tree.SetSelected(second, true);
    arbolix_test::TPicture picture(40, 20);
    // Packs a pixel as 0xRRGGBB, the reverse of the byte order in which the tree's colours are
    // given: 0x000000FF set on the tree reads back here as 0xFF0000.
    auto rgb = [&](int x, int y) {
        const uint8_t *p = picture.At(x, y);
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) { tree.PaintRowBackground(c, first, {0, 0, 40, 10}, true); });
    EXPECT_EQ(rgb(20, 5), 0xFF0000u); // the first row is an odd row

    // Selected, full width: focused and unfocused selection colours; the grid line at the bottom.
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) { tree.PaintRowBackground(c, second, {0, 0, 40, 10}, true); });
    // The tree has no focus yet, so the selected row shows the unfocused green.
    EXPECT_EQ(rgb(20, 5), 0x00FF00u);
    tree.Focus = true;
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowHorzGridLines);
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) { tree.PaintRowBackground(c, second, {0, 0, 40, 10}, true); });
    EXPECT_EQ(rgb(20, 5), 0x0000FFu);
    EXPECT_EQ(rgb(20, 0), 0x0000FFu); // the border covers the outermost pixels
    // The grid line takes the last of the ten pixel rows and is drawn over the selection's border,
    // which would otherwise show blue here.
    EXPECT_EQ(rgb(20, 9), 0x000000u);
    // Not full width, or blended: the background only.
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) { tree.PaintRowBackground(c, second, {0, 0, 40, 10}, false); });
    // The node is still selected, but the last argument is now false, so no selection colour is
    // laid over the row.
    EXPECT_EQ(rgb(20, 5), 0xFFFFFFu);

    // The handler's colour wins over the row colours; eaNone paints nothing; the after event fires.
    int after = 0;
    tree.OnAfterItemErase = [&](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &, PArbolixNode, const tvui::TRect &) {
        ++after;
    };
    tree.OnBeforeItemErase = [](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &, PArbolixNode, const tvui::TRect &,
                                TColor &color, TATEraseAction &action) {
        color = 0x00808080;
        action = TATEraseAction::eaColor;
    };
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) { tree.PaintRowBackground(c, first, {0, 0, 40, 10}, true); });
    EXPECT_EQ(rgb(20, 5), 0x808080u);
    // The row is selected, yet eaNone suppresses the fill, and the pixel keeps the white with
    // which each Paint begins.
    tree.OnBeforeItemErase = [](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &, PArbolixNode, const tvui::TRect &,
                                TColor &, TATEraseAction &action) { action = TATEraseAction::eaNone; };
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) { tree.PaintRowBackground(c, second, {0, 0, 40, 10}, true); });
    EXPECT_EQ(rgb(20, 5), 0xFFFFFFu);
    // One call for eaColor and one for eaNone: the event comes even when nothing was filled.
    EXPECT_EQ(after, 2);
}

} // namespace

namespace {

TEST(Geometry, LineImagesDrawDottedOnTheirPieces) {
    TBaseArbolixTree tree; // indent 18
    arbolix_test::TPicture picture(40, 30);
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) {
        // The lines take the colour of the brush, so it is set to black to stand out from the
        // white ground.
        c.Brush.Color = zendra::TZendraWebColor::Black();
        tree.DrawLineImage(c, 0, 0, 30, 15, TATLineType::ltTopDownRight, false);
    });
    // The vertical at x 9 over the whole row and the horizontal at y 15 from it to the indent's
    // end, on whole pixels (the canvas's dots are finer than a pixel; its round caps may touch
    // the pixel past each end), nothing elsewhere.
    int onLines = 0, elsewhere = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Dots are antialiased, so a pixel counts as drawn once it is clearly darker than
            // white, not only when it is black.
            const bool drawn = picture.At(x, y)[0] < 200;
            // The horizontal runs from x 9 to 18; columns 8 and 18 are allowed for the round caps
            // at its ends.
            const bool line = x == 9 || (y == 15 && x >= 8 && x <= 18);
            (line ? onLines : elsewhere) += drawn ? 1 : 0;
        }
    // 30 pixels of the vertical and at least 8 more from the horizontal. The pixel at x 9, y 15
    // belongs to both lines but is counted once.
    EXPECT_GE(onLines, 30 + 8);
    EXPECT_EQ(elsewhere, 0);
}

} // namespace
