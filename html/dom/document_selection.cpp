// The document's text selection as the text elements read it when they paint.
#include <algorithm>

#include "zendra_document.h"

namespace zendra {

namespace {

// Counts bytes, the unit in which the selection offsets index the rendered text.
int32_t RenderedLength(const TZendraElement &element) {
    std::string text;
    element.GetRenderedText(text);
    return static_cast<int32_t>(text.size());
}

// An offset taken before a restyle, within the text as it is now.
int32_t Clamped(int32_t offset, int32_t length) {
    // An offset of 12 in a text that is now 8 bytes long becomes 8.
    return std::clamp(offset, 0, length);
}

} // namespace

void TZendraDocument::SelectAll() {
    TZendraElement *first = nullptr, *last = nullptr;
    for (const auto &element : Elements)
        if (element->IsText()) {
            first = first ? first : element.get();
            last = element.get();
        }
    // Without a text element the previous selection stays as it was.
    if (!first)
        return;
    SelectionStart = first;
    SelectionEnd = last;
    StartOffset = 0;
    EndOffset = RenderedLength(*last);
    UpdateSelectedSet();
}

// Must run before selected elements are freed, since the set and both ends hold raw pointers.
void TZendraDocument::ClearSelection() {
    Selected.clear();
    SelectionStart = SelectionEnd = nullptr;
    StartOffset = EndOffset = 0;
    StartIndex = EndIndex = -1;
    Selecting = false;
    ClickedText = nullptr;
}

void TZendraDocument::UpdateSelectedSet() {
    Selected.clear();
    if (!SelectionStart || !SelectionEnd)
        return;
    StartIndex = EndIndex = -1;
    // The ends are kept as pointers, so their places in Elements are looked up afresh on each
    // call.
    for (size_t i = 0; i < Elements.size(); ++i) {
        if (Elements[i].get() == SelectionStart)
            StartIndex = static_cast<int32_t>(i);
        if (Elements[i].get() == SelectionEnd)
            EndIndex = static_cast<int32_t>(i);
    }
    // An end that is no longer among the elements leaves the set empty.
    if (StartIndex < 0 || EndIndex < 0)
        return;
    // The selection may run backwards: a start at index 9 and an end at index 4 select the
    // elements from 4 to 9.
    for (int32_t i = std::min(StartIndex, EndIndex); i <= std::max(StartIndex, EndIndex); ++i) {
        TZendraElement *e = Elements[static_cast<size_t>(i)].get();
        if (e->IsText() && e->Parent && e->Css().UserSelect != usNone && e->Parent->Css().Visibility == 0 &&
            !IsHidden(*e->Parent))
            Selected.insert(e);
    }
}

bool TZendraDocument::GetSelectionRange(const TZendraElement &element, int32_t &start, int32_t &end) const {
    start = end = 0;
    if (!SelectionStart || !SelectionEnd || !Selected.contains(const_cast<TZendraElement *>(&element)))
        return false;
    const int32_t length = RenderedLength(element);
    // Both ends in one element may also be in reverse: offsets 7 and 3 give the range 3 to 7.
    if (SelectionStart == SelectionEnd) {
        if (&element != SelectionStart) {
            end = length;
            return length > 0;
        }
        start = Clamped(std::min(StartOffset, EndOffset), length);
        end = Clamped(std::max(StartOffset, EndOffset), length);
        return start != end;
    }
    // Puts the ends in document order, each with its own offset. With the start at index 9, offset
    // 2, and the end at index 4, offset 5, element 4 is selected from byte 5 to its end and
    // element 9 from 0 to 2; those between are selected whole.
    const bool startFirst = StartIndex <= EndIndex;
    const TZendraElement *first = startFirst ? SelectionStart : SelectionEnd;
    const TZendraElement *last = startFirst ? SelectionEnd : SelectionStart;
    const int32_t firstOffset = startFirst ? StartOffset : EndOffset, lastOffset = startFirst ? EndOffset : StartOffset;
    end = length;
    if (&element == first)
        start = Clamped(firstOffset, length);
    else if (&element == last)
        end = Clamped(lastOffset, length);
    // An empty range reports false, as when the first offset equals the length of its text.
    return start < end;
}

} // namespace zendra
