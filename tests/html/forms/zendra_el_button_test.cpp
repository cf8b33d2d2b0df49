// Push buttons: captions by element and type, swallowed clicks when disabled, the measured size
// and the drawing of plain and author-styled buttons. The test host's 16 px font is 20 px high
// and 8 px a byte.
#include "form_test_support.h"
#include "string_id.h"
#include "zendra_el_button.h"

namespace zendra::test {
namespace {

class ButtonTest : public FormControlTest {};

TEST_F(ButtonTest, CaptionsAndTheirSizes) {
    struct TCase {
        const char *Markup;
        const char *Caption; // as measured and painted unstyled
    };
    // A missing value gives the type's own caption, but an empty one gives "Button" even for
    // submit. The type is matched without regard to case, outer white space is trimmed, and nested
    // markup is reduced to its text.
    const TCase cases[] = {
        {"<input type=submit id=b value=''>", "Button"},
        {"<input type=submit id=b>", "Submit"},
        {"<input id=b type=RESET>", "Reset"},
        {"<input type=button id=b>", "Button"},
        {"<input type=button id=b value=' Go '>", "Go"},
        {"<button id=b> \n </button>", "Button"},
        {"<button id=b> <b>Save</b> all</button>", "Save all"},
    };
    for (const TCase &c : cases) {
        Build(c.Markup);
        auto *button = Get<TZendraElButton>("b");
        ASSERT_NE(button, nullptr) << c.Markup;
        EXPECT_EQ(button->GetCaption(true), c.Caption) << c.Markup;
        TZendraSizeF size;
        button->GetContentSize(size, 500);
        // The size follows the trimmed caption at 8 px a byte: "Save all" is 8 bytes, so 64 px,
        // and not the 500 passed in.
        EXPECT_EQ(size.Width, 8.0f * std::string(c.Caption).size()) << c.Markup;
        EXPECT_EQ(size.Height, 20) << c.Markup;
    }
    // The caption comes back with text-transform already applied.
    Build("<button id=b style='text-transform:uppercase'>ok</button>");
    EXPECT_EQ(Get<TZendraElButton>("b")->GetCaption(true), "OK");
}

TEST_F(ButtonTest, ADisabledButtonSwallowsItsClick) {
    Build("<div id=d><button id=on>a</button><button id=off disabled>b</button></div>");
    // True means the click is used up: neither the button nor its ancestors reach the log. This
    // has to be checked before the next click, which fills the same log.
    EXPECT_TRUE(Get("off")->OnClick());
    EXPECT_TRUE(Host.ClickLog.empty());
    Get("on")->OnClick();
    // An enabled button's click is reported from the button outwards through its ancestors.
    EXPECT_EQ(Host.ClickLog, (std::vector<std::string>{"on", "d", "body"}));
    EXPECT_EQ(Get("on")->GetDescription(), "button");
}

// A centred "ab", 16 px wide, starts at 14 + (40 - 16) / 2 = 26. Aligned right it would start at
// 38, and the 10% indent adds 6.8, a tenth of the 68 px padding box, giving 44.8. In the last case
// the 3 px border leaves 68 - 6 = 62 by 28 - 6 = 22 for the background. An author-styled button
// without content paints no fallback caption.
TEST_F(ButtonTest, Drawing) {
    TZendraMargins padding;
    padding.Left = padding.Right = 14;
    padding.Top = padding.Bottom = 4;
    struct TCase {
        const char *Markup;
        const char *Css;
        std::vector<std::string> Expected;
    };
    // Content box 40 x 20 at (14, 4): the padding box is (0, 0, 68, 28).
    const TCase cases[] = {
        {"<button id=b>ab</button>",
         "",
         {"box 0,0,68,28 r2 #B9B9B9FF", "box 1,1,66,26 r2 #EFEFEFFF", "text 'ab' 26,4,68,28 #000000FF"}},
        {"<button id=b disabled>ab</button>",
         "",
         {"box 0,0,68,28 r2 #CECECEFF", "box 1,1,66,26 r2 #EFEFEFFF", "text 'ab' 26,4,68,28 #A9A9A9FF"}},
        // Author-styled: no frame; the caption keeps its colour and follows text-align and indent.
        {"<button id=b>ab</button>",
         "#b{background-color:rgb(9,9,9);text-align:right;text-indent:10%;color:rgb(1,2,3)}",
         {"text 'ab' 44.8,4,68,28 #010203FF"}},
        {"<button id=b></button>", "#b{border-left:3px solid red;border-radius:6px}", {}},
        {"<button id=b disabled></button>",
         "#b{border-left:3px solid red;background-color:blue;border-radius:6px}",
         {"box 0,0,68,28 r6 #FF0000FF", "box 3,3,62,22 r6 #0000FFFF"}},
    };
    for (const TCase &c : cases) {
        Build(c.Markup, c.Css);
        EXPECT_EQ(Paint(*Get("b"), 14, 4, 40, 20, padding), c.Expected) << c.Markup << " " << c.Css;
    }
    // Built again because the last case left an author-styled button, which has no default frame
    // to compare.
    Build("<button id=b>ab</button>");
    Get("b")->SetPseudoClass(zsid_hover, true);
    EXPECT_EQ(Paint(*Get("b"), 14, 4, 40, 20, padding).front(), "box 0,0,68,28 r2 #AAAAAAFF");
    // Hover is still set here, so this also shows that the active frame colour wins over the hover
    // one.
    Get("b")->SetPseudoClass(zsid_active, true);
    EXPECT_EQ(Paint(*Get("b"), 14, 4, 40, 20, padding).front(), "box 0,0,68,28 r2 #969696FF");
}

} // namespace
} // namespace zendra::test
