// The view core's input: keys and typed characters, the mouse on the page and on the scroll bar,
// text selection with auto-scroll past the edges, the wheel and Ctrl+wheel zoom, and the caret.
#include "html_view_core.h"

#include "zendra_unicode.h"

#include "components/loop/timer_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zendra {

namespace {

// Virtual-key codes the view handles itself.
constexpr uint16_t kKeyTab = 0x09, kKeyPageUp = 0x21, kKeyPageDown = 0x22, kKeyEnd = 0x23, kKeyHome = 0x24,
                   kKeyUp = 0x26, kKeyDown = 0x28, kKey0 = 0x30, kKeyA = 0x41, kKeyC = 0x43;
constexpr uint32_t kShiftBit = 1;

// A zoom this close to 1 after a wheel step becomes exactly 1.
constexpr double kSnapLow = 0.9523809523809523, kSnapHigh = 1.05;

// Decides who owns a press or a drag: the focused field when this is true, the page's own text
// selection otherwise.
bool FocusedField(const TZendraDocument &document) {
    const TZendraElement *focused = document.GetFocusedElement();
    return focused && TZendraDocument::IsFocusable(*focused);
}

} // namespace

// Shows the caret at once after a key, a focus move or a click in a field, and has the owner
// restart its blinking so the caret does not vanish right after the user acted.
void TZendraHtmlViewCore::ResetCaret() {
    Container.CaretVisible = true;
    if (Owner.RestartCaret)
        Owner.RestartCaret();
}

// True means the key was consumed. Apart from Tab, the document is asked first, so a focused field
// can take Home or an arrow before the page scrolls, and Ctrl+A before the whole page is selected.
bool TZendraHtmlViewCore::KeyDown(uint16_t key, uint32_t shift, bool control) {
    TBusy busy(*this);
    if (key == kKeyTab) {
        if (!Document)
            return false;
        // When focus cannot move in the wanted direction the key is reported as unhandled, so the
        // owner can use it.
        const bool moved = (shift & kShiftBit) ? Document->FocusPrevious(false) : Document->FocusNext(false);
        if (!moved)
            return false;
        ResetCaret();
        Repaint();
        return true;
    }
    if (Document && Document->OnKeyDown(key, shift)) {
        ResetCaret();
        if (Owner.InputChanged)
            Owner.InputChanged();
        Repaint();
        return true;
    }
    if (control && key == kKeyA) {
        if (Document)
            Document->SelectAll();
        Repaint();
        return true;
    }
    // The key counts as handled even with nothing selected; the copy hook is then not called, so
    // the clipboard is not overwritten with empty text.
    if (control && key == kKeyC) {
        if (Document && Document->HasSelection() && Owner.CopyText) {
            std::string text;
            Document->GetSelectedText(text);
            Owner.CopyText(text);
        }
        return true;
    }
    if (control && key == kKey0) {
        SetZoom(1.0);
        return true;
    }
    // ScrollTo clamps each target to 0..ScrollRange(), so a key pressed at either end changes
    // nothing but still reports true.
    switch (key) {
    case kKeyHome:
        ScrollTo(0);
        return true;
    case kKeyEnd:
        ScrollTo(ScrollRange());
        return true;
    case kKeyPageUp:
        ScrollTo(ScrollY - ViewHeight());
        return true;
    case kKeyPageDown:
        ScrollTo(ScrollY + ViewHeight());
        return true;
    case kKeyUp:
        ScrollTo(ScrollY - kLineScroll);
        return true;
    case kKeyDown:
        ScrollTo(ScrollY + kLineScroll);
        return true;
    default:
        return false;
    }
}

// Decodes the first code point of the string and ignores whatever follows it. The empty check must
// come first because the decoder starts reading at index 0.
bool TZendraHtmlViewCore::Utf8KeyPress(std::string_view character) {
    if (!Document || character.empty())
        return false;
    TBusy busy(*this);
    size_t at = 0;
    const auto code = char32_t(Utf8DecodeChar(character, at));
    if (!Document->OnKeyPress(code))
        return false;
    ResetCaret();
    if (Owner.InputChanged)
        Owner.InputChanged();
    Repaint();
    return true;
}

