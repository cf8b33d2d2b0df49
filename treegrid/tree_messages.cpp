// The tree's window messages after the header had its turn: the mouse buttons with their states
// and the options that let the middle and right buttons select, the wheel, the focus, WM_ENABLE
// and the colour, font and reading-direction changes.
#include "base_tree.h"
#include "header.h"
#include "tree_timers.h"

#include <algorithm>
#include <cmath>

namespace arbolix {

using namespace tvui;

namespace {

// Each button has a state bit of its own, so the release can clear just the bit its own press set.
// A button that is neither left nor right falls through to the middle bit.
TArbolixTreeStates DownState(TMouseButton button) {
    return button == TMouseButton::mbLeft    ? tsLeftButtonDown
           : button == TMouseButton::mbRight ? tsRightButtonDown
                                             : tsMiddleButtonDown;
}

TArbolixTreeStates DoubleClickState(TMouseButton button) {
    return button == TMouseButton::mbLeft    ? tsLeftDblClick
           : button == TMouseButton::mbRight ? tsRightDblClick
                                             : tsMiddleDblClick;
}

} // namespace

void TBaseArbolixTree::HandleButtonDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    // A new right press begins a new gesture: the popup menu of the last one no longer counts.
    DoStateChange(DownState(button), button == TMouseButton::mbRight ? TArbolixTreeStates(tsPopupMenuShown) : 0);
    // The left button goes on without asking the header. The other two stop while the header drags
    // or tracks, so by then they have set nothing but their down state.
    if (button == TMouseButton::mbLeft) {
        HandleMouseDown(button, shift, x, y);
        return;
    }
    if (HeaderObject->DragsOrTracks())
        return;
    // When the option for its button is off, a right or middle press ends here: HandleMouseDown is
    // not called, so no focus, selection, rubber band or drag begins from it.
    const bool selects = button == TMouseButton::mbRight ? HasSelectionOption(toRightClickSelect)
                                                         : HasSelectionOption(toMiddleClickSelect);
    if (selects)
        HandleMouseDown(button, shift, x, y);
}

void TBaseArbolixTree::HandleButtonUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    // HandleMouseUp clears the left button's down state itself. For the other two it is cleared
    // below before anything else, because a busy header or an option that is off can end the
    // release before HandleMouseUp is called.
    if (button == TMouseButton::mbLeft) {
        HandleMouseUp(button, shift, x, y);
        return;
    }
    DoStateChange(0, DownState(button));
    if (HeaderObject->DragsOrTracks())
        return;
    if (button == TMouseButton::mbMiddle) {
        if (HasSelectionOption(toMiddleClickSelect))
            HandleMouseUp(button, shift, x, y);
        return;
    }
    CancelShownHint();
    // Ends a pending or running rubber band, along with the scrolling that goes with it, whether
    // or not toRightClickSelect passes the release on to HandleMouseUp below. During a drag the
    // states stay, as the release then belongs to the drop.
    if (HasTreeState(tsDrawSelPending | tsDrawSelecting) && !HasTreeState(tsUserDragObject | tsVCLDragging)) {
        KillAutoScrollTimer();
        DoStateChange(0, tsDrawSelPending | tsDrawSelecting | tsScrollPending | tsScrolling);
        Invalidate();
    }
    THitInfo hit;
    // The hit is taken before HandleMouseUp runs its click handlers, so the menu is asked for the
    // node and column that were under the pointer at the release, even if a handler scrolls the
    // tree.
    GetHitTestInfoAt(x, y, true, hit);
    if (HasSelectionOption(toRightClickSelect))
        HandleMouseUp(button, shift, x, y);
    // With toRightClickSelect, HandleMouseUp has already cleared tsVCLDragPending, so a press that
    // stayed within the drag threshold still leads to the menu.
    if (!HasTreeState(tsUserDragObject | tsVCLDragging | tsVCLDragPending))
        DoPopupMenu(hit.HitNode, hit.HitColumn, {x, y});
}

void TBaseArbolixTree::HandleButtonDblClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    // The state is set only around the call, so code reached from HandleMouseDblClick can tell
    // which button was clicked twice.
    const TArbolixTreeStates state = DoubleClickState(button);
    DoStateChange(state);
    const bool selects = button == TMouseButton::mbLeft    ? true
                         : button == TMouseButton::mbRight ? HasSelectionOption(toRightClickSelect)
                                                           : HasSelectionOption(toMiddleClickSelect);
    if (selects)
        HandleMouseDblClick(button, shift | ssDouble, x, y);
    DoStateChange(0, state);
}

