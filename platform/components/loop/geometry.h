// Points, sizes and rectangles in whole pixels, as the component library and Win32 give them:
// a rectangle holds Left and Top and excludes Right and Bottom.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tvui {

struct TPoint {
    int32_t X = 0, Y = 0;
    bool operator==(const TPoint &) const = default;
};

struct TSize {
    int32_t Width = 0, Height = 0;
    bool operator==(const TSize &) const = default;
};

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

    static TRect Bounds(int32_t x, int32_t y, int32_t width, int32_t height) { return {x, y, x + width, y + height}; }
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
    TRect Intersect(const TRect &r) const {
        TRect i{std::max(Left, r.Left), std::max(Top, r.Top), std::min(Right, r.Right), std::min(Bottom, r.Bottom)};
        return i.IsEmpty() ? TRect{} : i;
    }
    // The smallest rectangle holding both; an empty one adds nothing.
    TRect Union(const TRect &r) const {
        if (IsEmpty())
            return r;
        if (r.IsEmpty())
            return *this;
        return {std::min(Left, r.Left), std::min(Top, r.Top), std::max(Right, r.Right), std::max(Bottom, r.Bottom)};
    }
    TRect Offset(int32_t dx, int32_t dy) const { return {Left + dx, Top + dy, Right + dx, Bottom + dy}; }
    bool operator==(const TRect &) const = default;
};

} // namespace tvui
