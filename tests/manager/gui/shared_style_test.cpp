// The shared style's text helpers, colour tokens and style sheets, the form view's font, colour
// scheme and fitted height, and the OK/Cancel frame.
#include "common_tree.h"
#include "form_html_view.h"
#include "modal_ctrl.h"
#include "shared_style.h"

#include "treegrid/header.h"
#include "treegrid/options.h"

#include "components/controls/window_services.h"
#include "display_test_support.h"

#include <gtest/gtest.h>

namespace mgr {
namespace {

// Checks how plain text becomes HTML and how the shared colours, style sheets, form view, button
// frame and trees are set up. The text, token and resource tests compare returned strings and need
// no display. Those for the view and the frame work on real controls: the system palette drives
// the dark test, the colour scheme and the font's colour, and a loaded page sets the height of its
// view. That palette is shared by the whole program, so the test that changes it clears it at the
// end.
TEST(SharedStyleTest, EscapesAndConvertsPlainText) {
    struct Case {
        const char *Text, *Escaped, *Html;
    };
    // EscapeHtml replaces only special characters and keeps line ends, while TextToHtml also turns
    // each kind of line end into one break. Runs of spaces alternate between plain and
    // non-breaking ones, so they keep their width and can still wrap. A tab counts as four spaces:
    // plain, non-breaking, plain, non-breaking.
    const Case cases[] = {
        {"a&b<\"c'>", "a&amp;b&lt;&quot;c'&gt;", "a&amp;b&lt;&quot;c'&gt;"},
        {"one\r\ntwo", "one\r\ntwo", "one<br>two"},
        {"one\rtwo\nthree", "one\rtwo\nthree", "one<br>two<br>three"},
        {"a   b", "a   b", "a &nbsp; b"},
        {"a\tb", "a\tb", "a &nbsp; &nbsp;b"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EscapeHtml(c.Text), c.Escaped) << c.Text;
        EXPECT_EQ(TextToHtml(c.Text), c.Html) << c.Text;
    }
}

TEST(SharedStyleTest, FormatHtmlPutsValuesInBold) {
    struct Case {
        const char *Format;
        std::vector<std::string> Arguments;
        const char *Html;
    };
    // Widths and precisions act on the value before it is converted: "ab" in %5s gets three spaces
    // in front, which then become space, &nbsp;, space. In "%*d %s" the first value is shown and
    // the second passed over, so %s receives "t". A missing argument leaves an empty bold pair,
    // and a lone percent sign at the end stays as it is.
    const Case cases[] = {
        {"%s of %s", {"1 GB", "C:"}, "<b>1 GB</b> of <b>C:</b>"},
        {"100%% of %s", {"x"}, "100% of <b>x</b>"},
        {"%1:s then %0:s", {"first", "second"}, "<b>second</b> then <b>first</b>"},
        {"%d%%", {"5"}, "<b>5</b>%"},
        {"<%s>", {"a<b"}, "&lt;<b>a&lt;b</b>&gt;"},
        {"%s\r\n%s", {"a  b", "c"}, "<b>a &nbsp;b</b><br><b>c</b>"},
        {"[%5s|%-3s|%.2s]", {"ab", "c", "xyz"}, "[<b> &nbsp; ab</b>|<b>c &nbsp;</b>|<b>xy</b>]"},
        {"%*d %s", {"w", "v", "t"}, "<b>w</b> <b>t</b>"},
        {"%s and %s", {"only"}, "<b>only</b> and <b></b>"},
        {"50%", {}, "50%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatHtml(c.Format, c.Arguments), c.Html) << c.Format;
    // A width or an index too large for its purpose (or for any integer) is held at 1024: the
    // value is padded to that, and an index past the arguments gives an empty value.
    EXPECT_EQ(FormatHtml("%777777777s", {"x"}),
              std::string("<b>").append(TextToHtml(std::string(1023, ' ').append("x"))).append("</b>"));
    EXPECT_EQ(FormatHtml("%99999999999999999999999:s!", {"x"}), "<b></b>!");
}

TEST(SharedStyleTest, ColourTokensAndStyleSheets) {
    // Token colours carry red in the high byte, so 0x4f8a00 is written as #4f8a00 in the sheet
    // below. This is the reverse of the byte order of TColor.
    EXPECT_EQ(TokenColor(stAccent, false), 0x4f8a00u);
    EXPECT_EQ(TokenColor(stAccent, true), 0x8cc63fu);
    EXPECT_EQ(TokenColor(stBadBd, true), 0xa85550u);
    EXPECT_STREQ(StyleTokenDef(stOrangeInk).Name, "orange-ink");
    const std::string light = BuildColorVariables(false);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this.
    EXPECT_EQ(light.rfind("html{--accent:#4f8a00;--link:#0070a8;", 0), 0u);
    EXPECT_NE(light.find("--bad-bd:#efbbb4;}"), std::string::npos);
    // Each token contributes exactly one semicolon, so a token left out of the sheet shows up
    // here.
    EXPECT_EQ(std::count(light.begin(), light.end(), ';'), kStyleTokenCount);
    // The dark block must come last: both set the same variables on the same element, and the
    // later rule wins.
    EXPECT_EQ(GetColorCss(), light + "@media (prefers-color-scheme: dark){" + BuildColorVariables(true) + "}");
    const std::string &base = GetBaseCss();
    EXPECT_EQ(base.rfind("body{margin:0}a{color:var(--link);text-decoration:none}", 0), 0u);
    // Counts the closing braces, so adding or removing a rule of the base sheet means changing
    // this number.
    EXPECT_EQ(std::count(base.begin(), base.end(), '}'), 26);
    EXPECT_NE(base.find(".bar.orange div{background:var(--orange)}code{font-family:Consolas,Menlo,\"DejaVu Sans "
                        "Mono\",\"Liberation Mono\",monospace}"),
              std::string::npos);
}

TEST(SharedStyleTest, TextResourcesAndStatLines) {
    const std::string wait = LoadTextResource("WAIT_ANIMATION_SVG");
    // Stops the test on an empty text, for which the call to back below would be undefined.
    ASSERT_EQ(wait.rfind("<svg", 0), 0u);
    EXPECT_EQ(wait.back(), '>');
    EXPECT_NE(wait.find("animateTransform"), std::string::npos);
    EXPECT_EQ(LoadTextResource("NO_SUCH_RESOURCE"), "");
    const std::string line = StatLine("STATS_NONE", "<b>x</b>");
    // The second argument goes in as markup, unescaped, so callers have to escape plain text
    // themselves.
    EXPECT_EQ(line, "<div class=\"stat\">" + LoadTextResource("STATS_NONE") + "<span><b>x</b></span></div>");
}

TEST(FormHtmlViewTest, DarkTestFollowsTheButtonFace) {
    TVUI_NEED_DISPLAY();
    // The palette is indexed by the COLOR_ constants and has to be long enough for the ones used
    // here.
    std::vector<tvui::TColor> palette(32, 0);
    palette[tvui::COLOR_BTNFACE] = 0xFFFFFF;
    // Colours are read from the palette at the time of each call, so it has to be set before the
    // functions are asked.
    tvui::SetSysColorPalette(palette);
    EXPECT_FALSE(IsDarkFormColor());
    EXPECT_EQ(FormColorScheme(), zendra::zcsLight);
    palette[tvui::COLOR_BTNFACE] = 0x202020;
    palette[tvui::COLOR_BTNTEXT] = 0x0000FF; // red as 0x00BBGGRR
    tvui::SetSysColorPalette(palette);
    EXPECT_TRUE(IsDarkFormColor());
    EXPECT_EQ(FormColorScheme(), zendra::zcsDark);
    TZendraHtmlView view;
    const std::string font = DefaultFontCss(view);
    EXPECT_EQ(font.rfind("font:", 0), 0u);
    EXPECT_NE(font.find("px "), std::string::npos);
    // 14 is the length of the expected ending. The text colour has its red and blue bytes
    // exchanged on the way to CSS, so 0x0000FF becomes #ff0000.
    EXPECT_EQ(font.substr(font.size() - 14), ";color:#ff0000");
    // An empty palette withdraws the test's colours, which later tests would otherwise inherit.
    tvui::SetSysColorPalette({});
}

TEST(FormHtmlViewTest, PageFitsTheViewsHeight) {
    TVUI_NEED_DISPLAY();
    TZendraHtmlView view;
    EXPECT_FALSE(view.TabStop);
    // The height of 10 is deliberately wrong: loading must replace it by the page's 120 + 30 = 150
    // and leave the width at 300.
    view.SetBounds(0, 0, 300, 10);
    LoadHtmlPage(view, "<div style=\"height:120px\"></div><div style=\"height:30px\"></div>", GetBaseCss());
    EXPECT_EQ(view.GetDesignBounds().Width(), 300);
    EXPECT_EQ(view.GetDesignBounds().Height(), 150);
    ASSERT_NE(view.GetDocument(), nullptr);
    // The second page is lower, so the view also has to shrink. Without the base sheet the body
    // keeps its default margin.
    LoadHtmlPage(view, "<div style=\"height:40px\"></div>", "");
    EXPECT_EQ(view.GetDesignBounds().Height(), 56); // the body's own margin of 8 above and below
}

TEST(ModalCtrlTest, FrameGivesTheFormItsOkAndCancelButtons) {
    TVUI_NEED_DISPLAY();
    tvui::TForm form;
    form.SetClientSize(400, 200);
    TfmModalCtrl frame;
    frame.PlaceAtBottomRight(form, 15);
    EXPECT_EQ(form.DefaultButton, &frame.btOk);
    EXPECT_EQ(form.CancelButton, &frame.btCancel);
    // The frame keeps 15 from the right and bottom edges: 400 - 15 - 204 = 181 and 200 - 15 - 31 =
    // 154.
    EXPECT_EQ(frame.GetDesignBounds(), tvui::TRect::Bounds(181, 154, 204, 31));
    // Relative to the frame, Cancel ends at its right edge: 110 + 94 = 204.
    EXPECT_EQ(frame.btCancel.GetDesignBounds(), tvui::TRect::Bounds(110, 0, 94, 31));
    EXPECT_EQ(frame.btOk.ModalResult, tvui::mrOk);
    EXPECT_EQ(frame.btCancel.ModalResult, tvui::mrCancel);
    SetButtonEnabled(frame, false);
    EXPECT_FALSE(frame.btOk.GetEnabled());
}

} // namespace
} // namespace mgr

namespace mgr {
namespace {

TEST(CommonTreeTest, TreesShowTheirHeaderNoRootLinesAndHoldAnObjectPerNode) {
    arbolix::TBaseArbolixTree tree;
    ApplyTreeDefaults(tree);
    EXPECT_TRUE(tree.Header().GetOptions() & arbolix::hoVisible);
    EXPECT_TRUE(tree.Header().GetOptions() & arbolix::hoAutoResize);
    EXPECT_FALSE(tree.HasPaintOption(arbolix::toShowRoot));
    // Room for one 64-bit pointer in each node.
    EXPECT_EQ(tree.NodeDataSize(), 8);
    tree.SetRootNodeCount(3);
    // The nodes keep the addresses of these elements, not copies, so the array has to outlive
    // their use.
    int values[3] = {1, 2, 3};
    int i = 0;
    for (arbolix::PArbolixNode node = tree.GetFirst(); node; node = tree.GetNext(node))
        SetNodeObject(tree, node, &values[i++]);
    // Makes sure that the walk met all three nodes; with fewer, the comparison below would prove
    // less than it seems to.
    EXPECT_EQ(i, 3);
    i = 0;
    for (arbolix::PArbolixNode node = tree.GetFirst(); node; node = tree.GetNext(node))
        EXPECT_EQ(GetNodeObjectAs<int>(tree, node), &values[i++]);
    // A null node gives a null object, so callers may pass on the result of a search that found
    // nothing.
    EXPECT_EQ(GetNodeObject(tree, nullptr), nullptr);
}

} // namespace
} // namespace mgr
