// The Win32 window services the controls call, by window handle: posted messages, window timers,
// capture, redrawing and scrolling, and the system's settings, colours, metrics, clipboard text,
// beep and dark preference.
#pragma once

#include "messages.h"

#include "components/loop/geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvui {

using TColor = int32_t;

// Posts a message to a window from any thread; it is delivered on the main thread through the
// window's WndProc, and dropped when the window is gone by then. False for handle 0.
bool PostMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Removes the pending posted messages of one number for a window (PeekMessage with PM_REMOVE in
// a loop); answers how many.
size_t RemovePostedMessages(HWND window, uint32_t msg);
// Sends a message now (main thread); 0 for an unknown window.
LRESULT SendMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);

// Window timers: WM_TIMER with WParam = id every elapse milliseconds, from the timer source in
// use, until killed or the window goes. Setting an existing id restarts it.
uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t elapse);
bool KillTimer(HWND window, uintptr_t id);

// Mouse capture: every mouse message goes to the capturing window, also outside it, until it is
// released or the system takes the pointer (the window then gets WM_CANCELMODE and
// WM_CAPTURECHANGED).
HWND SetCapture(HWND window);
bool ReleaseCapture();
HWND GetCapture();

// Redrawing: invalidate (never erasing: the controls paint every pixel), paint now.
bool InvalidateRect(HWND window, const TRect *rect, bool erase);
bool UpdateWindow(HWND window);
bool RedrawWindow(HWND window, const TRect *rect, uint32_t flags);

// Scroll bars of a custom control.
int SetScrollInfo(HWND window, int bar, const TScrollInfo &info, bool redraw);
bool GetScrollInfo(HWND window, int bar, TScrollInfo &info);
bool ShowScrollBar(HWND window, int bar, bool show);

// Scrolls the client area (or part of it) by dx, dy: the picture moves in the window's back
// buffer and what it uncovers is invalidated. Answers the uncovered rectangle in update.
bool ScrollWindowEx(HWND window, int32_t dx, int32_t dy, const TRect *scroll, const TRect *clip, TRect *update);

// System colours, with Win32's indexes, read from the toolkit's theme.
enum : int {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_MENU = 4,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
    COLOR_HOTLIGHT = 26,
    COLOR_MENUTEXT = 7,
    COLOR_MENUHILIGHT = 29,
};
// A colour as 0x00BBGGRR.
TColor GetSysColor(int index);
// A component-library colour (clSystemColor | index, or an RGB value) as 0x00BBGGRR.
TColor ColorToRGB(TColor color);
// Forgets the colours read, after a theme change.
void ThemeChanged();
// Answers GetSysColor from a palette by index (0 for an index past its end) in place of the
// theme's colours; an empty palette gives the theme's back.
void SetSysColorPalette(std::vector<TColor> palette);
bool ThemeServicesEnabled();

enum : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CXVSCROLL = 2,
    SM_CYHSCROLL = 3,
    SM_CXDOUBLECLK = 36,
    SM_CYDOUBLECLK = 37,
    SM_CXDRAG = 68,
    SM_CYDRAG = 69,
    SM_CXSMICON = 49,
    SM_CYSMICON = 50,
    SM_CXMENUCHECK = 71,
    SM_CYMENUCHECK = 72,
};
int GetSystemMetrics(int index);
enum : uint32_t { SPI_GETWHEELSCROLLLINES = 0x0068, SPI_GETWHEELSCROLLCHARS = 0x006C };
// The wheel's lines (3, -1 would be a page) and characters per notch.
uint32_t GetWheelScrollLines();
uint32_t GetWheelScrollChars();
uint32_t GetDoubleClickTime();
// Pixels the mouse moves with a button down before that is a drag.
int GetDragThreshold();
// The side of a check box as the theme draws it.
TSize GetCheckBoxSize();

// The desktop's interface font (GtkSettings' gtk-font-name): its family and its size in pixels at
// the screen's resolution; "Sans" at 9 points without a display.
struct TGuiFont {
    std::string Family;
    int PixelHeight = 0;
};
TGuiFont GetDefaultGuiFont();

void MessageBeep();

// The clipboard's text (UTF-8). Setting keeps the text available after the program ends where the
// desktop has a clipboard manager.
void SetClipboardText(const std::string &text);
std::string GetClipboardText();

// The desktop's dark preference (GNOME's colour scheme, else a ":dark" theme variant) and its use:
// the toolkit's dark theme on or off.
bool DesktopPrefersDark();
void SetDarkTheme(bool dark);
// Uses the named theme whatever the user's settings say (the tests' pinned Adwaita).
void UseTheme(const std::string &name);
bool DarkThemeActive();
// The two dark tests: pages follow the weighted brightness of the button face, the tree's
// glyphs the luminance of the window colour.
bool IsDarkButtonFace();
bool IsDarkWindowColor();

} // namespace tvui
