/*
 * Typed-value updates and the derivation of one containing block from another. A fresh block is
 * set up with Init, and narrower or resized ones are then copied from it with only width, height
 * and flags changed.
 */
#include "layout_values.h"

namespace zendra {

void TZendraTypedValue::Update(float a, float b) {
    if (Kind == 1)
        Value = -a;
    else if (Kind == 2)
        Value = b;
}

void TZendraTypedValue::LimitAuto(float &limit) const {
    if (Kind == 0 && Value < limit)
        limit = Value;
}

TZendraTypedValue MakeTypedValue(float value, uint8_t kind) {
    return {value, kind};
}

void TZendraContainingBlock::Init() {
    *this = TZendraContainingBlock{};
    // The reset leaves kind 0, which means definite, so sizes and limits must be marked unknown
    // explicitly.
    Width.Kind = InnerWidth.Kind = Height.Kind = kTypedIndefinite;
    MinWidth.Kind = MaxWidth.Kind = MinHeight.Kind = MaxHeight.Kind = kTypedNoLimit;
}

void TZendraContainingBlock::WithWidth(TZendraContainingBlock &target, float width, uint32_t flags) const {
    // Inset and flag are read before the copy, so target may be this block itself. With Width 200
    // and InnerWidth 180, a new width of 100 gives an inner width of 80.
    float inset = Width.Value - InnerWidth.Value;
    uint32_t inherited = Flags & kCbMeasuring;
    target = *this;
    target.InnerWidth.Value = width - inset;
    target.Width.Value = width;
    target.Flags = flags | inherited;
}

void TZendraContainingBlock::WithSize(TZendraContainingBlock &target, float width, float height, uint32_t flags) const {
    WithWidth(target, width, flags);
    target.Height.Value = height;
}

} // namespace zendra
