// Keys and typed characters of text fields, with the clipboard's plain text for copy, cut and
// paste. Key codes are Windows virtual-key codes; modifier bits 0 Shift, 1 Alt, 2 Ctrl.
#include "clipboard.h"
#include "form_control.h"
#include "zendra_document.h"
#include "zendra_el_text_field.h"
#include "zendra_canvas.h"
#include "zendra_unicode.h"

namespace zendra {

namespace {

enum : uint16_t {
    vkBack = 8,
    vkReturn = 13,
    vkEnd = 35,
    vkHome = 36,
    vkLeft = 37,
    vkUp = 38,
    vkRight = 39,
    vkDown = 40,
    vkDelete = 46,
    vkA = 65,
    vkC = 67,
    vkV = 86,
    vkX = 88,
    vkZ = 90,
};
constexpr uint32_t kShift = 1, kAlt = 2, kCtrl = 4;

} // namespace

// Answers whether the key was taken. A disabled field takes none, while a read-only one can still
// move its caret, select and copy; the editing methods and the cases for paste and cut turn its
// changes away.
bool TZendraElTextBase::OnKeyDown(uint16_t key, uint32_t shiftState) {
    if (IsDisabled())
        return false;
    const bool shift = shiftState & kShift, ctrl = shiftState & kCtrl;
    // Windows reports AltGr as Ctrl with Alt, so characters typed that way must not set off the
    // shortcuts.
    const bool ctrlOnly = ctrl && !(shiftState & kAlt);
    switch (key) {
    case vkBack:
        DeleteChar(false);
        return true;
    case vkEnd:
        MoveToLineEnd(shift);
        return true;
    case vkHome:
        MoveToLineStart(shift);
        return true;
    case vkLeft:
    case vkRight: {
        const int32_t direction = key == vkLeft ? -1 : 1;
        if (ctrl)
            MoveCaretByWord(direction, shift);
        else
            MoveCaret(direction, shift);
        return true;
    }
    case vkDelete:
        DeleteChar(true);
        return true;
    case vkA:
        if (!ctrlOnly)
            return false;
        SelectAll();
        return true;
    case vkC:
        // GetSelectedText returns the real text even for a password, so this test, like the one
        // for cut, is what keeps it off the clipboard.
        if (!ctrlOnly || !HasSelection() || IsPassword)
            return false;
        tvplatform::TvClipboardSetText(GetSelectedText());
        return true;
    case vkV:
        if (!ctrlOnly || IsReadOnly)
            return false;
        InsertText(tvplatform::TvClipboardGetText());
        return true;
    case vkX:
        if (!ctrlOnly || !HasSelection() || IsReadOnly || IsPassword)
            return false;
        tvplatform::TvClipboardSetText(GetSelectedText());
        // DeleteSelection keeps no undo, so the snapshot is taken here, after the text has gone to
        // the clipboard.
        SaveUndo();
        DeleteSelection();
        return true;
    case vkZ:
        if (!ctrlOnly || !HasUndo)
            return false;
        // Text and caret go back together, as the offset is valid only for the text it was saved
        // with. The undone state is not kept, so there is no redo.
        Value = UndoValue;
        CaretPos = UndoCaretPos;
        CaretDirty = true;
        HasUndo = false;
        ClearSelection();
        return true;
    default:
        return false;
    }
}

bool TZendraElTextBase::OnKeyPress(char32_t character) {
    std::string text;
    Utf8AppendChar(text, static_cast<int32_t>(character));
    return OnTextInput(text);
}

bool TZendraElTextBase::OnTextInput(const std::string &text) {
    if (IsLocked() || text.empty())
        return false;
    // Keys such as Enter (13) or Ctrl+A (1) also arrive as characters on Windows, and their work
    // belongs to OnKeyDown. The cast keeps bytes from 128 up from comparing as negative numbers.
    if (text.size() == 1 && (static_cast<unsigned char>(text[0]) <= 31 || text[0] == 127))
        return false;
    InsertText(text);
    return true;
}

// Handles the keys that differ when there are several lines and passes the others to the base
// class, including Home and End without Ctrl, which stay within the line.
bool TZendraElTextArea::OnKeyDown(uint16_t key, uint32_t shiftState) {
    const bool shift = shiftState & kShift, ctrl = shiftState & kCtrl;
    switch (key) {
    case vkReturn:
        if (IsLocked())
            return false;
        InsertText("\n");
        return true;
    case vkEnd:
    case vkHome:
        if (!ctrl)
            break;
        ApplyCaretMove(key == vkEnd ? static_cast<int32_t>(Value.size()) : 0, shift);
        return true;
    case vkUp:
    case vkDown:
        MoveLine(key == vkUp ? -1 : 1, shift);
        return true;
    default:
        break;
    }
    return TZendraElTextBase::OnKeyDown(key, shiftState);
}

// Keeps the caret's horizontal place rather than its column: the text before it is measured, and
// the nearest character bound at that width is looked up in the target line. The width is measured
// anew at each step, so passing through a short line pulls the caret to the left for the lines
// after it.
void TZendraElTextArea::MoveLine(int32_t direction, bool extend) {
    int32_t line = 0, column = 0;
    GetCaretLineCol(line, column);
    const int32_t target = line + direction;
    TZendraCanvas *canvas = NativeCanvasOf(*this);
    // On the first or last line, or with no canvas to measure with, caret and selection stay as
    // they are.
    if (target < 0 || target >= GetLineCount() || !canvas)
        return;
    const uint64_t font = CanvasFontOf(*this);
    const float x = canvas->MeasureText(GetLineText(line).substr(0, static_cast<size_t>(column)), font);
    ApplyCaretMove(GetLineStart(target) + HitTestTextX(*canvas, font, GetLineText(target), x), extend);
}

} // namespace zendra
