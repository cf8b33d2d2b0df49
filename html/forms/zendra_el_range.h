// The range slider: a value between a minimum and a maximum on a grid of steps, moved by the
// pointer (a press jumps the thumb there, a drag follows) and by the arrow, page, Home and End
// keys. It reads its attributes once and keeps its value to itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zendra_html_tag.h"

namespace zendra {

class TZendraElRange : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;

    // RangeMin <= RangeValue <= RangeMax and RangeStep > 0 after every change.
    float RangeMin = 0, RangeMax = 100, RangeStep = 1, RangeValue = 50;
    bool StepAny = false;

    bool IsReplaced() const override { return true; }
    bool OnLButtonDown() override;
    bool OnKeyDown(uint16_t key, uint32_t shiftState) override;
    bool IsFocusable() const override { return !IsDisabled(); }
    bool OnMouseMove(float x, float y) override;
    void ParseAttributes() override;
    void GetContentSize(TZendraSizeF &size, float) override { size = {160, 16}; }
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *parent) override;
    std::string GetDescription() const override { return "input type=\"range\""; }

    // Into the range and, unless the step is any, onto the nearest grid point inside it.
    void Snap();
    // What an arrow key moves.
    float KeyStep() const;
    // x relative to the box's content left edge on the page.
    float ToLocalX(float x) const;
    // The value under a local x: the thumb's centre runs from one radius to W minus one radius.
    void SetValueFromX(float localX);
};

} // namespace zendra
