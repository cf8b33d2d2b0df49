// The header's gestures that hold the mouse: width tracking on a column splitter, height tracking
// on the bottom edge and dragging a column to another display position. Each starts pending at
// the press, runs from the first move (a drag only past the system's threshold) and ends at the
// release; Escape or a lost focus drops a drag and ends a track as the release would.
#include "base_tree.h"
#include "header.h"

#include <cstdlib>

namespace arbolix {

using namespace tvui;

// Nothing is captured or repainted here. DragIndex names the pressed column while the gesture is
// still pending, and DragStart is the point from which TrackTo measures the threshold.
void TATHeader::PrepareDrag(TPoint point, TPoint start) {
    ColumnsValue->DragIndex = ColumnAt(point);
    DragStart = start;
    EnterState(hsDragPending);
}

void TATHeader::DragTo(TPoint point) {
    TArbolixTreeColumns &columns = *ColumnsValue;
    // Above the cells, in the group captions, or outside the header there is no target, so a
    // release there moves nothing.
    const TColumnIndex target = InHeader(point) && point.Y >= CellTop() ? ColumnAt(point) : NoColumn;
    bool before = false;
    if (target >= 0) {
        int32_t left = 0, right = 0;
        ClientBounds(target, left, right);
        // With bounds 100 to 180 the middle is 140: x 139 drops before the column, x 140 after it.
        before = point.X < (left + right) / 2;
    }
    if (target == columns.DropTarget && before == columns.DropBefore)
        return;
    // The old target is repainted as well, to wipe its mark.
    Invalidate(columns.DropTarget);
    columns.DropTarget = target;
    columns.DropBefore = before;
    Invalidate(target);
}

bool TATHeader::TrackTo(TShiftState shift, TPoint point) {
    TArbolixTreeColumns &columns = *ColumnsValue;
    if (StatesValue & (hsColumnWidthTrackPending | hsColumnWidthTracking)) {
        LeaveState(hsColumnWidthTrackPending);
        EnterState(hsColumnWidthTracking);
        if (!columns.IsValidColumn(Track) || !DoColumnWidthTracking(Track, shift, TrackPoint, point))
            return true;
        TArbolixTreeColumn &column = columns[Track];
        // TrackPoint.X is the press less the width at that moment, so the difference is the full
        // new width. A column 80 wide pressed at 178 stores 98, and moving to 190 gives 92.
        const int32_t width = Owner->RightToLeft ? TrackPoint.X - point.X : point.X - TrackPoint.X;
        // If the auto-size column is 200 wide and is pulled to 210, a neighbour of 90 is set to
        // 80.
        const TColumnIndex neighbour =
            Owner->RightToLeft ? columns.GetPreviousVisibleColumn(Track) : columns.GetNextVisibleColumn(Track);
        // The auto-size column's width is what the others leave: its neighbour gives or takes instead.
        if (HasOption(hoAutoResize) && Track == AutoSizeIndex() && neighbour >= 0 &&
            columns[neighbour].HasOption(coResizable) && width > column.MinWidth() && width < column.MaxWidth())
            columns[neighbour].SetWidth(columns[neighbour].Width() - (width - column.Width()));
        else
            column.SetWidth(width);
        return true;
    }
    if (StatesValue & (hsHeightTrackPending | hsHeightTracking)) {
        LeaveState(hsHeightTrackPending);
        EnterState(hsHeightTracking);
        // The handler gets a copy it may change, for instance to snap or limit the height.
        TPoint at = point;
        // HeightValue cancels out, so the new height is at.Y itself.
        if (DoHeightTracking(at, shift))
            SetHeight(HeightValue + (at.Y - HeightValue));
        return true;
    }
    if (StatesValue & hsDragPending) {
        const int32_t threshold = Owner->DragThreshold();
        // Going past the threshold on one axis is enough. With a threshold of 4, a move of 4 stays
        // pending and 5 starts the drag.
        if (std::abs(point.X - DragStart.X) <= threshold && std::abs(point.Y - DragStart.Y) <= threshold)
            return true;
        if (!Owner->DoHeaderDragging(columns.DragIndex)) {
            // Refused: the press stays a possible click.
            LeaveState(hsDragPending);
            columns.DragIndex = NoColumn;
            return true;
        }
        // With Down cleared, the cell is no longer painted as pressed while it is dragged.
        Down = Hover = NoColumn;
        LeaveState(hsDragPending);
        EnterState(hsDragging);
        Owner->ShowCursor(crDrag);
        CursorShown = true;
        Invalidate(NoColumn);
    }
    // The move that starts the drag falls through to here, so it picks a target at once.
    DragTo(point);
    return true;
}

void TATHeader::Drop(TPoint point) {
    TArbolixTreeColumns &columns = *ColumnsValue;
    const TColumnIndex dragged = columns.DragIndex;
    // The target is worked out again for the release point, then copied before the shared fields
    // are reset.
    DragTo(point);
    const TColumnIndex target = columns.DropTarget;
    Owner->SetMouseCaptureHook(false);
    LeaveState(hsDragging | hsDragPending);
    columns.DragIndex = columns.DropTarget = NoColumn;
    Owner->ShowCursor(crDefault);
    CursorShown = false;
    if (columns.IsValidColumn(dragged)) {
        TArbolixTreeColumn &column = columns[dragged];
        const TColumnIndex oldPosition = column.Position();
        if (target >= 0 && target != dragged) {
            const TColumnIndex targetPosition = columns[target].Position();
            const bool fromLeft = oldPosition < targetPosition;
            // SetPosition gets the place after the move. From position 1, dropping before the
            // column at 4 gives 3, and after it 4; from position 5, before the column at 2 gives
            // 2, and after it 3.
            TColumnIndex position = targetPosition;
            if (columns.DropBefore)
                position = fromLeft ? std::max(0, targetPosition - 1) : targetPosition;
            else if (!fromLeft)
                position = targetPosition + 1;
            column.SetPosition(position);
            Owner->DoHeaderDragged(dragged, oldPosition);
        } else if (!InHeader(point)) {
            // A release in the header without a new target reports nothing.
            Owner->DoHeaderDraggedOut(dragged, point);
        }
    }
    Owner->Invalidate();
}

bool TATHeader::EndTracking(bool cancelled) {
    TArbolixTreeColumns &columns = *ColumnsValue;
    if (StatesValue & (hsDragging | hsDragPending)) {
        if (!cancelled)
            return false; // a release drops or clicks
        Owner->SetMouseCaptureHook(false);
        LeaveState(hsDragging | hsDragPending);
        columns.DragIndex = columns.DropTarget = NoColumn;
        // The press also set Down, which would otherwise survive the cancelled drag and count as a
        // click on release.
        Down = NoColumn;
        Owner->ShowCursor(crDefault);
        CursorShown = false;
        Owner->Invalidate();
        return true;
    }
    // Both flags are read before LeaveState clears the bits they come from.
    const bool width = StatesValue & (hsColumnWidthTrackPending | hsColumnWidthTracking);
    const bool height = StatesValue & (hsHeightTrackPending | hsHeightTracking);
    if (!width && !height)
        return false;
    Owner->SetMouseCaptureHook(false);
    LeaveState(hsColumnWidthTrackPending | hsColumnWidthTracking | hsHeightTrackPending | hsHeightTracking);
    if (width)
        DoAfterColumnWidthTracking(Track);
    else
        DoAfterHeightTracking();
    // Reset after the handler above, which still needs the tracked column.
    Track = NoColumn;
    Owner->Invalidate();
    return true;
}

void TATHeader::CancelTracking() {
    if (EndTracking(true))
        return;
    // What remains is a plain press on a cell that could not be dragged: it holds the capture but
    // has no state bit.
    if (Down == NoColumn)
        return;
    Owner->SetMouseCaptureHook(false);
    Down = NoColumn;
    Owner->Invalidate();
}

} // namespace arbolix
