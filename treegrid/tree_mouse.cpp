// The mouse: what a press, a move, a release and a double click do to the focus, the selection,
// the check boxes and the expand buttons, and the rubber band that follows a press beside the
// nodes. Points are client pixels; the tree's part of the client area starts below the
// header when the header shows.
#include "base_tree.h"
#include "header.h"
#include "tree_timers.h"

#include <algorithm>

namespace arbolix {

using namespace tvui;

namespace {

// The parts of a row a press is on, from the hit test.
struct TPressHit {
    PArbolixNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    bool Nowhere = true, OnLabel = false, OnButton = false, OnCheckBox = false;
    THitInfo Info;
};

TPressHit PressHitAt(TBaseArbolixTree &tree, int32_t x, int32_t y) {
    THitInfo info;
    tree.GetHitTestInfoAt(x, y, true, info);
    TPressHit hit;
    hit.Info = info;
    hit.Node = info.HitNode;
    hit.Column = info.HitColumn;
    hit.Nowhere = !info.HitNode || (info.HitPositions & hiNowhere) != 0;
    hit.OnLabel = (info.HitPositions & (hiOnItemLabel | hiOnNormalIcon)) != 0;
    hit.OnButton = (info.HitPositions & hiOnItemButton) != 0;
    hit.OnCheckBox = (info.HitPositions & hiOnItemCheckbox) != 0;
    return hit;
}

} // namespace

tvui::TPoint TBaseArbolixTree::SelectionPoint(int32_t x, int32_t y) const {
    const int32_t width = std::max(ClientWidth, HeaderObject->Columns().TotalWidth());
    const int32_t height = std::max(ClientHeight, static_cast<int32_t>(RangeY()));
    return {std::clamp(x + EffectiveOffsetX, 0, width), std::clamp(y - HeaderBandHeight() - OffsetY(), 0, height)};
}

void TBaseArbolixTree::HandleMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    if (!HasFocus())
        TakeFocus();
    DoStateChange(button == TMouseButton::mbLeft    ? tsLeftButtonDown
                  : button == TMouseButton::mbRight ? tsRightButtonDown
                                                    : tsMiddleButtonDown);
    const TPressHit hit = PressHitAt(*this, x, y);
    shift &= ssShift | ssAlt | ssCtrl;
    const bool alt = (shift & ssAlt) != 0;
    shift &= ~ssAlt;
    const bool multi = HasSelectionOption(toMultiSelect);
    TColumnIndex newColumn = FocusedColumn;
    if (hit.OnLabel || HasSelectionOption(toFullRowSelect) || HasMiscOption(toGridExtensions)) {
        const TColumnIndex wanted = HasSelectionOption(toExtendedFocus) ? hit.Column : HeaderObject->MainColumn();
        if (wanted != FocusedColumn && (wanted < 0 || HeaderObject->AllowFocus(wanted)))
            newColumn = wanted;
    }
    const bool labelHit = !alt && !HasSelectionOption(toSimpleDrawSelection) && hit.OnLabel;
    const bool cellHit = !alt && !labelHit && hit.Node && !hit.OnButton && !hit.OnCheckBox &&
                         (HasSelectionOption(toFullRowSelect) || (HasMiscOption(toGridExtensions) && hit.Column >= 0));
    const bool nodeSelected = (labelHit || cellHit) && Selected(hit.Node);
    const bool fullRowDrag =
        multi && !HasSelectionOption(toDisableDrawSelection)
            ? cellHit && HasMiscOption(toFullRowDrag) && !hit.Nowhere && (nodeSelected || hit.OnLabel)
            : HasMiscOption(toFullRowDrag);
    if (button == TMouseButton::mbLeft && hit.Node && hit.OnButton) {
        ToggleNode(hit.Node);
        return;
    }
    if (hit.Node && hit.OnCheckBox) {
        if (button == TMouseButton::mbLeft && !HasTreeState(tsKeyCheckPending | tsMouseCheckPending) &&
            !HasNodeState(hit.Node, vsDisabled)) {
            TCheckState state = DetermineNextCheckState(hit.Node->CheckType, hit.Node->CheckState);
            if (DoChecking(hit.Node, state)) {
                DoStateChange(tsMouseCheckPending);
                CheckNode = hit.Node;
                PendingCheckState = state;
                hit.Node->CheckState = PressedCheckState(hit.Node->CheckState);
                InvalidateNode(hit.Node);
            }
        }
        return;
    }
    if ((Root->ChildCount > 0 && shift == 0) || SelectionCount == 0) {
        PArbolixNode levelNode = hit.Node ? hit.Node : GetLastVisible();
        SelectionLevel = levelNode ? static_cast<int32_t>(GetNodeLevel(levelNode)) : -1;
    }
    const bool rubberBand = !fullRowDrag && !labelHit && !HasSelectionOption(toDisableDrawSelection) && multi;
    if (rubberBand) {
        SetMouseCaptureHook(true);
        DoStateChange(tsDrawSelPending);
        DrawSelShiftState = shift;
        const TPoint p = SelectionPoint(x, y);
        NewSelRect = {p.X, p.Y, p.X, p.Y};
        OldSelRect = {};
    }
    const bool reduce = (!fullRowDrag && !labelHit && !cellHit && multi && shift == 0) ||
                        ((labelHit || cellHit) && (!multi || shift == 0));
    if (!SelectionLocked && reduce && DoFocusChanging(FocusedNode, hit.Node, FocusedColumn, newColumn)) {
        if (nodeSelected && SelectionCount > 1) {
            InternalClearSelection();
            AddToSelection(hit.Node);
            Invalidate();
        } else if (!nodeSelected && !(hit.Nowhere && HasSelectionOption(toAlwaysSelectNode))) {
            ClearSelection();
        }
    }
    if (rubberBand && !(cellHit && !hit.Nowhere))
        return;
    if (!(labelHit || cellHit) || !DoFocusChanging(FocusedNode, hit.Node, FocusedColumn, newColumn))
        return;
    PArbolixNode lastFocused = FocusedNode;
    const bool columnChanged = newColumn != FocusedColumn;
    if (columnChanged) {
        Invalidate();
        FocusedColumn = newColumn;
    }
    const bool nodeChanged = hit.Node != FocusedNode;
    if (nodeChanged)
        DoFocusNode(hit.Node, false);
    if (multi && shift != 0) {
        HandleClickSelection(lastFocused, hit.Node, shift, false);
    } else if (shift == 0) {
        RangeAnchor = hit.Node;
        if (!Selected(hit.Node))
            AddToSelection(hit.Node);
    }
    if (nodeChanged || columnChanged) {
        ScrollIntoView(FocusedNode, HasSelectionOption(toCenterScrollIntoView), !HasSelectionOption(toFullRowSelect));
        DoFocusChange(FocusedNode, FocusedColumn);
    }
}

