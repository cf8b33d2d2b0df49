// Selection, check states and the keyboard: the sorted selection array and its constraints,
// click, range and rubber-band selection, tri-state propagation and radio buttons, the delayed
// change report, and tables of key sequences with the selection and focus they leave.
#include "named_tree.h"
#include "tree_fixture.h"
#include "treegrid/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace arbolix;
using namespace tvui;

using arbolix_test::NamedTree;

namespace {

// The selection is kept as an array sorted by node address, not by tree order, so that a node can
// be found by binary search. Adding one node, adding a batch and removing all have to keep it that
// way.
TEST(Selection, ArrayStaysSortedWithoutDuplicates) {
    NamedTree tree;
    std::vector<PArbolixNode> all;
    for (PArbolixNode node = tree.GetFirst(); node; node = tree.GetNext(node))
        all.push_back(node);
    // The batch is fed in backwards and holds one node twice, and that node is also selected
    // beforehand. Duplicates inside the batch and against the existing selection are therefore
    // both covered.
    std::vector<PArbolixNode> batch(all.rbegin(), all.rend());
    batch.push_back(all[2]); // a duplicate
    tree.AddToSelection(all[2]);
    tree.AddToSelection(batch.data(), static_cast<uint32_t>(batch.size()));
    std::vector<PArbolixNode> array = tree.SelectionArray();
    EXPECT_EQ(array.size(), all.size());
    EXPECT_EQ(tree.SelectedCount(), all.size());
    EXPECT_TRUE(std::is_sorted(array.begin(), array.end()));
    EXPECT_EQ(std::adjacent_find(array.begin(), array.end()), array.end());
    tree.RemoveFromSelection(all[3]);
    // Removing a node that is no longer selected must change nothing: the count below falls by
    // one, not by two.
    tree.RemoveFromSelection(all[3]);
    EXPECT_EQ(tree.SelectedCount(), all.size() - 1);
    array = tree.SelectionArray();
    EXPECT_FALSE(std::binary_search(array.begin(), array.end(), all[3]));
    tree.ClearSelection();
    EXPECT_EQ(tree.SelectedCount(), 0u);
    // Clearing also moves the starting point for Shift ranges back to the focused node, so that a
    // later range does not start from a node of the old selection.
    EXPECT_EQ(tree.RangeAnchor, tree.FocusedNode);
}

// Tree order spans several blocks of node memory (a few ascending runs); reversed and shuffled
// batches have many.
TEST(Selection, LargeBatchesInAnyOrderStaySorted) {
    TBaseArbolixTree tree;
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    // Enough nodes to fill several memory blocks, so that tree order and address order can differ.
    tree.SetRootNodeCount(40000);
    std::vector<PArbolixNode> inOrder;
    for (PArbolixNode node = tree.GetFirst(); node; node = tree.GetNext(node))
        inOrder.push_back(node);
    std::vector<PArbolixNode> reversed(inOrder.rbegin(), inOrder.rend()), shuffled = inOrder, doubled = inOrder;
    // The fixed seed gives the same order on each run, so a failure can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // The first 100 nodes appear twice. The batch has 40100 entries, but only 40000 may end up
    // selected.
    doubled.insert(doubled.end(), inOrder.begin(), inOrder.begin() + 100);
    // The list holds pointers so that the large vectors are not copied.
    for (const auto *batch : {&inOrder, &reversed, &shuffled, &doubled}) {
        tree.AddToSelection(batch->data(), static_cast<uint32_t>(batch->size()), true);
        const std::vector<PArbolixNode> array = tree.SelectionArray();
        EXPECT_EQ(array.size(), inOrder.size());
        EXPECT_EQ(tree.SelectedCount(), inOrder.size());
        EXPECT_TRUE(std::is_sorted(array.begin(), array.end()));
        EXPECT_EQ(std::adjacent_find(array.begin(), array.end()), array.end());
        // Each batch has to start from an empty selection, otherwise it would find its nodes
        // already there.
        tree.ClearSelection();
    }
}

TEST(Selection, SingleSelectReplacesAndConstraintsSkip) {
    // Without multi-select, selecting C replaces A instead of joining it.
    NamedTree single(0);
    single.SetSelected(single.Node("A"), true);
    single.SetSelected(single.Node("C"), true);
    EXPECT_EQ(single.SelectionText(), "C");

    // The first selected node sets the level. B1 lies one level deeper than A and is skipped,
    // while C is on A's level and joins.
    NamedTree level(toMultiSelect | toLevelSelectConstraint);
    level.HandleClickSelection(nullptr, level.Node("A"), 0, false);
    level.HandleClickSelection(nullptr, level.Node("B1"), ssCtrl, false);
    level.HandleClickSelection(nullptr, level.Node("C"), ssCtrl, false);
    EXPECT_EQ(level.SelectionText(), "A C");

    // Here a common parent is required: A is refused because it does not share B as its parent,
    // while B2 does.
    NamedTree sibling(toMultiSelect | toSiblingSelectConstraint);
    sibling.HandleClickSelection(nullptr, sibling.Node("B1"), 0, false);
    sibling.HandleClickSelection(nullptr, sibling.Node("A"), ssCtrl, false);
    sibling.HandleClickSelection(nullptr, sibling.Node("B2"), ssCtrl, false);
    EXPECT_EQ(sibling.SelectionText(), "B1 B2");

    NamedTree disabled;
    // Selecting everything passes over disabled nodes but goes on behind them, so D and E are
    // still reached.
    SetNodeStates(disabled.Node("C"), vsDisabled);
    disabled.SelectAll(true);
    EXPECT_EQ(disabled.SelectionText(), "A B B1 B2 D E");
}

TEST(Selection, ClickGestures) {
    struct Step {
        const char *Node;
        TShiftState Shift;
    };
    struct Case {
        std::vector<Step> Clicks;
        const char *Expected;
    };
    // Ctrl toggles one node and Shift selects a range in either direction. With both, the range is
    // added: in the fifth case the anchor moved to C, so C to E join and A stays. Ranges count
    // nodes in tree order, so B to D takes in B's children.
    const Case cases[] = {
        {{{"A", 0}, {"C", ssCtrl}}, "A C"},
        {{{"A", 0}, {"C", ssCtrl}, {"A", ssCtrl}}, "C"},
        {{{"B", 0}, {"D", ssShift}}, "B B1 B2 C D"},
        {{{"D", 0}, {"B1", ssShift}}, "B1 B2 C D"},
        {{{"A", 0}, {"C", ssCtrl}, {"E", ssCtrl | ssShift}}, "A C D E"},
        {{{"E", ssShift}}, "A B B1 B2 C D E"}, // no anchor: from the first node
    };
    for (const Case &c : cases) {
        NamedTree tree;
        for (const Step &step : c.Clicks) {
            // A plain click clears first, as the mouse handler does before it asks.
            if (step.Shift == 0)
                tree.ClearSelection();
            // The first argument is the node that had the focus before the click. The selection
            // must therefore be handled before the focus moves.
            tree.HandleClickSelection(tree.FocusedNode, tree.Node(step.Node), step.Shift, false);
            // Set by hand so that the next step of the case starts from the node just clicked.
            tree.FocusedNode = tree.Node(step.Node);
        }
        EXPECT_EQ(tree.SelectionText(), c.Expected) << c.Expected;
    }
    NamedTree pending;
    // With the last argument true the toggle is only noted as a pending state and the selection is
    // left alone.
    pending.HandleClickSelection(nullptr, pending.Node("A"), ssCtrl, true);
    EXPECT_TRUE(pending.HasTreeState(tsToggleFocusedSelection));
    EXPECT_EQ(pending.SelectionText(), "");
}

TEST(Selection, RubberBandAddsAndRemovesInOneBatch) {
    NamedTree tree;
    // With full-row selection the band only has to cross a row. Its horizontal extent from 5 to 50
    // need not meet a label.
    tree.TreeOptions().SetSelectionOptions(toMultiSelect | toFullRowSelect);
    // Rows are equally high, so row n spans n * h to (n + 1) * h: A is row 0, B 1, B1 2, B2 3, C 4
    // and D 5.
    const int32_t h = static_cast<int32_t>(tree.DefaultNodeHeight());
    int changes = 0;
    tree.OnChange = [&](TBaseArbolixTree &, PArbolixNode) { ++changes; };
    tree.DoStateChange(tsDrawSelecting);
    // From the middle of A down to the middle of B1, then back up into B, then Ctrl over C..D.
    EXPECT_TRUE(tree.HandleDrawSelection({5, h / 2, 5, h / 2}, {5, h / 2, 50, 2 * h + h / 2}));
    EXPECT_EQ(tree.SelectionText(), "A B B1");
    // Three nodes were added but the change event came once, for the whole batch.
    EXPECT_EQ(changes, 1);
    // The band now ends at 1.5 * h, inside B. B1 was covered before and is not any more, so it
    // leaves the selection.
    EXPECT_TRUE(tree.HandleDrawSelection({5, h / 2, 50, 2 * h + h / 2}, {5, h / 2, 50, h + h / 2}));
    EXPECT_EQ(tree.SelectionText(), "A B");
    // The same rectangle again changes nothing, and the result says so, which spares the caller a
    // repaint.
    EXPECT_FALSE(tree.HandleDrawSelection({5, h / 2, 50, h + h / 2}, {5, h / 2, 50, h + h / 2}));
    tree.DrawSelShiftState = ssCtrl;
    // The band reaches from B to D. A lies outside it and keeps its selection.
    EXPECT_TRUE(tree.HandleDrawSelection({5, h + 2, 5, h + 2}, {5, h + 2, 50, 5 * h + 2}));
    EXPECT_EQ(tree.SelectionText(), "A B1 B2 C D"); // B toggled off, the rest toggled on
    // The counter is declared after the tree and so is destroyed before it. Removing the handler
    // keeps the tree's own teardown from calling into a dead variable.
    tree.OnChange = nullptr;
}

TEST(Selection, ChangeDelayReportsOnceAfterTheTimer) {
    NamedTree tree;
    // With a delay the change event is not raised at once: a timer is started, and the event comes
    // when it runs out.
    tree.ChangeDelay = 300;
    std::vector<PArbolixNode> reported;
    tree.OnChange = [&](TBaseArbolixTree &, PArbolixNode node) { reported.push_back(node); };
    tree.AddToSelection(tree.Node("A"));
    tree.AddToSelection(tree.Node("C"));
    tree.RemoveFromSelection(tree.Node("A"));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(tree.Timers.at(5), 300u);
    EXPECT_TRUE(tree.FireTimer(5));
    // Three changes give one report. It names the node changed last, which is A, although A is no
    // longer selected by then.
    EXPECT_EQ(reported, (std::vector<PArbolixNode>{tree.Node("A")}));
    EXPECT_FALSE(tree.HasTreeState(tsChangePending));
    // The timer is a single shot: after the report there is none left to fire.
    EXPECT_FALSE(tree.FireTimer(5));
    tree.OnChange = nullptr;
}

// --- Check states.

struct CheckTree : NamedTree {
    // Switches check support on and gives each node a plain check box, except B, which becomes a
    // tri-state box over B1 and B2. Other types are set by the tests that need them.
    CheckTree() {
        TreeOptions().SetMiscOptions(TreeOptions().MiscOptions() | toCheckSupport);
        for (auto &[node, name] : Names)
            node->CheckType = ctCheckBox;
        Node("B")->CheckType = ctTriStateCheckBox;
        OnChecked = [this](TBaseArbolixTree &, PArbolixNode node) { Checked.push_back(Name(node)); };
    }
    // The handler writes to Checked, which is destroyed before the base class. It has to be
    // removed here, while the list still exists.
    ~CheckTree() { OnChecked = nullptr; }
    std::vector<std::string> Checked;
};

TEST(Checks, NextStateTable) {
    struct Case {
        uint8_t Type, State, Next;
    };
    // Pressed states move on like their normal ones, and the result is a normal state in each row.
    // A tri-state box cycles through unchecked, checked and mixed; a plain box goes from mixed to
    // checked; a radio button ends up checked whatever it was, so a click cannot uncheck it.
    const Case cases[] = {
        {ctTriStateCheckBox, csUncheckedNormal, csCheckedNormal},
        {ctTriStateCheckBox, csUncheckedPressed, csCheckedNormal},
        {ctTriStateCheckBox, csCheckedNormal, csMixedNormal},
        {ctTriStateCheckBox, csCheckedPressed, csMixedNormal},
        {ctTriStateCheckBox, csMixedNormal, csUncheckedNormal},
        {ctTriStateCheckBox, csMixedPressed, csUncheckedNormal},
        {ctCheckBox, csCheckedNormal, csUncheckedNormal},
        {ctCheckBox, csCheckedPressed, csUncheckedNormal},
        {ctCheckBox, csMixedNormal, csCheckedNormal},
        {ctCheckBox, csUncheckedNormal, csCheckedNormal},
        {ctRadioButton, csCheckedNormal, csCheckedNormal},
        {ctRadioButton, csUncheckedNormal, csCheckedNormal},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TBaseArbolixTree::DetermineNextCheckState(c.Type, c.State), c.Next)
            << int(c.Type) << " " << int(c.State);
}

TEST(Checks, TriStatePropagatesDownAndUp) {
    CheckTree tree;
    PArbolixNode b = tree.Node("B"), b1 = tree.Node("B1"), b2 = tree.Node("B2");
    // Checking the parent goes down first and sets the parent last, which the order of the
    // recorded events shows: B1, B2, then B.
    tree.SetCheckState(b, csCheckedNormal);
    EXPECT_EQ(b1->CheckState, csCheckedNormal);
    EXPECT_EQ(b2->CheckState, csCheckedNormal);
    EXPECT_EQ(b->CheckState, csCheckedNormal);
    EXPECT_EQ(tree.Checked, (std::vector<std::string>{"B1", "B2", "B"}));
    // One of two children unchecked makes the parent mixed. Once they agree again, the parent
    // takes over their common state, as the next steps show for both checked and unchecked.
    tree.SetCheckState(b1, csUncheckedNormal);
    EXPECT_EQ(b->CheckState, csMixedNormal);
    tree.SetCheckState(b1, csCheckedNormal);
    EXPECT_EQ(b->CheckState, csCheckedNormal);
    tree.SetCheckState(b2, csUncheckedNormal);
    tree.SetCheckState(b1, csUncheckedNormal);
    EXPECT_EQ(b->CheckState, csUncheckedNormal);
    // The state that marks a running propagation must be cleared again, or later changes would be
    // taken for part of it.
    EXPECT_FALSE(tree.HasTreeState(tsCheckPropagation));

    // A child that refuses keeps its state and is counted with it.
    tree.OnChecking = [&](TBaseArbolixTree &, PArbolixNode node, TCheckState &, bool &allowed) {
        allowed = node != b2;
    };
    tree.SetCheckState(b, csCheckedNormal);
    EXPECT_EQ(b1->CheckState, csCheckedNormal);
    EXPECT_EQ(b2->CheckState, csUncheckedNormal);
    EXPECT_EQ(b->CheckState, csMixedNormal);
    // Removed so that the refusal tested next can come only from the read-only option.
    tree.OnChecking = nullptr;

    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    tree.SetCheckState(tree.Node("A"), csCheckedNormal);
    EXPECT_EQ(tree.Node("A")->CheckState, csUncheckedNormal);
}

TEST(Checks, RadioButtonsUncheckSiblingsSilently) {
    CheckTree tree;
    // A, C and D form the radio group on the top level. B and E keep their other check types and
    // must not take part.
    for (const char *name : {"A", "C", "D"})
        tree.Node(name)->CheckType = ctRadioButton;
    tree.SetCheckState(tree.Node("A"), csCheckedNormal);
    // Drops the entry for A's own check, so that only the events of the next call are compared.
    tree.Checked.clear();
    tree.SetCheckState(tree.Node("C"), csCheckedNormal);
    EXPECT_EQ(tree.Node("A")->CheckState, csUncheckedNormal);
    EXPECT_EQ(tree.Node("C")->CheckState, csCheckedNormal);
    // A was unchecked as a side effect of C, which raises no event for A.
    EXPECT_EQ(tree.Checked, (std::vector<std::string>{"C"}));
    EXPECT_EQ(tree.Node("E")->CheckState, csUncheckedNormal); // a plain check box is no radio sibling
}

TEST(Checks, SpaceShowsPressedThenAppliesOrCancels) {
    CheckTree tree;
    PArbolixNode a = tree.Node("A");
    tree.SetCheckState(a, csCheckedNormal);
    tree.SetFocusedNode(a);
    // Key down only shows the pressed form of the current state and remembers that a check is
    // pending. The next state, here unchecked, is applied on key up.
    tree.HandleKeyDown(VK_SPACE, 0);
    EXPECT_EQ(a->CheckState, csCheckedPressed);
    EXPECT_TRUE(tree.HasTreeState(tsKeyCheckPending));
    tree.HandleKeyUp(VK_SPACE, 0);
    EXPECT_EQ(a->CheckState, csUncheckedNormal);
    // An arrow key between down and up cancels the check.
    tree.SetCheckState(a, csCheckedNormal);
    tree.HandleKeyDown(VK_SPACE, 0);
    tree.HandleKeyDown(VK_DOWN, 0);
    EXPECT_EQ(a->CheckState, csCheckedNormal);
    // The late key up finds nothing pending and must not toggle the box after all.
    tree.HandleKeyUp(VK_SPACE, 0);
    EXPECT_EQ(a->CheckState, csCheckedNormal);
    EXPECT_FALSE(tree.HasTreeState(tsKeyCheckPending));
}

// --- Keys.

struct KeyCase {
    const char *Name;
    // Whole option sets that replace the tree's defaults, not flags added to them.
    uint32_t Selection, Misc;
    const char *Focus;    // before the keys; "-" for none
    const char *Selected; // before the keys
    std::vector<std::pair<uint16_t, TShiftState>> Keys;
    const char *ExpectedSelection;
    const char *ExpectedFocus;
};

TEST(Keys, NavigationTable) {
    const uint32_t multi = toMultiSelect;
    // Each row gives the start, the keys and what they leave. Page keys move by two rows here:
    // from A past B to B1, and from E past D to C. Ranges made with Shift run from the anchor, so
    // reversing direction shrinks them: A to B1 becomes A to B.
    const KeyCase cases[] = {
        {"down from none focuses the first", multi, 0, "-", "", {{VK_DOWN, 0}}, "A", "A"},
        {"down moves and reselects", multi, 0, "A", "A", {{VK_DOWN, 0}, {VK_DOWN, 0}}, "B1", "B1"},
        {"up from none focuses the last", multi, 0, "-", "", {{VK_UP, 0}}, "E", "E"},
        {"down on the last only repaints", multi, 0, "E", "E", {{VK_DOWN, 0}}, "E", "E"},
        {"shift down extends", multi, 0, "A", "A", {{VK_DOWN, ssShift}, {VK_DOWN, ssShift}}, "A B B1", "B1"},
        {"shift up shrinks again",
         multi,
         0,
         "A",
         "A",
         {{VK_DOWN, ssShift}, {VK_DOWN, ssShift}, {VK_UP, ssShift}},
         "A B",
         "B"},
        {"shift without multi select moves", 0, 0, "A", "A", {{VK_DOWN, ssShift}}, "B", "B"},
        {"ctrl down scrolls, focus stays", multi, 0, "A", "A", {{VK_DOWN, ssCtrl}}, "A", "A"},
        {"end and home", multi, 0, "B", "B", {{VK_END, 0}}, "E", "E"},
        {"shift end selects the range", multi, 0, "C", "C", {{VK_END, ssShift}}, "C D E", "E"},
        {"shift home from the anchor", multi, 0, "C", "C", {{VK_HOME, ssShift}}, "A B B1 B2 C", "A"},
        {"next goes down a page", multi, 0, "A", "A", {{VK_NEXT, 0}}, "B1", "B1"},
        {"prior goes up a page", multi, 0, "E", "E", {{VK_PRIOR, 0}}, "C", "C"},
        {"left collapses an expanded node", multi, 0, "B", "B", {{VK_LEFT, 0}}, "B", "B"},
        {"left on a child goes to the parent", multi, 0, "B2", "B2", {{VK_LEFT, 0}}, "B", "B"},
        {"right on an expanded node goes to its child", multi, 0, "B", "B", {{VK_RIGHT, 0}}, "B1", "B1"},
        {"back on a child goes to the parent", multi, 0, "B1", "B1", {{VK_BACK, 0}}, "B", "B"},
        {"back on a top-level node does nothing", multi, 0, "C", "C", {{VK_BACK, 0}}, "C", "C"},
        {"ctrl a selects all", multi, 0, "C", "C", {{VK_A, ssCtrl}}, "A B B1 B2 C D E", "C"},
    };
    for (const KeyCase &c : cases) {
        NamedTree tree(c.Selection);
        tree.TreeOptions().SetMiscOptions(c.Misc);
        // With "-" the focus is left unset, which tests how the first key press finds a starting
        // node.
        if (std::string(c.Focus) != "-")
            tree.SetFocusedNode(tree.Node(c.Focus));
        if (*c.Selected)
            tree.SetSelected(tree.Node(c.Selected), true);
        for (auto [key, shift] : c.Keys)
            tree.HandleKeyDown(key, shift);
        EXPECT_EQ(tree.SelectionText(), c.ExpectedSelection) << c.Name;
        // Checked apart from the selection because the two can part: Ctrl+A selects everything
        // while the focus stays on C.
        EXPECT_EQ(tree.Name(tree.FocusedNode), c.ExpectedFocus) << c.Name;
    }
}

TEST(Keys, OffsetsExpandAndCollapse) {
    NamedTree tree;
    tree.SetFocusedNode(tree.Node("A"));
    tree.HandleKeyDown(VK_DOWN, ssCtrl);
    // Scrolling down moves the content up, so the offset is negative: one row down is minus one
    // node height.
    EXPECT_EQ(tree.OffsetY(), -static_cast<int32_t>(tree.DefaultNodeHeight()));
    tree.HandleKeyDown(VK_UP, ssCtrl);
    EXPECT_EQ(tree.OffsetY(), 0);

    PArbolixNode b = tree.Node("B");
    tree.SetFocusedNode(b);
    // The four keys alternate between closing and opening, so each of them starts from the
    // opposite state and has to change it.
    tree.HandleKeyDown(VK_SUBTRACT, 0);
    EXPECT_FALSE(tree.Expanded(b));
    tree.HandleKeyDown(VK_ADD, 0);
    EXPECT_TRUE(tree.Expanded(b));
    tree.HandleKeyDown(VK_DIVIDE, 0);
    EXPECT_FALSE(tree.Expanded(b));
    tree.HandleKeyDown(VK_MULTIPLY, 0);
    EXPECT_TRUE(tree.Expanded(b));
}

TEST(Keys, CtrlPlusAutoFitsAndCtrlShiftPlusExpandsAllUnlessReversed) {
    for (bool reversed : {false, true}) {
        // The second argument makes the tree start with B collapsed, so that an expansion can be
        // seen.
        NamedTree tree(toMultiSelect, false);
        tree.TreeOptions().SetMiscOptions(reversed ? uint32_t(toReverseFullExpandHotKey) : 0u);
        // Auto-fit needs a column to work on, or the counter below would prove nothing.
        tree.Header().Columns().Add().SetWidth(30);
        int fits = 0;
        tree.OnBeforeAutoFitColumns = [&](TATHeader &, uint8_t &) { ++fits; };
        tree.HandleKeyDown(VK_ADD, ssCtrl);
        // Normally Ctrl+Plus fits the columns and leaves B closed. With the option reversed it
        // expands everything and fits nothing.
        EXPECT_EQ(tree.Expanded(tree.Node("B")), reversed) << reversed;
        EXPECT_EQ(fits, reversed ? 0 : 1) << reversed;
        // The other combination now does the other job. In both rounds B is open and one fit has
        // been counted in total.
        tree.HandleKeyDown(VK_ADD, ssCtrl | ssShift);
        EXPECT_TRUE(tree.Expanded(tree.Node("B"))) << reversed;
        EXPECT_EQ(fits, 1) << reversed;
        // The typed form of the key (Shift with '=') is the same key.
        tree.HandleKeyDown(VK_SUBTRACT, reversed ? ssCtrl : ssCtrl | ssShift);
        EXPECT_FALSE(tree.Expanded(tree.Node("B"))) << reversed;
        tree.OnBeforeAutoFitColumns = nullptr;
    }
}

TEST(Keys, CancelModeEndsTheSearchAndPendingGestures) {
    NamedTree tree;
    tree.SetIncrementalSearch(TATIncrementalSearch::isAll);
    // A result of 0 means a match. The handler accepts names that begin with the typed text; rfind
    // with position 0 looks at the start only.
    tree.OnIncrementalSearch = [&](TBaseArbolixTree &, PArbolixNode node, const std::string &text, int32_t &result) {
        result = tree.Name(node).rfind(text, 0) == 0 ? 0 : 1;
    };
    tree.HandleIncrementalSearch("B");
    EXPECT_EQ(tree.FocusedNode, tree.Node("B"));
    EXPECT_TRUE(tree.HasTreeState(tsIncrementalSearching));
    // Timer 5 is the one for the delayed change report; 1 and 4 belong to what the cancel has to
    // end.
    for (uintptr_t id : {1u, 4u, 5u})
        tree.SetTreeTimer(id, 100);
    // The states are set directly, as if several gestures were under way at once, so that one call
    // has to clear them all.
    tree.DoStateChange(tsDrawSelecting | tsClearPending | tsVCLDragPending | tsChangePending);
    tree.HandleCancelMode();
    EXPECT_EQ(tree.Timers.size(), 1u); // the change report still comes
    EXPECT_TRUE(tree.Timers.count(5));
    EXPECT_FALSE(tree.HasTreeState(tsIncrementalSearching | tsDrawSelecting | tsClearPending | tsVCLDragPending));
    EXPECT_TRUE(tree.HasTreeState(tsChangePending));
    // The next character starts a new search instead of extending "B".
    tree.HandleIncrementalSearch("A");
    EXPECT_EQ(tree.FocusedNode, tree.Node("A"));
}

TEST(Mouse, LeavingTheWindowEndsHotTrackingAndScrolling) {
    NamedTree tree;
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toHotTrack);
    std::vector<std::string> events;
    tree.OnHotChange = [&](TBaseArbolixTree &, PArbolixNode from, PArbolixNode to) {
        events.push_back("hot " + tree.Name(from) + ">" + tree.Name(to));
    };
    tree.OnMouseLeave = [&](TBaseArbolixTree &) { events.push_back("leave"); };
    // Sets the hot node without moving the mouse, so that leaving has something to cool down.
    tree.HotNode = tree.Node("C");
    tree.DoStateChange(tsScrollPending | tsHint);
    tree.Reset();
    tree.HandleMouseLeave();
    // The hot change is reported before the leave event, and a null node is written as "-". A
    // handler of the leave event thus finds the hot state already settled.
    EXPECT_EQ(events, (std::vector<std::string>{"hot C>-", "leave"}));
    EXPECT_EQ(tree.HotNode, nullptr);
    EXPECT_FALSE(tree.HasTreeState(tsScrollPending | tsHint));
    tree.HandleMouseLeave(); // nothing hot: only the event
    EXPECT_EQ(events.size(), 3u);
}

