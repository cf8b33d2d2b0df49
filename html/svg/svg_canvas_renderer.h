// The SVG renderer on the engine's canvas: the sink operations become canvas calls. The current
// path is kept as issued so that it can be painted twice (a fill, then a gradient stroke), and its
// bounds serve bounding-box paint units. Paint servers become canvas gradient layers and image
// tiles; one font and every loaded image are cached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "svg_renderer_base.h"
#include "zendra_canvas.h"

namespace zendra {

// Pattern guards: the offscreen tile's largest side in pixels, the most tiles drawn one by one,
// the most repetitions of a spread gradient, and the nesting of patterns inside pattern tiles.
inline constexpr int32_t kSvgPatternTilePixels = 4096;
inline constexpr double kSvgMaxPatternTiles = 100000;
inline constexpr int32_t kSvgMaxSpreadCopies = 256;
inline constexpr int32_t kSvgMaxPatternDepth = 3;

// True when the first markup of the bytes (after a byte-order mark, processing instructions,
// comments and declarations) is an svg element.
bool IsSvgData(const void *bytes, int32_t count);
// The image cache's key of a URL: the URL, or for a data URL above 256 characters its length
// and two hashes.
std::string MakeImageCacheKey(const std::string &url);
// The colour with its alpha times the opacity, rounded half to even.
TZendraWebColor ScaleAlpha(TZendraWebColor color, float opacity);

class TZendraSvgCanvasRenderer : public TZendraSvgRendererBase {
public:
    explicit TZendraSvgCanvasRenderer(TZendraCanvas *canvas) : Canvas(canvas) {}
    ~TZendraSvgCanvasRenderer() override;

    // Draws the loaded document scaled uniformly and centred in the rectangle, clipped to the
    // view box when the root's overflow is hidden.
    void RenderSvgToRect(float x, float y, float width, float height);

    void MoveTo(float x, float y) override;
    void LineTo(float x, float y) override;
    void CubicTo(float x1, float y1, float x2, float y2, float x, float y) override;
    void ClosePath() override;
    void SaveState() override;
    void RestoreState() override;
    void ApplyTransform(const TZendraMatrix &matrix) override;
    void FillStrokePath(const TZendraSvgState &state) override;
    void BeginGroup(float opacity) override;
    void EndGroup() override;
    void ClipToPath(bool evenOdd) override;
    void BeginMask(const std::string &imageUrl, float x, float y, float width, float height) override;
    void EndMask() override;
    void DrawText(std::string_view text, float x, float y, const TZendraSvgState &state) override;
    float MeasureText(std::string_view text, const TZendraSvgState &state) override;
    void DrawImage(const std::string &url, float x, float y, float width, float height) override;
    void ReleaseImages() override;
    void Clear() override;

    // The image of a URL through the cache; 0 when it cannot be loaded.
    TZendraImageHandle GetCachedImage(const std::string &url);

private:
    enum class TPathOp : uint8_t { MoveTo, LineTo, CurveTo, ClosePath };
    struct TPathEntry {
        TPathOp Op;
        float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0;
    };
    struct TPathBounds {
        float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
        bool Valid = false;
    };

    void ExtendBounds(float x, float y);
    void ResetPath();
    void ReplayPath();
    void FillPathWithGradient(const TZendraSvgState &state, bool evenOdd);
    void StrokePathWithGradient(const TZendraSvgState &state);
    void PaintWithGradient(const TZendraSvgState &state, bool stroke, bool evenOdd);
    void PaintPatternFill(const TZendraSvgState &state, bool evenOdd);
    void RenderPatternTiles(const TZendraSvgPatternInfo &info, float tx, float ty, float tw, float th,
                            double firstColumn, double firstRow, double columns, double rows);
    void DrawPatternImage(const TZendraSvgPatternInfo &info, TZendraImageHandle image, float tx, float ty, float tw,
                          float th, float bx, float by, float bw, float bh, double firstColumn, double firstRow,
                          double columns, double rows);
    bool EnsureFont(const TZendraSvgState &state);
    void ReleaseFont();

    TZendraCanvas *Canvas = nullptr;
    TZendraFontHandle Font = 0;
    TZendraFontMetrics FontMetrics;
    std::string FontFamily;
    float FontSize = 0;
    int32_t FontWeight = 0;
    bool FontItalic = false;
    TPathBounds Bounds;
    std::unique_ptr<std::unordered_map<std::string, TZendraImageHandle>> ImageCache;
    int32_t PatternDepth = 0;
    double EnclosingTiles = 1;   // tiles drawn one by one of the patterns being rendered
    std::vector<bool> MaskStack; // whether each open BeginMask reached the canvas
    std::vector<TPathEntry> PathEntries;
};

} // namespace zendra
