// Push buttons: button elements, captioned by their content, and input elements of the types
// submit, reset and button, captioned by their value or type. A click is only reported: nothing
// is submitted or reset. Disabled buttons swallow their clicks.
#pragma once

#include <memory>
#include <string>

#include "zendra_html_tag.h"

namespace zendra {

class TZendraElButton : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;

    bool IsReplaced() const override { return true; }
    bool OnClick() override;
    void ParseAttributes() override;
    // The caption's width and the line height; the user-agent sheet adds the padding.
    void GetContentSize(TZendraSizeF &size, float) override;
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *parent) override;
    std::string GetDescription() const override { return "button"; }

    // The caption as drawn: the text trimmed, "Button" in place of nothing when unstyled, then
    // text-transformed.
    std::string GetCaption(bool unstyled) const;

private:
    // The frame's fill and border colours by state; author colours stay when disabled.
    void GetFrameColors(bool hasBorder, bool hasBackground, TZendraWebColor &fill, TZendraWebColor &border) const;
    float CaptionX(const TZendraPosition &content, const TZendraPosition &padding, float textWidth) const;
};

class TZendraElInputButton : public TZendraElButton {
public:
    using TZendraElButton::TZendraElButton;

    // The value when present (also empty), else "Reset" for reset, nothing for button and
    // "Submit" for every other type.
    void GetText(std::string &text) const override;
};

} // namespace zendra