TEST(Keys, KeyActionHelpAndSearchPending) {
    NamedTree tree;
    // Lets every key through except Down. With the default action refused, the key must not even
    // move the focus onto the first node.
    tree.OnKeyAction = [](TBaseArbolixTree &, uint16_t &key, TShiftState &, bool &doDefault) {
        doDefault = key != VK_DOWN;
    };
    tree.HandleKeyDown(VK_DOWN, 0);
    EXPECT_EQ(tree.FocusedNode, nullptr);
    tree.OnKeyAction = nullptr;

    tree.SetFocusedNode(tree.Node("B1"));
    std::vector<std::string> asked;
    // A context of 0 means that the node has no help of its own. The question then goes up to its
    // parent, so B1 is asked first and B, which answers 42, ends the search.
    tree.OnGetHelpContext = [&](TBaseArbolixTree &, PArbolixNode node, TColumnIndex, int32_t &context) {
        asked.push_back(tree.Name(node));
        context = node == tree.Node("B") ? 42 : 0;
    };
    tree.HandleKeyDown(VK_F1, 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"B1", "B"}));
    EXPECT_EQ(tree.ShownHelpContext, 42);
    tree.OnGetHelpContext = nullptr;

    tree.HandleKeyDown(VK_A + 1, ssCtrl); // Ctrl+B: nothing
    EXPECT_FALSE(tree.HasTreeState(tsIncrementalSearchPending));
    // A key without Ctrl that may produce a character only marks the search as pending; the
    // character that follows takes the mark away.
    tree.HandleKeyDown(VK_A + 1, 0);
    EXPECT_TRUE(tree.HasTreeState(tsIncrementalSearchPending));
    tree.HandleChar("b");
    EXPECT_FALSE(tree.HasTreeState(tsIncrementalSearchPending));
}

} // namespace

