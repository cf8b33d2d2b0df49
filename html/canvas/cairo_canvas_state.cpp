// Saved states, the layer stack (clips, opacity groups, masks) and transforms.
#include "cairo_canvas.h"
#include "cairo_canvas_images.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zendra {

// States counts the live entries and is also the next free slot. The stack does not shrink on
// restore, so its slots are reused.
void TZendraCairoCanvas::SaveState() {
    if (size_t(States) == StateStack.size())
        StateStack.emplace_back();
    StateStack[size_t(States)].Transform = Transform;
    StateStack[size_t(States)].LayerDepth = Layers;
    ++States;
}

void TZendraCairoCanvas::RestoreState() {
    // States at or below the floor cannot be restored from here; the call then does nothing.
    if (States <= StateFloor)
        return;
    const TState &saved = StateStack[size_t(--States)];
    // Undoes the layers pushed since the matching SaveState but stops at the floor: with a saved
    // depth of 2, a floor of 3 and 5 layers, two are popped.
    while (Layers > std::max(saved.LayerDepth, LayerFloor))
        PopLayer();
    // Comes after the pops, because PopLayer reapplies the transform that was current until now.
    SetTransform(saved.Transform);
}

// The entry takes over layer.Mask, which PopLayer destroys. Groups counts the opacity and mask
// entries on the stack and must change in step with PopLayer.
void TZendraCairoCanvas::PushLayerKind(const TLayer &layer) {
    if (size_t(Layers) == LayerStack.size())
        LayerStack.emplace_back();
    LayerStack[size_t(Layers)] = layer;
    ++Layers;
    if (layer.Pop == TPop::Opacity || layer.Pop == TPop::Mask)
        ++Groups;
}

void TZendraCairoCanvas::PopLayer() {
    if (Layers <= LayerFloor)
        return;
    --Layers;
    // Copied out and the slot cleared, so that the stack keeps no pointer to a mask pattern that
    // is destroyed below.
    TLayer layer = LayerStack[size_t(Layers)];
    LayerStack[size_t(Layers)] = TLayer{};
    if (layer.Pop == TPop::Opacity || layer.Pop == TPop::Mask)
        --Groups;
    // Without a cairo context only the bookkeeping runs, and the mask pattern is still released.
    if (Cr) {
        switch (layer.Pop) {
        case TPop::Nothing:
            break;
        case TPop::Restore:
            cairo_restore(Cr);
            break;
        case TPop::Opacity:
            // Popping the group restores the state saved by the push, then makes the group's
            // pixels the source, so the paint below is subject to the outer clip.
            cairo_pop_group_to_source(Cr);
            cairo_paint_with_alpha(Cr, layer.Opacity);
            break;
        case TPop::Mask:
            cairo_pop_group_to_source(Cr);
            cairo_mask(Cr, layer.Mask);
            break;
        }
        ApplyTransform(); // cairo's restore also took back the transform set since the push
    }
    if (layer.Mask)
        cairo_pattern_destroy(layer.Mask);
}

void TZendraCairoCanvas::PopAllLayers() {
    while (Layers > LayerFloor)
        PopLayer();
}

