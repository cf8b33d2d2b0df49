// The value records layout passes between its formatting steps: float and clear keywords, the
// floats a formatting context holds, typed values, the containing block and the float cache.
// Plain values: copied by assignment, no ownership.
#pragma once

#include <cstdint>

#include "zendra_types.h"

namespace zendra {

enum TZendraElementFloat : uint8_t { efNone, efLeft, efRight };
enum TZendraElementClear : uint8_t { ecNone, ecLeft, ecRight, ecBoth };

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

} // namespace zendra
