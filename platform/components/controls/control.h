// The component library's controls: TControl, a window of the layer with its place in a parent,
// its 96-DPI bounds and anchors, caption, hint, colour, cursor and enabled and visible states;
// every message reaches it through WndProc, whose default handling calls the virtual handlers
// and the On* events. Controls belong to the main thread.
#pragma once

#include "cursors.h"
#include "keys.h"
#include "messages.h"

#include "components/loop/geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvui {

struct TNativeWidget; // the toolkit's side of a control, inside the layer only
class TWinControl;

using TColor = int32_t;
// clDefault and clNone take the parent's colour; system colours are clSystem | a COLOR_* index.
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);

enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TBorderStyle { bsNone, bsSingle };

using TNotifyEvent = std::function<void()>;
using TMouseEvent = std::function<void(TMouseButton button, TShiftState shift, int32_t x, int32_t y)>;
using TMouseMoveEvent = std::function<void(TShiftState shift, int32_t x, int32_t y)>;
using TKeyEvent = std::function<void(uint16_t &key, TShiftState shift)>;
using TUtf8KeyPressEvent = std::function<void(std::string &utf8Key)>;
// Handled set true stops the default wheel handling.
using TMouseWheelEvent = std::function<void(TShiftState shift, int32_t wheelDelta, TPoint mousePos, bool &handled)>;
// The context menu asked for at a point of the control (-1, -1 from the keyboard).
using TContextPopupEvent = std::function<void(TPoint mousePos, bool &handled)>;

// What a translation walk sees of a control: its caption, hint and placeholder, each settable.
struct TControlTexts {
    std::string *Caption = nullptr;
    std::string *Hint = nullptr;
    std::string *Placeholder = nullptr;
};

class TControl {
public:
    virtual ~TControl();
    TControl(const TControl &) = delete;
    TControl &operator=(const TControl &) = delete;

    // The window handle, unique while the control lives; PostMessage and timers address it.
    HWND Handle() const { return WindowHandle; }
    TWinControl *GetParent() const { return Parent; }
    // Places the control in parent (null takes it out); the parent does not own it.
    void SetParent(TWinControl *parent);

    std::string Name;

    // Bounds in 96-DPI units, scaled to the form's pixels per inch when placed.
    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
    TRect GetDesignBounds() const { return DesignBounds; }
    TAnchors Anchors = akLeft | akTop;
    TAlign Align = TAlign::alNone;
    // The control takes its preferred size (at least its design size where it has one).
    bool AutoSize = false;
    // The least width of an auto-sized control, in 96-DPI units.
    int32_t MinWidth = 0;
    // The rectangle in the parent's client area, in pixels, as last placed.
    TRect GetBoundsRect() const { return Placed; }
    int32_t GetClientWidth() const;
    int32_t GetClientHeight() const;
    TRect GetClientRect() const { return TRect::Bounds(0, 0, GetClientWidth(), GetClientHeight()); }
    // The toolkit's natural and least sizes of the control in pixels (the theme's least size wins
    // over smaller bounds).
    TSize GetPreferredSize() const;
    TSize GetMinimumSize() const;

    // Pixels per inch of the control's form (the screen's without one) and that over 96.
    virtual int GetPixelsPerInch() const;
    float GetDpiScale() const { return GetPixelsPerInch() / 96.0f; }
    // n 96-DPI units in this control's pixels.
    int32_t Scale(int32_t n) const;

    const std::string &GetCaption() const { return Caption; }
    virtual void SetCaption(const std::string &caption);
    const std::string &GetHint() const { return Hint; }
    void SetHint(const std::string &hint);
    bool GetShowHint() const { return ShowHint; }
    void SetShowHint(bool show);
    virtual TControlTexts GetTexts() { return {&Caption, &Hint, nullptr}; }
    // Takes the texts again after a translation walk changed them.
    virtual void TextsChanged();

