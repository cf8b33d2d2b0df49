// The scroll offsets and the window scrolling that follows them, the native scroll bars, scrolling
// a node or a column into view, and the auto-scroll step.
#include "base_tree.h"
#include "columns.h"
#include "header.h"

#include "components/controls/messages.h"

#include <algorithm>

namespace arbolix {

namespace {
// ssBoth satisfies either bar; any other style matches only the bar it names. This tells which
// bars are configured, not which are showing.
bool HasBar(const TScrollBarOptions &options, int bar) {
    const TScrollStyle style = options.ScrollBars();
    if (style == TScrollStyle::ssBoth)
        return true;
    return bar == tvui::SB_HORZ ? style == TScrollStyle::ssHorizontal : style == TScrollStyle::ssVertical;
}
} // namespace

// Accepts the requested position unchanged. The scroll bar updates use the returned value as the
// position in force, so an implementation that limits it would move the tree's offset as well.
int32_t TBaseArbolixTree::SetWindowScrollInfo(int, const tvui::TScrollInfo &info, bool) {
    return info.nPos;
}

void TBaseArbolixTree::SetOffsetX(int32_t value) {
    DoSetOffsetXY({value, OffsetYValue}, DefaultScrollUpdateFlags);
}

void TBaseArbolixTree::SetOffsetY(int32_t value) {
    DoSetOffsetXY({OffsetXValue, value}, DefaultScrollUpdateFlags);
}

void TBaseArbolixTree::SetOffsetXY(tvui::TPoint value) {
    DoSetOffsetXY(value, DefaultScrollUpdateFlags);
}

// The setters, the scroll bar updates and the auto-scroll step all end here. Returns false without
// side effects when the clamped offset equals the current one, which also ends the recursion
// through the scroll bar updates below.
bool TBaseArbolixTree::DoSetOffsetXY(tvui::TPoint value, uint32_t options, const tvui::TRect *clipRect) {
    // Offsets run from zero down to client size minus content size: a client of 300 and a range of
    // 1000 allow -700 to 0. The limit to zero comes last, so content smaller than the client stays
    // at 0.
    const int32_t x = std::min(std::max(value.X, ClientWidth - RangeXValue), 0);
    const int32_t y = std::min(std::max(value.Y, ClientHeight - static_cast<int32_t>(Range)), 0);
    int32_t deltaX = x - OffsetXValue;
    // Only the on-screen movement is mirrored; the stored offset keeps its sign.
    if (RightToLeft)
        deltaX = -deltaX;
    const int32_t deltaY = y - OffsetYValue;
    if (deltaX == 0 && deltaY == 0)
        return false;
    OffsetXValue = x;
    OffsetYValue = y;
    // The effective offset is the distance from the content's left edge. Right to left, with a
    // range of 500 and a client of 300, offset 0 gives 200 and offset -200 gives 0.
    EffectiveOffsetX = RightToLeft ? RangeXValue + OffsetXValue - ClientWidth : -OffsetXValue;
    CancelShownHint();
    // During an update block the offsets still change, but no pixels are moved and no bars are
    // touched.
    if (Updates == 0) {
        const int32_t headerHeight = HeaderBandHeight();
        if ((options & suoScrollClientArea) && !HasTreeState(tsToggling)) {
            // Fixed columns hold their place in a horizontal scroll, so the area moved sideways
            // begins at their right edge.
            const int32_t fixed = HeaderObject->Columns().GetVisibleFixedWidth();
            if (deltaX != 0 && fixed > 0) {
                const tvui::TRect area{fixed, headerHeight, ClientWidth, ClientHeight + headerHeight};
                ScrollClientArea(deltaX, 0, area);
                if (deltaY != 0)
                    ScrollClientArea(0, deltaY, area);
            } else {
                const tvui::TRect area =
                    clipRect ? *clipRect : tvui::TRect{0, headerHeight, ClientWidth, ClientHeight + headerHeight};
                ScrollClientArea(deltaX, deltaY, area);
            }
        }
        if (options & suoUpdateNCArea) {
            const bool repaint = (options & suoRepaintScrollBars) != 0;
            if (deltaX != 0) {
                if ((options & suoRepaintHeader) && HeaderBandHeight() > 0)
                    RepaintHeader();
                // This calls back into DoSetOffsetXY through SetOffsetX. The offsets are already
                // stored above, so an accepted position comes back as the same value and the
                // nested call returns at once.
                if (!HasTreeState(tsSizing) && HasBar(*ScrollBars, tvui::SB_HORZ))
                    UpdateHorizontalScrollBar(repaint);
            }
            // The vertical bar is left alone while its thumb is being dragged; HandleScroll
            // catches up when the drag ends.
            if (deltaY != 0 && !HasTreeState(tsSizing | tsThumbTracking)) {
                UpdateVerticalScrollBar(repaint);
                const bool noSelectionFrame = !HasTreeState(tsDrawSelecting | tsDrawSelPending);
                // Without columns, a vertical move also refreshes the horizontal bar, except while
                // a selection frame is being drawn or is pending.
                if (HeaderObject->Columns().Count() == 0 && noSelectionFrame && HasBar(*ScrollBars, tvui::SB_HORZ))
                    UpdateHorizontalScrollBar(repaint);
            }
        }
    }
    // The content has moved under a resting mouse, so the hot item is worked out again. The
    // cursor's coordinates include the header band, hence the taller lower bound.
    if (!HasTreeState(tsMouseWheelPanning)) {
        tvui::TPoint cursor;
        if (GetCursorClientPos(cursor) && cursor.X >= 0 && cursor.Y >= 0 && cursor.X < ClientWidth &&
            cursor.Y < ClientHeight + HeaderBandHeight())
            UpdateHotTrackAt(cursor);
    }
    DoScroll(deltaX, deltaY);
    return true;
}

// Refreshes the range, shows or hides the bar, passes the new figures on and then adopts the
// position that comes back.
void TBaseArbolixTree::UpdateHorizontalScrollBar(bool repaint) {
    if (!HandleAllocated() || HasTreeState(tsUpdating) || NotLaidOut())
        return;
    UpdateHorizontalRange();
    // The range may just have changed, so the effective offset is derived again before it is
    // handed to the bar.
    EffectiveOffsetX = RightToLeft ? RangeXValue + OffsetXValue - ClientWidth : -OffsetXValue;
    int32_t newOffset = OffsetXValue;
    if (HasBar(*ScrollBars, tvui::SB_HORZ)) {
        tvui::TScrollInfo info;
        const bool shown = ClientWidth < RangeXValue || ScrollBars->AlwaysVisible();
        // BarShown remembers the last state sent, so the show or hide call is made only on a
        // change.
        if (BarShown[tvui::SB_HORZ] != (shown ? 1 : 0)) {
            BarShown[tvui::SB_HORZ] = shown ? 1 : 0;
            DoShowScrollBar(tvui::SB_HORZ, shown);
        }
        if (shown) {
            info.nMax = RangeXValue;
            info.nPos = EffectiveOffsetX;
            info.nPage = static_cast<uint32_t>(std::max(ClientWidth, 0));
            info.fMask = tvui::SIF_ALL | (ScrollBars->AlwaysVisible() ? uint32_t(tvui::SIF_DISABLENOSCROLL) : 0u);
        } else {
            info.fMask = tvui::SIF_ALL;
            repaint = false;
        }
        const int32_t position = SetWindowScrollInfo(tvui::SB_HORZ, info, repaint);
        EffectiveOffsetX = position;
        // Inverts the effective offset formula: right to left, client 300, position 200 and range
        // 500 give offset 0 again.
        newOffset = RightToLeft ? ClientWidth + position - RangeXValue : -position;
    } else if (BarShown[tvui::SB_HORZ] != 0) {
        BarShown[tvui::SB_HORZ] = 0;
        DoShowScrollBar(tvui::SB_HORZ, false);
    }
    // Runs even without a bar, so that an offset left outside a shrunken range is clamped back
    // into it.
    SetOffsetX(newOffset);
}

void TBaseArbolixTree::UpdateVerticalScrollBar(bool repaint) {
    if (!HandleAllocated() || HasTreeState(tsUpdating) || NotLaidOut())
        return;
    // Range must be refreshed before it is read, since both the visibility test and the figures
    // for the bar depend on it.
    UpdateScrollRange();
    const int32_t range = static_cast<int32_t>(Range);
    int32_t newOffset = OffsetYValue;
    if (HasBar(*ScrollBars, tvui::SB_VERT)) {
        tvui::TScrollInfo info;
        const bool shown = ClientHeight < range || ScrollBars->AlwaysVisible();
        if (BarShown[tvui::SB_VERT] != (shown ? 1 : 0)) {
            BarShown[tvui::SB_VERT] = shown ? 1 : 0;
            DoShowScrollBar(tvui::SB_VERT, shown);
        }
        if (shown) {
            info.nMax = range;
            // The bar counts down from the top as a positive number, while the tree's offset is
            // negative, so the sign flips here and again on the returned position.
            info.nPos = -OffsetYValue;
            info.nPage = static_cast<uint32_t>(std::max(ClientHeight, 0));
            info.fMask = tvui::SIF_ALL | (ScrollBars->AlwaysVisible() ? uint32_t(tvui::SIF_DISABLENOSCROLL) : 0u);
        } else {
            info.fMask = tvui::SIF_ALL;
            repaint = false;
        }
        newOffset = -SetWindowScrollInfo(tvui::SB_VERT, info, repaint);
    } else if (BarShown[tvui::SB_VERT] != 0) {
        BarShown[tvui::SB_VERT] = 0;
        DoShowScrollBar(tvui::SB_VERT, false);
    }
    SetOffsetY(newOffset);
}

void TBaseArbolixTree::UpdateScrollBars(bool repaint) {
    UpdateVerticalScrollBar(repaint);
    UpdateHorizontalScrollBar(repaint);
}

// Returns whether either offset really changed. The invisible root and a null node are refused.
bool TBaseArbolixTree::ScrollIntoView(PArbolixNode node, bool center, bool horizontally) {
    if (!HandleAllocated() || !node || node == Root)
        return false;
    // A node under a collapsed parent has no visible row to measure, so every collapsed ancestor
    // is expanded before the rectangle is taken.
    for (PArbolixNode parent = node->Parent; parent && parent != Root; parent = parent->Parent)
        if (!HasNodeState(parent, vsExpanded))
            SetExpanded(parent, true);
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    const TColumnIndex column = columns.Count() > 0 && columns.IsValidColumn(FocusedColumn) ? FocusedColumn : NoColumn;
    tvui::TRect r = GetDisplayRect(node, column, !HasMiscOption(toGridExtensions));
    // The display rectangle counts from the top of the header band; removing the band makes it
    // comparable with ClientHeight.
    r = r.Offset(0, -HeaderBandHeight());
    const int32_t oldX = OffsetXValue, oldY = OffsetYValue;
    if (r.Top < 0) {
        // A row 30 pixels above the top at offset -100 gives -70, which puts it at the very top;
        // centring adds half the client height.
        SetOffsetY(OffsetYValue - r.Top + (center ? ClientHeight / 2 : 0));
    } else if (center || r.Bottom > ClientHeight) {
        // With a client height of 200, a row bottom of 250 and offset -100, the result is -150,
        // which lines the row up with the lower edge.
        int32_t y = OffsetYValue + (center ? ClientHeight / 2 - r.Bottom : ClientHeight - r.Bottom);
        // The content is wider than the client but the horizontal bar is not marked as shown. The
        // bar's height is reserved, so that it does not cover the row if it appears.
        if (columns.Count() == 0 && BarShown[tvui::SB_HORZ] != 1 && RangeXValue > ClientWidth)
            y -= HorizontalScrollBarHeight();
        SetOffsetY(y);
    }
    if (horizontally)
        ScrollColumnIntoView(FocusedColumn, center);
    return oldX != OffsetXValue || oldY != OffsetYValue;
}

void TBaseArbolixTree::HandleScroll(bool vertical, uint32_t code) {
    using namespace tvui;
    // Right to left the offset runs against the bar, so horizontal line and page steps change
    // sign.
    const int32_t dir = vertical || !RightToLeft ? 1 : -1;
    const int32_t offset = vertical ? OffsetYValue : OffsetXValue;
    const int32_t line = vertical ? ScrollBars->VerticalIncrement() : ScrollBars->HorizontalIncrement();
    // A horizontal page leaves out the fixed columns, as they cover part of the client and do not
    // scroll.
    const int32_t page = vertical ? ClientHeight : ClientWidth - HeaderObject->Columns().GetVisibleFixedWidth();
    int32_t target = offset;
    switch (code) {
    case SB_LINEUP:
        target = offset + dir * line;
        break;
    case SB_LINEDOWN:
        target = offset - dir * line;
        break;
    case SB_PAGEUP:
        target = offset + dir * page;
        break;
    case SB_PAGEDOWN:
        target = offset - dir * page;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        DoStateChange(tsThumbTracking);
        TScrollInfo info;
        info.fMask = SIF_TRACKPOS;
        if (!GetWindowScrollInfo(vertical ? SB_VERT : SB_HORZ, info))
            return;
        // The thumb reports a positive position. Left to right and vertically it is just negated;
        // right to left it goes through the same conversion as in UpdateHorizontalScrollBar.
        target = -info.nTrackPos;
        if (!vertical && RightToLeft)
            target = info.nTrackPos + ClientWidth - RangeXValue;
        break;
    }
    case SB_TOP:
        target = 0;
        break;
    case SB_BOTTOM:
        // Reaches past the last valid offset on purpose; DoSetOffsetXY clamps it to the end of the
        // content.
        target = vertical ? -static_cast<int32_t>(Root->TotalHeight) : -RangeXValue;
        break;
    case SB_ENDSCROLL:
        // The tracking state must be cleared before the bars are updated, to end the hold on
        // vertical bar updates that lasted through the drag.
        DoStateChange(0, tsThumbTracking);
        if (vertical) {
            UpdateScrollBars(true);
            RedrawFrame();
        } else {
            UpdateHorizontalScrollBar(true);
        }
        return;
    default:
        return;
    }
    if (vertical)
        SetOffsetY(target);
    else
        SetOffsetX(target);
}

