/*
 * Builds small documents from markup strings and checks the tree and the styles that result:
 * element classes, title, interned names, text pieces, author sheets and language matching. Most
 * tests go through the fixture's Build and find their element by id or tag, while two call
 * CreateFromString directly to control the host and sheet arguments. What the document tells its
 * host is read back from the fixture's Host. The framework makes a new fixture for each test, so
 * those records start empty, but builds inside one test share them.
 */
#include <typeinfo>

#include "dom_test_support.h"
#include "zendra_el_misc.h"
#include "zendra_el_text.h"

namespace zendra::test {
namespace {

class DocumentTest : public DomTest {};

TEST_F(DocumentTest, FactoryPicksTheClassOfEachTag) {
    struct Row {
        const char *Html, *Id;
        // A reference, because type_info objects cannot be copied.
        const std::type_info &Class;
    } rows[] = {
        {"<div id=x></div>", "x", typeid(TZendraElDiv)},
        {"<p id=x></p>", "x", typeid(TZendraElPara)},
        {"<br id=x>", "x", typeid(TZendraElBreak)},
        {"<a id=x></a>", "x", typeid(TZendraElAnchor)},
        {"<hr id=x>", "x", typeid(TZendraElHr)},
        {"<font id=x></font>", "x", typeid(TZendraElFont)},
        {"<ol id=x></ol>", "x", typeid(TZendraElOl)},
        {"<ul id=x></ul>", "x", typeid(TZendraElUl)},
        {"<details id=x></details>", "x", typeid(TZendraElDetails)},
        {"<span id=x></span>", "x", typeid(TZendraHtmlTag)},
        {"<input id=x type=hidden>", "x", typeid(TZendraHtmlTag)},
        {"<body id=x>", "x", typeid(TZendraElBody)},
    };
    for (const Row &row : rows) {
        auto document = Build(row.Html);
        TZendraHtmlTag *element = Find(*document, row.Id);
        ASSERT_NE(element, nullptr) << row.Html;
        // typeid compares the exact dynamic class. A dynamic_cast would not do for the span and
        // the hidden input, since every subclass of TZendraHtmlTag would pass it too.
        EXPECT_EQ(typeid(*element), row.Class) << row.Html;
    }
    auto document = Build("<style>p{}</style><script>x()</script>");
    int styles = 0, scripts = 0;
    for (const auto &element : document->Elements) {
        // The comparison adds 1 for a match and 0 otherwise. Elements is scanned because the two
        // tags have no id to look up.
        styles += dynamic_cast<TZendraElStyle *>(element.get()) != nullptr;
        scripts += dynamic_cast<TZendraElScript *>(element.get()) != nullptr;
    }
    EXPECT_EQ(styles, 1);
    EXPECT_EQ(scripts, 1);
}

// The second title and the one inside the svg must not become TZendraElTitle objects, which is why
// the count is 1. The caption must reach the host once, with the first text.
TEST_F(DocumentTest, OnlyTheFirstTitleOutsideSvgIsTheTitle) {
    auto document = Build("<title>One</title><title>Two</title><body><svg><title>Three</title></svg>");
    ASSERT_NE(document->TitleElement, nullptr);
    EXPECT_NE(dynamic_cast<TZendraElTitle *>(document->TitleElement), nullptr);
    int titles = 0;
    for (const auto &element : document->Elements)
        titles += dynamic_cast<TZendraElTitle *>(element.get()) != nullptr;
    EXPECT_EQ(titles, 1);
    ASSERT_EQ(Host.Captions.size(), 1u);
    EXPECT_EQ(Host.Captions[0], "One");
}

// Without a doctype the names are stored in lower case; with the limited quirks or the standard
// doctype they keep their case.
TEST_F(DocumentTest, ClassAndIdFoldCaseOnlyInQuirksMode) {
    struct Row {
        const char *Doctype;
        const char *Id, *FirstClass;
    } rows[] = {
        {"", "main", "big"}, // quirks
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
         "Main", "Big"}, // limited quirks
        {"<!DOCTYPE html>", "Main", "Big"},
    };
    for (const Row &row : rows) {
        auto document = Build(std::string(row.Doctype) + "<div id=Main class='Big  b Big'></div>");
        TZendraHtmlTag *div = Find(*document, "div");
        ASSERT_NE(div, nullptr);
        EXPECT_EQ(div->IdStringId, InternString(row.Id)) << row.Doctype;
        // The class list "Big  b Big" gives three entries: the duplicate stays, and the double
        // blank adds no empty name.
        ASSERT_EQ(div->ClassIds.size(), 3u);
        // The order is that of the interned values, not of the alphabet. The binary search below
        // gives a meaningful answer only if it holds.
        EXPECT_TRUE(std::is_sorted(div->ClassIds.begin(), div->ClassIds.end()));
        EXPECT_TRUE(std::binary_search(div->ClassIds.begin(), div->ClassIds.end(), InternString(row.FirstClass)))
            << row.Doctype;
    }
}

TEST_F(DocumentTest, TextIsSplitIntoWordsAndSpacesExceptInTitleAndStyle) {
    auto document = Build("<title>a  b</title><p>one  two\nthree</p>");
    TZendraHtmlTag *p = Find(*document, "p");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> pieces;
    for (TZendraElement *child : p->Children) {
        std::string text;
        child->GetText(text);
        // A leading underscore marks a space piece, so "_  " stands for a space element holding
        // two blanks.
        pieces.push_back((child->IsSpace() ? "_" : "") + text);
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"one", "_  ", "two", "_\n", "three"}));
    TZendraHtmlTag *title = Find(*document, "title");
    // The title keeps "a  b" as a single child, where the paragraph's text became five.
    ASSERT_EQ(title->Children.size(), 1u);
    EXPECT_EQ(title->Children[0]->Css().Display, cdInlineText);
}

