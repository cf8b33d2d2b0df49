// The pointer on text fields: a press places the caret or grabs the text area's scrollbar thumb,
// a double click selects a word, a held move extends the selection (by words after a double
// click) or drags the thumb; the wheel scrolls a text area whose lines overflow.
#include <algorithm>

#include "zendra_document.h"
#include "zendra_el_text_field.h"
#include "zendra_render_item.h"

namespace zendra {

// A press ends whichever drag was under way, takes the focus, then either grabs the scrollbar or
// sets the caret. On a disabled field just the base class's answer is returned.
bool TZendraElTextBase::OnLButtonDown() {
    const bool changed = TZendraHtmlTag::OnLButtonDown();
    if (IsDisabled())
        return changed;
    WordDrag = ThumbDrag = false;
    if (Document)
        Document->SetFocusedElement(this);
    float lx = Document ? Document->PressX : 0, ly = Document ? Document->PressY : 0;
    DocToLocal(lx, ly);
    float barX, barWidth, thumbY, thumbHeight, range;
    const TZendraRenderItem *box = GetRenderItem();
    if (box && GetScrollbar(box->Width, box->Height, barX, barWidth, thumbY, thumbHeight, range) && lx >= barX) {
        ThumbDrag = true;
        // Remembers where in the thumb it was gripped. With a thumb at 20 that is 30 high, a press
        // at 35 stores 15 and the thumb stays put; a press at 90 misses it, also stores 15, and so
        // centres the thumb on the pointer.
        ThumbGrab = ly >= thumbY && ly < thumbY + thumbHeight ? ly - thumbY : thumbHeight / 2;
        ScrollFromThumb(ly - ThumbGrab, box->Width, box->Height);
        return true;
    }
    CaretPos = HitTest(lx, ly);
    CaretDirty = true;
    ClearSelection();
    // The anchor follows the new caret, so that a later move selects from the pressed place.
    SelAnchor = CaretPos;
    return true;
}

bool TZendraElTextBase::OnDoubleClick() {
    if (IsDisabled())
        return false;
    SelectWordAtCaret();
    if (HasSelection()) {
        // The word's bounds are kept apart from the selection, because OnMouseMove rewrites
        // SelAnchor and SelEnd while the drag goes on.
        WordDrag = true;
        DragWordStart = SelAnchor;
        DragWordEnd = SelEnd;
    }
    return HasSelection();
}

bool TZendraElTextBase::OnMouseMove(float x, float y) {
    if (IsDisabled())
        return false;
    DocToLocal(x, y);
    const TZendraRenderItem *box = GetRenderItem();
    if (ThumbDrag) {
        if (box)
            ScrollFromThumb(y - ThumbGrab, box->Width, box->Height);
        return true;
    }
    const int32_t p = HitTest(x, y);
    int32_t target = p;
    if (WordDrag) {
        int32_t start = 0, end = 0;
        if (GetWordBounds(p, start, end)) {
            // The first word stays selected whichever way the drag goes. If it spans 10 to 15,
            // moving into a word at 20 to 24 selects 10 to 24, and moving into one at 3 to 7
            // selects from 15 back to 3.
            SelAnchor = p >= DragWordStart ? DragWordStart : DragWordEnd;
            target = p >= DragWordStart ? end : start;
        } else {
            // Between words the selection ends at the pointer itself, with the anchor on the far
            // side of the first word.
            SelAnchor = p < DragWordStart ? DragWordEnd : DragWordStart;
        }
    } else if (p == CaretPos) {
        return false;
    }
    SelEnd = CaretPos = target;
    CaretDirty = true;
    return true;
}

void TZendraElTextBase::GetCursor(std::string &cursor, float x, float y) const {
    float barX, barWidth, thumbY, thumbHeight, range;
    const TZendraRenderItem *box = GetRenderItem();
    if (box && DocToLocal(x, y) && GetScrollbar(box->Width, box->Height, barX, barWidth, thumbY, thumbHeight, range) &&
        x >= barX) {
        // The strip from barX rightwards belongs to the scrollbar, so it gets the plain cursor.
        cursor = "default";
        return;
    }
    TZendraHtmlTag::GetCursor(cursor, x, y);
}

bool TZendraElTextArea::OnMouseWheel(int32_t delta) {
    float barX, barWidth, thumbY, thumbHeight, range;
    const TZendraRenderItem *box = GetRenderItem();
    if (!box || !GetScrollbar(box->Width, box->Height, barX, barWidth, thumbY, thumbHeight, range))
        return false;
    // The sign of delta alone counts: positive goes up three lines, otherwise down three. With
    // lines of 20 and ScrollY at 30, going up gives -30, clamped to 0. CaretDirty stays untouched,
    // so painting does not scroll back to the caret.
    ScrollY += (delta > 0 ? -3 : 3) * GetLineHeight();
    ScrollY = std::clamp(ScrollY, 0.0f, range);
    return true;
}

} // namespace zendra
