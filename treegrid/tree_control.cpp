// The tree's window: hooks onto the custom control and the rows painted into its back buffer.
#include "tree_control.h"

#include "cairo_canvas.h"
#include "header.h"
#include "painting.h"
#include "tree_paint.h"
#include "tree_platform.h"
#include "tree_timers.h"

#include <algorithm>
#include <cmath>

#include "components/controls/window_services.h"

namespace arbolix {

namespace {
// The toggle animation's frames, about 60 a second.
constexpr uint32_t AnimationFrameInterval = 16;
} // namespace

// Virtual calls made while this constructor runs, also those inside CreateWnd, reach this class's
// overrides and not those of a class derived from it.
TArbolixTree::TArbolixTree() {
    SetBorderStyle(tvui::TBorderStyle::bsSingle);
    TabStop = true;
    SetBounds(0, 0, 200, 100);
    // Border and bounds are set before this call because CreateWnd reads the client size and
    // updates the scroll bars.
    CreateWnd();
}

// The bases are destroyed only after this body, so the window handle and the tree's core can still
// be used by DestroyWnd.
TArbolixTree::~TArbolixTree() {
    DestroyWnd();
}

void TArbolixTree::CreateWnd() {
    // The layer's control made its window when it was constructed; what follows is the tree's part.
    DoStateChange(tsWindowCreating);
    // DoStateChange takes the states to enter first and those to leave second, so this ends the
    // state entered just above.
    DoStateChange(0, tsWindowCreating);
    // ThemesActive returns true in this class, so here the paint option alone decides.
    if (ThemesActive() && HasPaintOption(toThemeAware))
        DoStateChange(tsUseThemes);
    else
        DoStateChange(0, tsUseThemes);
    if (Header().States() & hsNeedScaling)
        Header().RecalculateHeader();
    if (Header().GetOptions() & hoAutoResize)
        Header().AdjustAutoSize(InvalidColumn, true);
    ClientWidth = GetClientWidth();
    // ClientHeight leaves out the header band: a client 100 high with a band of 20 gives 80. The
    // drag code relies on this and compares y with ClientHeight plus the band.
    ClientHeight = GetClientHeight() - HeaderBandHeight();
    UpdateScrollBars(true);
}

void TArbolixTree::DestroyWnd() {
    InterruptValidation();
    // The callback set in SetTreeTimer captures the bare this pointer, so these timers must stop
    // while the tree still exists.
    KillTimer(Handle(), ChangeTimer);
    KillTimer(Handle(), StructureChangeTimer);
    KillTimer(Handle(), ToggleAnimationTimer);
}

// Each elapsed timer goes through the virtual HandleTimer, which takes the toggle animation's id
// here and passes other ids to the base class.
void TArbolixTree::SetTreeTimer(uintptr_t id, uint32_t interval) {
    SetTimer(Handle(), id, interval, [this](uintptr_t elapsed) { HandleTimer(elapsed); });
}

// Returns false before any state is changed when there is nothing to move or the duration is zero;
// true means that the timer now drives the animation.
bool TArbolixTree::StartToggleAnimation(PArbolixNode node, int32_t areaTop, int32_t amount, bool expanding) {
    const int32_t clientHeight = GetClientHeight();
    // The distance is cut to what lies below areaTop. With a client height of 300, areaTop 100 and
    // amount 500, expanding moves 200 pixels and collapsing 201. An areaTop below the client gives
    // a negative amount and ends in the return.
    amount = std::min(amount, clientHeight - areaTop + (expanding ? 0 : 1));
    if (amount <= 0 || AnimationDuration() == 0)
        return false;
    // The rest of the earlier distance is not scrolled, as Animation is overwritten below.
    if (HasTreeState(tsInAnimation)) {
        // A toggle during an animation: the earlier one ends at once.
        KillTreeTimer(ToggleAnimationTimer);
        DoStateChange(0, tsInAnimation);
    }
    CancelHint();
    Animation = {areaTop, amount, 0, expanding, TimeGetTime()};
    DoStateChange(tsInAnimation);
    InvalidateNode(node); // its button shows the new state at once
    SetTreeTimer(ToggleAnimationTimer, AnimationFrameInterval);
    return true;
}

// The position follows from the elapsed time and not from a count of frames, so a late timer makes
// a larger step and not a longer animation. With Amount 200 and a duration of 100, 48 ms give a
// target of 96; at 64 ms it is 128, so that step is 32.
void TArbolixTree::AnimationStep() {
    // The unsigned difference stays right when the tick count wraps past its maximum between the
    // two readings.
    const uint32_t elapsed = TimeGetTime() - Animation.Start;
    const uint32_t duration = std::max<uint32_t>(1, AnimationDuration());
    const bool last = elapsed >= duration;
    // The last step takes Amount itself, so the division's rounding leaves no rest. The product is
    // formed in 64 bits because Amount times elapsed may not fit in 32.
    const int32_t target =
        last ? Animation.Amount : static_cast<int32_t>(static_cast<int64_t>(Animation.Amount) * elapsed / duration);
    const int32_t step = target - Animation.Done;
    const int32_t width = GetClientWidth(), height = GetClientHeight();
    // Rounding can leave the target where it was; then nothing moves and Done keeps its value for
    // the next frame. The invalidated strip covers all that was uncovered so far (target), not
    // just this step.
    if (step > 0) {
        const tvui::TRect area{0, Animation.AreaTop, width, height};
        ScrollPicture(0, Animation.Expanding ? step : -step, &area, false);
        // What the move uncovered is painted from the tree as it now is.
        if (Animation.Expanding)
            InvalidateRect({0, Animation.AreaTop, width, Animation.AreaTop + target});
        else
            InvalidateRect({0, height - target, width, height});
        Animation.Done = target;
    }
    if (last) {
        KillTreeTimer(ToggleAnimationTimer);
        DoStateChange(0, tsInAnimation);
        Invalidate();
    }
}

void TArbolixTree::HandleTimer(uintptr_t id) {
    if (id == ToggleAnimationTimer) {
        // A tick that arrives after the animation has ended is dropped here and does not reach the
        // base class.
        if (HasTreeState(tsInAnimation))
            AnimationStep();
        return;
    }
    TBaseArbolixTree::HandleTimer(id);
}

void TArbolixTree::MessageBeep() {
    tvui::MessageBeep();
}

int32_t TArbolixTree::DragThreshold() const {
    return tvui::GetDragThreshold();
}

uint32_t TArbolixTree::WheelScrollLines() const {
    return tvui::GetWheelScrollLines();
}

// Messages pass two switches: the header may consume one first, then the tree's handlers see it. A
// return in the second switch ends the handling, while a break goes on to the inherited WndProc at
// the end.
void TArbolixTree::WndProc(tvui::TMessage &message) {
    using namespace tvui;
    // The halves of LParam are read as signed, so points left of or above the client come out
    // negative under capture. For the wheel and context menu messages they are screen coordinates,
    // hence ScreenToClient below.
    const int32_t x = GET_X_LPARAM(message.LParam), y = GET_Y_LPARAM(message.LParam);
    TShiftState shift = GetKeyShiftState() & (ssShift | ssCtrl | ssAlt);
    const TPoint point{x, y};
    const TMouseButton button = MouseButtonOfMessage(message.Msg);
    // The header takes what falls on it, and every move while it tracks or drags.
    switch (message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        if (Header().HandleMouseDown(button, shift, point))
            return;
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        if (Header().HandleMouseUp(button, shift, point))
            return;
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        if (Header().HandleDblClick(button, shift, point))
            return;
        break;
    case WM_MOUSEMOVE:
        if (Header().HandleMouseMove(shift, point))
            return;
        break;
    // Tracking and dragging end here, yet the message is not consumed: the second switch still
    // runs the focus handling.
    case WM_KILLFOCUS:
        Header().CancelTracking();
        CancelDrag();
        break;
    case WM_KEYDOWN:
        // Escape is taken only while the header drags or tracks; otherwise it goes on like any
        // other key.
        if (message.WParam == VK_ESCAPE && Header().DragsOrTracks()) {
            Header().CancelTracking();
            return;
        }
        break;
    default:
        break;
    }
    switch (message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        HandleButtonDown(button, shift, x, y);
        return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        HandleButtonUp(button, shift, x, y);
        return;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        HandleButtonDblClick(button, shift, x, y);
        return;
    case WM_MOUSEMOVE:
        HandleMouseMove(shift, x, y);
        return;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
        const int32_t delta = GET_WHEEL_DELTA_WPARAM(message.WParam);
        // The inherited handling (OnMouseWheel) may take the turn first.
        if (message.Msg == WM_MOUSEWHEEL && DoMouseWheel(shift, delta, ScreenToClient(point)))
            return;
        // A tilt to the right (positive) scrolls the view to the right.
        if (message.Msg == WM_MOUSEHWHEEL)
            HandleMouseWheel(-delta, shift | ssShift);
        else
            HandleMouseWheel(delta, shift);
        return;
    }
    case WM_CONTEXTMENU: {
        // An LParam of -1 means the menu was asked for by keyboard. The point (-1, -1) carries
        // that on, and the menu then opens at the focused node.
        const TPoint at = message.LParam == -1 ? TPoint{-1, -1} : ScreenToClient(point);
        if (!HandleContextMenu(at))
            return;
        tvui::TCustomControl::WndProc(message); // OnContextPopup
        // A nonzero Result says that the inherited handling has dealt with the request, so
        // PopupMenu is not shown as well.
        if (message.Result == 0 && PopupMenu) {
            message.Result = 1;
            ShowPopupMenu(*PopupMenu, at.X == -1 && at.Y == -1 ? FocusedNodeMenuPoint() : at);
        }
        return;
    }
    case WM_CANCELMODE:
        HandleCancelMode();
        break;
    case CM_MOUSEENTER:
        DoMouseEnter();
        break;
    case CM_MOUSELEAVE:
        CancelShownHint();
        HandleMouseLeave();
        break;
    case WM_VSCROLL:
    case WM_HSCROLL:
        HandleScroll(message.Msg == WM_VSCROLL, LOWORD(message.WParam));
        return;
    case WM_GETDLGCODE:
        // Tab is claimed only with WantTabs; without it Tab remains a key for moving between
        // controls.
        message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | (WantTabs ? uint32_t(DLGC_WANTTAB) : 0u);
        return;
    case WM_SETFOCUS:
        tvui::TCustomControl::WndProc(message);
        HandleSetFocus();
        return;
    case WM_KILLFOCUS:
        tvui::TCustomControl::WndProc(message);
        HandleKillFocus();
        return;
    case WM_ENABLE:
        HandleEnabledChange();
        break;
    case CM_COLORCHANGED: {
        const TColor color = GetColor();
        // The qualified call sets the core's colour. This class's own SetColor sets the control's
        // colour, whose change is what brings this message.
        TBaseArbolixTree::SetColor(color == tvui::clDefault || color == tvui::clNone ? clWindow : color);
        break;
    }
    default:
        break;
    }
    tvui::TCustomControl::WndProc(message);
}

