// The editing operations of text fields: insertion with the length limit, deletion, caret moves
// by character, word and line, word bounds, the selection and the one-step undo.
#include <algorithm>

#include "text_field_text.h"
#include "zendra_el_text_field.h"

namespace zendra {

namespace {

// Positions in these methods (caret, selection ends, line bounds) are byte offsets into the UTF-8
// Value, whereas MaxLength counts characters.
int32_t Length(const std::string &text) {
    return static_cast<int32_t>(text.size());
}

} // namespace

// Keeps a single snapshot, so it must run before Value changes and only once the edit is certain;
// otherwise it would replace a useful snapshot with an unchanged one.
void TZendraElTextBase::SaveUndo() {
    UndoValue = Value;
    UndoCaretPos = CaretPos;
    HasUndo = true;
}

void TZendraElTextBase::NormalizeValue() {
    Value = NormalizeLineBreaks(Value, IsMultiLine, {});
    // The new text may be shorter or have other character bounds. Stepping back and forth again
    // moves a caret inside a character to that character's end and leaves one on a bound where it
    // is.
    if (CaretPos > Length(Value))
        CaretPos = Length(Value);
    else if (CaretPos > 0)
        CaretPos = Utf8NextCharPos(Value, Utf8PrevCharPos(Value, CaretPos));
    ClearSelection();
    HasUndo = false;
    CaretDirty = true;
}

void TZendraElTextBase::OnFocus() {
    // A negative SelAnchor means that no selection has been started; one that exists keeps its
    // caret.
    if (SelAnchor < 0)
        CaretPos = Length(Value);
}

std::string TZendraElTextBase::GetDisplayText() const {
    if (!IsPassword)
        return Value;
    std::string bullets;
    // One bullet of three bytes stands for each character, whatever its length in Value.
    // GetCaretLocalPos and HitTest rely on that 3 to convert between the two texts.
    for (int32_t i = Utf8CharCount(Value); i > 0; --i)
        bullets += "\xE2\x80\xA2";
    return bullets;
}

std::string TZendraElTextBase::GetSelectedText() const {
    if (!HasSelection())
        return {};
    // The anchor lies after the end when the selection was extended backwards.
    const int32_t lo = std::min(SelAnchor, SelEnd), hi = std::max(SelAnchor, SelEnd);
    return Value.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
}

// Saves no undo itself, so callers run SaveUndo first. The caret lands where the removed text
// began.
void TZendraElTextBase::DeleteSelection() {
    if (!HasSelection())
        return;
    const int32_t lo = std::min(SelAnchor, SelEnd), hi = std::max(SelAnchor, SelEnd);
    Value.erase(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
    CaretPos = lo;
    CaretDirty = true;
    ClearSelection();
}

// Replaces the selection, if any, and cuts the text to the room that is left. With a limit of 5
// and "bc" selected in "abcde", inserting "xyz" leaves "ade" with room for 2, which gives "axyde".
void TZendraElTextBase::InsertText(std::string text) {
    if (IsLocked())
        return;
    text = NormalizeLineBreaks(text, IsMultiLine, " ");
    const bool selection = HasSelection();
    // Refused before SaveUndo, so the last undo survives. With a selection even an empty text goes
    // on, and then just deletes it.
    if (!selection && (text.empty() || (MaxLength >= 0 && Utf8CharCount(Value) >= MaxLength)))
        return;
    SaveUndo();
    DeleteSelection();
    if (MaxLength >= 0) {
        const int32_t room = MaxLength - Utf8CharCount(Value);
        // Still possible after the deletion when the limit is 0 or the markup's value was longer
        // than the limit.
        if (room < 1)
            return;
        text = Utf8Prefix(text, room);
    }
    Value.insert(static_cast<size_t>(CaretPos), text);
    CaretPos += Length(text);
    CaretDirty = true;
    ClearSelection();
}

// A selection is removed alone, whichever the direction. At the end of the text in that direction
// nothing happens and the undo is kept.
void TZendraElTextBase::DeleteChar(bool forward) {
    if (IsLocked())
        return;
    const bool selection = HasSelection();
    if (!selection && ((forward && CaretPos >= Length(Value)) || (!forward && CaretPos <= 0)))
        return;
    SaveUndo();
    if (selection) {
        DeleteSelection();
    } else if (forward) {
        Value.erase(static_cast<size_t>(CaretPos), static_cast<size_t>(Utf8NextCharPos(Value, CaretPos) - CaretPos));
    } else {
        const int32_t start = Utf8PrevCharPos(Value, CaretPos);
        Value.erase(static_cast<size_t>(start), static_cast<size_t>(CaretPos - start));
        CaretPos = start;
    }
    CaretDirty = true;
    ClearSelection();
}

// Every caret move ends here. The anchor is taken from the old caret before that is overwritten,
// and stays put while the selection grows or shrinks: from 3, extending to 5 and then to 2 leaves
// anchor 3 and end 2.
void TZendraElTextBase::ApplyCaretMove(int32_t target, bool extend) {
    if (extend) {
        if (SelAnchor < 0)
            SelAnchor = CaretPos;
        SelEnd = target;
    } else {
        ClearSelection();
    }
    CaretPos = target;
    CaretDirty = true;
}

void TZendraElTextBase::MoveCaret(int32_t direction, bool extend) {
    const int32_t target = direction < 0   ? Utf8PrevCharPos(Value, CaretPos)
                           : direction > 0 ? Utf8NextCharPos(Value, CaretPos)
                                           : CaretPos;
    ApplyCaretMove(target, extend);
}

// Leftwards it skips separators and then the word, rightwards the word and then separators. In
// "foo  bar", going left from 8 stops at 5 and then 0; going right from 0 stops at 5.
void TZendraElTextBase::MoveCaretByWord(int32_t direction, bool extend) {
    int32_t p = CaretPos;
    const int32_t length = Length(Value);
    // Jumping straight to an end keeps the word breaks of a password from showing.
    if (IsPassword) {
        p = direction < 0 ? 0 : length;
    } else if (direction < 0) {
        while (p > 0 && IsWordSeparator(Value, Utf8PrevCharPos(Value, p)))
            p = Utf8PrevCharPos(Value, p);
        while (p > 0 && !IsWordSeparator(Value, Utf8PrevCharPos(Value, p)))
            p = Utf8PrevCharPos(Value, p);
    } else {
        while (p < length && !IsWordSeparator(Value, p))
            p = Utf8NextCharPos(Value, p);
        while (p < length && IsWordSeparator(Value, p))
            p = Utf8NextCharPos(Value, p);
    }
    ApplyCaretMove(p, extend);
}

void TZendraElTextBase::MoveToLineStart(bool extend) {
    int32_t line = 0, column = 0;
    GetCaretLineCol(line, column);
    ApplyCaretMove(IsMultiLine ? GetLineStart(line) : 0, extend);
}

void TZendraElTextBase::MoveToLineEnd(bool extend) {
    int32_t line = 0, column = 0;
    GetCaretLineCol(line, column);
    ApplyCaretMove(IsMultiLine ? GetLineEnd(line) : Length(Value), extend);
}

// The caret stays where it is; a later extending move keeps the anchor 0 and changes only the end.
void TZendraElTextBase::SelectAll() {
    SelAnchor = 0;
    SelEnd = Length(Value);
}

// The word around pos, or the one that ends right there: in "foo bar" position 3 is the blank, so
// the search starts from the last "o" and yields 0 to 3. Between two separators there is no word.
// On false, start and end may have been changed and mean nothing.
bool TZendraElTextBase::GetWordBounds(int32_t pos, int32_t &start, int32_t &end) const {
    if (Value.empty())
        return false;
    if (IsPassword) {
        start = 0;
        end = Length(Value);
        return true;
    }
    start = end = pos;
    if (IsWordSeparator(Value, pos)) {
        if (pos == 0)
            return false;
        const int32_t p = Utf8PrevCharPos(Value, pos);
        if (IsWordSeparator(Value, p))
            return false;
        start = end = p;
    }
    while (start > 0 && !IsWordSeparator(Value, Utf8PrevCharPos(Value, start)))
        start = Utf8PrevCharPos(Value, start);
    while (end < Length(Value) && !IsWordSeparator(Value, end))
        end = Utf8NextCharPos(Value, end);
    return start != end;
}

void TZendraElTextBase::SelectWordAtCaret() {
    int32_t start = 0, end = 0;
    if (!GetWordBounds(CaretPos, start, end))
        return;
    SelAnchor = start;
    SelEnd = end;
    CaretPos = end;
    CaretDirty = true;
}

void TZendraElTextBase::GetCaretLineCol(int32_t &line, int32_t &column) const {
    const auto before = std::string_view(Value).substr(0, static_cast<size_t>(CaretPos));
    line = static_cast<int32_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t lastBreak = before.rfind('\n');
    column = CaretPos - (lastBreak == std::string_view::npos ? 0 : static_cast<int32_t>(lastBreak) + 1);
}

int32_t TZendraElTextBase::GetLineStart(int32_t line) const {
    int32_t pos = 0;
    for (int32_t n = 0; n < line; ++n) {
        const size_t next = Value.find('\n', static_cast<size_t>(pos));
        // A line past the last one starts at the end of the text.
        if (next == std::string::npos)
            return Length(Value);
        pos = static_cast<int32_t>(next) + 1;
    }
    return pos;
}

int32_t TZendraElTextBase::GetLineEnd(int32_t line) const {
    const size_t next = Value.find('\n', static_cast<size_t>(GetLineStart(line)));
    return next == std::string::npos ? Length(Value) : static_cast<int32_t>(next);
}

// An empty text has one line and a final break opens another, so the result is at least 1.
int32_t TZendraElTextBase::GetLineCount() const {
    return 1 + static_cast<int32_t>(std::count(Value.begin(), Value.end(), '\n'));
}

std::string TZendraElTextBase::GetLineText(int32_t line) const {
    const int32_t start = GetLineStart(line);
    return Value.substr(static_cast<size_t>(start), static_cast<size_t>(GetLineEnd(line) - start));
}

} // namespace zendra
