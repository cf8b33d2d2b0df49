// Drag and drop inside the tree and auto scrolling near the edges. The window layer has no drag
// manager, so the tree is its own: a press that may drag waits (tsVCLDragPending) until the
// mouse has moved past the system's drag threshold under the capture, then the tree is the drag's
// source and, while the pointer is over its client area, its target; the drop target and mode
// follow the pointer, a collapsed target with children expands after AutoExpandDelay (timer 1),
// and the release drops where DoDragOver last accepted. Escape, cancel mode and a lost focus end
// the drag without a drop. Points are client pixels.
#include "base_tree.h"
#include "header.h"
#include "tree_platform.h"
#include "tree_timers.h"

#include <algorithm>

namespace arbolix {

using namespace tvui;

uint32_t TBaseArbolixTree::TickCount() const {
    return TimeGetTime();
}

TShiftState TBaseArbolixTree::DragShiftState(TShiftState keys) const {
    TShiftState shift = keys & (ssShift | ssCtrl | ssAlt);
    if (HasTreeState(tsLeftButtonDown))
        shift |= ssLeft;
    if (HasTreeState(tsMiddleButtonDown))
        shift |= ssMiddle;
    if (HasTreeState(tsRightButtonDown))
        shift |= ssRight;
    return shift;
}

uint8_t TBaseArbolixTree::EdgeDirections(int32_t x, int32_t y) const {
    if (!CanAutoScroll())
        return 0;
    const int32_t zone = static_cast<int32_t>(DefaultHeight);
    const int32_t header = HeaderBandHeight();
    uint8_t directions = 0;
    if (x < zone && EffectiveOffsetX > 0)
        directions |= sdLeft;
    if (RangeXValue > ClientWidth && x > ClientWidth - zone)
        directions |= sdRight;
    if (static_cast<int32_t>(Range) > ClientHeight && y > ClientHeight + header - zone)
        directions |= sdDown;
    if (y - header > 0 && y - header < zone && OffsetYValue != 0)
        directions |= sdUp;
    return directions;
}

uint8_t TBaseArbolixTree::DetermineScrollDirections(int32_t x, int32_t y) {
    const uint8_t directions = EdgeDirections(x, y);
    if (directions == 0)
        return 0;
    const int32_t header = HeaderBandHeight();
    const uint32_t now = TickCount();
    if (AutoScrollStart == 0)
        AutoScrollStart = now == 0 ? 1 : now;
    // Over the tree itself the edge must be held for the delay; outside it (the capture sends the
    // moves on) scrolling starts at once.
    const bool overTree = x >= 0 && y >= header && x < ClientWidth && y < ClientHeight + header;
    if (overTree && now - AutoScrollStart < AutoScrollDelay)
        return 0;
    return directions;
}

void TBaseArbolixTree::DoAutoScroll(int32_t x, int32_t y) {
    // The wait timer is the hold time: a pointer held still at the edge gets no further moves
    // that could start it later.
    ScrollDirections = EdgeDirections(x, y);
    if (ScrollDirections != 0) {
        if (!HasTreeState(tsScrolling | tsScrollPending)) {
            DoStateChange(tsScrollPending);
            SetTreeTimer(AutoScrollTimer, AutoScrollDelay);
        }
    } else if (HasTreeState(tsScrolling | tsScrollPending)) {
        KillAutoScrollTimer();
        KillTreeTimer(AutoScrollTimer);
        DoStateChange(0, tsScrolling | tsScrollPending);
    }
}

void TBaseArbolixTree::HandleAutoScrollTimer() {
    if (HasTreeState(tsScrollPending)) {
        CancelShownHint();
        SetTreeTimer(AutoScrollTimer, std::max<uint32_t>(1, AutoScrollInterval));
        DoStateChange(tsScrolling, tsScrollPending);
    }
    DoTimerScroll();
    // The rows moved under a pointer that stands still: the drop target follows.
    TPoint cursor;
    if (Dragging() && DragInside && GetCursorClientPos(cursor)) {
        DragAccepted = UpdateDropTarget(this, DrawSelShiftState, TDragState::dsDragMove, cursor);
        ShowCursor(DragAccepted ? DragCursor : crNoDrop);
    }
}

bool TBaseArbolixTree::DragOverAtPoint(void *source, TShiftState keyState, TDragState state, TPoint pt) {
    if (const uint8_t directions = DetermineScrollDirections(pt.X, pt.Y)) {
        int32_t dx = 0, dy = 0;
        const int32_t step = std::min<int32_t>(static_cast<int32_t>(ScrollBars->VerticalIncrement()), ClientHeight);
        if (directions & sdUp)
            dy = step;
        else if (directions & sdDown)
            dy = -step;
        if (directions & sdLeft)
            dx = static_cast<int32_t>(ScrollBars->HorizontalIncrement());
        else if (directions & sdRight)
            dx = -static_cast<int32_t>(ScrollBars->HorizontalIncrement());
        DoSetOffsetXY({OffsetXValue + dx, OffsetYValue + dy}, DefaultScrollUpdateFlags);
    }
    return UpdateDropTarget(source, keyState, state, pt);
}

bool TBaseArbolixTree::UpdateDropTarget(void *source, TShiftState keyState, TDragState state, TPoint pt) {
    const TShiftState shift = DragShiftState(keyState);
    THitInfo hit;
    GetHitTestInfoAt(pt.X, pt.Y, true, hit);
    const TRect nodeRect = hit.HitNode ? GetDisplayRect(hit.HitNode, NoColumn, false) : TRect{};
    const bool onImageOrLabel = (hit.HitPositions & (hiOnNormalIcon | hiOnStateIcon | hiOnItemLabel)) != 0;
    const TDropMode mode =
        DropModeFor(hit.HitNode != nullptr, onImageOrLabel, HasPaintOption(toShowDropmark), pt.Y, nodeRect);
    if (hit.HitNode != DropTargetNode || mode != LastDropMode) {
        LastDropMode = mode;
        if (hit.HitNode == DropTargetNode) {
            InvalidateNode(DropTargetNode);
        } else {
            KillTreeTimer(ExpandTimer);
            PArbolixNode old = DropTargetNode;
            DropTargetNode = hit.HitNode;
            if (FocusedColumn == NoColumn)
                FocusedColumn = HeaderObject->MainColumn();
            if (old)
                InvalidateNode(old);
            if (DropTargetNode) {
                InvalidateNode(DropTargetNode);
                if (HasAutoOption(toAutoDropExpand) && HasNodeState(DropTargetNode, vsHasChildren))
                    SetTreeTimer(ExpandTimer, AutoExpandDelay);
            }
        }
    }
    UpdateWindowNow();
    return DoDragOver(source, shift, state, pt, LastDropMode);
}

void TBaseArbolixTree::DragLeave() {
    KillTreeTimer(ExpandTimer);
    if (DropTargetNode) {
        InvalidateNode(DropTargetNode);
        DropTargetNode = nullptr;
    }
    UpdateWindowNow();
    DoDragOver(nullptr, 0, TDragState::dsDragLeave, {0, 0}, LastDropMode);
}

void TBaseArbolixTree::DoDragExpand() {
    KillTreeTimer(ExpandTimer);
    if (DropTargetNode && HasNodeState(DropTargetNode, vsHasChildren) && !HasNodeState(DropTargetNode, vsExpanded)) {
        ToggleNode(DropTargetNode);
        UpdateWindowNow();
    }
}

void TBaseArbolixTree::DoDragging(TPoint) {
    if (PArbolixNode hot = HotNode) {
        HotNode = nullptr;
        InvalidateNode(hot);
    }
    if (FocusedNode && !Selected(FocusedNode)) {
        AddToSelection(FocusedNode);
        InvalidateNode(FocusedNode);
    }
    UpdateWindowNow();
    DragNodes = GetSortedSelection(true);
    DoStateChange(0, tsClearPending);
    LastDropMode = TDropMode::dmOnNode;
}

void TBaseArbolixTree::StartDrag(TPoint point, TShiftState shift) {
    DoStateChange(tsUserDragObject);
    DoDragging(point);
    // The drag manager's find-target step: the pending drag is now one over the tree.
    DoStateChange(0, tsVCLDragPending | tsClearPending | tsToggleFocusedSelection);
    DragInside = false;
    DragAccepted = false;
    DragMove(shift, point);
}

void TBaseArbolixTree::DragMove(TShiftState shift, TPoint point) {
    DrawSelShiftState = shift & (ssShift | ssCtrl | ssAlt);
    const int32_t header = HeaderBandHeight();
    const bool inside = point.X >= 0 && point.Y >= header && point.X < ClientWidth && point.Y < ClientHeight + header;
    if (inside) {
        const bool entering = !DragInside;
        if (entering) {
            DragInside = true;
            DoStateChange(tsVCLDragging, tsVCLDragFinished);
        }
        DragAccepted = DragOverAtPoint(this, shift, entering ? TDragState::dsDragEnter : TDragState::dsDragMove, point);
    } else if (DragInside) {
        DragInside = false;
        DragAccepted = false;
        DoStateChange(tsVCLDragFinished, tsVCLDragging);
        DragLeave();
    }
    if (CanAutoScroll())
        DoAutoScroll(point.X, point.Y);
    ShowCursor(DragInside && DragAccepted ? DragCursor : crNoDrop);
}

void TBaseArbolixTree::EndDrag(bool drop, TShiftState shift, TPoint point) {
    KillTreeTimer(ExpandTimer);
    KillAutoScrollTimer();
    KillTreeTimer(AutoScrollTimer);
    const bool dropping = drop && DragInside && DragAccepted;
    if (DragInside && !dropping)
        DragLeave();
    // The drop goes to the node and mode last shown; the target is cleared afterwards.
    if (dropping)
        DoDragDrop(this, DragShiftState(shift), point, LastDropMode);
    if (DropTargetNode) {
        InvalidateNode(DropTargetNode);
        DropTargetNode = nullptr;
    }
    DragNodes.clear();
    DragInside = DragAccepted = false;
    DoStateChange(0, tsUserDragObject | tsVCLDragging | tsVCLDragPending | tsVCLDragFinished | tsScrolling |
                         tsScrollPending | tsClearPending | tsToggleFocusedSelection);
    SetMouseCaptureHook(false);
    ShowCursor(crDefault);
    UpdateWindowNow();
}

bool TBaseArbolixTree::CancelDrag() {
    if (Dragging()) {
        EndDrag(false, 0, {});
        return true;
    }
    if (HasTreeState(tsVCLDragPending)) {
        DoStateChange(0, tsVCLDragPending);
        return true;
    }
    return false;
}

} // namespace arbolix
