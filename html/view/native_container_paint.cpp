// The host's drawing of list markers and background layers: colour fills, gradients and images,
// each clipped to the layer's clip box with its corners.
#include <algorithm>
#include <string>

#include "background_layer.h"
#include "native_container.h"

namespace zendra {

namespace {

// Saves the canvas state and clips to the layer's clip box with the corner radii.
void ClipToLayer(TZendraCanvas &canvas, const TZendraBackgroundLayer &layer) {
    // Each caller pairs this with one RestoreState after drawing. The clip would otherwise stay on
    // for whatever is painted next, so callers take their early returns before this call.
    canvas.SaveState();
    canvas.PushClipBox(layer.ClipBox, layer.Radii);
}

} // namespace

// Paints on the Canvas member, not on the canvas passed in, and draws nothing while that member is
// null. The other methods here do the same.
void TZendraNativeContainer::DrawListMarker(TZendraCanvas *, const TZendraListMarker &marker) {
    if (!Canvas)
        return;
    const TZendraPosition &box = marker.Pos;
    // The smaller side keeps the shape round or square: a 12 by 8 box gives an 8 by 8 marker in
    // its top left corner.
    const float size = std::min(box.Width, box.Height);
    switch (marker.MarkerType) {
    case 1: // circle
        Canvas->DrawEllipse(box.X, box.Y, size, size, marker.Color, 1);
        break;
    case 2: // disc
        Canvas->FillEllipse(box.X, box.Y, size, size, marker.Color);
        break;
    case 3: // square
        Canvas->FillRect(box.X, box.Y, size, size, marker.Color);
        break;
    // Any other type is written as its index in decimal with a full stop, so index 3 gives "3.";
    // without a font nothing is drawn.
    default:
        if (marker.Font)
            DrawText(nullptr, std::to_string(marker.Index) + ".", marker.Font, marker.Color, box);
        break;
    }
}

void TZendraNativeContainer::DrawSolidFill(TZendraCanvas *, const TZendraBackgroundLayer &layer,
                                           const TZendraWebColor &color) {
    if (!Canvas || color.A == 0)
        return;
    ClipToLayer(*Canvas, layer);
    const TZendraPosition &box = layer.BorderBox;
    Canvas->FillBox(box.X, box.Y, box.Width, box.Height, layer.Radii, color);
    Canvas->RestoreState();
}

void TZendraNativeContainer::DrawLinearGradient(TZendraCanvas *, const TZendraBackgroundLayer &layer,
                                                const TZendraLinearGradientLayer &gradient) {
    if (!Canvas)
        return;
    ClipToLayer(*Canvas, layer);
    // A gradient spans the image rectangle, not the border box that a solid fill uses.
    const TZendraPosition &box = layer.ImageRect;
    Canvas->FillLinearGradient(box.X, box.Y, box.Width, box.Height, layer.Radii, gradient);
    Canvas->RestoreState();
}

void TZendraNativeContainer::DrawRadialGradient(TZendraCanvas *, const TZendraBackgroundLayer &layer,
                                                const TZendraRadialGradientLayer &gradient) {
    if (!Canvas)
        return;
    ClipToLayer(*Canvas, layer);
    const TZendraPosition &box = layer.ImageRect;
    Canvas->FillRadialGradient(box.X, box.Y, box.Width, box.Height, layer.Radii, gradient);
    Canvas->RestoreState();
}

void TZendraNativeContainer::DrawConicGradient(TZendraCanvas *, const TZendraBackgroundLayer &layer,
                                               const TZendraConicGradientLayer &gradient) {
    if (!Canvas)
        return;
    ClipToLayer(*Canvas, layer);
    const TZendraPosition &box = layer.ImageRect;
    Canvas->FillConicGradient(box.X, box.Y, box.Width, box.Height, layer.Radii, gradient);
    Canvas->RestoreState();
}

void TZendraNativeContainer::DrawBackground(TZendraCanvas *, const TZendraBackgroundLayer &layer, std::string_view url,
                                            std::string_view baseUrl, uintptr_t image, double) {
    if (!Canvas)
        return;
    // A nonzero image is taken as the handle itself; the URL is loaded only when it is 0.
    TZendraImageHandle handle = image ? TZendraImageHandle(image) : LoadImageByUrl(url, baseUrl);
    const TZendraPosition &tile = layer.ImageRect;
    // Written as negated comparisons so that a NaN size is refused too. This has to come before
    // ClipToLayer, or the saved state would never be restored.
    if (!handle || !(tile.Width > 0) || !(tile.Height > 0))
        return;
    ClipToLayer(*Canvas, layer);
    // Repeat 0 tiles both ways, 1 only across, 2 only down; any other value draws the image once.
    const bool repeatX = layer.Repeat == 0 || layer.Repeat == 1;
    const bool repeatY = layer.Repeat == 0 || layer.Repeat == 2;
    if (repeatX || repeatY) {
        // The area to cover starts as the clip box and shrinks to the tile along an axis that does
        // not repeat. With Repeat 2, a tile at X 10 of width 20 covers X 10 to 30 over the full
        // height of the clip box.
        TZendraPosition area = layer.ClipBox;
        if (!repeatX) {
            area.X = tile.X;
            area.Width = tile.Width;
        }
        if (!repeatY) {
            area.Y = tile.Y;
            area.Height = tile.Height;
        }
        Canvas->DrawImageTiled(handle, tile.X, tile.Y, tile.Width, tile.Height, area.X, area.Y, area.Width,
                               area.Height);
    } else {
        Canvas->DrawImage(handle, tile.X, tile.Y, tile.Width, tile.Height);
    }
    Canvas->RestoreState();
}

} // namespace zendra
