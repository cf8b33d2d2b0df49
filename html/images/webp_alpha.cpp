#include "webp_alpha.h"
#include "webp_lossless.h"

namespace zendra {

namespace {

enum { kAlphaRaw = 0, kAlphaLossless = 1 };

// The green bytes of a lossless stream without its header: the filtered plane.
bool DecodeLosslessAlpha(const uint8_t *data, size_t size, int32_t width, int32_t height, std::vector<uint8_t> &plane) {
    TLosslessDecoder decoder;
    decoder.Reader.Init(data, size);
    std::vector<uint32_t> argb;
    if (!decoder.DecodeLosslessImage(width, height, argb))
        return false;
    plane.resize(argb.size());
    for (size_t i = 0; i < argb.size(); ++i)
        plane[i] = uint8_t(argb[i] >> 8);
    return true;
}

uint8_t GradientPredict(int left, int top, int topLeft) {
    int v = left + top - topLeft;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

void UnfilterAlphaPlane(int filter, const uint8_t *source, uint8_t *destination, int32_t width, int32_t height) {
    const uint8_t *above = nullptr;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *in = source + size_t(y) * size_t(width);
        uint8_t *out = destination + size_t(y) * size_t(width);
        if (filter == kAlphaFilterNone) {
            for (int32_t x = 0; x < width; ++x)
                out[x] = in[x];
        } else if (filter == kAlphaFilterHorizontal || !above) {
            out[0] = uint8_t(in[0] + (above ? above[0] : 0));
            for (int32_t x = 1; x < width; ++x)
                out[x] = uint8_t(in[x] + out[x - 1]);
        } else if (filter == kAlphaFilterVertical) {
            for (int32_t x = 0; x < width; ++x)
                out[x] = uint8_t(in[x] + above[x]);
        } else {
            out[0] = uint8_t(in[0] + above[0]);
            for (int32_t x = 1; x < width; ++x)
                out[x] = uint8_t(in[x] + GradientPredict(out[x - 1], above[x], above[x - 1]));
        }
        above = out;
    }
}

bool DecodeAlphaChunk(const uint8_t *payload, size_t size, int32_t width, int32_t height, std::vector<uint8_t> &plane) {
    plane.clear();
    if (!payload || size == 0 || width < 1 || height < 1 || int64_t(width) * height > kMaxWebPPixels)
        return false;
    const int compression = payload[0] & 3, filter = (payload[0] >> 2) & 3;
    const size_t pixels = size_t(width) * size_t(height);
    if (compression == kAlphaLossless) {
        if (size < 2 || !DecodeLosslessAlpha(payload + 1, size - 1, width, height, plane)) {
            plane.clear();
            return false;
        }
        if (filter != kAlphaFilterNone)
            UnfilterAlphaPlane(filter, plane.data(), plane.data(), width, height);
        return true;
    }
    if (compression != kAlphaRaw || size - 1 < pixels)
        return false;
    plane.resize(pixels);
    UnfilterAlphaPlane(filter, payload + 1, plane.data(), width, height);
    return true;
}

} // namespace zendra
