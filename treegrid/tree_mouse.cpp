// The mouse: what a press, a move, a release and a double click do to the focus, the selection,
// the check boxes and the expand buttons, and the rubber band that follows a press beside the
// nodes. Points are client pixels; the tree's part of the client area starts below the
// header when the header shows.
#include "base_tree.h"
#include "columns.h"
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

// Folds the hit-test bits into the flags that press, release and double click share. A normal icon
// counts as the label. Nowhere can be true while Node is set, when the point lies in a node's row
// but on none of its parts.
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

// Turns a client point into tree coordinates, so a corner of the rubber band stays with its row
// while the tree scrolls. With a header band of 20 and an OffsetY of -100, y = 50 becomes 50 - 20
// + 100 = 130. Points outside are clamped to the content or the client area, whichever is larger.
tvui::TPoint TBaseArbolixTree::SelectionPoint(int32_t x, int32_t y) const {
    const int32_t width = std::max(ClientWidth, HeaderObject->Columns().TotalWidth());
    const int32_t height = std::max(ClientHeight, static_cast<int32_t>(RangeY()));
    return {std::clamp(x + EffectiveOffsetX, 0, width), std::clamp(y - HeaderBandHeight() - OffsetY(), 0, height)};
}

// Makes node the only selected one. If it already is, nothing happens and nothing is redrawn. With
// a null node the selection is cleared only when it holds more than one node; a single selected
// node stays.
void TBaseArbolixTree::ReduceSelectionTo(PArbolixNode node) {
    if (SelectionCount > 1 || (node && !Selected(node))) {
        InternalClearSelection();
        if (node)
            AddToSelection(node);
        Invalidate();
    }
}

