// Text fields from their markup (value, placeholder, read-only, length limit, rows and columns),
// their box and their content size.
#include <charconv>

#include "form_control.h"
#include "string_id.h"
#include "text_field_text.h"
#include "zendra_canvas.h"
#include "zendra_el_text_field.h"
#include "zendra_render_item.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Given to GetAttribute as the fallback, so a result equal to it means the attribute is not there.
// An attribute that is present but empty, as `disabled` usually is, thus still counts as set.
constexpr std::string_view kAbsent = "\x01";

// The whole text must be one number in range: "12px", " 12" and an empty text all give def, while
// "-5" gives -5.
int32_t IntegerOr(const std::string &text, int32_t def) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : def;
}

} // namespace

// Callers must have set Value and IsMultiLine before this, because NormalizeValue works on both.
void TZendraElTextBase::ParseCommonAttributes() {
    if (GetAttribute("disabled", kAbsent) != kAbsent)
        SetPseudoClass(zsid_disabled, true);
    IsReadOnly = GetAttribute("readonly", kAbsent) != kAbsent;
    const std::string maxLength = GetAttribute("maxlength", kAbsent);
    // Any negative limit means none, since InsertText applies MaxLength only from 0 upwards.
    MaxLength = maxLength == kAbsent ? -1 : IntegerOr(maxLength, -1);
    NormalizeValue();
    TZendraHtmlTag::ParseAttributes();
}

std::unique_ptr<TZendraRenderItem> TZendraElTextBase::CreateRenderItem(TZendraRenderItem *parent) {
    return MakeControlBox(*this, parent);
}

// The width of n zeros in the field's font. Without a canvas a zero is taken as 0.6 of the font
// size, so 20 columns at 16 give 192.
float TZendraElTextBase::ZeroWidth(int32_t n) const {
    if (TZendraCanvas *canvas = NativeCanvasOf(*this))
        return canvas->MeasureText(std::string(static_cast<size_t>(n), '0'), CanvasFontOf(*this));
    return static_cast<float>(n) * 0.6f * Css().FontSize();
}

void TZendraElTextInput::ParseAttributes() {
    IsPassword = AsciiLowerCase(GetAttribute("type", "text")) == "password";
    IsMultiLine = false;
    Value = Attr("value");
    Placeholder = Attr("placeholder");
    ParseCommonAttributes();
}

void TZendraElTextInput::GetContentSize(TZendraSizeF &size, float) {
    const std::string columns = GetAttribute("size", kAbsent);
    size.Width = ZeroWidth(columns == kAbsent ? 20 : ParseSizeAttribute(columns, 20));
    size.Height = Css().LineHeight();
}

TZendraElTextArea::TZendraElTextArea(TZendraDocument *document) : TZendraElTextBase(document) {
    IsMultiLine = true;
}

void TZendraElTextArea::ParseAttributes() {
    if (std::string rows = GetAttribute("rows", kAbsent); rows != kAbsent)
        Rows = ParseSizeAttribute(rows, 2);
    if (std::string cols = GetAttribute("cols", kAbsent); cols != kAbsent)
        Cols = ParseSizeAttribute(cols, 20);
    // Value is emptied first because the texts of all children are gathered into this one string.
    Value.clear();
    for (const TZendraElement *child : Children)
        child->GetText(Value);
    Placeholder = Attr("placeholder");
    ParseCommonAttributes();
}

void TZendraElTextArea::GetContentSize(TZendraSizeF &size, float) {
    size.Width = ZeroWidth(Cols);
    size.Height = static_cast<float>(Rows) * GetLineHeight();
}

} // namespace zendra
