// Text field geometry, pointer input and painting with the recording canvas, where every byte is
// 8 px wide and lines are 20 px high (the 16 px test font).
#include "form_test_support.h"
#include "string_id.h"
#include "zendra_el_text_field.h"

namespace zendra::test {
namespace {

class TextGeometryTest : public FormControlTest {
protected:
    // The field of the markup with a content box of w x h at (x, y) in its parent.
    TZendraElTextBase &Field(const std::string &markup, float w, float h, float x = 0, float y = 0) {
        Build(markup);
        for (const auto &e : Document->Elements)
            if (auto *field = dynamic_cast<TZendraElTextBase *>(e.get())) {
                Box = std::make_unique<TZendraRenderItem>(field, bkInline);
                Box->X = x, Box->Y = y, Box->Width = w, Box->Height = h;
                field->ClearRenderItems();
                field->AddRenderItem(Box.get());
                return *field;
            }
        ADD_FAILURE() << markup;
        static TZendraElTextInput none(nullptr);
        return none;
    }
    void TearDown() override {
        for (const auto &e : Document->Elements)
            e->ClearRenderItems();
    }
    std::unique_ptr<TZendraRenderItem> Box;
};

TEST_F(TextGeometryTest, HitTestingText) {
    TNativeTestContainer host;
    const uint64_t font = 1; // the test host's first font: 16 px
    Build("<input>");        // makes the font
    struct TCase {
        const char *Text;
        float X;
        int32_t Offset;
    };
    const TCase cases[] = {
        {"abcd", 0, 0},       {"abcd", 4, 0}, // halfway picks the left boundary
        {"abcd", 5, 1},       {"abcd", 100, 4},      {"abcd", -3, 0},
        {"a\xC3\xA9z", 9, 1}, {"a\xC3\xA9z", 17, 3}, // never inside the two bytes of the letter
        {"", 10, 0},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(HitTestTextX(Host.Canvas, font, c.Text, c.X), c.Offset) << c.Text << " at " << c.X;
    TZendraElTextBase &password = Field("<input type=password value='a\xC3\xA9"
                                        "b'>",
                                        200, 20);
    EXPECT_EQ(password.HitTest(60, 5), 3); // the middle of the third bullet: after "aé"
    TZendraElTextBase &field = Field("<input value=abc style='text-align:center'>", 100, 20, 10, 30);
    EXPECT_EQ(field.GetAlignOffset("abc"), 38);
    EXPECT_EQ(field.HitTest(38 + 17, 5), 2); // the offset enters the hit test
    float x = 0, y = 0, height = 0;
    field.CaretPos = 1;
    EXPECT_TRUE(field.GetCaretDocPos(x, y, height)); // the input-method position omits it
    EXPECT_EQ(x, 18);
    EXPECT_EQ(y, 30);
    EXPECT_EQ(height, 20);
}

TEST_F(TextGeometryTest, TheCaretStaysInView) {
    TZendraElTextBase &f = Field("<input>", 40, 20);
    Document->SetFocusedElement(&f);
    for (const char *c : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})
        f.OnTextInput(c);
    Paint(f, 0, 0, 40, 20);
    EXPECT_EQ(f.ScrollX, 44); // the caret at 80 stands 4 px inside the right edge
    f.OnKeyDown(36, 0);       // Home
    Paint(f, 0, 0, 40, 20);
    EXPECT_EQ(f.ScrollX, 0);
}

TEST_F(TextGeometryTest, TheTextAreaScrollbar) {
    TZendraElTextBase &f = Field("<textarea>1\n2\n3\n4\n5</textarea>", 100, 40);
    float barX, barWidth, thumbY, thumbHeight, range;
    ASSERT_TRUE(f.GetScrollbar(100, 40, barX, barWidth, thumbY, thumbHeight, range));
    EXPECT_EQ(barX, 90);
    EXPECT_EQ(thumbHeight, 24); // 16 would be too short
    EXPECT_EQ(range, 60);
    std::string cursor;
    f.GetCursor(cursor, 95, 5);
    EXPECT_EQ(cursor, "default");
    Document->PressX = 95, Document->PressY = 30; // below the thumb: grabbed at its middle
    EXPECT_TRUE(f.OnLButtonDown());
    EXPECT_TRUE(f.ThumbDrag);
    EXPECT_EQ(f.ThumbGrab, 12);
    EXPECT_EQ(f.ScrollY, 60); // thumb top 18 is beyond the 16 px track
    EXPECT_TRUE(f.OnMouseMove(95, 20));
    EXPECT_EQ(f.ScrollY, 30); // thumb top 8 of 16
    EXPECT_TRUE(f.OnMouseWheel(120));
    EXPECT_EQ(f.ScrollY, 0);
    TZendraElTextBase &fits = Field("<textarea>1</textarea>", 100, 40);
    EXPECT_FALSE(fits.GetScrollbar(100, 40, barX, barWidth, thumbY, thumbHeight, range));
    EXPECT_FALSE(fits.OnMouseWheel(-120));
}

TEST_F(TextGeometryTest, PressDragAndWordDrag) {
    TZendraElTextBase &f = Field("<input value='ab cd ef'>", 200, 20);
    Document->PressX = 17, Document->PressY = 5;
    EXPECT_TRUE(f.OnLButtonDown());
    EXPECT_EQ(Document->GetFocusedElement(), &f);
    EXPECT_EQ(f.CaretPos, 2);
    EXPECT_TRUE(f.OnMouseMove(41, 5));
    EXPECT_EQ(f.GetSelectedText(), " cd"); // 2..5
    EXPECT_FALSE(f.OnMouseMove(41, 5));
    f.CaretPos = 4;
    EXPECT_TRUE(f.OnDoubleClick());
    EXPECT_EQ(f.GetSelectedText(), "cd");
    EXPECT_TRUE(f.OnMouseMove(60, 5)); // into "ef": whole words
    EXPECT_EQ(f.GetSelectedText(), "cd ef");
    EXPECT_TRUE(f.OnMouseMove(4, 5));
    EXPECT_EQ(f.GetSelectedText(), "ab cd");
}

TEST_F(TextGeometryTest, Painting) {
    struct TCase {
        const char *Markup;
        bool Focus, SelectAll, Caret;
        std::vector<std::string> Expected;
    };
    // Content 60 x 20 at (4, 2) with 4 px and 2 px padding: the padding box is (0, 0, 68, 24).
    const TCase cases[] = {
        {"<input value=ab>",
         false,
         false,
         false,
         {"box 0,0,68,24 r3 #999999FF", "box 1,1,66,22 r3 #FFFFFFFF", "save", "clip 4,2,60,20",
          "text 'ab' 4,2,160,20 #000000FF", "restore"}},
        {"<input value=ab>",
         true,
         true,
         true,
         {"box 0,0,68,24 r3 #0070C9FF", "box 2,2,64,20 r3 #FFFFFFFF", "save", "clip 4,2,60,20",
          "text 'ab' 4,2,160,20 #000000FF", "rect 4,2,16,20 #3366CCFF", "text 'ab' 4,2,116,20 #FFFFFFFF",
          "line 20,3-20,21 w1 #000000FF", "restore"}},
        {"<input placeholder=name style='background:rgb(1,1,1)'>",
         true,
         false,
         false,
         {"save", "clip 4,2,60,20", "text 'name' 4,2,60,20 #999999FF", "restore"}},
        {"<input disabled value=x>",
         true,
         false,
         true,
         {"box 0,0,68,24 r3 #CCCCCCFF", "box 1,1,66,22 r3 #F5F5F5FF", "save", "clip 4,2,60,20",
          "text 'x' 4,2,160,20 #999999FF", "restore"}}, // no caret when disabled
    };
    TZendraMargins padding;
    padding.Left = padding.Right = 4;
    padding.Top = padding.Bottom = 2;
    for (const TCase &c : cases) {
        TZendraElTextBase &f = Field(c.Markup, 60, 20, 4, 2);
        if (c.Focus)
            f.SetPseudoClass(zsid_focus, true);
        f.OnFocus();
        if (c.SelectAll)
            f.SelectAll();
        Host.CaretVisible = c.Caret;
        EXPECT_EQ(Paint(f, 4, 2, 60, 20, padding), c.Expected) << c.Markup;
    }
}

} // namespace
} // namespace zendra::test
