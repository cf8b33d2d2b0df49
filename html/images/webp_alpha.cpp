/*
 * Rebuilds an alpha plane from a chunk whose first byte packs the compression method and the
 * filter. Raw data is unfiltered from the payload straight into the plane, while lossless data is
 * decoded into the plane first and then unfiltered in place. Both paths work from the top row
 * down, since a row may be predicted from the finished row above it.
 */
#include "webp_alpha.h"
#include "webp_lossless.h"

#include <cstring>

namespace zendra {

namespace {

enum { kAlphaRaw = 0, kAlphaLossless = 1 };

uint8_t GradientPredict(int left, int top, int topLeft) {
    int v = left + top - topLeft;
    // The prediction is clamped, not wrapped: 250 + 20 - 5 = 265 predicts 255.
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The green bytes of a lossless stream without its header are the filtered plane.
bool DecodeLosslessAlpha(const uint8_t *data, size_t size, int filter, int32_t width, int32_t height,
                         std::vector<uint8_t> &plane) {
    TLosslessDecoder decoder;
    decoder.Reader.Init(data, size);
    if (!decoder.DecodeLosslessGreen(width, height, plane))
        return false;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = plane.data() + size_t(y) * size_t(width);
        UnfilterAlphaRow(filter, row, y > 0 ? row - width : nullptr, row, width);
    }
    return true;
}

} // namespace

void UnfilterAlphaRow(int filter, const uint8_t *in, const uint8_t *above, uint8_t *out, int32_t width) {
    if (filter == kAlphaFilterNone) {
        if (in != out)
            std::memcpy(out, in, size_t(width));
    } else if (filter == kAlphaFilterHorizontal || !above) {
        // A first row with any filter but none lands here and starts from 0. Later horizontal rows
        // start from the first byte above.
        out[0] = uint8_t(in[0] + (above ? above[0] : 0));
        for (int32_t x = 1; x < width; ++x)
            out[x] = uint8_t(in[x] + out[x - 1]);
    } else if (filter == kAlphaFilterVertical) {
        for (int32_t x = 0; x < width; ++x)
            out[x] = uint8_t(in[x] + above[x]);
    } else {
        // The first column has no left neighbour, so it is predicted from above alone.
        out[0] = uint8_t(in[0] + above[0]);
        for (int32_t x = 1; x < width; ++x)
            out[x] = uint8_t(in[x] + GradientPredict(out[x - 1], above[x], above[x - 1]));
    }
}

bool DecodeAlphaChunk(const uint8_t *payload, size_t size, int32_t width, int32_t height, std::vector<uint8_t> &plane) {
    plane.clear();
    if (!payload || size == 0 || width < 1 || height < 1 || int64_t(width) * height > kMaxWebPPixels)
        return false;
    // A first byte of 0x09 gives compression 1, lossless, and filter 2, vertical.
    const int compression = payload[0] & 3, filter = (payload[0] >> 2) & 3;
    const size_t pixels = size_t(width) * size_t(height);
    if (compression == kAlphaLossless) {
        if (size < 2 || !DecodeLosslessAlpha(payload + 1, size - 1, filter, width, height, plane)) {
            plane.clear();
            return false;
        }
        return true;
    }
    // size is at least 1 here, so the subtraction cannot wrap. Bytes beyond one per pixel are
    // ignored.
    if (compression != kAlphaRaw || size - 1 < pixels)
        return false;
    plane.resize(pixels);
    for (int32_t y = 0; y < height; ++y) {
        const size_t at = size_t(y) * size_t(width);
        UnfilterAlphaRow(filter, payload + 1 + at, y > 0 ? plane.data() + at - size_t(width) : nullptr,
                         plane.data() + at, width);
    }
    return true;
}

} // namespace zendra
