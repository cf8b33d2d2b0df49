// The option sets, colours and scroll-bar options: published bits and defaults, and what each
// setter does to a tree with a window.
#include "tree_fixture.h"
#include "treegrid/header.h"

#include <gtest/gtest.h>

using namespace arbolix;
using arbolix_test::WindowedTree;

namespace {

TEST(Options, DefaultsAndBitOrders) {
    TBaseArbolixTree tree;
    const TCustomArbolixTreeOptions &o = tree.TreeOptions();
    // Each set is checked twice. The number pins the bit positions, which the named flags alone
    // would not, as renumbering a flag would change both sides alike. For example, 580 is 512 + 64
    // + 4, one bit for each of its three flags.
    EXPECT_EQ(o.PaintOptions(), 6833u);
    EXPECT_EQ(o.PaintOptions(), toHideFocusRect | toShowButtons | toShowDropmark | toShowRoot | toShowTreeLines |
                                    toThemeAware | toUseBlendedImages);
    EXPECT_EQ(o.AnimationOptions(), 0u);
    EXPECT_EQ(o.AutoOptions(), 857u);
    EXPECT_EQ(o.AutoOptions(), toAutoDropExpand | toAutoScrollOnExpand | toAutoSort | toAutoTristateTracking |
                                   toAutoDeleteMovedNodes | toAutoChangeScale);
    EXPECT_EQ(o.SelectionOptions(), 580u);
    EXPECT_EQ(o.SelectionOptions(), toFullRowSelect | toRightClickSelect | toSimpleDrawSelection);
    EXPECT_EQ(o.MiscOptions(), 10u);
    EXPECT_EQ(o.MiscOptions(), toFullRepaintOnResize | toToggleOnDblClick);
    // These flags are not in the defaults, so the sums above say nothing about their positions.
    // Two of them share bit 11: a bit has its meaning only within its own set.
    EXPECT_EQ(toShowFilteredNodes, 1u << 19);
    EXPECT_EQ(toAutoBidiColumnOrdering, 1u << 11);
    EXPECT_EQ(toRestoreSelection, 1u << 11);
    EXPECT_EQ(toReverseFullExpandHotKey, 1u << 9);
    EXPECT_EQ(toAdvancedAnimatedToggle, 2u);
}

TEST(Options, SetterEffects) {
    struct Case {
        const char *Name;
        // A plain function pointer is enough because the lambdas capture nothing; each works on
        // the options it is given, starting from the defaults of a new tree.
        void (*Set)(TCustomArbolixTreeOptions &);
        // Exact counts since the tree's Reset, so a needless extra repaint fails as much as a
        // missing one. Setting an equal value must cost nothing, and turning theme awareness off
        // repaints both the client area and the frame.
        int Invalidations, Recreations, FrameRedraws;
    };
    const Case cases[] = {
        {"paint: hot track", [](TCustomArbolixTreeOptions &o) { o.SetPaintOptions(o.PaintOptions() | toHotTrack); }, 1,
         0, 0},
        {"paint: unchanged", [](TCustomArbolixTreeOptions &o) { o.SetPaintOptions(o.PaintOptions()); }, 0, 0, 0},
        {"paint: theme aware off",
         [](TCustomArbolixTreeOptions &o) { o.SetPaintOptions(o.PaintOptions() & ~toThemeAware); }, 1, 0, 1},
        {"auto: span columns",
         [](TCustomArbolixTreeOptions &o) { o.SetAutoOptions(o.AutoOptions() | toAutoSpanColumns); }, 1, 0, 0},
        {"auto: other bit", [](TCustomArbolixTreeOptions &o) { o.SetAutoOptions(o.AutoOptions() | toAutoExpand); }, 0,
         0, 0},
        {"misc: check support",
         [](TCustomArbolixTreeOptions &o) { o.SetMiscOptions(o.MiscOptions() | toCheckSupport); }, 1, 0, 0},
        {"misc: full repaint on resize",
         [](TCustomArbolixTreeOptions &o) { o.SetMiscOptions(o.MiscOptions() & ~toFullRepaintOnResize); }, 0, 1, 0},
        {"animation: stores only", [](TCustomArbolixTreeOptions &o) { o.SetAnimationOptions(toAnimatedToggle); }, 0, 0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WindowedTree tree;
        // Clears what construction counted, so that the numbers belong to the one setter call.
        tree.Reset();
        c.Set(tree.TreeOptions());
        EXPECT_EQ(tree.Invalidations, c.Invalidations);
        EXPECT_EQ(tree.Recreations, c.Recreations);
        EXPECT_EQ(tree.FrameRedraws, c.FrameRedraws);
    }
}

TEST(Options, FixedIndentAddsShowRootOnce) {
    TBaseArbolixTree tree;
    TCustomArbolixTreeOptions &o = tree.TreeOptions();
    // The root option is on by default and has to go first, or the next call could not show that
    // the fixed indent brings it in.
    o.SetPaintOptions(o.PaintOptions() & ~toShowRoot);
    o.SetPaintOptions(o.PaintOptions() | toFixedIndent);
    EXPECT_TRUE(tree.HasPaintOption(toShowRoot));
    // The added option is stored like any other, so taking the fixed indent away does not take it
    // back.
    o.SetPaintOptions(o.PaintOptions() & ~toFixedIndent);
    EXPECT_TRUE(tree.HasPaintOption(toShowRoot));
}

TEST(Options, SelectionSettersClearTheSelection) {
    struct Case {
        // From is applied while nothing is selected and To once a node is, so the clearing is the
        // second call's. Multi-select clears when it goes on or off, the level constraint when it
        // goes on but not when it goes off.
        uint32_t From, To;
        bool Clears;
    };
    const Case cases[] = {
        {DefaultSelectionOptions, DefaultSelectionOptions | toMultiSelect, true},
        {DefaultSelectionOptions | toMultiSelect, DefaultSelectionOptions, true},
        {DefaultSelectionOptions, DefaultSelectionOptions | toLevelSelectConstraint, true},
        {DefaultSelectionOptions | toLevelSelectConstraint, DefaultSelectionOptions, false},
        {DefaultSelectionOptions, DefaultSelectionOptions | toSiblingSelectConstraint, true},
        {DefaultSelectionOptions, DefaultSelectionOptions | toCenterScrollIntoView, false},
    };
    for (const Case &c : cases) {
        TBaseArbolixTree tree;
        tree.TreeOptions().SetSelectionOptions(c.From);
        tree.SetRootNodeCount(2);
        tree.SetSelected(tree.GetFirstNoInit(), true);
        tree.TreeOptions().SetSelectionOptions(c.To);
        EXPECT_EQ(tree.SelectedCount() == 0, c.Clears) << std::hex << c.From << " -> " << c.To;
        // The node's own state must agree with the count, so a selection that was cleared in just
        // one of the two places fails.
        EXPECT_EQ(tree.Selected(tree.GetFirstNoInit()), !c.Clears);
    }
}

TEST(Options, AssignCopiesEverySet) {
    TBaseArbolixTree a, b;
    // Every value differs from its set's default, so a set that AssignTo left out would show. The
    // object called is the source and the argument the target.
    a.TreeOptions().SetPaintOptions(toShowRoot);
    a.TreeOptions().SetAnimationOptions(toAnimatedToggle);
    a.TreeOptions().SetAutoOptions(toAutoExpand);
    a.TreeOptions().SetSelectionOptions(toMultiSelect);
    a.TreeOptions().SetMiscOptions(toCheckSupport);
    a.TreeOptions().AssignTo(b.TreeOptions());
    EXPECT_EQ(b.TreeOptions().PaintOptions(), toShowRoot);
    EXPECT_EQ(b.TreeOptions().AnimationOptions(), toAnimatedToggle);
    EXPECT_EQ(b.TreeOptions().AutoOptions(), toAutoExpand);
    EXPECT_EQ(b.TreeOptions().SelectionOptions(), toMultiSelect);
    EXPECT_EQ(b.TreeOptions().MiscOptions(), toCheckSupport);
}

TEST(Colors, DefaultsSettersAndAssign) {
    WindowedTree tree;
    TATColors &colors = tree.Colors();
    EXPECT_EQ(colors.Get(DisabledColor), clGrayText);
    EXPECT_EQ(colors.Get(UnfocusedSelectionColor), clBtnFace);
    EXPECT_EQ(colors.Get(HotColor), clWindowText);
    EXPECT_EQ(colors.Get(SelectionTextColor), clHighlightText);
    EXPECT_EQ(colors.Get(OddRowColor), 0x1FFFFFFF);
    EXPECT_EQ(colors.Get(EvenRowColor), 0x1FFFFFFF);
    tree.Reset();
    colors.Set(OddRowColor, 0x00EEEEEE);
    EXPECT_EQ(tree.Invalidations, 1);
    // This is a real change and brings the count to 2; the same value again must not raise it to
    // 3.
    colors.Set(OddRowColor, clNone); // back to the plain background
    colors.Set(OddRowColor, clNone); // unchanged: nothing
    EXPECT_EQ(tree.Invalidations, 2);
    // The border lies outside the client area, so its colour redraws the frame and leaves the
    // invalidation count at 2.
    colors.Set(BorderColor, 0x00112233);
    EXPECT_EQ(tree.FrameRedraws, 1);
    EXPECT_EQ(tree.Invalidations, 2);
    TBaseArbolixTree other;
    other.Colors().Assign(colors);
    EXPECT_EQ(other.Colors().Get(BorderColor), 0x00112233);
}

TEST(ScrollBarOptions, DefaultsAndSetters) {
    WindowedTree tree;
    TScrollBarOptions &bars = tree.ScrollBarOptions();
    EXPECT_FALSE(bars.AlwaysVisible());
    EXPECT_EQ(bars.ScrollBars(), TScrollStyle::ssBoth);
    EXPECT_EQ(bars.ScrollBarStyle(), TScrollBarStyle::sbmRegular);
    EXPECT_EQ(bars.HorizontalIncrement(), 20);
    EXPECT_EQ(bars.VerticalIncrement(), 20);
    tree.Reset();
    // Four settings change but just two window recreations are due. The total is checked once at
    // the end, so a failure does not tell which setter caused it.
    bars.SetAlwaysVisible(true);
    bars.SetScrollBars(TScrollStyle::ssVertical);
    bars.SetScrollBarStyle(TScrollBarStyle::sbm3D);
    bars.SetVerticalIncrement(7);
    EXPECT_EQ(tree.Recreations, 2);
    TBaseArbolixTree other;
    other.ScrollBarOptions().Assign(bars);
    EXPECT_TRUE(other.ScrollBarOptions().AlwaysVisible());
    EXPECT_EQ(other.ScrollBarOptions().VerticalIncrement(), 7);
    // Assign copies the settings but not the owner; otherwise a later setter on the copy would act
    // on the wrong tree.
    EXPECT_EQ(other.ScrollBarOptions().GetOwner(), &other);
}

} // namespace
