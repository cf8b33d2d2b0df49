/*
 * Carries out the arithmetic of the value records: rectangle tests and edge changes, the font
 * shifts, and a scan for control bytes. Rectangles are stored as origin plus size, so a change to
 * the left or top edge has to correct the size as well.
 */
#include "zendra_types.h"

#include <algorithm>
#include <cmath>

namespace zendra {

TZendraPointF MakePointF(float x, float y) {
    return {x, y};
}
TZendraSizeF MakeSizeF(float width, float height) {
    return {width, height};
}

void TZendraPosition::Init(float x, float y, float width, float height) {
    X = x, Y = y, Width = width, Height = height;
}

bool TZendraPosition::Intersects(const TZendraPosition &other) const {
    return X <= other.Right() && other.X <= Right() && Y <= other.Bottom() && other.Y <= Bottom();
}

bool TZendraPosition::Contains(float px, float py) const {
    return X <= px && px < Right() && Y <= py && py < Bottom();
}

void TZendraPosition::SetOrigin(float x, float y) {
    X = x, Y = y;
}

TZendraPosition &TZendraPosition::Round() {
    // nearbyint rounds ties to even under the default rounding mode; std::round would not.
    float right = std::nearbyint(X + Width);
    float bottom = std::nearbyint(Y + Height);
    // The far edges are taken before X and Y change. With X 0.4 and Width 1.2 the right edge 1.6
    // becomes 2 and X becomes 0, so Width is 2; rounding it alone would give 1.
    X = std::nearbyint(X);
    Y = std::nearbyint(Y);
    Width = right - X;
    Height = bottom - Y;
    return *this;
}

void TZendraPosition::Inflate(const TZendraMargins &m) {
    X -= m.Left, Y -= m.Top;
    Width += m.Left + m.Right, Height += m.Top + m.Bottom;
}

void TZendraPosition::Deflate(const TZendraMargins &m) {
    X += m.Left, Y += m.Top;
    Width -= m.Left + m.Right, Height -= m.Top + m.Bottom;
}

void TZendraFontMetrics::ComputeShifts() {
    SubShift = Ascent * 0.25f;
    SuperShift = Ascent * 0.35f;
}

bool IsBinaryContent(std::string_view text) {
    std::string_view head = text.substr(0, std::min<size_t>(text.size(), 4096));
    return std::any_of(head.begin(), head.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 128 up would be negative and count as below 9.
        auto b = static_cast<unsigned char>(c);
        return b < 9 || (b >= 14 && b <= 31);
    });
}

} // namespace zendra
