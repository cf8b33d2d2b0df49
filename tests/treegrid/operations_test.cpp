// Whole-tree operations: an update's events from begin to end, stable sorting, expanding and
// collapsing subtrees, deleting a selection that holds a parent and its child, linking nodes in,
// resets, scaling and the standard actions.
#include "tree_fixture.h"
#include "treegrid/header.h"

#include "components/forms/image_list.h"
#include "components/forms/menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace arbolix;

namespace {

// A tree whose nodes carry an int key in their data.
struct KeyedTree : arbolix_test::WindowedTree {
    // The data size is set before any node exists, so that the nodes made later have room for
    // their int. The sign of the result gives the order and zero means equal. Because it
    // subtracts, keys must be close enough together for the difference to fit an int.
    KeyedTree() {
        SetNodeDataSize(static_cast<int32_t>(sizeof(int)));
        OnCompareNodes = [this](TBaseArbolixTree &, PArbolixNode a, PArbolixNode b, TColumnIndex, int32_t &result) {
            result = Key(a) - Key(b);
        };
    }
    // Returns a reference into the node's own data, so a test can assign a key through it; the
    // reference is good only while the node lives.
    int &Key(PArbolixNode node) { return *GetNodeData<int>(node); }
    // Unlinks the last top-level node by hand, as a move does before it links the node in again.
    PArbolixNode UnlinkLast() {
        // Needs at least two top-level nodes, because the previous sibling is dereferenced, and a
        // last one without children, because the total count drops by just one. With three nodes
        // the root's total goes from 4 to 3, since the root counts itself. The visible count is
        // not adjusted here.
        PArbolixNode node = RootNode()->LastChild;
        node->PrevSibling->NextSibling = nullptr;
        RootNode()->LastChild = node->PrevSibling;
        --RootNode()->ChildCount;
        RootNode()->TotalCount -= 1;
        RootNode()->TotalHeight -= node->TotalHeight;
        // Without its sibling links the node no longer points into the list it left, so linking it
        // in again starts from a detached node.
        node->PrevSibling = node->NextSibling = nullptr;
        return node;
    }
    // Follows the raw sibling links and returns a snapshot in link order, with the top-level nodes
    // for a null parent. Tests keep such a snapshot to compare the order before and after an
    // operation; its pointers to deleted nodes may be compared but not followed.
    std::vector<PArbolixNode> Children(PArbolixNode parent = nullptr) {
        std::vector<PArbolixNode> result;
        for (PArbolixNode run = parent ? parent->FirstChild : RootNode()->FirstChild; run; run = run->NextSibling)
            result.push_back(run);
        return result;
    }
};

TEST(Operations, UpdateFiresDeferredEventsOnceAtTheEnd) {
    // Declared before the tree so that it outlives it, as the handlers hold a reference to it.
    std::vector<std::string> events;
    KeyedTree tree;
    tree.RedrawSwitches.clear();
    tree.OnUpdating = [&](TBaseArbolixTree &, TUpdateState state) {
        events.push_back(state == TUpdateState::usBegin ? "begin" : state == TUpdateState::usUpdate ? "update" : "end");
    };
    tree.OnStructureChange = [&](TBaseArbolixTree &, PArbolixNode, TChangeReason) { events.push_back("structure"); };
    tree.OnChange = [&](TBaseArbolixTree &, PArbolixNode) { events.push_back("change"); };
    // Two nested updates: the outer one gives "begin", the inner one "update". The count change
    // then opens and closes its own, giving two more, and the first EndUpdate gives the last
    // "update". That makes five entries, with no structure or change event among them yet.
    tree.BeginUpdate();
    tree.BeginUpdate();
    tree.SetRootNodeCount(3);
    tree.SetSelected(tree.GetFirst(), true);
    tree.EndUpdate();
    // The inner update and the count change's own one only report that an update goes on.
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "update", "update", "update", "update"}));
    // Emptied so that the next check sees just what the outermost EndUpdate fires: the held-back
    // events first, then "end", so a handler for the end finds them already delivered.
    events.clear();
    tree.EndUpdate();
    EXPECT_EQ(events, (std::vector<std::string>{"structure", "change", "end"}));
    // Redrawing goes off once and on once, however many updates were nested in between.
    EXPECT_EQ(tree.RedrawSwitches, (std::vector<bool>{false, true}));
    // Taken off before the tree is destroyed, so that its tear-down cannot add events.
    tree.OnUpdating = nullptr;
    tree.OnStructureChange = nullptr;
    tree.OnChange = nullptr;
}

