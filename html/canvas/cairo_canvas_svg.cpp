// SVG images on the cairo canvas: the document is kept with the image and draws itself wherever
// the image is drawn; a picture at its own size serves tiles and masks.
#include "cairo_canvas.h"
#include "cairo_canvas_images.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zendra {

// While this is null, LoadSvgImage answers 0 for every document.
TZendraSvgPictureMaker SvgPictureMaker = nullptr;

TZendraImageHandle TZendraCairoCanvas::LoadSvgImage(const void *data, int32_t size) {
    if (!SvgPictureMaker || !data || size <= 0)
        return 0;
    std::unique_ptr<TZendraSvgPicture> picture = SvgPictureMaker(*this);
    float width = 0, height = 0;
    if (!picture || !picture->LoadSvgText(std::string(static_cast<const char *>(data), size_t(size)), width, height))
        return 0;
    // Rounds to whole pixels between 1 and 65536, so 0.3 becomes 1 and 100.6 becomes 101.
    auto pixels = [](float v) { return int32_t(std::clamp(std::nearbyint(double(v)), 1.0, 65536.0)); };
    const int32_t w = pixels(width), h = pixels(height);
    if (!CanvasSizeAllowed(w, h))
        return 0;
    cairo_surface_t *surface = nullptr;
    if (BeginOffscreen(w, h)) {
        picture->RenderToRect(0, 0, float(w), float(h));
        TZendraImageHandle drawn = EndOffscreen();
        // The extra reference keeps the surface alive when FreeImage destroys the record that
        // owned it.
        if (TZendraCairoImage *record = FindImage(drawn))
            surface = cairo_surface_reference(record->Surface);
        FreeImage(drawn);
    }
    // Without an offscreen picture the image gets a transparent surface of the same size, so its
    // record still has pixels and dimensions.
    if (!surface) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return 0;
        }
    }
    TZendraImageHandle image = AddImage(surface);
    // The record now owns the document, next to the surface passed to AddImage.
    FindImage(image)->Svg = std::move(picture);
    return image;
}

TZendraSvgCanvasRenderer *TZendraCairoCanvas::GetImageSvgDocument(TZendraImageHandle image) {
    TZendraCairoImage *record = FindImage(image);
    // Null for an unknown handle as well as for a still image.
    return record && record->Svg ? record->Svg->Renderer() : nullptr;
}

void TZendraCairoCanvas::ReleaseSvgImages() {
    // The pictures leave their records first and are destroyed while the map is still intact.
    // After that all images go, still ones included, and their handles are no longer valid.
    std::vector<std::unique_ptr<TZendraSvgPicture>> pictures;
    for (auto &[handle, record] : Images)
        if (record->Svg)
            pictures.push_back(std::move(record->Svg));
    pictures.clear();
    Images.clear();
}

} // namespace zendra
