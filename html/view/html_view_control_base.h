// The base of the engine's controls on the window layer: a canvas per control that the content is
// painted on, the DPI scale of the control's form, the effective background colour, opaque painting
// (the background is never erased); and above it the focusable control with its mouse-leave hook.
// Also the per-thread default canvas: the canvas backend is single-threaded, so each thread has
// its own.
#pragma once

#include "cairo_canvas.h"

#include "components/controls/custom_control.h"

#include <memory>

namespace zendra {

// A new canvas of the system's backend, owned by the caller.
std::unique_ptr<TZendraCanvas> CreateDefaultCanvas();
// The calling thread's default canvas, made on first use and freed when the thread ends.
TZendraCanvas &GetThreadCanvas();

class TZendraControlBase : public tvui::TCustomControl {
public:
    TZendraControlBase();
    ~TZendraControlBase() override;

    TZendraCanvas *GetCanvas() const { return Canvas; }
    // Pixels per inch of the control's form (of the screen without one) over 96.
    virtual float GetDpiScale() const { return tvui::TControl::GetDpiScale(); }
    // The effective colour (its own, else the parents' up the chain, else the form's), opaque.
    virtual void GetBackgroundColor(TZendraWebColor &color) const;

protected:
    // Paints the update rectangle of paint on the canvas.
    virtual void PaintContent(const tvui::TPaintStruct &paint) = 0;
    void Paint(const tvui::TPaintStruct &paint) override;

private:
    std::unique_ptr<TZendraCanvas> OwnCanvas; // made with CreateDefaultCanvas

protected:
    TZendraCanvas *Canvas = nullptr;
};

class TZendraCustomControl : public TZendraControlBase {
public:
    TZendraCustomControl() { TabStop = true; }

protected:
    virtual void DoMouseLeave() {}
    void MouseLeave() override;
};

} // namespace zendra
