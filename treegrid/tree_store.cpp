// The node store: the root, making nodes by child counts, adding and deleting them, the caller's
// data and the subtree totals of counts and heights.
#include "base_tree.h"
#include "header.h"
#include "image_cache.h"
#include "tree_timers.h"
#include "worker_thread.h"
#include "zendra_bitmap.h"

#include "components/forms/image_list.h"
#include "components/loop/queued_calls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace arbolix {

namespace {
// Size of the fixed part of a node. A record is laid out as this struct, then InternalData bytes
// for the tree's own use, then the caller's DataSize bytes, so offsets into a record start from
// here.
constexpr int32_t NodeRecordSize = static_cast<int32_t>(sizeof(TArbolixNode));
// Children from this many on are made in blocks of their own and deleted a block at a time.
constexpr uint32_t LongChildList = 1024;
} // namespace

TBaseArbolixTree::TBaseArbolixTree()
    : Options(std::make_unique<TCustomArbolixTreeOptions>(this)), ColorObject(std::make_unique<TATColors>(this)),
      ScrollBars(std::make_unique<TScrollBarOptions>(this)) {
    // DefaultHeight has to be set before InitRootNode runs, since the root takes its own height
    // and its starting total from it.
    DefaultHeight = static_cast<uint32_t>(Scale(25));
    IndentValue = Scale(18);
    MarginValue = TextMarginValue = Scale(4);
    DragHeight = Scale(350);
    DragWidth = Scale(200);
    Renderer = std::make_unique<TTreeRenderer>(TATButtonStyle::bsRectangle);
    InitRootNode(0);
    HeaderObject = std::make_unique<TATHeader>(this);
    TWorkerThread::AddThreadReference();
}

TBaseArbolixTree::~TBaseArbolixTree() {
    // Set first, because Clear, DeleteChildren and DeleteNode refuse to work on a read-only tree
    // unless this is true. Without it a read-only tree would keep its nodes here.
    IsDestroying = true;
    // The worker lets go of the tree before Clear starts freeing the nodes.
    TWorkerThread::ReleaseThreadReference(this);
    tvui::RemoveAsyncCalls(this);
    Clear();
    if (ImagesValue)
        ImagesValue->RemoveChangeLink(&ImagesValue);
    if (StateImagesValue)
        StateImagesValue->RemoveChangeLink(&StateImagesValue);
    HeaderObject.reset();
    // The root comes from calloc or realloc, not from NodePool, so it is given back with free and
    // only after the nodes below it are gone.
    std::free(Root);
}

// Makes the root, or grows it when internal data has been reserved; oldSize is the size it had
// before. The fields below are reset in both cases, so this may only run while the tree has no
// nodes.
void TBaseArbolixTree::InitRootNode(int32_t oldSize) {
    const size_t size = static_cast<size_t>(NodeRecordSize + InternalData);
    if (!Root) {
        Root = static_cast<PArbolixNode>(std::calloc(1, size));
        if (!Root)
            throw std::bad_alloc();
    } else {
        // realloc may move the root. That is harmless only because no child exists yet whose
        // Parent would still hold the old address.
        auto *grown = static_cast<PArbolixNode>(std::realloc(Root, size));
        if (!grown)
            throw std::bad_alloc();
        Root = grown;
        // realloc leaves the added tail undefined, so just the bytes from oldSize on are zeroed.
        if (static_cast<size_t>(oldSize) < size)
            std::memset(reinterpret_cast<uint8_t *>(Root) + oldSize, 0, size - static_cast<size_t>(oldSize));
    }
    Root->PrevSibling = Root;
    Root->NextSibling = Root;
    // The null parent is what ends the upward walks in AdjustTotalCount and AdjustTotalHeight.
    Root->Parent = nullptr;
    Root->States = vsInitialized | vsExpanded | vsHasChildren | vsVisible;
    // The root's total includes its own height, although it has no row. UpdateScrollRange
    // subtracts that height again.
    Root->TotalHeight = DefaultHeight;
    Root->NodeHeight = static_cast<uint16_t>(DefaultHeight);
    Root->TotalCount = 1;
    Root->Align = 50;
}