void TArbolixTree::KeyDown(uint16_t &key, tvui::TShiftState shift) {
    tvui::TCustomControl::KeyDown(key, shift);
    // The inherited call runs first and may set the key to 0 to consume it; the tree then does
    // nothing.
    if (key != 0)
        HandleKeyDown(key, shift);
}

void TArbolixTree::KeyUp(uint16_t &key, tvui::TShiftState shift) {
    tvui::TCustomControl::KeyUp(key, shift);
    if (key != 0)
        HandleKeyUp(key, shift);
}

void TArbolixTree::UTF8KeyPress(std::string &utf8Key) {
    tvui::TCustomControl::UTF8KeyPress(utf8Key);
    if (utf8Key.empty())
        return;
    // A letter of another alphabet comes without a key of its own: it searches as a key would.
    const bool noKey = static_cast<unsigned char>(utf8Key[0]) >= 0x80;
    // In UTF-8 a first byte of 0x80 or more belongs to a character beyond ASCII: "é" starts with
    // 0xC3. With Ctrl or Alt held the search is not made pending.
    if (noKey && !(tvui::GetKeyShiftState() & (tvui::ssCtrl | tvui::ssAlt)))
        DoStateChange(tsIncrementalSearchPending);
    HandleChar(utf8Key);
}

