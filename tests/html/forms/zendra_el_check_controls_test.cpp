// Check boxes, radio buttons and labels: clicks through labels, radio groups by form, disabled
// controls, and their drawing on the native canvas.
#include "form_test_support.h"
#include "string_id.h"
#include "zendra_el_check_controls.h"

namespace zendra::test {
namespace {

class CheckControlsTest : public FormControlTest {
protected:
    std::string Checked(std::initializer_list<const char *> ids) {
        std::string text;
        for (const char *id : ids) {
            auto *c = Get<TZendraElCheckControl>(id);
            EXPECT_EQ(c->IsChecked, c->HasPseudoClass(zsid_checked)) << id;
            text += c->IsChecked ? "1" : "0";
        }
        return text;
    }
};

TEST_F(CheckControlsTest, LabelsActOnTheirControlOnce) {
    struct TCase {
        const char *Body;
        const char *Clicked;
        const char *Expected; // a, b
    };
    const TCase cases[] = {
        {"<label id=l>x <input type=checkbox id=a></label><input type=checkbox id=b>", "a", "10"},
        {"<label id=l><span id=t>x</span> <input type=checkbox id=a></label><input type=checkbox id=b>", "t", "10"},
        {"<label id=l for=b>x <input type=checkbox id=a></label><input type=checkbox id=b>", "l", "01"},
        {"<label id=l for=b>x <input type=checkbox id=a></label><input type=checkbox id=b>", "a", "10"},
        {"<label id=l for=none>x <input type=radio id=a></label><input type=checkbox id=b>", "l", "10"},
        {"<label id=l for=z><input type=checkbox id=a></label><input type=checkbox id=b><p id=z>", "l", "00"},
        {"<label id=l>x <input type=checkbox id=a disabled></label><input type=checkbox id=b checked>", "l", "01"},
    };
    for (const TCase &c : cases) {
        Build(c.Body);
        Get(c.Clicked)->OnClick();
        EXPECT_EQ(Checked({"a", "b"}), c.Expected) << c.Body << " click " << c.Clicked;
    }
}

TEST_F(CheckControlsTest, RadioGroupsByNameWithinTheirForm) {
    Build("<form><input type=radio name=g id=a checked><input type=radio name=g id=b>"
          "<form><input type=radio name=g id=n checked></form></form>"
          "<form><input type=radio name=g id=c checked></form>"
          "<input type=radio name=g id=o1 checked><div><input type=radio name=g id=o2></div>"
          "<input type=radio id=u1 checked><input type=radio id=u2><input type=radio name=G id=cap checked>");
    struct TStep {
        const char *Clicked;
        const char *Expected; // a b n c o1 o2 u1 u2 cap
    };
    const TStep steps[] = {
        {"b", "010110101"},  // the nested form and the other form keep theirs
        {"b", "010110101"},  // a checked radio button stays checked
        {"o2", "010101101"}, // outside any form the whole tree is one group
        {"u2", "010101111"}, // without a name there is no group
    };
    for (const TStep &s : steps) {
        Get(s.Clicked)->OnClick();
        EXPECT_EQ(Checked({"a", "b", "n", "c", "o1", "o2", "u1", "u2", "cap"}), s.Expected) << s.Clicked;
    }
}

TEST_F(CheckControlsTest, DisabledControlsKeepTheirStateButReportTheClick) {
    Build("<fieldset disabled><input type=checkbox id=a checked><input type=radio id=r></fieldset>");
    Get("a")->OnClick();
    Get("r")->OnClick();
    EXPECT_EQ(Checked({"a", "r"}), "10");
    EXPECT_EQ(Host.ClickLog, (std::vector<std::string>{"a", "fieldset", "body", "r", "fieldset", "body"}));
    EXPECT_EQ(Get("a")->GetDescription(), "input type=\"checkbox\" checked");
    EXPECT_EQ(Get("r")->GetDescription(), "input type=\"radio\"");
}

TEST_F(CheckControlsTest, Drawing) {
    Build("<input type=checkbox id=on checked><input type=checkbox id=off disabled><input type=radio id=r checked>");
    // At 16 x 16 a unit is 2/3 px: a ring of 2/3 px and a mark of 4/3 px.
    EXPECT_EQ(Paint(*Get("on"), 10, 20, 16, 16),
              (std::vector<std::string>{"box 11.6667,21.6667,12.6667,12.6667 r2.66667 #0061A9FF",
                                        "box 12.3333,22.3333,11.3333,11.3333 r2.66667 #0070C9FF",
                                        "polyline 14.6667,28 16.6667,30 21.3333,25.3333 w1.33333 #FFFFFFFF"}));
    EXPECT_EQ(Paint(*Get("off"), 0, 0, 24, 24),
              (std::vector<std::string>{"box 2.5,2.5,19,19 r4 #8C8C8CFF", "box 3.5,3.5,17,17 r4 #A0A0A0FF"}));
    EXPECT_EQ(Paint(*Get("r"), 0, 0, 24, 24),
              (std::vector<std::string>{"ellipse 2.5,2.5,19,19 #0061A9FF", "ellipse 3.5,3.5,17,17 #0070C9FF",
                                        "ellipse 8,8,8,8 #FFFFFFFF"}));
    EXPECT_TRUE(Paint(*Get("r"), 0, 0, 0, 24).empty()); // nothing without an area
    TZendraSizeF size;
    Get("r")->GetContentSize(size, 100);
    EXPECT_EQ(size.Width, 16);
    EXPECT_EQ(size.Height, 16);
}

} // namespace
} // namespace zendra::test
