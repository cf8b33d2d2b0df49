// The canvas on cairo (over pixman) with pango text: the system's one drawing backend. It draws
// into B,G,R,A premultiplied buffers, rows top-down: a window's buffer between BeginPaint and
// EndPaint, or a surface, an offscreen picture or a capture.
#pragma once

#include "float_guard.h"
#include "font_system.h"
#include "zendra_canvas.h"

#include <cairo.h>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zendra {

struct TZendraCairoFont;
struct TZendraCairoImage;

// A surface whose pixels a cairo image surface owns.
class TZendraCairoSurface : public TZendraSurface {
public:
    TZendraCairoSurface(int32_t width, int32_t height);
    ~TZendraCairoSurface() override;
    uint8_t *GetBits() override;
    void PresentSurface(TZendraDeviceContext dc, int32_t x, int32_t y, int32_t width, int32_t height,
                        bool opaque) override;
    cairo_surface_t *Native() const { return Image; }

private:
    cairo_surface_t *Image = nullptr;
};

// Where a target can be lost: binding a window's buffer, or ending its frame.
enum class TZendraTargetCall { Bind, EndDraw };

class TZendraCairoCanvas : public TZendraCanvas {
public:
    TZendraCairoCanvas();
    ~TZendraCairoCanvas() override;

    // Software targets are never lost; a test hook answers true to make a call report the loss.
    void SetTargetLossHook(std::function<bool(TZendraTargetCall)> hook) { TargetLossHook = std::move(hook); }
    // How often the target's resources were made again after a loss or a failed frame.
    int32_t TargetResets() const { return Resets; }
    int32_t LayerDepth() const { return Layers; }
    int32_t StateDepth() const { return States; }
    // Each edge rounded to the device pixel grid of the drawing scale (ties to even).
    TZendraPosition SnapRect(float x, float y, float width, float height) const;

