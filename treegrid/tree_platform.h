// The operating-system services the tree calls, through the window layer: timers that call back a
// method or send WM_TIMER to their control, and thin wrappers over the window functions.
#pragma once

#include "components/controls/messages.h"
#include "components/loop/geometry.h"

#include <cstdint>
#include <functional>

namespace arbolix {

using TTimerMethod = std::function<void(uintptr_t id)>;

// With a window: (window, id) is registered with the window's control and the method, and the
// timer started; setting it again replaces the entry. Without a window a method is required: a
// thread timer starts and is registered under the id answered. 0 when nothing started.
uintptr_t SetTimer(tvui::HWND window, uintptr_t id, uint32_t interval, TTimerMethod method);
// Stops the timer; its entry stays.
bool KillTimer(tvui::HWND window, uintptr_t id);
// The common timer procedure: the entry's method with the id, else WM_TIMER to its control.
void TimerProc(tvui::HWND window, uintptr_t id);

uint32_t TimeGetTime();
// Every virtual key's state as GetKeyState answers it now: 0x80 down, 0x01 toggled.
void GetKeyboardState(uint8_t (&state)[256]);
bool RedrawWindow(tvui::HWND window, const tvui::TRect *rect, uint32_t flags);
bool UpdateWindow(tvui::HWND window);
// Client points of one window as client points of another (0: the screen); false for a window
// that is gone.
bool MapWindowPoints(tvui::HWND from, tvui::HWND to, tvui::TPoint *points, int count);
bool ScrollWindowEx(tvui::HWND window, int32_t dx, int32_t dy, const tvui::TRect *scroll, const tvui::TRect *clip,
                    tvui::TRect *update);
// The toggle animation's scrolling of a part of the picture: the window's back buffer moves.
bool ScrollDC(tvui::HWND window, int32_t dx, int32_t dy, const tvui::TRect *scroll, const tvui::TRect *clip,
              tvui::TRect *update);
// dest = a less b when b covers a whole side of a; otherwise a. False for an empty result.
bool SubtractRect(tvui::TRect &dest, const tvui::TRect &a, const tvui::TRect &b);
// The code page of text: UTF-8.
uint32_t GetACP();
// The per-window scale hook: the value unchanged.
int32_t ScaleForWindow(tvui::HWND window, int32_t value);

} // namespace arbolix
