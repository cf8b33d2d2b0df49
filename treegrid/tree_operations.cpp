// Operations on many nodes at once: expanding and collapsing whole subtrees, re-initialising and
// resetting nodes, deleting the selection, linking a node in at a place and moving one, and the tree-wide
// settings: the layout for a new resolution, the row height after a font change, copying another
// tree's settings and the standard edit actions. Every state entered and every update begun is
// left again when a handler throws.
#include "base_tree.h"
#include "header.h"

#include <cmath>

namespace arbolix {

namespace {

// An update and a tree state for the length of one call.
class TUpdateScope {
public:
    // The state is entered before the update and left after it, so the work that EndUpdate sets
    // off still runs under the state.
    TUpdateScope(TBaseArbolixTree &tree, TArbolixTreeStates state) : Tree(tree), State(state) {
        Tree.DoStateChange(State);
        Tree.BeginUpdate();
    }
    ~TUpdateScope() {
        Tree.EndUpdate();
        Tree.DoStateChange(0, State);
    }
    // A copy would end the update and leave the state a second time.
    TUpdateScope(const TUpdateScope &) = delete;
    TUpdateScope &operator=(const TUpdateScope &) = delete;

private:
    TBaseArbolixTree &Tree;
    TArbolixTreeStates State;
};

} // namespace

void TBaseArbolixTree::FullExpand(PArbolixNode node) {
    // A node's TotalCount includes the node itself, so a count below 2 means that the root has no
    // nodes under it.
    if (Root->TotalCount < 2)
        return;
    TUpdateScope scope(*this, tsExpanding);
    PArbolixNode stop = nullptr;
    if (node) {
        // Finds the first node behind the subtree: the next sibling of node or of its nearest
        // ancestor that has one. If node is the last child of A and B follows A, stop is B. When
        // nothing follows, stop stays null and the walk runs to the end of the tree.
        for (PArbolixNode run = node; run && run != Root && !stop; run = run->Parent)
            stop = run->NextSibling;
    }
    // The next node is asked for after the toggle, so children that come into being when their
    // parent expands are visited in turn.
    for (PArbolixNode run = node ? node : GetFirst(); run && run != stop; run = GetNext(run))
        if (!HasNodeState(run, vsExpanded) && HasNodeState(run, vsHasChildren))
            ToggleNode(run);
}

void TBaseArbolixTree::FullCollapse(PArbolixNode node) {
    if (Root->TotalCount < 2)
        return;
    TUpdateScope scope(*this, tsCollapsing);
    // Walking backwards reaches children before their parent, so the inner nodes are collapsed too
    // and stay closed when the parent is opened again.
    for (PArbolixNode run = GetLastVisible(node, true, true); run; run = GetPreviousVisibleNoInit(run, true, true)) {
        if (HasNodeState(run, vsExpanded) && run->ChildCount > 0)
            ToggleNode(run);
        if (run == node)
            break;
    }
    // Covers a node that the walk did not reach. If the walk has already collapsed it, the test
    // for vsExpanded fails, which matters because ToggleNode would open it again.
    if (node && node != Root && HasNodeState(node, vsExpanded) && node->ChildCount > 0)
        ToggleNode(node);
}

void TBaseArbolixTree::ReinitNode(PArbolixNode node, bool recursive) {
    if (!node || node == Root)
        return;
    // Unlike ResetNode, this keeps the node's children and its expanded state and only runs the
    // initialisation again.
    ClearNodeStates(node, vsChecking | vsDeleting | vsHeightMeasured);
    InitNode(node);
    if (recursive)
        ReinitChildren(node, true);
}

void TBaseArbolixTree::ReinitChildren(PArbolixNode node, bool recursive) {
    if (!node)
        node = Root;
    // Runs before the loop, so the loop goes over the children as they are after initialisation.
    // The direct children are initialised again in any case; recursive decides about the deeper
    // levels. A null node stands for the root.
    InitChildren(node);
    for (PArbolixNode child = node->FirstChild; child; child = child->NextSibling)
        ReinitNode(child, recursive);
}

// Takes a node back to the state before its initialisation: no children, not expanded and no
// measured height. For null or the root the whole tree is cleared.
void TBaseArbolixTree::ResetNode(PArbolixNode node) {
    if (!node || node == Root) {
        Clear();
        return;
    }
    DoReset(node);
    // Follows DoReset, so a handler called from there still finds the children in place.
    DeleteChildren(node, false);
    ClearNodeStates(node, vsInitialized | vsChecking | vsDeleting | vsExpanded | vsHasChildren | vsHeightMeasured);
    InvalidateNode(node);
}

void TBaseArbolixTree::DeleteSelectedNodes() {
    if (SelectionCount == 0 || HasMiscOption(toReadOnly))
        return;
    BeginUpdate();
    struct EndAtExit {
        TBaseArbolixTree &Tree;
        ~EndAtExit() { Tree.EndUpdate(); }
    } end{*this};
    // The list is a copy, since each deletion changes the selection itself.
    const std::vector<PArbolixNode> nodes = GetSortedSelection(true);
    // Siblings are renumbered once per parent: by the deletion that is the last under it.
    for (size_t i = nodes.size(); i > 0; --i) {
        PArbolixNode node = nodes[i - 1];
        // The loop runs backwards, so nodes[i - 2] is the next one to go. For A1, A2 and B1, with
        // parents A, A and B, B1 renumbers at once, A2 does not because A1 is still to come, and
        // A1 does.
        const bool reindex = i == nodes.size() || i == 1 || nodes[i - 2]->Parent != node->Parent;
        DeleteNode(node, reindex);
    }
}

// Links node in and brings indexes, counts, heights and flags up to date. The node must already be
// out of its old place, as its sibling links are overwritten without a look at the old neighbours;
// MoveTo disconnects it first and also refuses a destination inside the node's own subtree.
void TBaseArbolixTree::InternalConnectNode(PArbolixNode node, PArbolixNode destination, TATNodeAttachMode mode) {
    if (!node || !destination || mode == TATNodeAttachMode::amNoWhere)
        return;
    InterruptValidation();
    PArbolixNode parent = mode == TATNodeAttachMode::amInsertBefore || mode == TATNodeAttachMode::amInsertAfter
                              ? destination->Parent
                              : destination;
    if (node->Parent != parent)
        NodePool.Disown(node); // its block no longer holds one parent's children only
    switch (mode) {
    case TATNodeAttachMode::amInsertBefore:
    case TATNodeAttachMode::amInsertAfter: {
        const bool before = mode == TATNodeAttachMode::amInsertBefore;
        node->Parent = parent;
        if (before) {
            node->PrevSibling = destination->PrevSibling;
            node->NextSibling = destination;
            destination->PrevSibling = node;
            if (node->PrevSibling)
                node->PrevSibling->NextSibling = node;
            else
                parent->FirstChild = node;
            // The node takes the index of destination, and the loop below moves destination and
            // all later siblings up by one: inserted before index 2 of five children, the node
            // becomes 2 and the old 2, 3 and 4 become 3, 4 and 5.
            node->Index = destination->Index;
        } else {
            node->NextSibling = destination->NextSibling;
            node->PrevSibling = destination;
            destination->NextSibling = node;
            if (node->NextSibling)
                node->NextSibling->PrevSibling = node;
            else
                parent->LastChild = node;
            node->Index = destination->Index + 1;
        }
        uint32_t index = node->Index + 1;
        for (PArbolixNode run = node->NextSibling; run; run = run->NextSibling)
            run->Index = index++;
        break;
    }
    // Here destination is the parent. Any mode other than amAddChildFirst appends at the end.
    default: {
        node->Parent = parent;
        if (mode == TATNodeAttachMode::amAddChildFirst) {
            node->PrevSibling = nullptr;
            node->NextSibling = parent->FirstChild;
            if (parent->FirstChild)
                parent->FirstChild->PrevSibling = node;
            else
                parent->LastChild = node;
            parent->FirstChild = node;
            // A new first child shifts all the others, so the whole list is numbered again;
            // appending needs just the index after the former last child, or 0 without one.
            uint32_t index = 0;
            for (PArbolixNode run = node; run; run = run->NextSibling)
                run->Index = index++;
        } else {
            node->NextSibling = nullptr;
            node->PrevSibling = parent->LastChild;
            if (parent->LastChild)
                parent->LastChild->NextSibling = node;
            else
                parent->FirstChild = node;
            parent->LastChild = node;
            node->Index = node->PrevSibling ? node->PrevSibling->Index + 1 : 0;
        }
        SetNodeStates(parent, vsHasChildren);
        break;
    }
    }
    ++parent->ChildCount;
    // The node brings its whole subtree along, so its own total is added and not just 1.
    AdjustTotalCount(parent, node->TotalCount, true);
    // The height counts only under an expanded parent and for a node that is visible itself. The
    // tree's Visible count needs FullyVisible in addition, and then takes in the visible nodes of
    // the subtree.
    if (HasNodeState(parent, vsExpanded) && HasNodeState(node, vsVisible)) {
        AdjustTotalHeight(parent, node->TotalHeight, true);
        if (FullyVisible(node))
            Visible += (IsEffectivelyVisible(node) ? 1 : 0) + GetVisibleSubtreeCount(node);
    }
    ClearNodeStates(node, vsDisabled | vsDeleting | vsChecking);
    // One shown child is enough to clear the flag. A hidden child sets it only when it is the sole
    // child; with other children present the flag already tells how they stand.
    if (parent != Root) {
        if (IsEffectivelyVisible(node))
            ClearNodeStates(parent, vsAllChildrenHidden);
        else if (parent->ChildCount == 1)
            SetNodeStates(parent, vsAllChildrenHidden);
    }
    InvalidateCache();
    TopLevelIndexesDirty = true;
}

bool TBaseArbolixTree::MoveTo(PArbolixNode node, PArbolixNode target, TATNodeAttachMode mode) {
    if (!node || node == Root || mode == TATNodeAttachMode::amNoWhere || HasMiscOption(toReadOnly))
        return false;
    if (!target)
        target = Root;
    const bool beside = mode == TATNodeAttachMode::amInsertBefore || mode == TATNodeAttachMode::amInsertAfter;
    // The root has no siblings, so a place beside it becomes the last place under it.
    if (target == Root && beside)
        mode = TATNodeAttachMode::amAddChildLast;
    else if (target == node && beside)
        return false; // already where it is asked to go
    // A node cannot go under itself or one of its descendants, as that would close the parent
    // links into a ring.
    if (target == node || HasAsParent(target, node))
        return false;
    // The mode may have become amAddChildLast above, so it is compared again here instead of using
    // beside, which still holds the earlier answer.
    PArbolixNode newParent =
        mode == TATNodeAttachMode::amInsertBefore || mode == TATNodeAttachMode::amInsertAfter ? target->Parent : target;
    if (!DoNodeMoving(node, newParent))
        return false;
    if (!HasNodeState(newParent, vsInitialized))
        InitNode(newParent);
    InterruptValidation();
    // Read before the move, because InternalConnectNode overwrites node->Parent.
    PArbolixNode oldParent = node->Parent;
    InternalDisconnectNode(node, true, true);
    InternalConnectNode(node, target, mode);
    // The old parent has lost its last child, so its row is drawn again.
    if (oldParent != Root && oldParent->ChildCount == 0)
        InvalidateNode(oldParent);
    DoNodeMoved(node);
    StructureChanged(newParent == Root ? nullptr : newParent, TChangeReason::crNodeMoved);
    // During an update the cache, the scroll bars and the redraw are left for later, so moving
    // many nodes does not refresh after each one.
    if (Updates == 0) {
        ValidateCache();
        UpdateScrollBars(true);
        Invalidate();
    }
    return true;
}

void TBaseArbolixTree::AdjustLayoutForDpi(float verticalFactor, float horizontalFactor) {
    // Rounds to the nearest whole number, halves away from zero: 21 at a factor of 1.5 is 31.5 and
    // becomes 32.
    auto scaled = [](int32_t value, float factor) { return static_cast<int32_t>(std::lround(value * factor)); };
    BeginUpdate();
    InterruptValidation();
    if (DefaultHeight != static_cast<uint32_t>(Scale(25))) {
        for (PArbolixNode node = GetFirstNoInit(); node; node = GetNextNoInit(node)) {
            const int32_t height = scaled(node->NodeHeight, verticalFactor);
            // The totals take the difference, so this must run before NodeHeight is overwritten. A
            // filtered node adds nothing to the totals, but its own height is scaled all the same.
            if (!IsEffectivelyFiltered(node))
                AdjustTotalHeight(node, height - node->NodeHeight, true);
            node->NodeHeight = static_cast<uint16_t>(height);
        }
        SetDefaultNodeHeight(static_cast<uint32_t>(scaled(static_cast<int32_t>(DefaultHeight), verticalFactor)));
    }
    if (IndentValue != Scale(18))
        IndentValue = scaled(IndentValue, verticalFactor);
    if (MarginValue != Scale(4))
        MarginValue = scaled(MarginValue, horizontalFactor);
    if (TextMarginValue != Scale(4))
        TextMarginValue = scaled(TextMarginValue, horizontalFactor);
    if (CurveRadius != 0)
        CurveRadius = static_cast<uint32_t>(scaled(static_cast<int32_t>(CurveRadius), horizontalFactor));
    if (DragHeight != Scale(350))
        DragHeight = scaled(DragHeight, verticalFactor);
    if (DragWidth != Scale(200))
        DragWidth = scaled(DragWidth, horizontalFactor);
    HeaderObject->ScaleBy(verticalFactor, 1.0f);
    InvalidateCache();
    EndUpdate();
}

void TBaseArbolixTree::FontChanged(int32_t textHeight) {
    if (!HandleAllocated() || !HasAutoOption(toAutoChangeScale))
        return;
    // The row height only grows to fit the font; a smaller font leaves it alone.
    if (textHeight > static_cast<int32_t>(DefaultHeight))
        SetDefaultNodeHeight(static_cast<uint32_t>(textHeight));
}

// Copies settings but no nodes: the tree gets the source's number of root nodes, not their
// contents, children or selection. A read-only tree takes nothing over.
void TBaseArbolixTree::Assign(const TBaseArbolixTree &source) {
    if (HasMiscOption(toReadOnly) || &source == this)
        return;
    AutoScrollDelay = source.AutoScrollDelay;
    AutoScrollInterval = source.AutoScrollInterval;
    RightToLeft = source.RightToLeft;
    ChangeDelay = source.ChangeDelay;
    SetCheckImageKind(source.CheckImageKind());
    Color = source.Color;
    ColorObject->Assign(*source.ColorObject);
    SetDefaultNodeHeight(source.DefaultNodeHeight());
    DefaultPasteMode = source.DefaultPasteMode;
    DragCursor = source.DragCursor;
    DragKind = source.DragKind;
    DragMode = source.DragMode;
    Font = source.Font;
    HeaderObject->Assign(*source.HeaderObject);
    HintMode = source.HintMode;
    PopupMenu = source.PopupMenu;
    HotCursor = source.HotCursor;
    SetImages(source.Images());
    SetStateImages(source.StateImages());
    SetImagesWidth(source.ImagesWidth());
    SetStateImagesWidth(source.StateImagesWidth());
    SetIndent(source.Indent());
    SetMargin(source.Margin());
    SetNodeAlignment(source.NodeAlignment());
    // Goes before the root count, which can create nodes that need the data size.
    SetNodeDataSize(source.NodeDataSize());
    source.Options->AssignTo(*Options);
    SetRootNodeCount(source.RootNodeCount());
    ScrollBars->Assign(*source.ScrollBars);
    SetSelectionCurveRadius(source.SelectionCurveRadius());
    SelectionBlendFactor = source.SelectionBlendFactor;
    SetEmptyListMessage(source.EmptyListMessage());
}

// True means that the action is one the tree handles, even if DeleteSelectedNodes found nothing
// selected or the tree is read-only.
bool TBaseArbolixTree::ExecuteAction(TATStandardAction action) {
    switch (action) {
    case TATStandardAction::saEditSelectAll:
        SelectAll(false);
        return true;
    case TATStandardAction::saEditDelete:
        DeleteSelectedNodes();
        return true;
    }
    return false;
}

} // namespace arbolix
