// TArbolixTree: the tree as a window, on the window layer's custom control. The layer's control
// exists with its window from construction on, so the tree's window hooks map straight onto it:
// repaints, WM_SETREDRAW around updates, the focus and visibility; painting draws the rows in the
// back buffer through the drawing canvas.
#pragma once

#include "base_tree.h"

#include "components/controls/custom_control.h"

namespace arbolix {

// The core is a virtual base, so that the string tree's window (string_tree_control.h) joins this
// window and the string tree's text layer over one core.
class TArbolixTree : public tvui::TCustomControl, public virtual TBaseArbolixTree {
public:
    TArbolixTree();
    ~TArbolixTree() override;

    bool HandleAllocated() const override { return true; }
    void Invalidate() override { tvui::TCustomControl::Invalidate(); }
    void InvalidateNode(PArbolixNode node) override;
    void InvalidateToBottom(PArbolixNode node) override;
    void InvalidateColumn(TColumnIndex column) override;
    void RepaintNode(PArbolixNode node) override;
    void SetRedraw(bool redraw) override;
    bool HasFocus() const override { return Focused(); }
    bool IsControlVisible() const override { return GetVisible(); }
    bool ThemesActive() const override { return true; } // the toolkit always draws with its theme
    bool IsControlEnabled() const override { return GetEnabled(); }
    // The tree's timers by id, on the window's timer.
    void SetTreeTimer(uintptr_t id, uint32_t interval) override;
    void MessageBeep() override;
    void TakeFocus() override { SetFocus(); }
    void SetMouseCaptureHook(bool capture) override { SetMouseCapture(capture); }
    int32_t DragThreshold() const override;
    uint32_t WheelScrollLines() const override;
    // The toggle animation: the layer's timer moves the picture below the node a step each frame
    // for AnimationDuration, so input goes on meanwhile; any other repaint shows the end state.
    bool StartToggleAnimation(PArbolixNode node, int32_t areaTop, int32_t amount, bool expanding) override;
    void HandleTimer(uintptr_t id) override;
    // Mouse buttons, moves, the wheel and the size reach the tree's handlers.
    void WndProc(tvui::TMessage &message) override;

    // Scrolling on the window (tree_window_scroll.cpp).
    void ScrollClientArea(int32_t dx, int32_t dy, const tvui::TRect &area) override;
    bool GetWindowScrollInfo(int bar, tvui::TScrollInfo &info) override;
    int32_t SetWindowScrollInfo(int bar, const tvui::TScrollInfo &info, bool redraw) override;
    void ShowWindowScrollBar(int bar, bool show) override;
    int32_t VerticalScrollBarWidth() const override;
    int32_t HorizontalScrollBarHeight() const override;
    bool GetCursorClientPos(tvui::TPoint &point) const override;
    void UpdateWindowNow() override { Update(); }
    void InvalidateRect(const tvui::TRect &rect) override { tvui::TCustomControl::InvalidateRect(rect); }
    tvui::TSize GetBorderDimensions() const override;
    std::string ControlHint() const override { return GetHint(); }
    void ShowPopupMenu(tvui::TPopupMenu &menu, tvui::TPoint clientPoint) override;
    void HeaderRectChanged() override;
    void KillTreeTimer(uintptr_t id) override;
    // The tree's settings and, from another window's tree, its control's: alignment, anchors,
    // border, enabled, hint, tab stop and visibility.
    void Assign(const TBaseArbolixTree &source) override;
    void KillAutoScrollTimer() override;
    void RedrawFrame() override { Invalidate(); }
    // The tree's colour: the control's colour change reaches the tree as CM_COLORCHANGED.
    void SetColor(TColor value) { tvui::TCustomControl::SetColor(value); }
    using TBaseArbolixTree::Color;

    // Hints (tree_hint_window.cpp): the conditions the window answers, and the hint query.
    bool ShowsHints() const override { return GetShowHint(); }
    bool MouseCapturedAnywhere() const override { return MouseCapture(); }
    bool FormActive() const override;
    void CancelShownHint() override;
    void ShowCursor(tvui::TCursor cursor) override {
        if (GetCursor() != cursor)
            SetCursor(cursor);
    }

private:
    struct TToggleAnimation {
        int32_t AreaTop = 0, Amount = 0, Done = 0;
        bool Expanding = false;
        uint32_t Start = 0;
    } Animation;
    void AnimationStep();

protected:
    // The window's creation and end: themes, the header's deferred scaling and auto-size column,
    // scroll bars; the validation and the change timers stop with the window.
    void CreateWnd();
    void DestroyWnd();
    void Paint(const tvui::TPaintStruct &paint) override;
    // Keys and typed text go to the key table and the incremental search.
    void KeyDown(uint16_t &key, tvui::TShiftState shift) override;
    void KeyUp(uint16_t &key, tvui::TShiftState shift) override;
    void UTF8KeyPress(std::string &utf8Key) override;
    // The hint at a cursor point, by the hint mode (the header's column hints first).
    bool GetHintInfo(tvui::THintInfo &info) override;
    // The header's band of a paint (the header draws itself there; this fills it with its colour).
    virtual void PaintHeaderBand(zendra::TZendraPixelTarget &target, const tvui::TRect &band);
    // The client size less the header, the ranges and the scroll bars follow the window's size.
    void Resize() override;
};

} // namespace arbolix
