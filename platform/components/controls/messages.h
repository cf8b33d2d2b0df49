// Window messages as the controls receive them, with Win32's numbers and parameter packing, and
// the constants that go with them (mouse-key flags, scroll-bar codes, dialog codes).
#pragma once

#include <cstdint>

namespace tvui {

using HWND = uintptr_t; // a window's handle; 0 is none
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct TMessage {
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

enum : uint32_t {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETREDRAW = 0x000B,
    WM_PAINT = 0x000F,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_SETTINGCHANGE = 0x001A,
    WM_CANCELMODE = 0x001F,
    WM_SETFONT = 0x0030,
    WM_CONTEXTMENU = 0x007B,
    WM_GETDLGCODE = 0x0087,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_TIMER = 0x0113,
    WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
    WM_MOUSEWHEEL = 0x020A,
    WM_MOUSEHWHEEL = 0x020E,
    WM_CAPTURECHANGED = 0x0215,
    WM_IME_STARTCOMPOSITION = 0x010D,
    WM_MOUSELEAVE = 0x02A3,
    WM_USER = 0x0400,
    // The component library's notices below lie above this value, from 0xB001 to 0xB014, so a
    // message numbered WM_APP + n must keep n clear of 0x3001 to 0x3014.
    WM_APP = 0x8000,
    // The component library's own notices.
    CM_MOUSEENTER = 0xB013,
    CM_MOUSELEAVE = 0xB014,
    CM_COLORCHANGED = 0xB001,
    CM_FONTCHANGED = 0xB002,
    CM_SHOWINGCHANGED = 0xB003,
};

// Mouse-key flags of the mouse messages' WParam.
enum : uint32_t {
    MK_LBUTTON = 0x0001,
    MK_RBUTTON = 0x0002,
    MK_SHIFT = 0x0004,
    MK_CONTROL = 0x0008,
    MK_MBUTTON = 0x0010,
};

// Scroll bars and their codes (the low word of WM_HSCROLL and WM_VSCROLL's WParam).
enum : int {
    SB_HORZ = 0,
    SB_VERT = 1,
    SB_BOTH = 3,
};
// The vertical and horizontal names share values, so a code alone doesn't tell the axis; the
// message, WM_VSCROLL or WM_HSCROLL, does.
enum : uint32_t {
    SB_LINEUP = 0,
    SB_LINELEFT = 0,
    SB_LINEDOWN = 1,
    SB_LINERIGHT = 1,
    SB_PAGEUP = 2,
    SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3,
    SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_LEFT = 6,
    SB_BOTTOM = 7,
    SB_RIGHT = 7,
    SB_ENDSCROLL = 8,
};
enum : uint32_t {
    SIF_RANGE = 0x0001,
    SIF_PAGE = 0x0002,
    SIF_POS = 0x0004,
    SIF_DISABLENOSCROLL = 0x0008,
    SIF_TRACKPOS = 0x0010,
    // Leaves out SIF_DISABLENOSCROLL, which is an option and not a field to read or write; a
    // caller who wants it must add it.
    SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS,
};

// The SIF_ bits in fMask tell which of the other fields count, so a caller must set it: its
// default of 0 selects none.
struct TScrollInfo {
    uint32_t fMask = 0;
    int32_t nMin = 0, nMax = 0;
    uint32_t nPage = 0;
    int32_t nPos = 0, nTrackPos = 0;
};

// The answers of WM_GETDLGCODE.
enum : uint32_t {
    DLGC_WANTARROWS = 0x0001,
    DLGC_WANTTAB = 0x0002,
    DLGC_WANTALLKEYS = 0x0004,
    DLGC_WANTCHARS = 0x0080,
};

// RedrawWindow's flags.
enum : uint32_t {
    RDW_INVALIDATE = 0x0001,
    RDW_ERASE = 0x0004,
    RDW_FRAME = 0x0400,
    RDW_UPDATENOW = 0x0100,
    RDW_NOCHILDREN = 0x0040,
};

// Each half is cut to 16 bits before joining, or the sign bits of a negative low value would
// overwrite the high half. MAKELPARAM(-2, 5) gives 0x0005FFFE, from which GET_X_LPARAM reads -2
// and GET_Y_LPARAM 5. Values outside 16 bits lose their upper part.
constexpr LPARAM MAKELPARAM(int32_t low, int32_t high) {
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                               static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}
constexpr WPARAM MAKEWPARAM(int32_t low, int32_t high) {
    // The step through uint32_t keeps the bits above the low 32 clear.
    return static_cast<WPARAM>(static_cast<uint32_t>(MAKELPARAM(low, high)));
}
// The signed coordinates of a mouse message's LParam.
constexpr int32_t GET_X_LPARAM(LPARAM l) {
    // The int16_t cast restores the sign: 0xFFFE becomes -2. LOWORD would give 65534, which is
    // wrong for a point left of the window during capture.
    return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF);
}
constexpr int32_t GET_Y_LPARAM(LPARAM l) {
    return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF);
}
constexpr uint32_t LOWORD(uintptr_t v) {
    return static_cast<uint32_t>(v) & 0xFFFF;
}
constexpr uint32_t HIWORD(uintptr_t v) {
    return (static_cast<uint32_t>(v) >> 16) & 0xFFFF;
}
// The delta is signed and sits in the high word: 0xFF880000 has the high word 0xFF88, which is
// -120, one notch back.
constexpr int32_t GET_WHEEL_DELTA_WPARAM(WPARAM w) {
    return static_cast<int16_t>(HIWORD(w));
}
// The low word holds the MK_ flags, so it is read unsigned.
constexpr uint32_t GET_KEYSTATE_WPARAM(WPARAM w) {
    return LOWORD(w);
}

} // namespace tvui
