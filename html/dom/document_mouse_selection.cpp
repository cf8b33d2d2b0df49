// Selecting text with the mouse: a press and drag, a double click on one text element and a drag
// that extends by whole elements, and the offset under the pointer inside a text element.
#include "render_queries.h"
#include "text_offset.h"
#include "zendra_document.h"

namespace zendra {

namespace {

int32_t RenderedLength(const TZendraElement &element) {
    std::string text;
    element.GetRenderedText(text);
    return static_cast<int32_t>(text.size());
}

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
    if (TZendraElement *e = HitTestChildBoxes(*RenderRoot, x, y))
        return e;
    return FindNearestTextBox(*RenderRoot, x, y);
}

int32_t TZendraDocument::CharIndexAt(const TZendraElement &element, float x) const {
    const TZendraRenderItem *box = element.GetRenderItem();
    if (!box || !element.Parent || !element.Parent->Css().FontHandle || !Container)
        return 0;
    std::string text;
    element.GetRenderedText(text);
    const float local = x - ScrolledAbsoluteX(*box);
    return static_cast<int32_t>(CharIndexAtX(*Container, text, element.Parent->Css().FontHandle, local));
}

void TZendraDocument::BeginSelection(float x, float y, float) {
    TZendraElement *p = TextElementAt(x, y);
    SelectionStart = p;
    SelectionEnd = nullptr;
    StartOffset = EndOffset = 0;
    Selected.clear();
    Selecting = true;
    if (p)
        StartOffset = CharIndexAt(*p, x);
}

bool TZendraDocument::UpdateSelection(float x, float y, float) {
    if (!Selecting || !SelectionStart || !Root || !RenderRoot)
        return false;
    TZendraElement *p = TextElementAt(x, y);
    if (!p)
        return false;
    const int32_t offset = CharIndexAt(*p, x);
    if (p == SelectionEnd && offset == EndOffset)
        return false;
    SelectionEnd = p;
    EndOffset = offset;
    UpdateSelectedSet();
    return true;
}

bool TZendraDocument::SelectTextAt(float x, float y) {
    TZendraElement *p = RenderRoot ? HitTestChildBoxes(*RenderRoot, x, y) : nullptr;
    if (!p || p->IsSpace())
        return false;
    ClearSelection();
    SelectionStart = SelectionEnd = p;
    StartOffset = 0;
    EndOffset = RenderedLength(*p);
    ClickedText = p;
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
    SelectionStart = q < c ? p : ClickedText;
    SelectionEnd = q > c ? p : ClickedText;
    StartOffset = 0;
    EndOffset = RenderedLength(*SelectionEnd);
    UpdateSelectedSet();
    return true;
}

} // namespace zendra
