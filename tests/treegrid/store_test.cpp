// The node store's edge cases and the mends of its update, sort and filter paths.
#include "tree_fixture.h"
#include "treegrid/header.h"
#include "treegrid/node_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace arbolix;

namespace {

// The root counts itself in its own totals: three children give a TotalCount of 4 and four row
// heights, while VisibleCount leaves the root out and gives 3.
TEST(Store, RootCountMakesTopLevelNodesWithTotals) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(3);
    const uint32_t h = tree.DefaultNodeHeight();
    uint32_t index = 0;
    // Walks with the NoInit getter on purpose: the initialising getters set vsInitialized on the
    // nodes they reach, and States would no longer equal vsVisible alone.
    for (PArbolixNode n = tree.GetFirstChildNoInit(nullptr); n; n = n->NextSibling, ++index) {
        EXPECT_EQ(n->Index, index);
        EXPECT_EQ(n->TotalCount, 1u);
        EXPECT_EQ(n->TotalHeight, h);
        EXPECT_EQ(n->States, vsVisible);
        EXPECT_EQ(n->Align, 50);
    }
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(tree.RootNode()->TotalCount, 4u);
    EXPECT_EQ(tree.RootNode()->TotalHeight, 4 * h);
    EXPECT_EQ(tree.VisibleCount(), 3u);
    EXPECT_EQ(tree.RootNode()->States, 113);
}

// Records come zeroed and in order, freed ones are reused; a record of a new size never reuses
// one freed at the old size while records of both sizes are alive.
TEST(Store, NodePoolHandsOutZeroedRecordsAndReusesFreedOnes) {
    TNodePool pool;
    auto *a = static_cast<uint8_t *>(pool.Allocate(72, nullptr));
    auto *b = static_cast<uint8_t *>(pool.Allocate(72, nullptr));
    // Records of one size are cut one directly after the other, so the second begins 72 bytes past
    // the first.
    EXPECT_EQ(b - a, 72);
    // Dirties the whole record first, so the zero check below can only pass if Allocate clears
    // what a former user left behind.
    std::memset(a, 0xAB, 72);
    pool.Release(a);
    auto *c = static_cast<uint8_t *>(pool.Allocate(70, nullptr)); // rounded to 72: the same size
    EXPECT_EQ(c, a);
    EXPECT_TRUE(std::all_of(c, c + 72, [](uint8_t byte) { return byte == 0; }));
    std::vector<void *> many;
    for (int i = 0; i < 40000; ++i)
        many.push_back(pool.Allocate(72, nullptr));
    // The 40000 new records plus c (which took over a's place) and b.
    EXPECT_EQ(pool.LiveRecords(), 40002u);
    pool.Release(c);
    auto *big = static_cast<uint8_t *>(pool.Allocate(128, nullptr));
    // c lies 72 bytes before b, which is still alive, so 128 bytes written at c would run into b.
    // That is why a freed record must not serve a larger size.
    EXPECT_NE(big, c);
    std::memset(big, 1, 128);
    pool.Release(b);
    EXPECT_NE(pool.Allocate(128, nullptr), static_cast<void *>(b));
    for (void *record : many)
        pool.Release(record);
    // What remains are the two 128-byte records, big and the unnamed one, since c, b and the 40000
    // others have all been released.
    EXPECT_EQ(pool.LiveRecords(), 2u);
}