void TArbolixTree::SetRedraw(bool redraw) {
    Perform(tvui::WM_SETREDRAW, redraw ? 1 : 0);
}

// The header's colour is filled first, then the rows are painted, and the header draws itself last
// over its band.
void TArbolixTree::Paint(const tvui::TPaintStruct &paint) {
    const tvui::TPaintTarget &target = paint.Target;
    zendra::TZendraPixelTarget pixels{target.Bits, target.Width, target.Height, target.Stride};
    ImageScale = std::max(1.0f, target.Scale);
    // ImageScale keeps the fraction while DeviceScale is whole: a scale of 1.5 gives 1.5 and 2.
    // Neither falls below 1.
    DeviceScale = std::max(1, static_cast<int32_t>(std::lround(target.Scale)));
    TreeRenderer().Dark = IsDarkWindowColor();
    const int32_t header = HeaderBandHeight();
    // The band a piece of the client paints, with the horizontal scroll it takes.
    auto paintBand = [&](int32_t left, int32_t right, int32_t shift) {
        tvui::TRect r = paint.rcPaint.Intersect({left, 0, right, GetClientHeight()});
        if (r.IsEmpty())
            return;
        // From here r becomes the part of the tree to paint and at stays the client point where it
        // goes. With a header of 20, a piece from 5 to 100 becomes rows 0 to 80 painted at 20; one
        // from 50 to 100 becomes 30 to 80 painted at 50.
        tvui::TPoint at{r.Left, r.Top};
        if (header > 0) {
            if (header > at.Y) {
                r.Top = 0;
                at.Y = header;
            } else {
                r.Top -= header;
            }
            r.Bottom -= header;
        }
        // OffsetY is negative once scrolled down, so it is subtracted: at -200, row 30 below the
        // header shows tree row 230.
        PaintTree(&pixels, r.Offset(shift, -OffsetY()), at, WindowPaintOptions);
    };
    if (header > 0) {
        const tvui::TRect band = paint.rcPaint.Intersect({0, 0, GetClientWidth(), header});
        if (!band.IsEmpty())
            PaintHeaderBand(pixels, band);
    }
    const int32_t fixed = Header().Columns().GetVisibleFixedWidth();
    // Fixed columns take no horizontal shift. With 80 fixed pixels and a shift of 30, client x 79
    // shows tree x 79 and client x 80 shows tree x 110.
    if (fixed > 0) {
        paintBand(0, fixed, 0);
        paintBand(fixed, GetClientWidth(), EffectiveOffsetX);
    } else {
        paintBand(0, GetClientWidth(), EffectiveOffsetX);
    }
    if (header > 0 && paint.rcPaint.Top < header) {
        zendra::TZendraCairoCanvas canvas;
        canvas.SetScale(target.Scale);
        canvas.SetSize(target.Width, target.Height, target.Scale);
        canvas.BeginPaint(&pixels);
        zendra::TZendraDrawingCanvas draw;
        draw.BindCanvasAt(&canvas, static_cast<float>(GetClientWidth()), static_cast<float>(header), target.Scale);
        Header().PaintHeader(draw, GetClientWidth());
        // The drawing canvas is unbound before the Cairo canvas it draws on ends its paint.
        draw.Unbind();
        canvas.EndPaint();
    }
}

void TArbolixTree::PaintHeaderBand(zendra::TZendraPixelTarget &target, const tvui::TRect &band) {
    const zendra::TZendraWebColor color = ColorToWebColor(Header().Background);
    const int32_t k = DeviceScale;
    // The band is in client units and the buffer in device pixels: with DeviceScale 2, rows 0 to
    // 20 fill pixel rows 0 to 39. Both ends are clamped so that no write leaves the buffer.
    for (int32_t y = std::max(band.Top * k, 0); y < std::min(band.Bottom * k, target.Height); ++y) {
        uint8_t *row = target.Bits + static_cast<size_t>(y) * target.Stride;
        for (int32_t x = std::max(band.Left * k, 0); x < std::min(band.Right * k, target.Width); ++x) {
            // Pixels are four bytes in the order blue, green, red, alpha, with alpha at full
            // opacity.
            row[x * 4] = color.B;
            row[x * 4 + 1] = color.G;
            row[x * 4 + 2] = color.R;
            row[x * 4 + 3] = 255;
        }
    }
}

} // namespace arbolix
