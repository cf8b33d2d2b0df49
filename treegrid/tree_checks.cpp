// Check boxes and radio buttons: the next state of a click or the space key, and tri-state
// propagation down to the children and up to the parents. vsChecking guards each node against
// re-entry, and the check level brackets a whole propagation in the check-propagation state.
#include "base_tree.h"
#include "header.h"

namespace arbolix {

namespace {

// Normal and pressed variants count as the same state, so propagation gives one answer while a box
// is held down.
bool IsChecked(uint8_t state) {
    return state == csCheckedNormal || state == csCheckedPressed;
}
bool IsMixed(uint8_t state) {
    return state == csMixedNormal || state == csMixedPressed;
}
// Radio buttons stay out of tri-state propagation in both directions: a parent neither sets them
// nor counts them.
bool Propagates(uint8_t type) {
    return type == ctTriStateCheckBox || type == ctCheckBox;
}

} // namespace

// A tri-state box cycles unchecked, checked, mixed, unchecked, while a radio button can only
// become checked. The three handled types yield a normal state, never a pressed one; other types
// keep the state they came with.
TCheckState TBaseArbolixTree::DetermineNextCheckState(uint8_t type, uint8_t state) {
    switch (type) {
    case ctTriStateCheckBox:
        if (IsChecked(state))
            return csMixedNormal;
        return IsMixed(state) ? csUncheckedNormal : csCheckedNormal;
    case ctCheckBox:
        return IsChecked(state) ? csUncheckedNormal : csCheckedNormal;
    case ctRadioButton:
        return csCheckedNormal;
    default:
        return static_cast<TCheckState>(state);
    }
}

// A real change of type resets the state to unchecked directly, without DoChecking, DoChecked or
// an update of the parent.
void TBaseArbolixTree::SetCheckType(PArbolixNode node, uint8_t value) {
    if (!node || node == Root || node->CheckType == value)
        return;
    node->CheckType = value;
    node->CheckState = csUncheckedNormal;
    InvalidateNode(node);
}

void TBaseArbolixTree::SetCheckState(PArbolixNode node, TCheckState value) {
    if (!node || node == Root || node->CheckState == value || HasNodeState(node, vsDisabled))
        return;
    if (DoChecking(node, value))
        DoCheckClick(node, value);
}

void TBaseArbolixTree::DoCheckClick(PArbolixNode node, TCheckState newState) {
    if (SetCheckStateInternal(node, newState))
        DoChecked(node);
}

// Returns false when nothing was applied or the parent's change was refused, and DoCheckClick then
// skips DoChecked.
bool TBaseArbolixTree::SetCheckStateInternal(PArbolixNode node, TCheckState value) {
    if (HasNodeState(node, vsChecking))
        return false;
    SetNodeStates(node, vsChecking);
    // Undoes the marks on every return path. Raised stays false on the early return, so a level
    // that was never entered is not lowered.
    struct Guard {
        TBaseArbolixTree &Tree;
        PArbolixNode Node;
        bool Raised = false;
        ~Guard() {
            ClearNodeStates(Node, vsChecking);
            if (Raised && --Tree.CheckLevel == 0)
                Tree.DoStateChange(0, tsCheckPropagation);
        }
    } guard{*this, node};
    // Initializing may set the node's check type, so it comes before CheckType is read.
    if (!HasNodeState(node, vsInitialized))
        InitNode(node);
    else if (node->CheckState == value)
        return false;
    // Only the outermost call enters and leaves the state: checking a top-level parent with two
    // children takes the level through 1, 2, 1, 2, 1, 0.
    if (CheckLevel == 0)
        DoStateChange(tsCheckPropagation);
    ++CheckLevel;
    guard.Raised = true;
    const bool tracking = HasAutoOption(toAutoTristateTracking);
    if (node->CheckType == ctTriStateCheckBox && tracking && (value == csCheckedNormal || value == csUncheckedNormal) &&
        HasNodeState(node, vsHasChildren)) {
        if (node->ChildCount == 0)
            InitChildren(node);
        uint32_t checked = 0, unchecked = 0;
        bool mixed = false;
        for (PArbolixNode child = node->FirstChild; child; child = child->NextSibling) {
            if (!Propagates(child->CheckType))
                continue;
            // The parent still carries vsChecking here, so the child's own upward step is skipped.
            // A disabled or refusing child keeps its state, hence the recount: two checked and one
            // left unchecked make the parent mixed.
            SetCheckState(child, value);
            if (IsMixed(child->CheckState))
                mixed = true;
            else if (IsChecked(child->CheckState))
                ++checked;
            else
                ++unchecked;
        }
        if (mixed)
            value = csMixedNormal;
        else if (checked > 0)
            value = unchecked > 0 ? csMixedNormal : csCheckedNormal;
        else if (unchecked > 0)
            value = csUncheckedNormal;
    } else if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
        // This clears the node as well; its checked state is stored after the loop.
        for (PArbolixNode sibling = node->Parent->FirstChild; sibling; sibling = sibling->NextSibling)
            if (sibling->CheckType == ctRadioButton)
                sibling->CheckState = csUncheckedNormal;
        Invalidate();
    }
    node->CheckState = value;
    PArbolixNode parent = node->Parent;
    if (parent != Root && !HasNodeState(parent, vsInitialized))
        InitNode(parent);
    bool result = true;
    // A parent that is itself pushing its state down, or is disabled, is left alone.
    if (tracking && parent != Root && !HasNodeState(parent, vsChecking | vsDisabled) && Propagates(node->CheckType) &&
        parent->CheckType == ctTriStateCheckBox)
        result = CheckParentCheckState(node, value);
    InvalidateNode(node);
    return result;
}

// The parent's state is derived from all its propagating children: one checked of three gives
// mixed, three of three checked. DoCheckClick then carries the change further up, level by level.
bool TBaseArbolixTree::CheckParentCheckState(PArbolixNode node, TCheckState newState) {
    PArbolixNode parent = node->Parent;
    uint32_t checked = 0, total = 0;
    bool mixed = false;
    for (PArbolixNode child = parent->FirstChild; child; child = child->NextSibling) {
        if (!Propagates(child->CheckType))
            continue;
        const uint8_t state = child == node ? static_cast<uint8_t>(newState) : child->CheckState;
        ++total;
        if (IsChecked(state))
            ++checked;
        if (state == csMixedNormal)
            mixed = true;
    }
    TCheckState state = csUncheckedNormal;
    if (mixed || (checked > 0 && checked < total))
        state = csMixedNormal;
    else if (checked > 0)
        state = csCheckedNormal;
    if (parent->CheckState == state)
        return true;
    if (!DoChecking(parent, state))
        return false;
    DoCheckClick(parent, state);
    return true;
}

// Advances the header's own box only; no node's state changes here.
void TBaseArbolixTree::UpdateColumnCheckState(TColumnIndex column) {
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    if (!columns.IsValidColumn(column))
        return;
    TArbolixTreeColumn &item = columns[column];
    item.CheckState = DetermineNextCheckState(static_cast<uint8_t>(item.CheckType), item.CheckState);
    Invalidate();
}

} // namespace arbolix