// The records made for one owner that fill blocks of their own go a block at a time; a record
// made for another owner, or given to one, keeps its block from being taken as the owner's.
TEST(Store, NodePoolFindsAndFreesAnOwnersBlocks) {
    TNodePool pool;
    // An owner is told apart by its address, so two local ints can play the parent nodes.
    int parent = 0, other = 0;
    // Takes the first record of the first block, so the 15 children that follow in that block
    // share it with a foreign owner.
    void *lone = pool.Allocate(64, &other);
    std::vector<void *> children;
    for (int i = 0; i < 5000; ++i)
        children.push_back(pool.Allocate(64, &parent));
    std::vector<uint32_t> blocks;
    EXPECT_FALSE(pool.FindOwnedBlocks(&parent, children.size(), blocks))
        << "the first children share a block with the other owner's record";
    // The first block (16 records) empties: it may be the owner's alone again.
    pool.Release(lone);
    // The first block holds 16 records, lone and 15 children. Once all of them are released, none
    // of the remaining 4985 children shares a block with another owner.
    for (int i = 0; i < 15; ++i)
        pool.Release(children[i]);
    children.erase(children.begin(), children.begin() + 15);
    // The count passed in is the number of the owner's records still alive, so the vector must be
    // kept in step with each release before it is asked.
    ASSERT_TRUE(pool.FindOwnedBlocks(&parent, children.size(), blocks));
    pool.Mark(children[10]);
    pool.Mark(children[10]);
    pool.Mark(children[20]);
    // Releasing a marked record must also drop its mark, or ForEachMarked would hand out a dead
    // record.
    pool.Release(children[20]);
    std::vector<void *> marked;
    for (uint32_t block : blocks)
        pool.ForEachMarked(block, [&](void *record) { marked.push_back(record); });
    EXPECT_EQ(marked, std::vector<void *>{children[10]}) << "marked once, and only while alive";
    // Removes the already released record from the list. Otherwise the count below would be one
    // too high and the final loop would release the record a second time.
    children.erase(children.begin() + 20);
    // The disowned record stays alive in its place, so its block now holds something that is not
    // the parent's and the search has to fail.
    pool.Disown(children[100]);
    EXPECT_FALSE(pool.FindOwnedBlocks(&parent, children.size(), blocks));
    // Releasing one by one works whoever owns the record: children[100] is still in the list and
    // goes with the rest, which brings the live count to 0.
    for (void *record : children)
        pool.Release(record);
    EXPECT_EQ(pool.LiveRecords(), 0u);
    // Emptied blocks are cut again from their start.
    void *first = pool.Allocate(64, &other);
    std::vector<void *> again;
    for (int i = 0; i < 3000; ++i)
        again.push_back(pool.Allocate(64, &parent));
    for (int i = 0; i < 15; ++i) // they shared the first block
        pool.Release(again[i]);
    again.erase(again.begin(), again.begin() + 15);
    // 3000 children less the 15 that shared the first block leaves 2985, all in blocks of their
    // own.
    ASSERT_TRUE(pool.FindOwnedBlocks(&parent, again.size(), blocks));
    std::vector<const std::byte *> begins;
    for (uint32_t block : blocks) {
        // The start addresses are noted before the blocks are released, so the next allocation can
        // be compared with them.
        begins.push_back(pool.BlockBegin(block));
        // Frees every record of the block in one step, so the pointers in again must not be
        // released or read after this loop.
        pool.ReleaseBlock(block);
    }
    EXPECT_EQ(pool.LiveRecords(), 1u);
    // The parent has no live record any more, so even a count of one cannot be met.
    EXPECT_FALSE(pool.FindOwnedBlocks(&parent, 1, blocks));
    const auto *next = static_cast<const std::byte *>(pool.Allocate(64, &parent));
    // The next record starts at the beginning of one of the released blocks, which shows that
    // whole blocks are reused.
    EXPECT_NE(std::find(begins.begin(), begins.end(), next), begins.end());
    pool.Release(first);
    // first is gone, and next is the one record still alive.
    EXPECT_EQ(pool.LiveRecords(), 1u);
    // A run's blocks stay its own when records of others follow it.
    std::vector<void *> run;
    // BeginRun and EndRun bracket the allocations of one owner, so the record made for parent
    // after EndRun cannot land in a block that holds the run's 100 records.
    pool.BeginRun(&other);
    for (int i = 0; i < 100; ++i)
        run.push_back(pool.Allocate(64, &other));
    pool.EndRun();
    pool.Allocate(64, &parent);
    EXPECT_TRUE(pool.FindOwnedBlocks(&other, run.size(), blocks));
}

