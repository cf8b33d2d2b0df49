/*
 * Gives special HTML elements their own behaviour through the hooks of the base classes. Some turn
 * attributes into style hints, others hand text, links or addresses to the document or the host.
 * Script and style take in their children's text instead of keeping ordinary children. Details and
 * summary work together: a click flips Open and the open attribute, the hint pass reads the flag
 * back from the attribute, and ComputeStyles hides children by it.
 */
#include "zendra_el_misc.h"
#include "zendra_el_svg.h"

#include "zendra_document.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Passed as the default for a missing attribute, so that an attribute present with an empty value
// can be told apart from one that is absent.
const std::string_view kAbsent = "\x01";

// A legacy colour attribute as a declaration; nothing when it gives no colour text.
void AddLegacyColor(TZendraHtmlTag &element, int32_t propertyId, std::string_view attribute) {
    std::string color = ParseLegacyColor(element.Attr(attribute));
    if (!color.empty())
        element.AddHint(propertyId, color);
}

} // namespace

// Reports success although the child is not linked in; its text is copied at this moment, so text
// it gains later does not reach Text.
bool TZendraElScript::AppendChild(TZendraElement *child) {
    if (!child)
        return false;
    child->GetText(Text);
    return true;
}

// Text nodes go to TextChildren rather than Children, and anything else is refused.
bool TZendraElStyle::AppendChild(TZendraElement *child) {
    if (!child || !child->IsText())
        return false;
    child->Parent = this;
    TextChildren.push_back(child);
    return true;
}

// Media is the only attribute kept, and it must be set before ParseAttributes passes it on with
// the sheet.
void TZendraElStyle::SetAttribute(std::string_view name, std::string_view value) {
    if (SameTextAscii(name, "media"))
        Media = value;
}

void TZendraElStyle::ParseAttributes() {
    if (IsInsideSvg(*this))
        return; // an inline SVG's own sheet: it goes out with the SVG text
    std::string text;
    for (const TZendraElement *child : TextChildren)
        child->GetText(text);
    if (!text.empty() && Document)
        Document->AddCssText(text, {}, Media);
}

void TZendraElBody::AddPresentationalHints() {
    AddLegacyColor(*this, zsid_background_color, "bgcolor");
    AddLegacyColor(*this, zsid_color, "text");
}

void TZendraElBody::ComputeStyles(bool recursive) {
    TZendraHtmlTag::ComputeStyles(recursive);
    // Runs after the base has computed the style. A body overflow is dropped when the parent has
    // none of its own, in line with CSS, where it then applies to the viewport and not to the
    // body's box.
    if (Css().Overflow != 0 && Parent && Parent->Css().Overflow == 0)
        OwnCss().Overflow = 0;
}

void TZendraElDiv::AddPresentationalHints() {
    if (std::string align = Attr("align"); !align.empty())
        SetAlignAttr(align);
}

void TZendraElFont::AddPresentationalHints() {
    AddLegacyColor(*this, zsid_color, "color");
    if (std::string face = Attr("face"); !face.empty())
        AddHint(zsid_font_family, face);
    std::string size = Attr("size");
    if (size.empty())
        return;
    // Sizes run from 1 to 6 around a default of 3, and signed values count from 3. "+2" gives 5,
    // x-large; "-5" gives -2, clamped to 1, x-small; unreadable text stays at 3, medium.
    int32_t n = 3, value;
    bool relative = size[0] == '+' || size[0] == '-';
    if (relative) {
        int32_t delta = ParseAttrInteger(size.substr(1), value) ? value : 0;
        n = size[0] == '+' ? 3 + delta : 3 - delta;
    } else if (ParseAttrInteger(size, value)) {
        n = value;
    }
    static constexpr std::string_view kSizes[] = {"x-small", "small", "medium", "large", "x-large", "xx-large"};
    AddHint(zsid_font_size, kSizes[std::clamp(n, 1, 6) - 1]);
}

void TZendraElLink::HandOverAttributes() {
    TZendraContainer *container = GetContainer();
    std::string href = Attr("href");
    // A sheet that yields text is registered and ends here. Every other case, such as another rel,
    // no href or an empty import, goes to the host as a plain link.
    if (SameTextAscii(Attr("rel"), "stylesheet") && !href.empty()) {
        if (container) {
            std::string text, baseUrl;
            container->ImportCss(text, href, baseUrl);
            if (!text.empty()) {
                Document->AddCssText(text, baseUrl, Attr("media"));
                return;
            }
        }
    }
    if (container)
        container->AddLink(*Document, *this);
}

