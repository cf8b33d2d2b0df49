// A pen, brush and font drawing surface over a canvas, for code that is not an HTML document: the
// tree-grid control paints its rows and cells with it, the manager its disk-usage text. Shapes fill
// and outline in one call; text lines align, underline and shorten with an ellipsis; multi-line
// text blocks wrap, limit their lines and align in a box. Nothing is drawn while no canvas is bound.
#pragma once

#include "zendra_canvas.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

enum : uint8_t { kPenSolid, kPenDashed, kPenDotted, kPenNone };
enum : uint8_t { kBrushSolid, kBrushClear };
enum : uint8_t { kFontBold = 1, kFontItalic = 2, kFontUnderline = 4, kFontStrikeOut = 8 };
// Corners of RoundRectCorners.
enum : uint8_t { kCornerTopLeft = 1, kCornerTopRight = 2, kCornerBottomRight = 4, kCornerBottomLeft = 8 };

struct TZendraPen {
    TZendraWebColor Color = TZendraWebColor::Black();
    float Width = 1;
    uint8_t Style = kPenSolid;
};

struct TZendraBrush {
    TZendraWebColor Color = TZendraWebColor::White();
    uint8_t Style = kBrushSolid;
};

struct TZendraDrawingFont {
    std::string Family = "sans-serif";
    float Size = 13; // pixels
    uint8_t Style = 0;
    TZendraWebColor Color = TZendraWebColor::Black();
};

struct TZendraPoint {
    float X = 0, Y = 0;
};

// How a text block is laid out in its box. Vertical codes: 3 top, 5 middle, 6 bottom.
struct TZendraTextFormat {
    bool WordWrap = true;
    bool RightToLeft = false;
    uint8_t HorzAlign = 0; // 0 left, 1 right, 2 centre
    uint8_t VertAlign = 3;
    bool Ellipsis = false;
    bool Clip = true; // also: nothing is drawn into a box of zero width or height
};

void InitTextFormat(TZendraTextFormat &format);

struct TZendraTextBlockMetrics {
    float Width = 0, Height = 0, LineHeight = 0, Ascent = 0;
    int32_t LineCount = 0;
    bool Truncated = false; // lines were dropped or shortened
    bool Overflows = false; // no width or height limit, or the text is wider or taller than the box
};

struct TZendraTextLine {
    std::string Text; // trailing spaces and tabs removed
    float Width = 0;
};

class TZendraDrawingCanvas {
public:
    static constexpr int kRingSize = 4;

    TZendraCanvas *Canvas = nullptr; // not owned
    float TargetWidth = 0, TargetHeight = 0, TargetScale = 1;
    TZendraPen Pen;
    TZendraBrush Brush;
    TZendraDrawingFont Font;

    void BindCanvas(TZendraCanvas *canvas) { BindCanvasAt(canvas, 0, 0, 1); }
    // A canvas of another id empties the font ring: its handles belong to that canvas.
    void BindCanvasAt(TZendraCanvas *canvas, float width, float height, float scale);
    void Unbind() { Canvas = nullptr; }

    void SetFill(const TZendraWebColor &color);
    void SetStroke(const TZendraWebColor &color, float width, uint8_t style);
    // family null gives "sans-serif"; italic, underline and strike-out are cleared.
    TZendraDrawingFont &SetFont(const char *family, float size, const TZendraWebColor &color, bool bold);

    void SaveState();
    void RestoreState();
    void ClipRect(float x, float y, float w, float h);

    void Line(float x1, float y1, float x2, float y2);
    void Rectangle(float x, float y, float w, float h);
    void FillRect(float x, float y, float w, float h);
    void RoundRect(float x, float y, float w, float h, float r);
    void RoundRectCorners(float x, float y, float w, float h, float r, uint8_t corners);
    void Ellipse(float x, float y, float w, float h);
    void Circle(float cx, float cy, float r);
    void Polygon(const std::vector<TZendraPoint> &points);
    void Polyline(const std::vector<TZendraPoint> &points);
    void DrawImage(TZendraImageHandle image, float x, float y, float w, float h);

    // Realises the current font through the ring and the canvas's shared fonts; 0 when it cannot.
    TZendraFontHandle EnsureFont();
    float TextWidth(std::string_view text);
    float TextHeight();
    // One line aligned in the box: horizontal 0 left, 1 right, 2 centre; vertical 3 top, 5 middle, 6 bottom.
    void DrawTextLine(float x, float y, float w, float h, std::string_view text, uint8_t horzAlign, uint8_t vertAlign);
    void EllipsizeText(std::string &result, std::string_view text, float maxWidth);
    void EllipsizeTextEx(std::string &result, std::string_view text, float maxWidth, bool force);
    // The byte offset after the most graphemes of text[start, stop) that, with suffix, fit maxWidth.
    size_t FitPrefix(std::string_view text, size_t start, size_t stop, float maxWidth, std::string_view suffix);
    void DrawDecorations(float x, float y, float width);

    void MeasureText(TZendraTextBlockMetrics &metrics, std::string_view text, float maxWidth, float maxHeight,
                     const TZendraTextFormat &format);
    void DrawText(TZendraTextBlockMetrics &metrics, float x, float y, float maxWidth, float maxHeight,
                  std::string_view text, const TZendraTextFormat &format);

    TZendraFontHandle FontHandle = 0;
    TZendraFontMetrics FontMetrics;

private:
    struct TRingEntry {
        std::string Family;
        float Size = 0;
        uint8_t StyleKey = 0;
        TZendraFontHandle Handle = 0;
        TZendraFontMetrics Metrics;
    };

    bool PenDraws() const { return Pen.Style != kPenNone; }
    bool BrushFills() const { return Brush.Style == kBrushSolid; }
    void Outline(float x, float y, float w, float h);
    void RoundedRectPath(float x, float y, float w, float h, const TZendraBorderRadii &r);

    // Text blocks.
    void LayoutTextBlock(TZendraTextBlockMetrics &metrics, std::string_view text, float maxWidth, float maxHeight,
                         const TZendraTextFormat &format, std::vector<TZendraTextLine> &lines);
    void AddTextLine(std::vector<TZendraTextLine> &lines, std::string_view text);
    void WrapWords(std::string_view paragraph, float maxWidth, std::vector<TZendraTextLine> &lines, size_t maxLines);
    void WrapParagraph(std::string_view paragraph, float maxWidth, bool rightToLeft,
                       std::vector<TZendraTextLine> &lines, size_t maxLines);

    std::string LastFamily;
    float LastSize = 0;
    uint8_t LastStyle = 0;
    std::array<TRingEntry, kRingSize> FontRing;
    int32_t RingCount = 0, RingNext = 0;
    int32_t CanvasId = 0;
};

// Where the next piece of a word wrap starts: at a word start after blanks, around ideographic
// characters, or after 4096 graphemes.
size_t NextWordBreak(std::string_view text, size_t index);

} // namespace zendra