// A long list of leaves goes a block of records at a time: what was asked of its nodes is undone
// as one by one would (the freed data, the selection, the focus, the hot node, the counts).
TEST(Store, DeletingALongListOfChildrenAtOnceFreesWhatItsNodesHeld) {
    arbolix_test::WindowedTree tree;
    tree.SetNodeDataSize(8);
    tree.SetRootNodeCount(2);
    PArbolixNode parent = tree.GetFirstNoInit();
    tree.SetChildCount(parent, 5000);
    // Expands the parent, so its children count in the visible rows and in the heights, and
    // deleting them has something to take back.
    tree.ToggleNode(parent);
    std::vector<PArbolixNode> children;
    for (PArbolixNode child = parent->FirstChild; child; child = child->NextSibling)
        children.push_back(child);
    *static_cast<uint64_t *>(tree.GetNodeData(children[10])) = 42;
    // Initialising a node does not by itself earn it a free call: the list expected below holds
    // only the value of children[10], whose data was asked for.
    tree.InitNode(children[20]);
    // One hidden child makes 4999 visible children, and the two top-level nodes bring VisibleCount
    // to 5001.
    tree.SetVisible(children[30], false);
    tree.AddToSelection(children[40]);
    tree.AddToSelection(children[4999]);
    tree.SetFocusedNode(children[50]);
    // The focus, hot and drop target fields hold plain node pointers, so the deletion must reset
    // each of them or they would point into released blocks.
    tree.HotNode = children[60];
    tree.DropTargetNode = children[70];
    std::vector<uint64_t> freed;
    // Reads the data inside the handler, so OnFreeNode has to run while the record is still
    // intact, before its block is released.
    tree.OnFreeNode = [&](TBaseArbolixTree &t, PArbolixNode node) {
        freed.push_back(*static_cast<uint64_t *>(t.GetNodeData(node)));
    };
    std::vector<TChangeReason> changes;
    tree.OnStructureChange = [&](TBaseArbolixTree &, PArbolixNode, TChangeReason reason) { changes.push_back(reason); };
    ASSERT_EQ(tree.VisibleCount(), 2u + 4999u);
    tree.DeleteChildren(parent);
    EXPECT_EQ(freed, std::vector<uint64_t>{42});
    // One report stands for the whole list, not one for each of the 5000 children.
    EXPECT_EQ(changes, std::vector<TChangeReason>{TChangeReason::crChildDeleted});
    EXPECT_EQ(tree.SelectedCount(), 0u);
    EXPECT_TRUE(tree.SelectionArray().empty());
    EXPECT_EQ(tree.FocusedNode, nullptr);
    EXPECT_EQ(tree.HotNode, nullptr);
    EXPECT_EQ(tree.DropTargetNode, nullptr);
    EXPECT_EQ(tree.VisibleCount(), 2u);
    EXPECT_EQ(parent->ChildCount, 0u);
    // The root and its two top-level nodes remain, hence a count of 3 and three row heights.
    EXPECT_EQ(tree.RootNode()->TotalCount, 3u);
    EXPECT_EQ(tree.RootNode()->TotalHeight, 3 * tree.DefaultNodeHeight());
    // The blocks serve the next children, which walk as before.
    tree.SetChildCount(parent, 3000);
    uint32_t count = 0;
    for (PArbolixNode child = tree.GetFirstChildNoInit(parent); child; child = child->NextSibling)
        ++count;
    EXPECT_EQ(count, 3000u);
    // Both handlers refer to vectors declared after the tree, which are destroyed before it. They
    // are detached here so that the tree's own teardown cannot call into dead objects.
    tree.OnFreeNode = nullptr;
    tree.OnStructureChange = nullptr;
}

TEST(Store, ChildCountsKeepOrDropTheChildrenFlag) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirstNoInit();
    tree.SetChildCount(node, 5);
    tree.SetChildCount(node, 2);
    ASSERT_EQ(node->ChildCount, 2u);
    // After shrinking from 5 to 2 the indexes still run from 0 without a gap.
    EXPECT_EQ(node->FirstChild->Index, 0u);
    EXPECT_EQ(node->LastChild->Index, 1u);
    // Collapsed: the count grows, the height and the visible rows do not.
    EXPECT_EQ(node->TotalCount, 3u);
    EXPECT_EQ(node->TotalHeight, tree.DefaultNodeHeight());
    EXPECT_EQ(tree.VisibleCount(), 1u);
    // Setting the count to zero empties the node but leaves vsHasChildren set. DeleteChildren with
    // true as its second argument, used below, clears the flag as well.
    tree.SetChildCount(node, 0);
    EXPECT_TRUE(HasNodeState(node, vsHasChildren));
    tree.SetChildCount(node, 1);
    tree.DeleteChildren(node, true);
    EXPECT_FALSE(HasNodeState(node, vsHasChildren));
}

