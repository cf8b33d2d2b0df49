// The header's mouse input: hover, presses and clicks on columns with the sort toggle, and
// width tracking on the column splitters, before the tree sees the event.
#include "base_tree.h"
#include "header.h"

namespace arbolix {

using namespace tvui;

bool TATHeader::InHeader(TPoint point) const {
    return HasOption(hoVisible) && point.Y >= 0 && point.Y < HeightValue;
}

void TATHeader::ClientBounds(TColumnIndex column, int32_t &left, int32_t &right) const {
    ColumnsValue->GetColumnBounds(column, left, right); // scrolled unless fixed
}

TColumnIndex TATHeader::ColumnAt(TPoint point) const {
    for (TColumnIndex column = ColumnsValue->GetFirstVisibleColumn(); column >= 0;
         column = ColumnsValue->GetNextVisibleColumn(column)) {
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        if (point.X >= left && point.X < right)
            return column;
    }
    return NoColumn;
}

bool TATHeader::DetermineSplitterIndex(TPoint point) {
    Track = NoColumn;
    const int32_t fixedWidth = ColumnsValue->GetVisibleFixedWidth();
    for (TColumnIndex column = ColumnsValue->GetFirstVisibleColumn(); column >= 0;
         column = ColumnsValue->GetNextVisibleColumn(column)) {
        const TArbolixTreeColumn &item = (*ColumnsValue)[column];
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        if (point.X > right - 5 && point.X < right + 3 && (item.Fixed() || point.X > fixedWidth) &&
            item.HasOption(coResizable)) {
            Track = column;
            TrackPointX = point.X - item.Width();
            return true;
        }
    }
    return false;
}

bool TATHeader::HandleMouseDown(TMouseButton button, TShiftState shift, TPoint point) {
    if (!InHeader(point))
        return false;
    Owner->DoHeaderMouseDown(button, shift, point.X, point.Y);
    if (button != TMouseButton::mbLeft)
        return true;
    if (HasOption(hoColumnResize) && DetermineSplitterIndex(point)) {
        EnterState(hsColumnWidthTrackPending);
        Owner->SetMouseCaptureHook(true);
        return true;
    }
    const TColumnIndex column = ColumnAt(point);
    Down = column >= 0 && (*ColumnsValue)[column].HasOption(coAllowClick | coEnabled) ? column : NoColumn;
    if (Down >= 0)
        Owner->SetMouseCaptureHook(true);
    Owner->Invalidate();
    return true;
}

void TATHeader::ResetHover() {
    if (Hover == NoColumn && Down == NoColumn)
        return;
    Hover = Down = NoColumn;
    Owner->Invalidate();
}

bool TATHeader::HandleMouseMove(TShiftState shift, TPoint point) {
    if (StatesValue & (hsColumnWidthTrackPending | hsColumnWidthTracking)) {
        LeaveState(hsColumnWidthTrackPending);
        EnterState(hsColumnWidthTracking);
        if (ColumnsValue->IsValidColumn(Track))
            (*ColumnsValue)[Track].SetWidth(point.X - TrackPointX);
        return true;
    }
    if (!InHeader(point)) {
        if (Hover != NoColumn) {
            Hover = NoColumn;
            Owner->Invalidate();
        }
        return Down != NoColumn;
    }
    Owner->DoHeaderMouseMove(shift, point.X, point.Y);
    const TColumnIndex column = ColumnAt(point);
    if (column != Hover) {
        Hover = column;
        Owner->Invalidate();
    }
    return true;
}

bool TATHeader::HandleMouseUp(TMouseButton button, TShiftState shift, TPoint point) {
    const bool tracking = StatesValue & (hsColumnWidthTrackPending | hsColumnWidthTracking);
    if (!tracking && Down == NoColumn && !InHeader(point))
        return false;
    Owner->SetMouseCaptureHook(false);
    if (tracking) {
        LeaveState(hsColumnWidthTrackPending | hsColumnWidthTracking);
        Track = NoColumn;
    } else if (Down != NoColumn) {
        HandleClick(point, button, false, false);
    }
    Down = NoColumn;
    Owner->DoHeaderMouseUp(button, shift, point.X, point.Y);
    Owner->Invalidate();
    return true;
}

bool TATHeader::HandleDblClick(TMouseButton button, TShiftState, TPoint point) {
    if (!InHeader(point))
        return false;
    if (button == TMouseButton::mbLeft && HasOption(hoDblClickResize) && DetermineSplitterIndex(point)) {
        const TColumnIndex position = (*ColumnsValue)[Track].Position();
        Track = NoColumn;
        AutoFitColumns(TArbolixAutoFitType::axfUseColumnOption, position, position);
        return true;
    }
    if (button != TMouseButton::mbLeft)
        HandleClick(point, button, true, true);
    return true;
}

void TATHeader::CancelTracking() {
    if (!(StatesValue & (hsColumnWidthTrackPending | hsColumnWidthTracking)) && Down == NoColumn)
        return;
    Owner->SetMouseCaptureHook(false);
    LeaveState(hsColumnWidthTrackPending | hsColumnWidthTracking);
    Track = Down = NoColumn;
    Owner->Invalidate();
}

void TATHeader::HandleClick(TPoint point, TMouseButton button, bool force, bool doubleClick) {
    TATHeaderHitInfo hit;
    hit.X = point.X;
    hit.Y = point.Y;
    hit.Button = button;
    hit.Shift = GetKeyShiftState() | (doubleClick ? ssDouble : 0);
    const TColumnIndex column = ColumnAt(point);
    bool onCheckBox = false;
    if (column >= 0 && (*ColumnsValue)[column].HasOption(coAllowClick) && (force || column == Down)) {
        Click = column;
        hit.Column = column;
        hit.HitPosition = 1; // on the column
        if ((*ColumnsValue)[column].CheckBox && !doubleClick) {
            onCheckBox = true;
            Owner->UpdateColumnCheckState(column);
        }
    } else {
        Click = NoColumn;
    }
    if (Click >= 0 && !doubleClick && button == TMouseButton::mbLeft && HasOption(hoHeaderClickAutoSort) &&
        !onCheckBox) {
        if (Click == Sort) {
            SetSortDirection(Direction == TSortDirection::sdDescending ? TSortDirection::sdAscending
                                                                       : TSortDirection::sdDescending);
        } else {
            Direction = (*ColumnsValue)[Click].DefaultSortDirection;
            SetSortColumn(Click);
        }
    }
    if (doubleClick)
        Owner->DoHeaderDblClick(hit);
    else
        Owner->DoHeaderClick(hit);
    Owner->Invalidate();
}

} // namespace arbolix
