// The abstract canvas every renderer draws on, and the pixel surface a canvas makes. Part of the
// operations are abstract, part have a fallback body here that a backend may replace, and part
// exist only here (the shared services: text-width and font caches, surfaces, tiling, gradient
// path fills, PNG and BMP export).
//
// Pixels handed to or read back from a canvas are 32 bits a pixel, rows top-down, bytes B, G, R, A,
// colour premultiplied by alpha. Coordinates are floats in CSS pixels of the current transform.
// No operation throws for bad input: it draws nothing and answers false, null or 0.
#pragma once

#include "border_geometry.h"
#include "css_gradient_layer.h"
#include "memory_stream.h"
#include "zendra_font.h"
#include "zendra_types.h"
#include "web_color.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zendra {

using TZendraFontHandle = uint64_t;
using TZendraImageHandle = uint64_t;
// One entry per line of a broken text: the byte offset where the line ends (exclusive).
using TZendraTextEnds = std::vector<int32_t>;

// The SVG document behind an SVG image; made by the SVG renderer.
class TZendraSvgCanvasRenderer;

// What a window's device context is to the canvas: a B,G,R,A premultiplied buffer the caller owns,
// rows top-down, that the view host presents once the frame is painted.
struct TZendraPixelTarget {
    uint8_t *Bits = nullptr;
    int32_t Width = 0, Height = 0, Stride = 0;
};
using TZendraDeviceContext = TZendraPixelTarget *;

// The largest pixel count of anything a canvas allocates from a size it is given.
constexpr int64_t kCanvasMaxPixels = 0x4000000;
// The largest font size in px a canvas makes a font of; glyphs above it are beyond what the
// rasteriser draws.
constexpr float kLargestFontSize = 10000;
// True for 0 < width, 0 < height and width x height within kCanvasMaxPixels.
bool CanvasSizeAllowed(int64_t width, int64_t height);

class TZendraSurface {
public:
    virtual ~TZendraSurface() = default;
    int32_t Width = 0, Height = 0, Stride = 0;

    // The top row's first pixel; null when making the surface failed.
    virtual uint8_t *GetBits() = 0;
    // Copies the surface into the rectangle of dc: blended over it, or copied when opaque
    // (stretched when the sizes differ).
    virtual void PresentSurface(TZendraDeviceContext dc, int32_t x, int32_t y, int32_t width, int32_t height,
                                bool opaque) = 0;
    virtual uintptr_t GetNativeDC() { return 0; }
    virtual uintptr_t GetNativeBitmap() { return 0; }
};

struct TZendraSharedFont {
    TZendraFontHandle Font = 0;
    TZendraFontMetrics Metrics;
};

class TZendraCanvas {
public:
    TZendraCanvas();
    TZendraCanvas(const TZendraCanvas &) = delete;
    TZendraCanvas &operator=(const TZendraCanvas &) = delete;
    // A backend's destructor calls ReleaseSharedFonts first, while its DeleteFont still works.
    virtual ~TZendraCanvas();

    int32_t CanvasId() const { return Id; }
    float Scale() const { return DrawingScale; }

