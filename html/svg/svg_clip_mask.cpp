// Clip paths and masks: outlines emitted through the sink under an explicit matrix.
#include "svg_outlines.h"
#include "svg_renderer_base.h"
#include "svg_transform.h"

namespace zendra {

namespace {

// Turns the elements inside a clip path or mask into outlines on the renderer's own path, then
// clips the drawing to that path. ApplyClipPath and ApplyMask look up the referenced element by id
// and hand each child to EmitClipGeometry, which recurses through g and use and sends shapes
// through TMappedSink, where the matrix is applied point by point. The sink also raises
// GeometryEmitted, which ApplyMask reads to learn whether there is anything to clip to. An image
// mask goes through BeginMask instead, and the caller must end it when masked comes back true.
void MapPoint(const TZendraMatrix &m, float &x, float &y) {
    float mappedX, mappedY;
    AffineTransformPoint(m, x, y, mappedX, mappedY);
    x = mappedX;
    y = mappedY;
}

// Forwards outline calls to the renderer with every point mapped, noting each MoveTo.
class TMappedSink : public TZendraSvgPathSink {
public:
    TMappedSink(TZendraSvgRendererBase &target, const TZendraMatrix &matrix) : Target(target), Matrix(matrix) {}
    void MoveTo(float x, float y) override {
        Map(x, y);
        Target.GeometryEmitted = true;
        Target.MoveTo(x, y);
    }
    void LineTo(float x, float y) override {
        Map(x, y);
        Target.LineTo(x, y);
    }
    void CubicTo(float x1, float y1, float x2, float y2, float x, float y) override {
        Map(x1, y1);
        Map(x2, y2);
        Map(x, y);
        Target.CubicTo(x1, y1, x2, y2, x, y);
    }
    void ClosePath() override { Target.ClosePath(); }

private:
    void Map(float &x, float &y) const { MapPoint(Matrix, x, y); }
    TZendraSvgRendererBase &Target;
    // Held by value, so a sink can be built from a temporary matrix, as EmitClipGeometry does for
    // points that are already mapped.
    TZendraMatrix Matrix;
};

// Maps the points of absolute commands in place; arcs move only their end point.
void MapPathCommands(TZendraSvgPathCmds &commands, const TZendraMatrix &m) {
    for (TZendraSvgPathCmd &record : commands) {
        TZendraSingleArray &a = record.Args;
        auto map = [&](size_t i) { MapPoint(m, a[i], a[i + 1]); };
        // An arc's numbers are two radii, a rotation, two flags and the end point, so x and y sit
        // at 5 and 6.
        if (record.Command == 'A') {
            map(5);
        } else {
            for (size_t i = 0; i + 1 < a.size(); i += 2)
                map(i);
        }
    }
}

template <typename F> void ForEachChildElement(const TDOMElement &element, F &&f) {
    for (const TDOMNode *node = element.FirstChild; node; node = node->NextSibling) {
        if (node->NodeType == TDOMNode::ntElement)
            f(static_cast<const TDOMElement &>(*node));
    }
}

} // namespace

void TZendraSvgRendererBase::EllipseOutline(float cx, float cy, float rx, float ry) {
    EmitEllipseOutline(*this, cx, cy, rx, ry);
}

// Adds outlines to the current path without clipping; the caller clips once all children are in.
// The matrix passed in must already include the element's own transform, because only the g branch
// reads transforms, and it reads those of its children.
void TZendraSvgRendererBase::EmitClipGeometry(const TDOMElement &element, const TZendraMatrix &matrix) {
    // Every element reached through a use counts against the drawing's budget, so that nested
    // references cannot multiply the work.
    if (UseDepth > 0 && !SpendBudget())
        return;
    TMappedSink sink(*this, matrix);
    const std::string &name = element.NodeName;
    const float vw = ViewportWidth, vh = ViewportHeight;
    if (name == "path") {
        TZendraSvgPathCmds commands = ParsePathData(GetSvgAttribute(element, "d", ""));
        if (!IsNotIdentity(matrix)) {
            EmitPathCommands(commands, sink);
            return;
        }
        // Relative offsets must become absolute before mapping: under a translation by 5, an
        // offset of 10 would wrongly turn into 15. The mapped points then go through a sink with a
        // default matrix, so they are not mapped twice but GeometryEmitted is still set.
        commands = AbsolutePathCommands(commands);
        MapPathCommands(commands, matrix);
        TMappedSink unmapped(*this, TZendraMatrix{});
        EmitPathCommands(commands, unmapped);
    } else if (name == "rect") {
        float x = LengthAttribute(element, "x", vw), y = LengthAttribute(element, "y", vh);
        float w = LengthAttribute(element, "width", vw), h = LengthAttribute(element, "height", vh);
        float rx = LengthAttribute(element, "rx", vw), ry = LengthAttribute(element, "ry", vh);
        // A single given radius serves both axes: rx 4 with ry 0 rounds the corners by 4 and 4.
        if (rx > 0 && ry == 0)
            ry = rx;
        else if (ry > 0 && rx == 0)
            rx = ry;
        if (w > 0 && h > 0)
            EmitRectOutline(sink, x, y, w, h, rx, ry);
    } else if (name == "circle" || name == "ellipse") {
        float cx = LengthAttribute(element, "cx", vw), cy = LengthAttribute(element, "cy", vh);
        float rx, ry;
        if (name == "circle")
            rx = ry = LengthAttribute(element, "r", ViewportDiagonal());
        else
            rx = LengthAttribute(element, "rx", vw), ry = LengthAttribute(element, "ry", vh);
        if (rx > 0 && ry > 0) {
            EmitEllipseOutline(sink, cx, cy, rx, ry);
            sink.ClosePath();
        }
    } else if (name == "polygon" || name == "polyline") {
        TZendraSingleArray points = ParseNumberList(GetSvgAttribute(element, "points", ""));
        if (points.size() >= 4)
            EmitPointsOutline(sink, points, true);
    } else if (name == "g") {
        ForEachChildElement(element, [&](const TDOMElement &child) {
            TZendraMatrix own, combined = matrix;
            if (GetElementTransform(child, own)) {
                // The product lands in the middle argument. With the parent matrix on the left,
                // the child's own transform acts on its points first.
                AffineMultiply(matrix, combined, own);
                KeepMatrixFinite(combined);
            }
            EmitClipGeometry(child, combined);
        });
    } else if (name == "use") {
        std::string href = GetSvgHref(element);
        const TDOMElement *target = href.size() > 1 && href[0] == '#' ? FindElement(href.substr(1)) : nullptr;
        // The depth limit ends a use that leads back to itself, directly or through a g.
        if (!target || UseDepth >= kSvgMaxUseDepth)
            return;
        ++UseDepth;
        EmitClipGeometry(*target, matrix);
        --UseDepth;
    }
}

void TZendraSvgRendererBase::ApplyClipPath(const TDOMElement &element) {
    if (ElementIndex.empty())
        return;
    std::string reference = GetSvgAttribute(element, "clip-path", "");
    if (reference.empty())
        return;
    const TDOMElement *clip = FindElement(ExtractUrlId(reference));
    if (!clip)
        return;
    ForEachChildElement(*clip, [&](const TDOMElement &child) {
        TZendraMatrix own;
        GetElementTransform(child, own);
        EmitClipGeometry(child, own);
    });
    // One call after the loop, so all children form a single clip area. Unlike ApplyMask, this
    // clips even if no child emitted an outline.
    ClipToPath(false);
}

void TZendraSvgRendererBase::ApplyMask(const TDOMElement &element, bool &masked) {
    masked = false;
    if (ElementIndex.empty())
        return;
    std::string reference = GetSvgAttribute(element, "mask", "");
    if (reference.empty())
        reference = FindDeclaration(element, "mask");
    const TDOMElement *mask = FindElement(ExtractUrlId(reference));
    if (!mask || mask->NodeName != "mask")
        return;
    const TDOMElement *image = nullptr;
    // The loop stops at the first image, whether a direct child or the direct target of a use.
    for (const TDOMNode *node = mask->FirstChild; node && !image; node = node->NextSibling) {
        if (node->NodeType != TDOMNode::ntElement)
            continue;
        const auto &child = static_cast<const TDOMElement &>(*node);
        if (child.NodeName == "image")
            image = &child;
        else if (child.NodeName == "use") {
            std::string href = GetSvgHref(child);
            const TDOMElement *target = href.size() > 1 && href[0] == '#' ? FindElement(href.substr(1)) : nullptr;
            if (target && target->NodeName == "image")
                image = target;
        }
    }
    // An image decides the mask alone: other children are ignored, and one without a positive size
    // leaves the element unmasked.
    if (image) {
        float x = LengthAttribute(*image, "x", ViewportWidth), y = LengthAttribute(*image, "y", ViewportHeight);
        float w = LengthAttribute(*image, "width", ViewportWidth);
        float h = LengthAttribute(*image, "height", ViewportHeight);
        if (w > 0 && h > 0) {
            BeginMask(GetSvgHref(*image), x, y, w, h);
            masked = true;
        }
        return;
    }
    // ApplyClipPath may have set this flag just before in the same frame, so it has to be cleared
    // for the test below to speak for the mask's children.
    GeometryEmitted = false;
    ForEachChildElement(*mask, [&](const TDOMElement &child) {
        TZendraMatrix own;
        GetElementTransform(child, own);
        EmitClipGeometry(child, own);
    });
    if (GeometryEmitted)
        ClipToPath(true);
}

} // namespace zendra
