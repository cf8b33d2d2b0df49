// SVG written inline in the HTML: the element turns its subtree back into SVG text (style blocks
// included, which style only the SVG), hands it once to the SVG renderer and paints the result
// into its box. Until a renderer is registered an inline svg loads nothing, measures 0 x 0 and
// draws nothing.
#pragma once

#include <memory>
#include <string>

#include "svg_picture.h"
#include "zendra_html_tag.h"

namespace zendra {

// The SVG renderer's picture on the canvas it was made for (SvgPictureMaker, set by its start-up).
using TZendraInlineSvgRenderer = TZendraSvgPicture;

class TZendraElSvg : public TZendraHtmlTag {
public:
    explicit TZendraElSvg(TZendraDocument *document);

    std::unique_ptr<TZendraInlineSvgRenderer> SvgRenderer;
    float SvgWidth = 0, SvgHeight = 0;
    bool SvgLoadTried = false;

    bool IsReplaced() const override { return true; }
    void GetContentSize(TZendraSizeF &size, float) override;
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *parent) override;

    // The SVG text of the element's subtree, with the SVG namespace added when none is named.
    std::string GetSvgText() const;
    // Loads the text once, on the native host's canvas only.
    void EnsureLoaded();
};

// "&", "<", ">" and the double quote as entities; every other byte as it is.
std::string XmlEscape(std::string_view text);
// Appends the node as SVG text: tags with their attributes and the painting properties their
// declarations give as text, style blocks with their sheet, text escaped.
void SerializeSvgNode(const TZendraElement &node, std::string &text);
// True inside an svg element: such style blocks belong to the SVG, not to the page.
bool IsInsideSvg(const TZendraElement &element);

} // namespace zendra