// Returns a visible, uninitialised node that is not yet linked: SetChildCount fills in its index,
// siblings and parent. A DataSize of -1 means undecided, and the size is then asked for before the
// first record is laid out. With 8 internal bytes and a DataSize of 12, a record takes
// NodeRecordSize + 20 bytes.
PArbolixNode TBaseArbolixTree::MakeNewNode(PArbolixNode parent) {
    if (DataSize == -1)
        DoGetNodeDataSize(DataSize);
    const size_t size = static_cast<size_t>(NodeRecordSize + InternalData + (DataSize > 0 ? DataSize : 0));
    auto *node = static_cast<PArbolixNode>(NodePool.Allocate(size, parent));
    node->TotalCount = 1;
    node->TotalHeight = DefaultHeight;
    node->NodeHeight = static_cast<uint16_t>(DefaultHeight);
    node->States = vsVisible;
    node->Align = 50;
    return node;
}

// The order matters: DoFreeNode still works on a live record, so the memory goes back to the pool
// last.
void TBaseArbolixTree::FreeNodeMemory(PArbolixNode node) {
    ForgetNode(node);
    DoFreeNode(node);
    NodePool.Release(node);
}

// Returns the start of the caller's bytes, or null for no node, for the root, and while no data
// size is set (0 or -1). The first call for a node also notes that it needs DoFreeNode;
// DeleteChildrenAtOnce relies on that mark to find such nodes.
void *TBaseArbolixTree::GetNodeData(PArbolixNode node) {
    if (!node || node == Root || DataSize < 1)
        return nullptr;
    // A locked write on every call would dirty the node for each text a sort or search asks for.
    if (!HasNodeState(node, vsOnFreeNodeCallRequired)) {
        SetNodeStates(node, vsOnFreeNodeCallRequired);
        NodePool.Mark(node); // OnFreeNode must see it
    }
    return reinterpret_cast<uint8_t *>(node) + NodeRecordSize + InternalData;
}

// Reserves bytes in each record and returns their offset from the start of the node. Existing
// nodes would have no room for them, hence the exception once the root has a child.
int32_t TBaseArbolixTree::AllocateInternalDataArea(int32_t size) {
    if (Root->FirstChild)
        throw EArbolixTreeError("Internal data can only be reserved while the tree has no nodes.");
    const int32_t offset = NodeRecordSize + InternalData;
    const int32_t oldSize = offset;
    // Rounds up to a multiple of 8: a size of 5 gives 12 / 8 * 8 = 8, and 9 gives 16 / 8 * 8 = 16.
    // The area that follows therefore starts at a multiple of 8 from this one.
    InternalData += (size + 7) / 8 * 8;
    InitRootNode(oldSize);
    return offset;
}

// Records have a fixed size, so a new data size means building the nodes afresh. Only the number
// of root nodes is carried over; deeper nodes and the data in the old records are dropped.
void TBaseArbolixTree::SetNodeDataSize(int32_t value) {
    if (value < -1)
        value = -1;
    if (value == DataSize)
        return;
    DataSize = value;
    if (IsLoading)
        return;
    const uint32_t count = RootNodeCount();
    BeginUpdate();
    Clear();
    SetRootNodeCount(count);
    EndUpdate();
}

void TBaseArbolixTree::SetRootNodeCount(uint32_t value) {
    if (IsLoading) {
        // While loading, the root's ChildCount is just a stored wish with no nodes behind it.
        // EndLoading turns it into nodes.
        Root->ChildCount = value;
        DoStateChange(tsNeedRootCountUpdate);
        return;
    }
    if (value == Root->ChildCount)
        return;
    BeginUpdate();
    InterruptValidation();
    SetChildCount(nullptr, value);
    EndUpdate();
}

void TBaseArbolixTree::EndLoading() {
    IsLoading = false;
    if (!HasTreeState(tsNeedRootCountUpdate))
        return;
    DoStateChange(0, tsNeedRootCountUpdate);
    const uint32_t count = Root->ChildCount;
    // Back to zero so that the count matches the empty list. Otherwise SetChildCount would find
    // the wanted count already there and return without making a node.
    Root->ChildCount = 0;
    const uint32_t misc = Options->MiscOptions();
    // SetChildCount does nothing on a read-only tree, so the option is lifted while the loaded
    // count is carried out, then restored.
    Options->SetMiscOptions(misc & ~toReadOnly);
    BeginUpdate();
    SetChildCount(nullptr, count);
    EndUpdate();
    Options->SetMiscOptions(misc);
}

