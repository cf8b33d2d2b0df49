/*
 * Holds the state of check boxes and radio buttons, draws them, and lets labels operate them. A
 * click on a control first changes its state and then reports the click with
 * ControlClickInProgress set; a label that sees the flag leaves the control alone. A label clicked
 * elsewhere finds its control and activates it directly. Checking a radio button first unchecks
 * the others of its name within the same form, or in the whole tree when no form encloses it.
 */
#include "zendra_el_check_controls.h"

#include "form_control.h"
#include "string_id.h"
#include "zendra_canvas.h"
#include "zendra_document.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

// True while a check box or radio button reports its own click, so that the label the click
// bubbles through does not act on the control again. Clicks come one at a time on the view's
// thread.
bool ControlClickInProgress = false;

// Sets the flag for as long as the object lives; the destructor clears it on any way out of the
// block. It clears rather than restores, so scopes must not be nested.
struct TClickScope {
    TClickScope() { ControlClickInProgress = true; }
    ~TClickScope() { ControlClickInProgress = false; }
    TClickScope(const TClickScope &) = delete;
    TClickScope &operator=(const TClickScope &) = delete;
};

constexpr std::string_view kAbsent = "\x01";

// Goes by the tag alone, so a form without a name attribute counts too.
bool IsNamedForm(const TZendraElement &element) {
    return element.GetTagId() == zsid_form;
}

void UncheckRadiosNamed(TZendraElement &root, const TZendraElRadio &except, const std::string &name);

} // namespace

bool TZendraElCheckControl::OnClick() {
    // The state changes before the click is reported, so whoever handles the report sees the new
    // state. The scope lasts until the base call in the return statement is done.
    Activate();
    TClickScope scope;
    return TZendraHtmlTag::OnClick();
}

void TZendraElCheckControl::ParseAttributes() {
    // Sets the state directly rather than through Toggle or Select, which refuse disabled
    // controls; a disabled control can thus start out checked.
    if (GetAttribute("checked", kAbsent) != kAbsent)
        SetChecked(true);
    if (GetAttribute("disabled", kAbsent) != kAbsent)
        SetPseudoClass(zsid_disabled, true);
    TZendraHtmlTag::ParseAttributes();
}

std::unique_ptr<TZendraRenderItem> TZendraElCheckControl::CreateRenderItem(TZendraRenderItem *parent) {
    return MakeControlBox(*this, parent);
}

// The field and the pseudo-class must change together: drawing reads the field, style rules match
// the pseudo-class.
void TZendraElCheckControl::SetChecked(bool checked) {
    IsChecked = checked;
    SetPseudoClass(zsid_checked, checked);
}

void TZendraElCheckControl::GetColors(TZendraWebColor &edge, TZendraWebColor &fill) const {
    const bool disabled = IsDisabled();
    if (IsChecked) {
        edge = disabled ? Opaque(120, 120, 120) : Opaque(0, 97, 169);
        fill = disabled ? Opaque(140, 140, 140) : kControlAccent;
    } else {
        edge = disabled ? Opaque(140, 140, 140) : Opaque(160, 160, 160);
        fill = disabled ? Opaque(160, 160, 160) : Opaque(192, 192, 192);
    }
}

void TZendraElCheckbox::Toggle() {
    if (!IsDisabled())
        SetChecked(!IsChecked);
}

void TZendraElCheckbox::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                             const TZendraRenderItem &item) {
    TZendraPosition r;
    TZendraCanvas *native = ControlCanvas(*this, item, x, y, clip, r);
    if (!native)
        return;
    TZendraWebColor edge, fill;
    GetColors(edge, fill);
    // The drawing is laid out on a grid of 24 units across the width. At a width of 24 the edge
    // box is 19 wide and the fill 17, which leaves a rim of 1.
    const float u = r.Width / 24;
    const TZendraBorderRadii radii = TZendraBorderRadii::Uniform(4 * u);
    native->FillBox(r.X + 2.5f * u, r.Y + 2.5f * u, r.Width - 5 * u, r.Height - 5 * u, radii, edge);
    native->FillBox(r.X + 3.5f * u, r.Y + 3.5f * u, r.Width - 7 * u, r.Height - 7 * u, radii, fill);
    if (IsChecked) {
        const float mark[] = {r.X + 7 * u, r.Y + 12 * u, r.X + 10 * u, r.Y + 15 * u, r.X + 17 * u, r.Y + 8 * u};
        native->DrawPolyline(mark, 5, Opaque(255, 255, 255), 2 * u);
    }
}

