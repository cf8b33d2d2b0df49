/*
 * Gives each control a canvas of its own and sends painting to PaintContent while Canvas is set,
 * else to the window layer.
 */
#include "html_view_control_base.h"

#include "components/controls/window_services.h"

namespace zendra {

std::unique_ptr<TZendraCanvas> CreateDefaultCanvas() {
    return std::make_unique<TZendraCairoCanvas>();
}

TZendraCanvas &GetThreadCanvas() {
    thread_local std::unique_ptr<TZendraCanvas> canvas = CreateDefaultCanvas();
    return *canvas;
}

// OwnCanvas is declared before Canvas and so is ready when Canvas borrows its pointer.
TZendraControlBase::TZendraControlBase() : OwnCanvas(CreateDefaultCanvas()), Canvas(OwnCanvas.get()) {}

TZendraControlBase::~TZendraControlBase() = default;

void TZendraControlBase::GetBackgroundColor(TZendraWebColor &color) const {
    // Red is the lowest byte: 0x00102030 gives red 0x30, green 0x20 and blue 0x10.
    const tvui::TColor rgb = tvui::ColorToRGB(GetEffectiveColor()); // 0x00BBGGRR
    color = TZendraWebColor::Init(uint8_t(rgb & 0xFF), uint8_t((rgb >> 8) & 0xFF), uint8_t((rgb >> 16) & 0xFF), 255);
}

void TZendraControlBase::Paint(const tvui::TPaintStruct &paint) {
    if (Canvas) {
        PaintContent(paint);
        return;
    }
    tvui::TCustomControl::Paint(paint);
}

void TZendraCustomControl::MouseLeave() {
    TZendraControlBase::MouseLeave();
    DoMouseLeave();
}

} // namespace zendra
