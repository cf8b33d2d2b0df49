// The monitors of the display: bounds and work areas in screen pixels, the primary one, the
// screen's pixels per inch and the mouse position.
#pragma once

#include "geometry.h"

#include <vector>

namespace tvui {

struct TMonitor {
    TRect BoundsRect;
    TRect WorkareaRect;
    bool Primary = false;
};

std::vector<TMonitor> GetMonitors();
// The primary monitor, else the first.
TMonitor GetPrimaryMonitor();
// The monitor holding the point, else the nearest one.
TMonitor MonitorFromPoint(TPoint p);
// The screen's resolution (the X resources' or the toolkit's), 96 when it gives none.
int GetScreenPixelsPerInch();
TPoint GetCursorPos();

} // namespace tvui
