// What the form controls share: the native host's canvas they paint and measure on, the accent
// colour of their active parts, their one form-control box, the painted content rectangle, and
// the has-border and has-background tests of author-styled controls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "css_length.h"
#include "web_color.h"
#include "zendra_types.h"

namespace zendra {

class TZendraCanvas;
class TZendraElement;
class TZendraHtmlTag;
class TZendraRenderItem;

inline constexpr TZendraWebColor kControlAccent = {0, 112, 201, 255};

inline TZendraWebColor Opaque(uint8_t r, uint8_t g, uint8_t b) {
    return {r, g, b, 255};
}

// The host's canvas when the host is the view's own, else none.
TZendraCanvas *NativeCanvasOf(const TZendraElement &element);
// The element's font as the canvas knows it.
uint64_t CanvasFontOf(const TZendraElement &element);
// The one box of a control or picture, whatever its display: no boxes for its children.
std::unique_ptr<TZendraRenderItem> MakeControlBox(TZendraElement &element, TZendraRenderItem *parent);
// Where a control paints: the host's canvas, with rect the box's content rectangle moved by
// (x, y); none when there is no such canvas, or the rectangle is empty or misses the clip.
TZendraCanvas *ControlCanvas(const TZendraElement &element, const TZendraRenderItem &item, float x, float y,
                             const TZendraPosition *clip, TZendraPosition &rect);
// A visible computed left border style or a declared border-left-style.
bool HasAuthorBorder(const TZendraHtmlTag &element);
// A computed background colour that is not transparent or a declared background-color.
bool HasAuthorBackground(const TZendraHtmlTag &element);
// The computed corner holds no length (a keyword or nothing): controls then use their own radii.
bool HoldsNoLength(const TZendraCssLength &length);
// The text without the bytes up to 0x20 at either end.
std::string TrimControlText(const std::string &text);

} // namespace zendra
