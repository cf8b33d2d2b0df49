// The hooks that fire the events: what each query answers while its event is not assigned, that an
// assigned event is fired, and the hooks that do work of their own.
#include "tree_fixture.h"

#include "treegrid/header.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace arbolix;
using arbolix_test::WindowedTree;

namespace {

// Each case pairs a hook's name with a lambda that calls it while no handler is assigned and
// compares the answer. The lambdas capture the locals by reference and run in table order on one
// tree, so a hook that wrote to a shared local would also affect later cases using it.
TEST(Hooks, DefaultsWithoutHandlers) {
    WindowedTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirst();
    zendra::TZendraDrawingCanvas canvas;
    bool ghosted = false;
    // The index, count and key start at recognisable values because their hooks take them as
    // arguments and must leave them alone. A hook that returned the right answer but overwrote
    // index would fail on the index == -1 part of its case.
    int32_t index = -1;
    uint32_t count = 7;
    uint16_t key = 13;
    tvui::TShiftState shift = 0;
    TCheckState state = csCheckedNormal;
    tvui::TPoint trackPoint;
    // Starts away from hlbDefault, so the DoGetNodeHint case passes only if the hook itself resets
    // the style.
    TATHintLineBreakStyle style = TATHintLineBreakStyle::hlbForceMultiLine;
    struct TCase {
        const char *Hook;
        std::function<bool()> AnswersDefault;
    };
    // The expected defaults differ by hook: expanding, collapsing, checking and moving are
    // allowed, while dragging and dropping are refused until a handler agrees.
    const std::vector<TCase> cases = {
        {"DoDragAllowed", [&] { return !tree.DoDragAllowed(node, 0); }},
        {"DoBeforeItemPaint", [&] { return !tree.DoBeforeItemPaint(canvas, node, {}); }},
        {"DoChecking", [&] { return tree.DoChecking(node, state); }},
        {"DoCollapsing", [&] { return tree.DoCollapsing(node); }},
        {"DoCompare", [&] { return tree.DoCompare(node, node, 0) == 0; }},
        {"DoDragOver", [&] { return !tree.DoDragOver(nullptr, 0, TDragState::dsDragMove, {}, TDropMode::dmOnNode); }},
        {"DoExpanding", [&] { return tree.DoExpanding(node); }},
        {"DoFocusChanging", [&] { return tree.DoFocusChanging(nullptr, node, 0, 0); }},
        {"DoGetCellContentMargin",
         [&] {
             return tree.DoGetCellContentMargin(node, 0) == tvui::TPoint{0, 0};
         }},
        {"DoGetImageIndex",
         [&] { return !tree.DoGetImageIndex(node, TATImageKind::ikNormal, 0, ghosted, index) && index == -1; }},
        {"DoGetNodeHint",
         [&] { return tree.DoGetNodeHint(node, 0, style).empty() && style == TATHintLineBreakStyle::hlbDefault; }},
        {"DoGetNodeExtraWidth", [&] { return tree.DoGetNodeExtraWidth(node, 0) == 0; }},
        {"DoGetNodeWidth", [&] { return tree.DoGetNodeWidth(node, 0) == 0; }},
        {"DoGetPopupMenu", [&] { return tree.DoGetPopupMenu(node, 0, {}) == nullptr; }},
        {"DoHeaderDragging", [&] { return tree.DoHeaderDragging(0); }},
        {"DoIncrementalSearch", [&] { return tree.DoIncrementalSearch(node, "a") == 0; }},
        {"DoInitChildren", [&] { return !tree.DoInitChildren(node, count) && count == 7; }},
        {"DoKeyAction", [&] { return tree.DoKeyAction(key, shift) && key == 13; }},
        {"DoNodeCopying", [&] { return tree.DoNodeCopying(node, nullptr); }},
        {"DoNodeHeightDblClickResize", [&] { return tree.DoNodeHeightDblClickResize(node, 0, 0, {}); }},
        {"DoNodeHeightTracking", [&] { return tree.DoNodeHeightTracking(node, 0, 0, trackPoint, {}); }},
        {"DoNodeMoving", [&] { return tree.DoNodeMoving(node, nullptr); }},
        {"DoPaintBackground", [&] { return !tree.DoPaintBackground(canvas, {}); }},
        {"DoGetCellIsEmpty", [&] { return tree.DoGetCellIsEmpty(node, 0); }},
    };
    // EXPECT_TRUE does not stop the loop, so one run reports each failing hook by its name.
    for (const TCase &c : cases)
        EXPECT_TRUE(c.AnswersDefault()) << c.Hook;
    // Under read-only nothing may be checked, and the event is not asked.
    bool asked = false;
    // Assigned only after the table has run, since those cases need the event empty.
    tree.OnChecking = [&](TBaseArbolixTree &, PArbolixNode, TCheckState &, bool &) { asked = true; };
    // The setter takes the whole option set, so the new flag is combined with the current ones to
    // keep them.
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    EXPECT_FALSE(tree.DoChecking(node, state));
    EXPECT_FALSE(asked);
}

// Plain notifications are checked by the names they append to a list, queries by the answer their
// handler changes.
TEST(Hooks, AssignedEventsAreFired) {
    WindowedTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirst();
    std::vector<std::string> fired;
    tree.OnChange = [&](TBaseArbolixTree &, PArbolixNode) { fired.push_back("change"); };
    tree.OnScroll = [&](TBaseArbolixTree &, int32_t, int32_t) { fired.push_back("scroll"); };
    tree.OnShowScrollBar = [&](TBaseArbolixTree &, int32_t, bool) { fired.push_back("bar"); };
    // Vetoes through the reference parameter, turning round the true that DoHeaderDragging gives
    // without a handler.
    tree.OnHeaderDragging = [&](TATHeader &, TColumnIndex, bool &allowed) { allowed = false; };
    tree.OnGetImageIndex = [](TBaseArbolixTree &, PArbolixNode, TATImageKind, TColumnIndex, bool &, int32_t &i) {
        i = 3;
    };
    tree.DoChange(node);
    tree.DoScroll(0, 1);
    tree.DoShowScrollBar(1, true);
    // Comparing the whole list checks the order too, and that no event fired twice.
    EXPECT_EQ(fired, (std::vector<std::string>{"change", "scroll", "bar"}));
    EXPECT_FALSE(tree.DoHeaderDragging(0));
    bool ghosted = false;
    int32_t index = -1;
    tree.DoGetImageIndex(node, TATImageKind::ikNormal, 0, ghosted, index);
    EXPECT_EQ(index, 3);
}

// The first argument of DoStateChange holds the states to enter, the second those to leave. The
// count goes 1, 1, 2: entering fires, entering again does not, leaving fires.
TEST(Hooks, StateChangesFireOnlyForRealChanges) {
    int fired = 0; // outlives the tree, whose destruction changes its states once more
    WindowedTree tree;
    tree.OnStateChange = [&](TBaseArbolixTree &t, TArbolixTreeStates, TArbolixTreeStates) {
        ++fired;
        (void)t.TreeStates(); // the handler runs under the lock and may read the states
    };
    tree.DoStateChange(tsScrolling);
    EXPECT_EQ(fired, 1);
    tree.DoStateChange(tsScrolling); // already set, nothing left
    EXPECT_EQ(fired, 1);
    tree.DoStateChange(0, tsScrolling);
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(tree.HasTreeState(tsScrolling));
}

TEST(Hooks, PopupMenuWalksUpToTheTopLevel) {
    WindowedTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode top = tree.GetFirst();
    tree.SetChildCount(top, 1);
    PArbolixNode child = tree.GetFirstChild(top);
    std::vector<PArbolixNode> asked;
    // The handler records the node and supplies no menu, so the search has no reason to stop
    // early.
    tree.OnGetPopupMenu = [&](TBaseArbolixTree &, PArbolixNode node, TColumnIndex, tvui::TPoint, bool &,
                              tvui::TPopupMenu *&) { asked.push_back(node); };
    EXPECT_EQ(tree.DoGetPopupMenu(child, 0, {}), nullptr);
    // The child is asked first, then its parent, and nothing above the top-level node.
    EXPECT_EQ(asked, (std::vector<PArbolixNode>{child, top}));
    asked.clear();
    // Without a node there is no parent to climb to, yet the event is still fired once, with null.
    tree.DoGetPopupMenu(nullptr, 0, {});
    EXPECT_EQ(asked, (std::vector<PArbolixNode>{nullptr}));
}

TEST(Hooks, FreeingForgetsTheNode) {
    WindowedTree tree;
    tree.SetRootNodeCount(2);
    PArbolixNode node = tree.GetFirst();
    // All three references point at the node about to be freed; any left behind would dangle.
    tree.HotNode = tree.DropTargetNode = tree.LastChangedNode = node;
    tree.DeleteNode(node);
    EXPECT_EQ(tree.HotNode, nullptr);
    EXPECT_EQ(tree.DropTargetNode, nullptr);
    EXPECT_EQ(tree.LastChangedNode, nullptr);
}

TEST(Hooks, FocusingScrollsTheNodeIntoView) {
    WindowedTree tree;
    tree.ClientWidth = 200;
    tree.ClientHeight = 100;
    tree.SetDefaultNodeHeight(20);
    tree.SetRootNodeCount(20);
    PArbolixNode last = tree.GetLast();
    tree.DoFocusNode(last, true);
    EXPECT_EQ(tree.FocusedNode, last);
    // Twenty rows of 20 are 400 high, so showing the last row's bottom in a client of 100 needs an
    // offset of 100 - 400 = -300.
    EXPECT_EQ(tree.OffsetY(), -300);
    EXPECT_EQ(tree.RangeAnchor, last); // nothing selected: the anchor follows the focus
    // Assigned after the first focus change, which had to succeed so that there is a focused node
    // to keep.
    tree.OnFocusChanging = [](TBaseArbolixTree &, PArbolixNode, PArbolixNode, TColumnIndex, TColumnIndex,
                              bool &allowed) { allowed = false; };
    tree.DoFocusNode(tree.GetFirst(), true);
    EXPECT_EQ(tree.FocusedNode, last);
}

} // namespace
