// The WebP lines of the image benchmark.
#pragma once

#include "image_fixtures.h"

// Lossy and lossless stills (photos, screenshots, a drawing with alpha) and an animation, made
// with ImageMagick, cwebp and img2webp in the folder, decoded by the engine and by libwebp to B, G, R, A.
void MeasureWebP(const zendra::test::TScratchFolder &folder);
