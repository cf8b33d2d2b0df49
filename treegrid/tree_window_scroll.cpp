// The tree's scrolling and services on its window: the native scroll bars, moving the picture,
// the cursor, the border, the popup menu and the timers, the client size that follows the
// window's, and copying another window's settings.
#include "tree_control.h"
#include "header.h"

#include "header.h"
#include "tree_platform.h"
#include "tree_timers.h"

#include "components/controls/window_services.h"
#include "components/forms/menus.h"
#include "components/loop/monitors.h"

namespace arbolix {

void TArbolixTree::ScrollClientArea(int32_t dx, int32_t dy, const tvui::TRect &area) {
    ScrollPicture(dx, dy, &area, true);
}

bool TArbolixTree::GetWindowScrollInfo(int bar, tvui::TScrollInfo &info) {
    return GetScrollInfo(bar, info);
}

int32_t TArbolixTree::SetWindowScrollInfo(int bar, const tvui::TScrollInfo &info, bool redraw) {
    return SetScrollInfo(bar, info, redraw);
}

void TArbolixTree::ShowWindowScrollBar(int bar, bool show) {
    ShowScrollBar(bar, show);
}

int32_t TArbolixTree::VerticalScrollBarWidth() const {
    return tvui::GetSystemMetrics(tvui::SM_CXVSCROLL);
}

int32_t TArbolixTree::HorizontalScrollBarHeight() const {
    return tvui::GetSystemMetrics(tvui::SM_CYHSCROLL);
}

bool TArbolixTree::GetCursorClientPos(tvui::TPoint &point) const {
    point = ScreenToClient(tvui::GetCursorPos());
    return true;
}

tvui::TSize TArbolixTree::GetBorderDimensions() const {
    constexpr uint32_t WS_BORDER = 0x00800000;
    return BorderDimensions(GetBorderStyle() == tvui::TBorderStyle::bsSingle ? WS_BORDER : 0, 0);
}

void TArbolixTree::ShowPopupMenu(tvui::TPopupMenu &menu, tvui::TPoint clientPoint) {
    // From the keyboard without a focused node: the top left of the rows.
    if (clientPoint.X == -1 && clientPoint.Y == -1)
        clientPoint = {0, HeaderBandHeight()};
    const tvui::TPoint screen = ClientToScreen(clientPoint);
    menu.PopupComponent = this;
    menu.Popup(screen.X, screen.Y);
}

void TArbolixTree::KillTreeTimer(uintptr_t id) {
    KillTimer(Handle(), id);
}

void TArbolixTree::KillAutoScrollTimer() {
    KillTimer(Handle(), AutoScrollTimer);
}

void TArbolixTree::Assign(const TBaseArbolixTree &source) {
    if (HasMiscOption(toReadOnly) || &source == this)
        return;
    TBaseArbolixTree::Assign(source);
    const auto *window = dynamic_cast<const TArbolixTree *>(&source);
    if (!window)
        return;
    Align = window->Align;
    Anchors = window->Anchors;
    SetBorderStyle(window->GetBorderStyle());
    SetEnabled(window->GetEnabled());
    SetShowHint(window->GetShowHint());
    TabStop = window->TabStop;
    tvui::TControl::SetVisible(window->GetVisible());
}

void TArbolixTree::HeaderRectChanged() {
    ClientWidth = GetClientWidth();
    ClientHeight = GetClientHeight() - HeaderBandHeight();
    UpdateScrollBars(true);
}

// The header follows a new size: the auto-size column takes the client width the others leave,
// or, without auto resize, the header is recalculated for the new width; the spring columns share
// the change.
void TArbolixTree::Resize() {
    // A size change that arrives while one is handled is left to it.
    if (HasTreeState(tsSizing))
        return;
    const bool creating = HasTreeState(tsWindowCreating);
    if (!creating)
        DoStateChange(tsSizing);
    try {
        HeaderRectChanged();
        if (!creating) {
            TATHeader &header = Header();
            if (header.HasOption(hoAutoResize)) {
                if (!(header.States() & hsAutoSizing)) {
                    header.AdjustAutoSize(InvalidColumn);
                    RepaintHeader();
                }
            } else if (!(header.States() & hsScaling)) {
                header.RecalculateHeader();
                RepaintHeader();
            }
            if (ClientHeight > 0)
                header.UpdateSpringColumns();
        }
        tvui::TCustomControl::Resize();
    } catch (...) {
        DoStateChange(0, tsSizing);
        throw;
    }
    DoStateChange(0, tsSizing);
}

} // namespace arbolix