void TZendraCairoCanvas::PushClipBox(const TZendraPosition &rect, const TZendraBorderRadii &radii) {
    if (!CanPushLayer()) {
        // The entry is pushed even without room for a clip, so that the caller's later pop takes
        // this one and not an outer layer.
        PushLayerKind({});
        return;
    }
    bool rounded = rect.Width > 0 && rect.Height > 0 &&
                   (radii.TopLeftX > 0 || radii.TopRightX > 0 || radii.BottomLeftX > 0 || radii.BottomRightX > 0);
    // The save must precede cairo_clip: a clip only ever shrinks, and restoring is how PopLayer
    // widens it again.
    cairo_save(Cr);
    cairo_new_path(Cr);
    // Through a degenerate transform nothing is visible: the empty path clips everything.
    if (TransformUsable && rounded)
        RoundedRectPath(rect.X, rect.Y, rect.Width, rect.Height, radii);
    else if (TransformUsable)
        RectPath(SnapRect(rect.X, rect.Y, rect.Width, rect.Height));
    cairo_set_fill_rule(Cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(Cr);
    PushLayerKind({uint8_t(rounded ? 2 : 1), TPop::Restore});
}

// Clips to the recorded path; the caller has made sure a path exists and a layer fits.
void TZendraCairoCanvas::PushGeometryClip(bool evenOdd) {
    cairo_save(Cr);
    if (!EmitPath(evenOdd))
        cairo_new_path(Cr);
    cairo_clip(Cr);
    PushLayerKind({2, TPop::Restore});
}

void TZendraCairoCanvas::BeginOpacity(float opacity) {
    if (!CanPushGroup()) {
        PushLayerKind({});
        return;
    }
    cairo_push_group(Cr);
    // An opacity of 1.5 becomes 1 and -0.2 becomes 0; NaN and infinities count as fully opaque.
    PushLayerKind({2, TPop::Opacity, std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 1.0f});
}

void TZendraCairoCanvas::EndOpacity() {
    // Pops whatever entry is on top, so begin and end calls have to nest properly.
    PopLayer();
}

// The mask image's red channel becomes the coverage of what is drawn until EndMask.
void TZendraCairoCanvas::BeginMask(TZendraImageHandle mask, float x, float y, float width, float height) {
    TZendraCairoImage *image = FindImage(mask);
    bool usable = image && CanPushGroup() && TransformUsable && width > 0 && height > 0 && std::isfinite(x) &&
                  std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    if (!usable) {
        PushLayerKind({}); // the content is drawn unmasked; EndMask still has its entry
        return;
    }
    int32_t iw = image->Width, ih = image->Height;
    cairo_surface_t *coverage = cairo_image_surface_create(CAIRO_FORMAT_A8, iw, ih);
    if (cairo_surface_status(coverage) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(coverage);
        PushLayerKind({});
        return;
    }
    // Pending drawing must reach the pixels before they are read directly.
    cairo_surface_flush(image->Surface);
    const uint8_t *source = cairo_image_surface_get_data(image->Surface);
    int32_t sourceStride = cairo_image_surface_get_stride(image->Surface);
    uint8_t *target = cairo_image_surface_get_data(coverage);
    int32_t targetStride = cairo_image_surface_get_stride(coverage);
    // Offset 2 is red in a little-endian ARGB32 pixel, stored as blue, green, red, alpha. With a
    // source stride of 40, row 1, column 3 reads byte 40 + 12 + 2 = 54. The strides differ because
    // the target has one byte per pixel.
    for (int32_t row = 0; row < ih; ++row)
        for (int32_t col = 0; col < iw; ++col)
            target[size_t(row) * targetStride + col] = source[size_t(row) * sourceStride + size_t(col) * 4 + 2];
    // Tells cairo that the pixels were written behind its back.
    cairo_surface_mark_dirty(coverage);
    cairo_pattern_t *pattern = cairo_pattern_create_for_surface(coverage);
    // The pattern keeps its own reference to the surface.
    cairo_surface_destroy(coverage);
    cairo_matrix_t m; // user space to mask pixels: the image stretched over the rectangle
    // For a mask 100 pixels wide over a rectangle at x = 10 and 50 wide, user x = 35 gives (35 -
    // 10) * 2 = 50, the middle of the mask.
    cairo_matrix_init_scale(&m, iw / double(width), ih / double(height));
    cairo_matrix_translate(&m, -x, -y);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    cairo_push_group(Cr);
    PushLayerKind({2, TPop::Mask, 1.0f, pattern});
}

void TZendraCairoCanvas::EndMask() {
    PopLayer();
}

void TZendraCairoCanvas::ConcatTransform(float a, float b, float c, float d, float e, float f) {
    for (float v : {a, b, c, d, e, f})
        if (!std::isfinite(v))
            return;
    cairo_matrix_t m, product;
    cairo_matrix_init(&m, a, b, c, d, e, f);
    cairo_matrix_multiply(&product, &m, &Transform); // m applies to points first
    // Finite factors can still overflow when multiplied; the old transform then stays.
    for (double v : {product.xx, product.yx, product.xy, product.yy, product.x0, product.y0})
        if (!std::isfinite(v))
            return;
    SetTransform(product);
}

void TZendraCairoCanvas::GetTransformScale(float &sx, float &sy) {
    if (!Cr) {
        sx = sy = 1;
        return;
    }
    // The length of the matrix row that yields device x, so rotation does not disturb it: a scale
    // of 2 turned by 90 degrees still gives 2 for both results.
    sx = float(std::sqrt(Transform.xx * Transform.xx + Transform.xy * Transform.xy));
    sy = float(std::sqrt(Transform.yx * Transform.yx + Transform.yy * Transform.yy));
}

} // namespace zendra
