// The mouse: what a press, a move, a release and a double click do to the focus, the selection,
// the check boxes and the expand buttons, the rubber band that follows a press beside the nodes,
// and the wheel. Points are client pixels; the tree's part of the client area starts below the
// header when the header shows.
#include "base_tree.h"
#include "header.h"

#include <algorithm>

namespace arbolix {

using namespace tvui;

int32_t TBaseArbolixTree::ShownHeaderHeight() const {
    return HeaderObject->HasOption(hoVisible) ? HeaderObject->Height() : 0;
}

TATMouseHit TBaseArbolixTree::MouseHitAt(int32_t x, int32_t y) {
    TATMouseHit hit;
    const int32_t treeY = y - ShownHeaderHeight() - OffsetY();
    const int32_t treeX = x - OffsetX();
    if (y < ShownHeaderHeight() || treeY < 0)
        return hit;
    uint32_t top = 0;
    PArbolixNode node = GetNodeAt(treeY, top);
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    hit.Column = columns.Count() > 0 ? columns.ColumnFromPosition(TPoint{treeX, 0}, false) : NoColumn;
    if (!node || (columns.Count() > 0 && hit.Column < 0))
        return hit;
    hit.Node = node;
    hit.Nowhere = false;
    const TColumnIndex main = HeaderObject->MainColumn();
    if (hit.Column != main && columns.Count() > 0) {
        int32_t left = 0, right = 0;
        columns.GetColumnBounds(hit.Column, left, right);
        hit.OnLabel = treeX < left + DoGetNodeWidth(node, hit.Column);
        return hit;
    }
    int32_t left = 0, right = ClientWidth;
    if (columns.IsValidColumn(main))
        columns.GetColumnBounds(main, left, right);
    const int32_t levels = static_cast<int32_t>(GetNodeLevel(node)) + (HasPaintOption(toShowRoot) ? 1 : 0);
    int32_t at = left + MarginValue + levels * IndentValue;
    hit.OnButton = HasPaintOption(toShowButtons) && HasNodeState(node, vsHasChildren) && treeX < at &&
                   treeX >= at - IndentValue;
    if (HasMiscOption(toCheckSupport) && node->CheckType != ctNone) {
        const int32_t width = Scale(16) + 2;
        hit.OnCheckBox = treeX >= at && treeX < at + width;
        at += width;
    }
    at += (ImagesWidthValue > 0 ? ImagesWidthValue + 2 : 0) + (StateImagesWidthValue > 0 ? StateImagesWidthValue + 2 : 0);
    hit.OnLabel = !hit.OnCheckBox && treeX >= at && treeX < at + DoGetNodeWidth(node, hit.Column);
    return hit;
}

tvui::TPoint TBaseArbolixTree::SelectionPoint(int32_t x, int32_t y) const {
    const int32_t width = std::max(ClientWidth, HeaderObject->Columns().TotalWidth());
    const int32_t height = std::max(ClientHeight, static_cast<int32_t>(RangeY()));
    return {std::clamp(x - OffsetX(), 0, width), std::clamp(y - ShownHeaderHeight() - OffsetY(), 0, height)};
}

void TBaseArbolixTree::HandleMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    if (!HasFocus())
        TakeFocus();
    DoStateChange(button == TMouseButton::mbLeft     ? tsLeftButtonDown
                  : button == TMouseButton::mbRight ? tsRightButtonDown
                                                    : tsMiddleButtonDown);
    const TATMouseHit hit = MouseHitAt(x, y);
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
    const bool fullRowDrag = multi && !HasSelectionOption(toDisableDrawSelection)
                                 ? cellHit && HasMiscOption(toFullRowDrag) && !hit.Nowhere &&
                                       (nodeSelected || hit.OnLabel)
                                 : HasMiscOption(toFullRowDrag);
    if (button == TMouseButton::mbLeft && hit.Node && hit.OnButton) {
        ToggleNode(hit.Node);
        return;
    }
    if (hit.Node && hit.OnCheckBox) {
        if (button == TMouseButton::mbLeft && !HasTreeState(tsKeyCheckPending | tsMouseCheckPending) &&
            !HasNodeState(hit.Node, vsDisabled)) {
            uint8_t state = DetermineNextCheckState(hit.Node->CheckType, hit.Node->CheckState);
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
        Anchor = hit.Node;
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
        const TATMouseHit hit = MouseHitAt(x, y);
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
    Invalidate();
}

void TBaseArbolixTree::HandleMouseUp(TMouseButton button, TShiftState, int32_t x, int32_t y) {
    SetMouseCaptureHook(false);
    DoStateChange(0, button == TMouseButton::mbLeft     ? tsLeftButtonDown
                     : button == TMouseButton::mbRight ? tsRightButtonDown
                                                       : tsMiddleButtonDown);
    if (HasTreeState(tsDrawSelPending | tsDrawSelecting)) {
        DoStateChange(0, tsDrawSelPending | tsDrawSelecting);
        Invalidate();
    }
    const TATMouseHit hit = MouseHitAt(x, y);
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
}

void TBaseArbolixTree::HandleMouseDblClick(TMouseButton, TShiftState, int32_t x, int32_t y) {
    const TATMouseHit hit = MouseHitAt(x, y);
    if (!hit.Node || hit.OnCheckBox)
        return;
    if (hit.OnButton ||
        (HasMiscOption(toToggleOnDblClick) && (hit.OnLabel || HasSelectionOption(toFullRowSelect))))
        ToggleNode(hit.Node);
}

void TBaseArbolixTree::HandleMouseWheel(int32_t delta, TShiftState shift) {
    const int32_t lines = static_cast<int32_t>(WheelScrollLines());
    const int32_t notches = delta / 120;
    if (notches == 0)
        return;
    if (shift & ssShift)
        SetOffsetX(OffsetX() + notches * lines * static_cast<int32_t>(ScrollBars->HorizontalIncrement()));
    else
        SetOffsetY(OffsetY() + notches * lines * static_cast<int32_t>(DefaultHeight));
}

} // namespace arbolix
