// Full restyles: a media change that a query depends on, and a details element opened and
// closed by a click on its summary.
#include "dom_test_support.h"
#include "zendra_el_misc.h"

namespace zendra::test {
namespace {

class DocumentRestyleTest : public DomTest {};

TEST_F(DocumentRestyleTest, AMediaChangeRestylesEverything) {
    auto document = Build("<!DOCTYPE html><style>@media (max-width:500px){p{color:red;width:2vw}}"
                          "p::before{content:'x'}</style><p id=p>text</p>",
                          "head{display:none}p{display:block;width:1vw}");
    int changes = 0;
    document->ChangedContext = &changes;
    document->Changed = [](void *context, TZendraDocument &) { ++*static_cast<int *>(context); };
    TZendraHtmlTag *p = Find(*document, "p");
    EXPECT_EQ(Declared(*p, zsid_color), "-");
    EXPECT_FLOAT_EQ(p->Css().Width.Value, 8);
    const size_t elements = document->Elements.size();

    Host.ViewHeight = 300; // nothing depends on the height
    EXPECT_FALSE(document->UpdateMediaFeatures());
    Host.ViewWidth = 400;
    ASSERT_TRUE(document->UpdateMediaFeatures());
    document->SelectAll();
    document->ReapplyStyles();
    EXPECT_EQ(Declared(*p, zsid_color), "rgb(255,0,0)");
    EXPECT_FLOAT_EQ(p->Css().Width.Value, 8); // 2vw of 400
    EXPECT_FALSE(document->UpdateMediaFeatures());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(document->HasSelection());
    EXPECT_NE(document->GetRenderRoot(), nullptr);
    // The generated element and the collected texts are made again, not added to.
    EXPECT_EQ(document->Elements.size(), elements);
    EXPECT_EQ(document->CssTexts.size(), 1u);
    ASSERT_NE(p->GetBeforeElement(false), nullptr);

    Host.ViewWidth = 800;
    ASSERT_TRUE(document->UpdateMediaFeatures());
    document->ReapplyStyles();
    EXPECT_EQ(Declared(*p, zsid_color), "-");
}

TEST_F(DocumentRestyleTest, ASummaryClickTogglesItsDetails) {
    auto document = Build("<!DOCTYPE html><details id=d><summary id=s>s</summary><p id=p>p</p></details>",
                          "head{display:none}p,summary,details{display:block}");
    auto *details = dynamic_cast<TZendraElDetails *>(Find(*document, "d"));
    ASSERT_NE(details, nullptr);
    TZendraHtmlTag *p = Find(*document, "p");
    EXPECT_EQ(p->Css().Display, cdNone);
    EXPECT_TRUE(Find(*document, "s")->OnClick());
    EXPECT_TRUE(details->Open);
    EXPECT_TRUE(details->HasAttribute("open"));
    EXPECT_EQ(p->Css().Display, cdBlock);
    EXPECT_TRUE(Find(*document, "s")->OnClick());
    EXPECT_FALSE(details->HasAttribute("open"));
    EXPECT_EQ(p->Css().Display, cdNone);
    // A summary outside details passes the click on as any element does.
    auto loose = Build("<!DOCTYPE html><summary id=s>s</summary>");
    Find(*loose, "s")->OnClick();
    EXPECT_FALSE(Find(*loose, "s")->HasAttribute("open"));
}

} // namespace
} // namespace zendra::test
