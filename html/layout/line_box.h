// One line of an inline formatting context. The context creates it at a top between a left and a
// right edge (floats and indentation already taken off), offers it one item after another, asks
// whether an item fits and where the run of items before it may break, and finishes it when the
// next line starts or the content ends: trimming, empty lines, text-align and justification, the
// vertical placement of every item with the line's height and baseline, and the fragments of the
// inline boxes on it. What must reopen on the next line is handed back as the carry list.
#pragma once

#include <cstdint>

#include "css_length.h"
#include "layout_values.h"
#include "line_box_item.h"

namespace zendra {

// The line-height of the inline context's element: the length and the computed pixels.
struct TZendraLineHeight {
    TZendraCssLength Value;
    float Px = 0;
};

class TZendraLineBox {
public:
    TZendraLineBox(float top, float left, float right, const TZendraLineHeight &lineHeight,
                   const TZendraFontMetrics &metrics, uint8_t textAlign, bool quirksLineHeight);

    // Takes the item: places it at the line's end, or refuses and frees it (collapsible white space
    // at the line's start or after a space or break), marking its box not rendered.
    void AddItem(std::unique_ptr<TZendraLineBoxItem> item);
    // Whether the item may join the line; white-space is the inline context's own.
    bool CanFit(const TZendraLineBoxItem &item, uint8_t whiteSpace) const;
    // Where the line breaks before an item that does not fit: false when right before it; true
    // with the moved run (taken off the line) when the run that joins the item must move along;
    // true with nothing moved when that run cannot be broken on this line.
    bool TryBreak(const TZendraLineBoxItem &item, TLineItems &moved);
    // The last item, a text run's box, took more of its words: width more.
    void WidenLast(float width);
    void MoveItemsFrom(size_t index, TLineItems &destination);
    TLineItems TakeItems();
    void MoveTo(float top, float left, float right);
    // New edges beside a float placed after the line was filled; answers the items no longer fitting.
    TLineItems SetEdges(float left, float right);
    void ShiftBy(float dy);
    // Parts of its finishing in line_box_finish.cpp and line_box_vertical.cpp.
    TLineItems Finish(bool isLastLine, const TZendraContainingBlock &containingBlock);

    float GetTop() const { return Top; }
    float GetLeft() const { return Left; }
    float GetRight() const { return Right; }
    float GetHeight() const { return Height; }
    float GetUsedWidth() const { return UsedWidth; }
    float GetBottom() const { return Top + Height; }
    float GetDescent() const { return Descent; }
    float GetNaturalWidth() const { return NaturalWidth; }
    float GetContentWidth() const;
    size_t GetBreakFloor() const { return BreakFloor; }
    const TLineItems &GetItems() const { return Items; }
    TZendraRenderBox *FirstRenderItem() const;
    TZendraRenderBox *LastRenderItem() const;
    bool IsEmpty() const;
    bool EndsWithSpaceOrBreak() const;
    bool HasOnlyBreaks() const;
    bool EndsWithBreak() const;
    bool IsFinished() const { return Finished; }
    void SetEndsWithClearingBreak() { EndsWithClearingBreak = true; }

private:
    const TZendraLineBoxItem *LastOrdinary() const;
    void Trim(bool isLastLine, TLineItems &carry);
    bool FinishEmpty();
    void AlignHorizontally(bool noJustify);
    void PlaceVertically(const TZendraContainingBlock &containingBlock, TLineItems &carry);

    float Top, Left, Right;
    float Height = 0;
    float UsedWidth = 0;
    TZendraLineHeight LineHeight;
    TZendraFontMetrics FontMetrics;
    float Descent = 0;
    uint8_t TextAlign;
    float NaturalWidth = 0;
    bool QuirksLineHeight;
    bool EndsWithClearingBreak = false;
    bool Finished = false;
    TLineItems Items;
    size_t BreakFloor = 0;
};

// A forced line break (a br, a kept newline) whose clear is not none.
bool IsClearingBreak(const TZendraElement &element);

} // namespace zendra