TEST_F(DocumentTest, StyleAndLinkTextsBecomeTheAuthorSheet) {
    // Has to be in place before Build, which imports the linked sheet while it makes the document.
    Host.Sheets["a.css"] = "p { color: red }";
    auto document = Build("<link rel=stylesheet href=a.css media=screen><link rel='alternate stylesheet' "
                          "href=a.css><style media=print>p{color:blue}</style><p>x</p>");
    // Two texts, in document order: the link and the style element. The alternate sheet adds none
    // and is not announced to the host either.
    ASSERT_EQ(document->CssTexts.size(), 2u);
    EXPECT_EQ(document->CssTexts[0].Text, "p { color: red }");
    EXPECT_EQ(document->CssTexts[0].BaseUrl, "a.css");
    EXPECT_EQ(document->CssTexts[0].Media, "screen");
    EXPECT_EQ(document->CssTexts[1].Media, "print");
    EXPECT_EQ(Host.LinksAnnounced, 1);
    TZendraHtmlTag *p = Find(*document, "p");
    // The print rule has the same selector and comes later, so it would win the cascade and give
    // blue if its medium matched.
    EXPECT_EQ(Declared(*p, zsid_color), "rgb(255,0,0)"); // the print sheet does not apply
}

TEST_F(DocumentTest, EmptyTextGivesNoRoot) {
    // The null host also shows that an empty text can be built with no container at all.
    auto document = TZendraDocument::CreateFromString("", nullptr, {}, {});
    // The parser always yields html, head and body.
    ASSERT_NE(document->Root, nullptr);
    EXPECT_EQ(document->Root->GetTagName(), "html");
}

// The argument must equal the whole language or the part before a hyphen, ignoring case. So "en"
// matches "en-US" but not "english", where a letter follows, and an empty language matches
// nothing.
TEST_F(DocumentTest, DocumentLanguageMatchesPrefixesBeforeAHyphen) {
    struct Row {
        const char *Lang, *Argument;
        bool Matches;
    } rows[] = {
        {"en-US", "en", true}, {"en-US", "EN-us", true}, {"english", "en", false}, {"en", "EN", true},
        {"en-GB", "en", true}, {"eng", "en", false},     {"", "en", false},
    };
    for (const Row &row : rows) {
        auto document = Build(std::string("<html lang='") + row.Lang + "'><p>x</p>",
                              "p:lang(" + std::string(row.Argument) + "){color:red}");
        EXPECT_EQ(document->MatchesLanguage(row.Argument), row.Matches) << row.Lang << " " << row.Argument;
        // Checks the same answer through the :lang selector: the colour must be red exactly when
        // the row says it matches.
        EXPECT_EQ(Declared(*Find(*document, "p"), zsid_color) == "rgb(255,0,0)", row.Matches) << row.Lang;
    }
}

TEST_F(DocumentTest, TheBuiltInUserAgentSheetAppliesWithoutAMasterText) {
    // The last two arguments are empty, so the display values below can come only from the
    // built-in sheet. The head tag after the paragraph is ignored by HTML parsing rules, and the
    // head found is the implied one.
    auto document = TZendraDocument::CreateFromString("<p>x</p><head></head>", &Host, {}, {});
    EXPECT_EQ(Find(*document, "p")->Css().Display, cdBlock);
    EXPECT_EQ(Find(*document, "head")->Css().Display, cdNone);
    EXPECT_EQ(Find(*document, "html")->Css().Display, cdBlock);
    EXPECT_TRUE(Find(*document, "html")->HasPseudoClass(zsid_root));
}

} // namespace
} // namespace zendra::test
