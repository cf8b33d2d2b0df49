// The drawing pieces of bars and sliders on a canvas: a rounded track, the filled part of a bar,
// the pill-shaped clip and the motionless stripes of a bar without a value.
#pragma once

#include "web_color.h"
#include "zendra_types.h"

namespace zendra {

class TZendraCanvas;

void DrawBarTrack(TZendraCanvas &canvas, const TZendraPosition &r, float radius, const TZendraWebColor &color);
// fraction of the width, at least two radii wide; nothing for a fraction of 0 or less.
void DrawBarFill(TZendraCanvas &canvas, const TZendraPosition &r, float fraction, float radius,
                 const TZendraWebColor &color);
void ClipToPill(TZendraCanvas &canvas, const TZendraPosition &r);
void DrawIndeterminateStripes(TZendraCanvas &canvas, const TZendraPosition &r, const TZendraWebColor &color);

} // namespace zendra