TEST(Operations, SortIsStableInBothDirections) {
    KeyedTree tree;
    tree.SetRootNodeCount(6);
    // Three equal pairs of keys in turn. Ascending gives the 1s at 1, 3, 5 and then the 2s at 0,
    // 2, 4. Descending must keep that order within equal keys; merely reversing the ascending list
    // would give 4, 2, 0, 5, 3, 1.
    const int keys[] = {2, 1, 2, 1, 2, 1};
    std::vector<PArbolixNode> made = tree.Children();
    for (size_t i = 0; i < made.size(); ++i)
        tree.Key(made[i]) = keys[i];
    tree.Sort(nullptr, 0, TSortDirection::sdAscending);
    EXPECT_EQ(tree.Children(), (std::vector<PArbolixNode>{made[1], made[3], made[5], made[0], made[2], made[4]}));
    tree.Sort(nullptr, 0, TSortDirection::sdDescending);
    EXPECT_EQ(tree.Children(), (std::vector<PArbolixNode>{made[0], made[2], made[4], made[1], made[3], made[5]}));
    // Relinking is not enough: the stored indexes must count up from 0 in the new order, and the
    // root's last child must be the node that ended up last.
    uint32_t index = 0;
    for (PArbolixNode node : tree.Children())
        EXPECT_EQ(node->Index, index++);
    EXPECT_EQ(tree.RootNode()->LastChild, made[5]);
}

TEST(Operations, SortTreeSortsEveryLevelAndSkipsTinyTrees) {
    KeyedTree tree;
    tree.SetRootNodeCount(1);
    tree.SortTree(0, TSortDirection::sdAscending); // one node: nothing to do
    tree.SetRootNodeCount(2);
    auto top = tree.Children();
    tree.Key(top[0]) = 2;
    tree.Key(top[1]) = 1;
    tree.SetChildCount(top[0], 3);
    tree.ToggleNode(top[0]); // with auto sort only expanded nodes sort their children
    auto children = tree.Children(top[0]);
    // The children get the keys 3, 2, 1, so an ascending sort reverses them, while the top level
    // swaps its 2 and 1. The second check also shows that top[0] keeps its sorted children after
    // moving itself.
    for (int i = 0; i < 3; ++i)
        tree.Key(children[static_cast<size_t>(i)]) = 3 - i;
    tree.SortTree(0, TSortDirection::sdAscending);
    EXPECT_EQ(tree.Children(), (std::vector<PArbolixNode>{top[1], top[0]}));
    EXPECT_EQ(tree.Children(top[0]), (std::vector<PArbolixNode>{children[2], children[1], children[0]}));
}

TEST(Operations, ToggleRefusedByHandlerChangesNothing) {
    int expanded = 0;
    KeyedTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirst();
    tree.SetChildCount(node, 4);
    // Refusing here must stop the toggle before any state changes: the node stays collapsed, no
    // expanded event follows, and the four children stay out of the visible count.
    tree.OnExpanding = [](TBaseArbolixTree &, PArbolixNode, bool &allowed) { allowed = false; };
    tree.OnExpanded = [&](TBaseArbolixTree &, PArbolixNode) { ++expanded; };
    tree.ToggleNode(node);
    EXPECT_FALSE(tree.Expanded(node));
    EXPECT_EQ(expanded, 0);
    EXPECT_EQ(tree.VisibleCount(), 1u);
}

TEST(Operations, AutoFreeOnCollapseKeepsTheButton) {
    KeyedTree tree;
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoFreeOnCollapse);
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirst();
    tree.SetChildCount(node, 3);
    tree.ToggleNode(node);
    // The second toggle collapses the node and frees its three children. The has-children state
    // must outlive them, or the node would lose its button and could not be expanded again. The
    // total falls from 5 to 2, the root and the node.
    tree.ToggleNode(node);
    EXPECT_EQ(node->ChildCount, 0u);
    EXPECT_TRUE(HasNodeState(node, vsHasChildren));
    EXPECT_EQ(tree.RootNode()->TotalCount, 2u);
}