void TBaseArbolixTree::HandleMouseMove(TShiftState, int32_t x, int32_t y) {
    if (!HasTreeState(tsDrawSelPending | tsDrawSelecting)) {
        const TPressHit hit = PressHitAt(*this, x, y);
        PArbolixNode hot = (hit.OnLabel || hit.OnCheckBox || (HasSelectionOption(toFullRowSelect) && !hit.Nowhere))
                               ? hit.Node
                               : nullptr;
        if (hot != HotNode) {
            if (HotNode && HasPaintOption(toHotTrack))
                InvalidateNode(HotNode);
            HotNode = hot;
            if (HotNode && HasPaintOption(toHotTrack))
                InvalidateNode(HotNode);
        }
        return;
    }
    const TPoint p = SelectionPoint(x, y);
    const tvui::TRect drawn = HasTreeState(tsDrawSelecting) ? NewSelRect : OldSelRect;
    OldSelRect = drawn;
    NewSelRect.Right = p.X;
    NewSelRect.Bottom = p.Y;
    if (HasTreeState(tsDrawSelPending)) {
        const int32_t threshold = DragThreshold();
        if (std::abs(NewSelRect.Right - NewSelRect.Left) <= threshold &&
            std::abs(NewSelRect.Bottom - NewSelRect.Top) <= threshold)
            return;
        DoStateChange(tsDrawSelecting, tsDrawSelPending);
        FocusedColumn = HeaderObject->MainColumn();
        OldSelRect = {NewSelRect.Left, NewSelRect.Top, NewSelRect.Left, NewSelRect.Top};
    }
    HandleDrawSelection(OldSelRect, NewSelRect);
    SelectRect = NormalizedRect(NewSelRect);
    Invalidate();
}

