// The operation bracket, scaling, and the small permission queries of scrolling, the node height
// splitter and empty cells.
#include "base_tree.h"
#include "columns.h"
#include "header.h"
#include "tree_geometry.h"

namespace arbolix {

void TBaseArbolixTree::StartOperation(TATOperationKind kind) {
    ++Operations;
    DoStartOperation(kind);
    // Only the outermost operation resets the flag, so a nested one keeps a cancel that was
    // already requested.
    if (Operations == 1)
        CancelRequested = false;
}

void TBaseArbolixTree::EndOperation(TATOperationKind kind) {
    // An end without a start leaves the counter at zero instead of wrapping or going negative.
    if (Operations > 0)
        --Operations;
    DoEndOperation(kind);
}

void TBaseArbolixTree::ChangeScale(int32_t multiplier, int32_t divider) {
    if (multiplier == divider || divider == 0 || !HasAutoOption(toAutoChangeScale))
        return;
    // Height 18 with multiplier 144 and divider 96 becomes 27; equal factors and a zero divider
    // were turned away above.
    SetDefaultNodeHeight(static_cast<uint32_t>(MulDiv(static_cast<int32_t>(DefaultHeight), multiplier, divider)));
    HeaderObject->ChangeScale(multiplier, divider);
}

bool TBaseArbolixTree::CanAutoScroll() const {
    if (!HasAutoOption(toAutoScroll))
        return false;
    // A header drag or resize holds a mouse button too, so it is ruled out before the buttons are
    // tested.
    if (HeaderObject->States() & (hsDragging | hsColumnWidthTracking | hsHeightTracking))
        return false;
    return HasTreeState(tsLeftButtonDown | tsMiddleButtonDown | tsRightButtonDown | tsVCLDragging);
}

bool TBaseArbolixTree::CanSplitterResizeNode(tvui::TPoint point, PArbolixNode node, TColumnIndex column) {
    // The order matters: the column is indexed only after IsValidColumn. The handler runs even
    // when the answer is false, possibly with a null node, and has the last word.
    bool allowed = HasMiscOption(toNodeHeightResize) && node && node != Root &&
                   HeaderObject->Columns().IsValidColumn(column) && HeaderObject->Columns()[column].Fixed();
    if (OnCanSplitterResizeNode)
        OnCanSplitterResizeNode(*this, point, node, column, allowed);
    return allowed;
}

bool TBaseArbolixTree::DoGetCellIsEmpty(PArbolixNode node, TColumnIndex column) {
    // Without a handler every cell counts as empty.
    bool empty = true;
    if (OnGetCellIsEmpty)
        OnGetCellIsEmpty(*this, node, column, empty);
    return empty;
}

} // namespace arbolix
