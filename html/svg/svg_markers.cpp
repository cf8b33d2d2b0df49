// Markers at the start and end of lines, polylines and paths, oriented and scaled to the stroke.
#include <cmath>

#include "svg_renderer_base.h"

namespace zendra {

// Draws the marker symbols at the two ends of a shape. DrawMarkers picks the start and end
// references out of the state, and DrawMarker builds one matrix that places the symbol, then draws
// the marker's children under it. Those children may carry markers themselves, so depth and budget
// are limited, and the context colours are saved and put back around each symbol.
void TZendraSvgRendererBase::DrawMarkers(const TDOMElement &element, const TZendraSvgState &state, float startX,
                                         float startY, float endX, float endY, float startAngle, float endAngle) {
    if (!state.MarkerStart.empty())
        DrawMarker(ExtractUrlId(state.MarkerStart), startX, startY, startAngle, state.StrokeWidth, state, true);
    if (!state.MarkerEnd.empty())
        DrawMarker(ExtractUrlId(state.MarkerEnd), endX, endY, endAngle, state.StrokeWidth, state, false);
}

void TZendraSvgRendererBase::DrawMarker(const std::string &id, float x, float y, float angle, float strokeWidth,
                                        const TZendraSvgState &state, bool isStart) {
    const TDOMElement *marker = FindElement(id);
    if (!marker || marker->NodeName != "marker" || MarkerDepth >= kSvgMaxMarkerDepth)
        return;
    if (MarkerDepth > 0 && !SpendBudget())
        return;
    float markerWidth = ParseSvgLength(GetSvgAttribute(*marker, "markerWidth", "3"));
    float markerHeight = ParseSvgLength(GetSvgAttribute(*marker, "markerHeight", "3"));
    float refX = ParseSvgLength(GetSvgAttribute(*marker, "refX", "0"));
    float refY = ParseSvgLength(GetSvgAttribute(*marker, "refY", "0"));
    std::string orient = GetSvgAttribute(*marker, "orient", "auto");
    std::string units = GetSvgAttribute(*marker, "markerUnits", "strokeWidth");
    float vbX = 0, vbY = 0, vbWidth = 0, vbHeight = 0;
    ParseViewBox(GetSvgAttribute(*marker, "viewBox", ""), vbX, vbY, vbWidth, vbHeight);
    float sx = 1, sy = 1;
    if (vbWidth > 0 && vbHeight > 0) {
        // A markerWidth of 6 over a view box 12 wide gives 0.5; without a usable view box the
        // scale stays 1.
        sx = markerWidth / vbWidth;
        sy = markerHeight / vbHeight;
    }
    TZendraMatrix m, step, product;
    // Appends on the right, so the step added last acts on a point first.
    auto then = [&](const TZendraMatrix &next) {
        AffineMultiply(m, product, next);
        m = product;
    };
    AffineTranslate(m, x, y);
    if (orient == "auto" || orient == "auto-start-reverse") {
        // With auto-start-reverse, an angle of 30 becomes 210 at the start and stays 30 at the
        // end.
        AffineRotate(step, angle + (orient == "auto-start-reverse" && isStart ? 180.0f : 0.0f));
        then(step);
    }
    if (units == "strokeWidth") {
        AffineScale(step, strokeWidth, strokeWidth);
        then(step);
    }
    // Brings the reference point onto x, y. With refX 5, vbX 2 and sx 0.5, the last two steps take
    // 5 to 3 and then 1.5, and this shift of -1.5 brings it to 0.
    AffineTranslate(step, -sx * (refX - vbX), -sy * (refY - vbY));
    then(step);
    AffineScale(step, sx, sy);
    then(step);
    AffineTranslate(step, -vbX, -vbY);
    then(step);
    // A view box of a few billionths scales past the float range: such a marker is not drawn.
    for (float v : {m.A, m.B, m.C, m.D, m.E, m.F}) {
        if (!std::isfinite(v))
            return;
    }

    SaveState();
    ApplyTransform(m);
    TZendraWebColor savedFill = ContextFill, savedStroke = ContextStroke;
    bool savedHasFill = HasContextFill, savedHasStroke = HasContextStroke;
    ContextFill = state.FillColor;
    // Only a plain colour is handed on; a fill that names a paint server leaves the context
    // without one.
    HasContextFill = state.HasFill && state.FillServer.empty();
    ContextStroke = state.StrokeColor;
    HasContextStroke = state.HasStroke && state.StrokeServer.empty();
    ++MarkerDepth;
    TZendraSvgState markerState;
    // The marker inherits from the root's state, not from the shape it sits on.
    ParseSvgStyleProperty(*marker, markerState, RootState);
    DrawChildren(*marker, markerState);
    --MarkerDepth;
    ContextFill = savedFill, ContextStroke = savedStroke;
    HasContextFill = savedHasFill, HasContextStroke = savedHasStroke;
    RestoreState();
}

} // namespace zendra
