// Block containers: the used size of a block (width from the constraints, fit-content, min and
// max widths, height with floats, aspect-ratio and list items, a second content pass when a limit
// changed the width), normalisation (list numbering, inline boxes split around blocks, inline runs
// wrapped into anonymous blocks, and the choice of a block or inline formatting context), and the
// block formatting context that stacks block-level children with floats, clearance and margin
// collapsing.
#pragma once

#include "render_box.h"

namespace zendra {

class TZendraRenderBlock : public TZendraRenderBox {
public:
    using TZendraRenderBox::TZendraRenderBox;

    float Layout(float x, float y, const TZendraContainingBlock &parentConstraints, TZendraFormattingContext *context,
                 bool secondPass) override;
    std::unique_ptr<TZendraRenderBox> Normalize() override;
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    // Lays out the children inside the content box and answers the width they need.
    virtual float LayoutContent(float x, float y, bool secondPass, const TZendraContainingBlock &constraints,
                                TZendraFormattingContext *context);
    virtual void FloatPlaced(TZendraElementFloat, const TZendraContainingBlock &, TZendraFormattingContext *) {}
    // Places one floated child, its top not above top; answers the width this level's floats now
    // take on that side.
    float PlaceFloat(TZendraRenderBox &child, float top, const TZendraContainingBlock &constraints,
                     TZendraFormattingContext *context);

private:
    void NumberListItems();
    void SplitInlineChildren();
};

// Children all block-level, stacked top to bottom.
class TZendraRenderBlockContext : public TZendraRenderBlock {
public:
    using TZendraRenderBlock::TZendraRenderBlock;

    void ApplyVerticalAlign() override;
    float GetFirstBaseline() override;
    float GetLastBaseline() override;
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    float LayoutContent(float x, float y, bool secondPass, const TZendraContainingBlock &constraints,
                        TZendraFormattingContext *context) override;

private:
    float Baseline(bool first);
};

// The factories Normalize makes formatting-context boxes with; layout's start-up fills them.
using TBlockFactory = std::unique_ptr<TZendraRenderBlock> (*)(TZendraElement *element);
extern TBlockFactory BlockContextClass;
extern TBlockFactory InlineContextClass;
// The box class of grid and inline-grid elements.
extern TBlockFactory GridBoxClass;

} // namespace zendra
