/*
 * Wraps a canvas renderer as an SVG picture and installs the function that makes such pictures.
 * Each picture owns its renderer and forwards its calls to it, so loaded document and colour live
 * there. ZendraSvgStartup has to run before a picture is requested through SvgPictureMaker.
 */
#include "svg_startup.h"

#include "svg_canvas_renderer.h"
#include "svg_picture.h"

namespace zendra {

namespace {

class TCanvasSvgPicture : public TZendraSvgPicture {
public:
    explicit TCanvasSvgPicture(TZendraCanvas &canvas) : Svg(&canvas) {}
    bool LoadSvgText(const std::string &text, float &width, float &height) override {
        return Svg.LoadSvgText(text, width, height);
    }
    void SetCurrentColor(const TZendraWebColor &color) override { Svg.SetCurrentColor(color); }
    void RenderToRect(float x, float y, float width, float height) override {
        Svg.RenderSvgToRect(x, y, width, height);
    }
    // Points into this picture, so it must not be deleted or used after the picture is gone.
    TZendraSvgCanvasRenderer *Renderer() override { return &Svg; }

private:
    TZendraSvgCanvasRenderer Svg;
};

std::unique_ptr<TZendraSvgPicture> MakeCanvasSvgPicture(TZendraCanvas &canvas) {
    return std::make_unique<TCanvasSvgPicture>(canvas);
}

} // namespace

void ZendraSvgStartup() {
    SvgPictureMaker = MakeCanvasSvgPicture;
}

} // namespace zendra
