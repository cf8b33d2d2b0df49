/*
 * Checks how the cascade settles on a declared value: a tiny page is built with the test host and
 * the property is read back by element id. Master, author and user sheets, presentational
 * attributes and the style attribute compete, and the value left tells the winner. The hover tests
 * change the state first, then refresh the styles from the root, and read values only after that
 * second step.
 */
#include "dom_test_support.h"

namespace zendra::test {
namespace {

class CascadeTest : public DomTest {
protected:
    // The colour the font element of id t ends with, its hint being rgb(0,0,2).
    std::string Winner(const std::string &master, const std::string &author, const std::string &user,
                       const std::string &styleAttribute) {
        std::string html = "<!DOCTYPE html><style>" + author + "</style><font id=t color=#000002";
        if (!styleAttribute.empty())
            html += " style='" + styleAttribute + "'";
        html += ">x</font>";
        auto document = Build(html, master, user);
        return Declared(*Find(*document, "t"), zsid_color);
    }
};

TEST_F(CascadeTest, OriginsRankMasterHintsAuthorUserStyleAttribute) {
    // The blue component names the origin: 1 master, 2 the hint, 3 author, 4 user, 5 the style
    // attribute. The author rule uses an id and the user rule only a tag name, so a user win shows
    // that origin counts before specificity.
    const std::string m = "font{color:rgb(0,0,1)}", a = "#t{color:rgb(0,0,3)}", u = "font{color:rgb(0,0,4)}",
                      s = "color:rgb(0,0,5)";
    const std::string mi = "font{color:rgb(0,0,1)!important}", ai = "font{color:rgb(0,0,3)!important}",
                      ui = "font{color:rgb(0,0,4)!important}";
    struct Row {
        std::string Master, Author, User, Style, Expected;
    } rows[] = {
        {m, "", "", "", "rgb(0,0,2)"},                 // the hint beats the master sheet
        {m, a, "", "", "rgb(0,0,3)"},                  // author beats the hint
        {m, a, u, "", "rgb(0,0,4)"},                   // user beats author
        {m, a, u, s, "rgb(0,0,5)"},                    // the style attribute beats them all
        {mi, a, u, s, "rgb(0,0,1)"},                   // an important declaration beats every normal one
        {mi, ai, u, s, "rgb(0,0,3)"},                  // among important ones author beats master
        {mi, ai, ui, s, "rgb(0,0,4)"},                 // and user beats author
        {m, ai, "", "color:rgb(0,0,5)", "rgb(0,0,3)"}, // an important id rule beats the style attribute
        {m, "#t{color:rgb(0,0,3)}", "", s, "rgb(0,0,5)"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Winner(row.Master, row.Author, row.User, row.Style), row.Expected)
            << row.Master << " | " << row.Author << " | " << row.User << " | " << row.Style;
}

// A hover restyle rebuilds the declared styles from the records: master rules, then each
// element's own hints once, then author and user rules; nothing is handed to the document again.
TEST_F(CascadeTest, RestyleKeepsTheOrderOfTheFirstBuild) {
    auto document = Build("<!DOCTYPE html><style>font{color:rgb(0,0,3)} div:hover{margin-left:1px}</style>"
                          "<div id=h><ul id=u type=square><li><font id=f color=red>x</font></ul></div>",
                          "ul{list-style-type:disc} font{color:rgb(0,0,1)}");
    TZendraHtmlTag *div = Find(*document, "h"), *ul = Find(*document, "u"), *font = Find(*document, "f");
    // The first build's value is the reference: a rebuild that put the master rule after the hint
    // would give the index of disc instead.
    const std::string square = Declared(*ul, zsid_list_style_type);
    EXPECT_EQ(Declared(*font, zsid_color), "rgb(0,0,3)");
    const size_t texts = document->CssTexts.size();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(div->OnMouseOver());
        ASSERT_TRUE(document->Root->RefreshStyles());
        EXPECT_EQ(Declared(*ul, zsid_list_style_type), square) << "the hint still beats the master sheet";
        EXPECT_EQ(Declared(*font, zsid_color), "rgb(0,0,3)") << "the author rule still beats the hint";
        ASSERT_TRUE(div->OnMouseLeave());
        ASSERT_TRUE(document->Root->RefreshStyles());
        EXPECT_EQ(Declared(*ul, zsid_list_style_type), square);
    }
    EXPECT_EQ(document->CssTexts.size(), texts);
}

TEST_F(CascadeTest, AHoverRestyleRetestsOnlyElementsWhoseRecordsChange) {
    auto document = Build("<!DOCTYPE html><p id=a>a</p><p id=b>b</p>", "#a:hover{color:red} p{margin-left:1px}");
    TZendraHtmlTag *a = Find(*document, "a"), *b = Find(*document, "b");
    // A marker only a rebuild of the declared style would remove.
    a->OwnDeclarations().AddPropertyText(zsid_width, "7px", {}, false);
    // Only a has a :hover rule, so b's records stay the same and its 7px must survive the refresh,
    // while a's is wiped by the rebuild.
    b->OwnDeclarations().AddPropertyText(zsid_width, "7px", {}, false);
    a->OnMouseOver();
    EXPECT_TRUE(document->Root->RefreshStyles());
    EXPECT_EQ(Declared(*a, zsid_color), "rgb(255,0,0)");
    EXPECT_EQ(Declared(*a, zsid_width), "-");
    EXPECT_EQ(Declared(*b, zsid_width), "7");
    EXPECT_FALSE(document->Root->RefreshStyles()) << "nothing changed since";
}

TEST_F(CascadeTest, RulesInMediaThatDoNotMatchAreRecordedButAddNothing) {
    auto document = Build("<!DOCTYPE html><style>@media print { p { color: red } }</style><p id=t>x</p>");
    TZendraHtmlTag *p = Find(*document, "t");
    ASSERT_TRUE(p->Cascade);
    // The default master sheet styles only head, so the single record is the print rule. It is
    // kept with Applied false, and the colour stays undeclared.
    ASSERT_EQ(p->Cascade->Used.size(), 1u);
    EXPECT_FALSE(p->Cascade->Used[0].Applied);
    EXPECT_EQ(Declared(*p, zsid_color), "-");
}

// Font sizes are clamped to 1 through 7 before they become keyword indexes: +1 counts from 3 and
// gives 4, +4 gives 7, which ends at index 6, and 0 is raised to 1. An hr of size 5 gets height 5
// - 2 = 3. The colour abc has no hash, so each digit is a component of its own: 10, 11, 12.
TEST_F(CascadeTest, PresentationalHints) {
    struct Row {
        const char *Html;
        int32_t Property;
        const char *Expected;
    } rows[] = {
        {"<font id=t size=+1>", zsid_font_size, "k4"},
        {"<font id=t size=7>", zsid_font_size, "k6"},
        {"<font id=t size=+4>", zsid_font_size, "k6"},
        {"<font id=t size=0>", zsid_font_size, "k1"},
        {"<hr id=t size=5>", zsid_height, "3"},
        {"<hr id=t size=1 noshade>", zsid_height, "0"},
        {"<hr id=t size=1 noshade>", zsid_border_bottom_width, "0"},
        {"<body id=t bgcolor=abc>", zsid_background_color, "rgb(10,11,12)"},
        {"<ol id=t type=I>", zsid_list_style_type, "k20"},
        {"<ol id=t type=x>", zsid_list_style_type, "-"},
    };
    for (const Row &row : rows) {
        auto document = Build(std::string("<!DOCTYPE html>") + row.Html);
        EXPECT_EQ(Declared(*Find(*document, "t"), row.Property), row.Expected) << row.Html;
    }
}

TEST_F(CascadeTest, CountersAddIn64BitsAndSaturate) {
    auto document = Build("<!DOCTYPE html><div id=r><p id=a></p><p id=b></p></div>",
                          "#r{counter-reset:n 2147483647} p{counter-increment:n 2147483647}");
    TZendraHtmlTag *b = Find(*document, "b");
    std::string text;
    // One reset and two increments of 2147483647 add up to 3 * 2147483647 = 6442450941, which 32
    // bits could not hold.
    b->CounterValue(text, "n", {});
    EXPECT_EQ(text, "6442450941");
    TZendraHtmlTag *r = Find(*document, "r");
    r->ResetCounter(StringToId("n"), INT64_MAX - 1);
    // b does not reset n itself, so the increment reaches the counter reset on r. INT64_MAX - 1 +
    // 5 would overflow and stops at INT64_MAX.
    b->IncrementCounter(StringToId("n"), 5);
    b->CounterValue(text, "n", {});
    EXPECT_EQ(text, std::to_string(INT64_MAX));
}

TEST_F(CascadeTest, CountersNestThroughScopes) {
    auto document = Build("<!DOCTYPE html><ol id=a><li><ol><li><ol><li id=t></ol></ol></ol>",
                          "ol{counter-reset:item} li{counter-increment:item}");
    TZendraHtmlTag *li = Find(*document, "t");
    std::string text;
    // Each ol resets item and so opens a scope, in which its li counts to 1; the values are joined
    // from the outermost in. The separator arrives with its CSS quotes, which the result does not
    // show.
    li->CountersValue(text, {"item", "\".\""});
    EXPECT_EQ(text, "1.1.1");
    li->CountersValue(text, {"none", "."});
    EXPECT_EQ(text, "0");
    // CounterValue gives the innermost scope alone, and an unknown list style falls back to
    // decimal digits.
    li->CounterValue(text, "item", "bogus");
    EXPECT_EQ(text, "1");
}

} // namespace
} // namespace zendra::test
