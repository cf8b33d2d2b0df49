// Check boxes, radio buttons (grouped by name within their form) and the labels that pass their
// clicks on to one of them. Pointer-operated only: none takes the focus or a key. The checked
// state lives in the element and in :checked, never in the attributes.
#pragma once

#include <memory>
#include <string>

#include "zendra_html_tag.h"

namespace zendra {

// What check boxes and radio buttons share: the state, the 16 x 16 box, the colours and the
// click that acts, reports itself and bubbles.
class TZendraElCheckControl : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;

    bool IsChecked = false;

    bool IsReplaced() const override { return true; }
    bool OnClick() override;
    void ParseAttributes() override;
    void GetContentSize(TZendraSizeF &size, float) override { size = {16, 16}; }
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *parent) override;
    // What a click on the control or on its label does to the state.
    virtual void Activate() = 0;

protected:
    void SetChecked(bool checked);
    // The ring and fill colours of the current state.
    void GetColors(TZendraWebColor &edge, TZendraWebColor &fill) const;
};

class TZendraElCheckbox : public TZendraElCheckControl {
public:
    using TZendraElCheckControl::TZendraElCheckControl;

    void Activate() override { Toggle(); }
    // Flips the state unless disabled.
    void Toggle();
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::string GetDescription() const override;
};

class TZendraElRadio : public TZendraElCheckControl {
public:
    using TZendraElCheckControl::TZendraElCheckControl;

    void Activate() override { Select(); }
    // Checks this one and unchecks the rest of its group, unless disabled or already checked.
    void Select();
    // Unchecks the other radio buttons of the same name in the nearest form, or in the whole
    // tree outside any form; a name-less button has no group.
    void ClearGroup();
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::string GetDescription() const override;
};

class TZendraElLabel : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;

    // Acts on the control its for attribute names, else on its first check box or radio button
    // inside, unless that control's own click is what reached it; then bubbles.
    bool OnClick() override;
};

// Depth first in child order, the first check box or radio button below the element.
TZendraElCheckControl *FindFirstCheckControl(const TZendraElement &element);

} // namespace zendra
