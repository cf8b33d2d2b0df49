// The box of the render tree as layout builds it: the document model's render item (element,
// parent, owned children, content rectangle, resolved edges) with layout's state and its virtual
// operations. Every layout class (block, block and inline contexts, inline, replaced and
// form-control boxes, the table, flex and grid stand-ins) derives from it. The content box is
// (X, Y, Width, Height) of the base, relative to the parent's content-box origin.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "affine.h"
#include "layout_values.h"
#include "scroll_view.h"
#include "zendra_element.h"
#include "zendra_render_item.h"

namespace zendra {

class TZendraCanvas;
class TZendraContainer;
class TZendraDocument;
class TZendraFormattingContext;
class TZendraRenderBox;

// Hit-test filter: an element found through a box is returned only when the filter accepts the box.
struct TZendraHitFilter {
    bool (*Code)(void *data, TZendraRenderBox &box) = nullptr;
    void *Data = nullptr;

    bool Accepts(TZendraRenderBox &box) const { return !Code || Code(Data, box); }
};

class TZendraRenderBox : public TZendraRenderItem {
public:
    // Resolves the edges from the style, percentages against 0.
    TZendraRenderBox(TZendraElement *element, TZendraBoxKind kind);
    ~TZendraRenderBox() override;

    // The flags are bits of one byte, which with the floats after them fills the space after the
    // base's last member: a box is allocated often.
    bool NotRendered : 1 = false; // skipped by painting, hit testing, nearest text, overflow and layout
    bool Positioned : 1 = false;  // position is not static (set by CollectPositioned)
    bool RelativeApplied : 1 = false;
    // Made by line layout for the rest of a text run broken at a blank, and gone at the next layout.
    bool Continuation : 1 = false;
    bool RunBlank : 1 = false; // the box holds one blank of a run and nothing else
    // The rows that the box and everything inside it paint, in its parent's content coordinates
    // (as Y), found after each layout, so that painting passes over boxes outside its clip. Not
    // bounded while a box inside is positioned, shifted or transformed: painting places those.
    bool InkBounded : 1 = false;
    float WidthOverride = 0;
    float InkTop = 0, InkBottom = 0;
    float StickyOffsetX = 0, StickyOffsetY = 0;
    std::unique_ptr<std::vector<TZendraRenderBox *>> PositionedBoxes; // not owning; first use
    std::unique_ptr<TZendraScrollView> ScrollView;                    // created by UpdateOverflow

    // Virtual operations.
    virtual float Layout(float x, float y, const TZendraContainingBlock &constraints, TZendraFormattingContext *context,
                         bool secondPass);
    virtual void Paint(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip, uint8_t layer, int32_t z);
    virtual TZendraElement *HitTestLayer(float x, float y, float viewX, float viewY, uint8_t layer, int32_t z,
                                         const TZendraHitFilter &filter);
    virtual TZendraElement *HitTestChildren(float x, float y);
    virtual TZendraElement *FindNearestText(float x, float y);
    // The box that takes this one's place, or none to keep it.
    virtual std::unique_ptr<TZendraRenderBox> Normalize();
    virtual void ApplyVerticalAlign() {}
    virtual float GetFirstBaseline();
    virtual float GetLastBaseline() { return TZendraRenderBox::GetFirstBaseline(); }
    virtual std::unique_ptr<TZendraRenderBox> CreateSame();
    virtual void GetInlineBoxes(std::vector<TZendraPosition> &) {}
    virtual void AddInlineBox(const TZendraPosition &) {}
    virtual void ClearInlineBoxes() {}
    virtual float GetGridTop() { return 0; }
    virtual float GetGridBottom() { return 0; }
    virtual void ShiftY(float dy) { Y += dy; }

    // Tree.
    TZendraRenderBox *GetParentBox() const { return static_cast<TZendraRenderBox *>(Parent); }
    TZendraRenderBox &Child(size_t i) const { return static_cast<TZendraRenderBox &>(*Children[i]); }
    // Gives up ownership of every child without freeing one.
    void ReleaseChildren();

    // Geometry.
    TZendraPosition GetPos() const;
    float GetEffectiveWidth() const { return WidthOverride > 0 ? WidthOverride : Width; }
    TZendraPosition GetAbsolutePosition() const;
    // Where the box's own coordinates start on the page: its parents' offsets summed, rows and
    // row groups left out (they and the cells inside them sit in their table's coordinates).
    void GetAbsoluteOrigin(float &x, float &y) const;
    float LeftEdges() const { return Margins().Left + Paddings().Left + Borders().Left; }
    float RightEdges() const { return Margins().Right + Paddings().Right + Borders().Right; }
    float TopEdges() const { return Margins().Top + Paddings().Top + Borders().Top; }
    float BottomEdges() const { return Margins().Bottom + Paddings().Bottom + Borders().Bottom; }
    float OuterWidth() const { return Width + LeftEdges() + RightEdges(); }
    float OuterHeight() const { return Height + TopEdges() + BottomEdges(); }
    TZendraPosition PaddingBox(float ox, float oy) const;
    TZendraPosition BorderBox(float ox, float oy) const;

