// Image files and tiling on the cairo canvas. SVG files go to LoadSvgImage, which answers no
// image until the SVG renderer is there; every other file is read whole and decoded as a still
// image.
#include "cairo_canvas.h"
#include "cairo_canvas_images.h"
#include "canvas_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace zendra {

namespace {

bool HasSvgExtension(const std::string &fileName) {
    static const std::string kSvg = ".svg";
    if (fileName.size() < kSvg.size())
        return false;
    return std::equal(kSvg.begin(), kSvg.end(), fileName.end() - kSvg.size(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

constexpr size_t kShortestImageFile = 12;

} // namespace

// A file that exists but cannot be read is a failed load like any other.
TZendraImageHandle TZendraCairoCanvas::LoadSvgFile(const std::string &fileName) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(fileName, bytes) || bytes.empty() || bytes.size() > size_t(INT32_MAX))
        return 0;
    return LoadSvgImage(bytes.data(), int32_t(bytes.size()));
}

TZendraImageHandle TZendraCairoCanvas::LoadImageFile(const std::string &fileName) {
    if (HasSvgExtension(fileName))
        return LoadSvgFile(fileName);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(fileName, bytes) || bytes.size() < kShortestImageFile)
        return 0;
    TReadOnlyStream stream(bytes.data(), bytes.size());
    return LoadImageFromStream(&stream);
}

// One fill of the area with the picture as a repeating pattern, scaled to the tile size and
// anchored at the origin.
void TZendraCairoCanvas::DrawImageTiled(TZendraImageHandle image, float ox, float oy, float tw, float th, float ax,
                                        float ay, float aw, float ah) {
    TZendraCairoImage *record = FindImage(image);
    for (float v : {ox, oy, tw, th, ax, ay, aw, ah})
        if (!std::isfinite(v))
            return;
    if (!record || !Drawable() || !(tw > 0) || !(th > 0) || record->Width == 0 || record->Height == 0)
        return;
    TZendraPosition area = SnapRect(ax, ay, aw, ah);
    if (!(area.Width > 0) || !(area.Height > 0))
        return;
    cairo_pattern_t *pattern = cairo_pattern_create_for_surface(record->Surface);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, record->Width / double(tw), record->Height / double(th));
    cairo_matrix_translate(&m, -ox, -oy);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_save(Cr);
    cairo_new_path(Cr);
    RectPath(area);
    cairo_set_source(Cr, pattern);
    cairo_fill(Cr);
    cairo_restore(Cr);
    cairo_pattern_destroy(pattern);
}

} // namespace zendra
