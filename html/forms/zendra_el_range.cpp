/*
 * Turns a slider's attributes into a range, a step and a value, changes that value from keys and
 * pointer, and paints it as a track with a round thumb. The key and pointer paths both end in
 * Snap(), which brings the value back into the range and onto the grid. A page x passes through
 * ToLocalX() and then SetValueFromX(), whose geometry must match the one Draw() places the thumb
 * with.
 */
#include "zendra_el_range.h"

#include <algorithm>
#include <cmath>

#include "form_control.h"
#include "number_attribute.h"
#include "string_id.h"
#include "zendra_canvas.h"
#include "zendra_document.h"
#include "zendra_render_item.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

enum : uint16_t {
    vkPageUp = 33,
    vkPageDown = 34,
    vkEnd = 35,
    vkHome = 36,
    vkLeft = 37,
    vkUp = 38,
    vkRight = 39,
    vkDown = 40
};

} // namespace

void TZendraElRange::ParseAttributes() {
    // The "\x01" default stands for a missing attribute, so disabled counts even with an empty
    // value.
    if (GetAttribute("disabled", "\x01") != "\x01")
        SetPseudoClass(zsid_disabled, true);
    RangeMin = ReadNumberAttribute(*this, "min", 0);
    // A maximum below the minimum collapses onto it (min 50, max 10 gives 50 to 50); std::clamp in
    // Snap() needs the bounds in order.
    RangeMax = std::max(ReadNumberAttribute(*this, "max", 100), RangeMin);
    std::string step = Attr("step");
    const size_t begin = step.find_first_not_of(" \n\r\t\f"), end = step.find_last_not_of(" \n\r\t\f");
    StepAny = begin != std::string::npos && AsciiLowerCase(step.substr(begin, end - begin + 1)) == "any";
    RangeStep = ReadNumberAttribute(*this, "step", 1);
    // Snap() divides by the step, so it must be positive.
    if (RangeStep <= 0)
        RangeStep = 1;
    // The default is the midpoint, so both bounds must be known first. With 0 to 5 and step 1 it
    // is 2.5, which Snap() rounds to the even 2.
    RangeValue = ReadNumberAttribute(*this, "value", RangeMin + (RangeMax - RangeMin) * 0.5f);
    Snap();
    TZendraHtmlTag::ParseAttributes();
}

void TZendraElRange::Snap() {
    RangeValue = std::clamp(RangeValue, RangeMin, RangeMax);
    if (!StepAny) {
        const float m = (RangeValue - RangeMin) / RangeStep;
        // From 1e9 steps on, a float can no longer count single steps, so such a value is only
        // clamped.
        if (std::fabs(m) < 1e9f) {
            RangeValue = std::nearbyint(m) * RangeStep + RangeMin; // the default rounding: ties to even
            // Rounding up can pass the maximum: 0 to 11 by 3 with value 11 gives 3.67, then 4
            // steps, then 12; truncating goes back to 9.
            if (RangeValue > RangeMax)
                RangeValue = std::trunc((RangeMax - RangeMin) / RangeStep) * RangeStep + RangeMin;
        }
    }
    // Float rounding in the multiply and add may land just outside the range.
    RangeValue = std::clamp(RangeValue, RangeMin, RangeMax);
}

float TZendraElRange::KeyStep() const {
    if (!StepAny)
        return RangeStep;
    const float step = (RangeMax - RangeMin) / 100;
    // An empty range would give a zero step; the 1 returned instead is clamped away by Snap().
    return step > 0 ? step : 1;
}

bool TZendraElRange::OnKeyDown(uint16_t key, uint32_t) {
    if (IsDisabled())
        return false;
    const float tenth = (RangeMax - RangeMin) / 10;
    switch (key) {
    case vkPageUp:
        RangeValue += tenth;
        break;
    case vkPageDown:
        RangeValue -= tenth;
        break;
    case vkEnd:
        RangeValue = RangeMax;
        break;
    case vkHome:
        RangeValue = RangeMin;
        break;
    case vkLeft:
    case vkDown:
        RangeValue -= KeyStep();
        break;
    case vkUp:
    case vkRight:
        RangeValue += KeyStep();
        break;
    default:
        // Other keys leave before Snap(), with the value untouched.
        return false;
    }
    Snap();
    return true;
}

float TZendraElRange::ToLocalX(float x) const {
    // Each box's X is relative to its parent, so the whole chain is subtracted.
    for (const TZendraRenderItem *box = GetRenderItem(); box; box = box->Parent)
        x -= box->X;
    return x;
}

void TZendraElRange::SetValueFromX(float localX) {
    const TZendraRenderItem *box = GetRenderItem();
    if (!box)
        return;
    // A 160 x 16 box has radius 8 and track 144, so local x 80 gives (80 - 8) / 144 = 0.5, the
    // middle of the range.
    const float radius = box->Height * 0.5f, track = box->Width - 2 * radius;
    // A box no wider than it is high has no track to divide by.
    if (track <= 0)
        return;
    const float c = std::clamp((localX - radius) / track, 0.0f, 1.0f);
    RangeValue = RangeMin + c * (RangeMax - RangeMin);
    Snap();
}

bool TZendraElRange::OnLButtonDown() {
    if (IsDisabled() || !Document)
        return false;
    Document->SetFocusedElement(this);
    SetValueFromX(ToLocalX(Document->PressX));
    return true;
}

bool TZendraElRange::OnMouseMove(float x, float) {
    if (IsDisabled())
        return false;
    SetValueFromX(ToLocalX(x));
    return true;
}

std::unique_ptr<TZendraRenderItem> TZendraElRange::CreateRenderItem(TZendraRenderItem *parent) {
    return MakeControlBox(*this, parent);
}

void TZendraElRange::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                          const TZendraRenderItem &item) {
    TZendraPosition r;
    TZendraCanvas *native = ControlCanvas(*this, item, x, y, clip, r);
    if (!native)
        return;
    const bool disabled = IsDisabled();
    const TZendraWebColor track = disabled ? Opaque(220, 220, 220) : Opaque(200, 200, 200);
    const TZendraWebColor fill = disabled ? Opaque(190, 190, 190) : kControlAccent;
    const TZendraWebColor edge = disabled ? Opaque(190, 190, 190) : Opaque(150, 150, 150);
    const TZendraWebColor thumb = disabled ? Opaque(235, 235, 235) : Opaque(255, 255, 255);
    const float radius = r.Height * 0.5f, cy = r.Y + radius;
    const float th = std::max(2.0f, r.Height * 0.25f), trackY = cy - th / 2;
    const float length = std::max(0.0f, r.Width - 2 * radius);
    // An empty range puts the thumb at the left end instead of dividing by zero.
    const float fraction =
        RangeMin >= RangeMax ? 0 : std::clamp((RangeValue - RangeMin) / (RangeMax - RangeMin), 0.0f, 1.0f);
    const float thumbX = r.X + radius + fraction * length;
    const TZendraBorderRadii round = TZendraBorderRadii::Uniform(th / 2);
    native->FillBox(r.X, trackY, r.Width, th, round, track);
    // The fill ends under the thumb's centre, so the thumb must be painted after it.
    if (thumbX - r.X > 0)
        native->FillBox(r.X, trackY, thumbX - r.X, th, round, fill);
    native->FillEllipse(thumbX - radius, cy - radius, 2 * radius, 2 * radius, edge);
    // One unit smaller on each side, which leaves the first ellipse visible as a ring.
    if (radius > 1)
        native->FillEllipse(thumbX - radius + 1, cy - radius + 1, 2 * radius - 2, 2 * radius - 2, thumb);
}

} // namespace zendra