TEST(Store, CallerDataAndFreeCalls) {
    TBaseArbolixTree tree;
    int sizeAsked = 0;
    // The handler leaves the size argument untouched, so the size is still undecided when the next
    // node is made and the question comes again.
    tree.OnGetNodeDataSize = [&](TBaseArbolixTree &, int32_t &) { ++sizeAsked; };
    tree.SetRootNodeCount(2);
    EXPECT_EQ(sizeAsked, 2);                                     // asked for each node made while the size is -1
    EXPECT_EQ(tree.GetNodeData(tree.GetFirstNoInit()), nullptr); // the size stayed -1
    // Existing records have no room for the new data, so the nodes are made afresh. Node pointers
    // taken before this call are dead, which is why first is fetched only afterwards.
    tree.SetNodeDataSize(8);
    EXPECT_EQ(tree.RootNodeCount(), 2u); // rebuilt with the new size
    std::vector<PArbolixNode> freed;
    tree.OnFreeNode = [&](TBaseArbolixTree &, PArbolixNode node) { freed.push_back(node); };
    PArbolixNode first = tree.GetFirstNoInit();
    // Asking for the data is what makes this node worth a free call later. The second node is
    // never asked and does not appear in freed.
    void *data = tree.GetNodeData(first);
    // With no internal area reserved, the caller's data begins 64 bytes into the record.
    EXPECT_EQ(static_cast<uint8_t *>(data) - reinterpret_cast<uint8_t *>(first), 64);
    EXPECT_EQ(tree.GetNodeData(tree.RootNode()), nullptr);
    int payload = 7;
    // Stores the pointer itself in the node's data, not the int it points to, so the pointed-to
    // object must outlive its use through the node.
    PArbolixNode added = tree.AddChild(nullptr, &payload);
    EXPECT_EQ(*tree.GetNodeData<int *>(added), &payload);
    tree.Clear();
    // Clear goes from the last child to the first, so the added node is reported before first.
    EXPECT_EQ(freed, (std::vector<PArbolixNode>{added, first})); // the untouched node is freed silently
}

TEST(Store, AddChildWithoutRoomForTheDataRaisesAndKeepsTheChild) {
    TBaseArbolixTree tree;
    tree.SetNodeDataSize(4);
    int payload = 1;
    EXPECT_THROW(
        {
            try {
                // Four bytes cannot hold a 64-bit pointer. The child is linked in before the room
                // is checked, so the exception leaves a node without its data in the tree.
                tree.AddChild(nullptr, &payload);
            } catch (const EArbolixTreeError &e) {
                EXPECT_STREQ(e.what(),
                             "Cannot set initial user data because there is not enough user data space allocated.");
                // Rethrown after the message check, because EXPECT_THROW has to see the exception
                // type itself.
                throw;
            }
        },
        EArbolixTreeError);
    EXPECT_EQ(tree.RootNodeCount(), 1u);
}

TEST(Store, InternalDataSitsBeforeTheCallerData) {
    TBaseArbolixTree tree;
    // The result is the area's offset from the start of the record. The 5 bytes asked for are
    // rounded up to 8, so the next area starts at 72, and the caller's data follows at 72 + 8 =
    // 80.
    EXPECT_EQ(tree.AllocateInternalDataArea(5), 64);
    EXPECT_EQ(tree.AllocateInternalDataArea(8), 72);
    tree.SetNodeDataSize(8);
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirstNoInit();
    EXPECT_EQ(static_cast<uint8_t *>(tree.GetNodeData(node)) - reinterpret_cast<uint8_t *>(node), 80);
    // With a node alive, one more area would move the caller data that already sits at offset 80,
    // so the request raises instead.
    EXPECT_THROW(tree.AllocateInternalDataArea(8), EArbolixTreeError);
}

TEST(Store, ReadOnlyIgnoresStructureChanges) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(2);
    // The flag is added to the current set, since SetMiscOptions replaces all misc options at
    // once.
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    EXPECT_EQ(tree.AddChild(nullptr), nullptr);
    tree.DeleteNode(tree.GetFirstNoInit());
    tree.SetChildCount(nullptr, 5);
    tree.Clear();
    tree.SetNodeHeight(tree.GetFirstNoInit(), 3);
    EXPECT_EQ(tree.RootNodeCount(), 2u);
    EXPECT_EQ(tree.GetFirstNoInit()->NodeHeight, tree.DefaultNodeHeight());
}

