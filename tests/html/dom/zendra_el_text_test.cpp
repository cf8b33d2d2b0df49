// Text nodes: rendered text, measuring through the host, forced breaks, joining pieces, and
// painting (selection, text, decorations) as the calls a recording host receives.
#include "dom_test_support.h"
#include "text_offset.h"
#include "zendra_el_text.h"
#include "zendra_render_item.h"

namespace zendra::test {
namespace {

class TextNodeTest : public DomTest {
protected:
    // The text nodes of the body in order.
    std::vector<TZendraElText *> Texts(const std::string &css, const std::string &body) {
        Document = Build("<!DOCTYPE html><style>" + css + "</style><body>" + body);
        std::vector<TZendraElText *> out;
        for (const auto &element : Document->Elements) {
            auto *text = dynamic_cast<TZendraElText *>(element.get());
            bool shown = text && text->Parent && text->Parent != Document->Root;
            for (TZendraElement *a = shown ? text->Parent : nullptr; a; a = a->Parent)
                shown = shown && a->Css().Display != cdNone;
            if (shown)
                out.push_back(text);
        }
        return out;
    }
    static std::string Rendered(const TZendraElText &t) {
        std::string text;
        t.GetRenderedText(text);
        return text;
    }
    std::unique_ptr<TZendraDocument> Document;
};

TEST_F(TextNodeTest, RenderedTextAndMeasuring) {
    const struct {
        std::string Css, Body, Rendered;
        float Width;
    } rows[] = {
        {"p{font-size:10px;white-space:pre}", "<p>\t", "    ", 20}, // a TAB paints as four spaces
        {"p{font-size:10px;white-space:pre-wrap}", "<p>\t\t", "        ", 40},
        {"p{font-size:10px;text-transform:uppercase}", "<p>abc", "ABC", 15},
        {"p{font-size:10px;text-transform:lowercase}", "<p>ABC", "abc", 15},
        {"p{font-size:20px}", "<p>word", "word", 40},
        {"p{font-size:20px}", "<p>\t", " ", 10}, // a collapsible space paints as one blank
    };
    for (const auto &row : rows) {
        auto texts = Texts(row.Css, row.Body);
        ASSERT_FALSE(texts.empty()) << row.Body;
        EXPECT_EQ(Rendered(*texts[0]), row.Rendered) << row.Css << row.Body;
        EXPECT_FLOAT_EQ(texts[0]->Width, row.Width) << row.Css << row.Body;
        std::string text;
        texts[0]->GetText(text);
        EXPECT_EQ(text.find('\t') != std::string::npos, row.Body.find('\t') != std::string::npos);
    }
    auto sized = Texts("p{font-size:20px}", "<p>x");
    EXPECT_FLOAT_EQ(sized[0]->Height, 25); // the parent font's height
    EXPECT_FLOAT_EQ(sized[0]->Css().FontSize(), 20);
}

TEST_F(TextNodeTest, SpacesCollapseUnlessPreservedAndLineFeedsBreak) {
    const struct {
        std::string WhiteSpace, Rendered;
        bool Collapsible, Break;
    } rows[] = {
        {"normal", " ", true, false}, {"nowrap", " ", true, false},    {"pre-line", " ", true, true},
        {"pre", "\n", false, true},   {"pre-wrap", "\n", false, true},
    };
    for (const auto &row : rows) {
        auto texts = Texts("p{white-space:" + row.WhiteSpace + "}", "<p>a\nb");
        ASSERT_EQ(texts.size(), 3u) << row.WhiteSpace;
        const TZendraElText &lf = *texts[1];
        EXPECT_TRUE(lf.IsSpace());
        EXPECT_EQ(Rendered(lf), row.Rendered) << row.WhiteSpace;
        EXPECT_EQ(lf.IsWhiteSpace(), row.Collapsible) << row.WhiteSpace;
        EXPECT_EQ(lf.IsBreak(), row.Break) << row.WhiteSpace;
        if (row.Break) {
            EXPECT_FLOAT_EQ(lf.Width, 0);
            EXPECT_FLOAT_EQ(lf.Height, 0);
        }
    }
}

TEST_F(TextNodeTest, PlainWordsAndTheSingleBlanksAfterThemAreOneRun) {
    // A blank of more than one space, a tab, a word with break rules of its own and an element end
    // a run; a run of one word without a blank is a plain word.
    auto texts = Texts("", "<p>aa bb <b>cc</b>  dd\tee \xe4\xb8\x80 ff");
    std::string pieces;
    for (const TZendraElText *t : texts)
        pieces += std::string(pieces.empty() ? "" : "|") + (t->Run ? "run:" : "") + t->Text;
    EXPECT_EQ(pieces, "run:aa bb |cc|  |dd|\t|run:ee |\xe4\xb8\x80| |ff");
}

TEST_F(TextNodeTest, PiecesJoinOnlyAroundHangul) {
    TZendraElText latin(nullptr, "abc"), hangul(nullptr, "\xea\xb0\x80"), hangul2(nullptr, "\xea\xb0\x81"),
        ideograph(nullptr, "\xe4\xb8\x80");
    TZendraElSpace space(nullptr, " ");
    EXPECT_TRUE(hangul2.JoinsWithPrevious(hangul));
    EXPECT_TRUE(hangul.JoinsWithPrevious(latin));
    EXPECT_FALSE(ideograph.JoinsWithPrevious(latin));
    EXPECT_FALSE(latin.JoinsWithPrevious(latin));
    EXPECT_FALSE(hangul.JoinsWithPrevious(space));
    EXPECT_EQ(TZendraElText(nullptr, "a\tb\n").GetDescription(), "text: \"a\\tb\\n\"");
}

TEST_F(TextNodeTest, PaintsSelectionTextAndBlockDecorations) {
    // Words with single blanks between them are one run, painted word by word and blank by blank.
    auto texts = Texts("p{display:block;font-size:10px;color:rgb(1,2,3);text-decoration:underline}", "<p>abcd efgh");
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_TRUE(texts[0]->Run);
    EXPECT_FLOAT_EQ(texts[0]->Width, 45); // 5 px a byte, measured piece by piece
    TZendraRenderItem box(texts[0], bkInline);
    box.X = 2, box.Y = 3, box.Width = 45, box.Height = 12.5f;
    // A selection from the middle of the first word into the second.
    Document->SelectionStart = Document->SelectionEnd = texts[0];
    Document->StartOffset = 1;
    Document->EndOffset = 7;
    Document->UpdateSelectedSet();
    Host.Calls.clear();
    texts[0]->Draw(nullptr, 10, 20, nullptr, box);
    const std::vector<std::string> expected = {
        "fill 17,23,15,13 #3399FF66", // bytes 1 to 4 of the word at (12, 23)
        "text 'abcd' #010203FF 12,23,20,13",
        "line 12,35-32,35 #010203FF w1 s0", // at the top + ascent + 2
        "text ' ' #010203FF 32,23,5,13",    // blanks are never highlighted
        "line 32,35-37,35 #010203FF w1 s0",
        "fill 37,23,10,13 #3399FF66", // bytes 5 and 6: the first two of "efgh"
        "text 'efgh' #010203FF 37,23,20,13", "line 37,35-57,35 #010203FF w1 s0",
    };
    EXPECT_EQ(Host.Calls, expected);
    // A clip elsewhere paints nothing.
    Host.Calls.clear();
    TZendraPosition clip;
    clip.Init(500, 500, 10, 10);
    texts[0]->Draw(nullptr, 10, 20, &clip, box);
    EXPECT_TRUE(Host.Calls.empty());
    // The box of the run's second line holds its second word alone.
    Host.Calls.clear();
    box.TextStart = 5;
    box.Width = 20;
    texts[0]->Draw(nullptr, 0, 0, nullptr, box);
    ASSERT_EQ(Host.Calls.size(), 3u);
    EXPECT_EQ(Host.Calls[0], "fill 2,3,10,13 #3399FF66");
    EXPECT_EQ(Host.Calls[1], "text 'efgh' #010203FF 2,3,20,13");
}

TEST_F(TextNodeTest, InsideAnInlineParentNoOwnDecoration) {
    auto texts = Texts("span{text-decoration:underline}", "<p><span>ab</span>");
    ASSERT_EQ(texts.size(), 1u);
    TZendraRenderItem box(texts[0], bkInline);
    box.Width = 10, box.Height = 10;
    Host.Calls.clear();
    texts[0]->Draw(nullptr, 0, 0, nullptr, box);
    ASSERT_EQ(Host.Calls.size(), 1u);
    EXPECT_EQ(Host.Calls[0].rfind("text", 0), 0u);
}

TEST_F(TextNodeTest, SelectionOffsetsSurviveARestyleThatShortensTheText) {
    auto texts = Texts("p{font-size:10px;white-space:pre-wrap}", "<p id=p>a\t\tb");
    ASSERT_EQ(texts.size(), 3u);
    TZendraElText &tabs = *texts[1];
    ASSERT_EQ(Rendered(tabs), "        ");
    Document->SelectionStart = texts[0];
    Document->StartOffset = 0;
    Document->SelectionEnd = &tabs;
    Document->EndOffset = 6; // inside the widened tabs
    Document->UpdateSelectedSet();
    int32_t start = 0, end = 0;
    ASSERT_TRUE(Document->GetSelectionRange(tabs, start, end));
    EXPECT_EQ(end, 6);
    // The restyle collapses the tabs into one blank; the offset is kept but read within it.
    TZendraHtmlTag *p = Find(*Document, "p");
    p->SetAttribute("style", "white-space:normal");
    p->ComputeStyles(true);
    ASSERT_EQ(Rendered(tabs), " ");
    EXPECT_EQ(Document->EndOffset, 6);
    EXPECT_TRUE(Document->GetSelectionRange(tabs, start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 1);
    // A stale offset past a word's end paints up to the end and reads nothing beyond it.
    Document->SelectionStart = Document->SelectionEnd = texts[0];
    Document->StartOffset = 0;
    Document->EndOffset = 40;
    Document->UpdateSelectedSet();
    TZendraRenderItem box(texts[0], bkInline);
    box.Width = 5, box.Height = 12;
    Host.Calls.clear();
    texts[0]->Draw(nullptr, 0, 0, nullptr, box);
    ASSERT_FALSE(Host.Calls.empty());
    EXPECT_EQ(Host.Calls[0], "fill 0,0,5,12 #3399FF66");
    Document->StartOffset = 30;
    EXPECT_FALSE(Document->GetSelectionRange(*texts[0], start, end)); // both ends clamp to the end
}

TEST_F(TextNodeTest, CharIndexAtXFindsTheNearestCharacterBoundary) {
    auto texts = Texts("p{font-size:10px}", "<p>ab\xc3\xa9"
                                            "d"); // 5 bytes, each 5 px wide
    void *font = texts[0]->Css().FontHandle;
    const struct {
        float X;
        size_t Expected;
    } rows[] = {{-3, 0}, {2, 0}, {3, 1}, {11, 2}, {14, 2}, {16, 4}, {19, 4}, {40, 5}};
    for (const auto &row : rows)
        EXPECT_EQ(CharIndexAtX(Host, texts[0]->Text, font, row.X), row.Expected) << row.X;
}

TEST_F(TextNodeTest, SelectAllAndUserSelectNone) {
    auto texts = Texts("#n{user-select:none}", "<p>ab <span id=n>cd</span> ef");
    Document->SelectAll();
    EXPECT_TRUE(Document->HasSelection());
    int32_t start = 0, end = 0;
    EXPECT_TRUE(Document->GetSelectionRange(*texts.back(), start, end));
    EXPECT_EQ(end, 2);
    for (TZendraElText *t : texts)
        if (t->Text == "cd") {
            EXPECT_FALSE(Document->GetSelectionRange(*t, start, end));
        }
    Document->ClearSelection();
    EXPECT_FALSE(Document->HasSelection());
}

} // namespace
} // namespace zendra::test