// Brings a node to the given number of children by appending to the end of its list or deleting
// from it; null means the root. Children that stay keep their index and their data.
void TBaseArbolixTree::SetChildCount(PArbolixNode node, uint32_t newChildCount) {
    if (HasMiscOption(toReadOnly))
        return;
    if (!node)
        node = Root;
    if (newChildCount == 0) {
        // Passing false leaves vsHasChildren set on the emptied node.
        DeleteChildren(node, false);
        return;
    }
    if (newChildCount == node->ChildCount)
        return;
    InterruptValidation();
    if (newChildCount > node->ChildCount) {
        const uint32_t count = newChildCount - node->ChildCount;
        // Numbering goes on from the last child: after index 4 the next one is 5, and an empty
        // list starts at 0.
        uint32_t index = node->LastChild ? node->LastChild->Index + 1 : 0;
        if (!node->LastChild)
            SetNodeStates(node, vsHasChildren);
        ClearNodeStates(node, vsAllChildrenHidden | vsHeightMeasured);
        const bool variable = HasMiscOption(toVariableNodeHeight);
        int64_t heightSum = 0;
        // A long list lies in blocks of its own, to be freed a block at a time.
        if (count >= LongChildList)
            NodePool.BeginRun(node);
        // Ends the run through a destructor, so the pool also leaves it when making or measuring a
        // child throws.
        struct EndRun {
            TNodePool &Pool;
            ~EndRun() { Pool.EndRun(); }
        } endRun{NodePool};
        for (uint32_t i = 0; i < count; ++i) {
            PArbolixNode child = MakeNewNode(node);
            child->Index = index++;
            child->PrevSibling = node->LastChild;
            if (node->LastChild)
                node->LastChild->NextSibling = child;
            child->Parent = node;
            node->LastChild = child;
            if (!node->FirstChild)
                node->FirstChild = child;
            // With variable heights a child is measured as it is made, and a negative answer
            // counts as 0. vsHeightMeasured is not set here, so GetNodeHeight can measure the node
            // again later.
            if (variable) {
                int32_t height = static_cast<int32_t>(child->NodeHeight);
                DoMeasureItem(MeasuringCanvas(), child, height);
                child->NodeHeight = static_cast<uint16_t>(height < 0 ? 0 : height);
                child->TotalHeight = child->NodeHeight;
            }
            heightSum += child->NodeHeight;
        }
        // The children's heights are added in one step after the loop, so the ancestors are walked
        // once: three children of 25 add 75. A collapsed node takes no height from its children,
        // and Visible grows only if the node itself can be seen.
        if (HasNodeState(node, vsExpanded)) {
            AdjustTotalHeight(node, heightSum, true);
            if (FullyVisible(node))
                Visible += count;
        }
        // Unlike the height, the count includes children of collapsed nodes too.
        AdjustTotalCount(node, count, true);
        node->ChildCount = newChildCount;
        SortIfAutoSort(node);
        InvalidateCache();
    } else {
        // Each deletion reports itself; the cache is validated once, below, not after each one
        // (which would hand the tree to the worker and take it back again per node).
        ++DeferredValidation;
        // The number to remove is fixed before the loop, because each DeleteNode lowers ChildCount
        // itself. Going from 10 children to 7 deletes the last three, and taking them from the end
        // leaves no later sibling to renumber.
        for (uint32_t remove = node->ChildCount - newChildCount; remove > 0; --remove)
            DeleteNode(node->LastChild, true);
        --DeferredValidation;
    }
    if (Updates == 0) {
        ValidateCache();
        UpdateScrollBars(true);
        Invalidate();
    }
    StructureChanged(node == Root ? nullptr : node, TChangeReason::crChildAdded);
}

