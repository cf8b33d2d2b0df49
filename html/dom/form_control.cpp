/*
 * Gives form controls a canvas to paint on, a single render box and tests of the author's styling.
 * MakeControlBox makes the box and records it with the element; ControlCanvas later turns that box
 * into the rectangle to paint and finds the canvas through the element's document. A declared
 * border style or background colour counts as author styling whatever its value, so that a
 * declared "none" does too.
 */
#include "form_control.h"

#include "string_id.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"
#include "zendra_render_item.h"

namespace zendra {

TZendraCanvas *NativeCanvasOf(const TZendraElement &element) {
    TZendraDocument *document = element.GetDocument();
    return document && document->Container ? document->Container->GetNativeCanvas() : nullptr;
}

uint64_t CanvasFontOf(const TZendraElement &element) {
    return reinterpret_cast<uintptr_t>(element.Css().FontHandle);
}

// The caller owns the box while the element keeps a raw pointer to it. With display none nothing
// is made or recorded.
std::unique_ptr<TZendraRenderItem> MakeControlBox(TZendraElement &element, TZendraRenderItem *parent) {
    if (element.Css().Display == cdNone)
        return nullptr;
    std::unique_ptr<TZendraRenderItem> box =
        MakeRenderItem(element, element.Css().Display == cdInline ? bkInline : bkBlock);
    element.AddRenderItem(box.get());
    box->Parent = parent;
    return box;
}

TZendraCanvas *ControlCanvas(const TZendraElement &element, const TZendraRenderItem &item, float x, float y,
                             const TZendraPosition *clip, TZendraPosition &rect) {
    TZendraCanvas *native = NativeCanvasOf(element);
    if (native == nullptr)
        return nullptr;
    rect.Init(item.X + x, item.Y + y, item.Width, item.Height);
    // A null result for an empty or clipped rectangle still leaves rect filled in.
    return rect.Width > 0 && rect.Height > 0 && (!clip || clip->Intersects(rect)) ? native : nullptr;
}

bool HasAuthorBorder(const TZendraHtmlTag &element) {
    return element.Css().Border.Left.Style > bsHidden ||
           element.DeclaredStyle().GetProperty(zsid_border_left_style).Kind != pkEmpty;
}

bool HasAuthorBackground(const TZendraHtmlTag &element) {
    return element.Css().Background->Color.A > 0 ||
           element.DeclaredStyle().GetProperty(zsid_background_color).Kind != pkEmpty;
}

bool HoldsNoLength(const TZendraCssLength &length) {
    return length.Units == cssUnitsNone && length.Value == 0 && !length.HasPercent();
}

// The casts matter where char is signed: bytes of 0x80 and above would be negative there and be
// trimmed as blanks.
std::string TrimControlText(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    return text.substr(begin, end - begin);
}

} // namespace zendra
