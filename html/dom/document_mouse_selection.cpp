// Selecting text with the mouse: a press and drag, a double click on one word and a drag that
// extends by whole words, and the offset under the pointer inside a text element.
#include <algorithm>

#include "render_queries.h"
#include "text_offset.h"
#include "zendra_document.h"
#include "zendra_el_text.h"

namespace zendra {

namespace {

// The index tells which of two elements comes first, as ExtendSelection needs; -1 means that the
// element is not in the list.
int32_t PositionIn(const std::vector<std::unique_ptr<TZendraElement>> &elements, const TZendraElement *element) {
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].get() == element)
            return static_cast<int32_t>(i);
    return -1;
}

} // namespace

TZendraElement *TZendraDocument::TextElementAt(float x, float y) const {
    if (!RenderRoot)
        return nullptr;
    // A direct hit wins. Otherwise the nearest text box is used, so a drag through empty space
    // still has an element to select to.
    if (TZendraElement *e = HitTestChildBoxes(*RenderRoot, x, y))
        return e;
    return FindNearestTextBox(*RenderRoot, x, y);
}

namespace {

// The box of the element's line nearest to y: a text run has one on every line it is broken over.
const TZendraRenderItem *LineBoxAt(const TZendraElement &element, float y) {
    const TZendraRenderItem *box = nullptr;
    float nearest = 0;
    for (const TZendraRenderItem *item : element.RenderItems) {
        const float top = ScrolledAbsoluteY(*item), bottom = top + item->Height;
        // The distance is 0 while y lies within the box. The comparison below is strict, so the
        // earlier of two equally near boxes stays, and an element without boxes gives null.
        const float distance = y < top ? top - y : y > bottom ? y - bottom : 0;
        if (!box || distance < nearest)
            box = item, nearest = distance;
    }
    return box;
}

} // namespace

int32_t TZendraDocument::CharIndexAt(const TZendraElement &element, float x, float y) const {
    const TZendraRenderItem *box = LineBoxAt(element, y);
    // Text is measured in the parent's font. Without a box, a font or a container the offset is 0.
    if (!box || !element.Parent || !element.Parent->Css().FontHandle || !Container)
        return 0;
    std::string text;
    element.GetRenderedText(text);
    // Both offsets are limited to the text's length, because substr throws when its start lies
    // beyond the end.
    const size_t start = std::min<size_t>(box->TextStart, text.size());
    const size_t end = std::min<size_t>(box->TextEnd, text.size());
    const float local = x - ScrolledAbsoluteX(*box);
    const std::string_view part = std::string_view(text).substr(start, end - start);
    // The measured index counts from the start of the line's part, so start is added: index 5 in a
    // box that begins at 20 is offset 25 of the whole text.
    return static_cast<int32_t>(start + CharIndexAtX(*Container, part, element.Parent->Css().FontHandle, local));
}

bool TZendraDocument::WordAt(const TZendraElement &element, float x, float y, int32_t &from, int32_t &to) const {
    std::string text;
    element.GetRenderedText(text);
    from = 0;
    to = static_cast<int32_t>(text.size());
    const auto *run = dynamic_cast<const TZendraElText *>(&element);
    const TZendraRenderItem *box = LineBoxAt(element, y);
    // With no run or box to measure, the whole text set above counts as the word, unless the
    // element is only space.
    if (!run || !run->Run || !box)
        return !element.IsSpace();
    // The piece under x, measured as the line placed it; the first or last beyond the box.
    const float local = x - ScrolledAbsoluteX(*box);
    // The right edge of the pieces measured so far. With pieces 30, 5 and 40 wide and local at 33,
    // the edge 30 is not past it but 35 is, so the second piece is taken.
    float at = 0;
    bool found = false, blank = false;
    ForEachRunPiece(text, box->TextStart, box->TextEnd, [&](size_t start, size_t end, bool isBlank) {
        // The callback returns nothing that could end the walk, so the pieces after the match are
        // skipped here and from and to keep their values.
        if (found)
            return;
        at += run->RangeWidth(text, start, end);
        from = static_cast<int32_t>(start);
        to = static_cast<int32_t>(end);
        blank = isBlank;
        found = local < at;
    });
    // from and to are set for a blank piece as well; only the result says that it is no word.
    return !blank;
}

void TZendraDocument::BeginSelection(float x, float y, float) {
    TZendraElement *p = TextElementAt(x, y);
    SelectionStart = p;
    SelectionEnd = nullptr;
    StartOffset = EndOffset = 0;
    Selected.clear();
    // Set even when no text was found. UpdateSelection then does nothing, as SelectionStart is
    // null.
    Selecting = true;
    if (p)
        StartOffset = CharIndexAt(*p, x, y);
}

bool TZendraDocument::UpdateSelection(float x, float y, float) {
    if (!Selecting || !SelectionStart || !Root || !RenderRoot)
        return false;
    TZendraElement *p = TextElementAt(x, y);
    if (!p)
        return false;
    const int32_t offset = CharIndexAt(*p, x, y);
    // A move that stays at the same offset returns false and does not rebuild the selected set.
    if (p == SelectionEnd && offset == EndOffset)
        return false;
    SelectionEnd = p;
    EndOffset = offset;
    UpdateSelectedSet();
    return true;
}

bool TZendraDocument::SelectTextAt(float x, float y) {
    // Only a direct hit counts here, unlike in TextElementAt, so a double click on empty space
    // selects nothing.
    TZendraElement *p = RenderRoot ? HitTestChildBoxes(*RenderRoot, x, y) : nullptr;
    if (!p || p->IsSpace())
        return false;
    int32_t from = 0, to = 0;
    if (!WordAt(*p, x, y, from, to))
        return false;
    // This follows all the checks, so a double click that finds no word leaves the earlier
    // selection in place.
    ClearSelection();
    SelectionStart = SelectionEnd = p;
    StartOffset = from;
    EndOffset = to;
    // These fields keep the double-clicked word as the fixed part of the selection, since
    // ExtendSelection overwrites both ends as the pointer moves.
    ClickedText = p;
    ClickedFrom = from;
    ClickedTo = to;
    Selecting = true;
    StartIndex = EndIndex = PositionIn(Elements, p);
    Selected = {p};
    return true;
}

bool TZendraDocument::ExtendSelection(float x, float y, float) {
    if (!Selecting || !ClickedText || !Root || !RenderRoot)
        return false;
    TZendraElement *p = TextElementAt(x, y);
    if (!p)
        return false;
    const int32_t c = PositionIn(Elements, ClickedText), q = PositionIn(Elements, p);
    if (c < 0 || q < 0)
        return false;
    int32_t from = 0, to = 0;
    // The result is ignored on purpose of the drag: over a blank piece from and to are still set,
    // and the selection can end there.
    WordAt(*p, x, y, from, to);
    // The clicked word stays selected in either direction. If it spans 6 to 11, a pointer on the
    // word at 0 to 5 of the same element gives 0 to 11, and one on 12 to 15 gives 6 to 15.
    if (q < c || (q == c && from < ClickedFrom)) {
        SelectionStart = p;
        StartOffset = from;
        SelectionEnd = ClickedText;
        EndOffset = ClickedTo;
    } else {
        SelectionStart = ClickedText;
        StartOffset = ClickedFrom;
        SelectionEnd = p;
        // Offsets can be compared only within one element. There the end never falls before the
        // end of the clicked word.
        EndOffset = q == c ? std::max(to, ClickedTo) : to;
    }
    UpdateSelectedSet();
    return true;
}

} // namespace zendra
