// Selecting with the mouse on a laid-out page, and the copied text. Words are 6 px per letter in
// layout and the host measures 5 px per byte for the offset under the pointer; lines are 12 px.
#include "../layout/layout_test_support.h"
#include "zendra_el_text.h"

namespace zendra::test {
namespace {

class MouseSelectionTest : public LayoutTest {
protected:
    TZendraDocument &Page(std::string body) { return Layout("<!DOCTYPE html><body>" + std::move(body)); }
    std::string Copied() {
        std::string text;
        Document->GetSelectedText(text);
        return text;
    }
    // The text elements in Selected, in document order: words with single blanks between them are
    // one element.
    std::string SelectedWords() {
        std::string words;
        for (const auto &e : Document->Elements)
            if (Document->Selected.contains(e.get()) && !e->IsSpace()) {
                std::string text;
                e->GetText(text);
                words += (words.empty() ? "" : ",") + text;
            }
        return words;
    }
    static constexpr const char *kTwoParagraphs = "<p>aaaa bbbb</p><p>cccc dddd</p>";
};

TEST_F(MouseSelectionTest, ADragBackwardsIntoAnEarlierParagraph) {
    TZendraDocument &d = Page(kTwoParagraphs);
    d.BeginSelection(40, 18, 0); // "dddd" starts at 30: two bytes into it, of the run "cccc dddd"
    EXPECT_EQ(d.StartOffset, 7);
    EXPECT_TRUE(d.UpdateSelection(10, 5, 0));  // two bytes into "aaaa"
    EXPECT_FALSE(d.UpdateSelection(10, 5, 0)); // the same place again
    EXPECT_EQ(SelectedWords(), "aaaa bbbb,cccc dddd");
    EXPECT_EQ(Copied(), "aa bbbb\ncccc dd");
    d.EndSelection();
    EXPECT_FALSE(d.UpdateSelection(50, 5, 0)); // the drag is over
}

TEST_F(MouseSelectionTest, ADoubleClickSelectsOneWordAndTheDragExtendsByWords) {
    TZendraDocument &d = Page(kTwoParagraphs);
    EXPECT_FALSE(d.SelectTextAt(27, 5)); // the blank between the words
    EXPECT_TRUE(d.SelectTextAt(40, 5));
    EXPECT_EQ(Copied(), "bbbb");
    struct TStep {
        float X, Y;
        const char *Copied;
    };
    const TStep steps[] = {
        {10, 18, "bbbb\ncccc"},
        {40, 18, "bbbb\ncccc dddd"},
        {10, 5, "aaaa bbbb"}, // back before the clicked word
        {45, 5, "bbbb"},
    };
    for (const TStep &s : steps) {
        EXPECT_TRUE(d.ExtendSelection(s.X, s.Y, 0));
        EXPECT_EQ(Copied(), s.Copied) << s.X << "," << s.Y;
    }
    d.ClearSelection();
    EXPECT_FALSE(d.ExtendSelection(10, 5, 0));
    EXPECT_FALSE(d.HasSelection());
}

TEST_F(MouseSelectionTest, CopiedText) {
    struct TCase {
        const char *Body;
        const char *Copied;
    };
    const TCase cases[] = {
        {"<p>aaaa bbbb</p><p>cccc</p>", "aaaa bbbb\ncccc"},
        {"<p>aa<br>bb</p>", "aa\nbb"},
        {"<pre>a\n  b</pre>", "a\n  b"},
        {"<p>aa <span style='user-select:none'>xx</span> bb</p>", "aa bb"},
        {"<p>aa <span style='visibility:hidden'>xx</span> bb</p>", "aa bb"},
        {"<p>aa   bb</p>", "aa bb"},
    };
    for (const TCase &c : cases) {
        TZendraDocument &d = Page(std::string("<style>pre{display:block;white-space:pre}</style>") + c.Body);
        d.SelectAll();
        EXPECT_EQ(Copied(), c.Copied) << c.Body;
    }
}

TEST_F(MouseSelectionTest, TextOutsideTheSelectionDoesNotPaintAsSelected) {
    TZendraDocument &d = Page("<p>aa <span id=n style='user-select:none'>xx</span> bb</p>");
    d.SelectAll();
    const TZendraElement *hidden = Element("n")->Children.front();
    int32_t start = 0, end = 0;
    EXPECT_FALSE(d.GetSelectionRange(*hidden, start, end));
    // Both ends at one offset of one element: nothing to paint.
    d.BeginSelection(5, 5, 0);
    d.UpdateSelection(5, 5, 0);
    EXPECT_FALSE(d.GetSelectionRange(*d.SelectionStart, start, end));
}

TEST_F(MouseSelectionTest, OffsetsBeyondARestyledTextAreClamped) {
    TZendraDocument &d = Page("<p>abcdef</p>");
    d.SelectAll();
    d.StartOffset = 1; // taken before a restyle shortened the rendered text
    auto *text = static_cast<TZendraElText *>(d.SelectionStart);
    text->RenderedText = std::make_unique<std::string>("ABC");
    int32_t start = 0, end = 0;
    EXPECT_TRUE(d.GetSelectionRange(*text, start, end));
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 3);
    EXPECT_EQ(Copied(), "BC");
}

TEST_F(MouseSelectionTest, DeletedEndsClearTheSelection) {
    TZendraDocument &d = Page(kTwoParagraphs);
    d.SelectTextAt(40, 5);
    TZendraElement *clicked = d.ClickedText;
    ASSERT_NE(clicked, nullptr);
    d.RenderRoot.reset(); // boxes go before their elements
    clicked->Parent->RemoveChild(clicked);
    d.DeleteElement(clicked);
    EXPECT_EQ(d.ClickedText, nullptr);
    EXPECT_FALSE(d.HasSelection());
    EXPECT_EQ(Copied(), "");
}

} // namespace
} // namespace zendra::test
