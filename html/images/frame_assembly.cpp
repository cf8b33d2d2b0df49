/*
 * Works on buffers of four bytes a pixel, with rows packed and no padding. A decoder calls Start
 * for a cleared canvas, then for each frame draws, names the changed areas with Touch and calls
 * Add, which copies only the bounding box of those areas out of the canvas; Finish hands the
 * result over. The composer goes the other way and replays the stored rectangles in order onto its
 * own canvas, so a shown frame depends on the ones before it.
 */
#include "frame_assembly.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zendra {

namespace {

// Whole rows the buffer really holds, so that clipping follows its size and not a claimed height.
// The division needs width >= 1, which both callers test first.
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
    // The destination's weight, scaled by 255. With sa 128, da 255, s 200 and d 100, keep is
    // 32385, oa is 255 and the colour is (25600 + 12700 + 127) / 255 = 150.
    unsigned keep = da * (255 - sa);
    unsigned oa = sa + (keep + 127) / 255;
    if (oa == 0) {
        std::memset(d, 0, 4);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        unsigned c = (s[k] * sa + d[k] * keep / 255 + oa / 2) / oa;
        // Rounding oa down can push the quotient past 255: sa 1, da 128 and both colours 255 give
        // 32831 / 128 = 256, which would wrap to 0 without the clamp.
        d[k] = uint8_t(std::min(c, 255u));
    }
    d[3] = uint8_t(oa);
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
    // A negative width would become a huge size_t in the memset; an empty row range just skips the
    // loop.
    if (left >= right)
        return;
    for (int64_t row = top; row < bottom; ++row)
        std::memset(buffer.data() + (size_t(row) * canvasWidth + size_t(left)) * 4, 0, size_t(right - left) * 4);
}

void RestoreFrameBytes(TZendraFrameBuffer &buffer, const TZendraFrameBuffer &saved) {
    if (!saved.empty() && saved.size() == buffer.size())
        std::memcpy(buffer.data(), saved.data(), saved.size());
}

bool TZendraFrameRecorder::Start(TZendraFrameBuffer &canvas, int32_t width, int32_t height, size_t budget) {
    Raw = {};
    Budget = budget;
    if (width < 1 || height < 1 || int64_t(width) * height > kMaxFramePixels) {
        Raw.Failure = TZendraFrameFailure::TooLarge;
        return false;
    }
    // The canvas is charged to the budget first, so Used stays within Budget after a successful
    // start and the subtraction in Add cannot wrap.
    Used = size_t(width) * size_t(height) * 4;
    if (Used > Budget) {
        Raw.Failure = TZendraFrameFailure::OverBudget;
        return false;
    }
    Raw.Width = width;
    Raw.Height = height;
    Left = Top = Right = Bottom = 0;
    return AllocFrameBuffer(canvas, width, height);
}

void TZendraFrameRecorder::Touch(int64_t x, int64_t y, int64_t w, int64_t h) {
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(x + std::max<int64_t>(w, 0), Raw.Width);
    const int64_t bottom = std::min<int64_t>(y + std::max<int64_t>(h, 0), Raw.Height);
    if (left >= right || top >= bottom)
        return;
    // An empty box is replaced, not merged, as its zero corner would stretch the result to the
    // canvas origin. Two real areas give their bounding box: (0,0)-(10,10) with (50,50)-(60,60)
    // becomes (0,0)-(60,60).
    if (Left >= Right || Top >= Bottom) {
        Left = left, Top = top, Right = right, Bottom = bottom;
        return;
    }
    Left = std::min(Left, left), Top = std::min(Top, top);
    Right = std::max(Right, right), Bottom = std::max(Bottom, bottom);
}

bool TZendraFrameRecorder::Add(const TZendraFrameBuffer &canvas, int32_t delay) {
    if (Raw.Frames.size() >= kMaxAnimationFrames || Raw.Failure != TZendraFrameFailure::None ||
        canvas.size() != size_t(Raw.Width) * size_t(Raw.Height) * 4)
        return false;
    TZendraRawAnimFrame frame;
    frame.Delay = delay;
    if (Left < Right && Top < Bottom) {
        frame.X = int32_t(Left), frame.Y = int32_t(Top);
        frame.Width = int32_t(Right - Left), frame.Height = int32_t(Bottom - Top);
    }
    const size_t bytes = size_t(frame.Width) * size_t(frame.Height) * 4;
    if (bytes > Budget - Used) {
        Raw.Failure = TZendraFrameFailure::OverBudget;
        return false;
    }
    try {
        frame.Pixels.resize(bytes);
        for (int32_t row = 0; row < frame.Height; ++row)
            std::memcpy(frame.Pixels.data() + size_t(row) * size_t(frame.Width) * 4,
                        canvas.data() + ((size_t(frame.Y) + size_t(row)) * size_t(Raw.Width) + size_t(frame.X)) * 4,
                        size_t(frame.Width) * 4);
        Raw.Frames.push_back(std::move(frame));
    } catch (const std::bad_alloc &) {
        Raw.Failure = TZendraFrameFailure::OverBudget;
        return false;
    }
    Used += bytes;
    Raw.Bytes += bytes;
    // Only a kept frame empties the box. Areas touched from here on, such as a disposal, belong to
    // the next frame.
    Left = Top = Right = Bottom = 0;
    return true;
}

void TZendraFrameRecorder::Finish(TZendraRawAnimation &raw, int32_t loopCount) {
    Raw.LoopCount = loopCount;
    raw = std::move(Raw);
    Raw = {};
}

const TZendraFrameBuffer &TZendraFrameComposer::Show(const TZendraRawAnimation &raw, int32_t index) {
    static const TZendraFrameBuffer kNone;
    if (index < 0 || size_t(index) >= raw.Frames.size())
        return kNone;
    const size_t canvasBytes = size_t(raw.Width) * size_t(raw.Height) * 4;
    // Going back, or a changed canvas size, restarts from a transparent canvas. Two animations of
    // equal size look the same here, so Release must come between them.
    if (index < Shown || Canvas.size() != canvasBytes) {
        Shown = -1;
        if (!AllocFrameBuffer(Canvas, raw.Width, raw.Height))
            return kNone;
    }
    for (int32_t i = Shown + 1; i <= index; ++i) {
        const TZendraRawAnimFrame &f = raw.Frames[size_t(i)];
        // Copied, not blended: the stored pixels are already composed, and transparent ones must
        // erase what the frame before left.
        CompositeFrame(Canvas, raw.Width, f.Pixels.data(), f.Pixels.size(), f.X, f.Y, f.Width, f.Height, false);
    }
    Shown = index;
    return Canvas;
}

void TZendraFrameComposer::Release() {
    TZendraFrameBuffer().swap(Canvas);
    Shown = -1;
}

void CompositeFrame(TZendraFrameBuffer &canvas, int32_t canvasWidth, const uint8_t *source, size_t sourceLength,
                    int32_t x, int32_t y, int32_t sourceWidth, int32_t sourceHeight, bool blend) {
    if (canvasWidth < 1 || sourceWidth < 1 || sourceHeight < 1 || !source)
        return;
    int64_t canvasRows = RowsOf(canvas, canvasWidth);
    int64_t sourceRows = std::min<int64_t>(sourceHeight, int64_t(sourceLength / (size_t(sourceWidth) * 4)));
    // Columns and rows cut off at the left and top. With x -3, sourceWidth 10 and canvasWidth 5,
    // three columns are skipped and min(10, 8) - 3 = 5 are drawn.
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