void TBaseArbolixTree::HandleMouseUp(TMouseButton button, TShiftState, int32_t x, int32_t y) {
    SetMouseCaptureHook(false);
    DoStateChange(0, button == TMouseButton::mbLeft    ? tsLeftButtonDown
                     : button == TMouseButton::mbRight ? tsRightButtonDown
                                                       : tsMiddleButtonDown);
    if (HasTreeState(tsDrawSelPending | tsDrawSelecting)) {
        DoStateChange(0, tsDrawSelPending | tsDrawSelecting);
        Invalidate();
    }
    const TPressHit hit = PressHitAt(*this, x, y);
    if (HasTreeState(tsToggleFocusedSelection) && hit.Node && hit.Node == FocusedNode) {
        if (!Selected(hit.Node))
            AddToSelection(hit.Node);
        else if (!(SelectionCount == 1 && HasSelectionOption(toAlwaysSelectNode)))
            RemoveFromSelection(hit.Node);
        InvalidateNode(hit.Node);
    }
    DoStateChange(0, tsToggleFocusedSelection | tsClearPending);
    if (HasTreeState(tsMouseCheckPending)) {
        DoStateChange(0, tsMouseCheckPending);
        PArbolixNode node = CheckNode;
        CheckNode = nullptr;
        if (node) {
            if (hit.Node == node)
                DoCheckClick(node, PendingCheckState);
            node->CheckState = NormalCheckState(node->CheckState);
            InvalidateNode(node);
        }
    }
    if (hit.Node)
        DoNodeClick(hit.Info);
}

void TBaseArbolixTree::HandleMouseDblClick(TMouseButton, TShiftState, int32_t x, int32_t y) {
    const TPressHit hit = PressHitAt(*this, x, y);
    if (hit.Node)
        DoNodeDblClick(hit.Info);
    if (!hit.Node || hit.OnCheckBox)
        return;
    if (hit.OnButton || (HasMiscOption(toToggleOnDblClick) && (hit.OnLabel || HasSelectionOption(toFullRowSelect))))
        ToggleNode(hit.Node);
}

void TBaseArbolixTree::HandleCancelMode() {
    KillTreeTimer(ExpandTimer);
    KillTreeTimer(AutoScrollTimer);
    KillTreeTimer(SearchTimer);
    SearchBuffer.clear();
    LastSearchNode = nullptr;
    DoStateChange(0, tsClearPending | tsDrawSelPending | tsDrawSelecting | tsIncrementalSearching | tsVCLDragPending);
}

void TBaseArbolixTree::HandleMouseLeave() {
    KillAutoScrollTimer();
    DoStateChange(0, tsHint | tsScrolling | tsScrollPending);
    if (PArbolixNode hot = HotNode) {
        HotNode = nullptr;
        DoHotChange(hot, nullptr);
        if (HasPaintOption(toHotTrack) || HasMiscOption(toCheckSupport))
            InvalidateNode(hot);
    }
    HeaderObject->ResetHover();
    DoMouseLeave();
}

} // namespace arbolix
