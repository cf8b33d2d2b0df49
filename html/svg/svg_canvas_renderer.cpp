// The canvas renderer's path, state, group, mask, paint order and the document's placement.
#include "svg_canvas_renderer.h"

#include <algorithm>
#include <cmath>

namespace zendra {

// The colour's alpha times the opacity, rounded half to even.
TZendraWebColor ScaleAlpha(TZendraWebColor color, float opacity) {
    // The product is taken in double and clamped, so an opacity outside 0 to 1 cannot wrap the
    // byte. An alpha of 255 at 0.5 gives 127.5 and becomes 128, while 5 at 0.5 gives 2.5 and
    // becomes 2.
    color.A = uint8_t(std::clamp(std::nearbyint(double(color.A) * opacity), 0.0, 255.0));
    return color;
}

// The canvas is borrowed and not deleted here, but a held font is released through it, so the
// canvas has to outlive the renderer.
TZendraSvgCanvasRenderer::~TZendraSvgCanvasRenderer() {
    ReleaseFont();
    Clear();
}

void TZendraSvgCanvasRenderer::Clear() {
    TZendraSvgRendererBase::Clear();
    ResetPath();
}

void TZendraSvgCanvasRenderer::ExtendBounds(float x, float y) {
    // The first point replaces the box outright; extending the zeroed box would pull the origin
    // into it.
    if (!Bounds.Valid) {
        Bounds = {x, y, x, y, true};
        return;
    }
    Bounds.MinX = std::min(Bounds.MinX, x);
    Bounds.MinY = std::min(Bounds.MinY, y);
    Bounds.MaxX = std::max(Bounds.MaxX, x);
    Bounds.MaxY = std::max(Bounds.MaxY, y);
}

// Drops only the renderer's record of the path. The canvas's own path is used up separately, by a
// paint, a clip or DiscardPath.
void TZendraSvgCanvasRenderer::ResetPath() {
    PathEntries.clear();
    Bounds.Valid = false;
}

// The path calls here keep the canvas and PathEntries in step; a segment sent to the canvas alone
// would be missing when the path is replayed.
void TZendraSvgCanvasRenderer::MoveTo(float x, float y) {
    Canvas->MoveTo(x, y);
    PathEntries.push_back({TPathOp::MoveTo, x, y});
    ExtendBounds(x, y);
}

void TZendraSvgCanvasRenderer::LineTo(float x, float y) {
    Canvas->LineTo(x, y);
    PathEntries.push_back({TPathOp::LineTo, x, y});
    ExtendBounds(x, y);
}

void TZendraSvgCanvasRenderer::CubicTo(float x1, float y1, float x2, float y2, float x, float y) {
    Canvas->CubicTo(x1, y1, x2, y2, x, y);
    PathEntries.push_back({TPathOp::CurveTo, x1, y1, x2, y2, x, y});
    // A cubic stays inside the hull of its four points, so including the control points gives a
    // box that holds the curve but can be larger. From (0, 0) to (100, 0) with controls at y = 40,
    // the curve reaches y = 30 and the box 40.
    ExtendBounds(x1, y1);
    ExtendBounds(x2, y2);
    ExtendBounds(x, y);
}

void TZendraSvgCanvasRenderer::ClosePath() {
    Canvas->ClosePath();
    PathEntries.push_back({TPathOp::ClosePath});
}

// Issues the segments straight to the canvas, so nothing is recorded twice and the bounds do not
// change. It has to follow a call that used up the canvas's path, or the segments would be added
// to it a second time.
void TZendraSvgCanvasRenderer::ReplayPath() {
    for (const TPathEntry &e : PathEntries)
        switch (e.Op) {
        case TPathOp::MoveTo:
            Canvas->MoveTo(e.X1, e.Y1);
            break;
        case TPathOp::LineTo:
            Canvas->LineTo(e.X1, e.Y1);
            break;
        case TPathOp::CurveTo:
            Canvas->CubicTo(e.X1, e.Y1, e.X2, e.Y2, e.X3, e.Y3);
            break;
        case TPathOp::ClosePath:
            Canvas->ClosePath();
            break;
        }
}

void TZendraSvgCanvasRenderer::SaveState() {
    Canvas->SaveState();
}

void TZendraSvgCanvasRenderer::RestoreState() {
    Canvas->RestoreState();
}

void TZendraSvgCanvasRenderer::ApplyTransform(const TZendraMatrix &m) {
    Canvas->ConcatTransform(m.A, m.B, m.C, m.D, m.E, m.F);
}

void TZendraSvgCanvasRenderer::BeginGroup(float opacity) {
    Canvas->BeginOpacity(opacity);
}

void TZendraSvgCanvasRenderer::EndGroup() {
    Canvas->EndOpacity();
}

void TZendraSvgCanvasRenderer::ClipToPath(bool evenOdd) {
    Canvas->ClipToPath(evenOdd);
    // The path now serves as the clip; without the reset its entries and bounds would leak into
    // the next path.
    ResetPath();
}

void TZendraSvgCanvasRenderer::BeginMask(const std::string &imageUrl, float x, float y, float width, float height) {
    TZendraImageHandle image = GetCachedImage(imageUrl);
    // Pushed even when the image fails to load, so that EndMask can pair up with this call and
    // knows whether the canvas has a mask to end.
    MaskStack.push_back(image != 0);
    if (image)
        Canvas->BeginMask(image, x, y, width, height);
}

void TZendraSvgCanvasRenderer::EndMask() {
    if (MaskStack.empty())
        return;
    bool reached = MaskStack.back();
    MaskStack.pop_back();
    if (reached)
        Canvas->EndMask();
}

void TZendraSvgCanvasRenderer::DrawImage(const std::string &url, float x, float y, float width, float height) {
    if (TZendraImageHandle image = GetCachedImage(url))
        Canvas->DrawImage(image, x, y, width, height);
}

// Fill and stroke in the paint order; the path has been issued to the canvas and recorded.
void TZendraSvgCanvasRenderer::FillStrokePath(const TZendraSvgState &state) {
    if (state.HasStroke) {
        Canvas->SetLineCapJoin(state.LineCap, state.LineJoin);
        if (!state.DashArray.empty())
            Canvas->SetDashPattern(state.DashArray, state.DashOffset);
    }
    bool blending = false, skipFill = false;
    if (state.BlendMode != 0) {
        blending = Canvas->BeginBlendMode(state.BlendMode);
        // When the canvas cannot start the blend mode, the fill is left out and the stroke is
        // painted without blending.
        skipFill = !blending;
    }
    const bool strokeServer = state.HasStroke && !state.StrokeServer.empty();
    const TZendraWebColor stroke = ScaleAlpha(state.StrokeColor, state.StrokeOpacity);
    auto paintStroke = [&] {
        if (strokeServer)
            StrokePathWithGradient(state);
        else
            Canvas->StrokePath(stroke, state.StrokeWidth);
    };
    if (!state.FillServer.empty() && !skipFill) {
        if (IsPatternReference(state.FillServer))
            PaintPatternFill(state, state.EvenOdd);
        else
            FillPathWithGradient(state, state.EvenOdd);
        if (state.HasStroke) {
            // The fill has used up the canvas's path, so it is issued again for the stroke. The
            // recorded entries and bounds last until ResetPath at the end.
            ReplayPath();
            paintStroke();
        }
    } else if (!state.HasFill || skipFill) {
        if (state.HasStroke)
            paintStroke();
        else
            Canvas->DiscardPath();
    } else {
        const TZendraWebColor fill = ScaleAlpha(state.FillColor, state.FillOpacity);
        // A stroke with a paint server cannot share the combined call below, which takes two plain
        // colours, so the path is filled, replayed and stroked.
        if (!state.HasStroke || strokeServer) {
            Canvas->FillPath(fill, state.EvenOdd);
            if (strokeServer) {
                ReplayPath();
                StrokePathWithGradient(state);
            }
        } else if (state.StrokeFirst) {
            Canvas->StrokePath(stroke, state.StrokeWidth);
            ReplayPath();
            Canvas->FillPath(fill, state.EvenOdd);
        } else {
            Canvas->FillAndStrokePath(fill, stroke, state.StrokeWidth, state.EvenOdd);
        }
    }
    if (blending)
        Canvas->EndBlendMode();
    // Cap, join and dashes are set only for a stroked shape, and dashes only when there are some,
    // so they are put back here to keep them from showing up on the next stroke.
    Canvas->SetLineCapJoin(0, 0);
    Canvas->ClearDashPattern();
    ResetPath();
}

void TZendraSvgCanvasRenderer::RenderSvgToRect(float x, float y, float width, float height) {
    if (!Canvas)
        return;
    Canvas->SaveState();
    Canvas->ConcatTransform(1, 0, 0, 1, x, y);
    if (ViewBoxWidth > 0.01f && ViewBoxHeight > 0.01f) {
        // The smaller ratio keeps the whole view box visible. A 50 by 50 view box in a 200 by 100
        // rectangle gives s = 2, ox = 50 and oy = 0. The offset is added before the scale because
        // it is in the rectangle's units.
        float s = std::min(width / ViewBoxWidth, height / ViewBoxHeight);
        float ox = (width - s * ViewBoxWidth) / 2, oy = (height - s * ViewBoxHeight) / 2;
        if (std::fabs(ox) > 0.01f || std::fabs(oy) > 0.01f)
            Canvas->ConcatTransform(1, 0, 0, 1, ox, oy);
        Canvas->ConcatTransform(s, 0, 0, s, 0, 0);
        if (!OverflowVisible)
            Canvas->PushClipBox(TZendraPosition{0, 0, ViewBoxWidth, ViewBoxHeight}, TZendraBorderRadii{});
    }
    // Added after the scale, so it is in view box units, and after the clip, whose box starts at
    // (0, 0).
    if (std::fabs(ViewBoxX) > 0.01f || std::fabs(ViewBoxY) > 0.01f)
        Canvas->ConcatTransform(1, 0, 0, 1, -ViewBoxX, -ViewBoxY);
    RenderDocument();
    Canvas->RestoreState();
}

} // namespace zendra
