/*
 * Measures, paints and captions push buttons. GetContentSize and Draw both take their text from
 * GetCaption, which calls the virtual GetText; an input button overrides just that and shares the
 * rest. Draw inflates the content box to the padding box, paints a frame if the author has not
 * styled one or the button is disabled, and then places the caption.
 */
#include "zendra_el_button.h"

#include "form_control.h"
#include "string_id.h"
#include "zendra_canvas.h"
#include "zendra_document.h"
#include "zendra_render_item.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Passed as the default when reading an attribute, so that one present with an empty value is told
// from one that is absent.
constexpr std::string_view kAbsent = "\x01";

// CaptionX compares these with Css().TextAlign by number, so their order must stay as it is.
enum : uint8_t { taLeft, taRight, taCenter, taJustify, taWebkitCenter, taWebkitLeft, taWebkitRight };

} // namespace

bool TZendraElButton::OnClick() {
    // The base class is not reached when disabled; returning true is what swallows the click.
    return IsDisabled() || TZendraHtmlTag::OnClick();
}

void TZendraElButton::ParseAttributes() {
    if (GetAttribute("disabled", kAbsent) != kAbsent)
        SetPseudoClass(zsid_disabled, true);
    TZendraHtmlTag::ParseAttributes();
}

std::unique_ptr<TZendraRenderItem> TZendraElButton::CreateRenderItem(TZendraRenderItem *parent) {
    return MakeControlBox(*this, parent);
}

// The transform runs after the fallback, so "Button" is transformed too. Without a host the text
// stays as it is.
std::string TZendraElButton::GetCaption(bool unstyled) const {
    std::string text;
    GetText(text);
    text = TrimControlText(text);
    if (text.empty() && unstyled)
        text = "Button";
    if (!text.empty() && Css().TextTransform != 0)
        if (TZendraContainer *host = GetContainer())
            host->TransformText(text, Css().TextTransform);
    return text;
}

void TZendraElButton::GetContentSize(TZendraSizeF &size, float) {
    // Measures as if unstyled, so an empty button is as wide as "Button" even where Draw leaves it
    // blank.
    const std::string caption = GetCaption(true);
    TZendraCanvas *native = NativeCanvasOf(*this);
    // Without a native canvas the width is estimated from the byte count: "Submit" at a ChWidth of
    // 8 gives 48.
    size.Width = native ? native->MeasureText(caption, CanvasFontOf(*this))
                        : static_cast<float>(caption.size()) * Css().FontMetrics.ChWidth;
    size.Height = Css().LineHeight();
}

// The states are tested in order of strength: disabled beats pressed, and pressed beats hovered,
// as both can hold at once. Author colours matter in the disabled branch alone, because Draw
// frames an enabled button only when it has neither border nor background.
void TZendraElButton::GetFrameColors(bool hasBorder, bool hasBackground, TZendraWebColor &fill,
                                     TZendraWebColor &border) const {
    if (IsDisabled()) {
        fill = hasBackground ? Css().Background->Color : Opaque(239, 239, 239);
        border = hasBorder ? Css().Border.Left.Color : Opaque(206, 206, 206);
    } else if (HasPseudoClass(zsid_active)) {
        fill = Opaque(200, 200, 200);
        border = Opaque(150, 150, 150);
    } else if (HasPseudoClass(zsid_hover)) {
        fill = Opaque(228, 228, 228);
        border = Opaque(170, 170, 170);
    } else {
        fill = Opaque(239, 239, 239);
        border = Opaque(185, 185, 185);
    }
}

float TZendraElButton::CaptionX(const TZendraPosition &content, const TZendraPosition &padding, float textWidth) const {
    // Centres the text in the padding box: a box at 10 that is 100 wide puts a text of 40 at 40.
    float x = padding.X + (padding.Width - textWidth) / 2;
    // Only a text-align declared on the button itself moves the caption. Left and right then align
    // to the content box, while the centring values fall to the default and keep x.
    if (DeclaredStyle().GetProperty(zsid_text_align).Kind != pkEmpty)
        switch (Css().TextAlign) {
        case taLeft:
        case taJustify:
        case taWebkitLeft:
            x = content.X;
            break;
        case taRight:
        case taWebkitRight:
            x = content.Right() - textWidth;
            break;
        default:
            break;
        }
    // The indent is added whichever alignment was chosen; a percentage is taken of the padding
    // width.
    return x + Css().TextIndent.CalcPercent(padding.Width);
}

void TZendraElButton::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                           const TZendraRenderItem &item) {
    TZendraPosition content;
    TZendraCanvas *native = ControlCanvas(*this, item, x, y, clip, content);
    if (!native)
        return;
    // A copy is inflated because CaptionX needs both boxes.
    TZendraPosition padding = content;
    padding.Inflate(item.Paddings());
    const bool hasBorder = HasAuthorBorder(*this), hasBackground = HasAuthorBackground(*this);
    TZendraWebColor fill, border;
    GetFrameColors(hasBorder, hasBackground, fill, border);
    TZendraBorderRadii radii = TZendraBorderRadii::Uniform(2);
    if (!HoldsNoLength(Css().Radius.TopLeftX))
        ComputeBorderRadii(Css().Radius, radii, padding.Width, padding.Height);
    const float frame = hasBorder ? std::max(1.0f, Css().Border.Left.Width.GetValue()) : 1.0f;
    if ((!hasBorder && !hasBackground) || IsDisabled()) {
        // The border colour fills the whole box and the fill covers its inside, leaving a rim as
        // thick as frame.
        native->FillBox(padding.X, padding.Y, padding.Width, padding.Height, radii, border);
        native->FillBox(padding.X + frame, padding.Y + frame, padding.Width - 2 * frame, padding.Height - 2 * frame,
                        radii, fill);
    }
    const std::string caption = GetCaption(!hasBorder && !hasBackground);
    if (caption.empty())
        return;
    const uint64_t font = CanvasFontOf(*this);
    const float width = native->MeasureText(caption, font);
    const float textX = CaptionX(content, padding, width);
    // Centres by the font's height: a box of 24 with a font of 16 starts the text 4 down.
    const float textY = padding.Y + (padding.Height - Css().FontMetrics.Height) / 2;
    const TZendraWebColor color = IsDisabled() ? Opaque(169, 169, 169) : Css().Color;
    native->DrawText(caption, font, color, textX, textY, padding.Width, padding.Height);
}

void TZendraElInputButton::GetText(std::string &text) const {
    const std::string value = GetAttribute("value", kAbsent);
    if (value != kAbsent) {
        text += value;
        return;
    }
    // Lower-casing makes the comparison ignore case. For type button nothing is added, and
    // GetCaption then supplies "Button" if the button is unstyled.
    const std::string type = AsciiLowerCase(Attr("type"));
    if (type == "reset")
        text += "Reset";
    else if (type != "button")
        text += "Submit";
}

} // namespace zendra