TEST(Operations, FullExpandAndCollapseWalkSubtreesOrTheWholeTree) {
    std::vector<TUpdateState> states;
    KeyedTree tree;
    tree.SetRootNodeCount(2);
    auto top = tree.Children();
    for (PArbolixNode node : top) {
        // Builds two top-level nodes with two children each and two grandchildren under each
        // child: 2 + 4 + 8 = 14 nodes below the root, all collapsed at first.
        tree.SetChildCount(node, 2);
        for (PArbolixNode child : tree.Children(node))
            tree.SetChildCount(child, 2);
    }
    // Attached after the tree is built, so the first state recorded belongs to the full expand and
    // not to the updates of the child counts.
    tree.OnUpdating = [&](TBaseArbolixTree &, TUpdateState state) { states.push_back(state); };
    tree.FullExpand(top[0]);
    EXPECT_EQ(tree.VisibleCount(), 2u + 2 + 4);
    EXPECT_FALSE(tree.Expanded(top[1]));
    EXPECT_EQ(states.front(), TUpdateState::usBegin);
    EXPECT_EQ(states.back(), TUpdateState::usEnd);
    EXPECT_FALSE(tree.HasTreeState(tsExpanding));
    tree.FullExpand();
    EXPECT_EQ(tree.VisibleCount(), 14u);
    // The root adds one row height of its own to the total, hence 15 rows for 14 visible nodes,
    // and 3 for 2 after the full collapse below.
    EXPECT_EQ(tree.RootNode()->TotalHeight, 15 * tree.DefaultNodeHeight());
    tree.FullCollapse(top[1]);
    EXPECT_EQ(tree.VisibleCount(), 8u);
    // Collapsing the subtree takes 6 of the 14 nodes out of view. The child must be collapsed
    // itself and not just hidden, or expanding top[1] again would show its grandchildren at once.
    EXPECT_FALSE(tree.Expanded(tree.Children(top[1])[0]));
    tree.FullCollapse();
    EXPECT_EQ(tree.VisibleCount(), 2u);
    EXPECT_EQ(tree.RootNode()->TotalHeight, 3 * tree.DefaultNodeHeight());
    EXPECT_FALSE(tree.HasTreeState(tsCollapsing | tsUpdating));
}

TEST(Operations, DeleteSelectedNodesDeletesAParentWithItsSelectedChildOnce) {
    int freed = 0;
    KeyedTree tree;
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    tree.SetRootNodeCount(3);
    auto top = tree.Children();
    tree.SetChildCount(top[1], 2);
    tree.ToggleNode(top[1]);
    PArbolixNode child = top[1]->FirstChild;
    tree.OnFreeNode = [&](TBaseArbolixTree &, PArbolixNode) { ++freed; };
    for (PArbolixNode node : {top[1], child, top[2]}) {
        tree.GetNodeData(node); // the free call is due for nodes whose data was touched
        tree.SetSelected(node, true);
    }
    // With true, a node whose ancestor is also selected is left out, so the child goes with top[1]
    // and is not deleted a second time. With false it is listed, in tree order.
    EXPECT_EQ(tree.GetSortedSelection(true), (std::vector<PArbolixNode>{top[1], top[2]}));
    EXPECT_EQ(tree.GetSortedSelection(false), (std::vector<PArbolixNode>{top[1], child, top[2]}));
    tree.DeleteSelectedNodes();
    // Counts top[1], its selected child and top[2]. The other child of top[1] is deleted too, but
    // its data was never touched, so no free event is due for it.
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(tree.Children(), (std::vector<PArbolixNode>{top[0]}));
    EXPECT_EQ(tree.SelectedCount(), 0u);
    // The child was deleted through its parent, so it too must have left the selection, or the
    // array would keep a pointer to a freed node.
    EXPECT_TRUE(tree.SelectionArray().empty());
    EXPECT_EQ(tree.RootNode()->TotalCount, 2u);
    EXPECT_EQ(tree.VisibleCount(), 1u);
}