void TBaseArbolixTree::SortIfAutoSort(PArbolixNode node) {
    // Only a real sort column sorts: -1 means the tree is not sorted.
    if (Updates == 0 && HasAutoOption(toAutoSort) && HeaderObject && HeaderObject->SortColumn() >= 0)
        Sort(node, HeaderObject->SortColumn(), HeaderObject->SortDirection(), true);
}

PArbolixNode TBaseArbolixTree::AddChild(PArbolixNode parent, const void *userData) {
    if (HasMiscOption(toReadOnly))
        return nullptr;
    if (!parent)
        parent = Root;
    if (!HasNodeState(parent, vsInitialized))
        InitNode(parent);
    // Raised by hand so that SetChildCount neither sorts nor validates yet. The new node is then
    // still LastChild when it is picked up below; sorting follows once the pointer is held.
    ++Updates;
    SetChildCount(parent, parent->ChildCount + 1);
    ClearNodeStates(parent, vsAllChildrenHidden);
    --Updates;
    PArbolixNode child = parent->LastChild;
    if (userData) {
        if (DataSize < 8)
            throw EArbolixTreeError(
                "Cannot set initial user data because there is not enough user data space allocated.");
        // Copies the pointer value itself into the node's data, not what it points at, which is
        // why at least 8 bytes are required. Going through GetNodeData also marks the node for
        // DoFreeNode.
        std::memcpy(GetNodeData(child), &userData, sizeof userData);
    }
    InvalidateCache();
    if (Updates == 0) {
        ValidateCache();
        // SetChildCount ran with Updates raised, so its report was only noted. Here it is passed
        // on.
        if (HasTreeState(tsStructureChangePending))
            StructureChanged(parent == Root ? nullptr : parent, TChangeReason::crChildAdded);
        SortIfAutoSort(parent);
        InvalidateToBottom(parent);
        if (HandleAllocated())
            UpdateScrollBars(true);
    }
    return child;
}

// Adds a difference to the node and its ancestors up to the root. With relative false, value is
// the total wanted for the node: from 5 to 1 gives -4, and the ancestors lose 4 as well.
void TBaseArbolixTree::AdjustTotalCount(PArbolixNode node, int64_t value, bool relative) {
    if (!relative)
        value -= node->TotalCount;
    if (value == 0)
        return;
    for (; node; node = node->Parent)
        node->TotalCount = static_cast<uint32_t>(node->TotalCount + value);
}

// Works like AdjustTotalCount, but the climb stops where the height no longer shows: at a node
// that is not visible, or one whose parent is collapsed. Adding 30 to a child of a collapsed node
// changes the child's total and leaves the parent's as it was.
void TBaseArbolixTree::AdjustTotalHeight(PArbolixNode node, int64_t value, bool relative) {
    if (!relative)
        value -= node->TotalHeight;
    if (value != 0) {
        for (;;) {
            node->TotalHeight = static_cast<uint32_t>(static_cast<int64_t>(node->TotalHeight) + value);
            PArbolixNode parent = node->Parent;
            if (!parent || !HasNodeState(node, vsVisible) || !HasNodeState(parent, vsExpanded))
                break;
            node = parent;
        }
    }
    UpdateScrollRange();
}

// Ten nodes of 25 under a root of 25 give a total of 275; with a bottom space of 10 the range is
// 275 + 10 - 25 = 260. The total is kept from falling below one default row.
void TBaseArbolixTree::UpdateScrollRange() {
    if (Root->TotalHeight < DefaultHeight)
        Root->TotalHeight = DefaultHeight;
    Range = Root->TotalHeight + BottomSpaceValue - Root->NodeHeight;
}

// Merges reports until one can be delivered. Adding and then deleting under the same node leaves
// that node with crAccumulated; a report for another node turns the node into null. Callers also
// pass null for the root.
void TBaseArbolixTree::StructureChanged(PArbolixNode node, TChangeReason reason) {
    if (HasTreeState(tsStructureChangePending)) {
        // The reason is compared first, as the next statement overwrites the pending node it is
        // compared with.
        if (PendingChangeNode != node || PendingReason != reason)
            PendingReason = TChangeReason::crAccumulated;
        PendingChangeNode = PendingChangeNode == node ? node : nullptr;
    } else {
        PendingChangeNode = node;
        PendingReason = reason;
        DoStateChange(tsStructureChangePending);
    }
    // During an update the report just stays pending, and tsStructureChangePending tells the code
    // that ends the update about it.
    if (Updates > 0)
        return;
    // Without a window there is no timer to delay the report: it fires at once.
    if (ChangeDelay == 0 || HasTreeState(tsSynchMode) || !HandleAllocated())
        DoStructureChange(PendingChangeNode, PendingReason);
    else
        SetTreeTimer(StructureChangeTimer, ChangeDelay);
}

