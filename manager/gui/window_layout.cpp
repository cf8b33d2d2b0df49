/*
 * Converts sizes between 96 ppi units and the screen's, and checks saved window and column sizes
 * before they are used again.
 */
#include "window_layout.h"

#include <algorithm>

namespace mgr {

int32_t ScaleFrom96(int32_t value, int ppi) {
    // Adding half the divisor rounds to nearest: 27 at 120 ppi gives 34, and ScaleTo96 returns 27.
    // The 64-bit product cannot overflow.
    return static_cast<int32_t>((static_cast<int64_t>(value) * ppi + 48) / 96);
}

int32_t ScaleTo96(int32_t value, int ppi) {
    return ppi > 0 ? static_cast<int32_t>((static_cast<int64_t>(value) * 96 + ppi / 2) / ppi) : value;
}

tvui::TSize RestoredWindowSize(int32_t savedWidth, int32_t savedHeight, int32_t designedHeight, int ppi,
                               const tvui::TRect &workArea) {
    // The limits apply to the saved 96 ppi values. designedHeight is returned unscaled, so it must
    // already suit ppi.
    if (savedWidth < 480 || savedHeight < 240)
        return {ScaleFrom96(680, ppi), designedHeight};
    tvui::TSize size{ScaleFrom96(savedWidth, ppi), ScaleFrom96(savedHeight, ppi)};
    if (workArea.Width() > 0)
        size.Width = std::min(size.Width, workArea.Width());
    if (workArea.Height() > 0)
        size.Height = std::min(size.Height, workArea.Height());
    return size;
}

std::optional<std::vector<int32_t>> RestoredColumnWidths(const std::vector<int32_t> &saved, size_t columnCount,
                                                         int ppi) {
    if (saved.size() != columnCount)
        return std::nullopt;
    std::vector<int32_t> widths;
    for (int32_t width : saved) {
        // One width below 24 rejects the whole set, so columns are never restored in part.
        if (width < 24)
            return std::nullopt;
        widths.push_back(ScaleFrom96(width, ppi));
    }
    return widths;
}

} // namespace mgr