// The node's row in the main column relative to the client area, its ancestors expanded first.
tvui::TRect TBaseArbolixTree::RowInClient(PArbolixNode node) {
    for (PArbolixNode parent = node->Parent; parent && parent != Root; parent = parent->Parent)
        if (!HasNodeState(parent, vsExpanded))
            SetExpanded(parent, true);
    return GetDisplayRect(node, HeaderObject->MainColumn(), false).Offset(0, -HeaderBandHeight());
}

void TBaseArbolixTree::ScrollNodeToTop(PArbolixNode node) {
    if (!node || node == Root)
        return;
    // RowInClient may expand ancestors, and the offset is clamped afterwards, so a row near the
    // end of the tree can stop short of the top. A row at 120 with offset -50 asks for -170.
    SetOffsetY(OffsetYValue - RowInClient(node).Top);
}

void TBaseArbolixTree::ScrollNodeToBottom(PArbolixNode node) {
    if (!node || node == Root)
        return;
    // With a client height of 300, a row bottom of 340 and offset -50, the new offset is -90, and
    // the row ends at the lower edge.
    SetOffsetY(OffsetYValue + ClientHeight - RowInClient(node).Bottom);
}

bool TBaseArbolixTree::ScrollColumnIntoView(TColumnIndex column, bool center) {
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    if (columns.Count() == 0 || !columns.IsValidColumn(column))
        return false;
    const int32_t left = columns[column].Left(), right = left + columns[column].Width();
    const int32_t position = EffectiveOffsetX, fixed = columns.GetVisibleFixedWidth();
    int32_t newPosition = position;
    // Centres the column in the space right of the fixed columns. Left 500, width 100, client 400
    // and fixed width 60 give 320, which shows the column at 180 to 280, the middle of 60 to 400.
    if (center) {
        // The column's bounds are absolute here, not shifted by the position.
        newPosition = left - fixed / 2 - ClientWidth / 2 + (right - left) / 2;
    } else if (columns[column].Fixed()) {
        return false;
    } else if (right - position > ClientWidth) {
        // The right edge is tested first, so a column too wide for the free space is aligned to
        // the right when it sticks out there.
        newPosition = right - ClientWidth;
    } else if (left - position < fixed) {
        newPosition = left - fixed;
    }
    if (newPosition == position)
        return false;
    // Turns the distance from the content's left edge back into the signed offset that SetOffsetX
    // expects.
    SetOffsetX(RightToLeft ? newPosition + ClientWidth - RangeXValue : -newPosition);
    return true;
}