    virtual float MeasureText(std::string_view text, TZendraFontHandle font) = 0;
    virtual void DeleteFont(TZendraFontHandle font) = 0;
    virtual std::unique_ptr<TZendraSurface> CreateSurface(int32_t width, int32_t height) { return nullptr; }
    // Ends the running capture's drawing and copies its picture into a buffer for FreePixels.
    virtual bool ReadPixels(uint8_t *&pixels, int32_t &width, int32_t &height, int32_t &stride);
    virtual void FreePixels(uint8_t *pixels) {}
    virtual void BeginPaint(TZendraDeviceContext dc) = 0;
    virtual void EndPaint() = 0;
    virtual float GetDeviceScale(TZendraDeviceContext dc) { return 1.0f; }
    virtual bool BeginSurfaceDraw(TZendraSurface *surface, float scale) { return false; }
    virtual void EndSurfaceDraw() {}
    virtual void ClearSurface(const TZendraWebColor &color) {}
    virtual void DrawSurface(TZendraSurface *surface, float x, float y, float width, float height, float opacity) {}
    virtual void SaveState() = 0;
    virtual void RestoreState() = 0;
    virtual void BeginOpacity(float opacity) {}
    virtual void EndOpacity() {}
    virtual void BeginMask(TZendraImageHandle mask, float x, float y, float width, float height) {}
    virtual void EndMask() {}
    // False: nothing was opened and EndBlendMode must not be called.
    virtual bool BeginBlendMode(int32_t mode) { return false; }
    virtual void EndBlendMode() {}
    void SetLineCapJoin(uint8_t cap, uint8_t join);
    void SetDashPattern(const std::vector<float> &dashes, float offset);
    void ClearDashPattern();
    virtual void PushClipBox(const TZendraPosition &rect, const TZendraBorderRadii &radii) = 0;
    virtual void FillRect(float x, float y, float width, float height, const TZendraWebColor &color) = 0;
    virtual void FillBox(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                         const TZendraWebColor &color) = 0;
    virtual void FillLinearGradient(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                                    const TZendraLinearGradientLayer &layer) = 0;
    virtual void FillRadialGradient(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                                    const TZendraRadialGradientLayer &layer) = 0;
    virtual void FillConicGradient(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                                   const TZendraConicGradientLayer &layer) = 0;
    // The four borders of the box rect (its border box); root is true for the document's root element.
    virtual void DrawBorders(const TZendraBorders &borders, const TZendraPosition &rect, bool root) = 0;
    // 0, with empty metrics, for a size that is negative, not finite or above kLargestFontSize.
    virtual TZendraFontHandle CreateFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics) = 0;
    virtual bool AddWebFont(const void *data, int32_t size, uint64_t &handle);
    virtual void RemoveWebFont(uint64_t handle) {}
    virtual void DrawText(std::string_view text, TZendraFontHandle font, const TZendraWebColor &color, float x, float y,
                          float width, float height) = 0;
    virtual bool BreakTextLines(std::string_view text, TZendraFontHandle font, float maxWidth, bool rightToLeft,
                                TZendraTextEnds &ends);
    virtual void DrawTextAt(std::string_view text, TZendraFontHandle font, const TZendraWebColor &color, float x,
                            float y, bool rightToLeft);
    virtual void DrawTextBaseline(std::string_view text, TZendraFontHandle font, const TZendraFontMetrics &metrics,
                                  const TZendraWebColor &color, float x, float baselineY);
    virtual void StrokeText(std::string_view text, TZendraFontHandle font, const TZendraFontMetrics &metrics,
                            const TZendraWebColor &color, float strokeWidth, float x, float baselineY) {}
    virtual float PointsToPixels(float points) = 0;
    virtual TZendraImageHandle LoadImageFile(const std::string &fileName) = 0;
    virtual TZendraImageHandle CreateImage(int32_t width, int32_t height, const uint8_t *pixels, int32_t stride) = 0;
    virtual void FreeImage(TZendraImageHandle image) = 0;
    virtual void GetImageSize(TZendraImageHandle image, float &width, float &height) = 0;
    virtual bool GetImageAspectRatio(TZendraImageHandle image, float &ratio);
    virtual void DrawImage(TZendraImageHandle image, float x, float y, float width, float height) = 0;
    virtual void DrawImageTiled(TZendraImageHandle image, float originX, float originY, float tileWidth,
                                float tileHeight, float areaX, float areaY, float areaWidth, float areaHeight);
    // Decodes a still image (PNG, JPEG, BMP, PNM) from the whole stream; 0 for no stream, an empty
    // one, an unknown or broken format and pictures beyond kCanvasMaxPixels.
    virtual TZendraImageHandle LoadImageFromStream(TStream *stream);
    // LoadImageFromStream of the file's bytes.
    TZendraImageHandle LoadImageFromFileStream(const std::string &fileName);
    // An image drawn from SVG source bytes: none on a canvas without an SVG renderer.
    virtual TZendraImageHandle LoadSvgImage(const void *data, int32_t size) { return 0; }
    virtual TZendraSvgCanvasRenderer *GetImageSvgDocument(TZendraImageHandle image) { return nullptr; }
    virtual bool BeginOffscreen(int32_t width, int32_t height) { return false; }
    virtual TZendraImageHandle EndOffscreen() { return 0; }
    virtual void GetTransformScale(float &sx, float &sy);
    virtual void BeginCapture(int32_t width, int32_t height, const TZendraWebColor &background) = 0;
    virtual void EndCapture() = 0;
    void SaveAsPng(TStream &stream);
    bool SaveAsPngFile(const std::string &fileName);
    void SaveAsBmp(TStream &stream);
    bool SaveAsBmpFile(const std::string &fileName);
    virtual void FillEllipse(float x, float y, float width, float height, const TZendraWebColor &color) = 0;
    virtual void DrawEllipse(float x, float y, float width, float height, const TZendraWebColor &color,
                             float lineWidth) = 0;
    virtual void DrawRect(float x, float y, float width, float height, const TZendraWebColor &color,
                          float lineWidth) = 0;
    // style: a border-style code, 2 dotted, 3 dashed, any other solid.
    virtual void DrawLine(float x1, float y1, float x2, float y2, const TZendraWebColor &color, float lineWidth,
                          uint8_t style) = 0;
    // points: x0, y0, x1, y1, ... up to and including lastIndex.
    virtual void DrawPolyline(const float *points, int32_t lastIndex, const TZendraWebColor &color,
                              float lineWidth) = 0;
    virtual void BeginPath() {}
    virtual void MoveTo(float x, float y) {}
    virtual void LineTo(float x, float y) {}
    virtual void CubicTo(float x1, float y1, float x2, float y2, float x, float y) {}
    virtual void ClosePath() {}
    virtual void FillPath(const TZendraWebColor &color, bool evenOdd) {}
    virtual void StrokePath(const TZendraWebColor &color, float width) {}
    virtual void FillAndStrokePath(const TZendraWebColor &fill, const TZendraWebColor &stroke, float width,
                                   bool evenOdd) {}
    virtual void DiscardPath() { BeginPath(); }
    virtual void ClipToPath(bool evenOdd) {}
    virtual void FillPathLinearGradient(const TZendraLinearGradientLayer &layer, bool evenOdd);
    virtual void FillPathRadialGradient(const TZendraRadialGradientLayer &layer, bool evenOdd);
    virtual void StrokePathLinearGradient(const TZendraLinearGradientLayer &layer, float width) { DiscardPath(); }
    virtual void StrokePathRadialGradient(const TZendraRadialGradientLayer &layer, float width) { DiscardPath(); }
    // Multiplies the current transform by x' = a x + c y + e, y' = b x + d y + f (applied to points first).
    virtual void ConcatTransform(float a, float b, float c, float d, float e, float f) {}
    virtual bool SupportsTransforms() { return true; }
    virtual void SetSize(int32_t width, int32_t height, float scale) {}
    void SetScale(float scale) { DrawingScale = scale; }

    // Shared services.
    TZendraFontHandle GetSharedFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics);
    void ReleaseFont(TZendraFontHandle font);
    float TextWidth(std::string_view text, TZendraFontHandle font);
    std::unique_ptr<TZendraSurface> MakeSurface(int32_t width, int32_t height);
    void FillRoundedRect(float x, float y, float width, float height, float radius, const TZendraWebColor &color);

protected:
    // Releases every shared font through DeleteFont; the backend's destructor runs it first.
    void ReleaseSharedFonts();

    uint8_t LineCap = 0, LineJoin = 0;
    std::vector<float> DashArray;
    float DashOffset = 0;

private:
    template <class Layer> void FillPathGradient(const Layer &layer, bool evenOdd);

    // A per-font dictionary of widths; TextWidth empties it at kWidthCacheLimit entries.
    using TWidthCache = std::unordered_map<std::string, float>;
    std::unordered_map<TZendraFontHandle, TWidthCache> WidthCache;
    std::unordered_map<std::string, TZendraSharedFont> SharedFonts;
    int32_t Id = 0;
    float DrawingScale = 1.0f;
};

constexpr size_t kWidthCacheLimit = 4096;

} // namespace zendra