TEST(Store, ChildrenAboveOrderAndPositions) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode parent = tree.GetFirstNoInit();
    tree.SetChildCount(parent, 2);
    PArbolixNode c0 = parent->FirstChild, c1 = parent->LastChild;
    EXPECT_EQ(tree.CompareNodePositions(parent, c0), -1);
    EXPECT_EQ(tree.CompareNodePositions(c0, parent), 1);
    // For siblings only the sign is checked, while parent against child is checked for exactly -1
    // or 1.
    EXPECT_LT(tree.CompareNodePositions(c0, c1), 0);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toChildrenAbove);
    // With toChildrenAbove set and true as the third argument the order turns round: the parent
    // now comes after its children.
    EXPECT_EQ(tree.CompareNodePositions(parent, c0, true), 1);
    EXPECT_EQ(tree.CompareNodePositions(c0, parent, true), -1);
    std::vector<PArbolixNode> order;
    for (PArbolixNode n : tree.EnumAllNodes(true))
        order.push_back(n);
    EXPECT_EQ(order, (std::vector<PArbolixNode>{c0, c1, parent}));
    // The visible walk below skips children of a collapsed parent, so the parent is expanded
    // first. Going backwards from the last row then meets the parent before c1 and c0.
    tree.ToggleNode(parent);
    order.clear();
    for (PArbolixNode n = tree.GetLastVisible(); n; n = tree.GetPreviousVisible(n))
        order.push_back(n);
    EXPECT_EQ(order, (std::vector<PArbolixNode>{parent, c1, c0}));
}

TEST(Store, ChildrenModeCreatesChildrenOnDemand) {
    TBaseArbolixTree tree;
    // The parent is null for top-level nodes, so only those claim children. Without this condition
    // every new child would ask for three more in turn.
    tree.OnInitNode = [](TBaseArbolixTree &, PArbolixNode parent, PArbolixNode, uint8_t &states) {
        if (!parent)
            states |= ivsHasChildren;
    };
    int asked = 0;
    tree.OnInitChildren = [&](TBaseArbolixTree &, PArbolixNode, uint32_t &count) {
        ++asked;
        count = 3;
    };
    tree.SetRootNodeCount(1);
    TATNodeEnumeration children = tree.Enumerate(TATNodeEnumeration::neChildren);
    // GetFirst initialises the node, which runs OnInitNode and sets the flag that lets the
    // enumeration ask for its children.
    children.Node = tree.GetFirst();
    int seen = 0;
    for (PArbolixNode n : children) {
        EXPECT_TRUE(HasNodeState(n, vsInitialized));
        ++seen;
    }
    // The count is asked once, for the top-level node. The three children are initialised without
    // the flag and ask for nothing.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(tree.Enumerate(200).GetNext(nullptr), nullptr); // unknown modes yield nothing
}

TEST(Store, TopLevelIndexesCountVisibleNodes) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(3);
    PArbolixNode a = tree.GetFirstNoInit(), b = a->NextSibling, c = b->NextSibling;
    tree.SetVisible(b, false);
    EXPECT_EQ(tree.GetTopLevelIndex(a), 0u);
    // The hidden b is skipped, so c has Index 2 but top-level index 1.
    EXPECT_EQ(tree.GetTopLevelIndex(c), 1u);
    tree.SetChildCount(a, 1);
    // A nested node answers with the index of its top-level ancestor, here a.
    EXPECT_EQ(tree.GetTopLevelIndex(a->FirstChild), 0u);
}

