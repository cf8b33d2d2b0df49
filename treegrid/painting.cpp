/*
 * Translates fonts and colours between the component library and the drawing canvas, and draws the
 * tree's filled and outlined rectangles. ColorToWebColor is the shared step: the font setter and
 * the outline helper both resolve their colours through it. The two font converters form a pair
 * around the canvas font, one writing it and the other reading it back as a pixel height.
 * FillRectColor paints with whatever brush the caller set beforehand, while FrameRectColor takes
 * its colour as an argument.
 */
#include "painting.h"

#include "header.h"

#include "components/controls/window_services.h"

#include <algorithm>
#include <cmath>

namespace arbolix {

using zendra::TZendraWebColor;

zendra::TZendraTextFormat TextFormat(TAlignment alignment, bool rightToLeft, bool wordWrap) {
    zendra::TZendraTextFormat format;
    zendra::InitTextFormat(format);
    format.WordWrap = wordWrap;
    format.RightToLeft = rightToLeft;
    format.HorzAlign = alignment == TAlignment::taLeftJustify ? 0 : alignment == TAlignment::taRightJustify ? 1 : 2;
    format.VertAlign = 5;
    format.Ellipsis = true;
    return format;
}

TZendraWebColor ColorToWebColor(TColor color, uint8_t alpha) {
    // System colours must be resolved before the bytes are split. Red sits in the lowest byte, so
    // 0x332211 gives red 0x11, green 0x22 and blue 0x33.
    const tvui::TColor rgb = tvui::ColorToRGB(color);
    return TZendraWebColor::Init(static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                                 static_cast<uint8_t>((rgb >> 16) & 0xFF), alpha);
}

void LclFontToZendraFont(zendra::TZendraDrawingCanvas &canvas, const TATFont &font) {
    zendra::TZendraDrawingFont &target = canvas.Font;
    const bool systemFont = font.Name == "default" || font.Name == "default GUI font";
    const tvui::TGuiFont gui = systemFont || font.Size == 0 ? tvui::GetDefaultGuiFont() : tvui::TGuiFont{};
    target.Family = systemFont ? gui.Family : font.Name;
    // Points become pixels: 9 points at 96 pixels per inch give 12. A zero result falls back to
    // Height without its sign, then to the interface font's pixel height.
    float size = static_cast<float>(std::abs(font.Size) * font.PixelsPerInch / 72);
    if (size == 0)
        size = static_cast<float>(font.Height != 0 ? std::abs(font.Height) : gui.PixelHeight);
    target.Size = size;
    target.Color = ColorToWebColor(font.Color);
    target.Style =
        font.Style & (zendra::kFontBold | zendra::kFontItalic | zendra::kFontUnderline | zendra::kFontStrikeOut);
}

void ZendraFontToLclFont(TATFont &font, const zendra::TZendraDrawingCanvas &canvas) {
    const zendra::TZendraDrawingFont &source = canvas.Font;
    font.Name = source.Family;
    // A zero size sends LclFontToZendraFont to its Height branch, so a 13-pixel font stored as -13
    // converts back to 13 pixels.
    font.Size = 0;
    font.Height = -static_cast<int32_t>(std::lround(source.Size));
    font.Style = source.Style & 15;
    font.Color = source.Color.R | (source.Color.G << 8) | (source.Color.B << 16);
}

void FillRectColor(zendra::TZendraDrawingCanvas &canvas, const TRect &rect) {
    canvas.FillRect(static_cast<float>(rect.Left), static_cast<float>(rect.Top),
                    static_cast<float>(rect.Right - rect.Left), static_cast<float>(rect.Bottom - rect.Top));
}

void FrameRectColor(zendra::TZendraDrawingCanvas &canvas, const TRect &rect, TColor color, bool dotted) {
    if (!canvas.Canvas)
        return;
    // The outline covers the rectangle's outermost pixels: a stroke on the pixel centres
    // (x + 0.5, y + 0.5, width - 1, height - 1), drawn here so that no canvas snaps it off them.
    const float x = static_cast<float>(rect.Left), y = static_cast<float>(rect.Top);
    // A 10 by 4 rectangle gives w 9 and h 3: the top and bottom strips are 10 wide, and the side
    // strips start one row down and are 2 high, so no corner is painted twice.
    const float w = std::max(0.0f, static_cast<float>(rect.Width()) - 1);
    const float h = std::max(0.0f, static_cast<float>(rect.Height()) - 1);
    const zendra::TZendraWebColor web = ColorToWebColor(color);
    if (!dotted) {
        canvas.Canvas->FillRect(x, y, w + 1, 1, web);
        canvas.Canvas->FillRect(x, y + h, w + 1, 1, web);
        canvas.Canvas->FillRect(x, y + 1, 1, std::max(0.0f, h - 1), web);
        canvas.Canvas->FillRect(x + w, y + 1, 1, std::max(0.0f, h - 1), web);
        return;
    }
    const zendra::TZendraPen pen = canvas.Pen;
    const zendra::TZendraBrush brush = canvas.Brush;
    canvas.SetStroke(web, 1, zendra::kPenDotted);
    canvas.Brush.Style = zendra::kBrushClear;
    canvas.Rectangle(x + 0.5f, y + 0.5f, w, h);
    canvas.Pen = pen;
    canvas.Brush = brush;
}

} // namespace arbolix
