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

enum TZendraElementFloat : uint8_t { efNone, efLeft, efRight };
enum TZendraElementClear : uint8_t { ecNone, ecLeft, ecRight, ecBoth };
enum TZendraColorScheme : uint8_t { zcsAuto, zcsLight, zcsDark };

class TZendraRenderItem; // owned by layout

struct TZendraFloatedBox {
    TZendraPosition Rect; // margin box in the formatting context's coordinates
    TZendraElementFloat Float = efNone;
    TZendraElementClear Clear = ecNone;
    TZendraRenderItem *Box = nullptr; // not owned
    int32_t Sequence = 0;             // floats at or above a number are dropped when layout restarts there
    float Extra = 0;                  // kept for layout with the float
};

// A value whose Kind the holder defines (see TZendraContainingBlock and the flex layout).
struct TZendraTypedValue {
    float Value = 0;
    uint8_t Kind = 0;

    void Clear() { Value = 0, Kind = 0; }
    void Init(float value, uint8_t kind) { Value = value, Kind = kind; }
    void SetFixed(float value) { Value = value, Kind = 1; }
    void SetAuto(float value) { Value = value, Kind = 0; }
    float GetValue() const { return Value; }
    uint8_t GetKind() const { return Kind; }
    // Kind 1 is an offset from the start; any other kind one from the end of extent.
    float GetOffset(float extent) const { return Kind == 1 ? Value : extent - Value; }
    void Update(float a, float b);
    void LimitAuto(float &limit) const;
};

TZendraTypedValue MakeTypedValue(float value, uint8_t kind);

// Containing-block kinds and flags.
constexpr uint8_t kTypedDefinite = 0, kTypedIndefinite = 2, kTypedNoLimit = 3;
constexpr uint32_t kCbWidthImposed = 1, kCbHeightImposed = 2, kCbMeasuring = 4;

struct TZendraContainingBlock {
    TZendraTypedValue Width, InnerWidth, MinWidth, MaxWidth;
    TZendraTypedValue Height, MinHeight, MaxHeight;
    int32_t Depth = 0;
    uint32_t Flags = 0;

    void Init();
    // target := this with a new width; Width - InnerWidth is kept, only the measuring flag inherits.
    void WithWidth(TZendraContainingBlock &target, float width, uint32_t flags) const;
    void WithSize(TZendraContainingBlock &target, float width, float height, uint32_t flags) const;
};

struct TZendraFloatCache {
    float Y = 0, Edge = 0;
    bool Valid = false;
    bool Open = false; // no float narrows the line at Y

    void Clear() { *this = TZendraFloatCache{}; }
    void Invalidate() { Valid = false, Open = false; }
    void Store(float y, float edge) { Y = y, Edge = edge, Valid = true; }
};

// Raised by the view for a text that IsBinaryContent rejects.
class EZendraBinaryContent : public std::runtime_error {
public:
    explicit EZendraBinaryContent(const std::string &message = "Binary content") : std::runtime_error(message) {}
};

// True when the first 4096 bytes hold a control byte other than tab, LF, VT, FF and CR.
bool IsBinaryContent(std::string_view text);

} // namespace zendra
