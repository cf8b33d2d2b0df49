/*
 * Ties a window control to the view core it owns. The constructor fills the core's owner hooks,
 * through which the core asks for repaints, cursors, focus and sizes; in the other direction, the
 * overrides pass window events to the core after the base class has seen them. Painting wraps the
 * window's pixels for the core to draw into. Changes of visibility pause or resume the core's
 * animations.
 */
#include "html_view_control.h"

#include "components/controls/window_services.h"

#include <cmath>

namespace zendra {

namespace {

// Indexed by the core's cursor kind, so the order matters: kind 1 is the hand. The range check in
// SetCursorKind must match the number of entries.
constexpr tvui::TCursor kCursorKinds[] = {tvui::crDefault, tvui::crHandPoint, tvui::crIBeam, tvui::crCross,
                                          tvui::crSizeAll};

} // namespace

// The core is made in the initialiser list, before SetBounds, because Resize uses it. The hooks
// capture this control, so the core must not outlive it.
TZendraHtmlViewBase::TZendraHtmlViewBase() : ViewCore(std::make_unique<TZendraHtmlViewCore>(Canvas)) {
    SetBorderStyle(tvui::TBorderStyle::bsSingle);
    SetColor(0xFFFFFF);
    SetBounds(0, 0, 400, 300);
    TZendraViewOwnerHooks &owner = ViewCore->Owner;
    owner.Invalidate = [this] { Invalidate(); };
    owner.InvalidateRect = [this](float x, float y, float width, float height) {
        // Edges are rounded outwards so that partly covered pixels are repainted too: x 10.4 with
        // width 5.2 gives 10 to 16.
        const auto left = int32_t(std::floor(x)), top = int32_t(std::floor(y));
        InvalidateRect({left, top, int32_t(std::ceil(double(x) + width)), int32_t(std::ceil(double(y) + height))});
    };
    owner.SetCursorKind = [this](int32_t kind) {
        SetCursor(kind >= 0 && kind < 5 ? kCursorKinds[kind] : tvui::crDefault);
    };
    owner.MousePressed = [this] { SetFocus(); };
    owner.ClientWidth = [this] { return GetClientWidth(); };
    owner.ClientHeight = [this] { return GetClientHeight(); };
    owner.DpiScale = [this] { return GetDpiScale(); };
    owner.BackgroundColor = [this](TZendraWebColor &color) { GetBackgroundColor(color); };
    owner.CopyText = [](const std::string &text) { tvui::SetClipboardText(text); };
    owner.HasFocus = [this] { return Focused(); };
    owner.RestartCaret = [this] {
        // Switching the timer off and on starts a full blink interval anew.
        CaretTimer.SetEnabled(false);
        CaretTimer.SetEnabled(true);
    };
    owner.InputChanged = [this] { UpdateImeWindow(); };
    CaretTimer.SetInterval(kCaretBlinkInterval);
    CaretTimer.SetOnTimer([this] { ViewCore->CaretTimer(); });
}

TZendraHtmlViewBase::~TZendraHtmlViewBase() {
    // The core is destroyed here by hand, since members go in reverse order and CaretTimer would
    // otherwise be gone before the core whose hooks refer to it.
    CaretTimer.SetEnabled(false);
    ViewCore.reset();
}

void TZendraHtmlViewBase::PaintContent(const tvui::TPaintStruct &paint) {
    const tvui::TPaintTarget &target = paint.Target;
    // The canvas takes the target's size and scale before each paint, so it follows changes of
    // window size and DPI.
    Canvas->SetSize(target.Width, target.Height, target.Scale);
    TZendraPixelTarget pixels{target.Bits, target.Width, target.Height, target.Stride};
    const tvui::TRect &r = paint.rcPaint;
    TZendraPosition dirty;
    dirty.Init(float(r.Left), float(r.Top), float(r.Width()), float(r.Height()));
    ViewCore->Paint(&pixels, dirty);
}

void TZendraHtmlViewBase::WndProc(tvui::TMessage &message) {
    TZendraCustomControl::WndProc(message);
    if (message.Msg == tvui::CM_SHOWINGCHANGED)
        ShowingChanged();
    else if (message.Msg == tvui::WM_IME_STARTCOMPOSITION)
        UpdateImeWindow();
}

void TZendraHtmlViewBase::ShowingChanged() {
    const bool showing = IsShowing();
    // This is called from several places, so only a real change acts. Showing starts as false,
    // which makes the first appearance a resume.
    if (showing == Showing)
        return;
    Showing = showing;
    if (showing)
        ViewCore->ResumeAnimations();
    else
        ViewCore->PauseAnimations();
}

void TZendraHtmlViewBase::KeyDown(uint16_t &key, tvui::TShiftState shift) {
    TZendraCustomControl::KeyDown(key, shift);
    // A key of 0 means already handled: the core is skipped if the base class cleared it, and it
    // is cleared here when the core uses it. UTF8KeyPress does the same with an empty string.
    if (key != 0 && ViewCore->KeyDown(key, shift, (shift & tvui::ssCtrl) != 0))
        key = 0;
}

void TZendraHtmlViewBase::UTF8KeyPress(std::string &utf8Key) {
    TZendraCustomControl::UTF8KeyPress(utf8Key);
    if (!utf8Key.empty() && ViewCore->Utf8KeyPress(utf8Key))
        utf8Key.clear();
}

void TZendraHtmlViewBase::MouseDown(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y) {
    TZendraCustomControl::MouseDown(button, shift, x, y);
    ViewCore->MouseDown(button == tvui::TMouseButton::mbLeft, (shift & tvui::ssDouble) != 0, x, y);
}

void TZendraHtmlViewBase::MouseMove(tvui::TShiftState shift, int32_t x, int32_t y) {
    TZendraCustomControl::MouseMove(shift, x, y);
    ViewCore->MouseMove(x, y);
}

void TZendraHtmlViewBase::MouseUp(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y) {
    TZendraCustomControl::MouseUp(button, shift, x, y);
    ViewCore->MouseUp(button == tvui::TMouseButton::mbLeft, x, y);
}

bool TZendraHtmlViewBase::DoMouseWheel(tvui::TShiftState shift, int32_t wheelDelta, tvui::TPoint mousePos) {
    // A wheel event that the base class has handled must not scroll the view as well.
    if (TZendraCustomControl::DoMouseWheel(shift, wheelDelta, mousePos))
        return true;
    return ViewCore->MouseWheel(wheelDelta, (shift & tvui::ssCtrl) != 0, mousePos.X, mousePos.Y);
}

void TZendraHtmlViewBase::Resize() {
    TZendraCustomControl::Resize();
    ViewCore->Resize();
    ShowingChanged(); // the first placement of a shown form
}

// Without a document or a caret the composition window stays where it was.
void TZendraHtmlViewBase::UpdateImeWindow() {
    TZendraDocument *document = ViewCore->GetDocument();
    float x, y, height;
    if (!document || !document->GetCaretPosition(x, y, height))
        return;
    // The caret is in unscaled document coordinates, so the scroll offset comes off before
    // scaling: y 250 with ScrollY 200 at scale 1.5 gives 75.
    const double scale = ViewCore->GetEffectiveScale();
    SetImeCompositionWindow(
        {int32_t(std::lround(x * scale)), int32_t(std::lround((y - ViewCore->GetScrollY()) * scale))},
        int32_t(std::lround(height * scale)));
}

const std::vector<std::string> &TZendraHtmlView::GetLines() const {
    return Core().GetLines();
}

void TZendraHtmlView::SetLines(const std::vector<std::string> &lines) {
    Core().SetLines(lines);
}

} // namespace zendra
