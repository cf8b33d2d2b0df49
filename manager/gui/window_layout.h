// The main window's saved size and column widths, kept at 96 DPI and scaled to the window's
// resolution when applied.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "components/loop/geometry.h"

namespace mgr {

int32_t ScaleFrom96(int32_t value, int ppi);
int32_t ScaleTo96(int32_t value, int ppi);

// The window's size at ppi: a saved width below 480 or height below 240 gives the width 680
// (scaled) and the designed height; else the saved size scaled, each capped to the work area.
tvui::TSize RestoredWindowSize(int32_t savedWidth, int32_t savedHeight, int32_t designedHeight, int ppi,
                               const tvui::TRect &workArea);
// The column widths at ppi when every saved one can be used: as many as the columns and each at
// least 24; nothing when the columns are to size to their headers instead.
std::optional<std::vector<int32_t>> RestoredColumnWidths(const std::vector<int32_t> &saved, size_t columnCount,
                                                         int ppi);

} // namespace mgr