// The press is offered in turn to the scroll bar, the document, a focused field and finally the
// page's text selection. Each stage that takes it returns early.
void TZendraHtmlViewCore::MouseDown(bool left, bool doubleClick, int32_t deviceX, int32_t deviceY) {
    if (Owner.MousePressed)
        Owner.MousePressed();
    if (!left || !Document)
        return;
    TBusy busy(*this);
    int32_t x, y;
    ToCss(deviceX, deviceY, x, y);
    const float height = ViewHeight();
    // The bar lies over the page, so it is tested before the document sees the press. With the
    // default width 4 and margin 2 the zone is 8 CSS px: in a view 800 wide it starts at x = 792.
    if (BarVisible() && ContentHeight > height &&
        float(x) >= std::round(ViewWidth()) - float(Scrollbar.GetWidth() + 2 * Scrollbar.GetMargin())) {
        float trackHeight, thumbTop, thumbHeight;
        BarGeometry(trackHeight, thumbTop, thumbHeight);
        if (float(y) >= thumbTop && float(y) < thumbTop + thumbHeight) {
            DraggingThumb = true;
            // Remembers where the thumb was grabbed, so it does not jump under the pointer. A
            // press at y = 110 on a thumb whose top is 100 stores 10, which MouseMove subtracts
            // again.
            DragOffset = float(y) - thumbTop;
        } else {
            // A press on the track beside the thumb moves one view height towards the pointer.
            ScrollTo(float(y) < thumbTop ? ScrollY - height : ScrollY + height);
        }
        Repaint();
        return;
    }
    // MouseUp reads this to tell a selecting drag from a click. It must be false on the early
    // returns below, so that releasing over a field or a replaced element still reaches the
    // document as a click.
    SelectionAllowed = false;
    TZendraDocument *document = Document.get();
    const float pageY = float(y) + ScrollY;
    if (document->OnLButtonDown(float(x), pageY, float(x), float(y)))
        Repaint();
    // Comparing addresses is reliable here: TBusy keeps a released document allocated until the
    // call ends, so a new page cannot get the same address.
    if (Document.get() != document)
        return; // a handler replaced the page
    LastX = x;
    LastY = y;
    // Pressed makes later moves extend the selection inside the field, through ExtendSelectionTo.
    if (FocusedField(*document)) {
        if (doubleClick)
            document->FocusedDoubleClick();
        Pressed = true;
        ResetCaret();
        if (Owner.InputChanged)
            Owner.InputChanged();
        Repaint();
        return;
    }
    if (document->HasSelection()) {
        document->ClearSelection();
        Repaint();
    }
    // A replaced element starts no text selection; Pressed is not set here, and the release goes
    // on to the document.
    if (document->Pressed && document->Pressed->IsReplaced())
        return;
    SelectionAllowed = true;
    // A single press sets the anchor for a drag. A double click selects the text at the point and
    // makes the following drag use ExtendSelection; if there is no text to select, no drag starts.
    if (!doubleClick) {
        document->BeginSelection(float(x), pageY, 0);
        Pressed = true;
    } else if (document->SelectTextAt(float(x), pageY)) {
        WordSelection = Pressed = true;
        Repaint();
    }
}

