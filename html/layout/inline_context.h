// The inline formatting context of a block whose children are all inline-level. This is a
// stand-in until line boxes arrive: it fills lines greedily with the pieces of its inline content
// (words and spaces, atomic inline boxes), breaks before a piece that does not fit the free band
// beside the floats, places floats met on the way, and records for every inline element one
// fragment per line it spans. No vertical alignment, justification, trimming rules or bidi: every
// piece sits at its line's top, and a line is as high as its highest piece.
#pragma once

#include "render_block.h"

namespace zendra {

class TZendraRenderInlineContext : public TZendraRenderBlock {
public:
    using TZendraRenderBlock::TZendraRenderBlock;

    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    float LayoutContent(float x, float y, bool secondPass, const TZendraContainingBlock &constraints,
                        TZendraFormattingContext *context) override;
};

// A text run's width as the host measures it without a canvas: its bytes x 0.6 x the font size.
float FallbackTextWidth(const TZendraElement &text);
// The run's line height (the font's height, or 1.2 x the font size when it has none).
float FallbackTextHeight(const TZendraElement &text);

} // namespace zendra
