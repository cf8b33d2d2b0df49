// Text fields: input elements of the text-like types and textarea. A field keeps its own value,
// caret, selection, a one-step undo and its scroll offsets, and edits them from the keys and
// characters the document routes to it. Positions are byte offsets into the UTF-8 value, always
// on character boundaries. Nothing is reported or written back: the value lives in the element.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zendra_html_tag.h"

namespace zendra {

// The byte offset of the character boundary in the text nearest to x (ties go left), by bisection.
int32_t HitTestTextX(TZendraCanvas &canvas, uint64_t font, std::string_view text, float x);

class TZendraElTextBase : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;

    std::string Value;
    int32_t CaretPos = 0;
    int32_t SelAnchor = -1, SelEnd = -1; // -1: no selection
    float ScrollX = 0;
    bool IsPassword = false;
    std::string Placeholder;
    bool IsReadOnly = false;
    int32_t MaxLength = -1; // characters; negative: no limit
    bool IsMultiLine = false;
    float ScrollY = 0;
    bool CaretDirty = false; // the next paint scrolls the caret into view
    std::string UndoValue;
    int32_t UndoCaretPos = 0;
    bool HasUndo = false;
    bool WordDrag = false; // a drag after a double click extends by words
    int32_t DragWordStart = 0, DragWordEnd = 0;
    bool ThumbDrag = false; // the scrollbar thumb is dragged
    float ThumbGrab = 0;    // the pointer's offset inside the thumb

    bool IsReplaced() const override { return true; }
    void OnFocus() override;
    void OnBlur() override { ClearSelection(); }
    bool OnKeyDown(uint16_t key, uint32_t shiftState) override;
    bool OnKeyPress(char32_t character) override;
    bool IsFocusable() const override { return !IsDisabled(); }
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *parent) override;
    // The pointer (text_field_pointer.cpp) and painting (text_field_painting.cpp).
    bool OnLButtonDown() override;
    bool OnDoubleClick() override;
    bool OnMouseMove(float x, float y) override;
    void GetCursor(std::string &cursor, float x, float y) const override;
    bool GetCaretRect(float &x, float &y, float &height) const override { return GetCaretDocPos(x, y, height); }
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;

    // Geometry (text_field_geometry.cpp); local coordinates are relative to the content box.
    float GetLineHeight() const;
    float GetAlignOffset(const std::string &text) const;
    // The text area's scrollbar for a content box of w x h; false when the lines fit.
    bool GetScrollbar(float w, float h, float &barX, float &barWidth, float &thumbY, float &thumbHeight,
                      float &range) const;
    void ScrollFromThumb(float thumbY, float w, float h);
    bool DocToLocal(float &x, float &y) const;
    bool GetCaretLocalPos(float &x, float &y) const;
    bool GetCaretDocPos(float &x, float &y, float &height) const;
    // The byte offset under a local point.
    int32_t HitTest(float x, float y) const;
    void EnsureCaretVisible(float w, float h);
    void Paint(TZendraCanvas &canvas, const TZendraPosition &content, const TZendraMargins &padding, bool focused);

    // Typed text: the UTF-8 text of one character.
    bool OnTextInput(const std::string &text);

    // Editing.
    void InsertText(std::string text);
    void DeleteChar(bool forward);
    void DeleteSelection();
    void MoveCaret(int32_t direction, bool extend);
    void MoveCaretByWord(int32_t direction, bool extend);
    void MoveToLineStart(bool extend);
    void MoveToLineEnd(bool extend);
    void SelectAll();
    bool GetWordBounds(int32_t pos, int32_t &start, int32_t &end) const;
    void SelectWordAtCaret();
    void ClearSelection() { SelAnchor = SelEnd = -1; }
    bool HasSelection() const { return SelAnchor >= 0 && SelEnd >= 0 && SelAnchor != SelEnd; }
    std::string GetSelectedText() const;
    void SaveUndo();
    void NormalizeValue();
    // The value, or one bullet per character for a password.
    std::string GetDisplayText() const;

    // Lines, separated by LF.
    void GetCaretLineCol(int32_t &line, int32_t &column) const;
    int32_t GetLineStart(int32_t line) const;
    int32_t GetLineEnd(int32_t line) const;
    int32_t GetLineCount() const;
    std::string GetLineText(int32_t line) const;

protected:
    // The attribute steps both kinds share, after each has set its value.
    void ParseCommonAttributes();
    // Puts the caret at target, extending or dropping the selection.
    void ApplyCaretMove(int32_t target, bool extend);
    // Whether edits are refused.
    bool IsLocked() const { return IsReadOnly || IsDisabled(); }
    // The width of n "0" characters in the element's font.
    float ZeroWidth(int32_t n) const;
};

class TZendraElTextInput : public TZendraElTextBase {
public:
    using TZendraElTextBase::TZendraElTextBase;

    void ParseAttributes() override;
    void GetContentSize(TZendraSizeF &size, float) override;
    std::string GetDescription() const override {
        return IsPassword ? "input type=\"password\"" : "input type=\"text\"";
    }
};

class TZendraElTextArea : public TZendraElTextBase {
public:
    explicit TZendraElTextArea(TZendraDocument *document);

    int32_t Rows = 2, Cols = 20;

    bool OnKeyDown(uint16_t key, uint32_t shiftState) override;
    void ParseAttributes() override;
    void GetContentSize(TZendraSizeF &size, float) override;
    std::string GetDescription() const override { return "textarea"; }
    bool OnMouseWheel(int32_t delta) override;

private:
    // Up and Down: the same x on the line before or after, measured with the text widths.
    void MoveLine(int32_t direction, bool extend);
};

} // namespace zendra
