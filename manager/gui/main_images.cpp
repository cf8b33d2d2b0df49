/*
 * Draws the SVG resources into the main window's image list and tells which picture belongs to an
 * action. A picture's place in the resource table is its index in the list, so that table,
 * TMainImage and the loading order must stay in step. LoadMainImages and RenderSvgPixels share
 * DrawSvg, and both run the SVG start-up before drawing. ReloadMainImages repeats the load when
 * the resolution has changed the picture size.
 */
#include "main_images.h"

#include <algorithm>
#include <cmath>

#include "cairo_canvas.h"
#include "resources.h"
#include "svg_canvas_renderer.h"
#include "svg_startup.h"

namespace mgr {
namespace {

// The resource of each image, in index order.
constexpr const char *kImageResources[kMainImageCount] = {
    "MSGBOX_ADD",     "MSGBOX_DELETE",    "IMG_DISK_MOUNTED", "IMG_DISK_UNMOUNTED", "MSGBOX_UPDATE",
    "IMG_DISK_MOUNT", "IMG_DISK_UNMOUNT", "MSGBOX_SAVE",      "MSGBOX_QUESTION",
};

struct TActionImage {
    const char *Action;
    TMainImage Image;
};

// Both save actions share one picture. An action without a row here gets -1 from ActionImageIndex.
constexpr TActionImage kActionImages[] = {
    {"acAdd", imgAdd},         {"acDelete", imgDelete},    {"acRefresh", imgRefresh}, {"acMount", imgMount},
    {"acUnmount", imgUnmount}, {"acSaveToImage", imgSave}, {"acSaveAs", imgSave},     {"acUserManual", imgHelp},
};

// RenderSvgPixels on a canvas that serves one picture after another.
std::vector<uint8_t> DrawSvg(zendra::TZendraCairoCanvas &canvas, const std::string &svg, int width, int height) {
    // IsSvgData takes a 32-bit length, so a longer text is capped before the conversion. An empty
    // result is the failure signal for the callers.
    if (!zendra::CanvasSizeAllowed(width, height) ||
        !zendra::IsSvgData(svg.data(), int32_t(std::min<size_t>(svg.size(), INT32_MAX))))
        return {};
    zendra::TZendraSvgCanvasRenderer picture(&canvas);
    float svgWidth = 0, svgHeight = 0;
    if (!picture.LoadSvgText(svg, svgWidth, svgHeight))
        return {};
    canvas.BeginCapture(width, height, zendra::TZendraWebColor::Transparent());
    picture.RenderSvgToRect(0, 0, float(width), float(height));
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0, stride = 0;
    std::vector<uint8_t> out;
    if (canvas.ReadPixels(pixels, w, h, stride) && w == width && h == height)
        out.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    // The pixels are copied to out before they are freed. This clean-up also runs when the read
    // failed or gave another size, which leaves the canvas ready for the next picture.
    canvas.FreePixels(pixels);
    canvas.EndCapture();
    return out;
}

} // namespace

int MainImageSize(int pixelsPerInch) {
    // 144 DPI gives 24 and 120 DPI gives 20; 72 DPI would give 12 and is raised to 16.
    return std::max(16, int(std::lround(16.0 * pixelsPerInch / 96)));
}

std::vector<uint8_t> RenderSvgPixels(const std::string &svg, int width, int height) {
    zendra::ZendraSvgStartup();
    zendra::TZendraCairoCanvas canvas;
    return DrawSvg(canvas, svg, width, height);
}

bool LoadMainImages(tvui::TImageList &list, int pixelsPerInch) {
    const int side = MainImageSize(pixelsPerInch);
    list.SetSize(side, side);
    zendra::ZendraSvgStartup();
    zendra::TZendraCairoCanvas canvas;
    for (const char *resource : kImageResources) {
        const std::vector<uint8_t> pixels = DrawSvg(canvas, std::string(FindTextResource(resource)), side, side);
        if (pixels.empty() || list.AddPixels(pixels.data(), side, side, side * 4) < 0) {
            // A partly filled list is emptied, so no index can show a wrong picture, and the count
            // of 0 makes ReloadMainImages try again.
            list.Clear();
            return false;
        }
    }
    return true;
}

bool ReloadMainImages(tvui::TImageList &list, int pixelsPerInch, const tvui::TActionList &actions) {
    // Width and count must both match, since the list has its new width even when the drawing
    // failed.
    if (list.GetWidth() == MainImageSize(pixelsPerInch) && list.GetCount() == kMainImageCount)
        return true;
    const bool loaded = LoadMainImages(list, pixelsPerInch);
    for (tvui::TAction *action : actions.GetActions())
        action->SetImageIndex(action->GetImageIndex());
    return loaded;
}

int ActionImageIndex(std::string_view actionName) {
    for (const TActionImage &entry : kActionImages)
        if (actionName == entry.Action)
            return entry.Image;
    return -1;
}

} // namespace mgr