// The row splitter, the expand button and the check box are tried in this order, and each returns
// once it takes the press. Only a press that none of them takes reaches the code for selection,
// focus, rubber band and drag.
void TBaseArbolixTree::HandleMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    if (!HasFocus())
        TakeFocus();
    DoStateChange(button == TMouseButton::mbLeft    ? tsLeftButtonDown
                  : button == TMouseButton::mbRight ? tsRightButtonDown
                                                    : tsMiddleButtonDown);
    const TPressHit hit = PressHitAt(*this, x, y);
    // Remembered for the release and the double click, which report a column click only when they
    // land in this same column.
    HeaderObject->Columns().ClickIndex = hit.Column;
    shift &= ssShift | ssAlt | ssCtrl;
    const bool alt = (shift & ssAlt) != 0;
    // Alt lives on in its own flag, so from here on shift == 0 means that neither Shift nor Ctrl
    // is held.
    shift &= ~ssAlt;
    const bool multi = HasSelectionOption(toMultiSelect);
    TColumnIndex newColumn = FocusedColumn;
    if (hit.OnLabel || HasSelectionOption(toFullRowSelect) || HasMiscOption(toGridExtensions)) {
        // Without toExtendedFocus the main column is wanted wherever in the row the press was. A
        // column that the header does not let take the focus leaves newColumn at the current one;
        // a negative index is taken without asking the header.
        const TColumnIndex wanted = HasSelectionOption(toExtendedFocus) ? hit.Column : HeaderObject->MainColumn();
        if (wanted != FocusedColumn && (wanted < 0 || HeaderObject->AllowFocus(wanted)))
            newColumn = wanted;
    }
    const bool labelHit = !alt && !HasSelectionOption(toSimpleDrawSelection) && hit.OnLabel;
    // A label hit and a cell hit exclude each other. With toSimpleDrawSelection a press on the
    // label is no label hit and can still be a cell hit, provided full-row selection or the grid
    // extensions are on.
    const bool cellHit = !alt && !labelHit && hit.Node && !hit.OnButton && !hit.OnCheckBox &&
                         (HasSelectionOption(toFullRowSelect) || (HasMiscOption(toGridExtensions) && hit.Column >= 0));
    const bool nodeSelected = (labelHit || cellHit) && Selected(hit.Node);
    // Where a rubber band is possible, dragging by the whole row competes with it, so the drag
    // also needs a cell hit on a part of the row and a node that is selected or hit on its label.
    // Where no band is possible the option alone decides.
    const bool fullRowDrag =
        multi && !HasSelectionOption(toDisableDrawSelection)
            ? cellHit && HasMiscOption(toFullRowDrag) && !hit.Nowhere && (nodeSelected || hit.OnLabel)
            : HasMiscOption(toFullRowDrag);
    bool dragPending;
    // In automatic mode DoDragAllowed is not asked. The result is then true even for a press
    // beside the nodes, which does no harm to the flow below: the drag is set up only after a
    // label or cell hit.
    if (DragMode == TDragMode::dmAutomatic || HasTreeState(tsUserDragObject | tsVCLDragging))
        dragPending = !cellHit || fullRowDrag;
    else
        dragPending = hit.Node && DoDragAllowed(hit.Node, newColumn) && (fullRowDrag || labelHit);
    // A row splitter: the row above (upper) or the row itself (lower) takes the height.
    const uint32_t splitter = hit.Info.HitPositions & (hiUpperSplitter | hiLowerSplitter);
    if (button == TMouseButton::mbLeft && hit.Node && splitter != 0) {
        // When there is no row above, node is null and the press goes on as an ordinary one.
        PArbolixNode node = (splitter & hiUpperSplitter) ? GetPreviousVisible(hit.Node) : hit.Node;
        if (node && CanSplitterResizeNode({x, y}, node, hit.Column)) {
            HeightTrackNode = node;
            HeightTrackColumn = hit.Column;
            const tvui::TRect r = GetDisplayRect(node, NoColumn, false);
            // The top edge of the row is kept because HandleMouseMove takes the new height as the
            // pointer's y minus this value: with the top at 40 and the pointer at 65 the row
            // becomes 25 high.
            HeightTrackPoint = {r.Left, r.Top};
            SetMouseCaptureHook(true);
            // Only pending for now: the first move turns it into tracking, so a press and release
            // without a move leaves the height as it was.
            DoStateChange(tsNodeHeightTrackPending);
            return;
        }
    }
    if (button == TMouseButton::mbLeft && hit.Node && hit.OnButton) {
        ToggleNode(hit.Node);
        return;
    }
    if (hit.Node && hit.OnCheckBox) {
        if (button == TMouseButton::mbLeft && !HasTreeState(tsKeyCheckPending | tsMouseCheckPending) &&
            !HasNodeState(hit.Node, vsDisabled)) {
            TCheckState state = DetermineNextCheckState(hit.Node->CheckType, hit.Node->CheckState);
            // The new state is only noted here while the box is shown pressed. HandleMouseUp
            // applies it if the release is over the same node and takes the pressed look away in
            // either case.
            if (DoChecking(hit.Node, state)) {
                DoStateChange(tsMouseCheckPending);
                CheckNode = hit.Node;
                PendingCheckState = state;
                hit.Node->CheckState = PressedCheckState(hit.Node->CheckState);
                InvalidateNode(hit.Node);
            }
        }
        // The press ends here even when nothing was checked, for instance on a disabled node or
        // with another button, so a check box does not select its row.
        return;
    }
    // A plain press, or any press while nothing is selected, sets the level anew; Shift and Ctrl
    // keep the level of the selection they add to. Beside the nodes the last visible node gives
    // the level, and an empty tree gives -1.
    if ((Root->ChildCount > 0 && shift == 0) || SelectionCount == 0) {
        PArbolixNode levelNode = hit.Node ? hit.Node : GetLastVisible();
        SelectionLevel = levelNode ? static_cast<int32_t>(GetNodeLevel(levelNode)) : -1;
    }
    // A plain press on a selected node that may be dragged clears the others only on release.
    if (multi && shift == 0 && (labelHit || cellHit) && dragPending && nodeSelected && !SelectionLocked)
        DoStateChange(tsClearPending);
    // The band needs multiple selection and a press that neither a label nor a full-row drag has
    // claimed, so the same press cannot start both a band and a full-row drag.
    const bool rubberBand = !fullRowDrag && !labelHit && !HasSelectionOption(toDisableDrawSelection) && multi;
    if (rubberBand) {
        SetMouseCaptureHook(true);
        DoStateChange(tsDrawSelPending);
        DrawSelShiftState = shift;
        const TPoint p = SelectionPoint(x, y);
        // The band starts empty. Left and Top stay at the press as the fixed corner and moves
        // change only Right and Bottom, so the rectangle may be inverted; SelectRect holds the
        // normalized form.
        NewSelRect = {p.X, p.Y, p.X, p.Y};
        OldSelRect = {};
    }
    const bool popup = button == TMouseButton::mbRight && hit.Node && DoGetPopupMenu(hit.Node, hit.Column, {x, y});
    // Reduces at once after a plain press beside the nodes, or on a node that is not selected or
    // that neither a drag nor a popup menu is waiting for. A right press on one of several
    // selected nodes that has a menu therefore leaves the others selected at this point.
    const bool reduce =
        (!fullRowDrag && !labelHit && !cellHit && multi && shift == 0) ||
        ((labelHit || cellHit) && (!nodeSelected || (!dragPending && !popup)) && (!multi || shift == 0));
    if (!SelectionLocked && reduce && DoFocusChanging(FocusedNode, hit.Node, FocusedColumn, newColumn)) {
        // A node that is already selected stays and the others go. Otherwise the whole selection
        // goes and the pressed node is added further down. With toAlwaysSelectNode a press beside
        // the nodes clears nothing.
        if (nodeSelected || (alt && hit.Node && !hit.Nowhere && hit.Column == HeaderObject->MainColumn()))
            ReduceSelectionTo(hit.Node);
        else if (!(hit.Nowhere && HasSelectionOption(toAlwaysSelectNode)))
            ClearSelection();
    }
    if (rubberBand && !(cellHit && !hit.Nowhere))
        return;
    if (!(labelHit || cellHit) || !DoFocusChanging(FocusedNode, hit.Node, FocusedColumn, newColumn))
        return;
    // DoFocusNode below may change FocusedNode, but HandleClickSelection needs the node that had
    // the focus before the press.
    PArbolixNode lastFocused = FocusedNode;
    const bool columnChanged = newColumn != FocusedColumn;
    if (columnChanged) {
        Invalidate();
        FocusedColumn = newColumn;
    }
    const bool nodeChanged = hit.Node != FocusedNode;
    if (DragKind == TDragKind::dkDock)
        KillAutoScrollTimer();
    if (nodeChanged)
        DoFocusNode(hit.Node, false);
    if (multi && shift != 0) {
        HandleClickSelection(lastFocused, hit.Node, shift, dragPending);
    } else if (shift == 0) {
        // A plain press moves the anchor to its node; with multiple selection, a press with Shift
        // or Ctrl leaves the anchor to HandleClickSelection.
        RangeAnchor = hit.Node;
        if (!Selected(hit.Node))
            AddToSelection(hit.Node);
    }
    if (nodeChanged || columnChanged) {
        ScrollIntoView(FocusedNode, HasSelectionOption(toCenterScrollIntoView), !HasSelectionOption(toFullRowSelect));
        DoFocusChange(FocusedNode, FocusedColumn);
    }
    // The drag itself starts once the mouse has moved past the threshold.
    if (dragPending && (button != TMouseButton::mbRight || !popup)) {
        DragStartPoint = {x, y};
        SetMouseCaptureHook(true);
        DoStateChange(tsVCLDragPending);
    }
}

