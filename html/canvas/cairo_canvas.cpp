// The backend object, its targets (a window's buffer, surfaces, offscreen pictures, captures)
// and the painting cycle.
#include "cairo_canvas.h"
#include "cairo_canvas_images.h"
#include "cairo_font.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zendra {

// cairo's ARGB32 is one native 32-bit word a pixel: bytes B, G, R, A on this byte order.
static_assert(std::endian::native == std::endian::little, "canvas pixels are B,G,R,A in memory");

namespace {

// The surface draws straight into the window's memory and does not own it, so the buffer must
// outlive the surface. Width and height are not compared with the buffer's own size; callers pass
// no more than it holds.
cairo_surface_t *WrapBuffer(TZendraDeviceContext dc, int32_t width, int32_t height) {
    if (!dc || !dc->Bits || width <= 0 || height <= 0 || dc->Stride < width * 4 || dc->Stride % 4 != 0)
        return nullptr;
    cairo_surface_t *s = cairo_image_surface_create_for_data(dc->Bits, CAIRO_FORMAT_ARGB32, width, height, dc->Stride);
    // On failure cairo returns a surface in an error state rather than null, so the status is
    // tested and the error object released.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// A new cairo image surface starts with all bytes 0, which is fully transparent. The caller owns
// the result.
cairo_surface_t *NewPicture(int32_t width, int32_t height) {
    if (!CanvasSizeAllowed(width, height))
        return nullptr;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// The scale is used as a divisor and in a matrix that must be invertible, so 0, negative, infinite
// and NaN values become 1.
float UsableScale(float scale) {
    return std::isfinite(scale) && scale > 0 ? scale : 1.0f;
}

} // namespace

TZendraCairoSurface::TZendraCairoSurface(int32_t width, int32_t height) {
    // A constructor cannot return a failure, so Image stays null; CreateSurface asks for it
    // through Native().
    Image = NewPicture(width, height);
    if (!Image)
        return;
    Width = width;
    Height = height;
    Stride = cairo_image_surface_get_stride(Image);
}

TZendraCairoSurface::~TZendraCairoSurface() {
    cairo_surface_destroy(Image);
}

uint8_t *TZendraCairoSurface::GetBits() {
    if (!Image)
        return nullptr;
    // cairo must finish pending drawing before the memory is touched directly. The other half is
    // marking the surface dirty after writing, which PresentSurface and DrawSurface do.
    cairo_surface_flush(Image);
    return cairo_image_surface_get_data(Image);
}

void TZendraCairoSurface::PresentSurface(TZendraDeviceContext dc, int32_t x, int32_t y, int32_t width, int32_t height,
                                         bool opaque) {
    if (!Image || !dc || width <= 0 || height <= 0)
        return;
    cairo_surface_t *target = WrapBuffer(dc, dc->Width, dc->Height);
    if (!target)
        return;
    cairo_surface_mark_dirty(Image);
    cairo_t *cr = cairo_create(target);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    // Set after the clip, so the clip rectangle is in target pixels while the source is stretched:
    // a surface 100 wide shown at 200 gets the factor 2.
    cairo_translate(cr, x, y);
    cairo_scale(cr, double(width) / Width, double(height) / Height);
    cairo_set_source_surface(cr, Image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Repeats the edge pixels outward; otherwise the filter would blend transparency into the
    // borders of a scaled picture.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // SOURCE replaces the target's pixels, alpha included; OVER blends with what is there.
    cairo_set_operator(cr, opaque ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
}

TZendraCairoCanvas::TZendraCairoCanvas() {
    cairo_matrix_init_identity(&Transform);
}

TZendraCairoCanvas::~TZendraCairoCanvas() {
    // FinishFrame puts the frame below back into Cr, so this closes nested frames from the
    // innermost outward.
    while (Cr)
        FinishFrame();
    ReleaseSvgImages();
    cairo_surface_destroy(Capture);
    ReleaseSharedFonts();
}

// Snaps the edges, not the size, so rectangles that touch still touch afterwards. At scale 1.5, x
// = 1 and width = 1 give edges 1.5 and 3, rounded to 2 and 3 device pixels; a neighbour starting
// at x = 2 begins at that same 3. A thin rectangle can end with width 0.
TZendraPosition TZendraCairoCanvas::SnapRect(float x, float y, float width, float height) const {
    double s = UsableScale(Scale());
    auto snap = [s](double v) { return float(std::nearbyint(v * s) / s); };
    float left = snap(x), top = snap(y), right = snap(double(x) + width), bottom = snap(double(y) + height);
    return {left, top, right - left, bottom - top};
}

// Read when the next paint or its target is set up; a frame already started keeps the size it was
// given.
void TZendraCairoCanvas::SetSize(int32_t width, int32_t height, float scale) {
    Width = width;
    Height = height;
}

// Starts drawing into a target; the frame before it is kept with its states and layers, which
// the new frame's restores and pops never reach.
void TZendraCairoCanvas::StartFrame(TFrameKind kind, cairo_surface_t *target, int32_t width, int32_t height,
                                    float scale) {
    // Transform, floors and scale live in members while a frame is drawn, so its record is brought
    // up to date only when it is set aside. FinishFrame reads them back from there.
    if (Cr) {
        Current.Transform = Transform;
        Current.TransformUsable = TransformUsable;
        Current.StateFloor = StateFloor;
        Current.LayerFloor = LayerFloor;
        Current.Scale = Scale();
        OuterFrames.push_back(Current);
    }
    FloatGuard.Begin();
    Current = TFrame{};
    Current.Kind = kind;
    // The frame takes over one reference to the target, which FinishFrame drops. A caller that
    // also keeps the surface must add a reference of its own.
    Current.Target = target;
    Current.Cr = Cr = cairo_create(target);
    Current.Width = width;
    Current.Height = height;
    // The counts of states and layers run on across nested frames; the floors mark where this
    // frame's share begins.
    StateFloor = States;
    LayerFloor = Layers;
    SetScale(scale);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, UsableScale(scale), UsableScale(scale));
    // The base transform maps layout units to target pixels, so at scale 2 a unit covers two
    // pixels.
    SetTransform(m);
}

// Order matters: layers are popped while the context still lives, the context goes before its
// target, and the flush puts the drawing into the target's memory before this reference is
// dropped.
void TZendraCairoCanvas::FinishFrame() {
    PopAllLayers();
    // Drops the count of states saved in this frame and not restored; the context that held them
    // is destroyed next.
    States = StateFloor;
    cairo_destroy(Cr);
    cairo_surface_flush(Current.Target);
    cairo_surface_destroy(Current.Target);
    Cr = nullptr;
    Current = TFrame{};
    FloatGuard.End();
    if (OuterFrames.empty()) {
        StateFloor = LayerFloor = 0;
        return;
    }
    Current = OuterFrames.back();
    OuterFrames.pop_back();
    Cr = Current.Cr;
    StateFloor = Current.StateFloor;
    LayerFloor = Current.LayerFloor;
    // The outer frame's context is still alive and only the members have to follow it. Transform
    // and its flag are copied back together, so the matrix need not be inverted again to test it.
    SetScale(Current.Scale);
    Transform = Current.Transform;
    TransformUsable = Current.TransformUsable;
    ApplyTransform();
}

// Wraps the window's buffer at the size SetSize gave (as far as the buffer reaches). A lost
// target is made again once, as a device is after a loss.
bool TZendraCairoCanvas::BindPaintTarget() {
    // Without a hook the target counts as present. With one, a first loss adds to Resets and asks
    // once more; a second loss gives up.
    auto lost = [this] { return TargetLossHook && TargetLossHook(TZendraTargetCall::Bind); };
    bool bound = !lost();
    if (!bound) {
        ++Resets;
        bound = !lost();
    }
    if (!bound)
        return false;
    // With SetSize at 800 x 600 and a buffer of 640 x 480, the surface is 640 x 480 while the
    // frame keeps 800 x 600 as its size.
    cairo_surface_t *target = WrapBuffer(PaintDC, std::min(Width, PaintDC->Width), std::min(Height, PaintDC->Height));
    if (!target)
        return false;
    StartFrame(TFrameKind::Paint, target, Width, Height, Scale());
    return true;
}

void TZendraCairoCanvas::BeginPaint(TZendraDeviceContext dc) {
    if (Cr || !dc)
        return; // a frame is already being drawn
    PaintDC = dc;
    // No frame is open at this point, so both counts can start over. If binding fails, Cr stays
    // null and the matching EndPaint does nothing.
    States = 0;
    Layers = 0;
    if (!BindPaintTarget())
        PaintDC = nullptr;
}

void TZendraCairoCanvas::EndPaint() {
    // Ignored while a surface, offscreen or capture frame is on top; that one has to be ended
    // first.
    if (!Cr || Current.Kind != TFrameKind::Paint)
        return;
    // Popped before the status is read, so an error raised while layers are put together counts as
    // a failure of this paint.
    PopAllLayers();
    // A context in an error state draws nothing more; like a lost device it is made anew next time.
    bool failed =
        cairo_status(Cr) != CAIRO_STATUS_SUCCESS || (TargetLossHook && TargetLossHook(TZendraTargetCall::EndDraw));
    // The status had to be taken before this call, which destroys the context.
    FinishFrame();
    PaintDC = nullptr;
    if (failed)
        ++Resets;
}

void TZendraCairoCanvas::SetTransform(const cairo_matrix_t &m) {
    Transform = m;
    // cairo_matrix_invert works in place, so a copy is inverted and only its status is used.
    cairo_matrix_t inverse = m;
    TransformUsable = cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS;
    ApplyTransform();
}

void TZendraCairoCanvas::ApplyTransform() {
    // A matrix without an inverse, such as a scale of 0, would put the cairo context into a
    // lasting error state. It is remembered in Transform but not applied.
    if (Cr && TransformUsable)
        cairo_set_matrix(Cr, &Transform);
}

std::unique_ptr<TZendraSurface> TZendraCairoCanvas::CreateSurface(int32_t width, int32_t height) {
    auto surface = std::make_unique<TZendraCairoSurface>(width, height);
    if (!surface->Native())
        return nullptr;
    return surface;
}

// Looks through the frames set aside as well, so a surface draw is refused even when an offscreen
// frame lies between it and an earlier surface draw.
bool TZendraCairoCanvas::DrawingInto(TFrameKind kind) const {
    return (Cr && Current.Kind == kind) ||
           std::any_of(OuterFrames.begin(), OuterFrames.end(), [kind](const TFrame &f) { return f.Kind == kind; });
}

bool TZendraCairoCanvas::BeginSurfaceDraw(TZendraSurface *surface, float scale) {
    // The cast also turns away null and surfaces made by another kind of canvas.
    auto *own = dynamic_cast<TZendraCairoSurface *>(surface);
    if (!own || !own->Native() || DrawingInto(TFrameKind::Surface))
        return false;
    // The added reference is the one FinishFrame drops; the surface keeps its own.
    StartFrame(TFrameKind::Surface, cairo_surface_reference(own->Native()), own->Width, own->Height, scale);
    return true;
}

void TZendraCairoCanvas::EndSurfaceDraw() {
    if (Cr && Current.Kind == TFrameKind::Surface)
        FinishFrame();
}

void TZendraCairoCanvas::ClearSurface(const TZendraWebColor &color) {
    if (!Cr || Current.Kind != TFrameKind::Surface)
        return;
    cairo_save(Cr);
    // The fill ignores the transform, and SOURCE makes a translucent colour replace the old pixels
    // instead of mixing with them.
    cairo_identity_matrix(Cr);
    cairo_set_operator(Cr, CAIRO_OPERATOR_SOURCE);
    SetColor(color);
    cairo_paint(Cr);
    cairo_restore(Cr);
}

void TZendraCairoCanvas::PaintSurfaceInto(cairo_surface_t *source, int32_t sw, int32_t sh, float x, float y, float w,
                                          float h, double opacity) {
    // Written as !(w > 0) so that NaN is turned away too.
    if (!Drawable() || !source || sw <= 0 || sh <= 0 || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return;
    TZendraPosition dest = SnapRect(x, y, w, h);
    if (!(dest.Width > 0) || !(dest.Height > 0))
        return;
    cairo_pattern_t *pattern = cairo_pattern_create_for_surface(source);
    cairo_matrix_t m;
    // A pattern matrix runs from the destination to the source. For a picture 200 wide drawn at x
    // = 10 with width 100, the point 60 maps to (60 - 10) * 200 / 100 = 100.
    cairo_matrix_init_scale(&m, sw / double(dest.Width), sh / double(dest.Height));
    cairo_matrix_translate(&m, -dest.X, -dest.Y);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Save and restore keep the clip and the source from reaching later drawing.
    cairo_save(Cr);
    cairo_set_source(Cr, pattern);
    RectPath(dest);
    cairo_clip(Cr);
    cairo_paint_with_alpha(Cr, std::clamp(opacity, 0.0, 1.0));
    cairo_restore(Cr);
    cairo_pattern_destroy(pattern);
}

void TZendraCairoCanvas::DrawSurface(TZendraSurface *surface, float x, float y, float width, float height,
                                     float opacity) {
    auto *own = dynamic_cast<TZendraCairoSurface *>(surface);
    // std::clamp would let a NaN opacity through, so it is stopped here.
    if (!own || !own->Native() || !std::isfinite(opacity))
        return;
    // The pixels may have been written through GetBits since cairo last looked at them.
    cairo_surface_mark_dirty(own->Native());
    PaintSurfaceInto(own->Native(), own->Width, own->Height, x, y, width, height, opacity);
}

// Takes over the caller's reference to the surface. Handles count upward and a freed one is not
// given out again.
TZendraImageHandle TZendraCairoCanvas::AddImage(cairo_surface_t *surface) {
    auto record = std::make_unique<TZendraCairoImage>();
    record->Surface = surface;
    record->Width = cairo_image_surface_get_width(surface);
    record->Height = cairo_image_surface_get_height(surface);
    uint64_t handle = ++LastHandle;
    Images.emplace(handle, std::move(record));
    return handle;
}

// The table keeps ownership; the pointer is good until the image is freed.
TZendraCairoImage *TZendraCairoCanvas::FindImage(TZendraImageHandle image) const {
    auto found = Images.find(image);
    return found == Images.end() ? nullptr : found->second.get();
}

// Pixels are taken as they are, in cairo's premultiplied form; CreateFrameImage multiplies by
// alpha before it calls this.
TZendraImageHandle TZendraCairoCanvas::CreateImage(int32_t width, int32_t height, const uint8_t *pixels,
                                                   int32_t stride) {
    if (!pixels || !CanvasSizeAllowed(width, height) || stride < width * 4)
        return 0;
    cairo_surface_t *surface = NewPicture(width, height);
    if (!surface)
        return 0;
    uint8_t *bits = cairo_image_surface_get_data(surface);
    int32_t ownStride = cairo_image_surface_get_stride(surface);
    // Copied row by row because the two strides may differ; padding at the end of a source row is
    // left out.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(bits + size_t(row) * ownStride, pixels + size_t(row) * stride, size_t(width) * 4);
    cairo_surface_mark_dirty(surface);
    return AddImage(surface);
}

// The record leaves the table before it is destroyed: an SVG image's document frees the images
// it loaded through this canvas as it goes.
void TZendraCairoCanvas::FreeImage(TZendraImageHandle image) {
    auto found = Images.find(image);
    if (found == Images.end())
        return;
    std::unique_ptr<TZendraCairoImage> record = std::move(found->second);
    Images.erase(found);
}

void TZendraCairoCanvas::GetImageSize(TZendraImageHandle image, float &width, float &height) {
    TZendraCairoImage *record = FindImage(image);
    width = record ? float(record->Width) : 0;
    height = record ? float(record->Height) : 0;
}

void TZendraCairoCanvas::DrawImage(TZendraImageHandle image, float x, float y, float width, float height) {
    TZendraCairoImage *record = FindImage(image);
    // An SVG image is rendered by its document for the asked rectangle rather than stretched from
    // a bitmap. An unknown handle draws nothing.
    if (record && record->Svg)
        record->Svg->RenderToRect(x, y, width, height);
    else if (record)
        PaintSurfaceInto(record->Surface, record->Width, record->Height, x, y, width, height, 1.0);
}

bool TZendraCairoCanvas::BeginOffscreen(int32_t width, int32_t height) {
    if (DrawingInto(TFrameKind::Offscreen))
        return false;
    cairo_surface_t *picture = NewPicture(width, height);
    if (!picture)
        return false;
    // Scale 1 makes one unit one pixel of the picture, whatever the scale of the frame around it.
    StartFrame(TFrameKind::Offscreen, picture, width, height, 1.0f);
    return true;
}

TZendraImageHandle TZendraCairoCanvas::EndOffscreen() {
    if (!Cr || Current.Kind != TFrameKind::Offscreen)
        return 0;
    // FinishFrame drops the frame's reference, so a second one is taken first and handed to
    // AddImage.
    cairo_surface_t *picture = cairo_surface_reference(Current.Target);
    FinishFrame();
    return AddImage(picture);
}

void TZendraCairoCanvas::BeginCapture(int32_t width, int32_t height, const TZendraWebColor &background) {
    // Drops an earlier capture that was not ended, so its picture is not leaked.
    EndCapture();
    cairo_surface_t *picture = NewPicture(width, height);
    if (!picture)
        return;
    // Two references: one for Capture, one for the frame. The picture thus outlives the frame and
    // ReadPixels can still read it.
    Capture = cairo_surface_reference(picture);
    CaptureWidth = width;
    CaptureHeight = height;
    StartFrame(TFrameKind::Capture, picture, width, height, Scale());
    cairo_save(Cr);
    cairo_identity_matrix(Cr);
    cairo_set_operator(Cr, CAIRO_OPERATOR_SOURCE);
    SetColor(background);
    cairo_paint(Cr);
    cairo_restore(Cr);
}

void TZendraCairoCanvas::EndCapture() {
    if (Cr && Current.Kind == TFrameKind::Capture)
        FinishFrame();
    cairo_surface_destroy(Capture);
    Capture = nullptr;
    CaptureWidth = CaptureHeight = 0;
}

bool TZendraCairoCanvas::ReadPixels(uint8_t *&pixels, int32_t &width, int32_t &height, int32_t &stride) {
    pixels = nullptr;
    width = height = stride = 0;
    if (!Capture)
        return false;
    // Reading ends the drawing but keeps Capture, so the pixels can be read again until
    // EndCapture.
    if (Cr && Current.Kind == TFrameKind::Capture)
        FinishFrame();
    cairo_surface_flush(Capture);
    const uint8_t *bits = cairo_image_surface_get_data(Capture);
    int32_t ownStride = cairo_image_surface_get_stride(Capture);
    // The copy has tight rows of width * 4 bytes. It belongs to the caller, who hands it back
    // through FreePixels.
    pixels = new uint8_t[size_t(CaptureWidth) * CaptureHeight * 4];
    for (int32_t row = 0; row < CaptureHeight; ++row)
        std::memcpy(pixels + size_t(row) * CaptureWidth * 4, bits + size_t(row) * ownStride, size_t(CaptureWidth) * 4);
    width = CaptureWidth;
    height = CaptureHeight;
    stride = CaptureWidth * 4;
    return true;
}

void TZendraCairoCanvas::FreePixels(uint8_t *pixels) {
    // Matches the new[] in ReadPixels; null is allowed.
    delete[] pixels;
}

} // namespace zendra