// Deletes the whole subtree below a node but keeps the node. resetHasChildren also clears the mark
// that it has children.
void TBaseArbolixTree::DeleteChildren(PArbolixNode node, bool resetHasChildren) {
    if (!node || node->ChildCount == 0 || (HasMiscOption(toReadOnly) && !IsDestroying))
        return;
    ++Updates;
    InterruptValidation();
    const bool isRoot = node == Root;
    // Worked out before the first deletion, because the flags it rests on change further down.
    const bool shown = isRoot || (FullyVisible(node) && HasNodeState(node, vsExpanded));
    // Tells DeleteNode that the parent is being emptied, so reports, cache work and hidden flags
    // are left to this method instead of being repeated for each child.
    SetNodeStates(node, vsClearing);
    if (!DeleteChildrenAtOnce(node, shown)) {
        for (PArbolixNode child = node->LastChild; child;) {
            // Read before the deletion, since the child's record is gone afterwards.
            PArbolixNode previous = child->PrevSibling;
            // Makes InternalDisconnectNode leave ChildCount, the totals and Visible alone. That is
            // why Visible is lowered here for the child itself; the nested DeleteChildren does the
            // same for the levels below.
            SetNodeStates(child, vsDeleting);
            if (shown && IsEffectivelyVisible(child))
                --Visible;
            DeleteNode(child, true);
            child = previous;
        }
    }
    ClearNodeStates(node, vsClearing);
    if (resetHasChildren)
        ClearNodeStates(node, vsHasChildren);
    if (!isRoot)
        ClearNodeStates(node, vsExpanded);
    node->ChildCount = 0;
    if (isRoot) {
        node->TotalHeight = DefaultHeight;
        node->TotalCount = 1;
        UpdateScrollRange();
    } else if (HasNodeState(node, vsDeleting)) {
        // The node's own parent is being emptied and will reset its totals, so nothing is passed
        // up from here.
        node->TotalHeight = node->NodeHeight;
        node->TotalCount = 1;
    } else {
        // The wanted totals are given as absolute values and the difference goes up. A node of 25
        // with three shown children of 25 drops from 100 to 25, so its ancestors lose 75. A
        // filtered node counts with no height.
        AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
        AdjustTotalCount(node, 1, false);
    }
    node->FirstChild = nullptr;
    node->LastChild = nullptr;
    --Updates;
    InvalidateCache();
    if (Updates == 0) {
        PackSelection();
        if (DeferredValidation == 0)
            ValidateCache();
        UpdateScrollBars(true);
        InvalidateToBottom(node);
    }
    StructureChanged(node == Root ? nullptr : node, TChangeReason::crChildDeleted);
}