    float MeasureText(std::string_view text, TZendraFontHandle font) override;
    void DeleteFont(TZendraFontHandle font) override;
    std::unique_ptr<TZendraSurface> CreateSurface(int32_t width, int32_t height) override;
    bool ReadPixels(uint8_t *&pixels, int32_t &width, int32_t &height, int32_t &stride) override;
    void FreePixels(uint8_t *pixels) override;
    void BeginPaint(TZendraDeviceContext dc) override;
    void EndPaint() override;
    bool BeginSurfaceDraw(TZendraSurface *surface, float scale) override;
    void EndSurfaceDraw() override;
    void ClearSurface(const TZendraWebColor &color) override;
    void DrawSurface(TZendraSurface *surface, float x, float y, float width, float height, float opacity) override;
    void SaveState() override;
    void RestoreState() override;
    void BeginOpacity(float opacity) override;
    void EndOpacity() override;
    void BeginMask(TZendraImageHandle mask, float x, float y, float width, float height) override;
    void EndMask() override;
    void PushClipBox(const TZendraPosition &rect, const TZendraBorderRadii &radii) override;
    void FillRect(float x, float y, float width, float height, const TZendraWebColor &color) override;
    void FillBox(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                 const TZendraWebColor &color) override;
    void FillLinearGradient(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                            const TZendraLinearGradientLayer &layer) override;
    void FillRadialGradient(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                            const TZendraRadialGradientLayer &layer) override;
    void FillConicGradient(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                           const TZendraConicGradientLayer &layer) override;
    void DrawBorders(const TZendraBorders &borders, const TZendraPosition &rect, bool root) override;
    TZendraFontHandle CreateFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics) override;
    bool AddWebFont(const void *data, int32_t size, uint64_t &handle) override;
    void RemoveWebFont(uint64_t handle) override;
    void DrawText(std::string_view text, TZendraFontHandle font, const TZendraWebColor &color, float x, float y,
                  float width, float height) override;
    bool BreakTextLines(std::string_view text, TZendraFontHandle font, float maxWidth, bool rightToLeft,
                        TZendraTextEnds &ends) override;
    void DrawTextAt(std::string_view text, TZendraFontHandle font, const TZendraWebColor &color, float x, float y,
                    bool rightToLeft) override;
    void DrawTextBaseline(std::string_view text, TZendraFontHandle font, const TZendraFontMetrics &metrics,
                          const TZendraWebColor &color, float x, float baselineY) override;
    void StrokeText(std::string_view text, TZendraFontHandle font, const TZendraFontMetrics &metrics,
                    const TZendraWebColor &color, float strokeWidth, float x, float baselineY) override;
    float PointsToPixels(float points) override;
    TZendraImageHandle LoadImageFile(const std::string &fileName) override;
    TZendraImageHandle CreateImage(int32_t width, int32_t height, const uint8_t *pixels, int32_t stride) override;
    void FreeImage(TZendraImageHandle image) override;
    void GetImageSize(TZendraImageHandle image, float &width, float &height) override;
    void DrawImage(TZendraImageHandle image, float x, float y, float width, float height) override;
    TZendraImageHandle LoadSvgImage(const void *data, int32_t size) override;
    TZendraSvgCanvasRenderer *GetImageSvgDocument(TZendraImageHandle image) override;
    void DrawImageTiled(TZendraImageHandle image, float originX, float originY, float tileWidth, float tileHeight,
                        float areaX, float areaY, float areaWidth, float areaHeight) override;
    bool BeginOffscreen(int32_t width, int32_t height) override;
    TZendraImageHandle EndOffscreen() override;
    void GetTransformScale(float &sx, float &sy) override;
    void BeginCapture(int32_t width, int32_t height, const TZendraWebColor &background) override;
    void EndCapture() override;
    void FillEllipse(float x, float y, float width, float height, const TZendraWebColor &color) override;
    void DrawEllipse(float x, float y, float width, float height, const TZendraWebColor &color,
                     float lineWidth) override;
    void DrawRect(float x, float y, float width, float height, const TZendraWebColor &color, float lineWidth) override;
    void DrawLine(float x1, float y1, float x2, float y2, const TZendraWebColor &color, float lineWidth,
                  uint8_t style) override;
    void DrawPolyline(const float *points, int32_t lastIndex, const TZendraWebColor &color, float lineWidth) override;
    void BeginPath() override;
    void MoveTo(float x, float y) override;
    void LineTo(float x, float y) override;
    void CubicTo(float x1, float y1, float x2, float y2, float x, float y) override;
    void ClosePath() override;
    void FillPath(const TZendraWebColor &color, bool evenOdd) override;
    void StrokePath(const TZendraWebColor &color, float width) override;
    void FillAndStrokePath(const TZendraWebColor &fill, const TZendraWebColor &stroke, float width,
                           bool evenOdd) override;
    void DiscardPath() override;
    void ClipToPath(bool evenOdd) override;
    void FillPathLinearGradient(const TZendraLinearGradientLayer &layer, bool evenOdd) override;
    void FillPathRadialGradient(const TZendraRadialGradientLayer &layer, bool evenOdd) override;
    void StrokePathLinearGradient(const TZendraLinearGradientLayer &layer, float width) override;
    void StrokePathRadialGradient(const TZendraRadialGradientLayer &layer, float width) override;
    void ConcatTransform(float a, float b, float c, float d, float e, float f) override;
    void SetSize(int32_t width, int32_t height, float scale) override;