// A thumb drag takes the whole move. Otherwise the document gets its hover handling first, and
// then a held button extends the selection.
void TZendraHtmlViewCore::MouseMove(int32_t deviceX, int32_t deviceY) {
    TBusy busy(*this);
    int32_t x, y;
    ToCss(deviceX, deviceY, x, y);
    const float height = ViewHeight();
    if (DraggingThumb) {
        // The content may have shrunk to fit the view during the drag, which leaves nothing to
        // scroll.
        if (ContentHeight <= height) {
            DraggingThumb = false;
            return;
        }
        float trackHeight, thumbTop, thumbHeight;
        BarGeometry(trackHeight, thumbTop, thumbHeight);
        const auto margin = float(Scrollbar.GetMargin());
        // The inner max keeps the upper bound from falling below the lower one when the minimum
        // thumb is taller than the track; std::clamp requires that order.
        const float top =
            std::clamp(float(y) - DragOffset, margin, std::max(margin, margin + trackHeight - thumbHeight));
        const float travel = trackHeight - thumbHeight;
        const float range = ScrollRange();
        // Reverses the thumb position formula of BarGeometry. With margin 2, travel 447 and range
        // 1800, a thumb top of 151 gives 149 / 447 * 1800 = 600. A thumb that fills the track has
        // no travel and maps to 0, which avoids dividing by zero.
        const float target = travel > 0 ? std::clamp((top - margin) / travel * range, 0.0f, range) : 0.0f;
        if (target != ScrollY)
            SetScrollY(target);
        return;
    }
    if (!Document)
        return;
    if (Scrollbar.GetMode() == TZendraScrollbarSettings::kFading) {
        // The hover zone is at least 16 CSS px, wider than the default 8 px press zone, so the bar
        // shows before the pointer reaches it.
        const float zone = float(std::max(16, 2 * Scrollbar.GetMargin() + Scrollbar.GetWidth()));
        SetOverBar(ContentHeight > height && float(x) >= std::round(ViewWidth()) - zone);
    }
    TZendraDocument *document = Document.get();
    if (document->OnMouseMove(float(x), float(y) + ScrollY, float(x), float(y)))
        Repaint();
    if (Document.get() != document)
        return;
    if (Owner.SetCursorKind) {
        const std::string &name = Container.CursorName;
        Owner.SetCursorKind(name == "pointer"     ? 1
                            : name == "text"      ? 2
                            : name == "crosshair" ? 3
                            : name == "move"      ? 4
                                                  : 0);
    }
    if (!Pressed)
        return;
    // Sideways movement since the last event is what speeds up auto-scroll. The stored position
    // also serves AutoScrollTick while the pointer rests.
    const int32_t moved = std::abs(x - LastX);
    LastX = x;
    LastY = y;
    UpdateAutoScroll(y, moved);
    if (ExtendSelectionTo(x, y))
        Repaint();
}

// Needs a document; both callers check first. Since y is relative to the view, adding ScrollY
// makes a resting pointer reach new text as the page scrolls.
bool TZendraHtmlViewCore::ExtendSelectionTo(int32_t x, int32_t y) {
    const float pageY = float(y) + ScrollY;
    if (FocusedField(*Document))
        return Document->OnCapturedMouseMove(float(x), pageY);
    return WordSelection ? Document->ExtendSelection(float(x), pageY, 0)
                         : Document->UpdateSelection(float(x), pageY, 0);
}

void TZendraHtmlViewCore::MouseUp(bool left, int32_t deviceX, int32_t deviceY) {
    if (!left)
        return;
    // Handled before the document check, so the drag ends even if the page is gone. The flag must
    // be cleared before StartFade, which refuses to run while it is set.
    if (DraggingThumb) {
        DraggingThumb = false;
        if (Scrollbar.GetMode() == TZendraScrollbarSettings::kFading)
            StartFade();
        return;
    }
    if (!Document)
        return;
    TBusy busy(*this);
    int32_t x, y;
    ToCss(deviceX, deviceY, x, y);
    // The drag state is reset before the document handles the release, so handlers that call back
    // into the view find no drag in progress.
    StopAutoScroll();
    Pressed = WordSelection = false;
    Document->EndSelection();
    if (SelectionAllowed && Document->HasSelection()) {
        Repaint(); // the drag made a selection: no click
        return;
    }
    if (Document->OnLButtonUp(float(x), float(y) + ScrollY, float(x), float(y)))
        Repaint();
}

void TZendraHtmlViewCore::MouseLeave() {
    StopAutoScroll();
    SetOverBar(false);
    if (Document) {
        TBusy busy(*this);
        if (Document->OnMouseLeave())
            Repaint();
    }
    if (Owner.SetCursorKind)
        Owner.SetCursorKind(0);
}

