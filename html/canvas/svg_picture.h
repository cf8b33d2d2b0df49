// An SVG picture drawn on a canvas, as the canvas's image loader and the document's inline svg
// element use it. The SVG renderer lies above the canvas: its start-up sets SvgPictureMaker, and
// until then no SVG picture can be made (SVG images load as nothing).
#pragma once

#include <memory>
#include <string>

#include "web_color.h"

namespace zendra {

class TZendraCanvas;
class TZendraSvgCanvasRenderer;

class TZendraSvgPicture {
public:
    virtual ~TZendraSvgPicture() = default;
    // Parses the text; its size in user units once the root is read.
    virtual bool LoadSvgText(const std::string &text, float &width, float &height) = 0;
    virtual void SetCurrentColor(const TZendraWebColor &color) = 0;
    // Scaled uniformly and centred in the rectangle.
    virtual void RenderToRect(float x, float y, float width, float height) = 0;
    virtual TZendraSvgCanvasRenderer *Renderer() = 0;
};

// A picture that draws on the canvas; null until the SVG renderer has started.
using TZendraSvgPictureMaker = std::unique_ptr<TZendraSvgPicture> (*)(TZendraCanvas &canvas);
extern TZendraSvgPictureMaker SvgPictureMaker;

} // namespace zendra
