#include "frame_assembly.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace zendra {

namespace {

int64_t RowsOf(const TZendraFrameBuffer &buffer, int32_t width) {
    return int64_t(buffer.size() / (size_t(width) * 4));
}

// Source pixel s over destination pixel d, both straight alpha.
void BlendOver(const uint8_t *s, uint8_t *d) {
    unsigned sa = s[3];
    if (sa == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        return;
    }
    if (sa == 0)
        return;
    unsigned da = d[3];
    unsigned keep = da * (255 - sa);
    unsigned oa = sa + (keep + 127) / 255;
    if (oa == 0) {
        std::memset(d, 0, 4);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        unsigned c = (s[k] * sa + d[k] * keep / 255 + oa / 2) / oa;
        d[k] = uint8_t(std::min(c, 255u));
    }
    d[3] = uint8_t(oa);
}

template <typename TPixels> bool PushFrame(TPixels &&pixels, int32_t delay, TZendraRawAnimFrameArray &frames) {
    size_t n = frames.size();
    if (n >= kMaxAnimationFrames)
        return false;
    if (n > 0 && pixels.size() > kAnimationFrameBudget / (n + 1))
        return false;
    try {
        frames.push_back(TZendraRawAnimFrame{std::forward<TPixels>(pixels), delay});
    } catch (const std::bad_alloc &) {
        frames.resize((n + 1) / 2);
        frames.shrink_to_fit();
        return false;
    }
    return true;
}

} // namespace

bool AllocFrameBuffer(TZendraFrameBuffer &buffer, int32_t width, int32_t height) {
    if (width < 1 || height < 1 || int64_t(width) * height > kMaxFramePixels)
        return false;
    buffer.assign(size_t(width) * size_t(height) * 4, 0);
    return true;
}

void CopyFrameBytes(const TZendraFrameBuffer &source, TZendraFrameBuffer &destination) {
    destination = source;
}

void ClearFrameRect(TZendraFrameBuffer &buffer, int32_t canvasWidth, int32_t canvasHeight, int32_t x, int32_t y,
                    int32_t w, int32_t h) {
    if (canvasWidth < 1 || w < 1 || h < 1)
        return;
    int64_t rows = std::min<int64_t>(canvasHeight, RowsOf(buffer, canvasWidth));
    int64_t left = std::max<int64_t>(0, x), right = std::min<int64_t>(canvasWidth, int64_t(x) + w);
    int64_t top = std::max<int64_t>(0, y), bottom = std::min<int64_t>(rows, int64_t(y) + h);
    if (left >= right)
        return;
    for (int64_t row = top; row < bottom; ++row)
        std::memset(buffer.data() + (size_t(row) * canvasWidth + size_t(left)) * 4, 0, size_t(right - left) * 4);
}

void RestoreFrameBytes(TZendraFrameBuffer &buffer, const TZendraFrameBuffer &saved) {
    if (!saved.empty() && saved.size() == buffer.size())
        std::memcpy(buffer.data(), saved.data(), saved.size());
}

bool AppendRawFrame(const TZendraFrameBuffer &pixels, int32_t delay, TZendraRawAnimFrameArray &frames) {
    return PushFrame(pixels, delay, frames);
}

bool AppendRawFrame(TZendraFrameBuffer &&pixels, int32_t delay, TZendraRawAnimFrameArray &frames) {
    bool kept = PushFrame(std::move(pixels), delay, frames);
    TZendraFrameBuffer().swap(pixels);
    return kept;
}

void CompositeFrame(TZendraFrameBuffer &canvas, int32_t canvasWidth, const uint8_t *source, size_t sourceLength,
                    int32_t x, int32_t y, int32_t sourceWidth, int32_t sourceHeight, bool blend) {
    if (canvasWidth < 1 || sourceWidth < 1 || sourceHeight < 1 || !source)
        return;
    int64_t canvasRows = RowsOf(canvas, canvasWidth);
    int64_t sourceRows = std::min<int64_t>(sourceHeight, int64_t(sourceLength / (size_t(sourceWidth) * 4)));
    int64_t skipColumns = x < 0 ? -int64_t(x) : 0, skipRows = y < 0 ? -int64_t(y) : 0;
    if (skipColumns >= sourceWidth || skipRows >= sourceRows || x >= canvasWidth || y >= canvasRows)
        return;
    int64_t columns = std::min<int64_t>(sourceWidth, canvasWidth - int64_t(x)) - skipColumns;
    int64_t rows = std::min<int64_t>(sourceRows, canvasRows - int64_t(y)) - skipRows;
    for (int64_t row = 0; row < rows; ++row) {
        const uint8_t *s = source + (size_t(skipRows + row) * sourceWidth + size_t(skipColumns)) * 4;
        uint8_t *d = canvas.data() + (size_t(y + skipRows + row) * canvasWidth + size_t(x + skipColumns)) * 4;
        if (!blend) {
            std::memcpy(d, s, size_t(columns) * 4);
            continue;
        }
        for (int64_t k = 0; k < columns; ++k)
            BlendOver(s + k * 4, d + k * 4);
    }
}

} // namespace zendra