void TBaseArbolixTree::HandleHotTrack(int32_t x, int32_t y) {
    THitInfo hit;
    GetHitTestInfoAt(x, y, true, hit);
    // A hint shown for one cell goes when the pointer reaches another.
    if (ShowsHints() && (hit.HitNode != LastHintCheckNode || hit.HitColumn != HotColumn)) {
        CancelShownHint();
        LastHintCheckNode = hit.HitNode;
    }
    const bool onItem = hit.HitNode && !(hit.HitPositions & hiNowhere);
    // Over the empty part of a row no node is hot. Over the rest of it the label, the normal icon
    // or the check box is needed, unless the full row selects.
    PArbolixNode hot = onItem && ((hit.HitPositions & (hiOnItemLabel | hiOnNormalIcon | hiOnItemCheckbox)) ||
                                  HasSelectionOption(toFullRowSelect))
                           ? hit.HitNode
                           : nullptr;
    const bool tracked = HasPaintOption(toHotTrack) || HasMiscOption(toCheckSupport);
    const bool changed = hot != HotNode || hit.HitColumn != HotColumn;
    if (changed) {
        // Handlers are told before HotNode changes, and also when only the column is a new one;
        // old and new node are then the same.
        DoHotChange(HotNode, hot);
        if (HotNode && tracked)
            InvalidateNode(HotNode);
        HotNode = hot;
        HotColumn = hit.HitColumn;
    }
    const bool button = HasPaintOption(toHotTrack) && (hit.HitPositions & hiOnItemButtonExact) != 0;
    if (!HotNode) {
        HotButton = false;
    } else if (button != HotButton || (changed && tracked)) {
        HotButton = button;
        InvalidateNode(HotNode);
    }
}