bool TZendraHtmlViewCore::MouseWheel(int32_t delta, bool control, int32_t deviceX, int32_t deviceY) {
    // Zero means no recent jump. After a jump at tick 1000, a turn at 1150 is swallowed,
    // Ctrl+wheel included, while one at 1200 clears the mark and works normally.
    if (AnchorJumpTime != 0) {
        if (tvui::GetTickCount() - AnchorJumpTime < kAnchorWheelQuiet)
            return true;
        AnchorJumpTime = 0;
    }
    if (control) {
        // Snapping lets repeated steps land on exactly 1. Going down from the limit 4.0, the steps
        // reach about 1.053 and then 0.958, which becomes 1. A single step away from 1 gives 1.1
        // or 0.909, both outside the snap range, so it is not pulled back.
        double zoom = delta < 1 ? Zoom / kZoomStep : Zoom * kZoomStep;
        if (zoom > kSnapLow && zoom < kSnapHigh)
            zoom = 1.0;
        SetZoom(zoom);
        return true;
    }
    TBusy busy(*this);
    if (Document) {
        int32_t x, y;
        ToCss(deviceX, deviceY, x, y);
        // The document can take the turn, in which case the page itself stays where it is.
        if (Document->OnMouseWheel(float(x), float(y) + ScrollY, delta)) {
            Repaint();
            return true;
        }
    }
    // A positive delta scrolls up: 120 moves 40 CSS px up, -60 moves 20 down.
    ScrollTo(ScrollY - float(delta) / 120 * kLineScroll);
    return true;
}

void TZendraHtmlViewCore::UpdateAutoScroll(int32_t y, int32_t moved) {
    const float height = ViewHeight();
    // In a view of 20 CSS px or less the two edge zones would leave no middle to rest in, so
    // nothing is started.
    if (height <= 2 * kAutoScrollEdge)
        return;
    if (float(y) >= kAutoScrollEdge && float(y) <= height - kAutoScrollEdge) {
        StopAutoScroll();
        return;
    }
    const float direction = float(y) < kAutoScrollEdge ? -1.0f : 1.0f;
    // Each move of 3 px or more sideways raises the level, up to 3, so the step grows from 20 to
    // at most 80 CSS px a tick.
    if (moved >= kAutoScrollAcceleration && AutoScrollLevel < kAutoScrollMaxLevel)
        ++AutoScrollLevel;
    AutoScrollSpeed = float((AutoScrollLevel + 1) * kAutoScrollStep) * direction;
    if (!AutoScrollTimer.Running())
        AutoScrollTimer.SetEnabled(true);
}

void TZendraHtmlViewCore::StopAutoScroll() {
    AutoScrollTimer.SetEnabled(false);
    AutoScrollSpeed = 0;
    AutoScrollLevel = 0;
}

// Keeps scrolling and selecting while the pointer rests past an edge, and stops itself once the
// page can go no further.
void TZendraHtmlViewCore::AutoScrollTick() {
    if (!Document || !Pressed) {
        StopAutoScroll();
        return;
    }
    TBusy busy(*this);
    const float target = std::clamp(ScrollY + AutoScrollSpeed, 0.0f, ScrollRange());
    if (target == ScrollY) {
        StopAutoScroll();
        return;
    }
    SetScrollY(target);
    // The level drops by one each tick, so without more sideways movement steps of 80 fall to 60,
    // 40 and then 20. copysign keeps the direction.
    if (AutoScrollLevel > 0)
        --AutoScrollLevel;
    AutoScrollSpeed = std::copysign(float((AutoScrollLevel + 1) * kAutoScrollStep), AutoScrollSpeed);
    // Must follow SetScrollY, because the page point under the resting pointer depends on the new
    // offset.
    ExtendSelectionTo(LastX, LastY);
    Repaint();
}

// The flag flips on each call, but a repaint is requested just when a field has focus and the
// owner does too. An owner without the HasFocus hook counts as focused.
void TZendraHtmlViewCore::CaretTimer() {
    Container.CaretVisible = !Container.CaretVisible;
    if (Document && FocusedField(*Document) && (!Owner.HasFocus || Owner.HasFocus()))
        Repaint();
}

} // namespace zendra