void TZendraElTitle::HandOverAttributes() {
    if (TZendraContainer *container = GetContainer()) {
        std::string text;
        GetText(text);
        container->SetCaption(text);
    }
}

void TZendraElOl::AddPresentationalHints() {
    std::string type = Attr("type");
    // Compared with case, since "a" and "A" name different styles; the ul types below are
    // lower-cased first.
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"1", "decimal"}, {"a", "lower-alpha"}, {"A", "upper-alpha"}, {"i", "lower-roman"}, {"I", "upper-roman"}};
    for (const auto &[code, style] : kTypes)
        if (type == code)
            AddHint(zsid_list_style_type, style);
    if (std::string align = Attr("align"); !align.empty())
        SetAlignAttr(align);
}

void TZendraElUl::AddPresentationalHints() {
    std::string type = AsciiLowerCase(Attr("type"));
    if (type == "disc" || type == "circle" || type == "square")
        AddHint(zsid_list_style_type, type);
    if (std::string align = Attr("align"); !align.empty())
        SetAlignAttr(align);
}

void TZendraElHr::AddPresentationalHints() {
    std::string color = ParseLegacyColor(Attr("color"));
    bool noshade = GetAttribute("noshade", kAbsent) != kAbsent;
    if (noshade || !color.empty())
        AddHint(zsid_border_style, "solid");
    if (!color.empty()) {
        AddHint(zsid_border_color, color);
        AddHint(zsid_background_color, color);
    }
    int32_t n;
    if (!ParseAttrInteger(Attr("size"), n))
        n = -1;
    // The size includes the top and bottom border, so 2 is taken off: size 10 gives height 8. Size
    // 1 gives height 0, and with solid borders the bottom one is removed to leave a single line. A
    // missing or unreadable size became -1 and adds nothing.
    if (n > 0) {
        SetPixelsAttr(zsid_height, std::to_string(std::max(n - 2, 0)));
        if (n == 1 && (noshade || !color.empty()))
            AddHint(zsid_border_bottom_width, "0");
    }
    if (std::string width = Attr("width"); !width.empty())
        SetLengthAttr(zsid_width, width);
}

void TZendraElBase::HandOverAttributes() {
    if (std::string href = Attr("href"); !href.empty())
        if (TZendraContainer *container = GetContainer())
            container->SetBaseUrl(href);
}

void TZendraElAnchor::ApplyStylesheet(const TZendraStylesheet &sheet, TZendraAncestorFilter &ancestors) {
    // Must precede the base call, which matches the selectors; a:link rules would otherwise miss
    // this anchor.
    if (!Attr("href").empty() && !HasPseudoClass(zsid_link))
        SetPseudoClass(zsid_link, true);
    TZendraHtmlTag::ApplyStylesheet(sheet, ancestors);
}

bool TZendraElAnchor::OnClick() {
    std::string href = Attr("href");
    if (TZendraContainer *container = GetContainer(); container && !href.empty())
        container->OnAnchorClick(href, *this);
    return TZendraHtmlTag::OnClick();
}

// The attribute has to change with the flag, because AddPresentationalHints sets Open from it
// again.
void TZendraElDetails::Toggle() {
    Open = !Open;
    if (Open)
        SetAttribute("open", "");
    else
        RemoveAttribute("open");
    if (Document)
        Document->RequestRestyle();
}

bool TZendraElSummary::OnClick() {
    // Only a summary directly inside a details element toggles it; deeper ones act as ordinary
    // elements.
    if (auto *details = dynamic_cast<TZendraElDetails *>(Parent)) {
        details->Toggle();
        return true;
    }
    return TZendraHtmlTag::OnClick();
}

void TZendraElDetails::AddPresentationalHints() {
    Open = HasAttribute("open");
}

bool TZendraElDetails::IsChildHidden(const TZendraElement &child) const {
    if (Open)
        return false;
    // Bare text is hidden as well, since only a real summary tag passes.
    return child.GetTagId() != zsid_summary || !AsHtmlTag(&child);
}

void TZendraElDetails::ComputeStyles(bool recursive) {
    TZendraHtmlTag::ComputeStyles(false);
    if (!recursive)
        return;
    // Walks a copy, so the loop survives changes to Children while styles are computed. Hidden
    // children get no style pass of their own, only display none.
    for (TZendraElement *child : std::vector<TZendraElement *>(Children)) {
        if (IsChildHidden(*child))
            child->OwnCss().Display = cdNone;
        else
            child->ComputeStyles(true);
    }
}

} // namespace zendra
