// TCustomControl: a control that paints every pixel itself into a back buffer and takes raw
// input as window messages: paint with the update rectangle (no background erase), redraw on and
// off, mouse buttons with the double-click flag, move, enter and leave, the wheel in units of 120,
// keys as virtual-key codes and characters as UTF-8, focus, size, cancel mode, context menu,
// capture, cursors, native scroll bars with the SB_* codes, window scrolling, hints (text or
// owner-drawn) and the input method's caret.
#pragma once

#include "control.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tvui {

// A back buffer's pixels: B,G,R,A premultiplied, rows top-down, Scale device pixels per window
// pixel.
struct TPaintTarget {
    uint8_t *Bits = nullptr;
    int32_t Width = 0, Height = 0, Stride = 0;
    float Scale = 1;
};

// WM_PAINT's LParam points to one: the update rectangle in window pixels and where to paint.
struct TPaintStruct {
    TRect rcPaint;
    TPaintTarget Target;
};

// What a hint query answers: the text (or an owner-drawn hint of OwnerSize), and the rectangle of
// the control inside which the hint stays valid.
struct THintInfo {
    TPoint CursorPos;
    TRect CursorRect;
    std::string HintStr;
    bool OwnerDraw = false;
    TSize OwnerSize;
};

struct TCustomControlState;

class TCustomControl : public TWinControl {
public:
    TCustomControl();
    ~TCustomControl() override;

    TBorderStyle GetBorderStyle() const { return Border; }
    void SetBorderStyle(TBorderStyle style);

    // Painting.
    void InvalidateRect(const TRect &rect);
    void Invalidate();
    // Paints what is invalid now (UpdateWindow).
    void Update();
    bool RedrawEnabled() const;
    // The back buffer as it is, for drawing outside WM_PAINT (the toggle animation); Present shows
    // a rectangle of it.
    TPaintTarget GetBackBuffer();
    void Present(const TRect &rect);
    // Moves the picture in the back buffer by dx, dy within rect (the client area without one);
    // invalidates the uncovered part when asked (ScrollWindowEx) or leaves it to the caller
    // (ScrollDC). Answers the uncovered part's bounds.
    TRect ScrollPicture(int32_t dx, int32_t dy, const TRect *rect, bool invalidateUncovered);

    // Scroll bars (SB_HORZ, SB_VERT).
    int SetScrollInfo(int bar, const TScrollInfo &info, bool redraw);
    bool GetScrollInfo(int bar, TScrollInfo &info) const;
    void ShowScrollBar(int bar, bool show);
    bool ScrollBarVisible(int bar) const;

    // Capture.
    void SetMouseCapture(bool capture);
    bool MouseCapture() const;

    // The input method's composition window at the caret (client pixels).
    void SetImeCompositionWindow(TPoint caret, int32_t lineHeight);
    // Hides a shown hint; the next move over the control asks again.
    void CancelHint();

    TKeyEvent OnKeyDown, OnKeyUp;
    TUtf8KeyPressEvent OnUTF8KeyPress;
    TNotifyEvent OnEnter, OnExit;

    void WndProc(TMessage &message) override;

protected:
    // Paints the update rectangle; the default fills it with the effective colour.
    virtual void Paint(const TPaintStruct &paint);
    virtual void KeyDown(uint16_t &key, TShiftState shift);
    virtual void KeyUp(uint16_t &key, TShiftState shift);
    virtual void UTF8KeyPress(std::string &utf8Key);
    virtual void DoEnter();
    virtual void DoExit();
    // The hint at a point; false shows none. The default: the control's hint while ShowHint.
    virtual bool GetHintInfo(THintInfo &info);
    // Paints an owner-drawn hint of info.OwnerSize.
    virtual void PaintHint(const TPaintStruct &paint, const THintInfo &info) {}

private:
    friend struct TCustomControlEvents;
    friend struct TCustomControlAccess;
    std::unique_ptr<TCustomControlState> State;
    TBorderStyle Border = TBorderStyle::bsNone;
};

// The custom control of a handle, null for other windows.
TCustomControl *FindCustomControl(HWND handle);

} // namespace tvui
