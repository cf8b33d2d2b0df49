/*
 * Writes an inline svg subtree out as SVG text and paints the picture a renderer makes from it.
 * Measuring and drawing both go through EnsureLoaded, so whichever comes first triggers the single
 * load attempt. Page styling reaches the shapes as extra attributes in the text, and the current
 * colour is passed on at each paint.
 */
#include "zendra_el_svg.h"

#include "css_variables.h"
#include "form_control.h"
#include "string_id.h"
#include "zendra_document.h"
#include "zendra_el_misc.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

constexpr const char *kSvgNamespace = "http://www.w3.org/2000/svg";

// Painting properties that a rule may give an SVG shape, in the order they are written out.
constexpr int32_t kSvgPaintProperties[] = {zsid_fill,         zsid_stroke,         zsid_stroke_width,
                                           zsid_fill_opacity, zsid_stroke_opacity, zsid_fill_rule};

void AppendAttribute(std::string &text, std::string_view name, std::string_view value) {
    text += ' ';
    text += name;
    text += "=\"";
    text += XmlEscape(value);
    text += '"';
}

} // namespace

// Existing entities are escaped again: "&lt;" becomes "&amp;lt;", which an XML reader turns back
// into the same four characters.
std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    return out;
}

// The search begins at the parent, so an outermost svg element does not count as inside itself.
bool IsInsideSvg(const TZendraElement &element) {
    for (const TZendraElement *e = element.Parent; e; e = e->Parent)
        if (e->GetTagId() == zsid_svg)
            return true;
    return false;
}

void SerializeSvgNode(const TZendraElement &node, std::string &text) {
    // Tested first because a style element is not an HTML tag and holds its text in TextChildren;
    // the general path below would not find it there.
    if (const auto *style = dynamic_cast<const TZendraElStyle *>(&node)) {
        std::string sheet;
        for (const TZendraElement *child : style->TextChildren)
            child->GetText(sheet);
        text += "<style>" + XmlEscape(sheet) + "</style>";
        return;
    }
    const TZendraHtmlTag *tag = AsHtmlTag(&node);
    if (!tag) {
        std::string rendered;
        node.GetRenderedText(rendered);
        text += XmlEscape(rendered);
        return;
    }
    const std::string name = tag->GetTagName();
    // A tag without a name is left out together with its children.
    if (name.empty())
        return;
    text += "<" + name;
    // Variables are resolved against the tag now, as the finished text no longer has the page's
    // cascade around it.
    for (const auto &[attribute, value] : tag->Attributes())
        AppendAttribute(text, attribute, SubstituteCssVariables(value, tag));
    // A fill declared as text by a rule is written as a fill attribute. Properties already present
    // as attributes are skipped, because XML forbids the same attribute twice in one tag.
    for (int32_t property : kSvgPaintProperties) {
        const std::string propertyName(IdToString(property));
        const TZendraPropertyValue &declared = tag->DeclaredStyle().GetProperty(property);
        if (!tag->HasAttribute(propertyName) && declared.Kind == pkString)
            AppendAttribute(text, propertyName, declared.Text);
    }
    if (tag->Children.empty()) {
        text += "/>";
        return;
    }
    text += ">";
    for (const TZendraElement *child : tag->Children)
        SerializeSvgNode(*child, text);
    text += "</" + name + ">";
}

TZendraElSvg::TZendraElSvg(TZendraDocument *document) : TZendraHtmlTag(document) {
    OwnInitialCss().Display = cdInlineBlock;
}

std::string TZendraElSvg::GetSvgText() const {
    std::string text;
    SerializeSvgNode(*this, text);
    // The 5 is the length of "<svg ", which is put back with the namespace ahead of the existing
    // attributes.
    if (text.find("xmlns") == std::string::npos)
        if (size_t at = text.find("<svg "); at != std::string::npos)
            text.replace(at, 5, std::string("<svg xmlns=\"") + kSvgNamespace + "\" ");
    return text;
}

void TZendraElSvg::EnsureLoaded() {
    if (SvgLoadTried)
        return;
    // Set before the attempt, so a missing canvas, a missing renderer or a failed load is not
    // tried again at each layout and paint.
    SvgLoadTried = true;
    TZendraCanvas *canvas = NativeCanvasOf(*this);
    if (!canvas || !SvgPictureMaker)
        return;
    const std::string text = GetSvgText();
    if (text.empty())
        return;
    SvgRenderer = SvgPictureMaker(*canvas);
    // Draw checks only SvgRenderer, so a picture that failed to load has to be dropped here.
    if (SvgRenderer && !SvgRenderer->LoadSvgText(text, SvgWidth, SvgHeight))
        SvgRenderer.reset();
}

void TZendraElSvg::GetContentSize(TZendraSizeF &size, float) {
    EnsureLoaded();
    size = {SvgWidth, SvgHeight};
}

void TZendraElSvg::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                        const TZendraRenderItem &item) {
    EnsureLoaded();
    if (!SvgRenderer)
        return;
    TZendraPosition r;
    r.Init(item.X + x, item.Y + y, item.Width, item.Height);
    r.Round();
    if ((clip && !clip->Intersects(r)) || r.Width <= 0 || r.Height <= 0)
        return;
    // Set at each paint, so a changed text colour shows without loading the picture again.
    SvgRenderer->SetCurrentColor(Css().Color);
    SvgRenderer->RenderToRect(r.X, r.Y, r.Width, r.Height);
}

std::unique_ptr<TZendraRenderItem> TZendraElSvg::CreateRenderItem(TZendraRenderItem *parent) {
    return MakeControlBox(*this, parent);
}

} // namespace zendra
