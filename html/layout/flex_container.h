// The box of a flex or inline-flex element. Normalisation wraps text runs and inline-level
// children in anonymous blocks so that every child can be an item; each layout builds items and
// lines, resolves the main sizes, sizes and places the lines on the cross axis (align-content),
// places the items (justify-content and alignment) and lays its absolutely positioned children
// out at its origin. The lines of the last layout stay for the baseline queries.
#pragma once

#include <memory>
#include <vector>

#include "flex_line.h"
#include "render_block.h"

namespace zendra {

class TZendraRenderFlex : public TZendraRenderBlock {
public:
    using TZendraRenderBlock::TZendraRenderBlock;

    std::vector<std::unique_ptr<TZendraFlexLine>> Lines;

    std::unique_ptr<TZendraRenderBox> Normalize() override;
    float GetFirstBaseline() override;
    float GetLastBaseline() override;
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    float LayoutContent(float x, float y, bool secondPass, const TZendraContainingBlock &cb,
                        TZendraFormattingContext *ctx) override;

    std::vector<std::unique_ptr<TZendraFlexLine>> BuildLines(const TZendraContainingBlock &cb,
                                                             TZendraFormattingContext *ctx, bool isRow, float available,
                                                             bool singleLine);

private:
    float Baseline(bool first);
};

// The children of a flex or grid container made items: runs of text become anonymous blocks (white
// space at a run's ends dropped), inline-level children are wrapped in one each, and every child
// is normalised. The container is then registered with its element.
void NormalizeItemChildren(TZendraRenderBox &container);
// A row-gap or column-gap in pixels: its number (a percentage is not resolved); 0 for normal or a
// negative value.
float GapValue(const TZendraCssLength &gap);
// v lowered to the maximum height, then raised to the minimum height (the minimum wins).
float ClampToHeightLimits(float v, const TZendraContainingBlock &cb);

} // namespace zendra