void TBaseArbolixTree::UpdateHotTrackAt(TPoint point) {
    HandleHotTrack(point.X, point.Y);
}

// Pulls the free corner of a running band to the point and returns whether a redraw is needed.
// While the tree scrolls under a still pointer the same client point gives a new corner, because
// SelectionPoint adds the offsets.
bool TBaseArbolixTree::UpdateSelectionFrame(TPoint point) {
    if (!HasTreeState(tsDrawSelecting))
        return false;
    const TPoint p = SelectionPoint(point.X, point.Y);
    OldSelRect = NewSelRect;
    NewSelRect.Right = p.X;
    NewSelRect.Bottom = p.Y;
    const bool changed = HandleDrawSelection(OldSelRect, NewSelRect);
    SelectRect = NormalizedRect(NewSelRect);
    return changed || OldSelRect != NewSelRect;
}

void TBaseArbolixTree::HandleMouseMove(TShiftState shift, int32_t x, int32_t y) {
    if (!Dragging()) {
        TCursor cursor = crDefault;
        THitInfo hit;
        GetHitTestInfoAt(x, y, true, hit);
        const uint32_t splitter = hit.HitPositions & (hiUpperSplitter | hiLowerSplitter);
        PArbolixNode splitNode = hit.HitNode && splitter
                                     ? (splitter & hiUpperSplitter ? GetPreviousVisible(hit.HitNode) : hit.HitNode)
                                     : nullptr;
        if (HasTreeState(tsNodeHeightTracking | tsNodeHeightTrackPending) ||
            (HasMiscOption(toNodeHeightResize) && splitNode && CanSplitterResizeNode({x, y}, splitNode, hit.HitColumn)))
            cursor = crVSplit;
        else if (HasPaintOption(toHotTrack) && HotNode)
            cursor = HotCursor;
        DoGetCursor(cursor);
        ShowCursor(cursor);
    }
    // The first move after the press on a splitter starts the tracking and drops what else was
    // pending. No return follows, so the same move already reaches the tracking code below and
    // sets a height.
    if (HasTreeState(tsNodeHeightTrackPending)) {
        CancelShownHint();
        KillTreeTimer(ExpandTimer);
        KillTreeTimer(AutoScrollTimer);
        KillTreeTimer(SearchTimer);
        SearchBuffer.clear();
        LastSearchNode = nullptr;
        DoStateChange(tsNodeHeightTracking, tsNodeHeightTrackPending | tsIncrementalSearching | tsScrolling |
                                                tsScrollPending | tsVCLDragPending);
    }
    if (HasTreeState(tsVCLDragPending)) {
        const int32_t threshold = DragThreshold();
        // Movement up to the threshold in both directions still counts as a click. With a
        // threshold of 4, a move of 4 right and 4 down waits, and 5 in either direction starts the
        // drag.
        if (std::abs(x - DragStartPoint.X) <= threshold && std::abs(y - DragStartPoint.Y) <= threshold)
            return;
        StartDrag({x, y}, shift);
        return;
    }
    if (Dragging()) {
        DragMove(shift, {x, y});
        return;
    }
    if (HasTreeState(tsDrawSelPending)) {
        const TPoint p = SelectionPoint(x, y);
        NewSelRect.Right = p.X;
        NewSelRect.Bottom = p.Y;
        const int32_t threshold = DragThreshold();
        if (std::abs(NewSelRect.Right - NewSelRect.Left) <= threshold &&
            std::abs(NewSelRect.Bottom - NewSelRect.Top) <= threshold)
            return;
        // The clearing put off at the press is due now, since the band builds a selection of its
        // own.
        if (HasTreeState(tsClearPending)) {
            DoStateChange(0, tsClearPending);
            ClearSelection();
        }
        DoStateChange(tsDrawSelecting, tsDrawSelPending);
        FocusedColumn = HeaderObject->MainColumn();
        // The old rectangle is empty and lies at the fixed corner, so the first
        // HandleDrawSelection compares the band with nothing.
        OldSelRect = {NewSelRect.Left, NewSelRect.Top, NewSelRect.Left, NewSelRect.Top};
        HandleDrawSelection(OldSelRect, NewSelRect);
        SelectRect = NormalizedRect(NewSelRect);
        Invalidate();
        return;
    }
    if (HasTreeState(tsNodeHeightTracking)) {
        TPoint trackPoint = HeightTrackPoint;
        // The handler works on a copy of the track point, which is kept only when it accepts the
        // new height.
        if (HeightTrackNode && DoNodeHeightTracking(HeightTrackNode, HeightTrackColumn, shift, trackPoint, {x, y})) {
            HeightTrackPoint = trackPoint;
            // A pointer at or above the top of the row would give zero or less, so the height
            // stops at 1.
            SetNodeHeight(HeightTrackNode, static_cast<uint32_t>(std::max(1, y - HeightTrackPoint.Y)));
            UpdateWindowNow();
        }
        return;
    }
    if (CanAutoScroll())
        DoAutoScroll(x, y);
    if (!HasTreeState(tsDrawSelecting)) {
        HandleHotTrack(x, y);
        return;
    }
    if (HasTreeState(tsScrolling))
        return; // the auto-scroll timer moves the band
    if (UpdateSelectionFrame({x, y}))
        Invalidate();
}