void TBaseArbolixTree::HandleMouseWheel(int32_t delta, TShiftState shift) {
    if (delta == 0)
        return;
    DoStateChange(tsMouseWheelPanning);
    // A notch is 120 units: 120 gives 1.0 and -60 gives -0.5, so a wheel that reports parts of a
    // notch scrolls by parts of the distance.
    const double factor = delta / 120.0;
    const uint32_t systemLines = WheelScrollLines();
    const bool pages = systemLines == UINT32_MAX; // the system scrolls a page a notch
    // In page mode the system's value is no usable line count, so 1 takes its place. Only the
    // horizontal branch then uses it, as the vertical one goes by ClientHeight.
    const double lines = pages ? 1.0 : static_cast<double>(systemLines);
    const TPoint before{OffsetX(), OffsetY()};
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    // A tree that cannot scroll vertically, or Shift, turns the wheel into a horizontal scroll.
    if (ClientHeight >= static_cast<int32_t>(RangeY()) || (shift & ssShift)) {
        const double amount = (shift & ssCtrl) ? (ClientWidth - columns.GetVisibleFixedWidth()) * factor
                                               : lines * factor * columns.GetScrollWidth();
        SetOffsetX(OffsetX() + (RightToLeft ? -1 : 1) * static_cast<int32_t>(std::lround(amount)));
    } else {
        // With DefaultHeight 20, three lines and a delta of -120 this is 20 * 3 * -1 = -60, and
        // the offset falls by 60 pixels. With Ctrl or in page mode a notch moves one client height
        // instead.
        const double amount = ((shift & ssCtrl) || pages) ? ClientHeight * factor : DefaultHeight * lines * factor;
        SetOffsetY(OffsetY() + static_cast<int32_t>(std::lround(amount)));
    }
    DoStateChange(0, tsMouseWheelPanning);
    // What was under the hint has moved.
    if (ShowsHints() && (before.X != OffsetX() || before.Y != OffsetY()))
        ForgetHint();
}

void TBaseArbolixTree::HandleKillFocus() {
    CancelShownHint();
    ForgetHint();
    KillTreeTimer(ExpandTimer);
    KillTreeTimer(AutoScrollTimer);
    KillTreeTimer(SearchTimer);
    SearchBuffer.clear();
    LastSearchNode = nullptr;
    // Half-finished gestures end with the focus, because the release that would have ended them
    // may go to another window.
    DoStateChange(0, tsNodeHeightTracking | tsNodeHeightTrackPending | tsIncrementalSearching | tsLeftButtonDown |
                         tsMiddleButtonDown | tsRightButtonDown | tsScrolling | tsScrollPending | tsVCLDragPending);
    if (SelectionCount > 0 || !HasPaintOption(toGhostedIfUnfocused))
        Invalidate();
    else if (FocusedNode)
        InvalidateNode(FocusedNode);
}

void TBaseArbolixTree::HandleSetFocus() {
    if (SelectionCount > 0 || !HasPaintOption(toGhostedIfUnfocused))
        Invalidate();
}

void TBaseArbolixTree::HandleEnabledChange() {
    RedrawFrame();
    Invalidate();
}

void TBaseArbolixTree::HandleColorChange() {
    // Columns that take the tree's colour follow it.
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    for (TColumnIndex column = 0; column < columns.Count(); ++column)
        if (columns[column].HasOption(coParentColor))
            columns[column].Color = Color;
    // The columns have taken the colour by now, even while loading or before the window exists;
    // only the redraw depends on the two tests.
    if (!Loading() && HandleAllocated())
        Invalidate();
}

void TBaseArbolixTree::HandleFontChange() {
    if (HeaderObject->ParentFont)
        HeaderObject->Font = Font;
    if (Loading())
        return;
    Invalidate();
}

void TBaseArbolixTree::HandleBiDiModeChange() {
    // EffectiveOffsetX is the width hidden to the left of the window. Left to right, an
    // OffsetXValue of -40 gives 40. Right to left, a range of 500 in a client width of 300 gives
    // 500 - 40 - 300 = 160. Content narrower than the window gives 0 instead of a negative width.
    EffectiveOffsetX = RightToLeft ? std::max(0, RangeXValue + OffsetXValue - ClientWidth) : std::max(0, -OffsetXValue);
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    if (HasAutoOption(toAutoBidiColumnOrdering))
        columns.ReorderColumns(RightToLeft);
    const TBiDiMode mode = RightToLeft ? TBiDiMode::bdRightToLeft : TBiDiMode::bdLeftToRight;
    for (TColumnIndex column = 0; column < columns.Count(); ++column)
        if (columns[column].HasOption(coParentBidiMode))
            columns[column].BiDiMode = mode;
    Invalidate();
}

void TBaseArbolixTree::SetColor(TColor value) {
    if (value == Color)
        return;
    Color = value;
    HandleColorChange();
}

void TBaseArbolixTree::SetFont(const TATFont &value) {
    Font = value;
    HandleFontChange();
}

void TBaseArbolixTree::SetRightToLeft(bool value) {
    if (value == RightToLeft)
        return;
    // The field must change before the call, since HandleBiDiModeChange reads RightToLeft for the
    // offset, the column order and the columns' mode.
    RightToLeft = value;
    HandleBiDiModeChange();
}

} // namespace arbolix