namespace {

// --- The mouse, at client points of a tree without a header.

TEST(Mouse, ButtonsChecksAndClicks) {
    CheckTree tree;
    const int32_t h = static_cast<int32_t>(tree.DefaultNodeHeight());
    // Room for 20 rows, so all nodes are in view and the row arithmetic below needs no scroll
    // offset.
    tree.ClientHeight = 20 * h;
    // With the defaults this is 4 + 18 + 4 = 26, a few pixels inside the check box of a top-level
    // node.
    const int32_t checkX = tree.Margin() + tree.Indent() + 4; // one level in: the check box
    // The button reacts on the press, not on the release: B is collapsed before the mouse goes up.
    tree.HandleMouseDown(TMouseButton::mbLeft, 0, tree.Margin() + 2, h + h / 2);
    EXPECT_FALSE(tree.Expanded(tree.Node("B"))); // on B's button
    tree.HandleMouseUp(TMouseButton::mbLeft, 0, tree.Margin() + 2, h + h / 2);
    tree.HandleMouseDown(TMouseButton::mbLeft, 0, checkX, h / 2);
    EXPECT_EQ(tree.Node("A")->CheckState, csUncheckedPressed);
    tree.HandleMouseUp(TMouseButton::mbLeft, 0, checkX, h / 2);
    EXPECT_EQ(tree.Node("A")->CheckState, csCheckedNormal);
    // A press released on another row leaves the check as it was.
    tree.HandleMouseDown(TMouseButton::mbLeft, 0, checkX, h / 2);
    // B is collapsed by now, so this release is on C's row. The pressed look of A has to be taken
    // back to what it was before the press.
    tree.HandleMouseUp(TMouseButton::mbLeft, 0, checkX, 2 * h + h / 2);
    EXPECT_EQ(tree.Node("A")->CheckState, csCheckedNormal);
    // Presses on buttons and check boxes are used up there and select nothing.
    EXPECT_EQ(tree.SelectionText(), "");

    NamedTree rows(toMultiSelect | toFullRowSelect);
    rows.ClientHeight = 20 * h; // every row in view: nothing scrolls under the pointer
    rows.HandleMouseDown(TMouseButton::mbLeft, 0, 100, h / 2);
    rows.HandleMouseUp(TMouseButton::mbLeft, 0, 100, h / 2);
    // Row 3 is B2, because B is expanded in this tree. Ctrl adds it to A and also moves the focus
    // and the anchor there.
    rows.HandleMouseDown(TMouseButton::mbLeft, ssCtrl, 100, 3 * h + h / 2);
    rows.HandleMouseUp(TMouseButton::mbLeft, ssCtrl, 100, 3 * h + h / 2);
    EXPECT_EQ(rows.SelectionText(), "A B2");
    EXPECT_EQ(rows.Name(rows.FocusedNode), "B2");
    // Without Ctrl the range from the anchor B2 to C replaces the selection, so A drops out.
    rows.HandleMouseDown(TMouseButton::mbLeft, ssShift, 100, 4 * h + h / 2);
    EXPECT_EQ(rows.SelectionText(), "B2 C");
    // A plain press on a selected row of several reduces the selection to it.
    rows.HandleMouseDown(TMouseButton::mbLeft, 0, 100, 3 * h + h / 2);
    EXPECT_EQ(rows.SelectionText(), "B2");
    rows.HandleMouseUp(TMouseButton::mbLeft, 0, 100, 3 * h + h / 2);
    // Below the last row: the selection goes and a band may start.
    rows.HandleMouseDown(TMouseButton::mbLeft, 0, 100, 20 * h);
    EXPECT_EQ(rows.SelectionText(), "");
    EXPECT_TRUE(rows.HasTreeState(tsDrawSelPending));
    // The band started far below the last row and now reaches up to the middle of A, so it covers
    // each of the seven rows.
    rows.HandleMouseMove(0, 110, h / 2);
    EXPECT_TRUE(rows.HasTreeState(tsDrawSelecting));
    EXPECT_EQ(rows.SelectionText(), "A B B1 B2 C D E");
    rows.HandleMouseUp(TMouseButton::mbLeft, 0, 110, h / 2);
    EXPECT_FALSE(rows.HasTreeState(tsDrawSelecting | tsDrawSelPending));

    rows.TreeOptions().SetMiscOptions(rows.TreeOptions().MiscOptions() | toToggleOnDblClick);
    // Row 1 is B, which is expanded, so toggling by double click collapses it. Five rows remain
    // for the scrolling below.
    rows.HandleMouseDblClick(TMouseButton::mbLeft, ssDouble, 100, h + h / 2);
    EXPECT_FALSE(rows.Expanded(rows.Node("B")));
    // One visible row of five leaves four to scroll through, enough for the wheel step not to be
    // cut short.
    rows.ClientHeight = h;
    // A wheel delta of 120 is one notch; the negative sign scrolls down, here by three rows.
    rows.HandleMouseWheel(-120, 0);
    EXPECT_EQ(rows.OffsetY(), -3 * h);
}

} // namespace