    bool GetEnabled() const { return Enabled; }
    void SetEnabled(bool enabled);
    bool GetVisible() const { return Visible; }
    void SetVisible(bool visible);
    // Visible itself and every parent up to a shown form.
    bool IsShowing() const;

    TColor GetColor() const { return Color; }
    void SetColor(TColor color);
    // The colour in use: its own, else the parent's up the chain, else the form's (as 0x00BBGGRR).
    TColor GetEffectiveColor() const;
    TCursor GetCursor() const { return Cursor; }
    void SetCursor(TCursor cursor);

    // Sends a message to the control now (SendMessage); answers its Result.
    LRESULT Perform(uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Every message comes here; the default handling is DefaultHandler.
    virtual void WndProc(TMessage &message);

    bool TabStop = false;
    bool CanFocus() const;
    bool Focused() const;
    void SetFocus();

    void Invalidate();
    TPoint ClientToScreen(TPoint p) const;
    TPoint ScreenToClient(TPoint p) const;
    TNativeWidget &Native() const { return *Widget; }

    TNotifyEvent OnClick, OnDblClick, OnResize, OnMouseEnter, OnMouseLeave;
    TMouseEvent OnMouseDown, OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseWheelEvent OnMouseWheel;
    TContextPopupEvent OnContextPopup;

protected:
    TControl();
    // The subclass builds its widget and hands it over once (outer: the one a parent places).
    void AttachWidget(void *outerWidget, void *eventWidget = nullptr);
    void DefaultHandler(TMessage &message);

    virtual void Click();
    virtual void DblClick();
    virtual void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    virtual void MouseMove(TShiftState shift, int32_t x, int32_t y);
    virtual void MouseEnter();
    virtual void MouseLeave();
    // True when handled (the OnMouseWheel event's answer).
    virtual bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos);
    virtual void Resize();
    virtual void EnabledChanged();
    virtual void ColorChanged();
    virtual void VisibleChanged();
    // After SetParent placed the control in a new parent (or took it out).
    virtual void ParentChanged() {}
    // Shows the hint as the toolkit's tooltip (custom controls answer hint queries instead).
    virtual void UpdateTooltip();

    std::string Caption, Hint;

private:
    friend class TWinControl;
    friend struct TControlAccess;
    void Place(const TRect &rect);
    HWND WindowHandle = 0;
    TWinControl *Parent = nullptr;
    TRect DesignBounds = TRect::Bounds(0, 0, 75, 25);
    TRect Placed;
    bool Enabled = true, Visible = true, ShowHint = false;
    TColor Color = clDefault;
    TCursor Cursor = crDefault;
    std::unique_ptr<TNativeWidget> Widget;
};

// A control that holds others: places them from their 96-DPI bounds and anchors, and owns the
// focus order among them.
class TWinControl : public TControl {
public:
    ~TWinControl() override;
    const std::vector<TControl *> &GetControls() const { return Controls; }
    // The size the children were designed for, in 96-DPI units (the client size of the design).
    TSize DesignClientSize{0, 0};

    // The layout: the rectangles of the children in the client area of the given pixel size.
    virtual void AlignControls(TSize clientSize);
    // The client size the children need (auto-size), in pixels: the box round them with the
    // margin of the leftmost and topmost one on the far sides too.
    TSize GetChildrenExtent() const;
    // The client size the layout asks for: the design client size scaled, else the extent.
    virtual TSize GetPreferredClientSize() const;
    // Walks the control and every control inside it.
    void ForEachControl(const std::function<void(TControl &)> &visit);

protected:
    TWinControl();
    // A container whose children go into the layer's layout box (forms, group boxes, pages).
    void *CreateLayoutBox();
    virtual void ControlsChanged() {}

private:
    friend class TControl;
    std::vector<TControl *> Controls;
    void *LayoutBox = nullptr;
};

// The control of a handle (null when there is none, or it was freed); main thread.
TControl *FindControl(HWND handle);

// The button of a mouse-button message (the left one for any other message).
TMouseButton MouseButtonOfMessage(uint32_t msg);

} // namespace tvui
