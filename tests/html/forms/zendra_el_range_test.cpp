// The range slider: snapping to its steps, keys in virtual-key codes, the pointer over a laid-out
// box, focus, and its drawing.
#include "form_test_support.h"
#include "zendra_el_range.h"

namespace zendra::test {
namespace {

class RangeTest : public FormControlTest {
protected:
    TZendraElRange &Range(const std::string &attributes) {
        Build("<input type=range id=r " + attributes + ">");
        return *Get<TZendraElRange>("r");
    }
};

TEST_F(RangeTest, ValuesSnapToTheStepGrid) {
    struct TCase {
        const char *Attributes;
        float Value; // after parsing
    };
    const TCase cases[] = {
        {"min=0 max=10 step=3", 6},           // 5 is 1.67 steps: 2 steps
        {"min=0 max=10 step=3 value=10", 9},  // 3.33 steps round to 3
        {"min=0 max=10 step=3 value=4.5", 6}, // 1.5 steps: the even 2
        {"min=0 max=10 step=4 value=9", 8},   // 2.25 steps: 2
        {"min=0 max=10 step=4 value=10", 8},  // 2.5 steps round to the even 2
        {"min=0 max=10 step=6 value=10", 6},  // 1.67 steps would give 12: the last point inside
        {"min=5 max=1", 5},                   // max raised to min
        {"min=0 max=50 step=any value=3.3", 3.3f},
        {"value=", 50},
        {"max="
         "99999999999999999999999999999999999999999999999999",
         50}, // no number: the default
    };
    for (const TCase &c : cases) {
        TZendraElRange &r = Range(c.Attributes);
        EXPECT_FLOAT_EQ(r.RangeValue, c.Value) << c.Attributes;
        EXPECT_LE(r.RangeMin, r.RangeMax);
        EXPECT_GT(r.RangeStep, 0);
    }
}

TEST_F(RangeTest, Keys) {
    struct TStep {
        uint16_t Key;
        bool Handled;
        float Value;
    };
    TZendraElRange &r = Range("min=0 max=100 step=5 value=50");
    const TStep steps[] = {
        {39, true, 55},  {38, true, 60},  {37, true, 55}, {40, true, 50}, {33, true, 60}, {34, true, 50},
        {35, true, 100}, {39, true, 100}, {36, true, 0},  {37, true, 0},  {65, false, 0},
    };
    for (const TStep &s : steps) {
        EXPECT_EQ(r.OnKeyDown(s.Key, 1), s.Handled) << s.Key;
        EXPECT_EQ(r.RangeValue, s.Value) << s.Key;
    }
    TZendraElRange &any = Range("min=0 max=50 step=any value=10");
    any.OnKeyDown(39, 0);
    EXPECT_FLOAT_EQ(any.RangeValue, 10.5f);
    TZendraElRange &off = Range("disabled value=10");
    EXPECT_FALSE(off.OnKeyDown(39, 0));
    EXPECT_FALSE(off.IsFocusable());
    EXPECT_EQ(off.RangeValue, 10);
}

TEST_F(RangeTest, ThePointerPlacesTheThumb) {
    // A box 120 x 20 at x 30 inside a parent at x 10: radius 10, track 100 from local x 10.
    TZendraElRange &r = Range("min=0 max=10");
    TZendraRenderItem parent(nullptr, bkBlock);
    parent.X = 10;
    auto owned = std::make_unique<TZendraRenderItem>(&r, bkInline);
    TZendraRenderItem *box = owned.get();
    box->X = 30, box->Width = 120, box->Height = 20;
    parent.AddChild(std::move(owned));
    r.ClearRenderItems();
    r.AddRenderItem(box);
    struct TCase {
        float X;
        float Value;
    };
    const TCase cases[] = {{40, 0}, {45, 0}, {49, 0}, {100, 5}, {150, 10}, {155, 10}, {500, 10}, {95, 4}};
    for (const TCase &c : cases) {
        Document->PressX = c.X;
        EXPECT_TRUE(r.OnLButtonDown()) << c.X;
        EXPECT_EQ(r.RangeValue, c.Value) << c.X;
    }
    EXPECT_EQ(Document->GetFocusedElement(), &r);
    EXPECT_TRUE(r.OnMouseMove(70, 0)); // a drag follows the pointer
    EXPECT_EQ(r.RangeValue, 2);
    r.ClearRenderItems();
}

TEST_F(RangeTest, Drawing) {
    TZendraElRange &r = Range("min=0 max=100 value=25");
    EXPECT_EQ(Paint(r, 0, 0, 120, 20),
              (std::vector<std::string>{"box 0,7.5,120,5 r2.5 #C8C8C8FF", "box 0,7.5,35,5 r2.5 #0070C9FF",
                                        "ellipse 25,0,20,20 #969696FF", "ellipse 26,1,18,18 #FFFFFFFF"}));
    TZendraElRange &off = Range("disabled min=0 max=100 value=0");
    EXPECT_EQ(Paint(off, 0, 0, 120, 4),
              (std::vector<std::string>{"box 0,1,120,2 r1 #DCDCDCFF", "box 0,1,2,2 r1 #BEBEBEFF",
                                        "ellipse 0,0,4,4 #BEBEBEFF", "ellipse 1,1,2,2 #EBEBEBFF"}));
}

} // namespace
} // namespace zendra::test
