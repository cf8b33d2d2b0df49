// The WebP lines of the image benchmark.
#pragma once

#include "image_fixtures.h"

// Lossy and lossless stills and an animation, made from the corpus's photo and screenshot (in the
// folder) with cwebp and img2webp, decoded by the engine and by libwebp to B, G, R, A.
void MeasureWebP(const zendra::test::TScratchFolder &folder);
