// The selection: an array of node pointers sorted by address, so that membership tests and
// removals are binary searches and a batch of additions merges in one pass from the end. Removals
// during an update only mark their entry (bit 0 of the pointer, which keeps the order) and the
// next pack closes the gaps. Click, range and rubber-band selection build on it, and every change
// is reported through Change, at once or after ChangeDelay.
#include "base_tree.h"
#include "header.h"
#include "tree_timers.h"

#include <algorithm>

namespace arbolix {

namespace {

uintptr_t Address(PArbolixNode node) {
    // Clears the mark, so a marked entry and its plain pointer give the same address.
    return reinterpret_cast<uintptr_t>(node) & ~uintptr_t(1);
}
bool Marked(PArbolixNode node) {
    return (reinterpret_cast<uintptr_t>(node) & 1) != 0;
}
PArbolixNode Mark(PArbolixNode node) {
    // Relies on nodes lying at even addresses: 0x1000 becomes 0x1001. A marked pointer must not be
    // dereferenced, so users of the array test Marked first.
    return reinterpret_cast<PArbolixNode>(reinterpret_cast<uintptr_t>(node) | 1);
}
bool AddressLess(PArbolixNode a, PArbolixNode b) {
    return Address(a) < Address(b);
}

// Nodes made together lie in address order, a block of the pool after another: a batch in tree
// order (select all, a range) is a few ascending runs, merged in place of a full sort.
void SortByAddress(PArbolixNode *nodes, uint32_t count) {
    // A batch broken into more runs than this is close to unordered, and one full sort replaces
    // the merging.
    constexpr size_t MaxRuns = 256;
    std::vector<uint32_t> runs{0};
    for (uint32_t i = 1; i < count; ++i) {
        // An equal address also opens a new run; duplicates survive the merges side by side and
        // are removed by the caller.
        if (Address(nodes[i]) > Address(nodes[i - 1]))
            continue;
        if (runs.size() == MaxRuns) {
            std::sort(nodes, nodes + count, AddressLess);
            return;
        }
        runs.push_back(i);
    }
    // The end closes the last run. Addresses 10 30 50 20 40 give the bounds 0, 3, 5, and one merge
    // turns them into 0, 5.
    runs.push_back(count);
    while (runs.size() > 2) {
        std::vector<uint32_t> merged{0};
        size_t k = 0;
        // Merges neighbouring pairs, so each pass about halves the number of runs.
        for (; k + 2 < runs.size(); k += 2) {
            std::inplace_merge(nodes + runs[k], nodes + runs[k + 1], nodes + runs[k + 2], AddressLess);
            merged.push_back(runs[k + 2]);
        }
        // An odd run at the end has no partner and is carried over: bounds 0 2 4 6 become 0 4 6.
        if (k + 1 < runs.size())
            merged.push_back(runs.back());
        runs.swap(merged);
    }
}

// Empty rectangles meet nothing.
bool Intersects(const tvui::TRect &a, const tvui::TRect &b) {
    if (a.Left >= a.Right || a.Top >= a.Bottom || b.Left >= b.Right || b.Top >= b.Bottom)
        return false;
    // Right and bottom edges are exclusive, so a box ending at 20 does not meet one starting at
    // 20.
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

} // namespace

std::vector<PArbolixNode> TBaseArbolixTree::SelectionArray() const {
    std::vector<PArbolixNode> result;
    // SelectionCount leaves out marked entries, so it can be smaller than Selection.size() during
    // an update.
    result.reserve(SelectionCount);
    for (PArbolixNode entry : Selection)
        if (!Marked(entry))
            result.push_back(entry);
    return result;
}

// Filters, flags, sorts and merges a batch. The caller's array is reordered and shortened on the
// way, so it must be a scratch copy. Answers false only when the unforced filter leaves nothing;
// repainting and Change are left to the callers.
bool TBaseArbolixTree::InternalAddToSelection(PArbolixNode *nodes, uint32_t count, bool forceInsert) {
    if (!forceInsert) {
        // Level -1 means that no level is fixed yet. The first node of the batch then sets it: if
        // that node is on level 2, nodes of other levels are skipped.
        if (HasSelectionOption(toLevelSelectConstraint) && SelectionLevel == -1 && count > 0)
            SelectionLevel = static_cast<int32_t>(GetNodeLevel(nodes[0]));
        // The anchor's parent decides which siblings may join, so without an anchor the first node
        // becomes it.
        if (HasSelectionOption(toSiblingSelectConstraint) && !RangeAnchor && count > 0)
            RangeAnchor = nodes[0];
        for (uint32_t i = 0; i < count; ++i) {
            PArbolixNode node = nodes[i];
            const bool skip =
                HasNodeState(node, vsSelected | vsDisabled) ||
                (HasSelectionOption(toLevelSelectConstraint) &&
                 static_cast<int32_t>(GetNodeLevel(node)) != SelectionLevel) ||
                (HasSelectionOption(toSiblingSelectConstraint) && RangeAnchor && node->Parent != RangeAnchor->Parent);
            if (skip)
                nodes[i] = Mark(node);
        }
        count = static_cast<uint32_t>(
            std::remove_if(nodes, nodes + count, [](PArbolixNode node) { return Marked(node); }) - nodes);
        if (count == 0)
            return false;
    } else {
        // A forced insert passes over the disabled state and both constraints; only nodes already
        // selected are left out, as they have their entry.
        count = static_cast<uint32_t>(
            std::remove_if(nodes, nodes + count, [](PArbolixNode node) { return HasNodeState(node, vsSelected); }) -
            nodes);
    }
    for (uint32_t i = 0; i < count; ++i)
        SetNodeStates(nodes[i], vsSelected);
    SortByAddress(nodes, count);
    // A node given twice passes the filter twice, because its state is set only afterwards.
    // Sorting brings both copies together and one is dropped, which keeps the count right.
    count = static_cast<uint32_t>(std::unique(nodes, nodes + count) - nodes);
    // Merge from the end: each new node goes behind the last entry below it.
    const size_t oldSize = Selection.size();
    // Merging 20 50 into 10 40: the array grows to four, 50 goes last, 40 moves up behind it, 20
    // takes the slot before, and 10 stays where it was.
    Selection.resize(oldSize + count);
    size_t read = oldSize, write = oldSize + count;
    for (uint32_t i = count; i > 0; --i) {
        PArbolixNode node = nodes[i - 1];
        // An equal address does not move, so a marked entry stays in front of a new node at the
        // same address. InternalRemoveFromSelection counts on that order.
        while (read > 0 && Address(Selection[read - 1]) > Address(node))
            Selection[--write] = Selection[--read];
        Selection[--write] = node;
    }
    SelectionCount += count;
    // Handlers are called only once the array, the count and the states agree.
    for (uint32_t i = 0; i < count; ++i)
        DoAddToSelection(nodes[i]);
    return true;
}

void TBaseArbolixTree::InternalAddToSelection(PArbolixNode node) {
    InternalAddToSelection(&node, 1, true);
}

void TBaseArbolixTree::DoAddToSelection(PArbolixNode node) {
    if (OnAddToSelection)
        OnAddToSelection(*this, node);
}

void TBaseArbolixTree::AddToSelection(PArbolixNode node) {
    if (SelectionLocked || !node || node == Root)
        return;
    // The address is that of the local parameter. If the node is skipped it may come back marked,
    // but then the answer is false and it is not used.
    if (InternalAddToSelection(&node, 1, false)) {
        InvalidateNode(node);
        Change(node);
    }
}

void TBaseArbolixTree::AddToSelection(const PArbolixNode *nodes, uint32_t count, bool forceInsert) {
    if (SelectionLocked || count == 0)
        return;
    // Copied because the insert reorders its array; nodes[0] below is therefore still the caller's
    // first node.
    std::vector<PArbolixNode> items(nodes, nodes + count);
    if (!InternalAddToSelection(items.data(), count, forceInsert))
        return;
    if (count == 1)
        InvalidateNode(nodes[0]);
    else
        Invalidate();
    // A single node is reported by itself, a batch as null.
    Change(count == 1 ? nodes[0] : nullptr);
}

void TBaseArbolixTree::InternalRemoveFromSelection(PArbolixNode node) {
    if (!HasNodeState(node, vsSelected))
        return;
    ClearNodeStates(node, vsSelected);
    // The search works across marked entries because the comparison ignores the mark.
    auto found = std::lower_bound(Selection.begin(), Selection.end(), node, AddressLess);
    // A freed node's marked entry may share the address of a new node.
    while (found != Selection.end() && Marked(*found) && Address(*found) == Address(node))
        ++found;
    if (found == Selection.end() || *found != node)
        return;
    // Inside an update many removals may follow (a subtree being deleted): they are packed once.
    if (Updates > 0) {
        *found = Mark(node);
        SelectionHoles = true;
    } else {
        Selection.erase(found);
    }
    // Lowered at once, even when the entry is only marked; PackSelection therefore does not touch
    // the count.
    --SelectionCount;
    if (SelectionCount == 0)
        ResetRangeAnchor();
    // Picks a replacement while the node's links can still be read: next sibling, previous
    // sibling, a parent other than Root, then first child. It may end up null.
    if (SelectionCount <= 1 && HasSelectionOption(toAlwaysSelectNode)) {
        PArbolixNode next = node->NextSibling ? node->NextSibling : node->PrevSibling;
        if (!next && node->Parent != Root)
            next = node->Parent;
        if (!next)
            next = node->FirstChild;
        NextNodeToSelect = next;
    }
}

void TBaseArbolixTree::RemoveFromSelection(PArbolixNode node) {
    if (SelectionLocked || !Selected(node))
        return;
    InternalRemoveFromSelection(node);
    // The internal removal neither notifies nor reports, so both are done here.
    DoRemoveFromSelection(node);
    Change(node);
}

void TBaseArbolixTree::PackSelection() {
    if (!SelectionHoles)
        return;
    // Erasing keeps the order of the remaining entries, so the array stays sorted.
    std::erase_if(Selection, Marked);
    SelectionHoles = false;
}

void TBaseArbolixTree::ResetRangeAnchor() {
    RangeAnchor = FocusedNode;
    // Frees the level constraint, so the next batch chooses its level anew.
    SelectionLevel = -1;
}

void TBaseArbolixTree::InternalClearSelection() {
    if (Updates > 0)
        PackSelection();
    std::vector<PArbolixNode> old;
    // The array is taken away and the count zeroed before the loop, so a handler called from it
    // already meets an empty selection.
    old.swap(Selection);
    SelectionCount = 0;
    SelectionHoles = false;
    for (auto run = old.rbegin(); run != old.rend(); ++run) {
        // A marked entry may belong to a freed node, so it is skipped before its state is touched.
        if (Marked(*run))
            continue;
        ClearNodeStates(*run, vsSelected);
        DoRemoveFromSelection(*run);
    }
    ResetRangeAnchor();
    DoStateChange(0, tsClearPending);
}

void TBaseArbolixTree::ClearSelection() {
    if (SelectionLocked || SelectionCount == 0 || IsDestroying)
        return;
    // Must run before the clearing, since it finds the nodes to repaint by vsSelected. The walk
    // stops once it has met as many selected nodes as there are; hidden ones make it run to the
    // end.
    if (Updates == 0 && HandleAllocated() && Visible > 0) {
        uint32_t met = 0;
        for (PArbolixNode node = GetFirstVisibleNoInit(); node && met < SelectionCount;
             node = GetNextVisibleNoInit(node))
            if (HasNodeState(node, vsSelected)) {
                InvalidateNode(node);
                ++met;
            }
    }
    InternalClearSelection();
    Change(nullptr);
}

void TBaseArbolixTree::SetSelected(PArbolixNode node, bool value) {
    if (SelectionLocked || !node || node == Root || Selected(node) == value)
        return;
    if (value) {
        // In an empty selection the new node becomes the anchor. Without toMultiSelect the old
        // selection is cleared first, which sets the anchor back to the focused node.
        if (SelectionCount == 0)
            RangeAnchor = node;
        else if (!HasSelectionOption(toMultiSelect))
            ClearSelection();
        AddToSelection(node);
        TArbolixTreeColumns &columns = HeaderObject->Columns();
        const TColumnIndex main = HeaderObject->MainColumn();
        // Repairs a focused column that is invalid or hidden. The main column is preferred if it
        // is visible and may take the focus; with no main column nothing changes.
        if (main >= 0 && (!columns.IsValidColumn(FocusedColumn) || !columns[FocusedColumn].Visible())) {
            if (columns[main].Visible() && columns[main].HasOption(coAllowFocus))
                FocusedColumn = main;
            else
                FocusedColumn = columns.GetFirstVisibleColumn(true);
        }
        if (!RangeAnchor)
            RangeAnchor = node;
    } else {
        RemoveFromSelection(node);
        if (SelectionCount == 0)
            ResetRangeAnchor();
    }
    if (FullyVisible(node) && !IsEffectivelyFiltered(node))
        InvalidateNode(node);
}

void TBaseArbolixTree::SelectAll(bool visibleOnly) {
    if (SelectionLocked || !HasSelectionOption(toMultiSelect))
        return;
    // TempNodeCache is a scratch list shared by several selection methods; each clears it before
    // filling it and again after use.
    TempNodeCache.clear();
    if (visibleOnly) {
        for (PArbolixNode node = GetFirstVisible(); node; node = GetNextVisible(node))
            if (!HasNodeState(node, vsSelected))
                TempNodeCache.push_back(node);
    } else {
        for (PArbolixNode node = GetFirst(); node; node = GetNext(node))
            if (!HasNodeState(node, vsSelected))
                TempNodeCache.push_back(node);
    }
    // If everything was selected already the list is empty, and AddToSelection returns without
    // reporting a change.
    AddToSelection(TempNodeCache.data(), static_cast<uint32_t>(TempNodeCache.size()));
    TempNodeCache.clear();
    Invalidate();
}

void TBaseArbolixTree::SelectRange(PArbolixNode startNode, PArbolixNode endNode, bool addOnly) {
    if (SelectionLocked || !endNode)
        return;
    TempNodeCache.clear();
    // A start node that is not visible is replaced by the visible node before it, or by the first
    // visible one.
    if (!startNode || !FullyVisible(startNode)) {
        PArbolixNode previous = startNode ? GetPreviousVisible(startNode) : nullptr;
        startNode = previous ? previous : GetFirstVisible();
    }
    if (!startNode)
        return;
    // Kept because InternalClearSelection moves the anchor to the focused node.
    PArbolixNode oldAnchor = RangeAnchor;
    if (!addOnly)
        InternalClearSelection();
    // The walk only goes forward, so the end nodes are put in tree order first.
    if (CompareNodePositions(startNode, endNode) > 0)
        std::swap(startNode, endNode);
    for (PArbolixNode node = startNode; node; node = GetNextVisible(node)) {
        TempNodeCache.push_back(node);
        if (node == endNode)
            break;
    }
    AddToSelection(TempNodeCache.data(), static_cast<uint32_t>(TempNodeCache.size()));
    TempNodeCache.clear();
    // Keeps the pivot of repeated range clicks: with the anchor at row 5, a Shift click on row 2
    // selects 2 to 5, and one on row 8 then selects 5 to 8.
    if (Selected(oldAnchor))
        RangeAnchor = oldAnchor;
}

void TBaseArbolixTree::HandleClickSelection(PArbolixNode lastFocused, PArbolixNode newNode, tvui::TShiftState shift,
                                            bool dragPending) {
    (void)lastFocused;
    if (!newNode)
        return;
    const bool ctrl = (shift & tvui::ssCtrl) != 0, shiftHeld = (shift & tvui::ssShift) != 0;
    if (ctrl && shiftHeld) {
        // With both keys held the range is added to what is selected; Shift alone replaces the
        // selection.
        SelectRange(RangeAnchor, newNode, true);
        Invalidate();
    } else if (ctrl) {
        // Under the sibling constraint the anchor's parent defines the allowed group, so a Ctrl
        // click must not move it.
        if (!HasSelectionOption(toSiblingSelectConstraint))
            RangeAnchor = newNode;
        // While a drag may still follow, the toggle is only noted in the state and the selection
        // stays as it is.
        if (dragPending)
            DoStateChange(tsToggleFocusedSelection);
        else if (Selected(newNode))
            RemoveFromSelection(newNode);
        else
            AddToSelection(newNode);
        Invalidate();
    } else if (shiftHeld) {
        // With no anchor yet, the range starts at the first node; an empty tree has none and ends
        // here.
        if (!RangeAnchor)
            RangeAnchor = GetFirst();
        if (!RangeAnchor)
            return;
        SelectRange(RangeAnchor, newNode, false);
        Invalidate();
    } else {
        // This branch clears nothing: other selected nodes stay selected, and the clicked one is
        // added if needed and becomes the anchor.
        if (!Selected(newNode)) {
            AddToSelection(newNode);
            InvalidateNode(newNode);
        }
        RangeAnchor = newNode;
    }
}

// Updates the selection as its moving end goes from node1 to node2. With the anchor at row 5,
// moving from 5 to 8 toggles 6, 7 and 8 on; moving back from 8 to 6 toggles 7 and 8 off and leaves
// 5 and 6 selected.
void TBaseArbolixTree::ToggleSelection(PArbolixNode node1, PArbolixNode node2) {
    if (SelectionLocked || node1 == node2 || !node1 || !node2)
        return;
    TempNodeCache.clear();
    PArbolixNode first = node1, last = node2;
    if (CompareNodePositions(first, last) > 0)
        std::swap(first, last);
    // Removals happen at once, while additions are gathered and inserted as one batch after the
    // walk.
    auto toggle = [this](PArbolixNode node) {
        if (HasNodeState(node, vsSelected))
            InternalRemoveFromSelection(node);
        else
            TempNodeCache.push_back(node);
    };
    // The end nodes change only when they lie beyond the anchor.
    if (RangeAnchor && CompareNodePositions(first, RangeAnchor) < 0)
        toggle(first);
    for (PArbolixNode node = GetNextVisible(first); node && node != last; node = GetNextVisible(node))
        toggle(node);
    if (RangeAnchor && CompareNodePositions(last, RangeAnchor) > 0)
        toggle(last);
    PackSelection();
    // The walk may have toggled the anchor off, so it is put back to stay part of the selection.
    if (RangeAnchor && !Selected(RangeAnchor))
        TempNodeCache.push_back(RangeAnchor);
    AddToSelection(TempNodeCache.data(), static_cast<uint32_t>(TempNodeCache.size()), true);
    TempNodeCache.clear();
}

// The selection array is in address order, so tree order is gained by walking the tree and picking
// the selected nodes. The walk ends as soon as all have been found.
std::vector<PArbolixNode> TBaseArbolixTree::GetSortedSelection(bool resolve) {
    std::vector<PArbolixNode> result;
    if (SelectionCount == 0)
        return result;
    result.reserve(SelectionCount);
    for (PArbolixNode node = GetFirstNoInit(); node && result.size() < SelectionCount;) {
        if (HasNodeState(node, vsSelected)) {
            result.push_back(node);
            // With resolve, a selected node stands for its subtree: if a parent and its child are
            // both selected, only the parent is answered.
            if (resolve) {
                // The subtree is not searched further: on to the node after it.
                while (node && node != Root && !node->NextSibling)
                    node = node->Parent;
                node = (node && node != Root) ? node->NextSibling : nullptr;
                continue;
            }
        }
        node = GetNextNoInit(node);
    }
    return result;
}

tvui::TRect TBaseArbolixTree::NodeSelectBox(PArbolixNode node, int32_t top, int32_t left, int32_t right) {
    tvui::TRect box{left, top, right, top + static_cast<int32_t>(node->NodeHeight)};
    // With these options a hit anywhere in the row counts, so the box spans the whole width.
    if (HasSelectionOption(toFullRowSelect | toSimpleDrawSelection)) {
        box.Left = 0;
        box.Right = std::max(ClientWidth, HeaderObject->Columns().TotalWidth());
        return box;
    }
    const TColumnIndex column = HeaderObject->MainColumn();
    // Offset of the caption: with margin 4, indent 18, level 2 and toShowRoot off it is 4 + 36 =
    // 40. The check box and each image column then add their width and a gap of 2.
    int32_t x = MarginValue + IndentValue * static_cast<int32_t>(GetNodeLevel(node) + (HasPaintOption(toShowRoot)));
    if (HasMiscOption(toCheckSupport) && node->CheckType != 0)
        x += Scale(16) + 2;
    if (ImagesWidthValue > 0)
        x += ImagesWidthValue + 2;
    if (StateImagesWidthValue > 0)
        x += StateImagesWidthValue + 2;
    const int32_t width = DoGetNodeWidth(node, column);
    box.Left = left + x;
    // The caption is cut at the column's right edge.
    box.Right = std::min(right, box.Left + width);
    switch (AlignmentValue) {
    case TAlignment::taRightJustify:
        // Right-aligned captions are measured back from the edge, so the indent plays no part.
        box.Left = right - width;
        box.Right = right;
        break;
    case TAlignment::taCenter:
        // Centres within the space behind the offset: left 0, right 200, x 40 and width 60 give 40
        // + 50 = 90, so the box runs from 90 to 150.
        box.Left = left + x + (right - left - x - width) / 2;
        box.Right = box.Left + width;
        break;
    default:
        break;
    }
    return box;
}

void TBaseArbolixTree::CollectSelectedNodes(const tvui::TRect &oldRect, const tvui::TRect &newRect) {
    int32_t left = 0, right = std::max(ClientWidth, static_cast<int32_t>(HeaderObject->Columns().TotalWidth()));
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    // The horizontal test uses the focused column, or the main column if that one is not valid;
    // with neither, the full width set above remains.
    const TColumnIndex column = columns.IsValidColumn(FocusedColumn) ? FocusedColumn : HeaderObject->MainColumn();
    if (columns.IsValidColumn(column))
        columns.GetColumnBounds(column, left, right);
    // Only rows between the highest and lowest edge of the two rectangles can change, so the walk
    // covers just those.
    const int32_t unionTop = std::min(oldRect.Top, newRect.Top);
    const int32_t lowest = std::max(oldRect.Bottom, newRect.Bottom);
    uint32_t top = 0;
    PArbolixNode node = GetNodeAt(std::max(unionTop, 0), top);
    const bool ctrl = (DrawSelShiftState & tvui::ssCtrl) != 0;
    while (node) {
        const tvui::TRect box = NodeSelectBox(node, static_cast<int32_t>(top), left, right);
        const bool inOld = Intersects(box, oldRect), inNew = Intersects(box, newRect);
        // Only a node that entered or left the rectangle changes. With rows 20 high and the bottom
        // edge moving from 40 to 60, the third row alone is touched.
        if (inOld != inNew && !HasNodeState(node, vsDisabled)) {
            // With Ctrl both entering and leaving toggle, so a node that is passed over and left
            // again returns to its earlier state.
            if (ctrl) {
                if (HasNodeState(node, vsSelected))
                    InternalRemoveFromSelection(node);
                else
                    TempNodeCache.push_back(node);
            } else if (inNew) {
                if (!HasNodeState(node, vsSelected))
                    TempNodeCache.push_back(node);
            } else {
                InternalRemoveFromSelection(node);
            }
        }
        top += node->NodeHeight;
        if (static_cast<int32_t>(top) >= lowest)
            break;
        node = GetNextVisible(node);
    }
}

bool TBaseArbolixTree::HandleDrawSelection(tvui::TRect oldRect, tvui::TRect newRect) {
    if (Root->TotalCount <= 2 || !HasTreeState(tsDrawSelecting))
        return false;
    // Dragging up or left gives inverted rectangles, which Intersects would treat as empty.
    oldRect = NormalizedRect(oldRect);
    newRect = NormalizedRect(newRect);
    TempNodeCache.clear();
    const uint32_t before = SelectionCount;
    const bool holes = SelectionHoles;
    // Removals made while collecting are counted through the count; additions through the cache.
    CollectSelectedNodes(oldRect, newRect);
    // A removal during an update leaves a hole, so either the count or the flag shows that
    // something went.
    const bool removed = SelectionCount != before || SelectionHoles != holes;
    PackSelection();
    const bool added = !TempNodeCache.empty();
    // Inserted without force, so disabled nodes and the constraints are respected.
    if (added)
        InternalAddToSelection(TempNodeCache.data(), static_cast<uint32_t>(TempNodeCache.size()), false);
    TempNodeCache.clear();
    if (added || removed) {
        Invalidate();
        // One report for the whole step, however many nodes changed.
        Change(nullptr);
    }
    return added || removed;
}

void TBaseArbolixTree::Change(PArbolixNode node) {
    // Overwritten by each change, so a delayed report names only the latest node.
    LastChangedNode = node;
    // Stopping the running timer makes the delay count from the latest change, and a burst of
    // changes gives one report.
    if (HasTreeState(tsChangePending))
        KillTreeTimer(ChangeTimer);
    else
        DoStateChange(tsChangePending);
    // Within an update only the pending state remains, and neither the report nor the timer is
    // started here.
    if (Updates > 0)
        return;
    if (ChangeDelay == 0 || HasTreeState(tsSynchMode) || !HandleAllocated())
        DoChange(node);
    else
        SetTreeTimer(ChangeTimer, ChangeDelay);
}

void TBaseArbolixTree::HandleTimer(uintptr_t id) {
    switch (id) {
    case ExpandTimer:
        DoDragExpand();
        break;
    case AutoScrollTimer:
        HandleAutoScrollTimer();
        break;
    case ChangeTimer:
        // Stopped before the report, so it fires once, and a change made by a handler can start
        // the timer anew.
        KillTreeTimer(ChangeTimer);
        // The pending state may have been cleared since the timer was set, and then there is
        // nothing to report.
        if (HasTreeState(tsChangePending))
            DoChange(LastChangedNode);
        break;
    case StructureChangeTimer:
        KillTreeTimer(StructureChangeTimer);
        if (HasTreeState(tsStructureChangePending))
            DoStructureChange(PendingChangeNode, PendingReason);
        break;
    case SearchTimer:
        KillTreeTimer(SearchTimer);
        // After the timeout the next character begins a new text. LastSearchNode stays, so
        // ssLastHit can still continue from it.
        SearchBuffer.clear();
        DoStateChange(0, tsIncrementalSearching);
        break;
    default:
        break;
    }
}

// Clears the fields here that still point to a node going away; it has to run before the memory is
// released or reused.
void TBaseArbolixTree::ForgetNode(PArbolixNode node) {
    // The hooks' own fields (hot node, drop target, last changed node ...) go in DoFreeNode.
    if (RangeAnchor == node)
        RangeAnchor = nullptr;
    if (CheckNode == node) {
        CheckNode = nullptr;
        // The pending check states refer to CheckNode and make no sense without it, so they go
        // together.
        DoStateChange(0, tsKeyCheckPending | tsMouseCheckPending);
    }
    if (LastSearchNode == node)
        LastSearchNode = nullptr;
    if (HeightTrackNode == node) {
        HeightTrackNode = nullptr;
        // A height drag on this node ends with it, whether it was tracking or only pending.
        DoStateChange(0, tsNodeHeightTracking | tsNodeHeightTrackPending);
    }
    if (LastHintCheckNode == node)
        LastHintCheckNode = nullptr;
    // The remaining nodes of a drag keep their order.
    if (!DragNodes.empty())
        std::erase(DragNodes, node);
}

} // namespace arbolix
