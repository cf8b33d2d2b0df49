/*
 * Builds small documents to check that closed details elements hide their content, that anchors
 * with an href match :link and report clicks to the host, and that a restyle does not repeat what
 * the build handed over.
 */
#include "dom_test_support.h"
#include "zendra_el_misc.h"

namespace zendra::test {
namespace {

class MiscElementsTest : public DomTest {};

TEST_F(MiscElementsTest, AClosedDetailsHidesAllButItsSummaries) {
    auto document = Build("<!DOCTYPE html><details id=d><summary id=s>s</summary><p id=p>p</p></details>"
                          "<details open><p id=q>q</p></details>",
                          "p,summary,details{display:block}");
    EXPECT_EQ(Find(*document, "s")->Css().Display, cdBlock);
    EXPECT_EQ(Find(*document, "p")->Css().Display, cdNone);
    EXPECT_EQ(Find(*document, "q")->Css().Display, cdBlock);
}

TEST_F(MiscElementsTest, AnchorsWithHrefAreLinks) {
    auto document = Build("<!DOCTYPE html><a id=a href=x>a</a><a id=b>b</a>", "a:link{color:red}");
    EXPECT_EQ(Declared(*Find(*document, "a"), zsid_color), "rgb(255,0,0)");
    // A dash stands for a property that nothing has declared: without href, b does not match
    // a:link.
    EXPECT_EQ(Declared(*Find(*document, "b"), zsid_color), "-");
    EXPECT_FALSE(Find(*document, "a")->OnClick() == false);
    ASSERT_EQ(Host.Clicks.size(), 1u);
    EXPECT_EQ(Host.Clicks[0], "x");
}

// Title, base URL and style texts are handed over once per build, not again at restyle.
TEST_F(MiscElementsTest, HandOversHappenOncePerBuild) {
    auto document = Build("<!DOCTYPE html><title>T</title><base href=http://h/><style>p{}</style>"
                          "<p id=p>p</p>",
                          "p:hover{color:red} html:hover{color:blue}");
    // Hovering p hovers its ancestors too, so html:hover matches and the restyle begins at the
    // root, above title, base and style. A second entry in a list below would be a repeated
    // hand-over.
    TZendraHtmlTag *p = Find(*document, "p");
    p->OnMouseOver();
    ASSERT_TRUE(document->Root->RefreshStyles());
    EXPECT_EQ(Host.Captions.size(), 1u);
    EXPECT_EQ(Host.BaseUrls.size(), 1u);
    EXPECT_EQ(document->CssTexts.size(), 1u);
}

} // namespace
} // namespace zendra::test