    // Style.
    const TZendraCssProperties &Css() const { return Element->Css(); }
    int32_t Display() const { return Element ? int32_t(Element->Css().Display) : int32_t(cdBlock); }
    int32_t PositionKind() const { return Element ? int32_t(Element->Css().Position) : int32_t(cpStatic); }
    bool IsFixed() const { return PositionKind() == cpFixed; }
    bool IsAbsoluteOrFixed() const { return PositionKind() == cpAbsolute || PositionKind() == cpFixed; }
    bool IsFloated() const { return Element && Element->IsFloated(); }
    bool IsInlineLevel() const { return Element && Element->IsInlineLevel(); }
    bool IsHidden() const { return NotRendered || Display() == cdNone; }
    bool IsVisible() const;
    bool ParentIsFlex() const;
    bool ParentIsGrid() const;
    bool IsTableInternal() const;
    // The length in pixels; percentages, calc and math functions against reference.
    float LengthToPixels(const TZendraCssLength &length, float reference) const;
    void ResolveBoxMetrics(float basis);

    // Normalisation.
    void SplitAroundBlock(std::unique_ptr<TZendraRenderBox> &before, TZendraRenderBox *&block,
                          std::unique_ptr<TZendraRenderBox> &after);
    // Normalises every child, replacing those that answer a replacement.
    void NormalizeChildren();

    // Layout entry and constraints.
    float LayoutAt(float x, float y, const TZendraContainingBlock &constraints, TZendraFormattingContext *context,
                   bool secondPass);
    void ComputeContainingBlock(TZendraContainingBlock &own, const TZendraContainingBlock &parent) const;
    void ResolveLengthInto(const TZendraCssLength &length, float basis, TZendraTypedValue &target) const;
    void GetRelativeOffset(const TZendraContainingBlock &constraints, float &dx, float &dy) const;
    void ApplyRelativeOffset(const TZendraContainingBlock &constraints);
    float ResolveAutoMargins(float available);
    bool CollapsesTopMargin() const;
    bool CollapsesBottomMargin() const;
    // Vertical overflow hidden, scroll or auto.
    bool ClipsVertically() const;
    // Pos := (x, y, 0, 0).
    void SetPosition(float x, float y);

    // Transforms.
    bool ComputeTransform(float originX, float originY, TZendraMatrix &matrix) const;
    bool HasDegenerateTransform() const;
    void InverseMapPoint(float &x, float &y) const;

    // Positioned boxes and overflow.
    bool CollectPositioned();
    void RegisterPositioned(TZendraRenderBox &box);
    void LayoutPositioned(uint8_t pass);
    void GetStaticOffset(const TZendraRenderBox &box, float &x, float &y) const;
    float OuterHeightClamped(float height, float cbHeight) const;
    float OuterWidthClamped(float width, float cbWidth) const;
    void ComputeBounds(TZendraPosition &rect, float ox, float oy) const;
    void UpdateOverflow(TZendraSizeF &extent, float ox, float oy);
    // Finds the ink rows of the box and of every box inside it; answers InkBounded.
    bool UpdateInk();

    // Painting.
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip, bool stacking);
    void DrawStackingSubtree(TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip);
    void GetStickyOffset(TZendraContainer *container, float ox, float oy, float &dx, float &dy) const;
    void PaintScrollThumbs(TZendraCanvas *canvas, TZendraContainer *container, const TZendraPosition &rect);

    // Hit testing.
    TZendraElement *HitTest(float x, float y, float viewX, float viewY, const TZendraHitFilter &filter);
    bool ContainsPoint(float x, float y) const;
    bool IsPointClipped(float x, float y) const;

protected:
    TZendraContainer *GetContainer() const;
    TZendraDocument *GetDocument() const { return Element ? Element->GetDocument() : nullptr; }
    // The root box of the tree this box is in.
    TZendraRenderBox *GetRoot();
};

float ScrollOffsetX(const TZendraRenderBox &box);
float ScrollOffsetY(const TZendraRenderBox &box);
bool IsDegenerateMatrix(const TZendraMatrix &m);
// (pos, len) of a scroll thumb along an extent v with maximum scroll max at offset s.
void ScrollThumbGeometry(float v, float max, float s, float &pos, float &len);

// What paints an element for a box: its backgrounds and borders, then its own content. Layout's
// start-up sets it to PaintElement (html/paint); while it is not set elements paint nothing.
using TElementDrawer = void (*)(TZendraElement &element, TZendraCanvas *canvas, float x, float y,
                                const TZendraPosition &clip, TZendraRenderBox &box);
extern TElementDrawer ElementDrawer;

} // namespace zendra
