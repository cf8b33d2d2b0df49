// One child of a flex container while the container lays out: its flex base size, its minimum and
// maximum main sizes, its grow and shrink factors (in thousandths), the main size the line
// resolves for it, its auto margins, order and alignment. Everything that depends on the main
// axis is a virtual operation with a row and a column form; lines and the container only call
// the abstract ones. Sizes are outer (margin-box) sizes in CSS pixels.
#pragma once

#include <cstdint>

#include "render_box.h"

namespace zendra {

class TZendraFlexLine;
class TZendraFormattingContext;

// Alignment keyword indices of align-items and align-self.
enum : int32_t {
    faAuto = 0,
    faNormal = 1,
    faStretch = 2,
    faBaseline = 3,
    faCenter = 4,
    faStart = 5,
    faEnd = 6,
    faSelfStart = 7,
    faSelfEnd = 8,
    faFlexStart = 9,
    faFlexEnd = 10,
};

// flex-basis keyword indices, and the index of auto among min-width's and min-height's keywords.
enum : int32_t { fbAuto = 0, fbContent = 1, fbFitContent = 2, fbMinContent = 3, fbMaxContent = 4 };
constexpr int32_t kMinSizeAuto = 0;

// Grow and shrink factors never pass this (flex-grow 1000), so sums and products stay in range.
constexpr int32_t kMaxFlexFactor = 1000000;

// flex-grow or flex-shrink times 1000, rounded; a negative or undefined value gives fallback.
int32_t FlexFactor(float value, int32_t fallback);

class TZendraFlexItem {
public:
    explicit TZendraFlexItem(TZendraRenderBox &box);
    virtual ~TZendraFlexItem() = default;
    TZendraFlexItem(const TZendraFlexItem &) = delete;
    TZendraFlexItem &operator=(const TZendraFlexItem &) = delete;

    TZendraRenderBox *Box; // not owned
    float FlexBaseSize = 0;
    float MinMainSize = 0;
    TZendraTypedValue MaxMainSize{0, 1}; // kind 0: a maximum is set; kind 1: none
    float MainSize = 0;                  // hypothetical, then resolved
    int32_t GrowFactor = 0;
    int32_t ShrinkFactor = 0;
    float ScaledShrinkFactor = 0;
    bool Frozen = false;
    uint8_t Violation = 0; // 0 none, 1 inflexible, 2 clamped to its minimum, 3 to its maximum
    int32_t Order = 0;
    int32_t DocumentIndex = 0;
    TZendraTypedValue MainStartMargin{0, 1}; // kind 0: auto, the value its share of free space
    TZendraTypedValue MainEndMargin{0, 1};
    bool CrossStartAuto = false;
    bool CrossEndAuto = false;
    int32_t AlignSelf = 0;

    bool HasMaximum() const { return MaxMainSize.Kind == 0; }

    virtual void ApplyMainAutoMargins() = 0;
    virtual bool ApplyCrossAutoMargins(float lineCrossPos, float lineCrossSize) = 0;
    virtual float SetMainPosition(float pos) = 0;
    virtual void SetCrossPosition(float pos) = 0;
    virtual float GetOuterMainSize() const = 0;
    virtual float GetOuterCrossSize() const = 0;
    virtual void ComputeBaseSizes(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) = 0;
    virtual void Stretch(const TZendraFlexLine &line, const TZendraContainingBlock &cb,
                         TZendraFormattingContext *ctx) = 0;
    virtual void AlignToBaseline(const TZendraFlexLine &line) = 0;
    virtual void RelayoutAtMainSize(const TZendraFlexLine &, const TZendraContainingBlock &,
                                    TZendraFormattingContext *) {}

    // Prepares the item before the container breaks lines.
    void Initialize(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx, int32_t containerAlignItems);
    // Puts the item at mainPos on the main axis and aligns it in the line.
    void PlaceInLine(const TZendraFlexLine &line, float mainPos, const TZendraContainingBlock &cb,
                     TZendraFormattingContext *ctx);

protected:
    // A measuring layout at the given width; the box's edges are then resolved again against the
    // container's width, since measuring resolves percentages against 0. Answers the returned width.
    // Once the layout budget is spent nothing is measured: the box counts as empty.
    float Measure(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx, float width);
    // The box as if it had no content, for measurements skipped once the budget is spent.
    void Empty() { Box->Width = Box->Height = 0; }
    // The box's margin-box corner from its content-box position.
    float MarginBoxLeft() const { return Box->X - Box->LeftEdges(); }
    float MarginBoxTop() const { return Box->Y - Box->TopEdges(); }
};

// Main axis horizontal: flex-direction row and row-reverse.
class TZendraFlexItemRow : public TZendraFlexItem {
public:
    using TZendraFlexItem::TZendraFlexItem;

    void ApplyMainAutoMargins() override;
    bool ApplyCrossAutoMargins(float lineCrossPos, float lineCrossSize) override;
    float SetMainPosition(float pos) override;
    void SetCrossPosition(float pos) override;
    float GetOuterMainSize() const override { return Box->OuterWidth(); }
    float GetOuterCrossSize() const override { return Box->OuterHeight(); }
    void ComputeBaseSizes(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) override;
    void Stretch(const TZendraFlexLine &line, const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) override;
    void AlignToBaseline(const TZendraFlexLine &line) override;
};

// Main axis vertical: flex-direction column and column-reverse.
class TZendraFlexItemColumn : public TZendraFlexItem {
public:
    using TZendraFlexItem::TZendraFlexItem;

    void ApplyMainAutoMargins() override;
    bool ApplyCrossAutoMargins(float lineCrossPos, float lineCrossSize) override;
    float SetMainPosition(float pos) override;
    void SetCrossPosition(float pos) override;
    float GetOuterMainSize() const override { return Box->OuterHeight(); }
    float GetOuterCrossSize() const override { return Box->OuterWidth(); }
    void ComputeBaseSizes(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) override;
    void Stretch(const TZendraFlexLine &line, const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) override;
    void AlignToBaseline(const TZendraFlexLine &line) override;
    void RelayoutAtMainSize(const TZendraFlexLine &line, const TZendraContainingBlock &cb,
                            TZendraFormattingContext *ctx) override;

private:
    // Laid out again at its margin-box corner (x given) with the line's cross size and its resolved
    // main size; mode says which of the two are imposed.
    void LayoutInLine(const TZendraFlexLine &line, const TZendraContainingBlock &cb, TZendraFormattingContext *ctx,
                      float x, uint32_t mode);
};

// The placement order: the smaller order first, then the earlier child.
int CompareFlexItemOrder(const TZendraFlexItem &a, const TZendraFlexItem &b);

} // namespace zendra