void TBaseArbolixTree::HandleMouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    SetMouseCaptureHook(false);
    DoStateChange(0, button == TMouseButton::mbLeft    ? tsLeftButtonDown
                     : button == TMouseButton::mbRight ? tsRightButtonDown
                                                       : tsMiddleButtonDown);
    if (Dragging()) {
        // The release drops; the press is complete and clicks nothing.
        EndDrag(true, shift, {x, y});
        return;
    }
    if (HasTreeState(tsDrawSelPending | tsDrawSelecting)) {
        DoStateChange(0, tsDrawSelPending | tsDrawSelecting);
        Invalidate();
    }
    const TPressHit hit = PressHitAt(*this, x, y);
    // Does the clearing put off at the press: no band took it over, so only the focused node stays
    // selected.
    if (HasTreeState(tsClearPending))
        ReduceSelectionTo(FocusedNode && Selected(FocusedNode) ? FocusedNode : nullptr);
    // The toggle takes effect only if the release is over the node that has the focus. Removing
    // the last selected node is refused while toAlwaysSelectNode is on.
    if (HasTreeState(tsToggleFocusedSelection) && hit.Node && hit.Node == FocusedNode) {
        if (!Selected(hit.Node))
            AddToSelection(hit.Node);
        else if (!(SelectionCount == 1 && HasSelectionOption(toAlwaysSelectNode)))
            RemoveFromSelection(hit.Node);
        InvalidateNode(hit.Node);
    }
    // Must come after the two steps above, which read tsClearPending and tsToggleFocusedSelection.
    DoStateChange(0, tsToggleFocusedSelection | tsClearPending | tsDrawSelPending | tsScrolling | tsScrollPending |
                         tsVCLDragPending | tsNodeHeightTracking | tsNodeHeightTrackPending);
    KillAutoScrollTimer();
    KillTreeTimer(AutoScrollTimer);
    HeightTrackNode = nullptr;
    if (HasTreeState(tsMouseCheckPending)) {
        DoStateChange(0, tsMouseCheckPending);
        PArbolixNode node = CheckNode;
        CheckNode = nullptr;
        if (node) {
            // A release over another node cancels the check: the box merely loses its pressed look
            // and keeps its old state.
            if (hit.Node == node)
                DoCheckClick(node, PendingCheckState);
            node->CheckState = NormalCheckState(node->CheckState);
            InvalidateNode(node);
        }
    }
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    if (columns.IsValidColumn(columns.ClickIndex) && columns.ClickIndex == hit.Column)
        DoColumnClick(hit.Column, shift);
    if (hit.Node)
        DoNodeClick(hit.Info);
}