// Returns false before changing anything, so the caller can still go node by node. On true the
// children are freed, but the list pointers, ChildCount and totals are left for DeleteChildren to
// reset.
bool TBaseArbolixTree::DeleteChildrenAtOnce(PArbolixNode node, bool shown) {
    // Only a long list of leaves in blocks of its own: anything else goes node by node.
    if (node->ChildCount < LongChildList || node->TotalCount != node->ChildCount + 1)
        return false;
    std::vector<uint32_t> blocks;
    if (!NodePool.FindOwnedBlocks(node, node->ChildCount, blocks))
        return false;
    // Every live record of the blocks is a child. The selected ones leave the selection one by
    // one (marked for the pack that ends the update).
    std::vector<PArbolixNode> own;
    auto address = [](const void *p) { return reinterpret_cast<uintptr_t>(p); };
    for (uint32_t block : blocks) {
        const uintptr_t begin = address(NodePool.BlockBegin(block)), end = address(NodePool.BlockEnd(block));
        // The binary search depends on Selection being sorted by address. It finds the first entry
        // inside the block, and the loop below runs until the block's end.
        auto run = std::lower_bound(Selection.begin(), Selection.end(), begin,
                                    [&](PArbolixNode entry, uintptr_t value) { return address(entry) < value; });
        // An odd entry is a removed node's, left for the pack.
        for (; run != Selection.end() && address(*run) < end; ++run)
            if (!(address(*run) & 1))
                own.push_back(*run);
    }
    // Done after gathering, since a removal marks entries of the array the loop above reads.
    for (PArbolixNode child : own)
        InternalRemoveFromSelection(child);
    // The marked children (data touched, initialised, hidden or filtered) are freed as one by one
    // would; the others are as they were made: visible, nothing to free, named by no field.
    own.clear();
    for (uint32_t block : blocks)
        NodePool.ForEachMarked(block, [&](void *record) { own.push_back(static_cast<PArbolixNode>(record)); });
    // Counted before the named children join the list, as those may repeat a marked child and
    // would be counted twice. Unmarked children are visible, so with 2000 children and 5 hidden
    // ones Visible drops by 1995.
    uint32_t hidden = 0;
    for (PArbolixNode child : own)
        hidden += IsEffectivelyVisible(child) ? 0 : 1;
    if (shown)
        Visible -= node->ChildCount - hidden;
    CollectNamedChildren(node, own);
    std::sort(own.begin(), own.end());
    // A child can be marked and also be named by several fields. Duplicates go, so that DoFreeNode
    // runs once for each node.
    own.erase(std::unique(own.begin(), own.end()), own.end());
    if (FocusedNode && FocusedNode->Parent == node)
        FocusedNode = nullptr;
    for (PArbolixNode child : own) {
        SetNodeStates(child, vsDeleting);
        ForgetNode(child);
        DoFreeNode(child);
    }
    // The blocks are released last, when no callback needs a record any more. Unmarked children
    // vanish with their block, without a call of their own.
    for (uint32_t block : blocks)
        NodePool.ReleaseBlock(block);
    return true;
}

// Gathers the children that fields of the tree still point at, so that ForgetNode is called for
// them. A new field that holds a node has to be listed here too, or it would keep the address of a
// released record. FocusedNode is missing because the caller clears it itself.
void TBaseArbolixTree::CollectNamedChildren(PArbolixNode parent, std::vector<PArbolixNode> &nodes) const {
    for (PArbolixNode named : {HotNode, DropTargetNode, LastChangedNode, NextNodeToSelect, PendingChangeNode,
                               RangeAnchor, CheckNode, LastSearchNode, HeightTrackNode, LastHintCheckNode})
        if (named && named != Root && named->Parent == parent)
            nodes.push_back(named);
    for (PArbolixNode dragged : DragNodes)
        if (dragged->Parent == parent)
            nodes.push_back(dragged);
}

// Removes one node with its subtree. The children go first, the node is then unlinked while its
// parent is still known, and the memory is freed last. With the parent being emptied, the
// bookkeeping around these steps is skipped.
void TBaseArbolixTree::DeleteNode(PArbolixNode node, bool reindex) {
    if (!node || node == Root || (HasMiscOption(toReadOnly) && !IsDestroying))
        return;
    PArbolixNode parent = node->Parent;
    const bool parentClearing = HasNodeState(parent, vsClearing);
    if (!parentClearing)
        StructureChanged(parent == Root ? nullptr : parent, TChangeReason::crChildDeleted);
    if (HasNodeState(node, vsSelected)) {
        if (Updates > 0) {
            InternalRemoveFromSelection(node);
        } else {
            // Outside an update, changes are reported at once in this mode, while the node still
            // exists.
            DoStateChange(tsSynchMode);
            InternalRemoveFromSelection(node);
            DoStateChange(0, tsSynchMode);
        }
    } else {
        InvalidateToBottom(parent);
    }
    if (!parentClearing)
        InterruptValidation();
    // The children go without handing the tree to the worker: the node is unlinked next.
    ++DeferredValidation;
    DeleteChildren(node, false);
    --DeferredValidation;
    InternalDisconnectNode(node, false, reindex);
    FreeNodeMemory(node);
    if (!parentClearing) {
        if (parent != Root)
            UpdateAllChildrenHidden(parent);
        InvalidateCache();
        if (Updates == 0 && DeferredValidation == 0) {
            ValidateCache();
            UpdateScrollBars(true);
        }
    }
}

