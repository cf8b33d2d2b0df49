// Inline SVG as text for the SVG renderer: attributes escaped, painting properties from rules,
// its own style blocks kept with it (and kept off the page), the namespace added when none is
// named. No SVG renderer is registered yet: inline SVG measures 0 x 0 and draws nothing.
#include "control_test_support.h"
#include "zendra_el_svg.h"

namespace zendra::test {
namespace {

class SvgTest : public ControlTest {
protected:
    TZendraElSvg &Svg(const std::string &markup, const std::string &css = {}) {
        Build(markup, css);
        for (const auto &e : Document->Elements)
            if (auto *svg = dynamic_cast<TZendraElSvg *>(e.get()))
                return *svg;
        ADD_FAILURE() << markup;
        static TZendraElSvg none(nullptr);
        return none;
    }
};

TEST_F(SvgTest, TheSubtreeAsSvgText) {
    struct TCase {
        const char *Markup;
        const char *Css;
        const char *Text;
    };
    const TCase cases[] = {
        {"<svg width=10><rect id=r /></svg>", "#r{fill:red}",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"><rect id=\"r\" fill=\"red\"/></svg>"},
        {"<svg><text a='x\"<y'>it's &amp;</text></svg>", "",
         "<svg><text a=\"x&quot;&lt;y\">it's &amp;</text></svg>"}, // no attribute: no namespace added
        {"<svg xmlns:x=u width=1></svg>", "", "<svg xmlns:x=\"u\" width=\"1\"/>"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(Svg(c.Markup, c.Css).GetSvgText(), c.Text) << c.Markup;
}

TEST_F(SvgTest, StyleBlocksStayWithTheSvg) {
    TZendraElSvg &svg = Svg("<p id=p>x</p><svg width=1><style>p{color:red} rect{fill:blue}</style><rect/></svg>");
    EXPECT_EQ(svg.GetSvgText(), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\"><style>p{color:red} "
                                "rect{fill:blue}</style><rect/></svg>");
    EXPECT_EQ(Get("p")->Css().Color.R, 0); // the page is not styled by it
}

TEST_F(SvgTest, WithoutARendererNothingLoadsOrDraws) {
    TZendraElSvg &svg = Svg("<svg width=10 height=10><rect/></svg>");
    TZendraSizeF size;
    svg.GetContentSize(size, 100);
    EXPECT_EQ(size.Width, 0);
    EXPECT_TRUE(svg.SvgLoadTried);
    EXPECT_EQ(svg.SvgRenderer, nullptr);
    EXPECT_TRUE(Paint(svg, 0, 0, 10, 10).empty());
}

} // namespace
} // namespace zendra::test