// Sorting by the header's sort column: only a real column sorts, and the sort's own update does not
// end in another sort.
TEST(StoreMends, AutoSortEndsAndSortsOnlyWithASortColumn) {
    TBaseArbolixTree tree;
    tree.SetNodeDataSize(8);
    int compares = 0;
    tree.OnCompareNodes = [&](TBaseArbolixTree &t, PArbolixNode a, PArbolixNode b, TColumnIndex, int32_t &r) {
        ++compares;
        r = *t.GetNodeData<int>(a) - *t.GetNodeData<int>(b);
    };
    // The keys fall as the index rises, 100 for the first node and 99 for the second, so an
    // ascending sort has to swap them. The key is written at initialisation and stays with the
    // node when its Index changes.
    tree.OnInitNode = [](TBaseArbolixTree &t, PArbolixNode, PArbolixNode node, uint8_t &) {
        *t.GetNodeData<int>(node) = 100 - static_cast<int>(node->Index);
    };
    ASSERT_TRUE(tree.HasAutoOption(toAutoSort));
    tree.SetRootNodeCount(2); // the sort column is -1: nothing sorts, nothing is initialised
    EXPECT_EQ(compares, 0);
    EXPECT_FALSE(HasNodeState(tree.GetFirstNoInit(), vsInitialized));
    tree.BeginUpdate();
    tree.EndUpdate();
    EXPECT_EQ(compares, 0);
    // The column has to exist before it can be made the sort column.
    tree.Header().Columns().Add();
    tree.Header().SetSortColumn(0); // sorts once and returns
    EXPECT_GT(compares, 0);
    EXPECT_EQ(*tree.GetNodeData<int>(tree.GetFirstNoInit()), 99);
    compares = 0;
    tree.BeginUpdate();
    tree.EndUpdate(); // the outermost update sorts once, without recursion
    // Two nodes need exactly one comparison, so a second sort set off by the first would show here
    // as a higher count.
    EXPECT_EQ(compares, 1);
    // The sort opens and closes an update of its own, so the counter and the state flag must both
    // be back at rest.
    EXPECT_EQ(tree.UpdateCount(), 0u);
    EXPECT_FALSE(tree.HasTreeState(tsUpdating));
}

TEST(StoreMends, SortKeepsTiesInBothDirections) {
    TBaseArbolixTree tree;
    tree.SetNodeDataSize(8);
    tree.SetRootNodeCount(6);
    std::vector<PArbolixNode> before;
    for (PArbolixNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) {
        *tree.GetNodeData<int>(n) = static_cast<int>(n->Index) / 2; // pairs of equal keys
        before.push_back(n);
    }
    tree.OnCompareNodes = [](TBaseArbolixTree &t, PArbolixNode a, PArbolixNode b, TColumnIndex, int32_t &r) {
        r = *t.GetNodeData<int>(a) - *t.GetNodeData<int>(b);
    };
    // The keys are 0, 0, 1, 1, 2, 2. Descending turns the pairs round but keeps the order inside
    // each: 4, 5, 2, 3, 0, 1. Reversing an ascending result would give 5, 4, 3, 2, 1, 0 and break
    // the ties.
    tree.Sort(nullptr, 0, TSortDirection::sdDescending);
    std::vector<PArbolixNode> after;
    for (PArbolixNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
        after.push_back(n);
    EXPECT_EQ(after, (std::vector<PArbolixNode>{before[4], before[5], before[2], before[3], before[0], before[1]}));
    // Sorting relinks the siblings, so the indexes and the parent's LastChild have to be brought
    // up to date too.
    EXPECT_EQ(after[5]->Index, 5u);
    EXPECT_EQ(tree.RootNode()->LastChild, after[5]);
}

TEST(StoreMends, ReinitialisedFilteredNodeLeavesTheTotalsOnce) {
    TBaseArbolixTree tree;
    tree.OnInitNode = [](TBaseArbolixTree &, PArbolixNode, PArbolixNode, uint8_t &states) { states |= ivsFiltered; };
    tree.SetRootNodeCount(2);
    PArbolixNode node = tree.GetFirstNoInit();
    const uint32_t h = tree.DefaultNodeHeight();
    tree.InitNode(node);
    // Three rows' height, the root's and two nodes', less the one filtered node leaves two.
    EXPECT_EQ(tree.RootNode()->TotalHeight, 2 * h);
    EXPECT_EQ(tree.VisibleCount(), 1u);
    // The handler sets the filtered flag again here. Subtracting a second time would leave one row
    // of height and no visible node.
    tree.InitNode(node); // re-initialised: still filtered, counted out once
    EXPECT_EQ(tree.RootNode()->TotalHeight, 2 * h);
    EXPECT_EQ(tree.VisibleCount(), 1u);
    // Three filtered nodes counted in and out with the option.
    TBaseArbolixTree other;
    other.OnInitNode = tree.OnInitNode;
    other.SetRootNodeCount(3);
    // The body is empty because the walk does the work: GetFirst and GetNext initialise each node,
    // and the handler filters it.
    for (PArbolixNode n = other.GetFirst(); n; n = other.GetNext(n)) {
    }
    EXPECT_EQ(other.VisibleCount(), 0u);
    // Showing filtered nodes brings all three back into the totals, so the height is the root's
    // row plus three. Clearing the option takes them out again and leaves the root's row alone.
    other.TreeOptions().SetPaintOptions(other.TreeOptions().PaintOptions() | toShowFilteredNodes);
    EXPECT_EQ(other.VisibleCount(), 3u);
    EXPECT_EQ(other.RootNode()->TotalHeight, 4 * h);
    other.TreeOptions().SetPaintOptions(other.TreeOptions().PaintOptions() & ~toShowFilteredNodes);
    EXPECT_EQ(other.VisibleCount(), 0u);
    EXPECT_EQ(other.RootNode()->TotalHeight, h);
}

TEST(StoreMends, ClearingAFilteredNodeLeavesItNoHeight) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(1);
    PArbolixNode node = tree.GetFirstNoInit();
    tree.SetChildCount(node, 2);
    tree.ToggleNode(node);
    tree.SetFiltered(node, true);
    const uint32_t h = tree.DefaultNodeHeight();
    // Only the filtered node's own row is left out. Its two expanded children still count, so the
    // root has h + 0 + 2h.
    EXPECT_EQ(tree.RootNode()->TotalHeight, 3 * h);
    tree.DeleteChildren(node);
    // Losing its children must not put the node's own row height back, since it is still filtered.
    EXPECT_EQ(node->TotalHeight, 0u);
    EXPECT_EQ(tree.RootNode()->TotalHeight, h);
}