// Takes a node out of its sibling list and, unless its parent is being emptied, out of the
// ancestors' totals. The node's memory stays untouched for the caller to free.
void TBaseArbolixTree::InternalDisconnectNode(PArbolixNode node, bool keepFocus, bool reindex) {
    if (node == FocusedNode && !keepFocus)
        FocusedNode = nullptr;
    PArbolixNode parent = node->Parent;
    if (HasNodeState(node, vsDeleting)) {
        // The parent clears its children and resets its list and totals afterwards.
    } else {
        ClearNodeStates(node, vsChecking);
        --parent->ChildCount;
        if (parent->ChildCount == 0) {
            ClearNodeStates(parent, vsHasChildren | vsAllChildrenHidden);
            if (parent != Root)
                ClearNodeStates(parent, vsExpanded);
        }
        AdjustTotalCount(parent, -static_cast<int64_t>(node->TotalCount), true);
        // The same condition under which AdjustTotalHeight passes a height to the parent, so only
        // height that was added is taken off.
        if (HasNodeState(parent, vsExpanded) && HasNodeState(node, vsVisible))
            AdjustTotalHeight(parent, -static_cast<int64_t>(node->TotalHeight), true);
        // Needs the node's links as they were, so it comes before the unlinking below.
        if (FullyVisible(node))
            Visible -= (IsEffectivelyVisible(node) ? 1 : 0) + GetVisibleSubtreeCount(node);
    }
    if (node->PrevSibling)
        node->PrevSibling->NextSibling = node->NextSibling;
    else
        parent->FirstChild = node->NextSibling;
    if (node->NextSibling) {
        node->NextSibling->PrevSibling = node->PrevSibling;
        // Later siblings move down by one: after removing index 3, indexes 4 and 5 become 3 and 4.
        // This walks the rest of the list, which is costly near the front of a long one.
        if (reindex) {
            uint32_t index = node->Index;
            for (PArbolixNode run = node->NextSibling; run; run = run->NextSibling)
                run->Index = index++;
        }
    } else {
        parent->LastChild = node->PrevSibling;
    }
    node->PrevSibling = node->NextSibling = nullptr;
    if (parent != Root && !HasNodeState(parent, vsClearing)) {
        if (Updates > 0)
            DoStateChange(tsUpdateHiddenChildrenNeeded);
        else
            UpdateAllChildrenHidden(parent);
    }
}

// The search ends at the first visible child. Without child nodes the answer rests on
// vsHasChildren: a node that only announces children is not counted as hiding them, a plain leaf
// is.
void TBaseArbolixTree::UpdateAllChildrenHidden(PArbolixNode node) {
    bool hidden;
    if (node->FirstChild) {
        hidden = true;
        for (PArbolixNode child = node->FirstChild; child && hidden; child = child->NextSibling)
            hidden = !IsEffectivelyVisible(child);
    } else {
        hidden = !HasNodeState(node, vsHasChildren);
    }
    if (hidden)
        SetNodeStates(node, vsAllChildrenHidden);
    else
        ClearNodeStates(node, vsAllChildrenHidden);
}

void TBaseArbolixTree::UpdateHiddenChildrenFlags() {
    for (PArbolixNode node = GetFirstNoInit(); node; node = GetNextNoInit(node))
        UpdateAllChildrenHidden(node);
}

void TBaseArbolixTree::Clear() {
    if (HasMiscOption(toReadOnly) && !IsDestroying)
        return;
    BeginUpdate();
    InterruptValidation();
    // Selection and focus are dropped before the nodes they refer to.
    ClearSelection();
    FocusedNode = nullptr;
    DeleteChildren(Root, true);
    EndUpdate();
}