// One step of automatic scrolling. ScrollDirections says where to go; a direction is dropped once
// its end is reached, and the timer stops when none is left.
void TBaseArbolixTree::DoTimerScroll() {
    tvui::TPoint cursor;
    const bool haveCursor = GetCursorClientPos(cursor);
    const int32_t headerHeight = HeaderBandHeight();
    const tvui::TRect client{0, headerHeight, ClientWidth, ClientHeight + headerHeight};
    const bool inside = haveCursor && client.Contains(cursor);
    const bool framing = HasTreeState(tsDrawSelecting);
    // Outside the client area scrolling goes on only while a selection frame is being drawn.
    if (!inside && !framing)
        return;
    int32_t deltaX = 0, deltaY = 0;
    if (ScrollDirections & sdUp) {
        deltaY = std::min<int32_t>(ClientHeight, ScrollBars->VerticalIncrement());
        // The further outside the cursor is, the faster the scroll: 5 pixels above the client area
        // multiplies the step by 5. The minimum of 1 covers a cursor that left by another side.
        if (!inside && haveCursor)
            deltaY *= std::max(1, client.Top - cursor.Y);
        // The test sees the offset before this step, so the direction is dropped on the tick after
        // the top was reached.
        if (OffsetYValue == 0)
            ScrollDirections &= static_cast<uint8_t>(~sdUp);
    }
    if (ScrollDirections & sdDown) {
        deltaY = -std::min<int32_t>(ClientHeight, ScrollBars->VerticalIncrement());
        // The bottom edge itself is already outside, so the added 1 makes the first row below
        // count as one pixel of distance.
        if (!inside && haveCursor)
            deltaY *= std::max(1, cursor.Y - client.Bottom + 1);
        if (ClientHeight - OffsetYValue == static_cast<int32_t>(Range))
            ScrollDirections &= static_cast<uint8_t>(~sdDown);
    }
    if (ScrollDirections & sdLeft) {
        deltaX = ScrollBars->HorizontalIncrement();
        if (!inside && haveCursor)
            deltaX *= std::max(1, client.Left - cursor.X);
        if (EffectiveOffsetX == 0)
            ScrollDirections &= static_cast<uint8_t>(~sdLeft);
    }
    if (ScrollDirections & sdRight) {
        deltaX = -ScrollBars->HorizontalIncrement();
        if (!inside && haveCursor)
            deltaX *= std::max(1, cursor.X - client.Right + 1);
        if (ClientWidth + EffectiveOffsetX == RangeXValue)
            ScrollDirections &= static_cast<uint8_t>(~sdRight);
    }
    if (RightToLeft)
        deltaX = -deltaX;
    // Overshooting steps need no check here, as DoSetOffsetXY clamps the target. While framing,
    // the scroll is followed by an update of the frame, and the client area is redrawn if that
    // reports a change.
    if (framing) {
        DoSetOffsetXY({OffsetXValue + deltaX, OffsetYValue + deltaY}, DefaultScrollUpdateFlags, &client);
        if (UpdateSelectionFrame(cursor))
            InvalidateRect(client);
    } else if (deltaX != 0 || deltaY != 0) {
        DoSetOffsetXY({OffsetXValue + deltaX, OffsetYValue + deltaY}, DefaultScrollUpdateFlags);
    }
    UpdateWindowNow();
    if (ScrollDirections == 0) {
        KillAutoScrollTimer();
        DoStateChange(0, tsScrolling | tsScrollPending);
    }
}

} // namespace arbolix