TEST(Store, DensitySetsEveryHeightAndTheHeader) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(3);
    PArbolixNode first = tree.GetFirstNoInit();
    tree.SetChildCount(first, 2);
    // Expanded, so the two children count in the totals: 3 rows for first, and 6 for the root with
    // its own row and the other two nodes.
    tree.ToggleNode(first);
    tree.SetDensity(TATDensity::vdCompact);
    EXPECT_EQ(tree.DefaultNodeHeight(), 18u);
    EXPECT_EQ(first->FirstChild->NodeHeight, 18);
    EXPECT_EQ(first->TotalHeight, 3 * 18u);
    EXPECT_EQ(tree.RootNode()->TotalHeight, 6 * 18u);
    EXPECT_EQ(tree.Header().Height(), 18);
    tree.Header().SetOptions(tree.Header().GetOptions() | hoGroupView);
    tree.SetDensity(TATDensity::vdExpanded);
    // With hoGroupView the header takes two rows of the expanded height, 2 * 30 = 60.
    EXPECT_EQ(tree.Header().Height(), 60);
    EXPECT_EQ(tree.RootNode()->TotalHeight, 6 * 30u);
}

TEST(Store, UpdatesReportOneStructureChangeAtTheEnd) {
    TBaseArbolixTree tree;
    std::vector<TUpdateState> updates;
    int changes = 0;
    tree.OnUpdating = [&](TBaseArbolixTree &, TUpdateState s) { updates.push_back(s); };
    tree.OnStructureChange = [&](TBaseArbolixTree &, PArbolixNode, TChangeReason) { ++changes; };
    tree.BeginUpdate();
    tree.BeginUpdate();
    tree.AddChild(nullptr);
    tree.AddChild(nullptr);
    tree.EndUpdate();
    // The inner EndUpdate leaves one update open, so both added nodes are still unreported.
    EXPECT_EQ(changes, 0);
    tree.EndUpdate();
    EXPECT_EQ(changes, 1);
    // Only the outermost pair gives usBegin and usEnd. The nested BeginUpdate and EndUpdate each
    // give one usUpdate.
    EXPECT_EQ(updates, (std::vector<TUpdateState>{TUpdateState::usBegin, TUpdateState::usUpdate, TUpdateState::usUpdate,
                                                  TUpdateState::usEnd}));
}

} // namespace