// Not a plain read: with variable heights the first call may initialise and measure the node and
// change the totals. A node being deleted just gives its stored height.
uint32_t TBaseArbolixTree::GetNodeHeight(PArbolixNode node) {
    if (!node || node == Root)
        return 0;
    if (HasMiscOption(toVariableNodeHeight) && !HasNodeState(node, vsDeleting)) {
        if (!HasNodeState(node, vsInitialized))
            InitNode(node);
        if (!HasNodeState(node, vsHeightMeasured)) {
            int32_t height = node->NodeHeight;
            DoMeasureItem(MeasuringCanvas(), node, height);
            // Set before the height is stored, because SetNodeHeight may validate the cache and a
            // request from there must not measure again.
            SetNodeStates(node, vsHeightMeasured);
            SetNodeHeight(node, static_cast<uint32_t>(height < 0 ? 0 : height));
        }
    }
    return node->NodeHeight;
}

void TBaseArbolixTree::SetNodeHeight(PArbolixNode node, uint32_t value) {
    if (!node || node == Root || node->NodeHeight == value || HasMiscOption(toReadOnly))
        return;
    // The worker reads heights: it leaves the tree before one changes.
    InterruptValidation();
    const int64_t difference = static_cast<int64_t>(value) - node->NodeHeight;
    node->NodeHeight = static_cast<uint16_t>(value);
    // A filtered node adds nothing to the totals, so its new height is stored without passing a
    // difference up.
    if (IsEffectivelyFiltered(node))
        return;
    AdjustTotalHeight(node, difference, true);
    InvalidateCache();
    if (HasTreeState(tsValidating) || !FullyVisible(node) || HasNodeState(node, vsFiltered) || Updates > 0 ||
        HasTreeState(tsPainting | tsSizing))
        return;
    ValidateCache();
    InvalidateToBottom(node);
    UpdateScrollBars(true);
}

// Affects nodes made from now on; existing ones keep their height. Zero selects the scaled value
// of 25.
void TBaseArbolixTree::SetDefaultNodeHeight(uint32_t value) {
    if (value == 0)
        value = static_cast<uint32_t>(Scale(25));
    if (value == DefaultHeight)
        return;
    InterruptValidation();
    const int64_t difference = static_cast<int64_t>(value) - DefaultHeight;
    // The root's own height and its total move by the same amount, so the scroll range, which
    // subtracts one from the other, stays the same.
    Root->NodeHeight = static_cast<uint16_t>(Root->NodeHeight + difference);
    Root->TotalHeight = static_cast<uint32_t>(Root->TotalHeight + difference);
    DefaultHeight = value;
    InvalidateCache();
    if (Updates == 0 && HandleAllocated()) {
        ValidateCache();
        UpdateScrollBars(true);
        Invalidate();
    }
}

void TBaseArbolixTree::SetDensity(TATDensity value) {
    DensityValue = value;
    const uint32_t height = static_cast<uint32_t>(Scale(value == TATDensity::vdCompact    ? 18
                                                        : value == TATDensity::vdStandard ? 24
                                                                                          : 30));
    BeginUpdate();
    InterruptValidation();
    // Unlike SetDefaultNodeHeight, this gives existing nodes the new height too, including those
    // in collapsed branches.
    for (PArbolixNode node = GetFirstNoInit(); node; node = GetNextNoInit(node)) {
        if (node->NodeHeight == height)
            continue;
        const int64_t difference = static_cast<int64_t>(height) - node->NodeHeight;
        node->NodeHeight = static_cast<uint16_t>(height);
        if (!IsEffectivelyFiltered(node))
            AdjustTotalHeight(node, difference, true);
    }
    // Uses the root's old height, so it must come before the next line. The loop only added the
    // changes of the other nodes.
    Root->TotalHeight = static_cast<uint32_t>(Root->TotalHeight + (static_cast<int64_t>(height) - Root->NodeHeight));
    Root->NodeHeight = static_cast<uint16_t>(height);
    DefaultHeight = height;
    // A header with a group view gets the height of two rows.
    HeaderObject->SetHeight(static_cast<int32_t>(HeaderObject->HasOption(hoGroupView) ? 2 * height : height));
    InvalidateCache();
    EndUpdate();
}

} // namespace arbolix
