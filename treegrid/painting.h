// Colours and fonts of the component library turned into the canvas's, and the small rectangle
// helpers the tree paints with.
#pragma once

#include "options.h"

#include "drawing_canvas.h"

#include "components/loop/geometry.h"

namespace arbolix {

using tvui::TRect;

enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// The text format of tree text: middle-aligned, ellipsis on, the given alignment and direction.
zendra::TZendraTextFormat TextFormat(TAlignment alignment, bool rightToLeft, bool wordWrap);

// The colour (system colours resolved through the window layer) with the given alpha.
zendra::TZendraWebColor ColorToWebColor(TColor color, uint8_t alpha = 255);

struct TATFont;

// Sets the canvas font from the component library's font; "default" and "default GUI font" are
// the desktop's interface font.
void LclFontToZendraFont(zendra::TZendraDrawingCanvas &canvas, const TATFont &font);
// The reverse, for editors.
void ZendraFontToLclFont(TATFont &font, const zendra::TZendraDrawingCanvas &canvas);

// Fills the rectangle with the canvas's brush colour.
void FillRectColor(zendra::TZendraDrawingCanvas &canvas, const TRect &rect);
// A one-pixel outline on pixel centres, dotted or solid; pen and brush are kept.
void FrameRectColor(zendra::TZendraDrawingCanvas &canvas, const TRect &rect, TColor color, bool dotted);

} // namespace arbolix
