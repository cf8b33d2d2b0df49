// Inside the window layer: what a custom control keeps on the toolkit's side.
#pragma once

#include "custom_control.h"
#include "native.h"

#include <bitset>

namespace tvui {

struct TScrollBarState {
    GtkWidget *Bar = nullptr;
    GtkAdjustment *Adjustment = nullptr;
    int32_t Min = 0, Max = 0;
    uint32_t Page = 0;
    int32_t Pos = 0, TrackPos = 0;
    bool Tracking = false;
};

struct TCustomControlState {
    GtkWidget *Frame = nullptr;
    GtkWidget *Grid = nullptr;
    GtkWidget *Area = nullptr;
    TScrollBarState Bars[2]; // SB_HORZ, SB_VERT
    GtkIMContext *Im = nullptr;
    GtkWidget *HintArea = nullptr; // the owner-drawn hint's widget
    THintInfo ShownHint;

    cairo_surface_t *Buffer = nullptr;
    int32_t BufferWidth = 0, BufferHeight = 0; // window pixels
    int BufferScale = 1;
    TRect Dirty;
    bool Redraw = true;
    bool Painting = false;

    // Double clicks are told apart here, as Win32 does: the same button again within the
    // double-click time and distance.
    guint LastButton = 0;
    guint32 LastPressTime = 0;
    double LastPressX = 0, LastPressY = 0;
    // The wheel's travel not yet sent, in 1/120 notches.
    double WheelY = 0, WheelX = 0;
    bool Captured = false;
    // Keys whose going down the control was told of: only those are told going up.
    std::bitset<256> KeysSent;
};

// The layer's own way into a custom control.
struct TCustomControlAccess {
    static TCustomControlState &State(TCustomControl &c) { return *c.State; }
    static bool HintInfo(TCustomControl &c, THintInfo &info) { return c.GetHintInfo(info); }
    static void PaintHint(TCustomControl &c, const TPaintStruct &p, const THintInfo &info) { c.PaintHint(p, info); }
};

// The flags of the mouse messages' WParam from a GDK state.
WPARAM MouseKeysFromState(guint state);

// Connects the drawing area's input signals (custom_control_input.cpp).
void ConnectCustomControlInput(TCustomControl &control, TCustomControlState &state);
// Makes the scroll bars and connects them (custom_control_scroll.cpp).
void CreateScrollBars(TCustomControl &control, TCustomControlState &state);
void ReleaseCapture(TCustomControlState &state);

} // namespace tvui
