// Lazy initialisation of nodes and children, expanding and collapsing, hiding and filtering, and
// the queries on a node's place and visibility.
#include "base_tree.h"
#include "header.h"

namespace arbolix {

// Turns node state changes (initialising, expanding, hiding, filtering) into matching changes of
// the node flags, the TotalHeight values and Visible, the count of shown rows. Initialisation is
// lazy: InitNode asks DoInitNode for flags and applies them, and may go on to ToggleNode, which
// itself initialises a node and its children when they are first needed. Toggling, hiding and
// filtering call InterruptValidation before they touch heights or counts and InvalidateCache
// afterwards, and refresh the scroll bars and window only while Updates is 0. The queries at the
// end walk the parent and sibling links; FullyVisible ignores filtering, so row counts test for
// that separately.
void TBaseArbolixTree::InitNode(PArbolixNode node) {
    uint8_t initStates = HasNodeState(node, vsInitialized) ? ivsReInit : 0;
    if (!initStates)
        NodePool.Mark(node); // its owner may hide, filter or hold on to it from now on
    // Set before DoInitNode runs, so code reached from there that tests vsInitialized doesn't
    // initialise the node a second time.
    SetNodeStates(node, vsInitialized);
    PArbolixNode parent = node->Parent == Root ? nullptr : node->Parent;
    DoInitNode(parent, node, initStates);
    if (initStates & ivsDisabled)
        SetNodeStates(node, vsDisabled);
    if (initStates & ivsHasChildren)
        SetNodeStates(node, vsHasChildren);
    if (initStates & ivsSelected)
        InternalAddToSelection(node);
    if (initStates & ivsMultiline)
        SetNodeStates(node, vsMultiline);
    // A node filtered already (a re-initialisation) has left the totals once; it leaves them once.
    if ((initStates & ivsFiltered) && !HasNodeState(node, vsFiltered)) {
        InterruptValidation();
        SetNodeStates(node, vsFiltered);
        if (!HasPaintOption(toShowFilteredNodes)) {
            AdjustTotalHeight(node, -static_cast<int64_t>(node->NodeHeight), true);
            if (FullyVisible(node))
                --Visible;
            InvalidateCache();
            UpdateScrollBars(true);
        }
    }
    // Asking for ivsExpanded opens a closed node, but leaving it out never closes an open one. A
    // node that is open already and asked to be so again only has its children requested anew.
    if (((initStates & ivsExpanded) != 0) != HasNodeState(node, vsExpanded)) {
        if (initStates & ivsExpanded)
            ToggleNode(node);
    } else if (HasNodeState(node, vsExpanded) && HasNodeState(node, vsHasChildren)) {
        InitChildren(node);
    }
}

// Lets DoInitChildren change the count, starting from the present one, and creates that many
// children. A false result leaves the node as it was. A count of 0 drops vsHasChildren, so a later
// expansion doesn't ask again.
void TBaseArbolixTree::InitChildren(PArbolixNode node) {
    if (!node || node == Root || !HasNodeState(node, vsHasChildren))
        return;
    uint32_t count = node->ChildCount;
    if (!DoInitChildren(node, count))
        return;
    SetChildCount(node, count);
    if (count == 0)
        ClearNodeStates(node, vsHasChildren);
}

void TBaseArbolixTree::ToggleNode(PArbolixNode node) {
    if (!node || node == Root || HasNodeState(node, vsToggling | vsDeleting))
        return;
    // Toggles can nest, for instance when a child initialised during this one asks to be expanded.
    // Only the outermost call clears tsToggling at the end.
    const bool wasToggling = HasTreeState(tsToggling);
    DoStateChange(tsToggling);
    // While this flag stands, a further toggle of the same node returns at once, such as the one
    // InitNode makes when the node asks for ivsExpanded during its own expansion.
    SetNodeStates(node, vsToggling);
    bool changed = false;
    // Where the node's row is before the change, for the animation (client pixels).
    const bool collapsing = HasNodeState(node, vsExpanded);
    const bool mayAnimate = Updates == 0 && HandleAllocated() && (Options->AnimationOptions() & toAnimatedToggle) &&
                            FullyVisible(node) && !IsEffectivelyFiltered(node) &&
                            !HasTreeState(collapsing ? tsCollapsing : (tsExpanding | tsPainting));
    const int32_t rowTop = mayAnimate ? static_cast<int32_t>(GetNodeTop(node)) + OffsetY() + HeaderBandHeight() : 0;
    // Must be read before either branch changes TotalHeight, as the sliding distance is worked out
    // from it.
    const uint32_t heightBefore = node->TotalHeight;
    if (HasNodeState(node, vsExpanded)) {
        if (DoCollapsing(node)) {
            InterruptValidation();
            // Sets an absolute height here, not a difference: a closed node is as tall as its own
            // row, or 0 if its row is filtered out.
            AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
            // The rows below must be subtracted while vsExpanded is still set, since
            // GetVisibleSubtreeCount returns 0 for a closed node.
            if (FullyVisible(node))
                Visible -= GetVisibleSubtreeCount(node);
            ClearNodeStates(node, vsExpanded);
            changed = true;
            DoCollapsed(node);
            if (HasAutoOption(toAutoFreeOnCollapse) && node->ChildCount > 0) {
                DeleteChildren(node, false);
                // With vsHasChildren set and no children left, the next expansion goes through
                // InitChildren and builds them again.
                SetNodeStates(node, vsHasChildren);
            }
        }
    } else if (DoExpanding(node)) {
        if (!HasNodeState(node, vsInitialized))
            InitNode(node);
        if (HasNodeState(node, vsHasChildren) && node->ChildCount == 0)
            InitChildren(node);
        InterruptValidation();
        // Only direct children are summed, because a child's TotalHeight already holds its open
        // subtree. Filtered children need no test, as their own row has left their total already.
        // Visible children of 18 and 54 and a hidden one of 18 give 72.
        int64_t heightDelta = 0;
        for (PArbolixNode child = node->FirstChild; child; child = child->NextSibling)
            if (HasNodeState(child, vsVisible))
                heightDelta += child->TotalHeight;
        if (HasAutoOption(toAutoSort) && HeaderObject->SortColumn() >= 0)
            Sort(node, HeaderObject->SortColumn(), HeaderObject->SortDirection(), false);
        // Has to come before the count below, which would otherwise find the node closed and add
        // nothing.
        SetNodeStates(node, vsExpanded);
        AdjustTotalHeight(node, heightDelta, true);
        if (FullyVisible(node))
            Visible += GetVisibleSubtreeCount(node);
        changed = true;
        DoExpanded(node);
    }
    if (changed) {
        InvalidateCache();
        if (Updates == 0) {
            ValidateCache();
            UpdateScrollBars(true);
            // The rows below the node slide open or shut frame by frame; otherwise all repaints.
            const int32_t areaTop = rowTop + node->NodeHeight;
            // Always the larger height minus the smaller, so the unsigned subtraction can't wrap:
            // closing a node from 72 to 18 moves the rows below by 54 pixels.
            const int32_t moved =
                static_cast<int32_t>(collapsing ? heightBefore - node->TotalHeight : node->TotalHeight - heightBefore);
            const bool scrolled = !collapsing && ScrollExpandedIntoView(node);
            // The order of tests matters. After a scroll rowTop is out of date, and without
            // mayAnimate it is just 0, so both cases repaint before areaTop is used. A slide is
            // also pointless when the area starts below the window or the node's row ends above
            // it.
            if (scrolled || !mayAnimate || areaTop >= ClientHeight + HeaderBandHeight() ||
                rowTop + node->NodeHeight <= 0 || !StartToggleAnimation(node, areaTop, moved, !collapsing))
                Invalidate();
        }
    }
    ClearNodeStates(node, vsToggling);
    if (!wasToggling)
        DoStateChange(0, tsToggling);
}

// Returns true only if the vertical offset really changed, which tells ToggleNode to repaint in
// full and not to animate.
bool TBaseArbolixTree::ScrollExpandedIntoView(PArbolixNode node) {
    if (!HasAutoOption(toAutoScrollOnExpand) || HasPaintOption(toChildrenAbove) || node->ChildCount == 0 ||
        HasTreeState(tsExpanding | tsPainting) || !HandleAllocated())
        return false;
    // The subtree below the node's row, as much of it as the window holds, the node staying in view.
    const int64_t top = static_cast<int64_t>(GetNodeTop(node)) + OffsetY();
    const int64_t height = node->TotalHeight;
    // Only a node whose row is in view (a node expanded out of view is the caller's to scroll to).
    if (NotLaidOut() || top < 0 || top >= ClientHeight || top + height <= ClientHeight)
        return false;
    const int32_t before = OffsetY();
    // With a client height of 200, a node at 150 whose subtree is 90 high ends at 240, so its last
    // row is scrolled into view and the node stays visible. A subtree of 300 can't fit, so the
    // node goes to the top to show as much as possible.
    if (height <= ClientHeight) {
        if (PArbolixNode last = GetLastVisible(node))
            ScrollIntoView(last, false);
    } else {
        ScrollNodeToTop(node);
    }
    return OffsetY() != before;
}

// The node may keep its old state, since DoExpanding or DoCollapsing can refuse the toggle.
void TBaseArbolixTree::SetExpanded(PArbolixNode node, bool value) {
    if (node && node != Root && HasNodeState(node, vsExpanded) != value)
        ToggleNode(node);
}

void TBaseArbolixTree::SetFiltered(PArbolixNode node, bool value) {
    if (!node || node == Root || HasNodeState(node, vsFiltered) == value)
        return;
    InterruptValidation();
    NodePool.Mark(node);
    // Filtering takes away only the node's own row; its children stay counted. When
    // toShowFilteredNodes is on, the row stays too, so just the flag changes.
    const bool counted = !HasPaintOption(toShowFilteredNodes);
    if (value) {
        if (counted && FullyVisible(node) && HasNodeState(node, vsVisible))
            --Visible;
        SetNodeStates(node, vsFiltered);
        if (counted)
            AdjustTotalHeight(node, -static_cast<int64_t>(node->NodeHeight), true);
    } else {
        ClearNodeStates(node, vsFiltered);
        if (counted) {
            AdjustTotalHeight(node, node->NodeHeight, true);
            if (FullyVisible(node) && HasNodeState(node, vsVisible))
                ++Visible;
        }
    }
    if (node->Parent != Root)
        UpdateAllChildrenHidden(node->Parent);
    InvalidateCache();
    if (Updates == 0) {
        ValidateCache();
        UpdateScrollBars(true);
        Invalidate();
    }
}

void TBaseArbolixTree::SetVisible(PArbolixNode node, bool value) {
    if (!node || node == Root || HasNodeState(node, vsVisible) == value)
        return;
    InterruptValidation();
    NodePool.Mark(node);
    PArbolixNode parent = node->Parent;
    const bool parentShows = FullyVisible(parent) && HasNodeState(parent, vsExpanded);
    // Rows that come or go with the node: its own unless filtered, plus those open below it. The
    // node's own vsVisible plays no part, so the figure holds for showing and hiding alike. An
    // open node with three plain children gives 4, or 3 if it is filtered.
    const uint32_t rows = (IsEffectivelyFiltered(node) ? 0 : 1) + GetVisibleSubtreeCount(node);
    if (value) {
        SetNodeStates(node, vsVisible);
        // A closed parent's total leaves out its children, so it is not adjusted; expanding it
        // later sums the children that are visible then.
        if (HasNodeState(parent, vsExpanded))
            AdjustTotalHeight(parent, node->TotalHeight, true);
        if (parentShows)
            Visible += rows;
    } else {
        if (HasNodeState(parent, vsExpanded))
            AdjustTotalHeight(parent, -static_cast<int64_t>(node->TotalHeight), true);
        if (parentShows)
            Visible -= rows;
        ClearNodeStates(node, vsVisible);
    }
    if (parent != Root)
        UpdateAllChildrenHidden(parent);
    InvalidateCache();
    if (Updates == 0) {
        ValidateCache();
        UpdateScrollBars(true);
        Invalidate();
    }
}

// Puts the rows of all filtered nodes into the totals, or takes them out, to match a change of
// toShowFilteredNodes. Heights change even for nodes out of sight, while Visible changes only for
// those whose ancestors are all open and visible. Scroll bars and repainting are left to the
// caller.
void TBaseArbolixTree::CountFilteredNodes(bool shown) {
    InterruptValidation();
    for (PArbolixNode node = GetFirstNoInit(); node; node = GetNextNoInit(node)) {
        if (!HasNodeState(node, vsFiltered))
            continue;
        if (FullyVisible(node))
            Visible = shown ? Visible + 1 : Visible - 1;
        AdjustTotalHeight(node, shown ? node->NodeHeight : -static_cast<int64_t>(node->NodeHeight), true);
    }
    InvalidateCache();
}

uint32_t TBaseArbolixTree::GetChildCount(PArbolixNode node) const {
    return (!node || node == Root) ? RootNodeCount() : node->ChildCount;
}

bool TBaseArbolixTree::Expanded(PArbolixNode node) const {
    return node && HasNodeState(node, vsExpanded);
}

bool TBaseArbolixTree::Selected(PArbolixNode node) const {
    return node && HasNodeState(node, vsSelected);
}

PArbolixNode TBaseArbolixTree::GetParent(PArbolixNode node) const {
    return (node && node->Parent != Root) ? node->Parent : nullptr;
}

// Looks through ancestors at any depth, up to and including Root. A node doesn't count as its own
// parent.
bool TBaseArbolixTree::HasAsParent(PArbolixNode node, PArbolixNode potential) const {
    if (!node || !potential || node == potential)
        return false;
    for (PArbolixNode run = node->Parent; run; run = run->Parent)
        if (run == potential)
            return true;
    return false;
}

uint32_t TBaseArbolixTree::GetNodeLevel(PArbolixNode node) const {
    uint32_t level = 0;
    if (!node || node == Root)
        return 0;
    for (PArbolixNode run = node->Parent; run && run != Root; run = run->Parent)
        ++level;
    return level;
}

// Needs the node visible and each ancestor below Root both visible and expanded. Null and Root
// count as visible, which lets callers pass a top-level node's parent. The node must be linked
// under Root, since the walk ends only there.
bool TBaseArbolixTree::FullyVisible(PArbolixNode node) const {
    if (!node || node == Root)
        return true;
    if (!HasNodeState(node, vsVisible))
        return false;
    for (PArbolixNode run = node->Parent; run != Root; run = run->Parent)
        if (!HasNodeState(run, vsVisible) || !HasNodeState(run, vsExpanded))
            return false;
    return true;
}

bool TBaseArbolixTree::IsEffectivelyFiltered(PArbolixNode node) const {
    return node && HasNodeState(node, vsFiltered) && !HasPaintOption(toShowFilteredNodes);
}

bool TBaseArbolixTree::IsEffectivelyVisible(PArbolixNode node) const {
    return node && HasNodeState(node, vsVisible) && !IsEffectivelyFiltered(node);
}

bool TBaseArbolixTree::HasFilteredNodes() {
    for (PArbolixNode node = GetFirstNoInit(); node; node = GetNextNoInit(node))
        if (HasNodeState(node, vsFiltered))
            return true;
    return false;
}

bool TBaseArbolixTree::IsFirstVisibleChild(PArbolixNode parent, PArbolixNode node) {
    if (!parent)
        parent = Root;
    PArbolixNode run = parent->FirstChild;
    while (run && !IsEffectivelyVisible(run))
        run = run->NextSibling;
    return run && run == node;
}

bool TBaseArbolixTree::IsLastVisibleChild(PArbolixNode parent, PArbolixNode node) {
    if (!parent)
        parent = Root;
    PArbolixNode run = parent->LastChild;
    while (run && !IsEffectivelyVisible(run))
        run = run->PrevSibling;
    return run && run == node;
}

bool TBaseArbolixTree::HasVisibleNextSibling(PArbolixNode node) {
    for (PArbolixNode run = node ? node->NextSibling : nullptr; run; run = run->NextSibling)
        if (IsEffectivelyVisible(run))
            return true;
    return false;
}

bool TBaseArbolixTree::HasVisiblePreviousSibling(PArbolixNode node) {
    for (PArbolixNode run = node ? node->PrevSibling : nullptr; run; run = run->PrevSibling)
        if (IsEffectivelyVisible(run))
            return true;
    return false;
}

// Counts shown rows below the node, leaving out the node itself; null stands for the whole tree. A
// hidden node is skipped with its subtree, but a filtered one is still entered, so its visible
// children count.
uint32_t TBaseArbolixTree::GetVisibleSubtreeCount(PArbolixNode node) {
    if (!node)
        node = Root;
    if (!HasNodeState(node, vsExpanded) || !node->FirstChild)
        return 0;
    // Depth-first over the expanded, visible part below the node, without initialising.
    uint32_t count = 0;
    PArbolixNode run = node->FirstChild;
    while (run && run != node) {
        const bool shown = HasNodeState(run, vsVisible);
        if (shown && !IsEffectivelyFiltered(run))
            ++count;
        if (shown && HasNodeState(run, vsExpanded) && run->FirstChild) {
            run = run->FirstChild;
            continue;
        }
        // Climbs until a next sibling turns up or the starting node is reached, which ends the
        // walk.
        while (run != node && !run->NextSibling)
            run = run->Parent;
        if (run != node)
            run = run->NextSibling;
    }
    return count;
}

int32_t TBaseArbolixTree::GetLevelDifference(PArbolixNode nodeA, PArbolixNode nodeB) const {
    return static_cast<int32_t>(GetNodeLevel(nodeB)) - static_cast<int32_t>(GetNodeLevel(nodeA));
}

// Numbers only visible top-level nodes, filtered ones included: with the second of three hidden,
// the third gets 1. A hidden or deeper node gives 0, the same as the first visible one.
uint32_t TBaseArbolixTree::GetTopLevelIndex(PArbolixNode node) {
    if (!node || node->Parent != Root)
        return 0;
    if (TopLevelIndexesDirty) {
        TopLevelIndexes.clear();
        uint32_t number = 0;
        for (PArbolixNode run = Root->FirstChild; run; run = run->NextSibling) {
            // Initialising may hide the node, so it must happen before vsVisible is tested.
            if (!HasNodeState(run, vsInitialized))
                InitNode(run);
            if (HasNodeState(run, vsVisible))
                TopLevelIndexes[run] = number++;
        }
        TopLevelIndexesDirty = false;
    }
    auto found = TopLevelIndexes.find(node);
    return found == TopLevelIndexes.end() ? 0 : found->second;
}

// Negative means node1 comes first, positive node2. Both nodes must belong to the same tree.
int32_t TBaseArbolixTree::CompareNodePositions(PArbolixNode node1, PArbolixNode node2,
                                               bool considerChildrenAbove) const {
    if (node1 == node2)
        return 0;
    const int32_t parentFirst = (considerChildrenAbove && HasPaintOption(toChildrenAbove)) ? 1 : -1;
    if (HasAsParent(node1, node2))
        return -parentFirst;
    if (HasAsParent(node2, node1))
        return parentFirst;
    // Neither node is an ancestor of the other here, so lifting both to one level and then
    // climbing together ends at two different siblings, whose Index decides. For a child of
    // top-level node 2 against top-level node 4, the result is 2 - 4 = -2.
    uint32_t level1 = GetNodeLevel(node1), level2 = GetNodeLevel(node2);
    for (; level1 > level2; --level1)
        node1 = node1->Parent;
    for (; level2 > level1; --level2)
        node2 = node2->Parent;
    while (node1->Parent != node2->Parent) {
        node1 = node1->Parent;
        node2 = node2->Parent;
    }
    return static_cast<int32_t>(node1->Index) - static_cast<int32_t>(node2->Index);
}

} // namespace arbolix
