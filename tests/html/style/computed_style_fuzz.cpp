// Feeds arbitrary bytes as the declarations of a nested pair of elements (a style sheet rule and
// a style attribute), computes their styles with the test host, then builds every gradient layer
// of their backgrounds in a tile and reads their transform lists. Checks that resolved lengths
// stay within the engine's limits, fonts stay within their size range, and repeating gradients
// within their point bound.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dom_startup.h"
#include "test_container.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

using namespace zendra;

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckLength(const TZendraCssLength &l) {
    Check(l.IsPredefined || (std::isfinite(l.Value) && std::fabs(l.Value) <= kCssLengthLimit));
}

void CheckElement(const TZendraElement &e) {
    const TZendraCssProperties &c = e.Css();
    Check(c.FontSize() >= 0 && c.FontSize() <= 10000);
    for (const TZendraCssLength *l : {&c.Width, &c.Height, &c.Margin.Left, &c.Padding.Top, &c.Border.Left.Width,
                                      &c.Inset.Top, &c.Radius.TopLeftX, &c.TextIndent})
        CheckLength(*l);
    Check(c.Border.Left.Width.IsPredefined || c.Border.Left.Width.Value == std::floor(c.Border.Left.Width.Value));
    Check(c.AspectRatio == 0 || (c.AspectRatio >= 0.001f && c.AspectRatio <= 1000));
    const TZendraBackground &b = *c.Background;
    for (int32_t i = 0; i < static_cast<int32_t>(b.Images.size()); ++i) {
        const TZendraTileRect tile{3, 4, 120, 70};
        const TZendraWebColor current = c.Color;
        const TZendraGradientBase *layers[] = {b.GetLinearGradient(i, tile, current),
                                               b.GetRadialGradient(i, tile, current),
                                               b.GetConicGradient(i, tile, current)};
        for (const TZendraGradientBase *layer : layers)
            if (layer)
                Check(!layer->Points.empty() && layer->Points.size() <= kMaxRepeatedColorPoints);
    }
    (void)ParseTransformList(c.Transform);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = (ZendraDomStartup(), true);
    (void)started;
    std::string css(reinterpret_cast<const char *>(data), size);
    std::string attribute;
    for (char ch : css)
        if (ch != '\'' && ch != '<' && ch != '>')
            attribute += ch;
    test::TTestContainer host;
    auto document = TZendraDocument::CreateFromString("<style>div{" + css + "}</style><div><p style='" + attribute +
                                                          "'>text <i>more</i></p></div>",
                                                      &host, "head{display:none}div,p{display:block}", {});
    for (const auto &element : document->Elements)
        CheckElement(*element);
    return 0;
}
