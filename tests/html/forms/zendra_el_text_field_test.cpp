// Text fields: values from markup, editing with the length limit and undo, word moves, keys in
// virtual-key codes with the modifier bits (1 Shift, 2 Alt, 4 Ctrl), the clipboard and the
// password field, disabled fields, sizes.
#include "clipboard.h"
#include "form_test_support.h"
#include "zendra_el_text_field.h"

namespace zendra::test {
namespace {

constexpr uint32_t kShift = 1, kCtrl = 4;
enum : uint16_t { vkBack = 8, vkEnter = 13, vkEnd = 35, vkHome = 36, vkLeft = 37, vkUp = 38, vkRight = 39 };
enum : uint16_t { vkDown = 40, vkDelete = 46, vkA = 65, vkC = 67, vkV = 86, vkX = 88, vkZ = 90 };

class TextFieldTest : public FormControlTest {
protected:
    // Builds the markup and returns the first text field in element order, so markup with several
    // fields tests only the first. The reference is to an element held by Document and is good
    // only while that document keeps it; the loops below fetch a new one for each case.
    TZendraElTextBase &Field(const std::string &markup) {
        Build(markup);
        for (const auto &e : Document->Elements)
            if (auto *field = dynamic_cast<TZendraElTextBase *>(e.get()))
                return *field;
        // ADD_FAILURE records the failure without leaving the function, which the ASSERT macros
        // could not do here because they need a void return. The static field then gives the
        // caller something to refer to, so the test runs on and fails instead of crashing.
        ADD_FAILURE() << markup;
        static TZendraElTextInput none(nullptr);
        return none;
    }
    // The value with the caret as | and the selection in [ ].
    static std::string Shown(const TZendraElTextBase &f) {
        std::string text = f.Value;
        if (f.HasSelection()) {
            // The anchor stays where the selection began and the end moves, so either can be the
            // smaller one.
            const int32_t lo = std::min(f.SelAnchor, f.SelEnd), hi = std::max(f.SelAnchor, f.SelEnd);
            // The higher offset goes in first, because inserting at the lower one would shift it.
            // With 5 and 6 in "one, two", the text becomes "one, t]wo" and then "one, [t]wo".
            text.insert(size_t(hi), "]");
            text.insert(size_t(lo), "[");
            return text;
        }
        // CaretPos counts bytes, not letters. An offset past the end of the value makes insert
        // throw, so a stray caret fails the test.
        return text.insert(size_t(f.CaretPos), "|");
    }
};

TEST_F(TextFieldTest, ValuesFromMarkup) {
    struct TCase {
        const char *Markup;
        const char *Value;
        const char *Description;
    };
    // A single-line field drops line breaks from its markup value, while a textarea turns CR LF
    // and a lone CR into one line feed each. The type is matched without regard to case, and
    // search is described as a plain text field.
    const TCase cases[] = {
        {"<input value='a&#13;&#10;b&#13;c'>", "abc", "input type=\"text\""},
        {"<input type=PassWord value=x>", "x", "input type=\"password\""},
        {"<textarea>a&#13;&#10;b&#13;c</textarea>", "a\nb\nc", "textarea"},
        {"<input type=search value=s>", "s", "input type=\"text\""},
    };
    for (const TCase &c : cases) {
        TZendraElTextBase &f = Field(c.Markup);
        EXPECT_EQ(f.Value, c.Value) << c.Markup;
        EXPECT_EQ(f.GetDescription(), c.Description) << c.Markup;
        // Setting the value from markup is not an edit, so there must be nothing to undo.
        EXPECT_FALSE(f.HasUndo);
    }
    // One bullet (three bytes in UTF-8) stands for each letter, not each byte: the value has three
    // bytes but two letters, so two bullets are shown.
    EXPECT_EQ(Field("<input type=password value='a\xC3\xA9'>").GetDisplayText(), "\xE2\x80\xA2\xE2\x80\xA2");
    Build("<input type=hidden id=h>");
    // A hidden input must not become a text field at all, so the cast gives null.
    EXPECT_EQ(dynamic_cast<TZendraElTextBase *>(Get("h")), nullptr);
}

TEST_F(TextFieldTest, InsertionAndTheLengthLimit) {
    struct TCase {
        const char *Markup;
        bool SelectAll;
        const char *Pasted;
        const char *Shown;
        bool Undo;
    };
    // The limit counts letters. With "ab" and a limit of 3 there is room for one, so "xyz" adds
    // only "x". Selecting all of "abc" first frees three places. One two-byte letter under a limit
    // of 2 leaves room for one more, which makes four bytes. In a single-line field a pasted CR LF
    // or lone CR becomes one blank.
    const TCase cases[] = {
        {"<input maxlength=3 value=ab>", false, "xyz", "abx|", true},
        {"<input maxlength=3 value=abc>", false, "x", "abc|", false}, // full: no snapshot
        {"<input maxlength=3 value=abc>", true, "xyz", "xyz|", true},
        {"<input maxlength=0>", false, "x", "|", false},
        {"<input maxlength=-1 value=a>", false, "bc", "abc|", true},
        {"<input maxlength=2x value=a>", false, "bc", "abc|", true},    // not an integer: no limit
        {"<input maxlength=2 value=abcd>", false, "x", "abcd|", false}, // a longer value stays
        {"<input maxlength=2 value=\xC3\xA9>", false, "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9|", true},
        {"<input value=ab>", false, "x\r\ny\rz", "abx y z|", true},
        {"<input value=ab>", true, "", "|", true}, // pasting nothing over a selection deletes it
        {"<input readonly value=ab>", false, "x", "ab|", false},
    };
    for (const TCase &c : cases) {
        TZendraElTextBase &f = Field(c.Markup);
        // The expected strings rely on the caret being at the end of the value once the field has
        // focus.
        f.OnFocus();
        if (c.SelectAll)
            f.SelectAll();
        tvplatform::TvClipboardSetText(c.Pasted);
        // The return value is left unchecked, since the table is about the text and the undo
        // snapshot, which must appear only when the paste changed something.
        f.OnKeyDown(vkV, kCtrl);
        EXPECT_EQ(Shown(f), c.Shown) << c.Markup << " + " << c.Pasted;
        EXPECT_EQ(f.HasUndo, c.Undo) << c.Markup << " + " << c.Pasted;
    }
}

TEST_F(TextFieldTest, KeysAndCharacters) {
    struct TStep {
        // A zero key sends Text through OnTextInput, and Modifiers is then ignored. For any other
        // key Text is ignored.
        uint16_t Key; // 0: type Text
        uint32_t Modifiers;
        const char *Text;
        bool Handled;
        const char *Shown;
    };
    TZendraElTextBase &f = Field("<input value='one, two'>");
    f.OnFocus();
    // All steps act on one field, so each starts from the state the previous one left, and a step
    // added in the middle changes what the later ones must expect. For example, Ctrl+Left puts the
    // caret at 5, Shift+Right selects 5 to 6, Shift+Ctrl+Right extends that to 8, and a plain Left
    // then goes from 8 to 7 and drops the selection.
    const TStep steps[] = {
        {vkHome, 0, "", true, "|one, two"},
        {vkRight, kCtrl, "", true, "one, |two"}, // over the word, the comma and the blank
        {vkEnd, 0, "", true, "one, two|"},
        {vkLeft, kCtrl, "", true, "one, |two"},
        {vkRight, kShift, "", true, "one, [t]wo"},
        {vkRight, kShift | kCtrl, "", true, "one, [two]"},
        {vkLeft, 0, "", true, "one, tw|o"}, // from the caret, not the selection's edge
        {0, 0, "\xC3\xA9", true, "one, tw\xC3\xA9|o"},
        {vkBack, 0, "", true, "one, tw|o"}, // both bytes of the letter
        {vkDelete, 0, "", true, "one, tw|"},
        {vkDelete, 0, "", true, "one, tw|"}, // nothing after the caret
        {0, 0, "\t", false, "one, tw|"},     // control characters are not typed
        {0, 0, "x", true, "one, twx|"},
        {0, 0, "y", true, "one, twxy|"},
        {vkZ, kCtrl, "", true, "one, twx|"}, // the last edit only
        {vkZ, kCtrl, "", false, "one, twx|"},
        {vkA, kCtrl, "", true, "[one, twx]"},
        {vkA, kCtrl | 2, "", false, "[one, twx]"}, // Ctrl with Alt is not Ctrl alone
        {vkX, kCtrl, "", true, "|"},
        {vkZ, kCtrl, "", true, "one, twx|"},
        {vkUp, 0, "", false, "one, twx|"},
    };
    for (const TStep &s : steps) {
        const bool handled = s.Key ? f.OnKeyDown(s.Key, s.Modifiers) : f.OnTextInput(s.Text);
        EXPECT_EQ(handled, s.Handled) << s.Shown;
        EXPECT_EQ(Shown(f), s.Shown);
    }
    // Undoing the cut restored the field but not the clipboard, which still holds the text that
    // was cut.
    EXPECT_EQ(tvplatform::TvClipboardGetText(), "one, twx");
    // OnKeyPress takes a code point instead of UTF-8 text. The undo left the caret at the end, so
    // the letter is appended.
    EXPECT_TRUE(f.OnKeyPress(U'z'));
    EXPECT_EQ(f.Value, "one, twxz");
}

TEST_F(TextFieldTest, APasswordFieldRefusesCopyAndCutButPastes) {
    TZendraElTextBase &f = Field("<input type=password value=secret>");
    // A marker text: if a refused copy or cut wrote to the clipboard after all, it would be
    // replaced.
    tvplatform::TvClipboardSetText("kept");
    // Without a selection, copy and cut could be refused merely for lack of one. The same
    // selection is replaced by the paste below.
    f.SelectAll();
    EXPECT_FALSE(f.OnKeyDown(vkC, kCtrl));
    EXPECT_FALSE(f.OnKeyDown(vkX, kCtrl));
    EXPECT_EQ(tvplatform::TvClipboardGetText(), "kept");
    EXPECT_EQ(f.Value, "secret");
    EXPECT_TRUE(f.OnKeyDown(vkV, kCtrl));
    EXPECT_EQ(f.Value, "kept");
    f.CaretPos = 2;
    f.MoveCaretByWord(1, false); // words are the whole value
    EXPECT_EQ(f.CaretPos, 4);
    int32_t start = 0, end = 0;
    EXPECT_TRUE(f.GetWordBounds(1, start, end));
    EXPECT_EQ(end - start, 4);
}

TEST_F(TextFieldTest, WordsAndLinesOfATextArea) {
    // The literal is split because d is a hexadecimal digit: written together, \xA9d would be read
    // as a single escape. The expected strings below are split for the same reason.
    TZendraElTextBase &f = Field("<textarea>ab c\xC3\xA9"
                                 "d\nxy</textarea>");
    struct TStep {
        uint16_t Key;
        uint32_t Modifiers;
        const char *Shown;
    };
    // Offsets are in bytes: the blank is at 2, c at 3, the two-byte letter at 4 and 5, and d at 6.
    // The word therefore runs from 3 to 7.
    f.CaretPos = 4; // inside "céd": non-ASCII letters belong to the word
    f.SelectWordAtCaret();
    EXPECT_EQ(Shown(f), "ab [c\xC3\xA9"
                        "d]\nxy");
    // These steps share one field too, starting from the selected word. Home and End stop at the
    // line's edges, 0 and 7, and with Ctrl at the edges of the whole text, 0 and 10. Up is handled
    // here even when the caret cannot move, unlike in the single-line field above.
    const TStep steps[] = {
        {vkHome, 0,
         "|ab c\xC3\xA9"
         "d\nxy"},
        {vkEnd, 0,
         "ab c\xC3\xA9"
         "d|\nxy"},
        {vkEnd, kCtrl,
         "ab c\xC3\xA9"
         "d\nxy|"},
        {vkHome, kCtrl,
         "|ab c\xC3\xA9"
         "d\nxy"},
        {vkUp, 0,
         "|ab c\xC3\xA9"
         "d\nxy"}, // the first line: handled, the caret stays
        {vkEnter, 0,
         "\n|ab c\xC3\xA9"
         "d\nxy"},
    };
    for (const TStep &s : steps) {
        EXPECT_TRUE(f.OnKeyDown(s.Key, s.Modifiers)) << s.Shown;
        EXPECT_EQ(Shown(f), s.Shown);
    }
    EXPECT_EQ(f.GetLineCount(), 3);
    EXPECT_EQ(f.GetLineText(2), "xy");
}

TEST_F(TextFieldTest, DisabledFieldsTakeNothing) {
    // In HTML the contents of a disabled fieldset's first legend stay enabled, so one document
    // gives both an enabled and a disabled field.
    Build("<fieldset disabled><legend><input id=in value=a></legend><input id=out value=a></fieldset>");
    auto *in = Get<TZendraElTextBase>("in");
    auto *out = Get<TZendraElTextBase>("out");
    EXPECT_TRUE(in->IsFocusable());
    EXPECT_FALSE(out->IsFocusable());
    // The handlers are called directly, without focus, so the disabled field has to refuse input
    // by itself.
    EXPECT_FALSE(out->OnKeyDown(vkBack, 0));
    EXPECT_FALSE(out->OnTextInput("x"));
    EXPECT_EQ(out->Value, "a");
}

TEST_F(TextFieldTest, ContentSizes) {
    // The 16 px font: "0" is 8 px on the canvas, lines 20 px.
    struct TCase {
        const char *Markup;
        float Width, Height;
    };
    // Widths are columns times 8 px and heights are rows times 20 px. Without a size, or with the
    // invalid size 0, an input has 20 columns, which gives 160; the text area gets 10 * 8 by 3 *
    // 20.
    const TCase cases[] = {
        {"<input>", 160, 20},
        {"<input size=5>", 40, 20},
        {"<input size=0>", 160, 20},
        {"<textarea rows=3 cols=10></textarea>", 80, 60},
    };
    for (const TCase &c : cases) {
        TZendraSizeF size;
        Field(c.Markup).GetContentSize(size, 500);
        EXPECT_EQ(size.Width, c.Width) << c.Markup;
        EXPECT_EQ(size.Height, c.Height) << c.Markup;
    }
}

} // namespace
} // namespace zendra::test
