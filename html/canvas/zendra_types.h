// Small value records and enumerations that every part of the HTML engine passes around.
// Plain values: copied by assignment, no ownership; nothing here allocates or fails.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "css_length.h" // TZendraCssUnits

namespace zendra {

struct TZendraPointF {
    float X = 0, Y = 0;
};

struct TZendraSizeF {
    float Width = 0, Height = 0;
};

TZendraPointF MakePointF(float x, float y);
TZendraSizeF MakeSizeF(float width, float height);

// Side values in the order left, right, top, bottom (not the CSS order).
struct TZendraMargins {
    float Left = 0, Right = 0, Top = 0, Bottom = 0;

    float Width() const { return Left + Right; }
    float Height() const { return Top + Bottom; }
    void Clear() { *this = TZendraMargins{}; }
};

struct TZendraPosition {
    float X = 0, Y = 0, Width = 0, Height = 0;

    void Init(float x, float y, float width, float height);
    float Right() const { return X + Width; }
    float Bottom() const { return Y + Height; }
    // Closed rectangles: touching edges or corners intersect; NaN never does.
    bool Intersects(const TZendraPosition &other) const;
    // Half-open: the left and top edges are inside, the right and bottom ones outside.
    bool Contains(float px, float py) const;
    void SetOrigin(float x, float y);
    void Clear() { *this = TZendraPosition{}; }
    // Snaps to whole pixels (ties to even), keeping each edge where it would round alone.
    TZendraPosition &Round();
    void Inflate(const TZendraMargins &m);
    void Deflate(const TZendraMargins &m);
};

struct TZendraFontMetrics {
    float Size = 0;
    float Height = 0; // ascent + descent + line gap
    float Ascent = 0;
    float Descent = 0;
    float XHeight = 0;
    float ChWidth = 0;    // Size x 0.6
    float SubShift = 0;   // Ascent x 0.25
    float SuperShift = 0; // Ascent x 0.35
    bool Valid = false;

    float GetDescent() const { return Descent; }
    void ComputeShifts();
};

enum TZendraColorScheme : uint8_t { zcsAuto, zcsLight, zcsDark };

// Raised by the view for a text that IsBinaryContent rejects.
class EZendraBinaryContent : public std::runtime_error {
public:
    explicit EZendraBinaryContent(const std::string &message = "Binary content") : std::runtime_error(message) {}
};

// True when the first 4096 bytes hold a control byte other than tab, LF, VT, FF and CR.
bool IsBinaryContent(std::string_view text);

} // namespace zendra