TEST(Operations, DeletingManySelectedSiblingsRenumbersOnce) {
    KeyedTree tree;
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    tree.SetRootNodeCount(10);
    auto top = tree.Children();
    // Selects indexes 0, 2, 4, 6 and 8, so the nodes left are the old 1, 3, 5, 7 and 9, which must
    // be renumbered 0 to 4 without gaps.
    for (size_t i = 0; i < top.size(); i += 2)
        tree.SetSelected(top[i], true);
    tree.DeleteSelectedNodes();
    auto left = tree.Children();
    ASSERT_EQ(left.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(left[i], top[2 * i + 1]);
        EXPECT_EQ(left[i]->Index, i);
    }
}

TEST(Operations, ConnectNodeLinksAtEachPlace) {
    struct Case {
        TATNodeAttachMode Mode;
        // Original index of the node that the unlinked one is attached to; it must be 0 or 1,
        // because node 2 is the one taken out.
        int Destination;
        std::vector<int> Order; // top-level order by original index; -1 is the linked node
    };
    const Case cases[] = {
        {TATNodeAttachMode::amInsertBefore, 0, {-1, 0, 1}},
        {TATNodeAttachMode::amInsertAfter, 1, {0, 1, -1}},
    };
    for (const Case &c : cases) {
        KeyedTree t;
        t.SetRootNodeCount(3);
        auto nodes = t.Children();
        PArbolixNode node = t.UnlinkLast();
        t.InternalConnectNode(node, nodes[static_cast<size_t>(c.Destination)], c.Mode);
        std::vector<PArbolixNode> expected;
        for (int i : c.Order)
            expected.push_back(i < 0 ? node : nodes[static_cast<size_t>(i)]);
        EXPECT_EQ(t.Children(), expected);
        uint32_t index = 0;
        for (PArbolixNode run : t.Children())
            EXPECT_EQ(run->Index, index++);
        // UnlinkLast took one node and its height off the root's totals, and linking must add both
        // back: three nodes and the root make 4.
        EXPECT_EQ(t.RootNode()->TotalCount, 4u);
        EXPECT_EQ(t.RootNode()->TotalHeight, 4 * t.DefaultNodeHeight());
    }
    // As the first and the last child of a collapsed node: counts grow, the height does not.
    KeyedTree t;
    t.SetRootNodeCount(2);
    auto nodes = t.Children();
    PArbolixNode node = t.UnlinkLast();
    // Read after the unlink, which leaves this count alone, so the checks below measure what
    // linking and expanding add to it.
    const uint32_t visible = t.VisibleCount();
    t.InternalConnectNode(node, nodes[0], TATNodeAttachMode::amAddChildFirst);
    EXPECT_EQ(nodes[0]->FirstChild, node);
    EXPECT_EQ(nodes[0]->ChildCount, 1u);
    EXPECT_TRUE(HasNodeState(nodes[0], vsHasChildren));
    EXPECT_EQ(t.RootNode()->TotalCount, 3u);
    EXPECT_EQ(t.VisibleCount(), visible);
    t.ToggleNode(nodes[0]);
    EXPECT_EQ(t.VisibleCount(), visible + 1);
}

TEST(Operations, ResetAndReinitAskTheOwnerAgain) {
    KeyedTree tree;
    std::vector<uint8_t> flags;
    int inits = 0, resets = 0;
    tree.OnInitNode = [&](TBaseArbolixTree &, PArbolixNode parent, PArbolixNode, uint8_t &states) {
        ++inits;
        // Recorded before the handler adds its own flag, so the list holds what the tree passed
        // in. Only top-level nodes claim children, which keeps the tree two levels deep.
        flags.push_back(states);
        if (!parent)
            states |= ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseArbolixTree &, PArbolixNode, uint32_t &count) { count = 2; };
    tree.OnResetNode = [&](TBaseArbolixTree &, PArbolixNode) { ++resets; };
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirst();
    tree.ToggleNode(node);
    EXPECT_EQ(node->ChildCount, 2u);
    inits = 0;
    flags.clear();
    tree.ReinitNode(node, true);
    // The recursive call asks again for the node and its two children, which makes 3. The counters
    // were cleared first to drop the calls of the initial set-up.
    EXPECT_EQ(inits, 3);
    EXPECT_TRUE(flags[0] & ivsReInit);
    tree.ResetNode(node);
    // One reset event, for the node itself; its two children are deleted rather than reset,
    // leaving the root and the node in the total.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(node->ChildCount, 0u);
    EXPECT_FALSE(HasNodeState(node, vsInitialized | vsExpanded | vsHasChildren));
    EXPECT_EQ(tree.RootNode()->TotalCount, 2u);
    tree.ResetNode(nullptr);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
}

