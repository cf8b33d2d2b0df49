#include "zendra_el_text.h"

namespace zendra {

TZendraElText::TZendraElText(TZendraDocument *document, std::string_view text) : TZendraElement(document), Text(text) {
    Css.Display = cdInlineText;
}

void TZendraElText::ComputeStyles(bool) {
    Css.Display = cdInlineText;
    if (Parent)
        Css.Cursor = Parent->Css.Cursor;
}

} // namespace zendra
