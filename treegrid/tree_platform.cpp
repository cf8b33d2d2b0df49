/*
 * Keeps the tree's timers and puts a thin layer over the tvui window functions. Setting a timer
 * stores an entry under window and id, then starts a running timer whose callback captures only
 * those two values. When it fires, TimerProc looks the entry up again and calls its method or
 * sends WM_TIMER. Both steps share one function-local static table; the other functions keep no
 * state and forward to tvui, compute from their arguments or answer a constant.
 */
#include "tree_platform.h"

#include "components/controls/control.h"
#include "components/controls/keys.h"
#include "components/controls/window_services.h"
#include "components/loop/timer.h"

#include <map>
#include <utility>

namespace arbolix {

namespace {

struct TTimerEntry {
    tvui::TControl *Control = nullptr;
    TTimerMethod Method;
};

// The process's timers by (window, id); window 0 holds the thread timers.
struct TTimerList {
    std::map<std::pair<tvui::HWND, uintptr_t>, TTimerEntry> Entries;
    tvui::TIdTimers Running;
    uintptr_t NextThreadId = 0x10000;
};

TTimerList &Timers() {
    static TTimerList list;
    return list;
}

const void *TimerOwner(tvui::HWND window) {
    // Adding one gives window 0 a non-null owner that still differs from the owner of window 1.
    return reinterpret_cast<const void *>(window + 1);
}

} // namespace

uintptr_t SetTimer(tvui::HWND window, uintptr_t id, uint32_t interval, TTimerMethod method) {
    TTimerList &list = Timers();
    if (window == 0) {
        if (!method)
            return 0;
        // Thread timers take rising ids from 0x10000, and the id passed in is ignored.
        id = list.NextThreadId++;
    }
    // The entry is stored before the timer starts, so the first tick already finds it.
    list.Entries[{window, id}] = {window ? tvui::FindControl(window) : nullptr, std::move(method)};
    list.Running.Set(TimerOwner(window), id, interval, [window, id] { TimerProc(window, id); });
    return id;
}

bool KillTimer(tvui::HWND window, uintptr_t id) {
    return Timers().Running.Kill(TimerOwner(window), id);
}

void TimerProc(tvui::HWND window, uintptr_t id) {
    TTimerList &list = Timers();
    auto found = list.Entries.find({window, id});
    if (found == list.Entries.end())
        return;
    if (found->second.Method) {
        // Setting the same id from inside the method would assign over the std::function that is
        // running, so a copy is called.
        TTimerMethod method = found->second.Method; // the method may set or kill timers
        method(id);
    } else if (found->second.Control && tvui::FindControl(window) == found->second.Control) {
        tvui::SendMessage(window, tvui::WM_TIMER, id, 0);
    }
}

uint32_t TimeGetTime() {
    return tvui::GetTickCount();
}
void GetKeyboardState(uint8_t (&state)[256]) {
    for (int key = 0; key < 256; ++key) {
        const int16_t value = tvui::GetKeyState(key);
        // The sign bit of the 16-bit answer means down and bit 0 means toggled: 0xFF81 is negative
        // and odd, which gives 0x81.
        state[key] = static_cast<uint8_t>((value < 0 ? 0x80 : 0) | (value & 1));
    }
}

bool RedrawWindow(tvui::HWND window, const tvui::TRect *rect, uint32_t flags) {
    return tvui::RedrawWindow(window, rect, flags);
}
bool UpdateWindow(tvui::HWND window) {
    return tvui::UpdateWindow(window);
}
bool MapWindowPoints(tvui::HWND from, tvui::HWND to, tvui::TPoint *points, int count) {
    tvui::TControl *source = from ? tvui::FindControl(from) : nullptr;
    tvui::TControl *target = to ? tvui::FindControl(to) : nullptr;
    // A non-zero handle without a control fails here, before a point has been changed.
    if ((from && !source) || (to && !target))
        return false;
    for (int i = 0; i < count; ++i) {
        if (source)
            points[i] = source->ClientToScreen(points[i]);
        if (target)
            points[i] = target->ScreenToClient(points[i]);
    }
    return true;
}

bool ScrollWindowEx(tvui::HWND window, int32_t dx, int32_t dy, const tvui::TRect *scroll, const tvui::TRect *clip,
                    tvui::TRect *update) {
    return tvui::ScrollWindowEx(window, dx, dy, scroll, clip, update);
}

bool ScrollDC(tvui::HWND window, int32_t dx, int32_t dy, const tvui::TRect *scroll, const tvui::TRect *clip,
              tvui::TRect *update) {
    return tvui::ScrollWindowEx(window, dx, dy, scroll, clip, update);
}

bool SubtractRect(tvui::TRect &dest, const tvui::TRect &a, const tvui::TRect &b) {
    dest = a;
    const bool spansX = b.Left <= a.Left && b.Right >= a.Right;
    const bool spansY = b.Top <= a.Top && b.Bottom >= a.Bottom;
    // Each branch moves one edge of a. With a = (0,0,10,10) and b = (0,0,10,4) the top moves to 4;
    // with b covering a completely the top reaches or passes the bottom, and the empty result is
    // zeroed below.
    if (spansX && b.Top <= a.Top && b.Bottom > a.Top)
        dest.Top = b.Bottom;
    else if (spansX && b.Bottom >= a.Bottom && b.Top < a.Bottom)
        dest.Bottom = b.Top;
    else if (spansY && b.Left <= a.Left && b.Right > a.Left)
        dest.Left = b.Right;
    else if (spansY && b.Right >= a.Right && b.Left < a.Right)
        dest.Right = b.Left;
    if (dest.IsEmpty()) {
        dest = {};
        return false;
    }
    return true;
}

uint32_t GetACP() {
    return 65001;
}

int32_t ScaleForWindow(tvui::HWND, int32_t value) {
    return value;
}

} // namespace arbolix
