/*
 * Paints progress bars and meters by reading their attributes at each draw, so no parsed value can
 * go stale. Both get their rectangle from ControlCanvas, draw the track first and lay the fill
 * over it, with half the height as radius for rounded ends. The meter also forces its numbers into
 * order before it picks a colour.
 */
#include "zendra_el_bars.h"

#include <algorithm>

#include "bar_painting.h"
#include "form_control.h"
#include "number_attribute.h"
#include "zendra_canvas.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

const TZendraWebColor kTrack = Opaque(230, 230, 230);
const TZendraWebColor kGood = Opaque(84, 179, 40), kFair = Opaque(250, 196, 55), kPoor = Opaque(217, 83, 79);

} // namespace

std::unique_ptr<TZendraRenderItem> TZendraElBar::CreateRenderItem(TZendraRenderItem *parent) {
    return MakeControlBox(*this, parent);
}

void TZendraElProgress::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                             const TZendraRenderItem &item) {
    TZendraPosition r;
    TZendraCanvas *native = ControlCanvas(*this, item, x, y, clip, r);
    if (!native)
        return;
    const float radius = r.Height * 0.5f;
    DrawBarTrack(*native, r, radius, kTrack);
    float max = ReadNumberAttribute(*this, "max", 1);
    // Keeps the division below away from zero and from a negative maximum.
    if (max <= 0)
        max = 1;
    // Tells a missing value from a value of 0: the first shows stripes, the second an empty bar.
    bool read = false;
    const float value = ReadNumberAttribute(*this, "value", 0, read);
    if (read)
        DrawBarFill(*native, r, value / max, radius, kControlAccent);
    else
        DrawIndeterminateStripes(*native, r, kControlAccent);
}

void TZendraElMeter::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                          const TZendraRenderItem &item) {
    TZendraPosition r;
    TZendraCanvas *native = ControlCanvas(*this, item, x, y, clip, r);
    if (!native)
        return;
    const float min = ReadNumberAttribute(*this, "min", 0);
    // The order of these lines matters: std::clamp needs its lower bound to be no greater than its
    // upper one. Raising max to min, and fixing low before high uses it, guarantees that.
    const float max = std::max(ReadNumberAttribute(*this, "max", 1), min);
    const float value = std::clamp(ReadNumberAttribute(*this, "value", 0), min, max);
    const float low = std::clamp(ReadNumberAttribute(*this, "low", min), min, max);
    const float high = std::clamp(ReadNumberAttribute(*this, "high", max), low, max);
    const float optimum = std::clamp(ReadNumberAttribute(*this, "optimum", (min + max) / 2), min, max);
    const float radius = r.Height * 0.5f;
    DrawBarTrack(*native, r, radius, kTrack);
    // An empty range counts as an empty bar instead of dividing by zero; a value of 8 between 0
    // and 10 fills 0.8.
    const float fraction = min >= max ? 0 : (value - min) / (max - min);
    DrawBarFill(*native, r, fraction, radius, MeterColor(value, low, high, optimum));
}

// With low 3 and high 7, an optimum of 1 makes 2 good, 5 fair and 8 poor, and an optimum of 9
// reverses that. An optimum in the middle makes 5 good and both sides fair, so poor does not occur
// there.
TZendraWebColor MeterColor(float value, float low, float high, float optimum) {
    if (optimum < low)
        return value <= low ? kGood : value <= high ? kFair : kPoor;
    if (optimum <= high)
        return value >= low && value <= high ? kGood : kFair;
    return value >= high ? kGood : value >= low ? kFair : kPoor;
}

} // namespace zendra