// Windows sends the double click in place of the second press, so HandleMouseDown has not run for
// it and ClickIndex is still that of the first press.
void TBaseArbolixTree::HandleMouseDblClick(TMouseButton, TShiftState shift, int32_t x, int32_t y) {
    const TPressHit hit = PressHitAt(*this, x, y);
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    if (columns.IsValidColumn(columns.ClickIndex) && columns.ClickIndex == hit.Column)
        DoColumnDblClick(hit.Column, shift);
    if (hit.Node)
        DoNodeDblClick(hit.Info);
    if (!hit.Node || hit.OnCheckBox)
        return;
    // On the expand button the second of two quick clicks arrives as a double click and must
    // toggle as well, or it would be lost. Elsewhere toToggleOnDblClick decides.
    if (hit.OnButton || (HasMiscOption(toToggleOnDblClick) && (hit.OnLabel || HasSelectionOption(toFullRowSelect))))
        ToggleNode(hit.Node);
}

// Drops whatever gesture is pending without finishing it: with tsClearPending gone, a selection
// that waited for the release to be reduced stays as it is.
void TBaseArbolixTree::HandleCancelMode() {
    CancelDrag();
    KillTreeTimer(ExpandTimer);
    KillTreeTimer(AutoScrollTimer);
    KillTreeTimer(SearchTimer);
    SearchBuffer.clear();
    LastSearchNode = nullptr;
    DoStateChange(0, tsClearPending | tsDrawSelPending | tsDrawSelecting | tsIncrementalSearching | tsVCLDragPending |
                         tsNodeHeightTracking | tsNodeHeightTrackPending);
    HeightTrackNode = nullptr;
}

void TBaseArbolixTree::HandleMouseLeave() {
    KillAutoScrollTimer();
    DoStateChange(0, tsHint | tsScrolling | tsScrollPending);
    if (PArbolixNode hot = HotNode) {
        // Cleared before the call, so a handler of DoHotChange that looks at HotNode already finds
        // none.
        HotNode = nullptr;
        DoHotChange(hot, nullptr);
        if (HasPaintOption(toHotTrack) || HasMiscOption(toCheckSupport))
            InvalidateNode(hot);
    }
    HeaderObject->ResetHover();
    DoMouseLeave();
}

} // namespace arbolix
