/*
 * Holds the parts of the canvas that do not depend on a backend. The fallback bodies either report
 * that an operation is unsupported, with their outputs reset, or express it through another
 * virtual call, as the text helpers do through DrawText. The shared services put caches and checks
 * in front of the backend: fonts by description, text widths by font, and surfaces by size. Font
 * handles tie the two caches together, so deletion goes through ReleaseFont, which drops the
 * widths along with the font.
 */
#include "zendra_canvas.h"

#include <atomic>

namespace zendra {

namespace {
// Atomic, so canvases made on different threads still get different ids. The first canvas gets 1.
std::atomic<int32_t> NextCanvasId{0};
} // namespace

bool CanvasSizeAllowed(int64_t width, int64_t height) {
    // Dividing gives the same answer as multiplying would: 8192 x 8192 is exactly the cap and
    // passes, while 8193 x 8192 fails because 67108864 / 8192 is 8192. The height test must come
    // first, as it keeps zero out of the division.
    return width > 0 && height > 0 && width <= kCanvasMaxPixels / height; // no product that can overflow
}

TZendraCanvas::TZendraCanvas() : Id(++NextCanvasId) {}

TZendraCanvas::~TZendraCanvas() = default;

void TZendraCanvas::ReleaseSharedFonts() {
    // The map is emptied before any font is deleted, so no released handle can be found in it
    // meanwhile. The clear is needed because a moved-from map has unspecified contents.
    auto fonts = std::move(SharedFonts);
    SharedFonts.clear();
    for (auto &[key, shared] : fonts)
        ReleaseFont(shared.Font);
}

bool TZendraCanvas::ReadPixels(uint8_t *&pixels, int32_t &width, int32_t &height, int32_t &stride) {
    pixels = nullptr;
    width = height = stride = 0;
    return false;
}

void TZendraCanvas::SetLineCapJoin(uint8_t cap, uint8_t join) {
    LineCap = cap;
    LineJoin = join;
}

void TZendraCanvas::SetDashPattern(const std::vector<float> &dashes, float offset) {
    DashArray = dashes;
    DashOffset = offset;
}

void TZendraCanvas::ClearDashPattern() {
    DashArray.clear();
    DashOffset = 0;
}

bool TZendraCanvas::AddWebFont(const void *data, int32_t size, uint64_t &handle) {
    handle = 0;
    return false;
}

// False with no line ends tells the caller that this canvas does not break text itself.
bool TZendraCanvas::BreakTextLines(std::string_view text, TZendraFontHandle font, float maxWidth, bool rightToLeft,
                                   TZendraTextEnds &ends) {
    ends.clear();
    return false;
}

void TZendraCanvas::DrawTextAt(std::string_view text, TZendraFontHandle font, const TZendraWebColor &color, float x,
                               float y, bool rightToLeft) {
    // The huge box stands for no limit on width or height, leaving x and y as the top left corner.
    DrawText(text, font, color, x, y, 1000000, 1000000);
}

void TZendraCanvas::DrawTextBaseline(std::string_view text, TZendraFontHandle font, const TZendraFontMetrics &metrics,
                                     const TZendraWebColor &color, float x, float baselineY) {
    // DrawText wants the top of the line, so the ascent is taken off: baseline 100 with ascent 12
    // draws from y 88.
    DrawText(text, font, color, x, baselineY - metrics.Ascent, 1000000, metrics.Height);
}

bool TZendraCanvas::GetImageAspectRatio(TZendraImageHandle image, float &ratio) {
    ratio = 0;
    return false;
}

void TZendraCanvas::GetTransformScale(float &sx, float &sy) {
    sx = sy = 1;
}

// Equal descriptions share one handle, which the canvas owns until ReleaseSharedFonts. Callers
// must not pass it to ReleaseFont: the entry would stay in SharedFonts and hand out a deleted
// font.
TZendraFontHandle TZendraCanvas::GetSharedFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics) {
    std::string key = MakeFontKey(description);
    auto found = SharedFonts.find(key);
    if (found == SharedFonts.end()) {
        TZendraSharedFont entry;
        entry.Font = CreateFont(description, entry.Metrics);
        if (entry.Font == 0) {
            metrics = entry.Metrics; // a failed creation is not cached: the next request tries again
            return 0;
        }
        found = SharedFonts.emplace(std::move(key), entry).first;
    }
    metrics = found->second.Metrics;
    return found->second.Font;
}