private:
    // Opacity groups and masks each hold a picture of the target: their nesting stops here, and
    // a deeper one draws without its effect. Saves and clips nest however deep.
    static constexpr int32_t kGroupLimit = 64;

    enum class TPop : uint8_t { Nothing, Restore, Opacity, Mask };
    struct TLayer {
        uint8_t Kind = 0; // 0 nothing pushed, 1 axis-aligned clip, 2 geometric clip or group
        TPop Pop = TPop::Nothing;
        float Opacity = 1;
        cairo_pattern_t *Mask = nullptr;
    };
    struct TState {
        cairo_matrix_t Transform;
        int32_t LayerDepth = 0;
    };
    enum class TFrameKind : uint8_t { Paint, Surface, Offscreen, Capture };
    // The target being drawn and the stack floors that keep an outer frame's states and layers.
    struct TFrame {
        TFrameKind Kind = TFrameKind::Paint;
        cairo_surface_t *Target = nullptr;
        cairo_t *Cr = nullptr;
        int32_t Width = 0, Height = 0;
        int32_t StateFloor = 0, LayerFloor = 0;
        cairo_matrix_t Transform;
        bool TransformUsable = true;
        float Scale = 1;
    };
    enum class TPathOp : uint8_t { Move, Line, Cubic, Close };
    struct TPathSegment {
        TPathOp Op;
        float P[6];
    };

    // Painting cycle and targets.
    bool BindPaintTarget();
    void StartFrame(TFrameKind kind, cairo_surface_t *target, int32_t width, int32_t height, float scale);
    void FinishFrame();
    // Surfaces and offscreen pictures each have one level: true while one of that kind is drawn.
    bool DrawingInto(TFrameKind kind) const;
    bool Drawable() const { return Cr != nullptr && TransformUsable; }
    void ApplyTransform();
    void SetTransform(const cairo_matrix_t &m);
    TZendraCairoImage *FindImage(TZendraImageHandle image) const;
    TZendraImageHandle LoadSvgFile(const std::string &fileName);
    // Destroys the SVG images' documents while the canvas they draw on is whole.
    void ReleaseSvgImages();
    TZendraImageHandle AddImage(cairo_surface_t *surface);
    void PaintSurfaceInto(cairo_surface_t *source, int32_t sw, int32_t sh, float x, float y, float w, float h,
                          double opacity);

    // States and layers.
    bool CanPushLayer() const { return Cr != nullptr; }
    bool CanPushGroup() const { return Cr != nullptr && Groups < kGroupLimit; }
    void PushLayerKind(const TLayer &layer);
    void PopLayer();
    void PopAllLayers();
    void PushGeometryClip(bool evenOdd);

    // Shapes and paths.
    void SetColor(const TZendraWebColor &color);
    void RectPath(const TZendraPosition &r);
    void RoundedRectPath(float x, float y, float w, float h, const TZendraBorderRadii &radii);
    void BoxPath(float x, float y, float w, float h, const TZendraBorderRadii &radii);
    void EllipsePath(float x, float y, float w, float h);
    void ApplyStrokeStyle(float width);
    bool EmitPath(bool evenOdd);
    void ResetPath();
    void EnsureFigure();
    cairo_pattern_t *LinearPattern(const TZendraLinearGradientLayer &layer, bool withTransform) const;
    cairo_pattern_t *RadialPattern(const TZendraRadialGradientLayer &layer, bool withTransform) const;
    void FillWithPattern(cairo_pattern_t *pattern);
    void StrokeWithPattern(cairo_pattern_t *pattern, float width);

    // Borders.
    void BorderRingPath(const TZendraBorders &borders, const TZendraPosition &box, float outer, float inner);
    void DrawBorderRing(const TZendraBorders &borders, const TZendraPosition &box, const TZendraBorderSide &side);
    void SetBorderStroke(const TZendraBorderSide &side, double length);
    void DrawBorderLine(const TZendraBorderSide &side, double x1, double y1, double x2, double y2);
    void DrawBorderSides(const TZendraBorders &borders, const TZendraPosition &box);

    // Text.
    TZendraCairoFont *FindFont(TZendraFontHandle font) const;
    PangoLayout *MakeLayout(TZendraCairoFont &font, std::string_view text, bool rightToLeft, bool smallCaps);
    void ShowLayout(PangoLayout *layout, const TZendraWebColor &color, float x, float y);

    TZendraFontSystem Fonts;
    TZendraFloatGuard FloatGuard;
    std::function<bool(TZendraTargetCall)> TargetLossHook;
    int32_t Resets = 0;

    cairo_t *Cr = nullptr; // the current target's context; null when nothing is being drawn
    TFrame Current;        // the target being drawn now
    std::vector<TFrame> OuterFrames;
    TZendraDeviceContext PaintDC = nullptr;
    int32_t Width = 800, Height = 600;
    cairo_matrix_t Transform;
    bool TransformUsable = true; // cairo refuses a singular matrix; such a transform draws nothing

    // The stacks grow as they are used and keep their room: States and Layers are their depths.
    std::vector<TState> StateStack;
    int32_t States = 0, StateFloor = 0;
    std::vector<TLayer> LayerStack;
    int32_t Layers = 0, LayerFloor = 0;
    int32_t Groups = 0; // the opacity groups and masks among the layers

    int32_t BorderPass = 0; // 1 or 2 while the halves of groove and ridge borders are drawn

    std::vector<TPathSegment> Path;
    bool PathStarted = false, FigureOpen = false, HasPoint = false;
    float StartX = 0, StartY = 0;

    cairo_surface_t *Capture = nullptr; // the picture of the running or finished capture
    int32_t CaptureWidth = 0, CaptureHeight = 0;

    std::unordered_map<uint64_t, std::unique_ptr<TZendraCairoFont>> FontRecords;
    std::unordered_map<uint64_t, std::unique_ptr<TZendraCairoImage>> Images;
    uint64_t LastHandle = 0;
};

} // namespace zendra