std::string TZendraElCheckbox::GetDescription() const {
    return IsChecked ? "input type=\"checkbox\" checked" : "input type=\"checkbox\"";
}

void TZendraElRadio::Select() {
    // A checked radio button stays checked when clicked again; it is unchecked through another one
    // of its group.
    if (IsDisabled() || IsChecked)
        return;
    ClearGroup();
    SetChecked(true);
}

namespace {

// Walks the subtree below root and clears matching radio buttons except the given one. It does not
// descend into a nested form, whose radio buttons make up groups of their own.
void UncheckRadiosNamed(TZendraElement &root, const TZendraElRadio &except, const std::string &name) {
    for (TZendraElement *child : root.Children) {
        auto *radio = dynamic_cast<TZendraElRadio *>(child);
        if (radio && radio != &except && radio->GetAttribute("name", {}) == name) {
            radio->IsChecked = false;
            radio->SetPseudoClass(zsid_checked, false);
        }
        if (!IsNamedForm(*child))
            UncheckRadiosNamed(*child, except, name);
    }
}

} // namespace

void TZendraElRadio::ClearGroup() {
    const std::string name = Attr("name");
    // Without a name there is no group, so nothing else is unchecked.
    if (name.empty())
        return;
    TZendraElement *root = this;
    // Climbs to the nearest enclosing form, or to the top of the tree if there is none.
    while (root->Parent && !IsNamedForm(*root))
        root = root->Parent;
    UncheckRadiosNamed(*root, *this, name);
}

void TZendraElRadio::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                          const TZendraRenderItem &item) {
    TZendraPosition r;
    TZendraCanvas *native = ControlCanvas(*this, item, x, y, clip, r);
    if (!native)
        return;
    TZendraWebColor edge, fill;
    GetColors(edge, fill);
    const float u = r.Width / 24, cx = r.X + r.Width / 2, cy = r.Y + r.Height / 2;
    // FillEllipse takes a corner and a size, so the disc is given by its centre and radius here.
    // At a width of 24 the radii are 9.5 for the edge, 8.5 for the fill and 4 for the dot.
    auto disc = [&](float radius, const TZendraWebColor &color) {
        native->FillEllipse(cx - radius, cy - radius, 2 * radius, 2 * radius, color);
    };
    disc(9.5f * u, edge);
    disc(8.5f * u, fill);
    if (IsChecked)
        disc(4 * u, Opaque(255, 255, 255));
}

std::string TZendraElRadio::GetDescription() const {
    return IsChecked ? "input type=\"radio\" checked" : "input type=\"radio\"";
}

// Searches depth first in document order, leaving out the element itself; null when there is no
// such control below it.
TZendraElCheckControl *FindFirstCheckControl(const TZendraElement &element) {
    for (TZendraElement *child : element.Children) {
        if (auto *control = dynamic_cast<TZendraElCheckControl *>(child))
            return control;
        if (TZendraElCheckControl *found = FindFirstCheckControl(*child))
            return found;
    }
    return nullptr;
}

bool TZendraElLabel::OnClick() {
    // When the click came up from a control, that control has already acted; activating it again
    // would undo a check box's change.
    if (!ControlClickInProgress) {
        TZendraElement *target = nullptr;
        const std::string id = Attr("for");
        if (!id.empty() && Document)
            target = Document->FindElementById(id);
        // An id that finds nothing falls back to the first control inside the label. One that
        // finds some other kind of element does not, and the cast below then yields null and
        // activates nothing.
        if (!target)
            target = FindFirstCheckControl(*this);
        if (auto *control = dynamic_cast<TZendraElCheckControl *>(target))
            control->Activate();
    }
    return TZendraHtmlTag::OnClick();
}

} // namespace zendra