void TZendraCanvas::ReleaseFont(TZendraFontHandle font) {
    // Widths go with the font; otherwise a later font given the same handle value would be
    // measured with the old ones.
    WidthCache.erase(font);
    DeleteFont(font);
}

float TZendraCanvas::TextWidth(std::string_view text, TZendraFontHandle font) {
    TWidthCache &widths = WidthCache[font];
    if (auto found = widths.find(std::string(text)); found != widths.end())
        return found->second;
    float width = MeasureText(text, font);
    // Emptying the whole dictionary bounds memory without tracking use. It happens before the
    // insertion, so the new width is kept: the 4097th text leaves one entry.
    if (widths.size() >= kWidthCacheLimit)
        widths.clear();
    widths.emplace(std::string(text), width);
    return width;
}

// The size is checked before the backend sees it, and a surface without pixels is dropped, so a
// non-null result has bits to draw into.
std::unique_ptr<TZendraSurface> TZendraCanvas::MakeSurface(int32_t width, int32_t height) {
    if (!CanvasSizeAllowed(width, height))
        return nullptr;
    std::unique_ptr<TZendraSurface> surface = CreateSurface(width, height);
    if (surface && !surface->GetBits())
        surface.reset();
    return surface;
}

void TZendraCanvas::FillRoundedRect(float x, float y, float width, float height, float radius,
                                    const TZendraWebColor &color) {
    FillBox(x, y, width, height, TZendraBorderRadii::Uniform(radius), color);
}

namespace {
// This overload and the next let the FillPathGradient template pick the right fill from the
// layer's type.
void FillGradientBox(TZendraCanvas &canvas, float x, float y, float size, const TZendraLinearGradientLayer &layer) {
    canvas.FillLinearGradient(x, y, size, size, TZendraBorderRadii{}, layer);
}
void FillGradientBox(TZendraCanvas &canvas, float x, float y, float size, const TZendraRadialGradientLayer &layer) {
    canvas.FillRadialGradient(x, y, size, size, TZendraBorderRadii{}, layer);
}
} // namespace

// Fills a path by clipping to it and painting a gradient box over the clip. The clip is set before
// the layer's transform is added, so the transform bends only the gradient and not the path.
// Restoring the state removes both.
template <class Layer> void TZendraCanvas::FillPathGradient(const Layer &layer, bool evenOdd) {
    SaveState();
    ClipToPath(evenOdd);
    if (layer.HasTransform) {
        const TZendraMatrix &m = layer.Transform;
        ConcatTransform(m.A, m.B, m.C, m.D, m.E, m.F);
        // In the transformed space the box runs from -1 to 2, the unit square with a margin of one
        // unit all round. With A 200, C 0 and E 10 it spans x from -190 to 410.
        FillGradientBox(*this, -1, -1, 3, layer);
    } else {
        // Without a transform the box spans a million units each way from the origin, so in
        // practice the clip alone decides what is painted.
        FillGradientBox(*this, -1000000, -1000000, 2000000, layer);
    }
    RestoreState();
}

void TZendraCanvas::FillPathLinearGradient(const TZendraLinearGradientLayer &layer, bool evenOdd) {
    FillPathGradient(layer, evenOdd);
}

void TZendraCanvas::FillPathRadialGradient(const TZendraRadialGradientLayer &layer, bool evenOdd) {
    FillPathGradient(layer, evenOdd);
}

} // namespace zendra