TEST(Operations, ScalingFontHeightAssignAndActions) {
    KeyedTree tree;
    tree.SetDefaultNodeHeight(20);
    tree.SetRootNodeCount(2);
    tree.SetIndent(10);
    // The two factors differ so that the results tell them apart: 20 becomes 40 and 10 becomes 20
    // by the first, where the second would give 30 and 15. Existing nodes are scaled along with
    // the default.
    tree.AdjustLayoutForDpi(2.0f, 1.5f);
    EXPECT_EQ(tree.DefaultNodeHeight(), 40u);
    EXPECT_EQ(tree.GetFirstNoInit()->NodeHeight, 40);
    EXPECT_EQ(tree.RootNode()->TotalHeight, 3 * 40u);
    EXPECT_EQ(tree.Indent(), 20);
    EXPECT_EQ(tree.Margin(), 4); // left at its default, so not scaled

    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoChangeScale);
    // A height of 30 fits the 40-pixel rows, so nothing changes; 44 does not, so the default grows
    // to it.
    tree.FontChanged(30);
    EXPECT_EQ(tree.DefaultNodeHeight(), 40u);
    tree.FontChanged(44);
    EXPECT_EQ(tree.DefaultNodeHeight(), 44u);

    KeyedTree copy;
    copy.ChangeDelay = 0;
    tree.ChangeDelay = 300;
    tree.TreeOptions().SetSelectionOptions(toMultiSelect);
    tree.DragMode = TDragMode::dmAutomatic;
    tree.DragKind = TDragKind::dkDock;
    tree.DragCursor = tvui::crHandPoint;
    tree.HotCursor = tvui::crCross;
    tvui::TImageList images, states;
    tree.SetImages(&images);
    tree.SetStateImages(&states);
    tvui::TPopupMenu menu;
    tree.PopupMenu = &menu;
    copy.Assign(tree);
    EXPECT_EQ(copy.PopupMenu, &menu);
    EXPECT_EQ(copy.DragMode, TDragMode::dmAutomatic);
    EXPECT_EQ(copy.DragKind, TDragKind::dkDock);
    EXPECT_EQ(copy.DragCursor, tvui::crHandPoint);
    EXPECT_EQ(copy.HotCursor, tvui::crCross);
    EXPECT_EQ(copy.Images(), &images);
    EXPECT_EQ(copy.StateImages(), &states);
    // The image lists are declared after both trees and so are destroyed before them; the trees
    // let go of them while they still exist.
    tree.SetImages(nullptr);
    tree.SetStateImages(nullptr);
    copy.SetImages(nullptr);
    copy.SetStateImages(nullptr);
    EXPECT_EQ(copy.ChangeDelay, 300u);
    EXPECT_EQ(copy.DefaultNodeHeight(), 44u);
    EXPECT_EQ(copy.RootNodeCount(), 2u);
    EXPECT_EQ(copy.TreeOptions().SelectionOptions(), static_cast<uint32_t>(toMultiSelect));

    // Selecting both nodes relies on the multi-select option that Assign just copied, and the
    // delete action then works on this selection.
    EXPECT_TRUE(copy.ExecuteAction(TATStandardAction::saEditSelectAll));
    EXPECT_EQ(copy.SelectedCount(), 2u);
    EXPECT_TRUE(copy.ExecuteAction(TATStandardAction::saEditDelete));
    EXPECT_EQ(copy.RootNodeCount(), 0u);
}

} // namespace
