// The header's mouse input before the tree sees it: presses that start a width or height track or
// a column drag, hover, clicks with the sort toggle, double clicks on the splitters, the cursor
// over a splitter and the header's popup menu.
#include "base_tree.h"
#include "header.h"

#include "components/forms/menus.h"

namespace arbolix {

using namespace tvui;

// Only the height is tested, so a point beyond the last column is still in the header, and
// ColumnAt then answers NoColumn.
bool TATHeader::InHeader(TPoint point) const {
    return HasOption(hoVisible) && point.Y >= 0 && point.Y < HeightValue;
}

// The grip is five pixels high. With a height of 20 it covers y 18 to 22, of which 20 to 22 lie
// outside InHeader; callers therefore test both.
bool TATHeader::InHeaderSplitterArea(TPoint point) const {
    return HasOption(hoVisible) && point.Y >= HeightValue - 2 && point.Y <= HeightValue + 2;
}

// A column that is not valid, such as NoColumn, repaints the whole band. Callers can thus pass an
// old or new index without checking it.
void TATHeader::Invalidate(TColumnIndex column, bool expandToBorder) {
    if (!HasOption(hoVisible) || !Owner->HandleAllocated())
        return;
    const int32_t width = Owner->ClientWidth + Owner->GetVerticalScrollBarReserve();
    tvui::TRect rect{0, 0, width, HeightValue};
    if (ColumnsValue->IsValidColumn(column)) {
        ClientBounds(column, rect.Left, rect.Right);
        // A new width shifts the cells that follow, so the area runs from the column to the border
        // on the side where they lie.
        if (expandToBorder) {
            if (HasOption(hoFullRepaintOnResize))
                rect = {0, 0, width, HeightValue};
            else if (Owner->RightToLeft)
                rect.Left = 0;
            else
                rect.Right = width;
        }
    }
    Owner->InvalidateRect(rect);
}

bool TATHeader::DragsOrTracks() const {
    return (StatesValue & (hsDragging | hsDragPending | hsColumnWidthTracking | hsColumnWidthTrackPending |
                           hsHeightTracking | hsHeightTrackPending)) != 0;
}

// With group captions the upper half is theirs: a height of 41 puts the cells at y 20.
int32_t TATHeader::CellTop() const {
    return HasOption(hoGroupView) ? HeightValue / 2 : 0;
}

void TATHeader::ClientBounds(TColumnIndex column, int32_t &left, int32_t &right) const {
    ColumnsValue->GetColumnBounds(column, left, right); // scrolled unless fixed
}

TColumnIndex TATHeader::ColumnAt(TPoint point) const {
    for (TColumnIndex column = ColumnsValue->GetFirstVisibleColumn(); column >= 0;
         column = ColumnsValue->GetNextVisibleColumn(column)) {
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        // The right edge is exclusive, so a pixel on a shared border belongs to one cell.
        if (point.X >= left && point.X < right)
            return column;
    }
    return NoColumn;
}

// Besides its answer this changes state: Track is cleared on failure, and on success Track and
// TrackPoint are ready for TrackTo. A caller that just wants to look must save Track.
bool TATHeader::DetermineSplitterIndex(TPoint point) {
    Track = NoColumn;
    // Scrolled columns can slide under the fixed ones. Their edges there must not be gripped,
    // while a fixed column's own edge can be.
    const int32_t fixedWidth = ColumnsValue->GetVisibleFixedWidth();
    for (TColumnIndex column = ColumnsValue->GetFirstVisibleColumn(); column >= 0;
         column = ColumnsValue->GetNextVisibleColumn(column)) {
        const TArbolixTreeColumn &item = (*ColumnsValue)[column];
        int32_t left = 0, right = 0;
        ClientBounds(column, left, right);
        // Right to left a column ends at its left edge, and the margins swap.
        const bool rightToLeft = Owner->RightToLeft;
        const int32_t edge = rightToLeft ? left : right;
        // The grip reaches further into the column than beyond it. For an edge at 180 it takes x
        // 176 to 182; right to left, an edge at 100 takes x 98 to 104.
        const bool onEdge =
            rightToLeft ? point.X > edge - 3 && point.X < edge + 5 : point.X > edge - 5 && point.X < edge + 3;
        // The handler is asked last, for an edge that passed the other tests. If it refuses, the
        // search goes on with the next column.
        if (onEdge && (item.Fixed() || point.X > fixedWidth) && item.HasOption(coResizable) &&
            DoCanSplitterResize(point, column)) {
            Track = column;
            // The grip's distance from the edge is kept while tracking.
            TrackPoint = {rightToLeft ? point.X + item.Width() : point.X - item.Width(), point.Y};
            return true;
        }
    }
    return false;
}

// Down is the cell a later release must hit to count as a click. A press in the group captions or
// on a column that takes no clicks leaves it at NoColumn.
void TATHeader::AdjustDownColumn(TPoint point) {
    const TColumnIndex old = Down;
    const TColumnIndex column = point.Y < CellTop() ? NoColumn : ColumnAt(point);
    Down = column >= 0 && (*ColumnsValue)[column].HasOption(coAllowClick | coEnabled) ? column : NoColumn;
    // A press on the column's check box shows no pressed cell.
    ColumnsValue->CheckBoxHit = Down >= 0 && (*ColumnsValue)[Down].CheckBox && HasOption(hoShowImages) &&
                                (*ColumnsValue)[Down].GlyphRect.Contains(point);
    // Both cells change their look, so the old and the new one are repainted.
    if (Down != old) {
        Invalidate(old);
        Invalidate(Down);
    }
}

// Returns true when the header takes the press and the tree must not handle it. A column splitter
// is tried first, then the bottom edge, then the cell.
bool TATHeader::HandleMouseDown(TMouseButton button, TShiftState shift, TPoint point) {
    const bool onHeightSplitter = HasOption(hoHeightResize) && InHeaderSplitterArea(point);
    if (!InHeader(point) && !onHeightSplitter)
        return false;
    // Other buttons are just reported: they set neither Down nor a state, and take no capture.
    if (button != TMouseButton::mbLeft) {
        Owner->DoHeaderMouseDown(button, shift, point.X, point.Y);
        return true;
    }
    Owner->CancelShownHint();
    Owner->KillAutoScrollTimer();
    Owner->DoStateChange(0, tsScrollPending | tsScrolling);
    if (InHeader(point) && HasOption(hoColumnResize) && DetermineSplitterIndex(point)) {
        // The handler runs after DetermineSplitterIndex has set Track but before the state is
        // entered.
        DoBeforeColumnWidthTracking(Track, shift);
        EnterState(hsColumnWidthTrackPending);
        Owner->SetMouseCaptureHook(true);
    } else if (onHeightSplitter && DoCanSplitterResizeHeader(point)) {
        DoBeforeHeightTracking(shift);
        TrackPoint = point;
        EnterState(hsHeightTrackPending);
        Owner->SetMouseCaptureHook(true);
    } else if (InHeader(point)) {
        // Down and a pending drag can stand side by side. Which one counts is settled later: a
        // move past the threshold makes it a drag, a release before that a click.
        AdjustDownColumn(point);
        const TColumnIndex column = point.Y < CellTop() ? NoColumn : ColumnAt(point);
        if (column >= 0 && HasOption(hoDrag) && (*ColumnsValue)[column].HasOption(coDraggable))
            PrepareDrag(point, point);
        // The capture is taken just when a release is awaited, so that it arrives even outside the
        // header.
        if (Down >= 0 || (StatesValue & hsDragPending))
            Owner->SetMouseCaptureHook(true);
    } else {
        return false; // just below the edge without height tracking: the rows' press
    }
    // A press on the part of the grip below the header starts a height track but is not reported
    // as a header press.
    if (InHeader(point))
        Owner->DoHeaderMouseDown(button, shift, point.X, point.Y);
    return true;
}

// Click is forgotten even when no cell needs repainting. Otherwise the whole band is repainted,
// since the hot and the pressed cell may differ.
void TATHeader::ResetHover() {
    Click = NoColumn;
    if (Hover == NoColumn && Down == NoColumn)
        return;
    Hover = Down = NoColumn;
    Invalidate(NoColumn);
}

// Runs on moves without a gesture; while one is held, HandleMouseMove goes to TrackTo instead and
// the cursor stays as it is.
void TATHeader::ShowCursorAt(TPoint point) {
    TCursor cursor = crDefault;
    if (HasOption(hoHeightResize) && InHeaderSplitterArea(point) && DoCanSplitterResizeHeader(point)) {
        cursor = crVSplit;
    } else if (InHeader(point) && HasOption(hoColumnResize)) {
        // DetermineSplitterIndex overwrites Track, and a mere hover must not leave a tracked
        // column behind.
        const TColumnIndex track = Track;
        if (DetermineSplitterIndex(point))
            cursor = crHSplit;
        Track = track;
    }
    // The owner may replace a splitter cursor, but is not asked about the default one.
    if (cursor != crDefault)
        Owner->DoGetHeaderCursor(cursor);
    // The default cursor is set once, on leaving a splitter. Setting it on each move would
    // override a cursor chosen elsewhere in the tree.
    if (cursor != crDefault || CursorShown)
        Owner->ShowCursor(cursor);
    CursorShown = cursor != crDefault;
}

// Returns true when the move belongs to the header. While a gesture is held that holds for each
// move, wherever the mouse is.
bool TATHeader::HandleMouseMove(TShiftState shift, TPoint point) {
    if (DragsOrTracks())
        return TrackTo(shift, point);
    ShowCursorAt(point);
    if (!InHeader(point)) {
        // Leaving the header must clear the hot cell here, as the code below is not reached for
        // outside points.
        if (Hover != NoColumn) {
            Invalidate(Hover);
            Hover = NoColumn;
        }
        // Just below the edge, the height splitter's cursor is the header's.
        return Down != NoColumn || CursorShown;
    }
    Owner->DoHeaderMouseMove(shift, point.X, point.Y);
    const TColumnIndex column = point.Y < CellTop() ? NoColumn : ColumnAt(point);
    // Moves within one cell repaint nothing. Over the group captions the column is NoColumn, so no
    // cell is hot.
    if (column != Hover) {
        Invalidate(Hover);
        Hover = column;
        Invalidate(Hover);
    }
    return true;
}

// The order matters: a track ends first, then a running drag drops, and what is left may be a
// click.
bool TATHeader::HandleMouseUp(TMouseButton button, TShiftState shift, TPoint point) {
    // EndTracking answers false for a drag, pending or running, and leaves its state untouched for
    // the steps below.
    if (button == TMouseButton::mbLeft && EndTracking(false)) {
        Owner->DoHeaderMouseUp(button, shift, point.X, point.Y);
        return true;
    }
    if (button == TMouseButton::mbLeft && (StatesValue & hsDragging)) {
        Drop(point);
        Owner->DoHeaderMouseUp(button, shift, point.X, point.Y);
        return true;
    }
    // A press that began in the header keeps its release, even when the mouse has left.
    const bool held = Down != NoColumn || (StatesValue & hsDragPending);
    if (!held && !InHeader(point))
        return false;
    if (button == TMouseButton::mbLeft) {
        Owner->SetMouseCaptureHook(false);
        LeaveState(hsDragPending);
        ColumnsValue->DragIndex = NoColumn;
        // Without force, HandleClick compares the released column with Down, so Down may be
        // cleared only after this call and the repaint.
        if (Down != NoColumn)
            HandleClick(point, button, false, false);
        Invalidate(Down);
        Down = NoColumn;
    }
    if (InHeader(point) || held)
        Owner->DoHeaderMouseUp(button, shift, point.X, point.Y);
    // The flag suppresses the pressed look in PaintCell and must not outlast the press.
    ColumnsValue->CheckBoxHit = false;
    // The menu comes after the owner's mouse-up event.
    if (button == TMouseButton::mbRight && InHeader(point)) {
        Track = NoColumn;
        ShowPopupMenu(point);
    }
    return true;
}

// The header's own menu wins, and the tree's event is asked only without one. If neither gives a
// menu, the result is false and nothing has changed.
bool TATHeader::ShowPopupMenu(TPoint point) {
    TPopupMenu *menu = PopupMenu ? PopupMenu : DoGetPopupMenu(ColumnsValue->ColumnFromPosition(point), point);
    if (!menu)
        return false;
    Owner->KillAutoScrollTimer();
    // The hot and pressed looks are dropped first, so they do not stay painted under the open
    // menu.
    ResetHover();
    Owner->SetMouseCaptureHook(false);
    Owner->ShowPopupMenu(*menu, point);
    return true;
}

bool TATHeader::HandleDblClick(TMouseButton button, TShiftState shift, TPoint point) {
    const bool onHeightSplitter = HasOption(hoHeightDblClickResize) && InHeaderSplitterArea(point);
    if (!InHeader(point) && !onHeightSplitter)
        return false;
    // The double click on the edge is used up even when the handler refuses the resize.
    if (onHeightSplitter && DefaultHeightValue > 0) {
        TPoint at = point;
        if (DoHeightDblClickResize(at, shift))
            SetHeight(MinHeightValue);
        return true;
    }
    // A point just below the edge gets here when no default height is set; it is left to the rows.
    if (!InHeader(point))
        return false;
    if (button == TMouseButton::mbLeft && HasOption(hoDblClickResize) && DetermineSplitterIndex(point)) {
        // The index is copied because Track must not stay set: no track follows a double click.
        const TColumnIndex column = Track;
        Track = NoColumn;
        if (DoColumnWidthDblClickResize(column, point, shift)) {
            // AutoFitColumns takes a range of display positions, not column indices. The same
            // position twice fits this one column.
            const TColumnIndex position = (*ColumnsValue)[column].Position();
            AutoFitColumns(TArbolixAutoFitType::axfUseColumnOption, position, position);
        }
        return true;
    }
    // Presses of other buttons return from HandleMouseDown before Down is set, so force is needed
    // to get past the comparison with it.
    if (button != TMouseButton::mbLeft)
        HandleClick(point, button, true, true);
    return true;
}

// Unless forced, the click counts just when press and release hit the same column. Otherwise Click
// becomes NoColumn, but the owner's event still runs, with hhiNoWhere.
void TATHeader::HandleClick(TPoint point, TMouseButton button, bool force, bool doubleClick) {
    TATHeaderHitInfo hit;
    hit.X = point.X;
    hit.Y = point.Y;
    hit.Button = button;
    hit.Shift = GetKeyShiftState() | (doubleClick ? ssDouble : 0);
    const TColumnIndex column = point.Y < CellTop() ? NoColumn : ColumnAt(point);
    bool onCheckBox = false;
    // Kept so that the cell clicked before can be repainted at the end.
    const TColumnIndex previous = Click;
    if (column >= 0 && (*ColumnsValue)[column].HasOption(coAllowClick) && (force || column == Down)) {
        Click = column;
        hit.Column = column;
        hit.HitPosition = hhiOnColumn;
        const TArbolixTreeColumn &item = (*ColumnsValue)[column];
        // GlyphRect is the place PaintCell last stored for the check box, so the hit test follows
        // what was drawn.
        if (item.GlyphRect.Contains(point)) {
            hit.HitPosition |= hhiOnIcon;
            if (item.CheckBox) {
                hit.HitPosition |= hhiOnCheckbox; // a single click toggles it
                onCheckBox = true;
                if (!doubleClick)
                    Owner->UpdateColumnCheckState(column);
            }
        }
    } else {
        Click = NoColumn;
        hit.HitPosition = hhiNoWhere;
    }
    // A click that toggled the check box must not sort as well.
    if (Click >= 0 && !doubleClick && button == TMouseButton::mbLeft && HasOption(hoHeaderClickAutoSort) &&
        !onCheckBox) {
        // On the sort column a click flips the direction. Anything but descending, sdNone
        // included, turns to descending.
        if (Click == Sort) {
            SetSortDirection(Direction == TSortDirection::sdDescending ? TSortDirection::sdAscending
                                                                       : TSortDirection::sdDescending);
        } else {
            // Direction is set before SetSortColumn, so that the new column starts with its own
            // default and not the previous column's direction.
            Direction = (*ColumnsValue)[Click].DefaultSortDirection;
            SetSortColumn(Click);
        }
    }
    // The owner hears of the click after the check state and the sort have changed, so its handler
    // sees the new values.
    if (doubleClick)
        Owner->DoHeaderDblClick(hit);
    else
        Owner->DoHeaderClick(hit);
    Invalidate(previous);
    if (Click != previous)
        Invalidate(Click);
}

// --- The header's own events.

void TATHeader::DoBeforeColumnWidthTracking(TColumnIndex column, TShiftState shift) {
    if (OnBeforeColumnWidthTracking)
        OnBeforeColumnWidthTracking(*this, column, shift);
}

// Without a handler the change is allowed. The handler may move trackPoint, which is TrackTo's own
// TrackPoint, and so shift the base for this width and the later ones.
bool TATHeader::DoColumnWidthTracking(TColumnIndex column, TShiftState shift, TPoint &trackPoint, TPoint point) {
    bool allowed = true;
    if (OnColumnWidthTracking)
        OnColumnWidthTracking(*this, column, shift, trackPoint, point, allowed);
    return allowed;
}

// Called with the state already left but Track still set.
void TATHeader::DoAfterColumnWidthTracking(TColumnIndex column) {
    if (OnAfterColumnWidthTracking)
        OnAfterColumnWidthTracking(*this, column);
}

void TATHeader::DoBeforeHeightTracking(TShiftState shift) {
    if (OnBeforeHeaderHeightTracking)
        OnBeforeHeaderHeightTracking(*this, shift);
}

// A changed point comes back to TrackTo, where its Y becomes the header's height.
bool TATHeader::DoHeightTracking(TPoint &point, TShiftState shift) {
    bool allowed = true;
    if (OnHeaderHeightTracking)
        OnHeaderHeightTracking(*this, point, shift, allowed);
    return allowed;
}

void TATHeader::DoAfterHeightTracking() {
    if (OnAfterHeaderHeightTracking)
        OnAfterHeaderHeightTracking(*this);
}

// Asked on hover as well as on a press or double click, since the cursor depends on the answer; a
// handler should expect many calls.
bool TATHeader::DoCanSplitterResize(TPoint point, TColumnIndex column) {
    bool allowed = true;
    if (OnCanSplitterResizeColumn)
        OnCanSplitterResizeColumn(*this, point, column, allowed);
    return allowed;
}

// Also runs for each free move over the bottom edge, through ShowCursorAt.
bool TATHeader::DoCanSplitterResizeHeader(TPoint point) {
    bool allowed = true;
    if (OnCanSplitterResizeHeader)
        OnCanSplitterResizeHeader(*this, point, allowed);
    return allowed;
}

// Only asks for permission; HandleDblClick does the fitting.
bool TATHeader::DoColumnWidthDblClickResize(TColumnIndex column, TPoint point, TShiftState shift) {
    bool allowed = true;
    if (OnColumnWidthDblClickResize)
        OnColumnWidthDblClickResize(*this, column, shift, point, allowed);
    return allowed;
}

bool TATHeader::DoHeightDblClickResize(TPoint &point, TShiftState shift) {
    bool allowed = true;
    if (OnHeaderHeightDblClickResize)
        OnHeaderHeightDblClickResize(*this, point, shift, allowed);
    return allowed;
}

TPopupMenu *TATHeader::DoGetPopupMenu(TColumnIndex column, TPoint point) {
    TBaseArbolixTree &tree = *Owner;
    if (!tree.OnGetPopupMenu)
        return nullptr;
    TPopupMenu *menu = nullptr;
    bool askParent = false;
    // The node is null because the click is on the header. Without an assigned menu the result
    // stays null, which ShowPopupMenu takes as no menu.
    tree.OnGetPopupMenu(tree, nullptr, column < 0 ? NoColumn : column, point, askParent, menu);
    return menu;
}

} // namespace arbolix
